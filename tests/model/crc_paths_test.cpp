/*
 * Holds the CRC-32 loops built on carry-less multiplication to the plain table loop, the reference
 * in both tests. The first test compares raw registers after one call per buffer; the second goes
 * through crc32_accumulate, which carries a finished value from piece to piece. The generators
 * have fixed seeds, so a failing round can be repeated.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "crc32_paths.h"
#include "model.h"

namespace {

struct Path {
  const char* name;
  bool available;
  crc32_paths::Update update;
};

std::vector<Path> paths() {
  return {
      {"clmul", crc32_paths::clmul_available(), crc32_paths::clmul_update},
      {"vpclmul", crc32_paths::vpclmul_available(), crc32_paths::vpclmul_update},
  };
}

// Every folding loop the processor has gives the table loop's register for
// random lengths (around the fold block sizes too), offsets and starting values.
TEST(Crc32Paths, FoldingEqualsTheTableLoop) {
  std::mt19937 rng(20261216);
  std::vector<unsigned char> data(70000);
  for (auto& b : data) b = static_cast<unsigned char>(rng());
  const size_t edges[] = {0, 1, 15, 16, 17, 63, 64, 65, 127, 128, 255, 256, 257, 319, 320,
                          511, 512, 513, 1023, 1024, 4095, 4096, 65536};
  int tried = 0;
  for (const Path& path : paths()) {
    // Running a loop whose instructions the processor lacks would kill the test program.
    if (!path.available) continue;
    ++tried;
    for (int round = 0; round < 3000; ++round) {
      size_t length = round < static_cast<int>(std::size(edges)) ? edges[round]
                                                                 : rng() % 5000;
      if (round % 97 == 0) length = rng() % 65000;
      // The furthest read ends at 63 + 65536 = 65599, inside the 70000 bytes.
      size_t offset = rng() % 64;
      uint32_t reg = round % 3 == 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(rng());
      uint32_t want = crc32_paths::table_update(reg, data.data() + offset, length);
      ASSERT_EQ(path.update(reg, data.data() + offset, length), want)
          << path.name << " length " << length << " offset " << offset;
    }
  }
  if (tried == 0) GTEST_SKIP() << "this processor has no carry-less multiplication";
}

// crc32_accumulate over random splits of one buffer gives the table loop's CRC
// of the whole.
TEST(Crc32Paths, AccumulateOverRandomSplits) {
  std::mt19937 rng(7);
  std::vector<unsigned char> data(300000);
  for (auto& b : data) b = static_cast<unsigned char>(rng());
  for (int round = 0; round < 200; ++round) {
    size_t offset = rng() % 61;
    size_t length = rng() % (data.size() - offset);
    // table_update works on the bare register, hence the all-ones start and the inversion;
    // crc32_accumulate starts from the finished value 0. For length 0 both sides are 0.
    uint32_t want = ~crc32_paths::table_update(0xFFFFFFFFu, data.data() + offset, length);
    uint32_t value = 0;
    size_t at = 0;
    while (at < length) {
      // A piece can be 0 bytes: at then stays put, the call must still return 1, and the next turn
      // draws again.
      size_t piece = std::min<size_t>(length - at, rng() % 3 == 0 ? rng() % 40 : rng() % 20000);
      ASSERT_EQ(crc32_accumulate(&value, data.data() + offset + at, static_cast<uint32_t>(piece)),
                1);
      at += piece;
    }
    ASSERT_EQ(value, want) << "length " << length << " offset " << offset;
  }
}

}  // namespace
