// Comparison of two listings: marks every node of the first one.
//
// The candidate of a node is the first node of the second listing, in listing
// order, that satisfies the rule of the flags. Walking the second listing for
// every node costs the product of the lengths; instead one index over the second
// listing answers each question directly with the same node the walk would
// reach, whether or not the listing is sorted. Without memory for the index the
// walk runs as before.
//
// The nodes of a listing lie scattered in memory (a scan sorts them after
// allocating them in the directory's order), so every visit to a node costs a
// trip to memory. The index therefore copies what the tests read of each node
// it holds, and a comparison visits each node of both listings once.
#include <cstdlib>
#include <cstring>

#include "model.h"

namespace {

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

// The first 16 bytes of a name in name order's terms (letters folded, zero
// padded), as two numbers that order as the names do wherever the names differ
// within those bytes. A name shorter than 16 bytes is wholly in its key.
struct NameKey {
  uint64_t hi, lo;
  bool operator==(const NameKey&) const = default;
};

NameKey name_key(const char* name, bool* whole) {
  unsigned char bytes[16] = {};
  int i = 0;
  for (; i < 16 && name[i]; ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    bytes[i] = (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
  }
  *whole = i < 16;
  NameKey k{0, 0};
  for (int j = 0; j < 8; ++j) k.hi = (k.hi << 8) | bytes[j];
  for (int j = 8; j < 16; ++j) k.lo = (k.lo << 8) | bytes[j];
  return k;
}

// What the tests read of a node of the second listing, copied into the index.
struct Entry {
  NameKey key;
  int64_t size;
  const FileNode* node;
  char crc[CRC_TEXT_SIZE];
  char date[DATE_TEXT_SIZE];
};

// A growing array of entries; false when memory runs out.
struct Entries {
  Entry* items = nullptr;
  size_t count = 0;
  size_t room = 0;
  bool grow();
  ~Entries();
};

bool Entries::grow() {
  size_t more = room ? room * 2 : 1024;
  auto* bigger = static_cast<Entry*>(realloc(items, more * sizeof(Entry)));
  if (!bigger) return false;
  items = bigger;
  room = more;
  return true;
}

Entries::~Entries() { free(items); }

void fill_entry(Entry* e, const FileNode* node, const NameKey& key) {
  e->key = key;
  e->size = node->size;
  e->node = node;
  memcpy(e->crc, node->crc, sizeof e->crc);
  memcpy(e->date, node->date, sizeof e->date);
}

// Name order of a node's name (with its key) against an entry's.
int key_order(const NameKey& k, bool whole, const char* name, const Entry& e) {
  if (k.hi != e.key.hi) return k.hi < e.key.hi ? -1 : 1;
  if (k.lo != e.key.lo) return k.lo < e.key.lo ? -1 : 1;
  // Equal keys: a name that ends within its key equals the other in name order.
  return whole ? 0 : name_order(name, e.node->name);
}

bool entry_passes(const FileNode* node, const NameKey& key, bool whole, const Entry& e,
                  OptionWord flags) {
  if ((flags & COMPARE_NAME) && key_order(key, whole, node->name, e) != 0) return false;
  if ((flags & COMPARE_DATE) && strcmp(node->date, e.date) != 0) return false;
  if ((flags & COMPARE_SIZE) && node->size != e.size) return false;
  if ((flags & COMPARE_CRC) && strcmp(node->crc, e.crc) != 0) return false;
  return true;
}

// The walk by name stops at the first node not less than the name sought. That
// is the first node that is greater than everything before it (a running
// maximum) and not less than the name, so the index keeps the nodes that raise
// the running maximum, in listing order; their names ascend, and a search by
// halves finds the candidate. For a sorted listing the index is the listing.
struct NameIndex {
  Entries maxima;
  size_t last = 0;  // where the previous search ended
  NameKey last_key{0, 0};
  bool last_whole = false;
  const char* last_name = nullptr;

  bool add(const FileNode* node) {
    bool whole;
    NameKey k = name_key(node->name, &whole);
    size_t& count = maxima.count;
    if (count == 0 || key_order(k, whole, node->name, maxima.items[count - 1]) > 0) {
      if (count == maxima.room && !maxima.grow()) return false;
      fill_entry(&maxima.items[count++], node, k);
    }
    return true;
  }
  bool finish() { return true; }

  // The first index at or after from whose name is not less than the name, or count.
  size_t gallop(size_t from, const NameKey& k, bool whole, const char* name) const {
    const size_t count = maxima.count;
    auto below = [&](size_t i) { return key_order(k, whole, name, maxima.items[i]) > 0; };
    size_t lo = from, step = 1;
    while (lo < count && below(lo)) {
      size_t probe = lo + step;
      if (probe >= count || !below(probe)) {
        // The answer lies in (lo, min(probe, count)].
        size_t hi = probe < count ? probe : count;
        ++lo;
        while (lo < hi) {
          size_t mid = lo + (hi - lo) / 2;
          if (below(mid)) {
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

  const Entry* candidate(const NameKey& k, bool whole, const char* name) {
    // A first listing in name order asks in ascending order, so each search
    // starts where the last one ended and costs a step or two.
    bool ascending = false;
    if (last_name) {
      if (k.hi != last_key.hi) {
        ascending = k.hi > last_key.hi;
      } else if (k.lo != last_key.lo) {
        ascending = k.lo > last_key.lo;
      } else {
        ascending = (whole && last_whole) || name_order(name, last_name) >= 0;
      }
    }
    last = gallop(ascending ? last : 0, k, whole, name);
    last_key = k;
    last_whole = whole;
    last_name = name;
    return last < maxima.count ? &maxima.items[last] : nullptr;
  }
};

// The first node in listing order for every CRC text of the second listing:
// the entries in listing order, one per text, found through an open-addressing
// table of entry numbers.
struct CrcIndex {
  Entries entries;
  uint32_t* slots = nullptr;  // entry number + 1; 0 is free
  size_t mask = 0;

  // The text zero-padded to 16 bytes: equal texts give equal keys and unequal
  // texts unequal keys.
  static NameKey crc_key(const char* crc) {
    char padded[16] = {};
    memcpy(padded, crc, strnlen(crc, CRC_TEXT_SIZE));
    NameKey k;
    memcpy(&k.hi, padded, 8);
    memcpy(&k.lo, padded + 8, 8);
    return k;
  }

  static size_t hash(const NameKey& k) {
    uint64_t h = (k.hi ^ (k.lo * 0x9E3779B97F4A7C15ull)) * 0xBF58476D1CE4E5B9ull;
    return static_cast<size_t>(h ^ (h >> 29));
  }

  // Every node is copied in one pass along the listing; the table is then made
  // over the copies, which lie together.
  bool add(const FileNode* node) {
    if (entries.count == entries.room && !entries.grow()) return false;
    fill_entry(&entries.items[entries.count++], node, crc_key(node->crc));
    return true;
  }

  bool finish() {
    if (entries.count > UINT32_MAX / 4) return false;
    size_t size = 16;
    while (size < 2 * entries.count) size *= 2;
    slots = static_cast<uint32_t*>(calloc(size, sizeof *slots));
    if (!slots) return false;
    mask = size - 1;
    for (size_t n = 0; n < entries.count; ++n) {
      const NameKey& k = entries.items[n].key;
      size_t i = hash(k) & mask;
      while (slots[i] && !(entries.items[slots[i] - 1].key == k)) i = (i + 1) & mask;
      // An earlier node of the same text stays: the walk stops there first.
      if (!slots[i]) slots[i] = static_cast<uint32_t>(n + 1);
    }
    return true;
  }

  const Entry* candidate(const char* crc) const {
    NameKey k = crc_key(crc);
    for (size_t i = hash(k) & mask; slots[i]; i = (i + 1) & mask) {
      if (entries.items[slots[i] - 1].key == k) return &entries.items[slots[i] - 1];
    }
    return nullptr;
  }

  ~CrcIndex() { free(slots); }
};

// The nodes of the first listing in listing order.
struct Nodes {
  FileNode** items = nullptr;
  size_t count = 0;
  size_t room = 0;
  bool push(FileNode* node) {
    if (count == room) {
      size_t more = room ? room * 2 : 1024;
      auto* bigger = static_cast<FileNode**>(realloc(items, more * sizeof *items));
      if (!bigger) return false;
      items = bigger;
      room = more;
    }
    items[count++] = node;
    return true;
  }
  ~Nodes() { free(items); }
};

// One pass along both listings at once: the two chains of node-to-node steps
// are independent, so the processor fetches from both together, and the first
// listing is then read through an array that can be fetched ahead.
template <class Index>
bool gather(Index& index, FileNode* a, const FileNode* b, Nodes& nodes) {
  while (a || b) {
    if (a) {
      if (!nodes.push(a)) return false;
      a = a->next;
    }
    if (b) {
      if (!index.add(b)) return false;
      b = b->next;
    }
  }
  return index.finish();
}

inline void fetch_ahead(const Nodes& nodes, size_t i) {
  constexpr size_t AHEAD = 8;
  if (i + AHEAD < nodes.count) {
    const char* p = reinterpret_cast<const char*>(nodes.items[i + AHEAD]);
    __builtin_prefetch(p, 1);
    __builtin_prefetch(p + 64, 1);
  }
}

}  // namespace

int compare_dirs(DirRecord* first, const DirRecord* second, OptionWord flags) {
  if (!first) return 1;
  const FileNode* others = second ? second->files : nullptr;
  int all_match = 1;
  if (flags & COMPARE_NAME) {
    NameIndex index;
    Nodes nodes;
    if (gather(index, first->files, others, nodes)) {
      for (size_t i = 0; i < nodes.count; ++i) {
        fetch_ahead(nodes, i);
        FileNode* node = nodes.items[i];
        bool whole;
        NameKey k = name_key(node->name, &whole);
        const Entry* e = index.candidate(k, whole, node->name);
        bool ok = e && entry_passes(node, k, whole, *e, flags);
        node->status = ok ? FileStatus::matches : FileStatus::differs;
        if (!ok) all_match = 0;
      }
      first->changed = 0;
      return all_match;
    }
  } else if (flags & COMPARE_CRC) {
    CrcIndex index;
    Nodes nodes;
    if (gather(index, first->files, others, nodes)) {
      for (size_t i = 0; i < nodes.count; ++i) {
        fetch_ahead(nodes, i);
        FileNode* node = nodes.items[i];
        const Entry* e = index.candidate(node->crc);
        // Without the name bit the name key takes no part in the tests.
        bool ok = e && entry_passes(node, NameKey{0, 0}, true, *e, flags);
        node->status = ok ? FileStatus::matches : FileStatus::differs;
        if (!ok) all_match = 0;
      }
      first->changed = 0;
      return all_match;
    }
  }

  for (FileNode* node = first->files; node; node = node->next) {
    const FileNode* candidate = walk_candidate(node, others, flags);
    bool ok = candidate && passes(node, candidate, flags);
    node->status = ok ? FileStatus::matches : FileStatus::differs;
    if (!ok) all_match = 0;
  }
  first->changed = 0;
  return all_match;
}
