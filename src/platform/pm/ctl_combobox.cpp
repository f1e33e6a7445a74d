// WC_COMBOBOX: a drop-down box over an editable QComboBox that never inserts
// on its own; its line edit is the entry field child 667.
#include <QAbstractItemView>
#include <QComboBox>
#include <QCompleter>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <cstring>
#include <string>

#include "ctl_common.h"
#include "ctl_controls.h"

namespace pm::ctl {

// Set while a box creates its entry field, so that the field's factory builds
// the box's line edit.
QComboBox* g_box_in_creation = nullptr;

namespace {

constexpr int kEntryLimit = 1024;  // characters in a box's entry field

class ComboWidget : public QComboBox {
 public:
  ComboWidget(HWND hwnd, QWidget* parent) : QComboBox(parent), hwnd_(hwnd) {}
  HWND hwnd() const { return hwnd_; }
  HWND edit = 0;
  // Qt takes Enter in the open list before the key press itself arrives; the
  // press that follows a pick is not a second Enter.
  bool picked = false;

  // Item changes keep the entry text as it is, as the list and the field are
  // separate in this control.
  template <class F>
  void keeping_text(F&& change) {
    QLineEdit* le = lineEdit();
    if (!le) {
      change();
      return;
    }
    const QString text = le->text();
    const int cursor = le->cursorPosition();
    const int selStart = le->selectionStart();
    const int selLen = le->selectionLength();
    {
      QSignalBlocker block(le);
      change();
      if (le->text() != text) {
        le->setText(text);
        if (selStart >= 0) le->setSelection(selStart, selLen);
        else le->setCursorPosition(cursor);
      }
    }
  }

 protected:
  // The wheel would change the entry text without the user choosing an item.
  void wheelEvent(QWheelEvent* ev) override { ev->ignore(); }
  bool focusNextPrevChild(bool) override { return false; }

 private:
  HWND hwnd_;
};

// The window of a drop-down box covers its entry field and the room of its
// list below; only the field is drawn and takes the mouse, the rest of the
// rectangle shows what lies beneath.
class BoxWidget : public QWidget {
 public:
  BoxWidget(HWND hwnd, QWidget* parent) : QWidget(parent), combo(new ComboWidget(hwnd, this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(combo);
    layout->addStretch(1);
    combo->installEventFilter(this);
  }
  ComboWidget* const combo;

 protected:
  bool eventFilter(QObject* watched, QEvent* ev) override {
    if (watched == combo && (ev->type() == QEvent::Resize || ev->type() == QEvent::Move))
      setMask(QRegion(combo->geometry()));
    return QWidget::eventFilter(watched, ev);
  }
};

ComboWidget* combo_of(HWND hwnd) {
  auto* box = widget_of<BoxWidget>(hwnd);
  return box ? box->combo : nullptr;
}

bool is_enter(const KeyMsg& k) {
  return ((k.fs & KC_VIRTUALKEY) && (k.vk == VK_NEWLINE || k.vk == VK_ENTER)) ||
         ((k.fs & KC_CHAR) && (k.ch == '\r' || k.ch == '\n'));
}

void pick(ComboWidget* c, int index) {
  if (index < 0 || index >= c->count()) return;
  c->setCurrentIndex(index);
  if (c->lineEdit()) c->lineEdit()->setText(c->itemText(index));
}

MRESULT list_key(ComboWidget* c, const KeyMsg& k) {
  QAbstractItemView* v = c->view();
  const int n = c->count();
  int cur = v->currentIndex().isValid() ? v->currentIndex().row() : c->currentIndex();
  const int page = std::max(1, v->height() / std::max(1, v->sizeHintForRow(0)));
  switch (k.vk) {
    case VK_UP: cur = std::max(0, cur - 1); break;
    case VK_DOWN: cur = std::min(n - 1, cur + 1); break;
    case VK_PAGEUP: cur = std::max(0, cur - page); break;
    case VK_PAGEDOWN: cur = std::min(n - 1, cur + page); break;
    case VK_HOME: cur = 0; break;
    case VK_END: cur = n - 1; break;
    default: return nullptr;
  }
  if (n > 0) v->setCurrentIndex(c->model()->index(cur, c->modelColumn()));
  return mr_bool(true);
}

// Exact whole-item match, or prefix or substring match, from the item after
// start on and around.
long search_item(ComboWidget* c, USHORT flags, SHORT start, const char* text) {
  const int n = c->count();
  if (!text || start < LIT_FIRST || start >= n) return LIT_ERROR;
  const QString key = from_bytes(text);
  const Qt::CaseSensitivity cs = (flags & LSS_CASESENSITIVE) ? Qt::CaseSensitive : Qt::CaseInsensitive;
  for (int step = 0; step < n; ++step) {
    const int i = (start + 1 + step) % n;
    const QString item = c->itemText(i);
    bool hit;
    if (flags & LSS_SUBSTRING) hit = item.contains(key, cs);
    else if (flags & LSS_PREFIX) hit = item.startsWith(key, cs);
    else hit = item.compare(key, cs) == 0;
    if (hit) return i;
  }
  return LIT_NONE;
}

long insert_item(ComboWidget* c, SHORT index, const char* text) {
  if (!text) return LIT_ERROR;
  const int n = c->count();
  const QString item = from_bytes(text);
  int at;
  if (index == LIT_END) {
    at = n;
  } else if (index == LIT_SORTASCENDING || index == LIT_SORTDESCENDING) {
    at = 0;
    while (at < n) {
      const int cmp = std::strcmp(c->itemText(at).toUtf8().constData(), text);
      if (index == LIT_SORTASCENDING ? cmp > 0 : cmp < 0) break;
      ++at;
    }
  } else if (index >= 0) {
    at = std::min<int>(index, n);
  } else {
    return LIT_ERROR;
  }
  c->keeping_text([&] { c->insertItem(at, item); });
  if (c->count() != n + 1) return LIT_MEMERROR;
  return at;
}

MRESULT combo_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  ComboWidget* c = combo_of(hwnd);
  if (!c) return WinDefWindowProc(hwnd, msg, mp1, mp2);
  const int n = c->count();
  switch (msg) {
    case LM_INSERTITEM:
      return mr_long(insert_item(c, short1(mp1), static_cast<const char*>(mp2)));
    case LM_SELECTITEM: {
      const SHORT index = short1(mp1);
      if (mp2) {
        if (index < 0 || index >= n) return mr_bool(false);
        pick(c, index);
        detail::notify_owner(hwnd, CBN_LBSELECT, MPFROMHWND(hwnd));
      } else {
        if (index != LIT_NONE && (index < 0 || index >= n)) return mr_bool(false);
        if (index == LIT_NONE || c->currentIndex() == index) c->keeping_text([&] { c->setCurrentIndex(-1); });
      }
      return mr_bool(true);
    }
    case LM_QUERYSELECTION:
      return mr_long(c->currentIndex() >= 0 ? c->currentIndex() : LIT_NONE);
    case LM_SEARCHSTRING:
      return mr_long(search_item(c, SHORT1FROMMP(mp1), short2(mp1), static_cast<const char*>(mp2)));
    case LM_DELETEITEM: {
      const SHORT index = short1(mp1);
      if (index < 0 || index >= n) return mr_long(LIT_ERROR);
      c->keeping_text([&] { c->removeItem(index); });
      return mr_long(c->count());
    }
    case LM_DELETEALL:
      c->keeping_text([&] { c->clear(); });
      return mr_bool(true);
    case LM_QUERYITEMCOUNT:
      return mr_long(n);
    case LM_QUERYTOPINDEX: {
      if (n == 0) return mr_long(LIT_NONE);
      const QModelIndex top = c->view()->indexAt(QPoint(1, 1));
      return mr_long(top.isValid() ? top.row() : 0);
    }
    case LM_SETTOPINDEX: {
      const SHORT index = short1(mp1);
      if (index < 0 || index >= n) return mr_bool(false);
      c->view()->scrollTo(c->model()->index(index, c->modelColumn()), QAbstractItemView::PositionAtTop);
      return mr_bool(true);
    }
    case LM_QUERYITEMTEXTLENGTH: {
      const SHORT index = short1(mp1);
      if (index < 0 || index >= n) return mr_long(LIT_ERROR);
      return mr_long(static_cast<long>(c->itemText(index).toUtf8().size()));
    }
    case LM_QUERYITEMTEXT: {
      const SHORT index = short1(mp1);
      if (index < 0 || index >= n) return mr_long(0);
      return mr_long(copy_out(c->itemText(index), SHORT2FROMMP(mp1), static_cast<char*>(mp2)));
    }
    case LM_SETITEMTEXT: {
      const SHORT index = short1(mp1);
      if (index < 0 || index >= n || !mp2) return mr_bool(false);
      c->keeping_text([&] { c->setItemText(index, from_bytes(static_cast<const char*>(mp2))); });
      return mr_bool(true);
    }
    case CBM_SHOWLIST:
      if (mp1) {
        c->showPopup();
        detail::notify_owner(hwnd, CBN_SHOWLIST, MPFROMHWND(hwnd));
      } else {
        c->hidePopup();
      }
      return mr_bool(true);
    case CBM_ISLISTSHOWING:
      return mr_bool(c->view()->isVisible());
    case CBM_HILITE:
      return mr_bool(true);
    case EM_QUERYCHANGED:
    case EM_QUERYSEL:
    case EM_SETSEL:
    case EM_SETTEXTLIMIT:
    case EM_CUT:
    case EM_COPY:
    case EM_CLEAR:
    case EM_PASTE:
    case PMI_SETTEXT:
    case PMI_QUERYTEXT:
      if (c->edit) return WinSendMsg(c->edit, msg, mp1, mp2);
      break;
    case WM_CONTROL:
      if (SHORT1FROMMP(mp1) == CBID_EDIT) {
        if (SHORT2FROMMP(mp1) == EN_CHANGE) detail::notify_owner(hwnd, CBN_EFCHANGE, MPFROMHWND(hwnd));
        return nullptr;
      }
      break;
    case WM_CHAR: {
      const KeyMsg k = key_of(mp1, mp2);
      const bool listShown = c->view()->isVisible();
      if (is_enter(k)) {
        if (c->picked) {
          c->picked = false;
          return mr_bool(true);
        }
        if (listShown) {
          const QModelIndex cur = c->view()->currentIndex();
          c->hidePopup();
          if (cur.isValid()) pick(c, cur.row());
        }
        detail::notify_owner(hwnd, CBN_ENTER, MPFROMHWND(hwnd));
        return mr_bool(true);
      }
      if (listShown && is_vkey(k, VK_ESC)) {
        c->hidePopup();
        return mr_bool(true);
      }
      if (((k.fs & KC_ALT) && (is_vkey(k, VK_DOWN) || is_vkey(k, VK_UP))) || is_vkey(k, VK_F4)) {
        if (listShown) {
          c->hidePopup();
        } else {
          c->showPopup();
          detail::notify_owner(hwnd, CBN_SHOWLIST, MPFROMHWND(hwnd));
        }
        return mr_bool(true);
      }
      if (listShown && !(k.fs & (KC_ALT | KC_CTRL)) && (k.fs & KC_VIRTUALKEY)) {
        if (MRESULT r = list_key(c, k)) return r;
      }
      if (!listShown && !(k.fs & (KC_ALT | KC_CTRL)) && (is_vkey(k, VK_UP) || is_vkey(k, VK_DOWN))) {
        // The arrows step through the list, putting each item into the field.
        if (n > 0) {
          int cur = c->currentIndex();
          cur = is_vkey(k, VK_UP) ? std::max(0, cur - 1) : std::min(n - 1, cur + 1);
          pick(c, cur);
          detail::notify_owner(hwnd, CBN_LBSELECT, MPFROMHWND(hwnd));
        }
        return mr_bool(true);
      }
      if (listShown && is_vkey(k, VK_TAB)) c->hidePopup();
      break;
    }
    case WM_DESTROY:
      c->hidePopup();
      break;
    default:
      break;
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

QWidget* make_combo(HWND hwnd, QWidget* parent, ULONG, PVOID) {
  auto* box = new BoxWidget(hwnd, parent);
  ComboWidget* c = box->combo;
  c->setEditable(true);
  c->setInsertPolicy(QComboBox::NoInsert);
  c->setMaxVisibleItems(10);
  g_box_in_creation = c;
  c->edit = WinCreateWindow(hwnd, WC_ENTRYFIELD, "", WS_VISIBLE, 0, 0, 0, 0, hwnd, HWND_TOP, CBID_EDIT, nullptr,
                            nullptr);
  g_box_in_creation = nullptr;
  if (auto* le = widget_of<EntryWidget>(c->edit)) {
    c->setLineEdit(le);
    le->setMaxLength(kEntryLimit);
    le->setCompleter(nullptr);
    // The field is the focus widget (keys on it belong to window 667), and
    // leaving it or pressing Enter must not pick an item behind the program's back.
    le->setFocusProxy(nullptr);
    c->setFocusProxy(le);
    box->setFocusProxy(le);
    QObject::disconnect(le, &QLineEdit::editingFinished, c, nullptr);
    QObject::disconnect(le, &QLineEdit::returnPressed, c, nullptr);
    detail::accept_folder_drops(hwnd, le);
  }
  QObject::connect(c, qOverload<int>(&QComboBox::activated), c, [c](int index) {
    // Only a pick in the open list gets here.
    if (c->lineEdit() && index >= 0) c->lineEdit()->setText(c->itemText(index));
    c->picked = true;
    QTimer::singleShot(0, c, [c] { c->picked = false; });
    detail::notify_owner(c->hwnd(), CBN_ENTER, MPFROMHWND(c->hwnd()));
  });
  return box;
}

}  // namespace

// The entry field of a box being created: lives inside the box's widget.
QWidget* make_box_entry(HWND hwnd) {
  if (!g_box_in_creation) return nullptr;
  auto* w = new EntryWidget(hwnd, g_box_in_creation);
  detail::set_peer_managed(hwnd, false);
  return w;
}

// The entry field leaves the box before the layer deletes it, so that the box
// never points at a deleted line edit.
void release_box_entry(QWidget* entry) {
  auto* c = dynamic_cast<ComboWidget*>(entry->parentWidget());
  if (!c || c->lineEdit() != entry) return;
  c->edit = 0;
  c->setFocusProxy(nullptr);
  if (c->parentWidget()) c->parentWidget()->setFocusProxy(nullptr);
  c->setEditable(false);
  entry->setParent(nullptr);
}

void register_combobox() {
  detail::register_builtin_class(WC_COMBOBOX, combo_proc, make_combo, CS_SIZEREDRAW, 4);
}

}  // namespace pm::ctl
