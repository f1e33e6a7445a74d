#include "ctl_records.h"

#include <new>

namespace pm::ctl {

PRECORDCORE RecordStore::allocate(size_t size, size_t count) {
  if (size < sizeof(RECORDCORE) || count == 0) return nullptr;
  constexpr size_t align = alignof(std::max_align_t);
  const size_t stride = (size + align - 1) / align * align;
  if (count > SIZE_MAX / stride) return nullptr;
  try {
    Block block;
    block.memory.reset(new std::byte[stride * count]());
    block.size = size;
    block.stride = stride;
    block.live = count;
    block.state.assign(count, Allocated);
    std::byte* start = block.memory.get();
    PRECORDCORE prev = nullptr;
    for (size_t i = 0; i < count; ++i) {
      auto* r = reinterpret_cast<PRECORDCORE>(start + stride * i);
      r->cb = sizeof(RECORDCORE);
      if (prev) prev->preccNextRecord = r;
      prev = r;
    }
    blocks_.emplace(reinterpret_cast<uintptr_t>(start), std::move(block));
    return reinterpret_cast<PRECORDCORE>(start);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

const RecordStore::Block* RecordStore::find(const RECORDCORE* r, size_t* index) const {
  const auto at = reinterpret_cast<uintptr_t>(r);
  auto it = blocks_.upper_bound(at);
  if (r == nullptr || it == blocks_.begin()) return nullptr;
  --it;
  const Block& b = it->second;
  const uintptr_t offset = at - it->first;
  if (offset % b.stride != 0) return nullptr;
  const size_t i = offset / b.stride;
  if (i >= b.state.size() || b.state[i] == Freed) return nullptr;
  *index = i;
  return &b;
}

size_t RecordStore::size_of(const RECORDCORE* r) const {
  size_t i = 0;
  const Block* b = find(r, &i);
  return b ? b->size : 0;
}

bool RecordStore::inserted(const RECORDCORE* r) const {
  size_t i = 0;
  const Block* b = find(r, &i);
  return b && b->state[i] == Inserted;
}

void RecordStore::set_inserted(const RECORDCORE* r, bool on) {
  size_t i = 0;
  if (Block* b = find(r, &i)) b->state[i] = on ? Inserted : Allocated;
}

void RecordStore::free(const RECORDCORE* r) {
  size_t i = 0;
  Block* b = find(r, &i);
  if (!b) return;
  b->state[i] = Freed;
  if (--b->live == 0) blocks_.erase(reinterpret_cast<uintptr_t>(b->memory.get()));
}

}  // namespace pm::ctl
