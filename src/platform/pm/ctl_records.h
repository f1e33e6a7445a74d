// The records a container hands out: allocated in blocks, one per request,
// and known by address, so that any pointer a caller passes back is checked
// against what was really given out. A block is released with its last record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "pmwin.h"

namespace pm::ctl {

class RecordStore {
 public:
  RecordStore() = default;
  RecordStore(const RecordStore&) = delete;
  RecordStore& operator=(const RecordStore&) = delete;

  // count zero-filled records of size bytes each, linked through
  // preccNextRecord; null when memory runs out.
  PRECORDCORE allocate(size_t size, size_t count);
  // The size of a record given out and not yet freed; 0 for any other pointer.
  size_t size_of(const RECORDCORE* r) const;
  bool owns(const RECORDCORE* r) const { return size_of(r) != 0; }
  bool inserted(const RECORDCORE* r) const;
  // For records this store owns; other pointers are ignored.
  void set_inserted(const RECORDCORE* r, bool on);
  // Marks a record given out and not inserted as inserted and returns its
  // size; 0 (and nothing marked) for any other pointer. One lookup a record.
  size_t claim(const RECORDCORE* r);
  void free(const RECORDCORE* r);

 private:
  enum State : uint8_t { Freed = 0, Allocated = 1, Inserted = 2 };
  // Memory from new[] (mapped 0) or mapped from the kernel (its length).
  struct Release {
    size_t mapped;  // value-initialised: 0
    void operator()(std::byte* p) const;
  };
  using Memory = std::unique_ptr<std::byte[], Release>;
  static Memory zeroed(size_t bytes);
  struct Block {
    Memory memory;
    size_t size = 0;    // of one record
    size_t stride = 0;  // between records
    size_t live = 0;    // records not yet freed
    std::vector<uint8_t> state;
  };
  // The block holding r and r's index in it; null when r is none of ours.
  const Block* find(const RECORDCORE* r, size_t* index) const;
  Block* find(const RECORDCORE* r, size_t* index) {
    return const_cast<Block*>(static_cast<const RecordStore*>(this)->find(r, index));
  }

  std::map<uintptr_t, Block> blocks_;  // by start address
  // The block found last: callers mostly walk the records of one block.
  mutable const std::pair<const uintptr_t, Block>* last_ = nullptr;
};

}  // namespace pm::ctl
