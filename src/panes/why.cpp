// What a pane says about its marks: the counts of its listing in its title,
// the words of the record under the cursor below them, and the tips of its
// records.
#include <cstdio>
#include <cstring>

#include "../resources/ids.h"
#include "../resources/program_state.h"
#include "panes_internal.h"

namespace {

// The header keeps its name "." in its own buffer; file records share their node's.
bool is_file(const PaneRecord* record) { return record && record->name && record->name != record->name_buf; }

// A file record shares its node's name, so the node is the one around it.
// Records go before their nodes, so the node lives as long as the record.
const FileNode* node_of_record(const PaneRecord* record) {
  if (!is_file(record)) return nullptr;
  return reinterpret_cast<const FileNode*>(record->name - offsetof(FileNode, name));
}

void show_title(HWND container, int side) {
  CNRINFO info{};
  info.pszCnrTitle = Panes.title[side];
  WinSendMsg(container, CM_SETCNRINFO, MPFROMP(&info), MPFROMLONG(CMA_CNRTITLE));
}

}  // namespace

int pane_side_of(HWND container) {
  if (!container) return 0;
  if (container == Panes.container[SIDE_LEFT]) return SIDE_LEFT;
  if (container == Panes.container[SIDE_RIGHT]) return SIDE_RIGHT;
  return 0;
}

int pane_record_words(HWND container, const PaneRecord* record, char* buffer, size_t size) {
  if (!buffer || size == 0) return -1;
  buffer[0] = '\0';
  const int side = pane_side_of(container);
  const DirRecord* listing = Panes.listing[side];
  if (!side || !record || !listing || Panes.work_running) return -1;
  if (!is_file(record)) {
    pane_copy_text(buffer, size, Panes.counts[side]);
    return buffer[0] ? 1 : -1;
  }
  // The record's own status tells whether its listing counts as compared.
  if (record->status == static_cast<uint8_t>(FileStatus::unmarked)) {
    pane_copy_text(buffer, size, "not compared");
    return 1;
  }
  const FileNode* node = node_of_record(record);
  if (!node) return -1;
  mark_words(buffer, size, node, partner_listing(&DirRing, listing), listing->compared_flags);
  return 1;
}

void pane_show_cursor_words(HWND container) {
  const int side = pane_side_of(container);
  if (!side) return;
  char words[MARK_WORDS_SIZE];
  words[0] = '\0';
  const PaneRecord* record = nullptr;
  MRESULT found = WinSendMsg(container, CM_QUERYRECORDEMPHASIS, MPFROMLONG(CMA_FIRST), MPFROMSHORT(CRA_CURSORED));
  if (pane_is_item(found)) record = static_cast<const PaneRecord*>(PVOIDFROMMR(found));
  if (is_file(record) && pane_record_words(container, record, words, sizeof words) != 1) words[0] = '\0';
  // Two lines always, so that the records do not move as the cursor does.
  char title[PANE_TITLE_SIZE];
  if (is_file(record) && words[0]) {
    snprintf(title, sizeof title, "%s\n%s: %s", Panes.counts[side], record->name, words);
  } else {
    snprintf(title, sizeof title, "%s\n ", Panes.counts[side]);
  }
  pane_copy_text(Panes.title[side], sizeof Panes.title[side], title);
  show_title(container, side);
}

void pane_show_marks(HWND container) {
  const int side = pane_side_of(container);
  if (!side) return;
  Panes.counts[side][0] = '\0';
  if (const DirRecord* listing = Panes.listing[side]) {
    MarkCounts counts;
    count_marks(listing, &counts);
    count_words(Panes.counts[side], sizeof Panes.counts[side], &counts);
  }
  pane_show_cursor_words(container);
}
