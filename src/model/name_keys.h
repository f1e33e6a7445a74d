// Sort keys of names: the first 16 bytes folded as name_order folds them
// (letters A-Z made lower case, zero padded), as two numbers that order as
// those bytes do. Equal keys leave the order to name_order on the whole names,
// unless both names end within their keys.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

struct NameSortKey {
  uint64_t high;
  uint64_t low;
  bool operator==(const NameSortKey&) const = default;
};

// Every byte from 'A' to 'Z' of eight made lower case, all eight at once.
inline uint64_t fold_letters(uint64_t bytes) {
  const uint64_t ones = 0x0101010101010101ull, high = 0x8080808080808080ull;
  uint64_t low7 = bytes & ~high;
  uint64_t from_a = low7 + ones * (0x80 - 'A');
  uint64_t past_z = low7 + ones * (0x80 - 'Z' - 1);
  uint64_t upper = from_a & ~past_z & ~bytes & high;
  return bytes | (upper >> 2);
}

// No loop over the bytes: the comparison's steps along two listings wait on
// memory, and only short, straight work fits in that wait. whole, when asked
// for, tells whether the name ends within its key.
inline NameSortKey name_sort_key(const char* name, bool* whole = nullptr) {
  size_t length = strnlen(name, 16);
  uint64_t half[2] = {0, 0};
  memcpy(half, name, length);
  if (whole) *whole = length < 16;
  uint64_t first = fold_letters(half[0]), second = fold_letters(half[1]);
  if constexpr (std::endian::native == std::endian::little) {
    first = __builtin_bswap64(first);
    second = __builtin_bswap64(second);
  }
  return NameSortKey{first, second};
}

inline bool key_less(const NameSortKey& a, const NameSortKey& b) {
  return a.high != b.high ? a.high < b.high : a.low < b.low;
}
