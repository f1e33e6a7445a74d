// The differences inside one file and its partner: the lines of both paired
// side by side with what changed, or for files that are not text (or too big
// to compare line by line) the first byte where they differ. Plain data; the
// window that shows it lives in the window layer.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "model.h"

// How a row of the side-by-side view came about.
enum DiffRowKind : uint8_t { DIFF_SAME = 0, DIFF_CHANGED = 1, DIFF_REMOVED = 2, DIFF_ADDED = 3 };

// One row: a line of each side (0-based; -1 where that side has none here).
struct DiffRow {
  int32_t left;
  int32_t right;
  uint8_t kind;
};

// How a line ended: the last line of a file may have no newline.
enum DiffLineEnd : uint8_t { DIFF_EOL_NONE = 0, DIFF_EOL_LF = 1, DIFF_EOL_CRLF = 2 };

// One line of a side's text: where it starts and how long it is, its line
// end left out.
struct DiffLine {
  size_t offset;
  uint32_t length;
  uint8_t end;
};

enum DiffView : uint8_t { DIFF_VIEW_LINES = 0, DIFF_VIEW_BYTES = 1 };

// Why a pair is shown by its first differing byte rather than by lines.
enum DiffReason : uint8_t {
  DIFF_TEXT = 0,            // shown by lines
  DIFF_NOT_TEXT = 1,        // a NUL byte, or not UTF-8, in a file's first part
  DIFF_TOO_LARGE = 2,       // over the size or line limit
  DIFF_TOO_DIFFERENT = 3,   // the line comparison ran out of its budget
};

// Where the line comparison stops being worth its time and memory. Diffs of
// very different inputs cost time and memory that grow with the product of
// their lengths; past these limits only the first differing byte is shown.
struct DiffLimits {
  int64_t max_bytes;          // per side
  size_t max_lines;           // per side
  uint64_t max_comparisons;   // line comparisons the diff may spend
  size_t block;               // bytes read at a time
  size_t text_probe;          // bytes looked at to tell text from the rest
};
inline constexpr DiffLimits DIFF_DEFAULT_LIMITS = {8 << 20, 100000, 50000000, 1 << 20, 64 << 10};

struct FileDiff {
  uint8_t view;    // DiffView
  uint8_t reason;  // DiffReason
  int64_t size[2];            // left, right
  int64_t first_difference;   // byte offset; -1 when the contents are the same
  // The lines view: each side's text and lines, and the rows pairing them.
  char* text[2];
  DiffLine* lines[2];
  size_t line_count[2];
  DiffRow* rows;
  size_t row_count;
  // The row where each change (a run of rows that are not the same) begins.
  size_t* changes;
  size_t change_count;
};

// Whether bytes read from the start of a file are text: no NUL byte and valid
// UTF-8. more_follows: the file goes on after them, so a character cut at the
// end is not held against it.
bool diff_is_text(const unsigned char* bytes, size_t count, bool more_follows);

// The differences of two texts held in memory; the texts are copied into out.
// 1, -1 without memory, WORK_CANCELLED once *cancel is set. out is emptied
// first; free it with file_diff_free whatever the result.
int file_diff_memory(const char* left, size_t left_size, const char* right, size_t right_size,
                     const DiffLimits* limits, const std::atomic<bool>* cancel, FileDiff* out);

// The differences of two files (drive paths), read on the calling thread with
// progress counted in bytes. 1; -1 when a file cannot be read (*failed is the
// side that could not, 0 left or 1 right) or memory runs out (*failed -1);
// WORK_CANCELLED once progress->cancel is set. limits may be null (defaults).
int file_diff_files(const char* left_path, const char* right_path, const DiffLimits* limits,
                    WorkProgress* progress, FileDiff* out, int* failed);

void file_diff_free(FileDiff* diff);
