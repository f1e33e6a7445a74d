// A window of this layer's own: two versions of a file side by side, their
// changed lines highlighted, with keys to go from change to change. The
// program hands it plain rows; the window copies what it shows, so the
// caller's data may go as soon as the call returns. One such window at a
// time: a new one takes the place of the one open.
#pragma once

#include <string>

#include "pmwin.h"

// Row kinds, as the rows pair the lines of both sides.
#define DFR_SAME 0
#define DFR_CHANGED 1
#define DFR_REMOVED 2  // a line of the left side only
#define DFR_ADDED 3    // a line of the right side only

// What a line's end says where the texts alone look the same.
#define DFE_NONE 0        // nothing to say
#define DFE_NO_NEWLINE 1  // the last line has no newline
#define DFE_CRLF 2        // ends in CR LF
#define DFE_LF 3          // ends in LF

struct DIFFCELL {
  LONG line;        // 0-based line number; -1 where this side has no line
  const char* text; // the line without its end, UTF-8; null with line -1
  ULONG length;
  ULONG end;        // DFE_*
};

struct DIFFROWITEM {
  DIFFCELL left;
  DIFFCELL right;
  ULONG kind;  // DFR_*
};

struct DIFFWINDOW {
  const char* title;      // the file's name
  const char* leftName;   // the left version (its folder)
  const char* rightName;
  const DIFFROWITEM* rows;  // none: the window shows only the message
  ULONG rowCount;
  const ULONG* changes;  // the row where each change begins
  ULONG changeCount;
  const char* message;   // said above the rows; may be null
};

// Opens the window over the owner's window; FALSE when it cannot be made.
BOOL WinShowDifferences(HWND hwndOwner, const DIFFWINDOW* view);
// Closes the window if it is open.
void WinCloseDifferences();

// Test seams.
namespace pm::testing {
struct DiffWindowState {
  bool open = false;
  std::string title;
  std::string message;
  std::string keys;        // the line that names the keys
  unsigned long rows = 0;
  long change = -1;        // the change shown (0-based); -1 before any
  long currentRow = -1;    // the row the view stands on
  unsigned long changes = 0;
};
DiffWindowState diff_window_state();
// Whether the row is drawn highlighted on the given side (0 left, 1 right).
bool diff_row_highlighted(unsigned long row, int side);
// The text a cell shows (0 left, 1 right).
std::string diff_cell_text(unsigned long row, int side);
// The colour (0xRRGGBB) the window draws in a text cell: near its right end
// where no text reaches, or on its top edge.
unsigned long diff_cell_pixel(unsigned long row, int side, bool edge);
// Presses a key in the window as the keyboard does.
bool diff_window_key(int qtKey, int qtModifiers = 0);
}  // namespace pm::testing
