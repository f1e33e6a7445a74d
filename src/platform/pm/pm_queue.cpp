// The anchor block, the message queue, the keyboard path and the test seams.
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPointer>
#include <algorithm>
#include <cstring>
#include <memory>

#include "../dos/doscalls.h"
#include "../dos/load_trace.h"
#include "pm_core.h"
#include "pmtest.h"

using namespace pm::core;

namespace {

// Wakes whatever loop waits in Qt's event processing when a message is posted.
class Waker : public QObject {
 public:
  bool event(QEvent* e) override {
    // The event carries nothing. Its arrival alone ends a processEvents call that waits for more
    // events, after which the loop looks at the queue again.
    if (e->type() == QEvent::User) return true;
    return QObject::event(e);
  }
};

// Created at the first post and never deleted, so it does not depend on the order in which statics
// are destroyed at exit.
Waker* waker() {
  static Waker* w = new Waker;
  return w;
}

// Keeps the original key event next to the WM_CHAR parameters made from it, so that deliver_key
// can give the control the real event instead of a rebuilt one. The QPointer turns null if the
// receiving widget is destroyed while the message is handled.
struct KeyContext {
  std::unique_ptr<QKeyEvent> event;
  QPointer<QWidget> receiver;
  MPARAM mp1 = nullptr;
  MPARAM mp2 = nullptr;
};

KeyContext* g_key = nullptr;   // the key press being routed, while it is
int g_delivering = 0;          // >0 while a control receives a key from the layer
// Returns true when it has used up the key; false lets F1 go on as an ordinary key.
std::function<bool(HWND)> g_helpKey;

void ring_bell(ULONG, ULONG) { QApplication::beep(); }

// A ch of 0 means that the key has no character, and key_to_wm_char then leaves KC_CHAR unset.
// deliver_key reads the table in the opposite direction, from vk to the Qt key.
struct VkMap {
  int qt;
  USHORT vk;
  USHORT ch;
};

const VkMap kVk[] = {
    {Qt::Key_Tab, VK_TAB, 9},
    {Qt::Key_Backtab, VK_BACKTAB, 0},
    {Qt::Key_Return, VK_NEWLINE, 13},
    {Qt::Key_Enter, VK_ENTER, 13},
    {Qt::Key_Escape, VK_ESC, 27},
    {Qt::Key_Backspace, VK_BACKSPACE, 8},
    {Qt::Key_Space, VK_SPACE, 32},
    {Qt::Key_Delete, VK_DELETE, 0},
    {Qt::Key_Insert, VK_INSERT, 0},
    {Qt::Key_Home, VK_HOME, 0},
    {Qt::Key_End, VK_END, 0},
    {Qt::Key_PageUp, VK_PAGEUP, 0},
    {Qt::Key_PageDown, VK_PAGEDOWN, 0},
    {Qt::Key_Left, VK_LEFT, 0},
    {Qt::Key_Up, VK_UP, 0},
    {Qt::Key_Right, VK_RIGHT, 0},
    {Qt::Key_Down, VK_DOWN, 0},
    {Qt::Key_Shift, VK_SHIFT, 0},
    {Qt::Key_Control, VK_CTRL, 0},
    {Qt::Key_Alt, VK_ALT, 0},
    {Qt::Key_AltGr, VK_ALTGRAF, 0},
    {Qt::Key_Pause, VK_PAUSE, 0},
    {Qt::Key_CapsLock, VK_CAPSLOCK, 0},
    {Qt::Key_NumLock, VK_NUMLOCK, 0},
    {Qt::Key_ScrollLock, VK_SCRLLOCK, 0},
    {Qt::Key_Print, VK_PRINTSCRN, 0},
    {Qt::Key_SysReq, VK_SYSRQ, 0},
    {Qt::Key_Menu, VK_MENU, 0},
    {Qt::Key_F1, VK_F1, 0},
    {Qt::Key_F2, VK_F2, 0},
    {Qt::Key_F3, VK_F3, 0},
    {Qt::Key_F4, VK_F4, 0},
    {Qt::Key_F5, VK_F5, 0},
    {Qt::Key_F6, VK_F6, 0},
    {Qt::Key_F7, VK_F7, 0},
    {Qt::Key_F8, VK_F8, 0},
    {Qt::Key_F9, VK_F9, 0},
    {Qt::Key_F10, VK_F10, 0},
    {Qt::Key_F11, VK_F11, 0},
    {Qt::Key_F12, VK_F12, 0},
};

// Popups of a control's widget (a combo box's list, a line edit's context
// menu) keep Qt's own keyboard handling.
bool in_foreign_popup(const QWidget* w) {
  // The layer's own popups carry the kelmo_hwnd property, which is how they are told apart from
  // popups that Qt controls open themselves.
  const QWidget* top = w->window();
  return top->windowType() == Qt::Popup && !top->property("kelmo_hwnd").isValid();
}

// Installed on the application, so it sees key presses before the target widget does. Returning
// true ends Qt's handling, false lets the event through. Menus are dealt with first, then foreign
// popups and widgets without a window handle are left to Qt, and what remains goes to route_key.
class Filter : public QObject {
 public:
  bool eventFilter(QObject* obj, QEvent* ev) override {
    switch (ev->type()) {
      case QEvent::KeyPress: {
        // Keys sent by deliver_key pass straight to the control. Routing them again would turn
        // them back into WM_CHAR and never end.
        if (g_delivering > 0 || !obj->isWidgetType()) return false;
        load_trace("key");
        auto* ke = static_cast<QKeyEvent*>(ev);
        auto* widget = static_cast<QWidget*>(obj);
        if (auto* menu = qobject_cast<QMenu*>(widget); menu && menu_is_ours(menu)) {
          if (ke->key() == Qt::Key_F1 && g_helpKey) {
            if (g_helpKey(pm::detail::hwnd_of(menu))) return true;
          }
          return menu_key_filter(menu, ke->key(), ke->modifiers(), ke->text());
        }
        // A menu bar in keyboard mode (F10, Alt) keeps Qt's own navigation.
        if (qobject_cast<QMenuBar*>(widget) && menu_is_ours(widget)) {
          if (ke->key() == Qt::Key_F1 && g_helpKey && g_helpKey(pm::detail::hwnd_of(widget))) return true;
          return false;
        }
        if (in_foreign_popup(widget)) return false;
        const HWND hwnd = pm::detail::hwnd_of(widget);
        if (!hwnd) return false;
        return route_key(widget, hwnd, ke);
      }
      case QEvent::MouseButtonRelease: {
        if (auto* menu = qobject_cast<QMenu*>(obj); menu && menu_is_ours(menu)) {
          auto* me = static_cast<QMouseEvent*>(ev);
          if (me->button() == Qt::LeftButton) return menu_mouse_release(menu, me->position().toPoint());
        }
        return false;
      }
      default:
        return false;
    }
  }

 private:
  // Offers the key to the help handler, then to the accelerators, and only then sends WM_CHAR. It
  // reports the key as handled in all cases, so the control itself sees it only if the message
  // handling calls deliver_key.
  static bool route_key(QWidget* widget, HWND hwnd, QKeyEvent* ke) {
    if (ke->key() == Qt::Key_F1 && ke->modifiers() == Qt::NoModifier && g_helpKey) {
      if (g_helpKey(hwnd)) return true;
    }
    MPARAM mp1, mp2;
    key_to_wm_char(ke->key(), ke->modifiers(), ke->text(), ke->nativeScanCode(), ke->isAutoRepeat(), &mp1, &mp2);
    KeyContext ctx;
    // A clone, because the event being filtered belongs to Qt and deliver_key may need a fresh
    // copy of it.
    ctx.event.reset(ke->clone());
    ctx.receiver = widget;
    ctx.mp1 = mp1;
    ctx.mp2 = mp2;
    // Handling WM_CHAR can run a modal loop in which further keys are routed. The outer context is
    // put back afterwards, which also keeps g_key from pointing at a ctx that has left the stack.
    KeyContext* saved = g_key;
    g_key = &ctx;
    if (!translate_accel(hwnd, mp1, mp2)) WinSendMsg(hwnd, WM_CHAR, mp1, mp2);
    g_key = saved;
    return true;
  }
};

Filter* g_filter = nullptr;

bool quit_message(const QMSG& m) { return m.msg == WM_QUIT; }

}  // namespace

namespace pm::core {

// Builds the two WM_CHAR parameters: flags, repeat count and scan code in mp1, character and
// virtual key in mp2. The table comes first; only keys not found there are treated as characters.
void key_to_wm_char(int qtKey, Qt::KeyboardModifiers mods, const QString& text, quint32 scan, bool autoRepeat,
                    MPARAM* mp1, MPARAM* mp2) {
  USHORT fs = 0, ch = 0, vk = 0;
  for (const VkMap& m : kVk) {
    if (m.qt == qtKey) {
      vk = m.vk;
      ch = m.ch;
      fs |= KC_VIRTUALKEY;
      if (ch) fs |= KC_CHAR;
      break;
    }
  }
  if (!vk) {
    // With Ctrl or Alt held, Qt's text may be empty or a control character, so the letter is taken
    // from the key code. Ctrl+S gives 83 - 65 + 97 = 115, which is 's'; with Shift it stays 83,
    // 'S'.
    if ((mods & (Qt::ControlModifier | Qt::AltModifier)) && qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) {
      ch = static_cast<USHORT>((mods & Qt::ShiftModifier) ? qtKey : qtKey - Qt::Key_A + 'a');
      fs |= KC_CHAR;
    } else if (!text.isEmpty() && text.at(0).unicode() >= 32) {
      const ushort u = text.at(0).unicode();
      ch = u < 256 ? u : static_cast<USHORT>(text.toUtf8().at(0) & 0xFF);
      fs |= KC_CHAR;
    } else if (qtKey >= 32 && qtKey < 256) {
      ch = static_cast<USHORT>(qtKey);
      fs |= KC_CHAR;
    }
  }
  if (mods & Qt::ShiftModifier) fs |= KC_SHIFT;
  if (mods & Qt::ControlModifier) fs |= KC_CTRL;
  if (mods & Qt::AltModifier) fs |= KC_ALT;
  if (autoRepeat) fs |= KC_PREVDOWN;
  if (scan) fs |= KC_SCANCODE;
  // The low byte is a repeat count of 1, the high byte the low 8 bits of the scan code: scan 0x1E
  // gives 0x1E01.
  const USHORT repeatScan = static_cast<USHORT>(1 | ((scan & 0xFF) << 8));
  *mp1 = MPFROM2SHORT(fs, repeatScan);
  *mp2 = MPFROM2SHORT(ch, vk);
}

void wake_queue() {
  // Without an application object no Qt loop can be waiting, so there is nothing to wake.
  // postEvent takes ownership of the event.
  if (QCoreApplication::instance()) QCoreApplication::postEvent(waker(), new QEvent(QEvent::User));
}

int dispatch_pending() {
  int ran = 0;
  auto& q = st().queue;
  // Messages posted while these run wait for the next round, so a window that
  // keeps posting to itself cannot starve Qt's events.
  size_t budget = q.size();
  while (budget-- > 0) {
    // WM_QUIT is skipped and stays in the queue, so a modal loop cannot swallow it and the
    // program's own WinGetMsg loop still finds it.
    auto it = std::find_if_not(q.begin(), q.end(), quit_message);
    if (it == q.end()) break;
    // Copied and erased before the dispatch, because the handler may post messages or run a nested
    // loop, and both change the queue.
    QMSG m = *it;
    q.erase(it);
    if (m.hwnd) WinDispatchMsg(st().hab, &m);
    ++ran;
  }
  return ran;
}

// Runs until done() is true; a WM_QUIT in the queue does not end it. Messages left over from a
// round do not get stuck in the wait, because posting them also posted a wake event.
void modal_loop(const std::function<bool()>& done) {
  ++st().modalDepth;
  while (!done()) {
    dispatch_pending();
    // Tested again because a message just dispatched may have met the condition; without this the
    // loop could sleep until some unrelated event came in.
    if (done()) break;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  --st().modalDepth;
}

void install_event_filter() {
  // A second filter would be asked about every key that the first one lets through.
  if (g_filter) return;
  g_filter = new Filter;
  qApp->installEventFilter(g_filter);
}

}  // namespace pm::core

// ---------------------------------------------------------------------------

namespace pm::detail {

// Hands a WM_CHAR on to the Qt control behind the window. If the parameters match the key being
// routed, a copy of the original event is used; otherwise, as with a WM_CHAR made by the program,
// an event is rebuilt from flags, character and virtual key.
bool deliver_key(HWND hwnd, MPARAM mp1, MPARAM mp2) {
  QWidget* target = nullptr;
  std::unique_ptr<QKeyEvent> ev;
  if (g_key && g_key->mp1 == mp1 && g_key->mp2 == mp2 && g_key->event) {
    // The original receiver can be a child inside the control, so it is preferred as long as it
    // still belongs to this window. Otherwise the peer's chain of focus proxies leads to the
    // widget that takes the keys.
    if (g_key->receiver && hwnd_of(g_key->receiver) == hwnd) target = g_key->receiver;
    ev.reset(g_key->event->clone());
  }
  if (!target) {
    target = peer(hwnd);
    while (target && target->focusProxy()) target = target->focusProxy();
  }
  if (!target) return false;
  if (!ev) {
    const USHORT fs = SHORT1FROMMP(mp1), ch = SHORT1FROMMP(mp2), vk = SHORT2FROMMP(mp2);
    int key = 0;
    QString text;
    if (fs & KC_VIRTUALKEY)
      for (const VkMap& m : kVk)
        if (m.vk == vk) key = m.qt;
    if (fs & KC_CHAR) {
      if (ch) text = QString(QChar(ch));
      // Qt's letter key codes are those of the capitals, so 's' becomes Key_S; other characters
      // serve as the key code directly.
      if (!key) key = (ch >= 'a' && ch <= 'z') ? ch - 'a' + Qt::Key_A : ch;
    }
    Qt::KeyboardModifiers mods;
    if (fs & KC_SHIFT) mods |= Qt::ShiftModifier;
    if (fs & KC_CTRL) mods |= Qt::ControlModifier;
    if (fs & KC_ALT) mods |= Qt::AltModifier;
    if (!key) return false;
    ev = std::make_unique<QKeyEvent>(QEvent::KeyPress, key, mods, text);
  }
  // Key events start out accepted, so the flag is cleared first. The return value then tells
  // whether a widget really took the key.
  ev->setAccepted(false);
  // A counter and not a flag, since a control may cause another delivery while it handles this
  // key; the filter stays out of the way until the outermost one returns.
  ++g_delivering;
  QCoreApplication::sendEvent(target, ev.get());
  --g_delivering;
  return ev->isAccepted();
}

void set_help_key_handler(std::function<bool(HWND focus)> handler) { g_helpKey = std::move(handler); }

}  // namespace pm::detail

// ---------------------------------------------------------------------------
// Anchor block and queue

HAB WinInitialize(ULONG) {
  State& s = st();
  // The program runs on this thread; long work borrows the base services.
  dos::claim_services();
  if (!QCoreApplication::instance()) {
    static int argc = 1;
    // QApplication keeps referring to argc and argv for its whole life, hence the static storage.
    static char arg0[] = "kelmo";
    static char* argv[] = {arg0, nullptr};
    new QApplication(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
  }
  // An application object that already exists is reused, but it must be a QApplication, as widgets
  // need one; otherwise initialization fails with 0.
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return 0;
  // A repeated call returns the same handle and registers nothing again.
  if (s.initialized) return s.hab;
  pm::detail::register_builtin_class(WC_FRAME, frame_proc, nullptr, CS_FRAME | CS_PUBLIC | CS_SIZEREDRAW, 8);
  register_menu_class();
  pm::detail::register_controls();
  install_event_filter();
  // Outlives WinTerminate, so initializing again does not connect a second time and report each
  // focus change twice.
  static bool focusTracked = false;
  if (!focusTracked) {
    QObject::connect(qApp, &QApplication::focusChanged, qApp, focus_changed);
    focusTracked = true;
  }
  dos::set_beep_sink(ring_bell);
  s.initialized = true;
  s.hab = new_handle();
  return s.hab;
}

BOOL WinTerminate(HAB hab) {
  State& s = st();
  if (!s.initialized || hab != s.hab) return FALSE;
  // The handles are collected first, because destroying windows changes the map being walked. Only
  // windows directly below the desktop or the object window are listed.
  std::vector<HWND> all;
  for (auto& [h, w] : s.windows)
    if (w->parent == HWND_DESKTOP || w->parent == HWND_OBJECT) all.push_back(h);
  for (HWND h : all) WinDestroyWindow(h);
  // Cleared after the windows are destroyed, so messages posted during their destruction go as
  // well.
  s.queue.clear();
  s.helpHooks.clear();
  s.hmq = 0;
  s.hab = 0;
  s.initialized = false;
  dos::set_beep_sink(nullptr);
  // Popups were released with deleteLater, and the program may never run an event loop again, so
  // the pending deletions are carried out now.
  if (QCoreApplication::instance()) QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return TRUE;
}

HMQ WinCreateMsgQueue(HAB hab, LONG) {
  State& s = st();
  if (!s.initialized || hab != s.hab) return 0;
  // There is one queue, so further calls return the same handle.
  if (!s.hmq) s.hmq = new_handle();
  return s.hmq;
}

BOOL WinDestroyMsgQueue(HMQ hmq) {
  State& s = st();
  if (!hmq || hmq != s.hmq) return FALSE;
  s.queue.clear();
  s.hmq = 0;
  return TRUE;
}

BOOL WinPostMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  State& s = st();
  if (!s.initialized) return FALSE;
  // A handle of 0 is accepted and posts a message that belongs to no window; any other handle must
  // name an existing window.
  if (hwnd != 0 && !is_window(hwnd)) return FALSE;
  QMSG m{};
  m.hwnd = hwnd;
  m.msg = msg;
  m.mp1 = mp1;
  m.mp2 = mp2;
  s.queue.push_back(m);
  wake_queue();
  return TRUE;
}

// Calls the window procedure directly, past the queue, and returns its result. An unknown window
// or one without a procedure gives 0.
MRESULT WinSendMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  Window* w = win(hwnd);
  if (!w || !w->proc) return 0;
  return w->proc(hwnd, msg, mp1, mp2);
}

// Takes the first message that fits the filter and leaves earlier ones in place: with messages 5
// and 9 queued, the range 8 to 10 returns 9 and keeps 5. A range of 0 to 0 accepts all numbers.
// WM_QUIT is subject to the filter too, and makes the result FALSE.
BOOL WinGetMsg(HAB, PQMSG pqmsg, HWND hwndFilter, ULONG msgFilterFirst, ULONG msgFilterLast) {
  if (!pqmsg) return FALSE;
  State& s = st();
  auto matches = [&](const QMSG& m) {
    if (hwndFilter && m.hwnd != hwndFilter) return false;
    if (msgFilterFirst == 0 && msgFilterLast == 0) return true;
    return m.msg >= msgFilterFirst && m.msg <= msgFilterLast;
  };
  for (;;) {
    auto it = std::find_if(s.queue.begin(), s.queue.end(), matches);
    if (it != s.queue.end()) {
      *pqmsg = *it;
      s.queue.erase(it);
      return pqmsg->msg == WM_QUIT ? FALSE : TRUE;
    }
    // Without an application or after WinTerminate no message could be waited for, so a WM_QUIT is
    // made up and the caller's loop ends instead of spinning.
    if (!QCoreApplication::instance() || !s.initialized) {
      std::memset(pqmsg, 0, sizeof(QMSG));
      pqmsg->msg = WM_QUIT;
      return FALSE;
    }
    // processEvents alone does not reliably run deleteLater deletions outside a Qt event loop, so
    // they are flushed before each wait.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
}

MRESULT WinDispatchMsg(HAB, PQMSG pqmsg) {
  if (!pqmsg) return 0;
  return WinSendMsg(pqmsg->hwnd, pqmsg->msg, pqmsg->mp1, pqmsg->mp2);
}

// ---------------------------------------------------------------------------
// Test seams

namespace pm {

// Needs three rounds in a row without a queued message, since Qt events handled in one round can
// post messages for the next. Rounds that run 2, 0, 0, 1, 0, 0, 0 messages stop after the seventh.
// The cap of 500 ends it for a window that keeps posting to itself.
void run_until_idle() {
  if (!QCoreApplication::instance()) return;
  int quiet = 0;
  for (int round = 0; round < 500 && quiet < 3; ++round) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const int ran = dispatch_pending();
    quiet = ran == 0 ? quiet + 1 : 0;
  }
}

HWND focus_window() { return detail::hwnd_of(QApplication::focusWidget()); }

}  // namespace pm
