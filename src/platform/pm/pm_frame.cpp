// Frames: the WC_FRAME procedure, frame controls and client layout, border
// tracking, accelerator tables, standard windows, and the generic peer widget.
#include <QApplication>
#include <QCloseEvent>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QRubberBand>
#include <QStyle>
#include <QStyleOptionFrame>
#include <algorithm>
#include <cctype>

#include "pm_core.h"

using namespace pm::core;

namespace pm::core {

// Gives frame windows their layout, message routing, activation and mouse resizing. A window
// counts as a frame once setup_frame has attached a FrameRec, and the border width derived from
// its flags is shared by layout, painting, hit testing and tracking. Window coordinates start at
// the lower left with y growing upward, so vertical distances from Qt change sign on the way in.
// PeerWidget turns Qt events into window messages, and frame_proc passes most of what concerns the
// program on to the client. Because a procedure may destroy its window, code that has sent a
// message looks the handle up again before using the record.
bool is_frame(const Window* w) { return w && w->frame != nullptr; }

HWND frame_client(HWND frame) { return WinWindowFromID(frame, FID_CLIENT); }

// Creation flags and style bits count alike, so a window without a FrameRec can still have a
// border. Sizing is tested first, then the dialog border (2), then the plain one (1); a window
// without a peer gets 0.
static LONG border_of(const Window* w) {
  if (!w->peer || w->peer->isWindow()) return 0;  // the desktop's window manager draws top-level borders
  const ULONG f = w->frame ? w->frame->createFlags : 0;
  if ((f & FCF_SIZEBORDER) || (w->style & FS_SIZEBORDER)) return kSizeBorder;
  if ((f & FCF_DLGBORDER) || (w->style & FS_DLGBORDER)) return 2;
  if ((f & FCF_BORDER) || (w->style & FS_BORDER)) return 1;
  return 0;
}

// A FID_MENU child counts only when its menu record is a bar; otherwise the layout reserves no
// room for it.
static Window* menu_bar_of(Window* frame) {
  Window* m = win(WinWindowFromID(frame->hwnd, FID_MENU));
  return (m && m->menu && m->menu->bar) ? m : nullptr;
}

// Uses the size hint, not the current geometry, because layout needs the height before the bar has
// been placed.
static LONG menu_height(Window* frame) {
  Window* m = menu_bar_of(frame);
  if (!m || !m->peer) return 0;
  return m->peer->sizeHint().height();
}

// The menu bar takes its room from the top only. With cx 200, cy 100, a border of 2 and a bar of
// 20, the client rectangle is 2, 2, 198, 78.
void frame_client_rect(Window* w, RECTL* r) {
  const LONG b = border_of(w);
  const LONG mh = menu_height(w);
  r->xLeft = b;
  r->yBottom = b;
  r->xRight = w->cx - b;
  r->yTop = w->cy - b - mh;
}

void layout_frame(HWND hwnd) {
  Window* w = win(hwnd);
  if (!is_frame(w)) return;
  const LONG b = border_of(w);
  if (Window* m = menu_bar_of(w)) {
    const LONG mh = menu_height(w);
    // The bar's lower edge is the client's yTop, so the two meet without a gap or an overlap.
    set_window_pos(m->hwnd, 0, b, w->cy - b - mh, w->cx - 2 * b, mh, SWP_MOVE | SWP_SIZE);
    if (m->peer && !(m->style & WS_VISIBLE)) WinShowWindow(m->hwnd, TRUE);
  }
  // Placing and showing the bar may run window procedures, so the frame is looked up again.
  w = win(hwnd);
  if (!w) return;
  if (HWND c = frame_client(hwnd)) {
    RECTL r;
    frame_client_rect(w, &r);
    // The client is a frame control: laying the frame out shows it, as it
    // shows the menu bar (a pane's container is created without WS_VISIBLE).
    set_window_pos(c, 0, r.xLeft, r.yBottom, r.xRight - r.xLeft, r.yTop - r.yBottom, SWP_MOVE | SWP_SIZE | SWP_SHOW);
  }
}

// Missing data counts as no flags. An unknown accelerator table leaves hasAccel unset, so
// translate_accel passes this frame by and tries the next one up.
void setup_frame(Window* w, const FRAMECDATA* data, HMODULE, ULONG idResources) {
  w->frame = std::make_unique<FrameRec>();
  const ULONG flags = data ? data->flCreateFlags : 0;
  w->frame->createFlags = flags;
  if (flags & FCF_ACCELTABLE) {
    auto it = st().accelTables.find(idResources);
    if (it != st().accelTables.end()) {
      w->frame->accel = it->second;
      w->frame->hasAccel = true;
    }
  }
  if (flags & FCF_MENU) create_menu(w->hwnd, w->hwnd, idResources, true, FID_MENU);
  if ((flags & FCF_ICON) && w->peer) {
    const QIcon icon = pm::detail::registered_pointer_icon(idResources);
    if (!icon.isNull()) w->peer->setWindowIcon(icon);
  }
  // Without mouse tracking Qt reports moves only while a button is down, and the sizing cursor
  // would not appear on hovering over the border.
  if (w->peer && !w->peer->isWindow() && border_of(w) == kSizeBorder) w->peer->setMouseTracking(true);
}

QWidget* make_frame_peer(HWND hwnd, QWidget* parentWidget) { return new PeerWidget(hwnd, parentWidget, true); }

// Climbs from the focus window through its parents; the nearest frame with a matching entry wins,
// and outer frames are tried only if inner ones have none. The command goes to that frame, not to
// the focus window. Key releases never match.
bool translate_accel(HWND focus, MPARAM mp1, MPARAM mp2) {
  const USHORT fs = SHORT1FROMMP(mp1), ch = SHORT1FROMMP(mp2), vk = SHORT2FROMMP(mp2);
  if (fs & KC_KEYUP) return false;
  const USHORT have = fs & (KC_SHIFT | KC_CTRL | KC_ALT);
  for (Window* w = win(focus); w; w = win(w->parent)) {
    if (!is_frame(w) || !w->frame->hasAccel) continue;
    for (const ACCEL& a : w->frame->accel) {
      USHORT need = 0;
      if (a.fs & AF_SHIFT) need |= KC_SHIFT;
      if (a.fs & AF_CONTROL) need |= KC_CTRL;
      if (a.fs & AF_ALT) need |= KC_ALT;
      // With Ctrl and Shift held, a character entry for 's' that needs only Ctrl hits on 's' or
      // 'S'. A virtual-key entry that needs only Ctrl misses, because there the modifiers must be
      // equal.
      bool hit = false;
      if (a.fs & AF_VIRTUALKEY) {
        hit = (fs & KC_VIRTUALKEY) && vk == a.key && need == have;
      } else if (fs & KC_CHAR) {
        // A character accelerator ignores Shift: the character already carries it.
        hit = std::tolower(ch) == std::tolower(a.key) && (need & ~KC_SHIFT) == (have & ~KC_SHIFT);
      }
      if (hit) {
        // Posted, so handling of the key finishes before the command runs.
        WinPostMsg(w->hwnd, WM_COMMAND, MPFROMSHORT(a.cmd), MPFROM2SHORT(CMDSRC_ACCELERATOR, FALSE));
        return true;
      }
    }
  }
  return false;
}

// Highlights the first item that can be chosen. False means there is none, and the F10 key then
// goes on to default processing.
bool activate_menu_bar(HWND frame) {
  Window* w = win(frame);
  if (!w) return false;
  Window* m = menu_bar_of(w);
  if (!m || !m->peer) return false;
  auto* bar = qobject_cast<QMenuBar*>(m->peer.data());
  if (!bar) return false;
  for (QAction* a : bar->actions()) {
    if (a->isEnabled() && a->isVisible() && !a->isSeparator()) {
      bar->setActiveAction(a);
      return true;
    }
  }
  return false;
}

// The frame itself counts as inside. Activation code asks this first so that it does not pull the
// focus away from a control that already has it.
static bool focus_inside(HWND frame) {
  for (Window* f = win(WinQueryFocus(HWND_DESKTOP)); f; f = win(f->parent))
    if (f->hwnd == frame) return true;
  return false;
}

MRESULT frame_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  Window* w = win(hwnd);
  if (!w) return 0;
  const HWND client = frame_client(hwnd);
  switch (msg) {
    case WM_CREATE:
    case WM_SIZE:
      return 0;
    case WM_UPDATEFRAME:
      layout_frame(hwnd);
      return 0;
    // Supplies the rectangle and limits for a border drag. A parent without a window record is
    // replaced by the screen when the bounds are set.
    case WM_QUERYTRACKINFO: {
      auto* ti = static_cast<TRACKINFO*>(PVOIDFROMMP(mp2));
      if (!ti) return MRFROMLONG(FALSE);
      // At least 1 even for a borderless frame, which makes the smallest tracking size 2 * 1 + 8 =
      // 10 each way.
      const LONG b = std::max<LONG>(border_of(w), 1);
      ti->cxBorder = ti->cyBorder = b;
      ti->cxGrid = ti->cyGrid = 1;
      ti->cxKeyboard = ti->cyKeyboard = 8;
      ti->rclTrack = RECTL{w->x, w->y, w->x + w->cx, w->y + w->cy};
      LONG pcx, pcy;
      if (Window* p = win(w->parent)) {
        pcx = p->cx;
        pcy = p->cy;
      } else {
        pcx = screen_rect().width();
        pcy = screen_rect().height();
      }
      ti->rclBoundary = RECTL{0, 0, pcx, pcy};
      ti->ptlMinTrackSize = POINTL{2 * b + 8, 2 * b + 8};
      ti->ptlMaxTrackSize = POINTL{pcx, pcy};
      // The edges arrive in mp1 and go back in fs. A subclass procedure can clear them to refuse
      // the drag, since mousePressEvent goes by the returned value.
      ti->fs = SHORT1FROMMP(mp1) & TF_MOVE;
      return MRFROMLONG(TRUE);
    }
    case WM_COMMAND:
    case WM_INITMENU:
    case WM_MENUSELECT:
    case WM_MENUEND:
      // The comparison with hwnd keeps the message from coming straight back to this procedure
      // without end.
      if (client && client != hwnd) return WinSendMsg(client, msg, mp1, mp2);
      return 0;
    case WM_HELP:
      if (client && client != hwnd) return WinSendMsg(client, msg, mp1, mp2);
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
    case WM_CONTROL:
      // A notification that carries the client's own id stops here; forwarding it would hand the
      // client its own message.
      if (client && SHORT1FROMMP(mp1) != FID_CLIENT) return WinSendMsg(client, msg, mp1, mp2);
      return 0;
    case WM_CLOSE:
      // With a client, closing is the client's decision. Without one, WM_QUIT ends the message
      // loop.
      if (client) return WinSendMsg(client, WM_CLOSE, mp1, mp2);
      WinPostMsg(hwnd, WM_QUIT, MPVOID, MPVOID);
      return 0;
    case WM_ACTIVATE:
      if (SHORT1FROMMP(mp1) && client && !focus_inside(hwnd)) WinSetFocus(HWND_DESKTOP, client);
      return 0;
    case WM_CHAR: {
      const USHORT fs = SHORT1FROMMP(mp1);
      // Only a plain press of F10 enters the menu bar; a release or a press with Shift, Ctrl or
      // Alt takes default processing.
      if ((fs & KC_VIRTUALKEY) && SHORT2FROMMP(mp2) == VK_F10 && !(fs & (KC_SHIFT | KC_CTRL | KC_ALT | KC_KEYUP)) &&
          activate_menu_bar(hwnd))
        return MRFROMLONG(TRUE);
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
    case WM_ERASEBACKGROUND:
      return MRFROMLONG(FALSE);
    default:
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
  }
}

// Frames that hold the focus are the active ones: WM_ACTIVATE tells each frame
// that gains or loses the focus.
static void frames_holding(HWND hwnd, std::vector<HWND>* out) {
  // The innermost frame comes first, an order focus_changed builds on.
  for (Window* w = win(hwnd); w; w = win(w->parent))
    if (is_frame(w)) out->push_back(w->hwnd);
}

// Compares the frames above the old and the new focus widget, so a frame that holds both gets no
// message. Moving between two panes of one outer frame deactivates the first pane and activates
// the second, while the outer frame hears nothing.
void focus_changed(QWidget* old, QWidget* now) {
  std::vector<HWND> before, after;
  frames_holding(pm::detail::hwnd_of(old), &before);
  const HWND nowHwnd = pm::detail::hwnd_of(now);
  // When the focus goes to a widget that stands for no window, the last focus window stays
  // recorded.
  if (nowHwnd) st().focus = nowHwnd;
  frames_holding(nowHwnd, &after);
  // Frames losing the focus are told first, from the inside out, before any other frame hears that
  // it is active.
  for (HWND f : before)
    if (std::find(after.begin(), after.end(), f) == after.end())
      WinSendMsg(f, WM_ACTIVATE, MPFROMSHORT(FALSE), MPFROMHWND(f));
  // Walked backwards, so an outer frame is activated before the frames inside it.
  for (auto it = after.rbegin(); it != after.rend(); ++it)
    if (std::find(before.begin(), before.end(), *it) == before.end())
      WinSendMsg(*it, WM_ACTIVATE, MPFROMSHORT(TRUE), MPFROMHWND(*it));
}

// ---------------------------------------------------------------------------
// The generic peer

PeerWidget::PeerWidget(HWND hwnd, QWidget* parent, bool frame) : QWidget(parent), hwnd_(hwnd), frame_(frame) {
  // Frames refuse the focus, so a click on a border leaves it where it was.
  setFocusPolicy(frame ? Qt::NoFocus : Qt::ClickFocus);
  // Qt may otherwise merge several keystrokes into one event, and each needs its own.
  setAttribute(Qt::WA_KeyCompression, false);
}

// A frame is drawn here without asking its procedure. Other windows get WM_ERASEBACKGROUND, where
// a nonzero answer asks for the default fill, and then WM_PAINT.
void PeerWidget::paintEvent(QPaintEvent*) {
  Window* w = win(hwnd_);
  if (!w) return;
  QPainter painter(this);
  if (frame_) {
    painter.fillRect(rect(), palette().color(QPalette::Window));
    const LONG b = border_of(w);
    if (b > 0) {
      QStyleOptionFrame opt;
      opt.initFrom(this);
      opt.rect = rect();
      opt.lineWidth = static_cast<int>(b);
      opt.midLineWidth = 0;
      opt.state |= QStyle::State_Raised;
      style()->drawPrimitive(QStyle::PE_Frame, &opt, &painter, this);
    }
    return;
  }
  RECTL r{0, 0, w->cx, w->cy};
  if (WinSendMsg(hwnd_, WM_ERASEBACKGROUND, MPFROMLONG(0), &r)) painter.fillRect(rect(), palette().color(QPalette::Window));
  // Qt allows one active painter per widget, so this one must end before the procedure paints
  // during WM_PAINT.
  painter.end();
  // The erase message ran a procedure that may have destroyed the window.
  if (is_window(hwnd_)) WinSendMsg(hwnd_, WM_PAINT, MPVOID, MPVOID);
}

void PeerWidget::resizeEvent(QResizeEvent*) {
  // Only top-level widgets are moved from outside by the window manager; child widgets get their
  // place from the layer, which already knows it.
  if (isWindow()) peer_geometry_changed(hwnd_);
}

void PeerWidget::moveEvent(QMoveEvent*) {
  if (isWindow()) peer_geometry_changed(hwnd_);
}

void PeerWidget::closeEvent(QCloseEvent* e) {
  // Closing is the program's decision: the frame gets WM_CLOSE.
  e->ignore();
  // Posted, so that a procedure which destroys the window does not do so while Qt is still inside
  // this handler.
  if (is_window(hwnd_)) WinPostMsg(hwnd_, WM_CLOSE, MPVOID, MPVOID);
}

// Follows state changes made through the window manager. The rectangle is saved only when leaving
// the normal state: going from maximized to minimized must not replace it with the maximized size.
void PeerWidget::changeEvent(QEvent* e) {
  if (e->type() == QEvent::WindowStateChange && isWindow()) {
    if (Window* w = win(hwnd_)) {
      if (isMinimized() && !w->minimized) {
        if (!w->maximized) {
          w->restore[0] = static_cast<USHORT>(w->x);
          w->restore[1] = static_cast<USHORT>(w->y);
          w->restore[2] = static_cast<USHORT>(w->cx);
          w->restore[3] = static_cast<USHORT>(w->cy);
        }
        w->minimized = true;
        w->maximized = false;
      } else if (isMaximized() && !w->maximized) {
        if (!w->minimized) {
          w->restore[0] = static_cast<USHORT>(w->x);
          w->restore[1] = static_cast<USHORT>(w->y);
          w->restore[2] = static_cast<USHORT>(w->cx);
          w->restore[3] = static_cast<USHORT>(w->cy);
        }
        w->maximized = true;
        w->minimized = false;
      } else if (!isMinimized() && !isMaximized() && (w->minimized || w->maximized)) {
        w->minimized = w->maximized = false;
      }
    }
  }
  QWidget::changeEvent(e);
}

bool PeerWidget::event(QEvent* e) {
  if (frame_ && e->type() == QEvent::WindowActivate && isWindow()) {
    // The frame takes no focus itself, so on activation the client receives it unless something
    // inside already has it.
    if (!focus_inside(hwnd_))
      if (HWND c = frame_client(hwnd_)) WinSetFocus(HWND_DESKTOP, c);
  }
  return QWidget::event(e);
}

// Works in widget coordinates with y growing downward, so small y means TF_TOP. A corner sets two
// bits: the point 0, 0 gives TF_LEFT and TF_TOP. Top-level frames yield 0, because border_of is 0
// for them.
ULONG PeerWidget::hit_edges(const QPoint& p) const {
  Window* w = win(hwnd_);
  if (!frame_ || !w || border_of(w) != kSizeBorder) return 0;
  const int b = kSizeBorder;
  ULONG edges = 0;
  if (p.x() < b) edges |= TF_LEFT;
  if (p.x() >= width() - b) edges |= TF_RIGHT;
  if (p.y() < b) edges |= TF_TOP;
  if (p.y() >= height() - b) edges |= TF_BOTTOM;
  return edges;
}

// Begins a border drag once the window's procedure has agreed to it. The window keeps its size
// until the button is released; until then only the rubber band follows the mouse.
void PeerWidget::mousePressEvent(QMouseEvent* e) {
  const ULONG edges = e->button() == Qt::LeftButton ? hit_edges(e->position().toPoint()) : 0;
  Window* w = win(hwnd_);
  if (!edges || !w) {
    QWidget::mousePressEvent(e);
    return;
  }
  track_ = TRACKINFO{};
  if (!WinSendMsg(hwnd_, WM_QUERYTRACKINFO, MPFROMSHORT(edges), &track_)) return;
  if (!(track_.fs & TF_MOVE)) return;
  w = win(hwnd_);
  if (!w) return;
  tracking_ = true;
  trackEdges_ = track_.fs & TF_MOVE;
  trackStart_ = e->globalPosition().toPoint();
  trackRect_ = track_.rclTrack;
  // The band belongs to the parent widget because it has to reach past this frame's edges as it
  // grows. It is made once and reused.
  if (!band_ && parentWidget()) band_ = new QRubberBand(QRubberBand::Rectangle, parentWidget());
  if (band_) {
    band_->setGeometry(pm::detail::qt_rect(w->parent, trackRect_.xLeft, trackRect_.yBottom,
                                           trackRect_.xRight - trackRect_.xLeft, trackRect_.yTop - trackRect_.yBottom));
    band_->show();
  }
}

// Takes the total distance since the press. Qt's dy grows downward and is therefore subtracted:
// pulling the top edge up by 10 gives dy -10 and raises yTop by 10.
static RECTL tracked_rect(const RECTL& start, ULONG edges, LONG dx, LONG dy, const TRACKINFO& ti) {
  RECTL r = start;
  const bool move = (edges & TF_MOVE) == TF_MOVE;
  if (edges & TF_LEFT) r.xLeft += dx;
  if (edges & TF_RIGHT) r.xRight += dx;
  if (edges & TF_TOP) r.yTop -= dy;
  if (edges & TF_BOTTOM) r.yBottom -= dy;
  // With all four edges set the size cannot change, so no minimum applies. Otherwise the dragged
  // edge gives way: with xLeft 0, xRight 100, a minimum of 20 and dx 95, xLeft goes to 95 and is
  // set back to 80.
  if (!move) {
    const LONG minx = ti.ptlMinTrackSize.x, miny = ti.ptlMinTrackSize.y;
    if (r.xRight - r.xLeft < minx) {
      if (edges & TF_LEFT) r.xLeft = r.xRight - minx;
      else r.xRight = r.xLeft + minx;
    }
    if (r.yTop - r.yBottom < miny) {
      if (edges & TF_BOTTOM) r.yBottom = r.yTop - miny;
      else r.yTop = r.yBottom + miny;
    }
  }
  return r;
}

void PeerWidget::mouseMoveEvent(QMouseEvent* e) {
  if (!tracking_) {
    const ULONG edges = hit_edges(e->position().toPoint());
    // A corner has a bit from each pair. Top left and bottom right share one diagonal cursor, the
    // other two corners share the other.
    if ((edges & (TF_LEFT | TF_RIGHT)) && (edges & (TF_TOP | TF_BOTTOM)))
      setCursor(((edges & TF_LEFT) && (edges & TF_TOP)) || ((edges & TF_RIGHT) && (edges & TF_BOTTOM))
                    ? Qt::SizeFDiagCursor
                    : Qt::SizeBDiagCursor);
    else if (edges & (TF_LEFT | TF_RIGHT))
      setCursor(Qt::SizeHorCursor);
    else if (edges)
      setCursor(Qt::SizeVerCursor);
    else
      unsetCursor();
    QWidget::mouseMoveEvent(e);
    return;
  }
  Window* w = win(hwnd_);
  if (!w) return;
  const QPoint d = e->globalPosition().toPoint() - trackStart_;
  // Always computed from the starting rectangle, so a drag held at the minimum size recovers
  // properly when the pointer comes back.
  const RECTL r = tracked_rect(trackRect_, trackEdges_, d.x(), d.y(), track_);
  if (band_)
    band_->setGeometry(pm::detail::qt_rect(w->parent, r.xLeft, r.yBottom, r.xRight - r.xLeft, r.yTop - r.yBottom));
}

void PeerWidget::mouseReleaseEvent(QMouseEvent* e) {
  if (!tracking_) {
    QWidget::mouseReleaseEvent(e);
    return;
  }
  // Cleared before the window is moved, so mouse events that arrive meanwhile are not taken for
  // part of the drag.
  tracking_ = false;
  if (band_) band_->hide();
  const QPoint d = e->globalPosition().toPoint() - trackStart_;
  // The same calculation as for the band, so the frame ends up where the band would be for this
  // position.
  const RECTL r = tracked_rect(trackRect_, trackEdges_, d.x(), d.y(), track_);
  WinSetWindowPos(hwnd_, 0, r.xLeft, r.yBottom, r.xRight - r.xLeft, r.yTop - r.yBottom, SWP_MOVE | SWP_SIZE);
}

}  // namespace pm::core

// ---------------------------------------------------------------------------

BOOL WinCalcFrameRect(HWND hwndFrame, PRECTL prcl, BOOL fClient) {
  // Converts in place; both directions use the same amounts and undo each other. With a border of
  // 1 and a bar of 24, the client 0, 0, 100, 50 becomes the frame -1, -1, 101, 75. A window that
  // is not a frame leaves the rectangle unchanged and still returns TRUE.
  Window* w = win(hwndFrame);
  if (!w || !prcl) return FALSE;
  LONG b = 0, mh = 0;
  if (is_frame(w)) {
    b = border_of(w);
    mh = menu_height(w);
  }
  if (fClient) {
    prcl->xLeft += b;
    prcl->yBottom += b;
    prcl->xRight -= b;
    prcl->yTop -= b + mh;
  } else {
    prcl->xLeft -= b;
    prcl->yBottom -= b;
    prcl->xRight += b;
    prcl->yTop += b + mh;
  }
  return TRUE;
}

// The frame is created hidden and shown last, so it appears with its layout done. An empty client
// class gives a frame without a client, which is a success. If the client fails, the frame is
// destroyed too and 0 is returned.
HWND WinCreateStdWindow(HWND hwndParent, ULONG flStyle, PULONG pflCreateFlags, PCSZ pszClientClass, PCSZ pszTitle,
                        ULONG styleClient, HMODULE hmod, ULONG idResources, PHWND phwndClient) {
  if (phwndClient) *phwndClient = 0;
  FRAMECDATA fcd{};
  fcd.cb = sizeof(FRAMECDATA);
  fcd.flCreateFlags = pflCreateFlags ? *pflCreateFlags : 0;
  fcd.hmodResources = static_cast<USHORT>(hmod);
  fcd.idResources = static_cast<USHORT>(idResources);
  const HWND frame = WinCreateWindow(hwndParent, WC_FRAME, pszTitle, flStyle & ~WS_VISIBLE, 0, 0, 0, 0, 0, HWND_TOP,
                                     idResources, &fcd, nullptr);
  if (!frame) return 0;
  // Sized before the client exists, so the single layout below works with the final size.
  if (fcd.flCreateFlags & FCF_SHELLPOSITION) {
    SWP swp;
    WinQueryTaskSizePos(WinQueryAnchorBlock(frame), 0, &swp);
    WinSetWindowPos(frame, 0, swp.x, swp.y, swp.cx, swp.cy, SWP_MOVE | SWP_SIZE);
  }
  if (pszClientClass && *pszClientClass) {
    // Created with no size; layout_frame gives the client its rectangle.
    const HWND client = WinCreateWindow(frame, pszClientClass, nullptr, styleClient | WS_VISIBLE, 0, 0, 0, 0, frame,
                                        HWND_BOTTOM, FID_CLIENT, nullptr, nullptr);
    if (!client) {
      WinDestroyWindow(frame);
      return 0;
    }
    if (phwndClient) *phwndClient = client;
  }
  layout_frame(frame);
  if (flStyle & WS_VISIBLE) WinShowWindow(frame, TRUE);
  return frame;
}
