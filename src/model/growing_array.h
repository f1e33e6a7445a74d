// An array of plain values that grows by doubling; push and append are false
// when memory runs out, and nothing is lost then.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>

template <class T>
struct GrowingArray {
  T* items = nullptr;
  size_t count = 0;
  size_t room = 0;
  GrowingArray() = default;
  GrowingArray(const GrowingArray&) = delete;
  GrowingArray& operator=(const GrowingArray&) = delete;
  ~GrowingArray() { free(items); }
  bool push(const T& value) { return append(&value, 1); }
  bool append(const T* values, size_t n) {
    if (count + n > room) {
      size_t more = room ? room * 2 : 1024;
      while (count + n > more) more *= 2;
      auto* bigger = static_cast<T*>(realloc(items, more * sizeof(T)));
      if (!bigger) return false;
      items = bigger;
      room = more;
    }
    memcpy(items + count, values, n * sizeof(T));
    count += n;
    return true;
  }
};
