// Internal interface of the window layer, shared by the core (windows, queue,
// frames, menus, dialogs) and the built-in controls (ctl_*). The program never
// includes this header.
#pragma once

#include <QFont>
#include <QIcon>
#include <QPoint>
#include <QRect>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "pmwin.h"

// Layer-internal messages. A window's text lives in its procedure: the default
// processing keeps it in the window record, controls keep it in their widget.
#define PMI_SETTEXT 0x000A    // mp1: PCSZ, the new text (may be null); returns TRUE
#define PMI_QUERYTEXT 0x000B  // mp1: std::string* that receives the text; returns TRUE

class QPushButton;

namespace pm::detail {

// The progress window of the running long work and its Cancel button; null
// while none is shown.
QWidget* progress_window();
QPushButton* progress_cancel_button();

// The Qt widget that stands for a window (null for windows without one).
QWidget* peer(HWND hwnd);

// The window whose widget (or an ancestor widget) this is; 0 when none.
HWND hwnd_of(const QWidget* w);

// Marks a Qt widget (e.g. the line edit inside a combo box) as standing for
// hwnd, so that focus and keys on it are attributed to hwnd.
void attach_widget(HWND hwnd, QWidget* w);

// A peer that belongs to another control's widget (the combo box's line edit)
// must not be placed, shown or hidden by the layer: the owning control lays it
// out. Call from the factory before it returns.
void set_peer_managed(HWND hwnd, bool managed);

// A built-in class: its window procedure and a factory that makes the Qt widget
// standing for a new window of the class. WinCreateWindow calls the factory
// before WM_CREATE, with the window record complete (id, style, parent, owner,
// text); the factory may create child windows with WinCreateWindow (e.g. the
// combo box's entry field 667). parentWidget is null for windows whose parent
// is the desktop or the object window. A null factory result is allowed (the
// window then has no peer).
using PeerFactory = QWidget* (*)(HWND hwnd, QWidget* parentWidget, ULONG style, PVOID ctlData);
void register_builtin_class(PCSZ name, PFNWP proc, PeerFactory factory, ULONG classStyle, ULONG cbWindowData);

// Defined by the controls (ctl_register.cpp); WinInitialize calls it once.
void register_controls();

// Per-window private state of a control; the layer deletes it after the
// window's WM_DESTROY.
struct ControlState {
  virtual ~ControlState() = default;
};
void set_control_state(HWND hwnd, std::unique_ptr<ControlState> state);
ControlState* control_state(HWND hwnd);

// Keyboard: the layer's event filter turns every key press on a peer widget
// into WM_CHAR sent to that window (subclass procedures first; the frame's
// accelerator table and the help key are checked before that). A control's
// procedure that uses a key calls deliver_key(hwnd, mp1, mp2) to hand the
// original key event to its widget (or a key event rebuilt from mp1/mp2 when
// the WM_CHAR did not come from the keyboard); returns whether the widget
// accepted it. Keys nobody uses end in WinDefWindowProc, which sends WM_CHAR to
// the owner.
bool deliver_key(HWND hwnd, MPARAM mp1, MPARAM mp2);

// Sends WM_CONTROL MPFROM2SHORT(id, code), mp2 to the owner of hwnd.
MRESULT notify_owner(HWND hwnd, USHORT code, MPARAM mp2);

// Lower-left <-> Qt conversions.
// A child rectangle (x, y, cx, cy in the parent's lower-left coordinates) as a
// Qt rectangle inside the parent's widget.
QRect qt_rect(HWND parent, LONG x, LONG y, LONG cx, LONG cy);
// A point in the window's own lower-left coordinates as a point of its widget,
// and back.
QPoint qt_point(HWND hwnd, LONG x, LONG y);
POINTL pm_point(HWND hwnd, const QPoint& widgetPoint);

// Presentation parameters as Qt sees them.
// "size.face" -> font; false when the text is not of that form.
bool font_from_text(const char* text, QFont* font);
// The font a window shows: its PP_FONTNAMESIZE or an inherited one; false when
// none is set anywhere (the widget's default applies).
bool window_font(HWND hwnd, QFont* font);
// A colour index (CLR_*) as a colour.
QColor color_from_index(LONG index);

// Pointers (icons): the image of a loaded pointer handle / of a registered
// pointer resource. Null icon when unknown.
QIcon pointer_icon(HPOINTER hptr);
QIcon registered_pointer_icon(ULONG id);

// Help: called on F1 before anything else (also while a menu is open, then
// with the menu window); returning true swallows the key.
void set_help_key_handler(std::function<bool(HWND focus)> handler);
// The open menu and its highlighted item, while a menu is shown; false when no
// menu is open.
bool menu_help_context(HWND* menu, USHORT* itemId);

// A directory box's entry takes folders dropped from a file manager (pm_host.cpp).
void accept_folder_drops(HWND box, QWidget* entry);

}  // namespace pm::detail
