// State and helpers shared by the sources of the main window.
#pragma once

#include "../model/model.h"
#include "../platform/pm/pmwin.h"

struct MainWindowState {
  HWND client;
  HWND frame;
  HWND menu;
  HWND band;
  HWND box_left;
  HWND box_right;
  HWND pane_left;
  HWND pane_right;
  HWND cnr_left;
  HWND cnr_right;
  PFNWP box_left_proc;
  PFNWP box_right_proc;
  PFNWP pane_left_proc;
  PFNWP pane_right_proc;
  PFNWP rename_proc;
  HWND rename_field;
  int rename_side;     // 2: the field covers the left box, 3: the right box
  int rename_changed;  // the field's text was edited and not yet acted on
  int tab_state;       // 3: the next Tab in the client selects the left box
  HPS ps;
  // The listing each pane's records were made from (index by side), so that
  // nodes a pane still shows are never freed under it.
  DirRecord* shown[4];
};

extern MainWindowState MainWin;

inline constexpr int TEXT_BUF = 265;  // window texts: at most 264 characters
static_assert(TEXT_BUF == FOLDER_TEXT_SIZE);
inline constexpr ULONG ERROR_BOX_STYLE = MB_OK | MB_ERROR | MB_SYSTEMMODAL | MB_MOVEABLE;

HWND box_of_side(int side);
HWND pane_of_side(int side);
HWND container_of_side(int side);

// Whether a WM_CHAR carries the character (or virtual key); *pressed tells a
// key press from its release, so that one press acts once.
bool key_is(MPARAM mp1, MPARAM mp2, USHORT character, USHORT virtual_key, bool* pressed);
void beep_refused();
void clear_slot(int side);
void upper_case(char* text);
void copy_cut(char* dst, const char* src, size_t max_chars);
[[noreturn]] void creation_failed(const char* text, const char* caption);

// Part handlers called from MainWndProc.
MRESULT main_command(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
void main_init_menu(USHORT menu_id);
void confirm_directory(HWND box);
// folder_of_text and host_text_of are the model's (model.h).
// Resolves the text into the side's slot and asks for the folder's loading;
// -1 with the slot untouched when the text names no folder.
int enter_folder(int side, const char* text);
// The listing of the folder a side has confirmed, found by the folder's host
// identity; none while the side has no folder.
DirRecord* listing_of_side(int side);
void load_directory(int side);
void next_focus(HWND from);
void start_rename(int pane_side);
void rename_notification(USHORT code);
void end_rename();
// Empties a side's pane; 1 on success. The pane then shows no listing.
int clear_side(int side);
// Scans a directory into its listing; with the CRC bit the contents are read
// on a worker thread behind the progress loop. scan_dir's results, or
// WORK_CANCELLED with the listing left empty and not read with CRCs; unlike
// scan_dir, 1 for a folder that holds nothing.
// earlier: a listing of the same folder whose CRCs are taken over for files
// unchanged since they were read (may be null).
int scan_listing(DirRecord* dir, const char* path, OptionWord flags, const DirRecord* earlier = nullptr);
// Fills both panes afresh from their listings (after "only differing files"
// changed); a pane that cannot be filled gives up its folder.
void refill_panes();

// A watch of a shown folder saw a change (mp1 the watch, mp2 FOLDER_CHANGED or
// FOLDER_GONE); with mp1 0, the watches are to follow what the panes show now.
#define UM_FOLDERCHANGED (WM_USER + 12)
// Watches the folder a side shows, or stops watching when it shows none.
void follow_side(int side);
// Watches the folder of a listing for a side before it is read, so that no
// change during the read goes unseen; null stops watching.
void follow_listing(int side, const DirRecord* dir);
void folder_changed(ULONG watch, ULONG what);
// Hands on the changes that waited while the rename field was open.
void resume_folder_changes();
// The program has just changed the folder of a listing and updated the
// listing itself: the watches let go of what they were told of it.
void own_change_made(const DirRecord* dir);
// Reads a listing afresh where it changed on disk, keeping the marks of
// unchanged files and the panes' selection; -1 when the folder cannot be read.
int reread_listing(DirRecord* dir);
