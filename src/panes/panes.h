// The two pane windows (class ContClass): their containers, the records they
// show, the sort comparisons, the popup menu and the per-file actions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "../model/model.h"
#include "../platform/pm/pmwin.h"

// Header record marks. File records carry a FileStatus (2, 3 or 4) instead.
inline constexpr uint8_t header_changed = 0;
inline constexpr uint8_t header_clean = 1;

// The header made by pane_prepare has this status (the value of unmarked).
inline constexpr uint8_t header_prepared = 2;

inline constexpr int PANE_NAME_BUF_SIZE = 16;
inline constexpr int PANE_DATE_BUF_SIZE = 32;
inline constexpr int PANE_CRC_BUF_SIZE = 12;

// One record of a pane's container. The control allocates it (CM_ALLOCRECORD
// with the size of the fields after core) and frees it on removal.
struct PaneRecord {
  RECORDCORE core;  // pszText always equals name
  HPOINTER icon;    // status column; 0 shows none
  uint8_t status;
  char* date;  // always date_buf
  // What the name sort reads lies together in the 32 bytes from offset 96,
  // so in one cache line of a record wherever the record starts in the
  // control's block (records lie a multiple of 32 bytes apart): a sort of a
  // million records reads each some twenty times, in an order unrelated to
  // where they lie.
  char* name;  // a file record shares its FileNode's name; a header points at name_buf
  // The first 16 bytes of name folded as the name sort folds them, one per
  // byte from the top of name_key[0], so most comparisons stop here, also
  // among names that share their first eight bytes; only while key_of is name.
  const char* key_of;
  uint64_t name_key[2];
  char name_buf[PANE_NAME_BUF_SIZE];
  char date_buf[PANE_DATE_BUF_SIZE];
  int64_t mtime;
  int64_t size;  // the size column; a header's -1 shows nothing
  char crc_buf[PANE_CRC_BUF_SIZE];
  char* crc;  // always crc_buf
};

static_assert(offsetof(PaneRecord, name) == 96 && offsetof(PaneRecord, name_buf) == 128,
              "the name sort's fields share one cache line");

inline constexpr ULONG PANE_RECORD_EXTRA = sizeof(PaneRecord) - sizeof(RECORDCORE);

// The ContClass window procedure; the shell registers the class with it.
MRESULT ContClassProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

// Container setup and the header record of the listing about to be shown.
int pane_prepare(HWND container, const DirRecord* dir);
// Shows the CRC column while compare_flags has the CRC bit, hides it otherwise.
void pane_show_crc_column(HWND container);

// The pane's title: how many files of its listing have which mark, and why
// the record under the cursor has its mark. Called wherever marks or the
// listing may have changed; a null container does nothing.
void pane_show_marks(HWND container);

// Records. A null container does nothing and returns 1.
int pane_fill(HWND container, const DirRecord* dir);
int pane_insert_node(HWND container, const FileNode* node);
int pane_mark_listing(HWND container, DirRecord* dir, int flag);
int pane_remove_name(HWND container, const char* name);
int pane_clear(HWND container);

// Runs run on a worker thread while the window waits in the window layer's
// progress loop, which shows progress and sets progress->cancel on Cancel or
// Escape; copies made by run count their bytes there. Returns run's result.
int pane_run_work(const char* title, WorkProgress* progress, const std::function<int()>& run);

// Sort comparisons installed as the containers' pSortRecord.
SHORT compare_by_name(PRECORDCORE first, PRECORDCORE second, PVOID storage);
SHORT compare_by_time(PRECORDCORE first, PRECORDCORE second, PVOID storage);
