// State and helpers shared by the pane sources; not part of the public header.
#pragma once

#include "../model/mark_words.h"
#include "panes.h"

// The title of a pane: the counts of its listing's marks, then the words of
// the record under the cursor.
inline constexpr int PANE_TITLE_SIZE = 2 * MARK_WORDS_SIZE + 300;

// Per side (index 2 left, 3 right; 0 and 1 unused) and shared pane state.
struct PaneState {
  HWND pane[4];
  HWND container[4];
  bool columns_ready[4];
  bool placing[4];
  HWND main_frame;
  HWND main_client;
  PFNWP frame_proc;
  HAB anchor;
  HWND popup;
  HWND current;  // container of the pane whose message is being handled
  const DirRecord* listing[4];  // the listing whose records a container holds
  char counts[4][MARK_WORDS_SIZE];
  char title[4][PANE_TITLE_SIZE];
  int work_running;  // long work runs: the listings may be in the workers' hands
};

extern PaneState Panes;

// The frame procedure that ContClass passes unhandled messages to.
MRESULT pane_default(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

// Shows a fatal message box and ends the process with status 8.
[[noreturn]] void pane_fatal(const char* text, const char* caption);

// Container message results that stand for -1.
inline bool pane_failed(MRESULT r) { return LONGFROMMR(r) == 0xFFFFFFFFu; }
// A record (or column) pointer result: neither 0 nor -1.
inline bool pane_is_item(MRESULT r) { return r != nullptr && !pane_failed(r); }

// Bounded copy: always terminated, never more than size bytes written.
void pane_copy_text(char* target, size_t size, const char* source);
// Names a record: its name, the container's text and the name sort's key.
void pane_set_name(PaneRecord* record, char* name);

// Removes count records (CMA_FREE | CMA_INVALIDATE); -1 on failure.
int pane_remove_records(HWND container, PRECORDCORE* records, ULONG count);
// Inserts a chain of count records by the container's sort order; 1 or -1.
int pane_insert_chain(HWND container, PRECORDCORE first, ULONG count);
// Allocates a chain of count zero-filled PaneRecords; null when none.
PaneRecord* pane_alloc_records(HWND container, ULONG count);
// Returns a chain that was never inserted to the control.
void pane_free_chain(HWND container, PaneRecord* first);
HPOINTER pane_icon_for(uint8_t status);
// The header record of a listing about to be shown; 1 inserted, -1 not.
int pane_insert_header(HWND container, const DirRecord* dir);

// Popup menu and file actions of a pane.
MRESULT pane_context_menu(HWND pane);
MRESULT pane_menu_select(HWND pane, int side, MPARAM mp1);
MRESULT pane_command(HWND pane, int side, USHORT command);
MRESULT pane_help_subitem(MPARAM mp1, MPARAM mp2);
int pane_copy_selected(int side);
int pane_delete_selected(int side);
int pane_move_selected(int side);
// Opens the differences window for a file record (null: the first selected)
// and its partner on the other side. from_enter: the user pressed Enter on the record, which only
// acts on a differing file with a partner and is quiet elsewhere; otherwise a
// record that cannot be shown is refused with a note. 1 shown, 0 nothing
// done (cancelled, or quietly), -1 refused.
int pane_show_differences(int side, PaneRecord* record, bool from_enter);

// Why a record has its mark (a header: the counts of the listing); 1 when
// there is something to say. Nothing while long work runs.
int pane_record_words(HWND container, const PaneRecord* record, char* buffer, size_t size);
// The second line of the title follows the cursor.
void pane_show_cursor_words(HWND container);
// The side whose container this is; 0 for none.
int pane_side_of(HWND container);

// Files of tree listings (names with "/" between folders).
// Whether every "/"-separated part of a name is a real name (none empty, "." or "..").
bool tree_name_is_plain(const char* name);
// Makes the folders of a tree file's name that the target side lacks, with the
// source folders' permission bits; the folders made go into made (made_size
// bytes) for remove_made_target_folders. 1, or -1 when a folder cannot be made.
int make_target_folders(const PathSlot* source_slot, const PathSlot* target_slot, const char* name, char* made,
                        size_t made_size);
// Takes away again the folders made for a file that was not copied or moved,
// where they are still empty.
void remove_made_target_folders(const PathSlot* target_slot, const char* made);
