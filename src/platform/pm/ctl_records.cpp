#include "ctl_records.h"

#include <sys/mman.h>

#include <new>

#include "ctl_sort.h"

namespace pm::ctl {

namespace {

constexpr size_t kHugePage = size_t{2} << 20;
// Below this a block comes from the heap like any other allocation.
constexpr size_t kMapAtLeast = size_t{8} << 20;

// Records [from, to) of a block, each linked to the one after it; the last
// of the block links to none.
void link_range(std::byte* start, size_t stride, size_t from, size_t to, size_t count) {
  for (size_t i = from; i < to; ++i) {
    auto* r = reinterpret_cast<PRECORDCORE>(start + stride * i);
    r->cb = sizeof(RECORDCORE);
    r->preccNextRecord = i + 1 < count ? reinterpret_cast<PRECORDCORE>(start + stride * (i + 1)) : nullptr;
  }
}

// Linking is the first touch of a fresh block: a large one is linked in
// parts at once, so that its pages are faulted in (and zeroed by the kernel)
// on several cores.
void link(std::byte* start, size_t stride, size_t count) {
  const unsigned parts = count >= kSplitFrom ? usable_cpus() : 1;
  run_parts(parts, [&](unsigned p) { link_range(start, stride, count * p / parts, count * (p + 1) / parts, count); });
}

}  // namespace

void RecordStore::Release::operator()(std::byte* p) const {
  if (mapped) munmap(p, mapped);
  else delete[] p;
}

// A large block is mapped on its own, aligned so that the host can back it
// with huge pages: the kernel hands it out zeroed, and a million records then
// cost a few hundred page faults instead of some sixty thousand and a pass of
// zeroing. The address space around the aligned part is given back at once.
RecordStore::Memory RecordStore::zeroed(size_t bytes) {
  if (bytes < kMapAtLeast) return Memory(new std::byte[bytes](), Release{0});
  const size_t length = (bytes + 4095) / 4096 * 4096;
  void* raw = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const auto at = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t start = (at + kHugePage - 1) / kHugePage * kHugePage;
  if (start > at) munmap(raw, start - at);
  const size_t tail = at + length + kHugePage - (start + length);
  if (tail) munmap(reinterpret_cast<void*>(start + length), tail);
  madvise(reinterpret_cast<void*>(start), length, MADV_HUGEPAGE);
  return Memory(reinterpret_cast<std::byte*>(start), Release{length});
}

PRECORDCORE RecordStore::allocate(size_t size, size_t count) {
  if (size < sizeof(RECORDCORE) || count == 0) return nullptr;
  constexpr size_t align = alignof(std::max_align_t);
  const size_t stride = (size + align - 1) / align * align;
  if (count > SIZE_MAX / stride) return nullptr;
  try {
    Block block;
    block.memory = zeroed(stride * count);
    block.size = size;
    block.stride = stride;
    block.live = count;
    block.state.assign(count, Allocated);
    std::byte* start = block.memory.get();
    link(start, stride, count);
    blocks_.emplace(reinterpret_cast<uintptr_t>(start), std::move(block));
    return reinterpret_cast<PRECORDCORE>(start);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

const RecordStore::Block* RecordStore::find(const RECORDCORE* r, size_t* index) const {
  const auto at = reinterpret_cast<uintptr_t>(r);
  const std::pair<const uintptr_t, Block>* entry = last_;
  if (!entry || at < entry->first || at - entry->first >= entry->second.stride * entry->second.state.size()) {
    auto it = blocks_.upper_bound(at);
    if (r == nullptr || it == blocks_.begin()) return nullptr;
    entry = &*--it;
    last_ = entry;
  }
  const Block& b = entry->second;
  const uintptr_t offset = at - entry->first;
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

size_t RecordStore::claim(const RECORDCORE* r) {
  size_t i = 0;
  Block* b = find(r, &i);
  if (!b || b->state[i] != Allocated) return 0;
  b->state[i] = Inserted;
  return b->size;
}

void RecordStore::free(const RECORDCORE* r) {
  size_t i = 0;
  Block* b = find(r, &i);
  if (!b) return;
  b->state[i] = Freed;
  if (--b->live == 0) {
    last_ = nullptr;
    blocks_.erase(reinterpret_cast<uintptr_t>(b->memory.get()));
  }
}

}  // namespace pm::ctl
