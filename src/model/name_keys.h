// Sort keys of names: the first 16 bytes folded as name_order folds them, as
// two numbers that order as those bytes do. Equal keys leave the order to
// name_order on the whole names.
#pragma once

#include <cstdint>

struct NameSortKey {
  uint64_t high;
  uint64_t low;
};

NameSortKey name_sort_key(const char* name);

inline bool key_less(const NameSortKey& a, const NameSortKey& b) {
  return a.high != b.high ? a.high < b.high : a.low < b.low;
}
