// Dialogs from registered templates and message boxes. Both run modal loops
// that keep dispatching posted messages.
#include <QApplication>
#include <QFontMetrics>
#include <QMessageBox>
#include <QPointer>

#include "pm_core.h"
#include "pmtest.h"

using namespace pm::core;

namespace {

// Stand in for the user in tests. With a handler set, WinMessageBox returns its answer without
// showing a box, and WinProcessDlg calls it in place of the modal loop.
pm::MessageBoxHandler g_messageBoxHandler;
pm::DialogHandler g_dialogHandler;

// Dialog units: a quarter of the average character width, an eighth of the
// character height of the dialog font.
void dialog_units(LONG* cxUnit4, LONG* cyUnit8) {
  // Both results are whole character sizes; dx() and dy() do the division by 4 and 8. Adding 51
  // rounds the average of the 52 letters up: 365 pixels give 416 / 52 = 8. The lower limits of 4
  // and 8 keep a dialog unit at one pixel or more.
  const QFontMetrics fm(QApplication::font());
  // The average over the alphabet, as the original system measures it; a
  // font's own average width is often narrower than real text.
  const QString alphabet = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");
  *cxUnit4 = std::max(4, (fm.horizontalAdvance(alphabet) + 51) / 52);
  *cyUnit8 = std::max(8, fm.height());
}

// Multiplies before dividing, so that the fraction is lost only once: 10 units at a character
// width of 7 give 70 / 4 = 17 pixels.
LONG dx(LONG v, LONG cxChar) { return v * cxChar / 4; }
LONG dy(LONG v, LONG cyChar) { return v * cyChar / 8; }

// Picks the child that gets the focus first: the first with WS_TABSTOP, else the first button,
// else 0.
HWND first_tab_item(HWND dlg) {
  Window* w = win(dlg);
  if (!w) return 0;
  HWND first = 0;
  // Children keep template order from the top of the sibling list.
  for (HWND c : w->children) {
    Window* cw = win(c);
    if (!cw || cw->id == FID_MENU) continue;
    if (cw->style & WS_TABSTOP) return c;
    // Only a fallback, so the search goes on: a tab stop further down still wins over this button.
    if (!first && (cw->cls && cw->cls->name == WC_BUTTON)) first = c;
  }
  return first;
}

HWND default_button(HWND dlg) {
  Window* w = win(dlg);
  if (!w) return 0;
  for (HWND c : w->children) {
    Window* cw = win(c);
    if (cw && cw->cls && cw->cls->name == WC_BUTTON && (cw->style & BS_DEFAULT)) return c;
  }
  return 0;
}

}  // namespace

// Default handling for dialogs. Any WM_COMMAND that gets here dismisses the dialog with the
// command's id as the result. Closing, Escape and Enter do not dismiss it directly but post a
// WM_COMMAND, so a program's own procedure can act on it first.
MRESULT WinDefDlgProc(HWND hwndDlg, ULONG msg, MPARAM mp1, MPARAM mp2) {
  Window* w = win(hwndDlg);
  if (!w) return 0;
  switch (msg) {
    case WM_INITDLG:
      // FALSE means that the focus was not set here, so WinLoadDlg gives it to the first tab item.
      return MRFROMLONG(FALSE);
    case WM_COMMAND:
      WinDismissDlg(hwndDlg, SHORT1FROMMP(mp1));
      return 0;
    case WM_CLOSE:
      WinPostMsg(hwndDlg, WM_COMMAND, MPFROMSHORT(DID_CANCEL), MPFROM2SHORT(CMDSRC_OTHER, FALSE));
      return 0;
    case WM_CHAR: {
      const USHORT fs = SHORT1FROMMP(mp1), vk = SHORT2FROMMP(mp2);
      // Key releases and keys without a virtual code go on to frame_proc.
      if ((fs & KC_KEYUP) || !(fs & KC_VIRTUALKEY)) break;
      if (vk == VK_ESC) {
        WinPostMsg(hwndDlg, WM_COMMAND, MPFROMSHORT(DID_CANCEL), MPFROM2SHORT(CMDSRC_OTHER, FALSE));
        return MRFROMLONG(TRUE);
      }
      if (vk == VK_NEWLINE || vk == VK_ENTER) {
        // Enter acts as a push of the default button, with that button's id. In a dialog without
        // one it falls through to frame_proc.
        if (HWND b = default_button(hwndDlg)) {
          Window* bw = win(b);
          WinPostMsg(hwndDlg, WM_COMMAND, MPFROMSHORT(bw->id), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
          return MRFROMLONG(TRUE);
        }
      }
      break;
    }
    default:
      break;
  }
  return frame_proc(hwndDlg, msg, mp1, mp2);
}

// Builds the frame and its items from the registered template, lets the dialog procedure
// initialise it and only then shows it. Returns 0 for an unknown id or before initialisation.
HWND WinLoadDlg(HWND hwndParent, HWND hwndOwner, PFNWP pfnDlgProc, HMODULE, ULONG idDlg, PVOID pCreateParams) {
  auto it = st().dlgTemplates.find(idDlg);
  if (it == st().dlgTemplates.end() || !st().initialized) return 0;
  const DLGTEMPLATE* t = it->second;
  LONG cxc, cyc;
  dialog_units(&cxc, &cyc);
  LONG ox = 0, oy = 0;
  // A dialog on the desktop is placed relative to its owner's origin, unless FS_SCREENALIGN asks
  // for screen coordinates.
  if (hwndParent == HWND_DESKTOP && !(t->flStyle & FS_SCREENALIGN) && is_window(hwndOwner)) desktop_origin(hwndOwner, &ox, &oy);
  FRAMECDATA fcd{};
  fcd.cb = sizeof(FRAMECDATA);
  fcd.flCreateFlags = t->flCreateFlags;
  fcd.idResources = t->id;
  // WS_VISIBLE is held back until the items exist and WM_INITDLG has run, so the dialog does not
  // appear half built.
  const HWND dlg = WinCreateWindow(hwndParent == 0 ? HWND_DESKTOP : hwndParent, WC_FRAME, t->pszTitle,
                                   t->flStyle & ~WS_VISIBLE, ox + dx(t->x, cxc), oy + dy(t->y, cyc), dx(t->cx, cxc),
                                   dy(t->cy, cyc), hwndOwner, HWND_TOP, t->id, &fcd, nullptr);
  if (!dlg) return 0;
  Window* w = win(dlg);
  // This record is what makes the frame a dialog: WinDismissDlg and WinProcessDlg refuse a window
  // without it.
  w->dialog = std::make_unique<DialogRec>();
  if (w->peer && w->peer->isWindow()) {
    w->peer->setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    w->peer->setWindowTitle(QString::fromUtf8(t->pszTitle ? t->pszTitle : ""));
    const QIcon icon = pm::detail::registered_pointer_icon(100);
    if (!icon.isNull()) w->peer->setWindowIcon(icon);
  }
  // Each item goes in at the bottom, below the one before, which keeps the children in template
  // order. first_tab_item() depends on that.
  for (ULONG i = 0; i < t->cItems; ++i) {
    const DLGITEMTEMPLATE& d = t->pItems[i];
    WinCreateWindow(dlg, d.pszClass, d.pszText, d.flStyle, dx(d.x, cxc), dy(d.y, cyc), dx(d.cx, cxc), dy(d.cy, cyc),
                    dlg, HWND_BOTTOM, d.id, nullptr, nullptr);
  }
  // Subclassed after the items are made, so messages from their creation do not reach the
  // program's procedure.
  if (pfnDlgProc) WinSubclassWindow(dlg, pfnDlgProc);
  const HWND focus = first_tab_item(dlg);
  // A nonzero answer says that the procedure has placed the focus itself, and it is then left
  // alone.
  if (!WinSendMsg(dlg, WM_INITDLG, MPFROMHWND(focus), pCreateParams)) {
    if (focus) WinSetFocus(HWND_DESKTOP, focus);
  }
  if (t->flStyle & WS_VISIBLE) WinShowWindow(dlg, TRUE);
  // The procedure may have destroyed the dialog while handling WM_INITDLG, so the handle is
  // checked before it is handed out.
  return is_window(dlg) ? dlg : 0;
}

// Records the result and hides the window but does not destroy it: WinProcessDlg still has to read
// the result. Waking the queue lets a waiting modal loop notice the change.
BOOL WinDismissDlg(HWND hwndDlg, ULONG usResult) {
  Window* w = win(hwndDlg);
  if (!w || !w->dialog) return FALSE;
  w->dialog->dismissed = true;
  w->dialog->result = usResult;
  WinShowWindow(hwndDlg, FALSE);
  wake_queue();
  return TRUE;
}

ULONG WinProcessDlg(HWND hwndDlg) {
  Window* w = win(hwndDlg);
  if (!w || !w->dialog) return DID_ERROR;
  if (w->peer) w->peer->setWindowModality(Qt::ApplicationModal);
  // WM_INITDLG may already have dismissed the dialog. It then stays hidden, and done() holds from
  // the start.
  if (!w->dialog->dismissed) {
    WinShowWindow(hwndDlg, TRUE);
    if (w->peer) {
      w->peer->raise();
      w->peer->activateWindow();
    }
    if (HWND f = first_tab_item(hwndDlg); f && !WinQueryFocus(HWND_DESKTOP)) WinSetFocus(HWND_DESKTOP, f);
  }
  // Looks the window up by handle each time, since any message run in the loop may destroy it and
  // leave w dangling.
  auto done = [hwndDlg]() {
    Window* d = win(hwndDlg);
    return !d || !d->dialog || d->dialog->dismissed;
  };
  if (g_dialogHandler) {
    g_dialogHandler(hwndDlg);
    // A test handler that leaves the dialog open must not hang the test.
    for (int round = 0; round < 200 && !done(); ++round) {
      QCoreApplication::processEvents(QEventLoop::AllEvents);
      // Raised just around the dispatch, so that the messages run as they would one modal level
      // down.
      ++st().modalDepth;
      dispatch_pending();
      --st().modalDepth;
    }
    if (!done()) WinDismissDlg(hwndDlg, DID_ERROR);
  } else {
    modal_loop(done);
  }
  // Fetched again for the same reason as in done(); a dialog destroyed meanwhile yields DID_ERROR.
  w = win(hwndDlg);
  return w && w->dialog ? w->dialog->result : DID_ERROR;
}

ULONG WinDlgBox(HWND hwndParent, HWND hwndOwner, PFNWP pfnDlgProc, HMODULE hmod, ULONG idDlg, PVOID pCreateParams) {
  const HWND dlg = WinLoadDlg(hwndParent, hwndOwner, pfnDlgProc, hmod, idDlg, pCreateParams);
  if (!dlg) return DID_ERROR;
  const ULONG result = WinProcessDlg(dlg);
  // WinProcessDlg leaves the window in place, so it is destroyed here once the result is taken.
  // The focus then returns to the owner if that still exists.
  WinDestroyWindow(dlg);
  if (is_window(hwndOwner)) WinSetFocus(HWND_DESKTOP, hwndOwner);
  return result;
}

ULONG WinMessageBox(HWND, HWND hwndOwner, PCSZ pszText, PCSZ pszCaption, ULONG, ULONG flStyle) {
  const std::string text = pszText ? pszText : "";
  const std::string caption = pszCaption ? pszCaption : "";
  if (g_messageBoxHandler) return g_messageBoxHandler(text, caption, flStyle);
  // A message box needs a QApplication; with a plain QCoreApplication, or none, the call fails
  // instead.
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return MBID_ERROR;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  // The style is read in two halves: this one gives the icon, the low four bits give the buttons.
  switch (flStyle & 0xF0) {
    case MB_ERROR: icon = QMessageBox::Critical; break;
    case MB_WARNING: icon = QMessageBox::Warning; break;
    case MB_INFORMATION: icon = QMessageBox::Information; break;
    default: break;
  }
  QMessageBox::StandardButtons buttons = QMessageBox::Ok;
  switch (flStyle & 0x0F) {
    case MB_OKCANCEL: buttons = QMessageBox::Ok | QMessageBox::Cancel; break;
    case MB_YESNO: buttons = QMessageBox::Yes | QMessageBox::No; break;
    default: break;
  }
  QWidget* parent = pm::detail::peer(hwndOwner);
  if (parent) parent = parent->window();
  // The box dies with its parent. The QPointer then turns null, which ends the loop below and
  // leaves the answer at Cancel.
  QPointer<QMessageBox> box = new QMessageBox(icon, QString::fromUtf8(caption.c_str()), QString::fromUtf8(text.c_str()),
                                              buttons, parent);
  // Texts carry file names and typed text: never read as markup.
  box->setTextFormat(Qt::PlainText);
  if ((flStyle & 0x0F) == MB_YESNO) box->setDefaultButton((flStyle & MB_DEFBUTTON2) ? QMessageBox::No : QMessageBox::Yes);
  box->setWindowModality(Qt::ApplicationModal);
  bool finished = false;
  int code = QMessageBox::Cancel;
  // The captured locals outlive their use, as the function does not return until the box has
  // finished or is gone.
  QObject::connect(box, &QMessageBox::finished, box, [&](int r) {
    finished = true;
    code = r;
    wake_queue();
  });
  box->show();
  // The question takes the keyboard, so Enter answers it with its default.
  box->raise();
  box->activateWindow();
  modal_loop([&]() { return finished || !box; });
  if (box) box->deleteLater();
  switch (code) {
    case QMessageBox::Ok: return MBID_OK;
    case QMessageBox::Cancel: return MBID_CANCEL;
    case QMessageBox::Yes: return MBID_YES;
    case QMessageBox::No: return MBID_NO;
    default: return (flStyle & 0x0F) == MB_OK ? MBID_OK : MBID_CANCEL;
  }
}

namespace pm {

void set_message_box_handler(MessageBoxHandler handler) { g_messageBoxHandler = std::move(handler); }
void set_dialog_handler(DialogHandler handler) { g_dialogHandler = std::move(handler); }

}  // namespace pm
