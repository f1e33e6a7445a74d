// An array of plain values that grows by doubling; push is false when memory
// runs out, and nothing is lost then.
#pragma once

#include <cstddef>
#include <cstdlib>

template <class T>
struct GrowingArray {
  T* items = nullptr;
  size_t count = 0;
  size_t room = 0;
  GrowingArray() = default;
  GrowingArray(const GrowingArray&) = delete;
  GrowingArray& operator=(const GrowingArray&) = delete;
  ~GrowingArray() { free(items); }
  bool push(const T& value) {
    if (count == room) {
      size_t more = room ? room * 2 : 1024;
      auto* bigger = static_cast<T*>(realloc(items, more * sizeof(T)));
      if (!bigger) return false;
      items = bigger;
      room = more;
    }
    items[count++] = value;
    return true;
  }
};
