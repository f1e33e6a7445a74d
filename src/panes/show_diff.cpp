// "Show differences": a file of one pane and the file of the same name on the
// other side, read and compared as long work, then shown side by side by the
// window layer's differences window (left pane's version on the left).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../model/file_diff.h"
#include "../platform/dos/doscalls.h"
#include "../platform/pm/pmdiff.h"
#include "../resources/ids.h"
#include "../resources/program_state.h"
#include "../resources/refusals.h"
#include "panes_internal.h"

namespace {

// Records the reason, beeps, then shows it on the current pane. The name and folder may be null,
// as they are for refusals that concern no one file.
void refuse_diff(Refusal kind, const char* name, const char* folder) {
  note_refusal(kind, name, folder);
  DosBeep(60, 100);
  show_refusal(Panes.current);
}

// The reply is cast to a record only once pane_is_item accepts it; otherwise the result is null,
// which the caller takes as no selection.
PaneRecord* first_selected(HWND container) {
  MRESULT r = WinSendMsg(container, CM_QUERYRECORDEMPHASIS, MPFROMLONG(CMA_FIRST), MPFROMSHORT(CRA_SELECTED));
  return pane_is_item(r) ? static_cast<PaneRecord*>(PVOIDFROMMR(r)) : nullptr;
}

FileNode* node_of(const DirRecord* dir, const PaneRecord* record) {
  for (FileNode* node = dir->files; node; node = node->next) {
    // Addresses are compared, not text: a file record's name points into its own node, so equal
    // pointers identify that very node. A record that is not from this listing gives null even
    // when a name is spelled the same.
    if (node->name == record->name) return node;
  }
  return nullptr;
}

// The file of the same name in the other listing: exactly that name when it
// is there, else the one the comparison on name takes for it.
const FileNode* partner_of(const FileNode* node, const DirRecord* other) {
  for (const FileNode* n = other->files; n; n = n->next) {
    if (strcmp(n->name, node->name) == 0) return n;
  }
  return compare_candidate(node, other, COMPARE_NAME);
}

// The full path of a listed name. A tree's names hold "/" between their
// folders; no part may climb out of the listing's folder.
int listed_path(char* buffer, const char* name, const PathSlot* slot) {
  // The scan stops one past the limit, so an overlong name shows up as len > FULL_PATH_MAX without
  // being read to its end.
  const size_t len = strnlen(name, FULL_PATH_MAX + 1);
  if (len == 0 || len > FULL_PATH_MAX || name[0] == '/' || strchr(name, '\\') || (len >= 2 && name[1] == ':')) {
    return -1;
  }
  const char* part = name;
  for (;;) {
    const char* end = strchr(part, '/');
    const size_t n = end ? static_cast<size_t>(end - part) : strlen(part);
    // "a/b" passes as the parts "a" and "b". "a//b" and "a/" each hold an empty part and "../b" a
    // climbing one, so they are refused before anything is written to the buffer.
    if (n == 0 || (n == 1 && part[0] == '.') || (n == 2 && part[0] == '.' && part[1] == '.')) return -1;
    if (!end) break;
    part = end + 1;
  }
  // The bare name goes in first and build_path then works on the same buffer, which must therefore
  // hold FULL_PATH_MAX + 1 characters. The caller takes only 1 as success.
  pane_copy_text(buffer, FULL_PATH_MAX + 1, name);
  return build_path(buffer, slot);
}

// 12480 gives "12,480" (sizes and offsets are never negative).
void with_separators(char* out, size_t size, int64_t value) {
  char digits[32];
  snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(value < 0 ? 0 : value));
  const size_t n = strlen(digits);
  size_t o = 0;
  // One pass can write a comma and a digit, so two free places plus the terminator are required
  // before it starts.
  for (size_t i = 0; i < n && o + 2 < size; ++i) {
    // A comma goes wherever a multiple of three digits remains. For 1234567, n is 7, so commas
    // come before i = 1 (6 left) and i = 4 (3 left): "1,234,567".
    if (i > 0 && (n - i) % 3 == 0) out[o++] = ',';
    out[o++] = digits[i];
  }
  out[o] = '\0';
}

// What the window says above the rows: why there are no lines to show, the
// first differing byte and both sizes.
void describe(const FileDiff& diff, char* text, size_t size) {
  char left[32], right[32], at[32];
  with_separators(left, sizeof left, diff.size[0]);
  with_separators(right, sizeof right, diff.size[1]);
  if (diff.view == DIFF_VIEW_LINES) {
    // A negative first_difference means that no byte differs; one size then serves for both files.
    if (diff.first_difference < 0) {
      snprintf(text, size, "The same contents (%s bytes).", left);
      return;
    }
    size_t count[4] = {0, 0, 0, 0};
    // The mask keeps the index inside the four counters whatever kind holds. Rows that are not
    // changed, removed or added are counted too but not reported.
    for (size_t i = 0; i < diff.row_count; ++i) ++count[diff.rows[i].kind & 3];
    snprintf(text, size, "Lines: %zu changed, %zu only on the left, %zu only on the right.", count[DIFF_CHANGED],
             count[DIFF_REMOVED], count[DIFF_ADDED]);
    return;
  }
  const char* why = diff.reason == DIFF_NOT_TEXT    ? "Not text (a NUL byte, or not UTF-8, in a file's first 64 KiB)"
                    : diff.reason == DIFF_TOO_LARGE ? "Too large to compare line by line (over 8 MiB or 100,000 lines)"
                                                    : "Too different to compare line by line in good time";
  if (diff.first_difference < 0) {
    snprintf(text, size, "%s: the same contents. Size %s bytes on both sides.", why, left);
    return;
  }
  with_separators(at, sizeof at, diff.first_difference);
  // With sizes 100 and 250 and a first difference at 100, all bytes of the shorter file matched,
  // so the left file is the start of the right one. Equal sizes can't give this case.
  const int64_t shorter = diff.size[0] < diff.size[1] ? diff.size[0] : diff.size[1];
  const char* prefix = "";
  if (diff.size[0] != diff.size[1] && diff.first_difference == shorter) {
    prefix = diff.size[0] < diff.size[1] ? " (the left file is the start of the right one)"
                                         : " (the right file is the start of the left one)";
  }
  snprintf(text, size, "%s: the files first differ at byte %s (0x%llx)%s. Size %s bytes on the left, %s on the right.",
           why, at, static_cast<unsigned long long>(diff.first_difference), prefix, left, right);
}

// A line number that is negative or past the end gives an empty cell with line -1, which is how a
// row present on one side only leaves the other side blank. The text points into the diff's buffer
// and is bounded by length, so the diff must outlive the cell.
DIFFCELL cell_of(const FileDiff& diff, int side, int32_t line, bool show_end) {
  DIFFCELL cell{-1, nullptr, 0, DFE_NONE};
  if (line < 0 || static_cast<size_t>(line) >= diff.line_count[side]) return cell;
  const DiffLine& l = diff.lines[side][line];
  cell.line = line;
  cell.text = diff.text[side] + l.offset;
  cell.length = l.length;
  if (show_end) cell.end = l.end == DIFF_EOL_NONE ? DFE_NO_NEWLINE : l.end == DIFF_EOL_CRLF ? DFE_CRLF : DFE_LF;
  return cell;
}

// The window's rows; a changed line whose text is the same on both sides
// differs in how it ends, and says so.
DIFFROWITEM* window_rows(const FileDiff& diff) {
  // Null stands both for no rows and for failed memory; show_window tells them apart by row_count.
  if (diff.row_count == 0) return nullptr;
  auto* rows = static_cast<DIFFROWITEM*>(calloc(diff.row_count, sizeof(DIFFROWITEM)));
  if (!rows) return nullptr;
  for (size_t i = 0; i < diff.row_count; ++i) {
    const DiffRow& r = diff.rows[i];
    bool show_end = false;
    if (r.kind == DIFF_CHANGED) {
      const DiffLine& a = diff.lines[0][r.left];
      const DiffLine& b = diff.lines[1][r.right];
      // "a\r\n" against "a\n" has the same text of length 1, so the cells show CRLF and LF. Where
      // the text itself differs, the ends stay DFE_NONE.
      show_end = a.length == b.length && memcmp(diff.text[0] + a.offset, diff.text[1] + b.offset, a.length) == 0;
    }
    rows[i].left = cell_of(diff, 0, r.left, show_end);
    rows[i].right = cell_of(diff, 1, r.right, show_end);
    rows[i].kind = r.kind;
  }
  return rows;
}

std::string host_text(const char* drive_path) {
  std::string host = dos::host_path(drive_path);
  return host.empty() ? std::string(drive_path) : host;
}

int show_window(const FileDiff& diff, const char* name, const char* left_path, const char* right_path) {
  char message[FULL_PATH_MAX + 256];
  describe(diff, message, sizeof message);
  DIFFROWITEM* rows = diff.view == DIFF_VIEW_LINES ? window_rows(diff) : nullptr;
  ULONG* changes = nullptr;
  if (rows && diff.change_count) {
    // Failing to get this array is not fatal: changeCount becomes 0 and the window still opens.
    // Missing rows, in contrast, stop it below.
    changes = static_cast<ULONG*>(calloc(diff.change_count, sizeof(ULONG)));
    for (size_t i = 0; changes && i < diff.change_count; ++i) changes[i] = static_cast<ULONG>(diff.changes[i]);
  }
  // Nothing needs freeing here, because changes is allocated only when rows exists.
  if (diff.view == DIFF_VIEW_LINES && diff.row_count > 0 && !rows) return -1;
  const std::string left = host_text(left_path);
  const std::string right = host_text(right_path);
  DIFFWINDOW view{};
  view.title = name;
  view.leftName = left.c_str();
  view.rightName = right.c_str();
  view.rows = rows;
  view.rowCount = rows ? static_cast<ULONG>(diff.row_count) : 0;
  view.changes = changes;
  view.changeCount = changes ? static_cast<ULONG>(diff.change_count) : 0;
  view.message = message;
  // The view only borrows the strings, message, rows and diff text, so they must all live through
  // this call. Rows and changes are freed right after it.
  const BOOL shown = WinShowDifferences(Panes.main_frame, &view);
  free(rows);
  free(changes);
  return shown ? 1 : -1;
}

}  // namespace

// Returns 1 when the window opened, 0 when nothing was to be done or the user cancelled, and -1
// after a refusal. With from_enter, a record that has no differing file and partner gives a silent
// 0, but later failures are refused aloud as usual.
int pane_show_differences(int side, PaneRecord* record, bool from_enter) {
  HWND container = Panes.container[side];
  if (!record) record = first_selected(container);
  if (!record) {
    if (from_enter) return 0;
    refuse_diff(REFUSAL_NO_SELECTION, nullptr, nullptr);
    return -1;
  }
  if (record->name == record->name_buf) {
    // The header record stands for the folder.
    if (from_enter) return 0;
    refuse_diff(REFUSAL_FOLDER_RECORD, nullptr, nullptr);
    return -1;
  }
  const int other_side = OTHER_SIDE(side);
  const PathSlot* slots[2] = {&PathSlots[SIDE_LEFT], &PathSlots[SIDE_RIGHT]};
  DirRecord* here = find_dir(&DirRing, PathSlots[side].path);
  // A null or empty dir means the other pane shows no listing, so the ring is not searched for it.
  const bool other_shown = PathSlots[other_side].dir && PathSlots[other_side].dir[0];
  DirRecord* there = other_shown ? find_dir(&DirRing, PathSlots[other_side].path) : nullptr;
  const FileNode* node = here ? node_of(here, record) : nullptr;
  if (from_enter && (!node || node->status != FileStatus::differs)) return 0;
  if (!node) {
    refuse_diff(REFUSAL_NOT_FOUND, record->name, PathSlots[side].path);
    return -1;
  }
  if (!there) {
    if (from_enter) return 0;
    refuse_diff(REFUSAL_NO_LISTING, side == SIDE_LEFT ? "right" : "left", nullptr);
    return -1;
  }
  const FileNode* partner = partner_of(node, there);
  if (!partner) {
    if (from_enter) return 0;
    refuse_diff(REFUSAL_NO_PARTNER, node->name, PathSlots[other_side].path);
    return -1;
  }
  if (node->kind != FileKind::regular || partner->kind != FileKind::regular) {
    refuse_diff(REFUSAL_NOT_A_FILE, node->name, nullptr);
    return -1;
  }
  // From here on index 0 is the left pane and 1 the right, whichever pane the command came from.
  // Started on the right, the node goes to index 1 and its partner to 0.
  const FileNode* nodes[2] = {side == SIDE_LEFT ? node : partner, side == SIDE_LEFT ? partner : node};
  char paths[2][FULL_PATH_MAX + 1];
  for (int s = 0; s < 2; ++s) {
    if (listed_path(paths[s], nodes[s]->name, slots[s]) != 1) {
      refuse_diff(REFUSAL_TOO_LONG, nodes[s]->name, slots[s]->path);
      return -1;
    }
  }

  FileDiff diff{};
  int failed = -1;
  WorkProgress progress;
  progress.files_total = 2;
  progress.bytes_total = nodes[0]->size + nodes[1]->size;
  // The lambda captures by reference, so paths, progress and diff are declared outside it and hold
  // the results once the work has ended.
  const int outcome = pane_run_work("Comparing contents", &progress, [&] {
    work_set_current_name(&progress, paths[0]);
    return file_diff_files(paths[0], paths[1], nullptr, &progress, &diff, &failed);
  });
  int result = 0;
  if (outcome == WORK_CANCELLED) {
    result = 0;  // stopped by the user: nothing opens
  } else if (outcome != 1) {
    // Only 1 blames the right file; any other value, including the initial -1, names the left one.
    const int s = failed == 1 ? 1 : 0;
    refuse_diff(REFUSAL_CANNOT_READ, nodes[s]->name, slots[s]->path);
    result = -1;
  } else {
    result = show_window(diff, node->name, paths[0], paths[1]);
    if (result != 1) refuse_diff(REFUSAL_FAILED, node->name, nullptr);
  }
  // Reached after success, failure and cancelling alike, and only after show_window, whose cells
  // point into the diff's text.
  file_diff_free(&diff);
  return result;
}
