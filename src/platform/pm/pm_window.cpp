// Window records: classes, creation and destruction, relations, window words,
// positions, visibility, text, focus, presentation parameters, painting.
#include <QApplication>
#include <QCursor>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "pm_core.h"

namespace pm::core {

// Keeps a record per window in one shared State and mirrors it onto a Qt widget, the peer. Records
// hold positions measured upward from the parent's bottom-left corner, and these are flipped into
// Qt's top-down coordinates when a widget is placed or a point is converted. A typical call looks
// the handle up with win, changes the record, updates the peer and sends messages through the
// window's procedure. A procedure may destroy the window it serves, so a record pointer held
// across a message has to be looked up again before further use. A class must be registered before
// a window of it can be created.
State& st() {
  static State s;
  return s;
}

// Windows, device contexts, presentation spaces and pointers draw their handles from this one
// counter, so a handle of one kind does not turn up as a valid handle of another.
ULONG new_handle() { return st().nextHandle++; }

// The desktop and object handles have no record and yield null, just like zero and unknown
// handles. Loops that climb the parent chain rely on this to stop at the top. The pointer belongs
// to the window table and dies with the window.
Window* win(HWND hwnd) {
  if (hwnd == 0 || hwnd == HWND_DESKTOP || hwnd == HWND_OBJECT) return nullptr;
  auto it = st().windows.find(hwnd);
  return it == st().windows.end() ? nullptr : it->second.get();
}

bool is_window(HWND hwnd) { return win(hwnd) != nullptr; }

QWidget* child_parent_widget(HWND hwnd) {
  Window* w = win(hwnd);
  return w ? w->peer.data() : nullptr;
}

QRect screen_rect() {
  QScreen* s = QGuiApplication::primaryScreen();
  return s ? s->geometry() : QRect(0, 0, 1024, 768);
}

int screen_height() { return screen_rect().height(); }

// A parent without a record, such as the desktop, counts as the screen, so top-level windows flip
// against the screen height.
static LONG parent_height(const Window* w) {
  if (Window* p = win(w->parent)) return p->cy;
  return screen_height();
}

// Pushes the record's position to the peer. Qt wants the distance from the parent's top to the
// window's top: with a parent 400 high, y 10 and cy 50, top is 400 - 10 - 50 = 340. Negative sizes
// are clamped to zero for Qt while the record keeps them. Unmanaged peers are left where they are.
void apply_geometry(Window* w) {
  if (!w->peer || !w->managed) return;
  const LONG cx = std::max<LONG>(0, w->cx);
  const LONG cy = std::max<LONG>(0, w->cy);
  const int top = static_cast<int>(parent_height(w) - w->y - w->cy);
  // The desktop places minimized and maximized top-level windows itself.
  if (w->peer->isWindow() && (w->minimized || w->maximized)) return;
  w->peer->setGeometry(w->x, top, cx, cy);
}

// Needed whenever a parent's height changes: a child keeps its y from the bottom, but its Qt top
// moves. In a parent growing from 400 to 500, a child with y 10 and cy 50 goes from top 340 to
// 440.
void apply_children_geometry(Window* w) {
  for (HWND c : w->children)
    if (Window* cw = win(c)) apply_geometry(cw);
}

// Sums the offsets of the window and its ancestors. Since each offset is measured from the
// parent's bottom-left corner, no heights are needed. The desktop gives 0, 0 because it has no
// record and the loop does not run.
void desktop_origin(HWND hwnd, LONG* x, LONG* y) {
  LONG ox = 0, oy = 0;
  for (Window* w = win(hwnd); w; w = win(w->parent)) {
    ox += w->x;
    oy += w->y;
  }
  *x = ox;
  *y = oy;
}

// The children list is the z-order, with the topmost window at the front. Windows whose parent has
// no record, top-level ones among them, are not ordered here.
static void place_in_siblings(Window* w, HWND behind) {
  std::vector<HWND>* sib = nullptr;
  if (Window* p = win(w->parent)) sib = &p->children;
  if (!sib) return;
  // Removing the window first keeps it from being listed twice and makes this serve both for
  // insertion and for reordering. Moving A behind B in A, B, C gives B, C and then B, A, C.
  sib->erase(std::remove(sib->begin(), sib->end(), w->hwnd), sib->end());
  if (behind == HWND_BOTTOM) {
    sib->push_back(w->hwnd);
  } else if (behind == HWND_TOP || behind == 0) {
    sib->insert(sib->begin(), w->hwnd);
  } else {
    // A sibling that is not in the list puts the window on top. This includes the window's own
    // handle, which was just removed.
    auto it = std::find(sib->begin(), sib->end(), behind);
    if (it == sib->end())
      sib->insert(sib->begin(), w->hwnd);
    else
      sib->insert(it + 1, w->hwnd);
  }
  // Qt stacks later siblings above earlier ones: restack from the bottom.
  for (auto it = sib->rbegin(); it != sib->rend(); ++it) {
    // Raising from the back of the list to the front leaves the front window raised last, and so
    // on top.
    Window* s = win(*it);
    if (s && s->peer && s->managed && !s->peer->isWindow()) s->peer->raise();
  }
}

static void send_size(HWND hwnd, LONG ocx, LONG ocy, LONG ncx, LONG ncy) {
  WinSendMsg(hwnd, WM_SIZE, MPFROM2SHORT(ocx, ocy), MPFROM2SHORT(ncx, ncy));
}

// The values are kept as 16-bit words, which is also how the QWS restore words expose them. A
// negative position survives because the restore path reads it back as signed: -8 is stored as
// 65528 and returns as -8.
static void set_restore(Window* w) {
  w->restore[0] = static_cast<USHORT>(w->x);
  w->restore[1] = static_cast<USHORT>(w->y);
  w->restore[2] = static_cast<USHORT>(w->cx);
  w->restore[3] = static_cast<USHORT>(w->cy);
}

// Changes the record first, then the peer, then z-order, visibility and activation, and reports a
// new size last. Children are therefore already moved when WM_SIZE arrives. Minimize and maximize
// take precedence over restore if the flags are combined.
bool set_window_pos(HWND hwnd, HWND behind, LONG x, LONG y, LONG cx, LONG cy, ULONG fl) {
  Window* w = win(hwnd);
  if (!w) return false;
  // The size at entry decides at the end whether children are moved and WM_SIZE is sent, whichever
  // flag caused the change.
  const LONG ocx = w->cx, ocy = w->cy;
  if (fl & SWP_MOVE) {
    w->x = x;
    w->y = y;
  }
  if (fl & SWP_SIZE) {
    w->cx = cx;
    w->cy = cy;
  }
  const bool topLevel = w->peer && w->peer->isWindow();
  if (fl & (SWP_MINIMIZE | SWP_MAXIMIZE)) {
    // The restore rectangle is taken only when leaving the normal state; going from maximized to
    // minimized must not overwrite it with the maximized size. A move or size in the same call has
    // already been applied, so that new position is what gets saved.
    if (!w->minimized && !w->maximized) set_restore(w);
    if (fl & SWP_MINIMIZE) {
      w->minimized = true;
      w->maximized = false;
    } else {
      w->maximized = true;
      w->minimized = false;
      QRect area;
      LONG ph;
      // A child fills its parent, while a top-level window fills the screen area that panels leave
      // free.
      if (Window* p = win(w->parent)) {
        area = QRect(0, 0, p->cx, p->cy);
        ph = p->cy;
      } else {
        QScreen* s = QGuiApplication::primaryScreen();
        area = s ? s->availableGeometry() : screen_rect();
        ph = screen_height();
      }
      // Converts the area's top edge to a bottom-up y. On a screen 1080 high with a free area from
      // 0 to 1040, y is 1080 - 0 - 1040 = 40, which leaves room for a panel at the bottom.
      w->x = area.x();
      w->y = static_cast<LONG>(ph - area.y() - area.height());
      w->cx = area.width();
      w->cy = area.height();
    }
  } else if (fl & SWP_RESTORE) {
    // Restoring a window that is in its normal state does nothing, so a stale restore rectangle
    // cannot move it.
    if (w->minimized || w->maximized) {
      w->minimized = w->maximized = false;
      w->x = static_cast<SHORT>(w->restore[0]);
      w->y = static_cast<SHORT>(w->restore[1]);
      w->cx = w->restore[2];
      w->cy = w->restore[3];
    }
  }
  if (w->peer && w->managed) {
    if (topLevel) {
      // A hidden window only takes the state; showing it later shows it so.
      const bool shown = (w->style & WS_VISIBLE) || (fl & SWP_SHOW);
      if (w->minimized) {
        if (shown) w->peer->showMinimized();
        else w->peer->setWindowState(Qt::WindowMinimized);
      } else if (w->maximized) {
        w->peer->setGeometry(w->x, static_cast<int>(screen_height() - w->y - w->cy), std::max<LONG>(0, w->cx),
                             std::max<LONG>(0, w->cy));
        if (shown) w->peer->showMaximized();
        else w->peer->setWindowState(Qt::WindowMaximized);
      } else {
        // The peer leaves its special state before the geometry is set. Both flags are false by
        // now, so apply_geometry does not return early for a top-level window.
        if (w->peer->isMaximized() || w->peer->isMinimized()) w->peer->showNormal();
        apply_geometry(w);
      }
    } else {
      apply_geometry(w);
    }
  }
  if (fl & SWP_ZORDER) place_in_siblings(w, behind);
  if (fl & SWP_SHOW) WinShowWindow(hwnd, TRUE);
  if (fl & SWP_HIDE) WinShowWindow(hwnd, FALSE);
  if (fl & SWP_ACTIVATE && w->peer) {
    w->peer->window()->raise();
    w->peer->window()->activateWindow();
  }
  if (w->cx != ocx || w->cy != ocy) {
    // Children go first because their Qt tops depend on the new height, then a frame arranges its
    // parts, and the window's procedure hears of the size last.
    apply_children_geometry(w);
    if (is_frame(w)) layout_frame(hwnd);
    // The layout of a frame may run other procedures, so the handle is tested again before the
    // record is read for the message.
    if (is_window(hwnd)) send_size(hwnd, ocx, ocy, w->cx, w->cy);
  }
  return true;
}

// The reverse path: Qt moved or resized a top-level widget, and the record follows. It does not
// set the widget's own geometry, so the two directions do not feed each other. If set_window_pos
// caused the change, the record already holds the new size and no second WM_SIZE is sent.
void peer_geometry_changed(HWND hwnd) {
  Window* w = win(hwnd);
  if (!w || !w->peer || !w->peer->isWindow()) return;
  const QRect g = w->peer->geometry();
  const LONG ocx = w->cx, ocy = w->cy;
  // The inverse of the flip in apply_geometry: on a screen 1080 high, a widget at top 100 with
  // height 300 gets y 680.
  const LONG ny = static_cast<LONG>(screen_height() - g.y() - g.height());
  // While minimized, the record keeps its last position and size instead of taking over whatever
  // the widget reports.
  if (w->peer->isMinimized()) return;
  w->x = g.x();
  w->y = ny;
  w->cx = g.width();
  w->cy = g.height();
  if (w->cx != ocx || w->cy != ocy) {
    apply_children_geometry(w);
    if (is_frame(w)) layout_frame(hwnd);
    send_size(hwnd, ocx, ocy, w->cx, w->cy);
  }
}

}  // namespace pm::core

using namespace pm::core;

// ---------------------------------------------------------------------------
// Internal interface for the controls

namespace pm::detail {

QWidget* peer(HWND hwnd) {
  Window* w = win(hwnd);
  return w ? w->peer.data() : nullptr;
}

static const char* kHwndProperty = "kelmo_hwnd";

// Climbs from the widget to its ancestors, so an inner part of a control resolves to the control's
// window. A property naming a window that no longer exists is passed over and the search goes on
// upward. A null widget gives 0.
HWND hwnd_of(const QWidget* w) {
  for (; w; w = w->parentWidget()) {
    const QVariant v = w->property(kHwndProperty);
    if (v.isValid()) {
      const HWND h = v.toUInt();
      if (is_window(h)) return h;
    }
  }
  return 0;
}

void attach_widget(HWND hwnd, QWidget* w) {
  if (w) w->setProperty(kHwndProperty, static_cast<uint>(hwnd));
}

// Unmanaged means that geometry, stacking and visibility of the peer are no longer driven from the
// record. A class factory can call this during creation, since the record exists by then.
void set_peer_managed(HWND hwnd, bool managed) {
  if (Window* w = win(hwnd)) w->managed = managed;
}

// A factory is what marks a class as built-in: WinCreateWindow calls it to make the widget, and
// WinRegisterClass refuses to replace such a class.
void register_builtin_class(PCSZ name, PFNWP proc, PeerFactory factory, ULONG classStyle, ULONG cbWindowData) {
  if (!name) return;
  auto rec = std::make_unique<ClassRec>();
  rec->name = name;
  rec->proc = proc;
  rec->factory = factory;
  rec->style = classStyle;
  rec->cbWindowData = cbWindowData;
  st().classes[name] = std::move(rec);
}

// The window takes ownership of the state and frees any earlier one. If the handle is unknown, the
// state is destroyed on return.
void set_control_state(HWND hwnd, std::unique_ptr<ControlState> state) {
  if (Window* w = win(hwnd)) w->control = std::move(state);
}

ControlState* control_state(HWND hwnd) {
  Window* w = win(hwnd);
  return w ? w->control.get() : nullptr;
}

// The first parameter carries the control's id in the low half and the notification code in the
// high half. Without an owner that has a record, nothing is sent and the result is 0.
MRESULT notify_owner(HWND hwnd, USHORT code, MPARAM mp2) {
  Window* w = win(hwnd);
  if (!w || !is_window(w->owner)) return 0;
  return WinSendMsg(w->owner, WM_CONTROL, MPFROM2SHORT(w->id, code), mp2);
}

// Turns a bottom-up rectangle inside the parent into a Qt one. An unknown parent or the desktop
// means the screen height is used.
QRect qt_rect(HWND parent, LONG x, LONG y, LONG cx, LONG cy) {
  LONG ph = screen_height();
  if (Window* p = win(parent)) ph = p->cy;
  return QRect(x, static_cast<int>(ph - y - cy), std::max<LONG>(0, cx), std::max<LONG>(0, cy));
}

// Points need the extra 1 that rectangles do not, because they name a pixel and not an edge: in a
// window 100 high, y 0 is Qt row 99 and y 99 is row 0. pm_point is the exact inverse.
QPoint qt_point(HWND hwnd, LONG x, LONG y) {
  LONG h = screen_height();
  if (Window* w = win(hwnd)) h = w->cy;
  return QPoint(x, static_cast<int>(h - 1 - y));
}

POINTL pm_point(HWND hwnd, const QPoint& p) {
  LONG h = screen_height();
  if (Window* w = win(hwnd)) h = w->cy;
  return POINTL{p.x(), static_cast<LONG>(h - 1 - p.y())};
}

// Reads a size, a dot and a face name: "8.Helv" gives 8 points and the face Helv. Digits alone may
// precede the first dot, the face must not be empty and the size must lie in 1 to 500. On failure
// the output font is untouched; a null output pointer makes this a pure check.
bool font_from_text(const char* text, QFont* font) {
  if (!text) return false;
  const char* dot = std::strchr(text, '.');
  if (!dot || dot == text || dot[1] == '\0') return false;
  for (const char* p = text; p < dot; ++p)
    if (*p < '0' || *p > '9') return false;
  const int size = std::atoi(text);
  if (size <= 0 || size > 500) return false;
  const QString face = QString::fromLatin1(dot + 1);
  QFont f;
  if (face.compare(QLatin1String("System VIO"), Qt::CaseInsensitive) == 0 ||
      face.compare(QLatin1String("Courier"), Qt::CaseInsensitive) == 0 ||
      face.compare(QLatin1String("System Monospaced"), Qt::CaseInsensitive) == 0) {
    // These face names are mapped to the system's fixed-pitch font, so text laid out in columns
    // still lines up where no such face is installed.
    f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  } else {
    // The style hint steers Qt's choice of a substitute when the named face is missing.
    f = QFont(face);
    if (face.contains(QLatin1String("Helv"), Qt::CaseInsensitive) ||
        face.contains(QLatin1String("Sans"), Qt::CaseInsensitive))
      f.setStyleHint(QFont::SansSerif);
    else if (face.contains(QLatin1String("Tms"), Qt::CaseInsensitive) ||
             face.contains(QLatin1String("Times"), Qt::CaseInsensitive))
      f.setStyleHint(QFont::Serif);
  }
  f.setPointSize(size);
  if (font) *font = f;
  return true;
}

// Looks in the window itself, then, if inheriting, in its owner, or in its parent when there is no
// valid owner. The result points into the window's own storage and is valid only until that
// parameter is changed or removed.
static const std::vector<unsigned char>* find_param(HWND hwnd, ULONG id, bool inherit) {
  for (Window* w = win(hwnd); w;) {
    auto it = w->presParams.find(id);
    if (it != w->presParams.end()) return &it->second;
    if (!inherit) break;
    w = win(w->owner) ? win(w->owner) : win(w->parent);
  }
  return nullptr;
}

// An inherited font counts. The stored bytes include a terminator, and passing c_str makes the
// parser stop there.
bool window_font(HWND hwnd, QFont* font) {
  const auto* v = find_param(hwnd, PP_FONTNAMESIZE, true);
  if (!v || v->empty()) return false;
  std::string text(v->begin(), v->end());
  return font_from_text(text.c_str(), font);
}

// Unknown indexes come out black. The background entry follows the current application palette, so
// its value should not be cached across a palette change.
QColor color_from_index(LONG index) {
  switch (index) {
    case CLR_WHITE: return QColor(255, 255, 255);
    case CLR_BLACK: return QColor(0, 0, 0);
    case CLR_BACKGROUND: return QApplication::palette().color(QPalette::Window);
    case CLR_BLUE: return QColor(0, 0, 255);
    case CLR_RED: return QColor(255, 0, 0);
    case CLR_PINK: return QColor(255, 0, 255);
    case CLR_GREEN: return QColor(0, 255, 0);
    case CLR_CYAN: return QColor(0, 255, 255);
    case CLR_YELLOW: return QColor(255, 255, 0);
    case CLR_NEUTRAL: return QColor(0, 0, 0);
    case CLR_DARKGRAY: return QColor(128, 128, 128);
    case CLR_DARKBLUE: return QColor(0, 0, 128);
    case CLR_DARKRED: return QColor(128, 0, 0);
    case CLR_DARKPINK: return QColor(128, 0, 128);
    case CLR_DARKGREEN: return QColor(0, 128, 0);
    case CLR_DARKCYAN: return QColor(0, 128, 128);
    case CLR_BROWN: return QColor(128, 128, 0);
    case CLR_PALEGRAY: return QColor(204, 204, 204);
    default: return QColor(0, 0, 0);
  }
}

QIcon registered_pointer_icon(ULONG id) {
  auto it = st().pointerImages.find(id);
  if (it == st().pointerImages.end()) return QIcon();
  QIcon icon(QString::fromUtf8(it->second.c_str()));
  // A QIcon built from a file name need not be null when the file cannot be read, so it is tested
  // by asking for sizes and then for an actual pixmap.
  if (icon.availableSizes().isEmpty() && icon.pixmap(32, 32).isNull()) return QIcon();
  return icon;
}

// A pointer handle leads to a resource id, and the image is looked up by that id at each call.
// Registering another image under the id therefore changes what existing handles show.
QIcon pointer_icon(HPOINTER hptr) {
  auto it = st().pointers.find(hptr);
  if (it == st().pointers.end()) return QIcon();
  return registered_pointer_icon(it->second);
}

}  // namespace pm::detail

using pm::detail::attach_widget;

// ---------------------------------------------------------------------------
// Classes and procedures

BOOL WinRegisterClass(HAB, PCSZ pszClassName, PFNWP pfnWndProc, ULONG flStyle, ULONG cbWindowData) {
  if (!pszClassName || !*pszClassName || !pfnWndProc) return FALSE;
  auto& classes = st().classes;
  auto it = classes.find(pszClassName);
  if (it != classes.end() && it->second->factory) return FALSE;  // a built-in class keeps its procedure
  auto rec = std::make_unique<ClassRec>();
  rec->name = pszClassName;
  rec->proc = pfnWndProc;
  rec->style = flStyle;
  rec->cbWindowData = cbWindowData;
  classes[pszClassName] = std::move(rec);
  return TRUE;
}

BOOL WinQueryClassInfo(HAB, PCSZ pszClassName, PCLASSINFO pClassInfo) {
  if (!pszClassName || !pClassInfo) return FALSE;
  auto it = st().classes.find(pszClassName);
  if (it == st().classes.end()) return FALSE;
  pClassInfo->flClassStyle = it->second->style;
  pClassInfo->pfnWindowProc = it->second->proc;
  pClassInfo->cbWindowData = it->second->cbWindowData;
  return TRUE;
}

// Returns the previous procedure so that the new one can pass on messages it does not handle. A
// null result means that nothing was changed.
PFNWP WinSubclassWindow(HWND hwnd, PFNWP pfnwp) {
  Window* w = win(hwnd);
  if (!w || !pfnwp) return nullptr;
  PFNWP old = w->proc;
  w->proc = pfnwp;
  return old;
}

// Unhandled keys and help requests travel up the owner chain, one owner at a time, and end at a
// window without one. Text messages are answered from the record, which is what windows without a
// control of their own rely on.
MRESULT WinDefWindowProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  Window* w = win(hwnd);
  if (!w) return 0;
  switch (msg) {
    case WM_CHAR:
      if (is_window(w->owner)) return WinSendMsg(w->owner, WM_CHAR, mp1, mp2);
      return MRFROMLONG(FALSE);
    case WM_CLOSE:
      WinPostMsg(hwnd, WM_QUIT, MPVOID, MPVOID);
      return 0;
    case WM_ERASEBACKGROUND:
      return MRFROMLONG(FALSE);
    case PMI_SETTEXT:
      w->text = mp1 ? static_cast<const char*>(mp1) : "";
      if (w->peer && w->peer->isWindow()) w->peer->setWindowTitle(QString::fromUtf8(w->text.c_str()));
      return MRFROMLONG(TRUE);
    case PMI_QUERYTEXT:
      // The caller passes a std::string to fill, so the text has no length limit on this path.
      // Both text query functions depend on this.
      if (mp1) *static_cast<std::string*>(mp1) = w->text;
      return MRFROMLONG(TRUE);
    case WM_HELP:
      if (is_window(w->owner)) return WinSendMsg(w->owner, WM_HELP, mp1, mp2);
      return 0;
    default:
      return 0;
  }
}

// ---------------------------------------------------------------------------
// Creation and destruction

HWND WinCreateWindow(HWND hwndParent, PCSZ pszClass, PCSZ pszName, ULONG flStyle, LONG x, LONG y, LONG cx, LONG cy,
                     HWND hwndOwner, HWND hwndInsertBehind, ULONG id, PVOID pCtlData, PVOID) {
  State& s = st();
  if (!s.initialized || !pszClass) return 0;
  const bool topLevel = hwndParent == HWND_DESKTOP || hwndParent == 0;
  const bool object = hwndParent == HWND_OBJECT;
  // This is null for the desktop and the object window, so the next test rejects just those
  // parents that are neither special nor existing.
  Window* parent = win(hwndParent);
  if (!topLevel && !object && !parent) return 0;
  // A dying parent has already copied its list of children, so a child added now would not be
  // destroyed along with it.
  if (parent && parent->destroying) return 0;
  auto cit = s.classes.find(pszClass);
  if (cit == s.classes.end()) return 0;
  const ClassRec* cls = cit->second.get();

  auto owned = std::make_unique<Window>();
  Window* w = owned.get();
  w->hwnd = new_handle();
  w->cls = cls;
  w->proc = cls->proc;
  w->id = static_cast<USHORT>(id);
  w->style = flStyle;
  w->text = pszName ? pszName : "";
  w->parent = topLevel ? HWND_DESKTOP : hwndParent;
  // An owner that does not exist is dropped silently and creation goes on without one.
  w->owner = (hwndOwner == HWND_DESKTOP || is_window(hwndOwner)) ? hwndOwner : 0;
  w->x = x;
  w->y = y;
  w->cx = cx;
  w->cy = cy;
  // Even a class that asks for no extra bytes gets 4, so a ULONG at offset 0 can be used on any
  // window.
  w->words.assign(std::max<ULONG>(cls->cbWindowData, 4), 0);
  const HWND hwnd = w->hwnd;
  // The record is entered before the widget is made and before any message is sent, because the
  // factory and the procedures call back with this handle.
  s.windows[hwnd] = std::move(owned);
  if (parent) place_in_siblings(w, hwndInsertBehind == 0 ? HWND_TOP : hwndInsertBehind);

  QWidget* pw = parent ? parent->peer.data() : nullptr;
  QWidget* widget = nullptr;
  const bool frame = (cls->style & CS_FRAME) != 0;
  if (cls->factory) {
    widget = cls->factory(hwnd, pw, flStyle, pCtlData);
    // The factory may have run code that destroyed the window, so the record is fetched anew; the
    // same is done after each message below.
    w = win(hwnd);
    if (!w) return 0;
  } else if (frame) {
    widget = make_frame_peer(hwnd, pw);
  } else if (!object) {
    // A plain window under the object window gets no widget and exists for its messages alone.
    widget = new PeerWidget(hwnd, pw, false);
  }
  if (widget) {
    w->peer = widget;
    if (!widget->property("kelmo_hwnd").isValid()) attach_widget(hwnd, widget);
    if (w->managed) {
      // Hiding the widget explicitly keeps Qt from showing it along with its parent; it then
      // appears when WinShowWindow asks for it.
      widget->setVisible(false);
      if (widget->isWindow() && !w->text.empty()) widget->setWindowTitle(QString::fromUtf8(w->text.c_str()));
      widget->setEnabled(!(flStyle & WS_DISABLED));
    }
  }
  // The text of a built-in control lives in its widget: it travels through the
  // control's procedure.
  if (cls->factory && pszName && *pszName) WinSendMsg(hwnd, PMI_SETTEXT, const_cast<char*>(pszName), MPVOID);
  w = win(hwnd);
  if (!w) return 0;
  if (frame) {
    FRAMECDATA fcd{};
    const FRAMECDATA* data = nullptr;
    // Control data counts as frame data only if its cb field is at least 8; otherwise setup_frame
    // gets a null pointer and zero resource ids.
    if (pCtlData && static_cast<const FRAMECDATA*>(pCtlData)->cb >= 8) {
      fcd = *static_cast<const FRAMECDATA*>(pCtlData);
      data = &fcd;
    }
    setup_frame(w, data, data ? data->hmodResources : 0, data ? data->idResources : 0);
  }
  apply_geometry(w);

  // The peer and its geometry are in place by now, so the procedure can create children and query
  // its size. A nonzero answer rejects the window, which is then destroyed, and the caller gets 0.
  MRESULT r = WinSendMsg(hwnd, WM_CREATE, pCtlData, MPVOID);
  w = win(hwnd);
  if (!w) return 0;
  if (r) {
    WinDestroyWindow(hwnd);
    return 0;
  }
  if (frame) layout_frame(hwnd);
  if (flStyle & WS_VISIBLE) {
    // Showing comes last, after WM_CREATE has accepted the window and a frame has arranged its
    // parts.
    w->style &= ~WS_VISIBLE;
    WinShowWindow(hwnd, TRUE);
  }
  return hwnd;
}

// Destroys children before the window itself gets WM_DESTROY, so its procedure can no longer reach
// them at that point. Windows it merely owns survive and lose their owner.
BOOL WinDestroyWindow(HWND hwnd) {
  Window* w = win(hwnd);
  if (!w) return FALSE;
  // A procedure that destroys its own window again while handling WM_DESTROY ends up here, which
  // stops the recursion and reports success.
  if (w->destroying) return TRUE;
  w->destroying = true;
  State& s = st();
  // Submenus are children of the object window; they go with their menu.
  std::vector<HWND> extra;
  if (w->menu)
    for (auto& it : w->menu->items)
      if (it.submenu) extra.push_back(it.submenu);
  // A copy is needed because each destroyed child removes itself from this list.
  const std::vector<HWND> kids = w->children;
  for (HWND c : kids) WinDestroyWindow(c);
  for (HWND c : extra) WinDestroyWindow(c);
  WinSendMsg(hwnd, WM_DESTROY, MPVOID, MPVOID);
  w = win(hwnd);
  if (!w) return TRUE;
  if (s.focus == hwnd) s.focus = 0;
  if (s.lastPopup == hwnd) s.lastPopup = 0;
  if (Window* p = win(w->parent)) {
    auto& sib = p->children;
    sib.erase(std::remove(sib.begin(), sib.end(), hwnd), sib.end());
  }
  for (auto& [h, other] : s.windows)
    if (other->owner == hwnd) other->owner = 0;
  QPointer<QWidget> widget = w->peer;
  // The record leaves the table before its control is freed, so anything the control's destructor
  // triggers finds the handle already invalid. The record itself lives until the function returns.
  std::unique_ptr<Window> rec = std::move(s.windows[hwnd]);
  s.windows.erase(hwnd);
  rec->control.reset();
  // Deleted later: the window may be destroyed from inside one of its widget's
  // own event handlers.
  if (widget) {
    // Clearing the property keeps hwnd_of from matching the dead handle while the widget waits for
    // its deletion.
    widget->setProperty("kelmo_hwnd", QVariant());
    widget->hide();
    widget->deleteLater();
  }
  return TRUE;
}

BOOL WinIsWindow(HAB, HWND hwnd) { return is_window(hwnd) ? TRUE : FALSE; }

// ---------------------------------------------------------------------------
// Relations and window words

HWND WinQueryWindow(HWND hwnd, LONG cmd) {
  Window* w = win(hwnd);
  if (!w) return 0;
  switch (cmd) {
    case QW_PARENT: return w->parent;
    case QW_OWNER: return w->owner;
    case QW_TOP: return w->children.empty() ? 0 : w->children.front();
    case QW_BOTTOM: return w->children.empty() ? 0 : w->children.back();
    case QW_NEXT:
    case QW_PREV: {
      Window* p = win(w->parent);
      if (!p) return 0;
      auto it = std::find(p->children.begin(), p->children.end(), hwnd);
      if (it == p->children.end()) return 0;
      if (cmd == QW_NEXT) return (it + 1 == p->children.end()) ? 0 : *(it + 1);
      return it == p->children.begin() ? 0 : *(it - 1);
    }
    default: return 0;
  }
}

// Searches direct children from the top down; with duplicate ids the topmost wins. The id is cut
// to 16 bits, so 65537 finds the child with id 1.
HWND WinWindowFromID(HWND hwndParent, ULONG id) {
  Window* p = win(hwndParent);
  if (!p) return 0;
  for (HWND c : p->children)
    if (Window* cw = win(c); cw && cw->id == static_cast<USHORT>(id)) return c;
  return 0;
}

// Negative indexes name fields of the record instead of bytes in the window words. The minimized
// and maximized style bits are added from the flags at the time of reading.
static bool system_word(Window* w, LONG index, ULONG* value) {
  switch (index) {
    case QWS_ID: *value = w->id; return true;
    case QWL_STYLE: {
      ULONG st = w->style;
      if (w->minimized) st |= WS_MINIMIZED;
      if (w->maximized) st |= WS_MAXIMIZED;
      *value = st;
      return true;
    }
    case QWS_XRESTORE: *value = w->restore[0]; return true;
    case QWS_YRESTORE: *value = w->restore[1]; return true;
    case QWS_CXRESTORE: *value = w->restore[2]; return true;
    case QWS_CYRESTORE: *value = w->restore[3]; return true;
    default: return false;
  }
}

ULONG WinQueryWindowULong(HWND hwnd, LONG index) {
  Window* w = win(hwnd);
  if (!w) return 0;
  ULONG v = 0;
  if (index < 0) return system_word(w, index, &v) ? v : 0;
  // The index is a byte offset and the whole value must fit: with 8 bytes of window words, 4 is
  // the last valid offset for a ULONG. The copy by memcpy permits offsets that are not aligned.
  if (static_cast<size_t>(index) + 4 > w->words.size()) return 0;
  std::memcpy(&v, &w->words[static_cast<size_t>(index)], 4);
  return v;
}

USHORT WinQueryWindowUShort(HWND hwnd, LONG index) {
  Window* w = win(hwnd);
  if (!w) return 0;
  ULONG v = 0;
  if (index < 0) return system_word(w, index, &v) ? static_cast<USHORT>(v) : 0;
  if (static_cast<size_t>(index) + 2 > w->words.size()) return 0;
  USHORT u = 0;
  std::memcpy(&u, &w->words[static_cast<size_t>(index)], 2);
  return u;
}

// Changes the record alone. Writing the style does not show, hide or enable the widget;
// WinShowWindow and WinEnableWindow do that.
static bool set_system_word(Window* w, LONG index, ULONG v) {
  switch (index) {
    case QWS_ID: w->id = static_cast<USHORT>(v); return true;
    case QWL_STYLE: w->style = v; return true;
    case QWS_XRESTORE: w->restore[0] = static_cast<USHORT>(v); return true;
    case QWS_YRESTORE: w->restore[1] = static_cast<USHORT>(v); return true;
    case QWS_CXRESTORE: w->restore[2] = static_cast<USHORT>(v); return true;
    case QWS_CYRESTORE: w->restore[3] = static_cast<USHORT>(v); return true;
    default: return false;
  }
}

BOOL WinSetWindowULong(HWND hwnd, LONG index, ULONG ul) {
  Window* w = win(hwnd);
  if (!w) return FALSE;
  if (index < 0) return set_system_word(w, index, ul) ? TRUE : FALSE;
  if (static_cast<size_t>(index) + 4 > w->words.size()) return FALSE;
  std::memcpy(&w->words[static_cast<size_t>(index)], &ul, 4);
  return TRUE;
}

BOOL WinSetWindowUShort(HWND hwnd, LONG index, USHORT us) {
  Window* w = win(hwnd);
  if (!w) return FALSE;
  if (index < 0) return set_system_word(w, index, us) ? TRUE : FALSE;
  if (static_cast<size_t>(index) + 2 > w->words.size()) return FALSE;
  std::memcpy(&w->words[static_cast<size_t>(index)], &us, 2);
  return TRUE;
}

// Pointers are kept in a map apart from the window words. A pointer at index 0 and a ULONG at
// index 0 do not overlap, and the size of the words sets no limit here. The window does not own
// what is stored.
PVOID WinQueryWindowPtr(HWND hwnd, LONG index) {
  Window* w = win(hwnd);
  if (!w) return nullptr;
  auto it = w->ptrs.find(index);
  return it == w->ptrs.end() ? nullptr : it->second;
}

BOOL WinSetWindowPtr(HWND hwnd, LONG index, PVOID p) {
  Window* w = win(hwnd);
  if (!w) return FALSE;
  w->ptrs[index] = p;
  return TRUE;
}

// There is a single anchor block for all windows, so the handle only decides between that one and
// 0.
HAB WinQueryAnchorBlock(HWND hwnd) {
  if (hwnd == HWND_DESKTOP || hwnd == HWND_OBJECT || is_window(hwnd)) return st().hab;
  return 0;
}

// ---------------------------------------------------------------------------
// Positions and visibility

BOOL WinQueryWindowPos(HWND hwnd, PSWP pswp) {
  if (!pswp) return FALSE;
  std::memset(pswp, 0, sizeof(SWP));
  if (hwnd == HWND_DESKTOP) {
    const QRect r = screen_rect();
    pswp->cx = r.width();
    pswp->cy = r.height();
    pswp->hwnd = HWND_DESKTOP;
    return TRUE;
  }
  Window* w = win(hwnd);
  if (!w) return FALSE;
  pswp->x = w->x;
  pswp->y = w->y;
  pswp->cx = w->cx;
  pswp->cy = w->cy;
  pswp->hwnd = hwnd;
  if (w->minimized) pswp->fl |= SWP_MINIMIZE;
  if (w->maximized) pswp->fl |= SWP_MAXIMIZE;
  if (w->style & WS_VISIBLE) pswp->fl |= SWP_SHOW;
  else pswp->fl |= SWP_HIDE;
  if (Window* p = win(w->parent)) {
    auto it = std::find(p->children.begin(), p->children.end(), hwnd);
    // The window above in the list is the one this window lies behind; the topmost one reports
    // HWND_TOP.
    pswp->hwndInsertBehind = (it == p->children.begin()) ? HWND_TOP : *(it - 1);
  } else {
    pswp->hwndInsertBehind = HWND_TOP;
  }
  return TRUE;
}

BOOL WinSetWindowPos(HWND hwnd, HWND hwndInsertBehind, LONG x, LONG y, LONG cx, LONG cy, ULONG fl) {
  return set_window_pos(hwnd, hwndInsertBehind, x, y, cx, cy, fl) ? TRUE : FALSE;
}

BOOL WinShowWindow(HWND hwnd, BOOL fShow) {
  Window* w = win(hwnd);
  if (!w) return FALSE;
  // The style bit records the wish to be visible even when there is no managed peer to show.
  if (fShow) w->style |= WS_VISIBLE;
  else w->style &= ~WS_VISIBLE;
  if (w->peer && w->managed) {
    if (w->peer->isWindow() && fShow) {
      // Showing a minimized or maximized window keeps that state, where a plain show would leave
      // it to the widget.
      if (w->minimized) w->peer->showMinimized();
      else if (w->maximized) w->peer->showMaximized();
      else w->peer->show();
    } else {
      w->peer->setVisible(fShow != FALSE);
    }
  }
  return TRUE;
}

// The window and all its recorded ancestors must have the visible style. For an unknown handle the
// loop does not run, and the last test gives FALSE.
BOOL WinIsWindowVisible(HWND hwnd) {
  for (Window* w = win(hwnd); w; w = win(w->parent))
    if (!(w->style & WS_VISIBLE)) return FALSE;
  return is_window(hwnd) ? TRUE : FALSE;
}

BOOL WinEnableWindow(HWND hwnd, BOOL fEnable) {
  Window* w = win(hwnd);
  if (!w) return FALSE;
  if (fEnable) w->style &= ~WS_DISABLED;
  else w->style |= WS_DISABLED;
  if (w->peer) w->peer->setEnabled(fEnable != FALSE);
  return TRUE;
}

// Adds the difference of the two origins to each point, in place. From a window at 100, 50 to one
// at 30, 20, every point shifts by 70, 30. Bad handles are rejected before any point is changed.
BOOL WinMapWindowPoints(HWND hwndFrom, HWND hwndTo, PPOINTL prgptl, LONG cwpt) {
  if (!prgptl || cwpt < 0) return FALSE;
  if ((hwndFrom != HWND_DESKTOP && !is_window(hwndFrom)) || (hwndTo != HWND_DESKTOP && !is_window(hwndTo)))
    return FALSE;
  LONG fx, fy, tx, ty;
  desktop_origin(hwndFrom, &fx, &fy);
  desktop_origin(hwndTo, &tx, &ty);
  for (LONG i = 0; i < cwpt; ++i) {
    prgptl[i].x += fx - tx;
    prgptl[i].y += fy - ty;
  }
  return TRUE;
}

// Suggests three quarters of the free screen area, centred, but at least 320 by 240. A free area
// of 1024 by 768 at the origin gives 768 by 576 with its left edge at 128 and, on a screen 768
// high, y = 768 - 96 - 576 = 96.
BOOL WinQueryTaskSizePos(HAB, ULONG, PSWP pswp) {
  if (!pswp) return FALSE;
  std::memset(pswp, 0, sizeof(SWP));
  QScreen* s = QGuiApplication::primaryScreen();
  const QRect area = s ? s->availableGeometry() : QRect(0, 0, 1024, 768);
  const int h = screen_height();
  const LONG cx = std::max(320, area.width() * 3 / 4);
  const LONG cy = std::max(240, area.height() * 3 / 4);
  const LONG qx = area.x() + (area.width() - cx) / 2;
  const LONG qy = area.y() + (area.height() - cy) / 2;
  // On an area smaller than the minimum size the centred offset goes negative; the clamp keeps the
  // left and top edges on the area.
  pswp->x = std::max<LONG>(area.x(), qx);
  pswp->y = h - std::max<LONG>(area.y(), qy) - cy;
  pswp->cx = cx;
  pswp->cy = cy;
  pswp->fl = SWP_SIZE | SWP_MOVE;
  return TRUE;
}

// ---------------------------------------------------------------------------
// Text

LONG WinQueryWindowText(HWND hwnd, LONG cchBufferMax, PCH pchBuffer) {
  if (!pchBuffer || cchBufferMax <= 0) return 0;
  pchBuffer[0] = '\0';
  if (!is_window(hwnd)) return 0;
  std::string text;
  WinSendMsg(hwnd, PMI_QUERYTEXT, &text, MPVOID);
  LONG n = static_cast<LONG>(text.size());
  if (n > cchBufferMax - 1) n = cchBufferMax - 1;
  std::memcpy(pchBuffer, text.data(), static_cast<size_t>(n));
  pchBuffer[n] = '\0';
  return n;
}

LONG WinQueryWindowTextLength(HWND hwnd) {
  if (!is_window(hwnd)) return 0;
  std::string text;
  WinSendMsg(hwnd, PMI_QUERYTEXT, &text, MPVOID);
  return static_cast<LONG>(text.size());
}

BOOL WinSetWindowText(HWND hwnd, PCSZ pszText) {
  if (!is_window(hwnd)) return FALSE;
  // The text goes through the procedure as a message, so subclassed windows and controls see it. A
  // null text clears it.
  return WinSendMsg(hwnd, PMI_SETTEXT, const_cast<char*>(pszText ? pszText : ""), MPVOID) ? TRUE : FALSE;
}

// ---------------------------------------------------------------------------
// Focus and activation

static QWidget* focus_target(QWidget* w) {
  while (w && w->focusProxy()) w = w->focusProxy();
  return w;
}

BOOL WinSetFocus(HWND, HWND hwndSetFocus) {
  State& s = st();
  // Clearing the focus resets both the recorded handle and Qt's own focus widget.
  if (hwndSetFocus == 0 || hwndSetFocus == HWND_DESKTOP) {
    s.focus = 0;
    if (QWidget* f = QApplication::focusWidget()) f->clearFocus();
    return TRUE;
  }
  Window* w = win(hwndSetFocus);
  if (!w) return FALSE;
  // A frame hands the focus on to its client.
  for (int depth = 0; is_frame(w) && depth < 8; ++depth) {
    HWND c = frame_client(w->hwnd);
    if (!c) break;
    w = win(c);
  }
  // Recorded even if Qt cannot give the focus yet, for example while the window is hidden;
  // WinQueryFocus falls back on it.
  s.focus = w->hwnd;
  if (QWidget* target = focus_target(w->peer.data())) {
    // Proxies have been followed by now, so the widget that really takes the keys gets the policy,
    // and keeps it afterwards.
    if (target->focusPolicy() == Qt::NoFocus) target->setFocusPolicy(Qt::ClickFocus);
    QWidget* top = target->window();
    if (top->isVisible() && !top->isActiveWindow()) top->activateWindow();
    target->setFocus(Qt::OtherFocusReason);
  }
  return TRUE;
}

// Qt's view comes first, because the user can move the focus without WinSetFocus. The recorded
// handle is used when Qt's focus is on no known window, and only if it still exists.
HWND WinQueryFocus(HWND) {
  State& s = st();
  if (HWND h = pm::detail::hwnd_of(QApplication::focusWidget())) return h;
  return is_window(s.focus) ? s.focus : 0;
}

HWND WinQueryActiveWindow(HWND) {
  QWidget* a = QApplication::activeWindow();
  HWND h = pm::detail::hwnd_of(a);
  if (h) return h;
  HWND f = WinQueryFocus(HWND_DESKTOP);
  // With no active Qt window known here, the top-level ancestor of the focus window stands in.
  for (Window* w = win(f); w; w = win(w->parent))
    if (w->parent == HWND_DESKTOP) return w->hwnd;
  return 0;
}

BOOL WinSetActiveWindow(HWND, HWND hwnd) {
  Window* w = win(hwnd);
  if (!w || !w->peer) return FALSE;
  w->peer->window()->activateWindow();
  return WinSetFocus(HWND_DESKTOP, hwnd);
}

// ---------------------------------------------------------------------------
// Painting

BOOL WinInvalidateRegion(HWND hwnd, HRGN, BOOL fIncludeChildren) {
  Window* w = win(hwnd);
  if (!w) return FALSE;
  if (w->peer) w->peer->update();
  if (fIncludeChildren)
    for (HWND c : w->children) WinInvalidateRegion(c, 0, TRUE);
  return TRUE;
}

// The rectangle's top edge becomes the Qt origin: in a window 100 high, bottom 10 and top 30 give
// a strip starting at row 70, 20 high. Children are repainted whole, not just where the rectangle
// crosses them.
BOOL WinInvalidateRect(HWND hwnd, PRECTL prcl, BOOL fIncludeChildren) {
  Window* w = win(hwnd);
  if (!w) return FALSE;
  if (!prcl) return WinInvalidateRegion(hwnd, 0, fIncludeChildren);
  if (w->peer) {
    const QRect r(prcl->xLeft, static_cast<int>(w->cy - prcl->yTop), prcl->xRight - prcl->xLeft,
                  prcl->yTop - prcl->yBottom);
    w->peer->update(r);
  }
  if (fIncludeChildren)
    for (HWND c : w->children) WinInvalidateRegion(c, 0, TRUE);
  return TRUE;
}

// Reports the whole window as the area to paint, not just the damaged part. A space passed in by
// the caller is returned as it is; otherwise a new handle is tied to the window.
HPS WinBeginPaint(HWND hwnd, HPS hps, PRECTL prclPaint) {
  Window* w = win(hwnd);
  if (!w) return 0;
  if (prclPaint) *prclPaint = RECTL{0, 0, w->cx, w->cy};
  if (hps) return hps;
  const HPS ps = new_handle();
  st().pss[ps] = hwnd;
  return ps;
}

BOOL WinEndPaint(HPS hps) {
  // A presentation space made by WinBeginPaint lives only for the paint.
  auto& pss = st().pss;
  auto it = pss.find(hps);
  if (it == pss.end()) return FALSE;
  return TRUE;
}

HDC WinOpenWindowDC(HWND hwnd) {
  if (!is_window(hwnd)) return 0;
  const HDC dc = new_handle();
  st().dcs[dc] = hwnd;
  return dc;
}

// The space takes over the window of its device context. An unknown context still gives a space,
// tied to no window.
HPS GpiCreatePS(HAB, HDC hdc, PSIZEL, ULONG) {
  auto it = st().dcs.find(hdc);
  HWND owner = it == st().dcs.end() ? 0 : it->second;
  const HPS ps = new_handle();
  st().pss[ps] = owner;
  return ps;
}

BOOL GpiDestroyPS(HPS hps) { return st().pss.erase(hps) ? TRUE : FALSE; }

// ---------------------------------------------------------------------------
// Presentation parameters

BOOL WinSetPresParam(HWND hwnd, ULONG id, ULONG cbParam, PVOID pbParam) {
  Window* w = win(hwnd);
  // Empty values and those above 4096 bytes are refused before anything is copied.
  if (!w || !pbParam || cbParam == 0 || cbParam > 4096) return FALSE;
  const auto* bytes = static_cast<const unsigned char*>(pbParam);
  std::vector<unsigned char> value(bytes, bytes + cbParam);
  if (id == PP_FONTNAMESIZE) {
    // The value is cut at its first null byte, checked as a font, and stored with exactly one
    // terminator. Extra bytes in the caller's buffer are dropped, and a malformed font leaves the
    // old one in place.
    std::string text(value.begin(), value.end());
    text = text.c_str();  // up to the terminator
    QFont f;
    if (!pm::detail::font_from_text(text.c_str(), &f)) return FALSE;
    value.assign(text.begin(), text.end());
    value.push_back('\0');
    w->presParams[id] = value;
    if (w->peer) w->peer->setFont(f);
    // Submenus are windows of their own in Qt: they take the menu's font.
    if (w->menu)
      for (const auto& item : w->menu->items)
        if (Window* sub = win(item.submenu); sub && sub->peer && !sub->presParams.count(id)) sub->peer->setFont(f);
  } else {
    w->presParams[id] = value;
    if (w->peer) w->peer->update();
  }
  WinSendMsg(hwnd, WM_PRESPARAMCHANGED, MPFROMLONG(id), MPVOID);
  return TRUE;
}

// Looks for both ids in one window before moving to the next, so id2 on the window itself beats
// id1 on its owner. The result is the number of bytes copied, cut to the buffer size; a cut string
// has no terminator.
ULONG WinQueryPresParam(HWND hwnd, ULONG id1, ULONG id2, PULONG pulId, ULONG cbBuf, PVOID pbBuf, ULONG fs) {
  if (!is_window(hwnd) || !pbBuf) return 0;
  const bool inherit = !(fs & QPF_NOINHERIT);
  // The first attribute found in the window (or its chain) wins, id1 before id2.
  for (Window* w = win(hwnd); w;) {
    for (ULONG id : {id1, id2}) {
      if (id == 0) continue;
      auto it = w->presParams.find(id);
      if (it == w->presParams.end()) continue;
      const ULONG n = std::min<ULONG>(cbBuf, static_cast<ULONG>(it->second.size()));
      std::memcpy(pbBuf, it->second.data(), n);
      if (pulId) *pulId = id;
      return n;
    }
    if (!inherit) break;
    w = win(w->owner) ? win(w->owner) : win(w->parent);
  }
  return 0;
}

BOOL WinRemovePresParam(HWND hwnd, ULONG id) {
  Window* w = win(hwnd);
  if (!w || !w->presParams.erase(id)) return FALSE;
  // A default-constructed font drops the explicit setting, so the widget goes back to the font Qt
  // derives for it.
  if (id == PP_FONTNAMESIZE && w->peer) w->peer->setFont(QFont());
  WinSendMsg(hwnd, WM_PRESPARAMCHANGED, MPFROMLONG(id), MPVOID);
  return TRUE;
}

// ---------------------------------------------------------------------------
// Pointers

HPOINTER WinLoadPointer(HWND, HMODULE, ULONG idres) {
  // A handle is given out only if the registered image can be loaded, so programs can take 0 as a
  // missing pointer.
  if (pm::detail::registered_pointer_icon(idres).isNull()) return 0;
  const HPOINTER h = new_handle();
  st().pointers[h] = idres;
  return h;
}

BOOL WinDestroyPointer(HPOINTER hptr) { return st().pointers.erase(hptr) ? TRUE : FALSE; }

BOOL WinQueryPointerPos(HWND, PPOINTL pptl) {
  if (!pptl) return FALSE;
  const QPoint p = QCursor::pos();
  pptl->x = p.x();
  // Flips Qt's global row into a bottom-up one; the extra 1 is there because this is a pixel, so
  // the bottom row is 0.
  pptl->y = screen_height() - 1 - p.y();
  return TRUE;
}

// ---------------------------------------------------------------------------
// Hooks

BOOL WinSetHook(HAB, HMQ, LONG iHook, PFN pfnHook, HMODULE) {
  if (iHook != HK_HELP || !pfnHook) return FALSE;
  // Hooks are kept in the order of installation, and one installed twice is listed twice.
  st().helpHooks.push_back(reinterpret_cast<PFNHELPHOOK>(pfnHook));
  return TRUE;
}

BOOL WinReleaseHook(HAB, HMQ, LONG iHook, PFN pfnHook, HMODULE) {
  if (iHook != HK_HELP) return FALSE;
  auto& hooks = st().helpHooks;
  auto target = reinterpret_cast<PFNHELPHOOK>(pfnHook);
  // Searches from the newest, so a hook installed twice loses its latest entry first and has to be
  // released once per installation.
  for (auto it = hooks.rbegin(); it != hooks.rend(); ++it) {
    if (*it == target) {
      // A reverse iterator's base lies one element past the one it names; advancing it first makes
      // the base name the hook to erase.
      hooks.erase(std::next(it).base());
      return TRUE;
    }
  }
  return FALSE;
}

// The newest hook is asked first, and the first one that returns nonzero ends the chain. FALSE
// means that no hook took the request.
BOOL WinCallHelpHook(HAB hab, SHORT sMode, USHORT idTopic, USHORT idSubTopic, PRECTL prcPosition) {
  const auto hooks = st().helpHooks;  // a hook may release itself
  for (auto it = hooks.rbegin(); it != hooks.rend(); ++it)
    if ((*it)(hab, sMode, idTopic, idSubTopic, prcPosition)) return TRUE;
  return FALSE;
}

// ---------------------------------------------------------------------------
// Resources of the program's module

static void copy_menu(const MENUITEMTEMPLATE* items, ULONG n, std::vector<MENUITEMTEMPLATE>* out) {
  out->assign(items, items + n);
}

// Registering an id again replaces its items. A null array is accepted with a count of zero and
// leaves an empty menu under that id.
BOOL WinRegisterMenuTemplate(ULONG idMenu, const MENUITEMTEMPLATE* pItems, ULONG cItems) {
  if (!pItems && cItems) return FALSE;
  copy_menu(pItems, cItems, &st().menuTemplates[idMenu]);
  return TRUE;
}

BOOL WinRegisterAccelTable(ULONG idAccel, const ACCEL* pAccels, ULONG cAccels) {
  if (!pAccels && cAccels) return FALSE;
  st().accelTables[idAccel].assign(pAccels, pAccels + cAccels);
  return TRUE;
}

BOOL WinRegisterDlgTemplate(const DLGTEMPLATE* pDlg) {
  if (!pDlg) return FALSE;
  // Only the pointer is stored, unlike the menu items and accelerators, which are copied into the
  // tables. The template has to stay valid for as long as dialogs may be made from it.
  st().dlgTemplates[pDlg->id] = pDlg;
  return TRUE;
}

// The image is not loaded here, so a bad name passes and shows up later, when WinLoadPointer
// returns 0.
BOOL WinRegisterPointer(ULONG idPointer, PCSZ pszImage) {
  if (!pszImage) return FALSE;
  st().pointerImages[idPointer] = pszImage;
  return TRUE;
}
