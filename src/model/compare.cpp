// Comparison of two listings: marks every node of the first one.
//
// The candidate of a node is the first node of the second listing, in listing
// order, that satisfies the rule of the flags. Walking the second listing for
// every node costs the product of the lengths; instead an index over the part
// of the second listing read so far answers each question directly with the
// same node the walk would reach, whether or not the listings are sorted.
// Without memory for the index the walk runs as before.
//
// A scan makes its nodes in listing order, but nodes added later by copies and
// moves lie elsewhere, so a step from node to node can be a trip to memory.
// The comparison therefore goes along both listings at once, one node of each
// per step (the two chains of loads overlap), and marks a node while it is
// still at hand: as soon as the part of the second listing read so far decides
// its candidate. A node not yet decided waits among the last few read; one
// still undecided when it leaves them is marked at the end.
#include <cstdlib>
#include <cstring>

#include "growing_array.h"
#include "model.h"
#include "name_keys.h"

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

uint8_t date_failure(const FileNode* node, const FileNode* other) {
  return node->mtime > other->mtime ? MARK_DATE | MARK_NEWER : MARK_DATE;
}

// The MARK_* bits of the tests the candidate fails; 0 when it passes all.
uint8_t failures(const FileNode* node, const FileNode* other, OptionWord flags) {
  if ((flags & COMPARE_NAME) && name_order(node->name, other->name) != 0) return MARK_ONLY_HERE;
  uint8_t why = 0;
  if ((flags & COMPARE_DATE) && strcmp(node->date, other->date) != 0) {
    why |= date_failure(node, other);
  }
  if ((flags & COMPARE_SIZE) && node->size != other->size) why |= MARK_SIZE;
  if ((flags & COMPARE_CRC) && strcmp(node->crc, other->crc) != 0) why |= MARK_CRC;
  return why;
}

void mark(FileNode* node, uint8_t why, int* all_match) {
  node->why = why;
  node->status = why ? FileStatus::differs : FileStatus::matches;
  if (why) *all_match = 0;
}

// Sixteen bytes of a name or CRC text as two numbers.
using Key = NameSortKey;

// A CRC text zero-padded to 16 bytes: equal texts give equal keys and unequal
// texts unequal keys.
Key crc_key(const char* crc) {
  char padded[16] = {};
  memcpy(padded, crc, strnlen(crc, CRC_TEXT_SIZE));
  Key k;
  memcpy(&k.high, padded, 8);
  memcpy(&k.low, padded + 8, 8);
  return k;
}

// A node of the second listing held in an index, with its key.
struct Entry {
  Key key;
  const FileNode* node;
  int64_t size;
};

// Name order of a name (with its key) against an entry's.
int key_order(const Key& k, bool whole, const char* name, const Entry& e) {
  if (k.high != e.key.high) return k.high < e.key.high ? -1 : 1;
  if (k.low != e.key.low) return k.low < e.key.low ? -1 : 1;
  // Equal keys: a name that ends within its key equals the other in name order.
  return whole ? 0 : name_order(name, e.node->name);
}

// The tests of date, size and CRC against the candidate (its name was tested
// against the key).
// Texts in arrays of one size: equal arrays hold equal texts, and only arrays
// that differ (perhaps after the texts' ends) need the walk.
template <size_t N>
bool same_text(const char (&a)[N], const char (&b)[N]) {
  return memcmp(a, b, N) == 0 || strcmp(a, b) == 0;
}

uint8_t rest_failures(const FileNode* node, const Entry& e, OptionWord flags) {
  const FileNode* other = e.node;
  uint8_t why = 0;
  if ((flags & COMPARE_DATE) && !same_text(node->date, other->date)) {
    why |= date_failure(node, other);
  }
  if ((flags & COMPARE_SIZE) && node->size != e.size) why |= MARK_SIZE;
  if ((flags & COMPARE_CRC) && strcmp(node->crc, other->crc) != 0) why |= MARK_CRC;
  return why;
}

// The walk by name stops at the first node not less than the name sought. That
// is the first node that is greater than everything before it (a running
// maximum) and not less than the name, so the index keeps the nodes that raise
// the running maximum, in listing order; their names ascend, and a search by
// halves finds the candidate. Once the largest name read so far is not less
// than a name, no node read later can be its candidate. For a sorted listing
// the index is the listing.
struct NameIndex {
  GrowingArray<Entry> maxima;
  size_t last = 0;  // where the previous search ended
  Key last_key{0, 0};
  bool last_whole = false;
  const char* last_name = nullptr;

  void expect(const FileNode*) const {}

  bool add(const FileNode* node) {
    bool whole;
    Key k = name_sort_key(node->name, &whole);
    size_t count = maxima.count;
    if (count == 0 || key_order(k, whole, node->name, maxima.items[count - 1]) > 0) {
      return maxima.push(Entry{k, node, node->size});
    }
    return true;
  }

  // The first index at or after from whose name is not less than the name, or count.
  size_t gallop(size_t from, const Key& k, bool whole, const char* name) const {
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

  // Marks the node when its candidate is decided: the whole second listing
  // has been read, or its largest name so far is not less than the node's.
  // False while it is not.
  bool settle(FileNode* node, bool all_read, OptionWord flags, int* all_match) {
    bool whole;
    Key k = name_sort_key(node->name, &whole);
    const size_t count = maxima.count;
    // Two listings of the same folder go in step: the node's name is most
    // often the largest read so far.
    int against_largest = count ? key_order(k, whole, node->name, maxima.items[count - 1]) : 1;
    if (against_largest > 0 && !all_read) return false;
    if (against_largest >= 0) {
      last = against_largest == 0 ? count - 1 : count;
    } else {
      // A first listing in name order asks in ascending order, so each search
      // starts where the last one ended and costs a step or two.
      bool ascending = false;
      if (last_name) {
        if (k.high != last_key.high) {
          ascending = k.high > last_key.high;
        } else if (k.low != last_key.low) {
          ascending = k.low > last_key.low;
        } else {
          ascending = (whole && last_whole) || name_order(node->name, last_name) >= 0;
        }
      }
      last = gallop(ascending ? last : 0, k, whole, node->name);
    }
    last_key = k;
    last_whole = whole;
    last_name = node->name;
    bool found = last < count && (against_largest == 0 ||
                                  key_order(k, whole, node->name, maxima.items[last]) == 0);
    mark(node, found ? rest_failures(node, maxima.items[last], flags) : MARK_ONLY_HERE,
         all_match);
    return true;
  }
};

// The first node in listing order for every CRC text of the second listing
// read so far, found through an open-addressing table of entry numbers. Each
// slot also holds eight bits of its key's hash, so a probe past another key
// seldom reads that key's entry; past 16 million entries the slot needs all
// its bits for the number.
struct CrcIndex {
  GrowingArray<Entry> firsts;
  uint32_t* slots = nullptr;  // hash bits | entry number + 1; 0 is free
  size_t mask = 0;
  uint32_t number_bits = 0x00FFFFFF;

  CrcIndex() = default;
  CrcIndex(const CrcIndex&) = delete;
  CrcIndex& operator=(const CrcIndex&) = delete;
  ~CrcIndex() { free(slots); }

  static size_t hash(const Key& k) {
    uint64_t h = (k.high ^ (k.low * 0x9E3779B97F4A7C15ull)) * 0xBF58476D1CE4E5B9ull;
    return static_cast<size_t>(h ^ (h >> 29));
  }
  uint32_t tag(size_t h) const { return static_cast<uint32_t>(h >> 32) & ~number_bits; }
  const Entry& entry(uint32_t slot) const { return firsts.items[(slot & number_bits) - 1]; }

  // The slot holding the key, or the free slot where it belongs.
  size_t find(const Key& k, size_t h) const {
    const uint32_t t = tag(h);
    size_t i = h & mask;
    while (slots[i] && !((slots[i] & ~number_bits) == t && entry(slots[i]).key == k)) {
      i = (i + 1) & mask;
    }
    return i;
  }

  // A table at most half full, twice as large as before.
  bool grow() {
    if (firsts.count > UINT32_MAX / 4) return false;
    if (firsts.count + 1 >= number_bits) number_bits = UINT32_MAX;
    size_t size = mask ? (mask + 1) * 2 : 4096;
    auto* bigger = static_cast<uint32_t*>(calloc(size, sizeof(uint32_t)));
    if (!bigger) return false;
    free(slots);
    slots = bigger;
    mask = size - 1;
    for (size_t n = 0; n < firsts.count; ++n) {
      size_t h = hash(firsts.items[n].key);
      slots[find(firsts.items[n].key, h)] = tag(h) | static_cast<uint32_t>(n + 1);
    }
    return true;
  }

  // Asks for the slot of the node's text ahead of its settle.
  void expect(const FileNode* node) const {
    if (mask) __builtin_prefetch(&slots[hash(crc_key(node->crc)) & mask]);
  }

  bool add(const FileNode* node) {
    if ((2 * (firsts.count + 1) > mask + 1 || firsts.count + 1 >= number_bits) && !grow()) {
      return false;
    }
    Key k = crc_key(node->crc);
    size_t h = hash(k);
    size_t i = find(k, h);
    // An earlier node of the same text stays: the walk stops there first.
    if (slots[i]) return true;
    if (!firsts.push(Entry{k, node, node->size})) return false;
    slots[i] = tag(h) | static_cast<uint32_t>(firsts.count);
    return true;
  }

  // Marks the node when its candidate is decided: the whole second listing
  // has been read, or a node of its CRC text has. False while it is not.
  bool settle(FileNode* node, bool all_read, OptionWord flags, int* all_match) {
    const Entry* e = nullptr;
    if (mask) {
      Key k = crc_key(node->crc);
      size_t i = find(k, hash(k));
      if (slots[i]) e = &entry(slots[i]);
    }
    if (!e && !all_read) return false;
    // Equal keys are equal texts: the CRC test is already passed.
    mark(node, e ? rest_failures(node, *e, flags & ~COMPARE_CRC) : MARK_ONLY_HERE, all_match);
    return true;
  }
};

// Nodes of the first listing read while their candidates were still open: the
// last few wait at hand for the second listing to decide them, older ones are
// marked after both listings have been read.
struct Waiting {
  static constexpr size_t RECENT = 64;
  FileNode* recent[RECENT];
  size_t oldest = 0;
  size_t held = 0;
  GrowingArray<FileNode*> later;
};

// Steps along a listing a few nodes ahead of the comparison, asking for each
// node's memory before the comparison reads it: the only loads the processor
// must wait for are the steps themselves, which overlap across both listings.
struct Fetcher {
  static constexpr int AHEAD = 8;
  const FileNode* node;
  explicit Fetcher(const FileNode* list) : node(list) {
    for (int i = 0; i < AHEAD; ++i) step();
  }
  void step() {
    if (!node) return;
    const char* p = reinterpret_cast<const char*>(node);
    __builtin_prefetch(p + 64, 1);
    __builtin_prefetch(p + 127, 1);
    node = node->next;
  }
};

template <class Index>
bool compare_with(Index& index, FileNode* a, const FileNode* b, OptionWord flags,
                  int* all_match) {
  Waiting waiting;
  Fetcher fetch_a(a), fetch_b(b);
  while (a) {
    fetch_a.step();
    fetch_b.step();
    if (b) {
      if (!index.add(b)) return false;
      b = b->next;
    }
    FileNode* node = a;
    a = a->next;
    if (index.settle(node, b == nullptr, flags, all_match)) continue;
    if (waiting.held < Waiting::RECENT) {
      waiting.recent[(waiting.oldest + waiting.held++) % Waiting::RECENT] = node;
      continue;
    }
    FileNode* old = waiting.recent[waiting.oldest];
    if (!index.settle(old, false, flags, all_match) && !waiting.later.push(old)) return false;
    waiting.recent[waiting.oldest] = node;
    waiting.oldest = (waiting.oldest + 1) % Waiting::RECENT;
  }
  // The rest of the second listing matters only to nodes still waiting.
  if (waiting.held || waiting.later.count) {
    for (; b; b = b->next) {
      if (!index.add(b)) return false;
    }
  }
  for (size_t i = 0; i < waiting.held; ++i) {
    index.settle(waiting.recent[(waiting.oldest + i) % Waiting::RECENT], true, flags, all_match);
  }
  // These lie scattered: each node is asked for well ahead, and what the
  // index will read for it a little later.
  constexpr size_t NODE_AHEAD = 16, INDEX_AHEAD = 8;
  const size_t count = waiting.later.count;
  FileNode* const* later = waiting.later.items;
  for (size_t i = 0; i < count; ++i) {
    if (i + NODE_AHEAD < count) {
      const char* p = reinterpret_cast<const char*>(later[i + NODE_AHEAD]);
      __builtin_prefetch(p, 1);
      __builtin_prefetch(p + 64, 1);
    }
    if (i + INDEX_AHEAD < count) index.expect(later[i + INDEX_AHEAD]);
    index.settle(later[i], true, flags, all_match);
  }
  return true;
}

}  // namespace

int compare_dirs(DirRecord* first, const DirRecord* second, OptionWord flags) {
  if (!first) return 1;
  const FileNode* others = second ? second->files : nullptr;
  int all_match = 1;
  bool indexed = false;
  if (flags & COMPARE_NAME) {
    NameIndex index;
    indexed = compare_with(index, first->files, others, flags, &all_match);
  } else if (flags & COMPARE_CRC) {
    CrcIndex index;
    indexed = compare_with(index, first->files, others, flags, &all_match);
  }
  if (!indexed) {
    all_match = 1;
    for (FileNode* node = first->files; node; node = node->next) {
      const FileNode* candidate = walk_candidate(node, others, flags);
      mark(node, candidate ? failures(node, candidate, flags) : MARK_ONLY_HERE, &all_match);
    }
  }
  first->changed = 0;
  first->compared_flags = flags;
  return all_match;
}

const FileNode* compare_candidate(const FileNode* node, const DirRecord* second,
                                  OptionWord flags) {
  if (!node || !second) return nullptr;
  const FileNode* candidate = walk_candidate(node, second->files, flags);
  if (candidate && (flags & COMPARE_NAME) && name_order(candidate->name, node->name) != 0) {
    return nullptr;
  }
  return candidate;
}
