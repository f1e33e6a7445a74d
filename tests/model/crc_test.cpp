/*
 * Checks CRC-32 values first in memory and then through files. The memory tests pin
 * crc32_accumulate to fixed constants, and the file tests then use it to work out what file_crc
 * must give for larger contents. Failures of file_crc are held to one contract throughout: the
 * result is -1 and the CRC is set to 0.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "model.h"
#include "model_test_util.h"

using testutil::TempDrive;

namespace {

const std::string CHECK = "123456789";
constexpr uint32_t CHECK_CRC = 0xcbf43926;

TEST(Crc32Accumulate, SameValueForAnySplit) {
  // Each case splits the text into pieces of these sizes, fed in order.
  std::vector<std::vector<uint32_t>> splits = {
      {9}, {1, 8}, {8, 1}, {0, 9, 0}, {3, 3, 3}, {1, 1, 1, 1, 1, 1, 1, 1, 1}, {7, 2}, {2, 7},
  };
  // The value left by one piece is the start for the next: {3, 3, 3} reads at 0, 3 and 6. The zero
  // pieces in {0, 9, 0} must return 1 and change nothing.
  for (const auto& split : splits) {
    uint32_t value = 0;
    size_t at = 0;
    for (uint32_t piece : split) {
      ASSERT_EQ(crc32_accumulate(&value, CHECK.data() + at, piece), 1);
      at += piece;
    }
    EXPECT_EQ(value, CHECK_CRC) << "split of " << split.size();
  }
}

TEST(Crc32Accumulate, KnownValues) {
  struct Case {
    std::string bytes;
    uint32_t crc;
  } cases[] = {
      {"", 0},
      {"a", 0xe8b7be43},
      {"The quick brown fox jumps over the lazy dog", 0x414fa339},
      {std::string(32, '\0'), 0x190a55ad},
      {std::string(32, '\xff'), 0xff6cab0b},
  };
  for (const Case& c : cases) {
    uint32_t value = 0;
    EXPECT_EQ(crc32_accumulate(&value, c.bytes.data(), static_cast<uint32_t>(c.bytes.size())), 1);
    EXPECT_EQ(value, c.crc) << c.bytes.size() << " bytes";
  }
}

// A null pointer with a length of 4 is refused with -1, and the CRC gathered so far survives.
TEST(Crc32Accumulate, NoBytesLeavesTheValueAlone) {
  uint32_t value = 0x12345678;
  EXPECT_EQ(crc32_accumulate(&value, nullptr, 4), -1);
  EXPECT_EQ(value, 0x12345678u);
}

TEST(FileCrc, WholeFilesAndFailures) {
  TempDrive d;
  std::string big;
  // The largest product, 199999 * 7919 = 1583792081, still fits an int.
  for (int i = 0; i < 200000; ++i) big += static_cast<char>((i * 7919) >> 3);
  uint32_t big_crc = 0;
  crc32_accumulate(&big_crc, big.data(), static_cast<uint32_t>(big.size()));
  uint32_t kib_crc = 0;
  std::string kib(1024, 'k');
  crc32_accumulate(&kib_crc, kib.data(), 1024);

  d.write("check.txt", CHECK);
  d.write("empty", "");
  d.write("kib", kib);
  d.write("big", big);
  d.mkdir("sub");
  struct Case {
    std::string path;
    int result;
    uint32_t crc;
  } cases[] = {
      {TempDrive::drive("check.txt"), 1, CHECK_CRC},
      {TempDrive::drive("CHECK.TXT"), 1, CHECK_CRC},
      {TempDrive::drive("empty"), 1, 0},
      {TempDrive::drive("kib"), 1, kib_crc},
      {TempDrive::drive("big"), 1, big_crc},
      {TempDrive::drive("missing"), -1, 0},
      {TempDrive::drive("sub"), -1, 0},
  };
  for (const Case& c : cases) {
    // Starts as neither 0 nor an expected CRC, so a failure that left it unwritten would show. An
    // empty file also gives 0; only the result tells it from a failure.
    uint32_t crc = 0xdeadbeef;
    EXPECT_EQ(file_crc(c.path.c_str(), &crc), c.result) << c.path;
    EXPECT_EQ(crc, c.crc) << c.path;
  }
}

// Run in a child with an alarm, so a blocking open fails the test instead of
// hanging it.
TEST(FileCrc, NamedPipeFailsWithoutBlocking) {
  TempDrive d;
  ASSERT_EQ(mkfifo(d.host("pipe").c_str(), 0600), 0);
  const std::string pipe = TempDrive::drive("pipe");
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Opening a pipe for reading normally waits for a writer, and none comes here. SIGALRM then
    // ends the child, so WIFEXITED is false in the parent.
    alarm(5);
    uint32_t crc = 1;
    int result = file_crc(pipe.c_str(), &crc);
    // _exit runs no destructors, so the child's copy of the TempDrive does no cleanup while the
    // parent still uses it.
    _exit((result == -1 && crc == 0) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "file_crc blocked on a named pipe";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(FileCrc, UnreadableFileGivesMinusOneAndZero) {
  TempDrive d;
  d.open_up();
  d.write("secret", CHECK);
  chmod(d.host("secret").c_str(), 0);
  const std::string secret = TempDrive::drive("secret");
  // Root can read a file whatever its mode, so mode 0 proves something only for an ordinary user.
  int outcome = testutil::as_unprivileged([&] {
    uint32_t crc = 1;
    int result = file_crc(secret.c_str(), &crc);
    return (result == -1 && crc == 0) ? 0 : 1;
  });
  EXPECT_EQ(outcome, 0);
}

// A copy's worker and a CRC pass may read files at the same time: each
// thread's reads must land in its own buffer. Two threads read files of
// several blocks, each of its own bytes, many times over; a shared buffer
// gives one of them the other's bytes within the first few rounds.
TEST(FileCrc, TwoThreadsAtOnceEachGetTheirOwnFilesCrc) {
  TempDrive d;
  struct Side {
    std::string path;
    uint32_t expected = 0;
    std::atomic<int> wrong{0};
  } sides[2];
  for (int i = 0; i < 2; ++i) {
    // One file is all 'a' and the other all 'b', so bytes from the wrong file change the CRC. The
    // odd 17 bytes keep the length from being a multiple of 256 KiB.
    std::string bytes(3 * 256 * 1024 + 17, static_cast<char>('a' + i));
    const std::string name = i == 0 ? "first" : "second";
    d.write(name, bytes);
    crc32_accumulate(&sides[i].expected, bytes.data(), static_cast<uint32_t>(bytes.size()));
    sides[i].path = TempDrive::drive(name);
  }
  std::atomic<int> ready{0};
  auto reader = [&](Side& side) {
    // Each side waits for the other to arrive; otherwise the first could finish many rounds alone
    // and the reads would overlap less.
    ++ready;
    while (ready < 2) std::this_thread::yield();
    for (int round = 0; round < 500; ++round) {
      uint32_t crc = 0;
      if (file_crc(side.path.c_str(), &crc) != 1 || crc != side.expected) ++side.wrong;
    }
  };
  // std::ref is needed because std::thread copies its arguments and a Side, holding an atomic,
  // cannot be copied. The calling thread takes the other side itself, and the counts are checked
  // after the join.
  std::thread other(reader, std::ref(sides[1]));
  reader(sides[0]);
  other.join();
  EXPECT_EQ(sides[0].wrong, 0);
  EXPECT_EQ(sides[1].wrong, 0);
}

}  // namespace
