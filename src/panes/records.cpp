// Pane records: filling them from file nodes, the header record's marks, the
// searches, insertions and removals, and the two sort comparisons.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "../platform/dos/load_trace.h"
#include "../resources/program_state.h"
#include "panes_internal.h"

namespace {

// Longest record name the name comparison looks at.
constexpr int NAME_COMPARE_MAX = 265;
// Largest count one CM_REMOVERECORD can carry in its 16-bit half.
constexpr ULONG REMOVE_CHUNK = 0xFFFF;

// Each byte as the name sort folds it (tolower in the locale of the moment),
// worked out once for a whole listing instead of sixteen calls a name.
struct FoldTable {
  // Indexed by an unsigned byte, so any character of a name has an entry.
  unsigned char to[256];
  FoldTable() {
    for (int c = 0; c < 256; ++c) to[c] = static_cast<unsigned char>(tolower(c) & 0xFF);
  }
};

// Stores the pointer, not a copy, so the text must outlive the record or be its own name_buf. The
// first 16 folded bytes are also packed into two 64-bit words, which lets compare_by_name settle
// most pairs without reading the names. A null name gives an all-zero key.
template <class Fold>
void set_name(PaneRecord* record, char* name, const Fold& fold) {
  record->name = name;
  record->core.pszText = name;
  uint64_t key[2] = {0, 0};
  const unsigned char* c = reinterpret_cast<const unsigned char*>(name ? name : "");
  // The first byte goes into the highest bits, so comparing words gives the same order as
  // comparing bytes. "Ab" folds to 0x61, 0x62 and yields 0x6162000000000000; the unused bytes stay
  // zero and mark the end of a short name.
  for (int i = 0; i < 16 && *c; ++i, ++c) key[i / 8] |= static_cast<uint64_t>(fold(*c)) << (56 - 8 * (i % 8));
  record->name_key[0] = key[0];
  record->name_key[1] = key[1];
  // Ties the key to the text it was built from; compare_by_name ignores the key once name points
  // elsewhere.
  record->key_of = name;
}

// An ordinary record keeps pointing at node->name, so the node must stay alive as long as the
// record is in the container. Code and date texts are copied into the record. A null fold means
// tolower is called per character, which suits a single record.
void fill_from_node(PaneRecord* record, const FileNode* node, uint8_t status, const FoldTable* fold) {
  record->status = status;
  pane_copy_text(record->crc_buf, sizeof(record->crc_buf), node->crc);
  record->crc = record->crc_buf;
  record->icon = pane_icon_for(status);
  record->mtime = node->mtime;
  record->size = node->size;
  // A header record gets its own copy of the name, because pane_mark_listing frees the node it
  // passes as soon as the insertion is done.
  if (status == header_changed || status == header_clean) {
    record->size = -1;
    pane_copy_text(record->name_buf, sizeof(record->name_buf), node->name);
    pane_set_name(record, record->name_buf);
  } else if (fold) {
    set_name(record, const_cast<char*>(node->name), [fold](unsigned char c) { return fold->to[c]; });
  } else {
    pane_set_name(record, const_cast<char*>(node->name));
  }
  pane_copy_text(record->date_buf, sizeof(record->date_buf), node->date);
  record->date = record->date_buf;
}

// With "only differing files" on, a pane leaves out what a comparison found
// matching: its listing's own nodes marked so, or, where the listing itself
// was not compared, the nodes a listing compared against it matched.
struct MatchedNodes {
  // The order holds only after the qsort that ends find_matched_nodes; bsearch in
  // hidden_as_matching depends on it.
  const FileNode** nodes = nullptr;  // in address order
  size_t count = 0;
  MatchedNodes() = default;
  MatchedNodes(const MatchedNodes&) = delete;
  MatchedNodes& operator=(const MatchedNodes&) = delete;
  // Frees the array alone; the nodes belong to their listings. Copying is deleted so that the
  // array has a single owner.
  ~MatchedNodes() { free(nodes); }
};

// Compares instead of subtracting, since the distance between two addresses need not fit in an
// int.
int by_address(const void* a, const void* b) {
  const auto x = reinterpret_cast<uintptr_t>(*static_cast<const FileNode* const*>(a));
  const auto y = reinterpret_cast<uintptr_t>(*static_cast<const FileNode* const*>(b));
  return x < y ? -1 : x > y ? 1 : 0;
}

// Returns 1 with the list filled or left empty, -1 when memory runs out. The list stays empty when
// the filter is off or when dir has a partner, because then the status of its own nodes answers
// the question.
int find_matched_nodes(const DirRecord* dir, MatchedNodes* matched) {
  if (!(compare_flags & SHOW_DIFFERING_ONLY) || dir->partner[0] != '\0') return 1;
  size_t room = 0;
  for (const DirRecord* other = DirRing.next; other != &DirRing; other = other->next) {
    if (other == dir || !is_partner(other, dir)) continue;
    for (const FileNode* node = other->files; node; node = node->next) {
      if (node->status != FileStatus::matches) continue;
      const FileNode* candidate = compare_candidate(node, dir, compare_flags);
      if (!candidate) continue;
      if (matched->count == room) {
        // Room grows 256, 512, 1024 and so on, so repeated copying stays cheap for long listings.
        room = room ? room * 2 : 256;
        auto* more = static_cast<const FileNode**>(realloc(matched->nodes, room * sizeof(FileNode*)));
        // A failed realloc leaves the old block valid and still held by matched, whose destructor
        // frees it.
        if (!more) return -1;
        matched->nodes = more;
      }
      matched->nodes[matched->count++] = candidate;
    }
  }
  if (matched->count) qsort(matched->nodes, matched->count, sizeof(FileNode*), by_address);
  return 1;
}

// Called for both passes of pane_fill, so its answer for a node must not change between them.
bool hidden_as_matching(const DirRecord* dir, const FileNode* node, const MatchedNodes& matched) {
  if (!(compare_flags & SHOW_DIFFERING_ONLY)) return false;
  if (dir->partner[0] != '\0') return node->status == FileStatus::matches;
  // The array holds pointers, so the key is the address of the pointer, matching how by_address
  // reads both arguments. The count test keeps a null array away from bsearch.
  return matched.count && bsearch(&node, matched.nodes, matched.count, sizeof(FileNode*), by_address);
}

// The first record whose text is exactly name; null with *result 0 (none) or -1.
PaneRecord* search_name(HWND container, const char* name, int* result) {
  SEARCHSTRING search{};
  search.cb = sizeof(search);
  search.pszSearch = const_cast<PSZ>(name);
  search.fsPrefix = TRUE;
  search.fsCaseSensitive = TRUE;
  search.usView = CV_DETAIL | CV_EXACTLENGTH;
  MRESULT found = WinSendMsg(container, CM_SEARCHSTRING, MPFROMP(&search), MPFROMLONG(CMA_FIRST));
  if (found == nullptr) {
    *result = 0;
    return nullptr;
  }
  if (pane_failed(found)) {
    *result = -1;
    return nullptr;
  }
  *result = 1;
  return static_cast<PaneRecord*>(PVOIDFROMMR(found));
}

}  // namespace

// Always terminates the target unless size is 0, when nothing is touched. Text that is too long is
// cut: "abcdef" into 4 bytes becomes "abc". A null source gives an empty string.
void pane_copy_text(char* target, size_t size, const char* source) {
  if (size == 0) return;
  size_t n = source ? strnlen(source, size - 1) : 0;
  if (n) memcpy(target, source, n);
  target[n] = '\0';
}

// Folds exactly as FoldTable does, so keys made either way can be compared with each other as long
// as the locale stays the same.
void pane_set_name(PaneRecord* record, char* name) {
  set_name(record, name, [](unsigned char c) { return static_cast<unsigned char>(tolower(c) & 0xFF); });
}

// Takes a raw byte because a record's status holds either a FileStatus value or one of the header
// marks. Any other value means no icon.
HPOINTER pane_icon_for(uint8_t status) {
  switch (status) {
    case header_changed:
      return ChangedHeaderIcon;
    case header_clean:
      return HeaderIcon;
    case static_cast<uint8_t>(FileStatus::differs):
      return DiffersIcon;
    case static_cast<uint8_t>(FileStatus::matches):
      return MatchesIcon;
    default:
      return 0;
  }
}

namespace {

// A chain of count records, not yet counted; null when the control gives none.
PaneRecord* alloc_chain(HWND container, ULONG count) {
  if (count == 0) return nullptr;
  MRESULT chain = WinSendMsg(container, CM_ALLOCRECORD, MPFROMLONG(PANE_RECORD_EXTRA), MPFROMLONG(count));
  if (!pane_is_item(chain)) return nullptr;
  return static_cast<PaneRecord*>(PVOIDFROMMR(chain));
}

}  // namespace

// Gives exactly count linked records or null, never a partial chain.
PaneRecord* pane_alloc_records(HWND container, ULONG count) {
  PaneRecord* chain = alloc_chain(container, count);
  if (!chain) return nullptr;
  // A chain shorter than asked for would leave records unfilled: refuse it.
  PRECORDCORE rec = &chain->core;
  ULONG n = 0;
  // Stops at count + 1, which is enough to recognise a chain that is too long.
  for (PRECORDCORE r = rec; r && n <= count; r = r->preccNextRecord) ++n;
  if (n != count) {
    pane_free_chain(container, reinterpret_cast<PaneRecord*>(rec));
    return nullptr;
  }
  return reinterpret_cast<PaneRecord*>(rec);
}

// For chains that were not inserted; records in the container go through pane_remove_records or
// pane_clear.
void pane_free_chain(HWND container, PaneRecord* first) {
  PRECORDCORE rec = first ? &first->core : nullptr;
  while (rec) {
    // The link must be read before the record holding it is freed.
    PRECORDCORE next = rec->preccNextRecord;
    WinSendMsg(container, CM_FREERECORD, MPFROMP(&rec), MPFROMSHORT(1));
    rec = next;
  }
}

// On 1 the container holds the records; on -1 the caller still owns the chain and has to free it.
int pane_insert_chain(HWND container, PRECORDCORE first, ULONG count) {
  RECORDINSERT insert{};
  insert.cb = sizeof(insert);
  insert.pRecordOrder = reinterpret_cast<PRECORDCORE>(static_cast<uintptr_t>(CMA_FIRST));
  insert.pRecordParent = nullptr;
  insert.fInvalidateRecord = TRUE;
  insert.zOrder = CMA_TOP;
  insert.cRecordsInsert = count;
  MRESULT r = WinSendMsg(container, CM_INSERTRECORD, MPFROMP(first), MPFROMP(&insert));
  return (r != nullptr && !pane_failed(r)) ? 1 : -1;
}

// CMA_FREE releases the records too, so the caller's pointers are dead afterwards. On -1, earlier
// chunks are already gone.
int pane_remove_records(HWND container, PRECORDCORE* records, ULONG count) {
  // Chunks keep the count within its 16 bits; a cut count would leave records
  // behind that still point at names about to be freed.
  ULONG done = 0;
  // A count of 0 must send nothing, since a zero count in this message means every record, as
  // pane_clear uses it. With 70000 records the chunks are 65535 and 4465.
  while (done < count) {
    ULONG n = count - done > REMOVE_CHUNK ? REMOVE_CHUNK : count - done;
    MRESULT r = WinSendMsg(container, CM_REMOVERECORD, MPFROMP(records + done),
                           MPFROM2SHORT(n, CMA_FREE | CMA_INVALIDATE));
    if (pane_failed(r)) return -1;
    done += n;
  }
  return 1;
}

// Counts the visible nodes, allocates that many records in one request, fills them and inserts
// them as one chain. It adds to what the container holds; emptying it first is pane_clear's work.
// A missing container or listing counts as success.
int pane_fill(HWND container, const DirRecord* dir) {
  if (!container || !dir) return 1;
  const LoadTraceSpan trace("fill start", "fill end");
  Panes.listing[pane_side_of(container)] = dir;
  MatchedNodes matched;
  if (find_matched_nodes(dir, &matched) != 1) return -1;
  ULONG count = 0;
  for (const FileNode* node = dir->files; node; node = node->next) {
    // This test must stay the same as the one in the filling loop, or the count and the chain no
    // longer agree.
    if (node->kind == FileKind::regular && !hidden_as_matching(dir, node, matched)) ++count;
  }
  if (count == 0) {
    pane_show_marks(container);
    return 1;
  }

  // The chain is counted while it is filled: a million records are then
  // walked once, not twice.
  PaneRecord* first = alloc_chain(container, count);
  if (!first) {
    pane_show_marks(container);
    return -1;
  }
  // Without a partner the listing was not compared itself, so its records are shown as unmarked
  // whatever the nodes say.
  bool compared = dir->partner[0] != '\0';
  const FoldTable fold;
  PaneRecord* record = first;
  ULONG filled = 0;
  for (const FileNode* node = dir->files; node && filled < count; node = node->next) {
    if (node->kind != FileKind::regular || hidden_as_matching(dir, node, matched)) continue;
    if (!record) break;
    uint8_t status = compared ? static_cast<uint8_t>(node->status) : static_cast<uint8_t>(FileStatus::unmarked);
    fill_from_node(record, node, status, &fold);
    record = reinterpret_cast<PaneRecord*>(record->core.preccNextRecord);
    ++filled;
  }
  // A chain shorter or longer than asked for would leave records unfilled.
  if (filled != count || record) {
    pane_free_chain(container, first);
    pane_show_marks(container);
    return -1;
  }
  if (pane_insert_chain(container, &first->core, count) != 1) {
    pane_free_chain(container, first);
    pane_show_marks(container);
    return -1;
  }
  pane_show_marks(container);
  return 1;
}

// Uses the node's status byte as it stands, without looking at a partner, which is how
// pane_mark_listing passes a header mark through. The name is borrowed from the node unless the
// status is one of those marks.
int pane_insert_node(HWND container, const FileNode* node) {
  if (!container) return 1;
  if (!node) return -1;
  PaneRecord* record = pane_alloc_records(container, 1);
  if (!record) return -1;
  fill_from_node(record, node, static_cast<uint8_t>(node->status), nullptr);
  if (pane_insert_chain(container, &record->core, 1) != 1) {
    pane_free_chain(container, record);
    return -1;
  }
  return 1;
}

int pane_insert_header(HWND container, const DirRecord* dir) {
  if (!dir) return -1;
  PaneRecord* record = pane_alloc_records(container, 1);
  if (!record) return -1;
  record->status = header_prepared;
  record->crc_buf[0] = '\0';
  record->crc = record->crc_buf;
  // Chosen from the listing's changed state directly, not through pane_icon_for.
  record->icon = dir->changed ? ChangedHeaderIcon : HeaderIcon;
  pane_copy_text(record->name_buf, sizeof(record->name_buf), ".");
  pane_set_name(record, record->name_buf);
  pane_copy_text(record->date_buf, sizeof(record->date_buf), dir->date);
  record->date = record->date_buf;
  record->mtime = 0;
  record->size = -1;
  if (pane_insert_chain(container, &record->core, 1) != 1) {
    pane_free_chain(container, record);
    return -1;
  }
  return 1;
}

// Changes the header's mark by replacing its record: the old values are carried over in a
// temporary node, the record is removed and a new one is inserted from that node.
int pane_mark_listing(HWND container, DirRecord* dir, int flag) {
  if (!container) return 1;
  if (!dir) return -1;
  int found = 0;
  PaneRecord* header = search_name(container, ".", &found);
  // Both sides are reduced to true or false, so any nonzero flag equals any nonzero changed.
  // Nothing to change is a success even if no header was found.
  if ((dir->changed != 0) == (flag != 0)) return 1;
  if (found != 1) return -1;

  // The name sits at the end of the node, so room for "." and its terminator is added.
  FileNode* node = static_cast<FileNode*>(calloc(1, sizeof(FileNode) + sizeof(".")));
  if (!node) return -1;
  node->next = nullptr;
  node->mtime = header->mtime;
  pane_copy_text(node->crc, sizeof(node->crc), header->crc_buf);
  node->status = static_cast<FileStatus>(flag ? header_changed : header_clean);
  node->kind = FileKind::directory;
  pane_copy_text(node->date, sizeof(node->date), header->date_buf);
  memcpy(node->name, ".", sizeof("."));

  // Everything needed from header has been copied by now; the removal frees that record.
  PRECORDCORE old = &header->core;
  int result = pane_remove_records(container, &old, 1);
  if (result == 1) result = pane_insert_node(container, node);
  free(node);
  dir->changed = dir->changed ? 0 : 1;
  pane_show_marks(container);
  return result;
}

// Accepts a bare name or a path; "C:\DIR\A.TXT" looks for "A.TXT". Returns 1 when removed, 0 when
// there is no such record or no name, -1 on failure.
int pane_remove_name(HWND container, const char* name) {
  if (!container) return 1;
  if (!name) return 0;
  char text[266];
  pane_copy_text(text, sizeof(text), name);
  const char* slash = strrchr(text, '\\');
  const char* sought = slash ? slash + 1 : text;
  int found = 0;
  PaneRecord* record = search_name(container, sought, &found);
  if (found != 1) return found;
  PRECORDCORE rec = &record->core;
  return pane_remove_records(container, &rec, 1);
}

// Records point at names inside the listing's nodes, so the pane has to be cleared before those
// nodes are freed.
int pane_clear(HWND container) {
  if (!container) return 1;
  const LoadTraceSpan trace("clear start", "clear end");
  // No array and a count of 0 ask for all records at once.
  MRESULT r = WinSendMsg(container, CM_REMOVERECORD, nullptr, MPFROM2SHORT(0, CMA_FREE | CMA_INVALIDATE));
  if (pane_failed(r)) return -1;
  Panes.listing[pane_side_of(container)] = nullptr;
  pane_show_marks(container);
  return 1;
}

// Compares the packed keys first and walks the texts only when the keys are unusable or the first
// 16 folded bytes are equal. A null record or name sorts as an empty one.
SHORT compare_by_name(PRECORDCORE first, PRECORDCORE second, PVOID) {
  const PaneRecord* a = reinterpret_cast<const PaneRecord*>(first);
  const PaneRecord* b = reinterpret_cast<const PaneRecord*>(second);
  int from = 0;
  if (a && b && a->name && b->name && a->key_of == a->name && b->key_of == b->name) {
    for (int word = 0; word < 2; ++word) {
      const uint64_t x = a->name_key[word];
      const uint64_t y = b->name_key[word];
      // The first differing folded byte decides, as in the walk below.
      if (x != y) {
        // Rounds the highest differing bit down to its byte. "file1" and "file2" first differ in
        // byte 4: 38 leading zeros round to 32, the shift is 24, and 0x31 - 0x32 gives -1.
        const int shift = 56 - (__builtin_clzll(x ^ y) & ~7);
        return static_cast<SHORT>(static_cast<int>((x >> shift) & 0xFF) - static_cast<int>((y >> shift) & 0xFF));
      }
      // Equal keys holding a name's end hold both whole names.
      if ((x & 0xFF) == 0) return 0;
    }
    // Both names have at least 16 characters here, so starting the walk at index 16 stays within
    // them, at worst on the terminator.
    from = 16;
  }
  const unsigned char* x = reinterpret_cast<const unsigned char*>(a && a->name ? a->name : "");
  const unsigned char* y = reinterpret_cast<const unsigned char*>(b && b->name ? b->name : "");
  for (int i = from; i < NAME_COMPARE_MAX; ++i) {
    // Equal bytes fold alike in any locale, so only differing bytes need tolower.
    if (x[i] == y[i]) {
      if (x[i] == 0) return 0;
      continue;
    }
    int cx = tolower(x[i]);
    int cy = tolower(y[i]);
    // Bytes that differ but fold alike, such as 'A' and 'a', let the walk go on.
    if (cx != cy || cy == 0) return static_cast<SHORT>(cx - cy);
  }
  return 0;
}

// Both records must be non-null. Times are compared, not subtracted, because a difference might
// not fit in a SHORT.
SHORT compare_by_time(PRECORDCORE first, PRECORDCORE second, PVOID) {
  const PaneRecord* a = reinterpret_cast<const PaneRecord*>(first);
  const PaneRecord* b = reinterpret_cast<const PaneRecord*>(second);
  if (a->mtime > b->mtime) return 1;
  if (a->mtime < b->mtime) return -1;
  return 0;
}
