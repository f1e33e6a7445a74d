// Comparison of two listings: marks every node of the first one.
//
// The candidate of a node is the first node of the second listing, in listing
// order, that satisfies the rule of the flags. Walking the second listing for
// every node costs the product of the lengths; instead one index over the second
// listing answers each question directly with the same node the walk would
// reach, whether or not the listing is sorted. Without memory for the index the
// walk runs as before.
#include <cstdlib>
#include <cstring>

#include "model.h"

namespace {

// Below this length of the second listing the walk is as fast as any index.
constexpr size_t INDEX_MIN = 16;

const FileNode* walk_candidate(const FileNode* node, const FileNode* list, OptionWord flags) {
  // With the name bit (alone or with CRC) the candidate is the node of the same
  // name; another node that merely shares the CRC text never stands in for it.
  if (flags & COMPARE_NAME) {
    while (list && name_order(list->name, node->name) < 0) list = list->next;
    return list;
  }
  if (flags & COMPARE_CRC) {
    while (list && strcmp(list->crc, node->crc) != 0) list = list->next;
    return list;
  }
  return nullptr;
}

bool passes(const FileNode* node, const FileNode* other, OptionWord flags) {
  if ((flags & COMPARE_NAME) && name_order(node->name, other->name) != 0) return false;
  if ((flags & COMPARE_DATE) && strcmp(node->date, other->date) != 0) return false;
  if ((flags & COMPARE_SIZE) && node->size != other->size) return false;
  if ((flags & COMPARE_CRC) && strcmp(node->crc, other->crc) != 0) return false;
  return true;
}

size_t length_of(const FileNode* list) {
  size_t n = 0;
  for (; list; list = list->next) ++n;
  return n;
}

// The walk by name stops at the first node not less than the name sought. That
// is the first node that is greater than everything before it (a running
// maximum) and not less than the name, so the index keeps the nodes that raise
// the running maximum, in listing order; their names ascend, and a search by
// halves finds the candidate. For a sorted listing the index is the listing.
struct NameIndex {
  const FileNode** maxima = nullptr;
  size_t count = 0;
  size_t last = 0;             // where the previous search ended
  const char* last_name = nullptr;

  bool build(const FileNode* list, size_t length) {
    maxima = static_cast<const FileNode**>(malloc(length * sizeof *maxima));
    if (!maxima) return false;
    for (; list; list = list->next) {
      if (count == 0 || name_order(list->name, maxima[count - 1]->name) > 0) {
        maxima[count++] = list;
      }
    }
    return true;
  }

  bool below(size_t i, const char* name) const { return name_order(maxima[i]->name, name) < 0; }

  // The first index at or after from whose name is not less than name, or count.
  size_t gallop(size_t from, const char* name) const {
    size_t lo = from, step = 1;
    while (lo < count && below(lo, name)) {
      size_t probe = lo + step;
      if (probe >= count || !below(probe, name)) {
        // The answer lies in (lo, min(probe, count)].
        size_t hi = probe < count ? probe : count;
        ++lo;
        while (lo < hi) {
          size_t mid = lo + (hi - lo) / 2;
          if (below(mid, name)) {
            lo = mid + 1;
          } else {
            hi = mid;
          }
        }
        return lo;
      }
      lo = probe;
      step *= 2;
    }
    return lo;
  }

  const FileNode* candidate(const char* name) {
    // A first listing in name order asks in ascending order, so each search
    // starts where the last one ended and costs a step or two.
    size_t from = (last_name && name_order(name, last_name) >= 0) ? last : 0;
    last = gallop(from, name);
    last_name = name;
    return last < count ? maxima[last] : nullptr;
  }

  ~NameIndex() { free(maxima); }
};

// CRC texts as fixed-width keys: the text zero-padded to 16 bytes, so equal
// texts are equal keys and unequal texts unequal keys.
struct CrcKey {
  uint64_t a, b;
  bool operator==(const CrcKey&) const = default;
};

CrcKey key_of(const char* crc) {
  char padded[16] = {};
  memcpy(padded, crc, strnlen(crc, CRC_TEXT_SIZE));
  CrcKey k;
  memcpy(&k.a, padded, 8);
  memcpy(&k.b, padded + 8, 8);
  return k;
}

// The first node in listing order for every CRC text of the second listing,
// in an open-addressing table.
struct CrcIndex {
  struct Slot {
    CrcKey key;
    const FileNode* node;  // null: free
  };
  Slot* slots = nullptr;
  size_t mask = 0;

  static size_t hash(const CrcKey& k) {
    uint64_t h = (k.a ^ (k.b * 0x9E3779B97F4A7C15ull)) * 0xBF58476D1CE4E5B9ull;
    return static_cast<size_t>(h ^ (h >> 31));
  }

  bool build(const FileNode* list, size_t length) {
    size_t size = 16;
    while (size < 2 * length) size *= 2;
    slots = static_cast<Slot*>(calloc(size, sizeof *slots));
    if (!slots) return false;
    mask = size - 1;
    for (; list; list = list->next) {
      CrcKey k = key_of(list->crc);
      size_t i = hash(k) & mask;
      while (slots[i].node && !(slots[i].key == k)) i = (i + 1) & mask;
      // An earlier node of the same text stays: the walk stops there first.
      if (!slots[i].node) slots[i] = {k, list};
    }
    return true;
  }

  const FileNode* candidate(const char* crc) const {
    CrcKey k = key_of(crc);
    for (size_t i = hash(k) & mask; slots[i].node; i = (i + 1) & mask) {
      if (slots[i].key == k) return slots[i].node;
    }
    return nullptr;
  }

  ~CrcIndex() { free(slots); }
};

int mark(FileNode* node, const FileNode* candidate, OptionWord flags) {
  node->status = FileStatus::differs;
  if (candidate && passes(node, candidate, flags)) {
    node->status = FileStatus::matches;
    return 1;
  }
  return 0;
}

}  // namespace

int compare_dirs(DirRecord* first, const DirRecord* second, OptionWord flags) {
  if (!first) return 1;
  const FileNode* others = second ? second->files : nullptr;
  int all_match = 1;
  size_t length = (flags & (COMPARE_NAME | COMPARE_CRC)) ? length_of(others) : 0;

  if (length >= INDEX_MIN && (flags & COMPARE_NAME)) {
    NameIndex index;
    if (index.build(others, length)) {
      for (FileNode* node = first->files; node; node = node->next) {
        if (!mark(node, index.candidate(node->name), flags)) all_match = 0;
      }
      first->changed = 0;
      return all_match;
    }
  } else if (length >= INDEX_MIN && (flags & COMPARE_CRC)) {
    CrcIndex index;
    if (index.build(others, length)) {
      for (FileNode* node = first->files; node; node = node->next) {
        if (!mark(node, index.candidate(node->crc), flags)) all_match = 0;
      }
      first->changed = 0;
      return all_match;
    }
  }

  for (FileNode* node = first->files; node; node = node->next) {
    if (!mark(node, walk_candidate(node, others, flags), flags)) all_match = 0;
  }
  first->changed = 0;
  return all_match;
}
