// Seams of the window layer for tests of the layer and of the program. They
// drive the real windows the way a user does (keys and menu choices go
// through Qt and the layer), and never include Qt.
#pragma once

#include <functional>
#include <string>

#include "pmwin.h"

namespace pm {

// Dispatches posted messages and processes Qt events until neither is pending
// (bounded, so a window that keeps posting cannot hang a test).
void run_until_idle();

// Replaces WinMessageBox's dialog: the handler records the box and answers.
// Without a handler (the default) a real modal box is shown.
using MessageBoxHandler = std::function<ULONG(const std::string& text, const std::string& caption, ULONG style)>;
void set_message_box_handler(MessageBoxHandler handler);

// Replaces the modal loop of WinDlgBox for tests: called once the dialog
// exists, with its handle; the dialog runs until dismissed as usual, so the
// handler presses keys or buttons (or calls WinDismissDlg).
using DialogHandler = std::function<void(HWND dialog)>;
void set_dialog_handler(DialogHandler handler);

// Qt key codes (Qt::Key values) and modifiers (Qt::KeyboardModifiers values),
// passed as ints so this header stays free of Qt.
// Sends a key press and release to the widget that stands for hwnd (or to the
// focus widget when hwnd is 0), as the keyboard would.
void press_key(HWND hwnd, int qtKey, int qtModifiers = 0, const std::string& text = std::string());
// Types text into the window (each character a key press).
void type_text(HWND hwnd, const std::string& text);
// Clicks the window's widget at a point in its own lower-left coordinates.
void click(HWND hwnd, LONG x, LONG y, bool rightButton = false);

// Menus: opens the submenu of item idSubmenu of a menu bar (as a click on it
// would, so WM_INITMENU is sent first), and chooses item id as a click on it
// would. Returns FALSE when the item does not exist or cannot be chosen.
BOOL open_submenu(HWND menu, USHORT idSubmenu);
BOOL choose_menu_item(HWND menu, USHORT id);
// Whether the popup of submenu idSubmenu (or the popup menu hwnd itself) is shown.
BOOL is_menu_open(HWND menu, USHORT idSubmenu);
// The text of item id (searched in submenus too) as the menu shows it, without
// the key letter's mark; empty when there is no such item.
std::string menu_item_shown_text(HWND menu, USHORT id);
// The popup menu shown last by WinPopupMenu, while it is open; else 0.
HWND open_popup_menu();

// The handle of the window whose widget has the keyboard focus.
HWND focus_window();

// Long work (WinRunLongWork): whether its progress window is shown, the text
// it shows (counts, current file, rate; one line each), and a click on its
// Cancel button through the window system (FALSE when there is no button to
// click).
bool progress_window_shown();
std::string progress_window_text();
BOOL click_progress_cancel();
// Asks the work that runs to stop as Cancel does, from any thread (a hook on
// the worker stops it at a chosen step; the work's cancel is an atomic store).
// FALSE when no work runs.
BOOL cancel_running_work();
// Called on the window thread at every turn of the loop while work runs, so a
// test acts as a user would meanwhile. Null removes it.
void set_long_work_observer(std::function<void()> observer);
// Runs long work on the calling thread, without loop or window, as a
// reference for tests that compare the two.
void set_long_work_inline(bool on);
// How long work runs before the progress window appears (negative: the usual).
void set_progress_delay(int ms);
// The longest time the window thread went without dispatching an event while
// work ran, since the last reset (for benchmarks; tests never assert timings).
double longest_work_gap_ms();
void reset_longest_work_gap();
// The text of the balloon while it is shown (else empty), and the window it was shown beside.
std::string balloon_text();
HWND balloon_near();
// How often a watch's notifications woke it; -1 for an unknown watch.
int watch_wakeups(ULONG hwatch);
// Drops a host folder on the window's widget as a file manager would (a
// text/uri-list); whether the widget took it.
BOOL drop_folder(HWND hwnd, const std::string& host_folder);

}  // namespace pm
