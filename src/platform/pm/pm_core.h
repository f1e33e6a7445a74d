// The core's own records: windows, classes, the queue and the registries of
// templates. Only the core's sources include this.
#pragma once

#include <QPointer>
#include <QWidget>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pm_internal.h"
#include "pmwin.h"

class QMenu;
class QMenuBar;
class QAction;
class QRubberBand;

namespace pm::core {

struct ClassRec {
  std::string name;
  PFNWP proc = nullptr;
  ULONG style = 0;
  ULONG cbWindowData = 0;
  detail::PeerFactory factory = nullptr;
};

struct MenuItemRec {
  USHORT id = 0;
  USHORT style = 0;
  USHORT attr = 0;
  std::string text;
  HWND submenu = 0;
  QAction* action = nullptr;
};

struct MenuRec {
  bool bar = false;  // an action bar (QMenuBar) rather than a popup (QMenu)
  std::vector<MenuItemRec> items;
};

struct FrameRec {
  ULONG createFlags = 0;
  std::vector<ACCEL> accel;
  bool hasAccel = false;
};

struct DialogRec {
  bool dismissed = false;
  ULONG result = DID_ERROR;
};

struct Window {
  HWND hwnd = 0;
  const ClassRec* cls = nullptr;
  PFNWP proc = nullptr;
  USHORT id = 0;
  ULONG style = 0;
  std::string text;
  HWND parent = 0;
  HWND owner = 0;
  std::vector<HWND> children;  // top of the sibling order first
  LONG x = 0, y = 0, cx = 0, cy = 0;
  bool minimized = false, maximized = false;
  USHORT restore[4] = {0, 0, 0, 0};  // x, y, cx, cy
  std::vector<unsigned char> words;
  std::map<LONG, PVOID> ptrs;
  std::map<ULONG, std::vector<unsigned char>> presParams;
  QPointer<QWidget> peer;
  bool managed = true;
  bool destroying = false;
  std::unique_ptr<FrameRec> frame;
  std::unique_ptr<MenuRec> menu;
  std::unique_ptr<DialogRec> dialog;
  std::unique_ptr<detail::ControlState> control;
};

struct State {
  bool initialized = false;
  HAB hab = 0;
  HMQ hmq = 0;
  ULONG nextHandle = 0x100;
  std::map<std::string, std::unique_ptr<ClassRec>> classes;
  std::map<HWND, std::unique_ptr<Window>> windows;
  std::deque<QMSG> queue;
  std::map<ULONG, std::vector<MENUITEMTEMPLATE>> menuTemplates;
  std::map<ULONG, std::vector<ACCEL>> accelTables;
  std::map<ULONG, const DLGTEMPLATE*> dlgTemplates;
  std::map<ULONG, std::string> pointerImages;
  std::map<HPOINTER, ULONG> pointers;  // loaded handle -> resource id
  std::map<LHANDLE, HWND> dcs;
  std::map<LHANDLE, HWND> pss;
  std::vector<PFNHELPHOOK> helpHooks;
  HWND focus = 0;
  HWND lastPopup = 0;
  int modalDepth = 0;
};

State& st();
ULONG new_handle();
Window* win(HWND hwnd);  // null for 0, the desktop, the object window and dead handles
bool is_window(HWND hwnd);
// Parent widget for children of hwnd (null for the desktop and object window).
QWidget* child_parent_widget(HWND hwnd);
int screen_height();
QRect screen_rect();  // available desktop area in Qt coordinates

// Geometry.
void apply_geometry(Window* w);          // record -> Qt
void apply_children_geometry(Window* w);  // after a size change of w
bool set_window_pos(HWND hwnd, HWND behind, LONG x, LONG y, LONG cx, LONG cy, ULONG fl);
void desktop_origin(HWND hwnd, LONG* x, LONG* y);
void peer_geometry_changed(HWND hwnd);  // Qt moved/resized a top-level window

// Frames.
MRESULT frame_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
QWidget* make_frame_peer(HWND hwnd, QWidget* parentWidget);
void setup_frame(Window* w, const FRAMECDATA* data, HMODULE hmod, ULONG idResources);
void layout_frame(HWND hwnd);
void frame_client_rect(Window* w, RECTL* r);  // client area in frame coordinates
HWND frame_client(HWND frame);
bool is_frame(const Window* w);
bool translate_accel(HWND focus, MPARAM mp1, MPARAM mp2);
bool activate_menu_bar(HWND frame);
void focus_changed(QWidget* old, QWidget* now);  // WM_ACTIVATE to frames gaining/losing the focus

// Menus.
void register_menu_class();
HWND create_menu(HWND parent, HWND owner, ULONG idMenu, bool bar, USHORT windowId);
// Whether item id of a menu (or of its submenus) can be chosen; its action, and
// the menu that shows it when that menu is open (else null).
bool choosable_item(HWND menu, USHORT id, QMenu** shown, QAction** action);
HWND menu_owner(HWND menu);
bool menu_is_ours(const QWidget* w);
bool menu_key_filter(QMenu* menu, int key, Qt::KeyboardModifiers mods, const QString& text);
bool menu_mouse_release(QMenu* menu, const QPoint& pos);
QAction* menu_action(HWND menu, USHORT id, HWND* holder);

// Queue and modal loops.
void wake_queue();
// Dispatches queued messages other than WM_QUIT; returns how many ran.
int dispatch_pending();
// Runs Qt events and posted messages until done() is true.
void modal_loop(const std::function<bool()>& done);
void install_event_filter();

// Keys.
void key_to_wm_char(int qtKey, Qt::KeyboardModifiers mods, const QString& text, quint32 scan, bool autoRepeat,
                    MPARAM* mp1, MPARAM* mp2);

// The generic peer of windows of program classes and of frames.
class PeerWidget : public QWidget {
 public:
  PeerWidget(HWND hwnd, QWidget* parent, bool frame);
  HWND hwnd() const { return hwnd_; }

 protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void moveEvent(QMoveEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void changeEvent(QEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  bool event(QEvent* e) override;

 private:
  ULONG hit_edges(const QPoint& p) const;
  HWND hwnd_;
  bool frame_;
  // Border tracking of a child frame.
  bool tracking_ = false;
  ULONG trackEdges_ = 0;
  QPoint trackStart_;
  RECTL trackRect_{};
  TRACKINFO track_{};
  QRubberBand* band_ = nullptr;
};

// Border width of a child frame's sizing border.
constexpr int kSizeBorder = 4;

}  // namespace pm::core
