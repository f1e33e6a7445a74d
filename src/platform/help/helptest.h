// Seams of the help manager for tests: what a help instance's window shows,
// and the user's actions in it. No Qt here.
#pragma once

#include <string>
#include <vector>

#include "helpmgr.h"

namespace help_test {

// The manager's own "using help" panel number.
constexpr USHORT kUsingHelpPanel = 65535;

// The panel the instance showed last (0: none yet, or a list is shown).
USHORT last_panel(HWND instance);
// Whether the instance's help window is on the screen.
bool viewer_visible(HWND instance);
// Closes the help window as its close button does.
void close_viewer(HWND instance);
// The window title, and the shown panel's title and plain text.
std::string viewer_title(HWND instance);
std::string panel_title(HWND instance);
std::string panel_text(HWND instance);
// Whether the index is shown, and the entries of the shown index or contents
// list in order (empty when a panel is shown).
bool index_visible(HWND instance);
std::vector<std::string> list_entries(HWND instance);
// The panels the links of the shown panel lead to, in text order.
std::vector<USHORT> panel_links(HWND instance);
// Follows the n-th link (keyboard: Tab to it, Enter), opens the n-th list
// entry (as a double click), presses Back. FALSE when there is no such thing.
BOOL follow_link(HWND instance, unsigned n);
BOOL open_list_entry(HWND instance, unsigned n);
BOOL press_back(HWND instance);
// A help request as the layer makes it on F1: with the focus on a window, or
// while menu is open with item highlighted. false when no help instance covers
// the window (the key then goes on as usual).
bool help_key(HWND focus);
bool help_key_in_menu(HWND menu, USHORT item);
// The full path of the library the instance read ("" when none).
std::string library_path(HWND instance);

}  // namespace help_test
