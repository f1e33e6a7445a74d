// The container's record store: only pointers it gave out and has not freed
// count as records, and a block's memory lives as long as any of its records.
#include <gtest/gtest.h>

#include <vector>

#include "ctl_records.h"

using pm::ctl::RecordStore;

namespace {

struct Rec {
  RECORDCORE core;
  char text[40];
};

TEST(RecordStore, KnowsExactlyTheRecordsItGaveOut) {
  RecordStore store;
  PRECORDCORE first = store.allocate(sizeof(Rec), 3);
  ASSERT_NE(first, nullptr);
  PRECORDCORE second = first->preccNextRecord;
  ASSERT_NE(second, nullptr);
  PRECORDCORE third = second->preccNextRecord;
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(third->preccNextRecord, nullptr);
  for (PRECORDCORE r : {first, second, third}) {
    EXPECT_EQ(store.size_of(r), sizeof(Rec));
    EXPECT_EQ(r->cb, sizeof(RECORDCORE));
    EXPECT_FALSE(store.inserted(r));
  }

  Rec outside{};
  const auto* bytes = reinterpret_cast<const std::byte*>(first);
  const RECORDCORE* not_ours[] = {
      nullptr,
      &outside.core,
      reinterpret_cast<const RECORDCORE*>(bytes + 8),  // inside a record
      reinterpret_cast<const RECORDCORE*>(bytes - 16),  // before the block
      reinterpret_cast<const RECORDCORE*>(reinterpret_cast<const std::byte*>(third) +
                                          (reinterpret_cast<const std::byte*>(third) -
                                           reinterpret_cast<const std::byte*>(second))),  // one past
  };
  for (const RECORDCORE* r : not_ours) {
    EXPECT_FALSE(store.owns(r)) << r;
    store.set_inserted(r, true);  // ignored
    EXPECT_FALSE(store.inserted(r)) << r;
    store.free(r);  // ignored
  }
  EXPECT_TRUE(store.owns(first));

  store.set_inserted(second, true);
  EXPECT_TRUE(store.inserted(second));
  EXPECT_FALSE(store.inserted(first));
  store.set_inserted(second, false);
  EXPECT_FALSE(store.inserted(second));
}

TEST(RecordStore, FreedRecordsAreGoneAndTheBlockLastsUntilTheLastOne) {
  RecordStore store;
  PRECORDCORE first = store.allocate(sizeof(Rec), 2);
  ASSERT_NE(first, nullptr);
  PRECORDCORE second = first->preccNextRecord;
  PRECORDCORE other = store.allocate(sizeof(Rec), 1);
  ASSERT_NE(other, nullptr);

  store.free(first);
  EXPECT_FALSE(store.owns(first));
  store.free(first);  // a second free changes nothing
  EXPECT_TRUE(store.owns(second));
  // The rest of the block is still usable memory (the sanitizer build checks).
  reinterpret_cast<Rec*>(second)->text[0] = 'x';
  store.free(second);
  EXPECT_FALSE(store.owns(second));
  EXPECT_TRUE(store.owns(other));

  EXPECT_EQ(store.allocate(sizeof(Rec), 0), nullptr);
  EXPECT_EQ(store.allocate(sizeof(RECORDCORE) - 1, 1), nullptr);
}

// A block of a few hundred thousand records is mapped apart from the heap;
// lookups that alternate between blocks must each find their own.
TEST(RecordStore, LargeBlocksAreZeroedAndTellTheirRecordsFromOtherBlocks) {
  RecordStore store;
  constexpr size_t count = 200000;
  PRECORDCORE small = store.allocate(sizeof(Rec), 1);
  PRECORDCORE first = store.allocate(sizeof(Rec), count);
  ASSERT_NE(small, nullptr);
  ASSERT_NE(first, nullptr);
  std::vector<PRECORDCORE> records;
  for (PRECORDCORE r = first; r; r = r->preccNextRecord) records.push_back(r);
  ASSERT_EQ(records.size(), count);
  const size_t stride = static_cast<size_t>(reinterpret_cast<std::byte*>(records[1]) -
                                            reinterpret_cast<std::byte*>(records[0]));
  // Each record links to the next one in the block, across its middle too.
  size_t uneven = 0;
  for (size_t i = 1; i < count; ++i) {
    if (reinterpret_cast<std::byte*>(records[i]) - reinterpret_cast<std::byte*>(records[i - 1]) !=
        static_cast<std::ptrdiff_t>(stride)) {
      ++uneven;
    }
  }
  EXPECT_EQ(uneven, 0u);
  for (size_t i : {size_t{0}, count / 2 - 1, count / 2, count - 1}) {
    const auto* rec = reinterpret_cast<const Rec*>(records[i]);
    EXPECT_EQ(rec->core.cb, sizeof(RECORDCORE));
    EXPECT_EQ(rec->core.flRecordAttr, 0u);
    EXPECT_EQ(rec->text[0], 0);
    EXPECT_EQ(rec->text[sizeof rec->text - 1], 0);
    EXPECT_TRUE(store.owns(records[i]));
    EXPECT_TRUE(store.owns(small));
  }
  store.set_inserted(records[count - 1], true);
  EXPECT_FALSE(store.inserted(small));
  EXPECT_TRUE(store.inserted(records[count - 1]));
  const auto* past = reinterpret_cast<const RECORDCORE*>(reinterpret_cast<const std::byte*>(records[count - 1]) + stride);
  EXPECT_FALSE(store.owns(past));
  EXPECT_FALSE(store.owns(reinterpret_cast<const RECORDCORE*>(reinterpret_cast<const std::byte*>(records[7]) + 8)));

  for (PRECORDCORE r : records) store.free(r);
  EXPECT_FALSE(store.owns(records[0]));
  EXPECT_FALSE(store.owns(records[count - 1]));
  EXPECT_TRUE(store.owns(small));
}

// Records lie a stride apart that need not be a power of two: only a
// record's first byte counts as the record, at any 16-byte place of a block.
TEST(RecordStore, EveryPlaceInsideABlockOfAnyStrideIsTold) {
  for (size_t size : {sizeof(Rec), size_t{200}, size_t{216}, size_t{1000}, size_t{4100}}) {
    SCOPED_TRACE(size);
    RecordStore store;
    constexpr size_t count = 5;
    PRECORDCORE first = store.allocate(size, count);
    ASSERT_NE(first, nullptr);
    const size_t stride = static_cast<size_t>(reinterpret_cast<std::byte*>(first->preccNextRecord) -
                                              reinterpret_cast<std::byte*>(first));
    ASSERT_GE(stride, size);
    const auto* bytes = reinterpret_cast<const std::byte*>(first);
    size_t owned = 0;
    for (size_t at = 0; at < (count + 1) * stride; at += 16) {
      const auto* r = reinterpret_cast<const RECORDCORE*>(bytes + at);
      const bool start = at % stride == 0 && at / stride < count;
      EXPECT_EQ(store.owns(r), start) << at;
      EXPECT_EQ(store.size_of(r), start ? size : 0) << at;
      owned += store.owns(r);
    }
    EXPECT_EQ(owned, count);
  }
}

// Claiming marks a record inserted once and tells its size; a second claim,
// a pointer of no record and a freed record are refused.
TEST(RecordStore, ClaimTakesEachRecordOnce) {
  RecordStore store;
  PRECORDCORE first = store.allocate(sizeof(Rec), 2);
  ASSERT_NE(first, nullptr);
  PRECORDCORE second = first->preccNextRecord;
  EXPECT_EQ(store.claim(first), sizeof(Rec));
  EXPECT_TRUE(store.inserted(first));
  EXPECT_EQ(store.claim(first), 0u);
  EXPECT_EQ(store.claim(reinterpret_cast<const RECORDCORE*>(reinterpret_cast<const std::byte*>(first) + 16)), 0u);
  EXPECT_EQ(store.claim(nullptr), 0u);
  store.free(second);
  EXPECT_EQ(store.claim(second), 0u);
  store.set_inserted(first, false);
  EXPECT_EQ(store.claim(first), sizeof(Rec));
}

}  // namespace
