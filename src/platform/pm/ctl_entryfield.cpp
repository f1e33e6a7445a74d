// WC_ENTRYFIELD: a one-line text field over QLineEdit.
#include <QFocusEvent>
#include <QSignalBlocker>
#include <algorithm>
#include <cstring>
#include <string>

#include "ctl_common.h"
#include "ctl_controls.h"
#include "pmext.h"

namespace pm::ctl {

namespace {
constexpr int kDefaultLimit = 32;  // characters, until the program sets a limit

// A dynamic property that was never set reads as an invalid QVariant, so a new widget counts as
// unchanged.
bool changed_flag(EntryWidget* w) { return w->property("kelmo_changed").toBool(); }
void set_changed_flag(EntryWidget* w, bool on) { w->setProperty("kelmo_changed", on); }
}  // namespace

// textChanged fires for text set by code as well as for typing, so PMI_SETTEXT also marks the
// field and sends EN_CHANGE when the text differs.
EntryWidget::EntryWidget(HWND hwnd, QWidget* parent) : QLineEdit(parent), hwnd_(hwnd) {
  setMaxLength(kDefaultLimit);
  connect(this, &QLineEdit::textChanged, this, [this](const QString&) {
    // Set before the owner is told, so that an owner sending EM_QUERYCHANGED from its EN_CHANGE
    // handler already gets true.
    set_changed_flag(this, true);
    if (hwnd_) detail::notify_owner(hwnd_, EN_CHANGE, MPFROMHWND(hwnd_));
  });
}

void EntryWidget::focusInEvent(QFocusEvent* ev) {
  QLineEdit::focusInEvent(ev);
  // After detach() hwnd_ is 0, so a focus change during teardown sends nothing.
  if (hwnd_ && WinIsWindow(0, hwnd_)) detail::notify_owner(hwnd_, EN_SETFOCUS, MPFROMHWND(hwnd_));
}

void EntryWidget::focusOutEvent(QFocusEvent* ev) {
  QLineEdit::focusOutEvent(ev);
  if (hwnd_ && WinIsWindow(0, hwnd_)) detail::notify_owner(hwnd_, EN_KILLFOCUS, MPFROMHWND(hwnd_));
}

namespace {

// Keys that edit the text or move in it; everything else travels on to the owner.
bool uses_key(const KeyMsg& k) {
  if (k.fs & (KC_KEYUP | KC_ALT)) return false;
  // The virtual key decides first: a message that carries both a virtual key and a character never
  // reaches the character tests below.
  if (k.fs & KC_VIRTUALKEY) {
    switch (k.vk) {
      case VK_BACKSPACE:
      case VK_DELETE:
      case VK_LEFT:
      case VK_RIGHT:
      case VK_HOME:
      case VK_END:
      case VK_INSERT:
        return true;
      case VK_SPACE:
        return !(k.fs & KC_CTRL);
      default:
        return false;
    }
  }
  if (!(k.fs & KC_CHAR)) return false;
  if (k.fs & KC_CTRL) {
    // Capitals are folded to small letters, so Ctrl with 'A' (65) becomes 'a' (97); the control
    // code 1 passes through unchanged.
    const USHORT c = (k.ch >= 'A' && k.ch <= 'Z') ? static_cast<USHORT>(k.ch + 32) : k.ch;
    // Select all, copy, paste, cut, undo, redo (as letters or as control codes).
    return c == 'a' || c == 'c' || c == 'v' || c == 'x' || c == 'z' || c == 'y' || c == 1 || c == 3 ||
           c == 22 || c == 24 || c == 26 || c == 25;
  }
  // Control characters such as tab (9), return (13) and escape (27) are left to the owner, as is
  // delete (127).
  return k.ch >= 32 && k.ch != 127;
}

MRESULT entry_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  auto* w = widget_of<EntryWidget>(hwnd);
  if (!w) return WinDefWindowProc(hwnd, msg, mp1, mp2);
  switch (msg) {
    case WM_CHAR:
      if (uses_key(key_of(mp1, mp2))) {
        detail::deliver_key(hwnd, mp1, mp2);
        return mr_bool(true);
      }
      break;
    case EM_SETSEL: {
      const int len = static_cast<int>(w->text().size());
      const int a = std::clamp<int>(SHORT1FROMMP(mp1), 0, len);
      const int b = std::clamp<int>(SHORT2FROMMP(mp1), 0, len);
      // Qt wants a start and a length. With five characters, a request for 2 to 9 is clamped to 2
      // to 5 and selects three.
      w->setSelection(a, b - a);
      return mr_bool(true);
    }
    case EM_QUERYSEL: {
      // With nothing selected selectionStart() is -1, so the cursor position is returned as both
      // ends.
      if (!w->hasSelectedText()) {
        const int at = w->cursorPosition();
        return MRFROM2SHORT(at, at);
      }
      const int start = w->selectionStart();
      return MRFROM2SHORT(start, start + w->selectionLength());
    }
    case EM_CLEAR:
      // Inserting an empty string replaces the selection with nothing and, unlike a cut, leaves
      // the clipboard alone.
      if (w->hasSelectedText()) w->insert(QString());
      return mr_bool(true);
    case EM_CUT:
      w->cut();
      return mr_bool(true);
    case EM_COPY:
      w->copy();
      return mr_bool(true);
    case EM_PASTE:
      w->paste();
      return mr_bool(true);
    case EM_SETTEXTLIMIT: {
      const int limit = SHORT1FROMMP(mp1);
      w->setMaxLength(limit > 0 ? limit : 0);
      return mr_bool(true);
    }
    case EM_QUERYCHANGED: {
      // Asking resets the flag: a second query returns false unless the text changed in between.
      const bool changed = changed_flag(w);
      set_changed_flag(w, false);
      return mr_bool(changed);
    }
    case EM_SETPLACEHOLDER:
      w->setPlaceholderText(mp1 ? from_bytes(static_cast<const char*>(mp1)) : QString());
      return mr_bool(true);
    case EM_QUERYPLACEHOLDER: {
      const std::string text = w->placeholderText().toStdString();
      const size_t size = LONGFROMMP(mp1);
      // Without a buffer the full length in bytes is returned, not counting the terminator, so a
      // caller can size its buffer first.
      if (!mp2 || size == 0) return mr_long(static_cast<long>(text.size()));
      // One byte is kept for the terminator: ten bytes of text and a buffer of eight copy seven,
      // and 7 is returned.
      const size_t n = std::min(text.size(), size - 1);
      std::memcpy(mp2, text.data(), n);
      static_cast<char*>(mp2)[n] = '\0';
      return mr_long(static_cast<long>(n));
    }
    case PMI_SETTEXT:
      w->setText(from_bytes(static_cast<const char*>(mp1)));
      return mr_bool(true);
    case PMI_QUERYTEXT:
      if (!mp1) return mr_bool(false);
      *static_cast<std::string*>(mp1) = w->text().toStdString();
      return mr_bool(true);
    case WM_DESTROY:
      // Detached first, so that nothing the release or the later deletion sets off in the widget
      // notifies the owner.
      w->detach();
      release_box_entry(w);
      break;
    default:
      break;
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

QWidget* make_entry(HWND hwnd, QWidget* parent, ULONG style, PVOID ctlData) {
  // A combination box supplies its own widget; the cast is unchecked, so make_box_entry() must
  // return an EntryWidget or null.
  EntryWidget* w = static_cast<EntryWidget*>(make_box_entry(hwnd));
  if (!w) w = new EntryWidget(hwnd, parent);
  // The text given at creation is in the window record until the widget exists.
  std::string text(static_cast<size_t>(WinQueryWindowTextLength(hwnd)) + 1, '\0');
  WinQueryWindowText(hwnd, static_cast<LONG>(text.size()), text.data());
  {
    // The initial text must neither send EN_CHANGE nor set the changed flag, so the signal is
    // blocked for this scope only.
    const QSignalBlocker quiet(w);
    w->setText(from_bytes(text.c_str()));
  }
  if (style & ES_READONLY) w->setReadOnly(true);
  if (style & ES_RIGHT) w->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // Tested last, so centring wins when both alignment styles are given.
  if (style & ES_CENTER) w->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
  if (ctlData) {
    const auto* d = static_cast<const ENTRYFDATA*>(ctlData);
    // Only the fields that the record's cb covers are read.
    if (d->cb >= offsetof(ENTRYFDATA, ichMinSel) && d->cchEditLimit > 0) w->setMaxLength(d->cchEditLimit);
  }
  // Applying a limit can shorten the text once signals are live again, which sets the flag; a new
  // field has to start unchanged.
  set_changed_flag(w, false);
  return w;
}

}  // namespace

void register_entryfield() {
  detail::register_builtin_class(WC_ENTRYFIELD, entry_proc, make_entry, CS_SIZEREDRAW, 4);
}

}  // namespace pm::ctl
