// Sparse files: holes are added to the CRC as zeros without being read, and
// every reader still gives the CRC of the whole byte stream, also where the
// file system cannot tell holes from data and while a writer fills holes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "crc_reader.h"
#include "dir_files.h"
#include "model.h"
#include "model_test_util.h"

using testutil::TempDrive;

namespace {

constexpr int64_t K = 1024, M = 1024 * 1024;

std::string crc_text(uint32_t crc) {
  char text[CRC_TEXT_SIZE];
  snprintf(text, sizeof text, "%08x", crc);
  return text;
}

// The CRC of everything a plain read from the start gives.
uint32_t plain_crc(const std::string& host) {
  int fd = open(host.c_str(), O_RDONLY);
  EXPECT_GE(fd, 0) << host;
  std::vector<unsigned char> buffer(1 << 20);
  uint32_t value = 0;
  for (;;) {
    ssize_t n = read(fd, buffer.data(), buffer.size());
    if (n <= 0) break;
    crc32_accumulate(&value, buffer.data(), static_cast<uint32_t>(n));
  }
  close(fd);
  return value;
}

struct Extent {
  int64_t at;
  std::string bytes;
};

// A file of the given length holding only the runs; the rest is holes.
void write_sparse(const std::string& host, int64_t length, const std::vector<Extent>& runs) {
  int fd = open(host.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << host;
  ASSERT_EQ(ftruncate(fd, length), 0);
  for (const Extent& r : runs) {
    ASSERT_EQ(pwrite(fd, r.bytes.data(), r.bytes.size(), r.at), static_cast<ssize_t>(r.bytes.size()));
  }
  close(fd);
}

std::string random_bytes(std::mt19937& rng, size_t size) {
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(rng() | 1);  // no zero byte hides a hole
  return bytes;
}

// Random runs of data in a file of the given length: each run starts on a
// block (holes are whole blocks) and some lie at the very start or end.
std::vector<Extent> random_runs(std::mt19937& rng, int64_t length) {
  std::vector<Extent> runs;
  const int64_t blocks = length / (4 * K);
  const int count = blocks > 0 ? static_cast<int>(rng() % 6) : 0;
  for (int i = 0; i < count; ++i) {
    const int64_t at = static_cast<int64_t>(rng() % blocks) * 4 * K;
    const int64_t most = std::min<int64_t>(length - at, 3 * M);
    runs.push_back(Extent{at, random_bytes(rng, static_cast<size_t>(1 + rng() % most))});
  }
  if (blocks > 2 && rng() % 2) runs.push_back(Extent{0, random_bytes(rng, 1 + rng() % (8 * K))});
  if (rng() % 2 && length > 0) {
    const int64_t at = (length - 1) / (4 * K) * (4 * K);
    runs.push_back(Extent{at, random_bytes(rng, static_cast<size_t>(length - at))});
  }
  return runs;
}

TEST(CrcZeros, EqualsTheCrcOfTheZerosAppended) {
  for (uint32_t start : {0u, 0xcbf43926u, 0xffffffffu}) {
    for (size_t count : {size_t{0}, size_t{1}, size_t{3}, size_t{4096}, size_t{100003}, size_t{3 << 20}}) {
      const std::string zeros(count, '\0');
      uint32_t expected = start;
      crc32_accumulate(&expected, zeros.data(), static_cast<uint32_t>(zeros.size()));
      EXPECT_EQ(crc32_zeros(start, count), expected) << start << " and " << count << " zeros";
    }
  }
}

class SparseCrc : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { dos::set_holes_unknown(GetParam()); }
  void TearDown() override { dos::set_holes_unknown(false); }
  TempDrive d_;
};

// Random layouts of tiny and large files, read by file_crc, by a scan with
// CRCs (small files whole, large ones in pieces shared by the threads) and by
// fill_crcs: each equals the CRC of a plain read of the whole file.
TEST_P(SparseCrc, EveryReaderGivesTheCrcOfTheWholeStream) {
  std::mt19937 rng(GetParam() ? 71 : 17);
  d_.mkdir("d");
  const std::vector<int64_t> lengths = {0,       1,          4 * K,      12 * K + 5, 256 * K,
                                        300 * K, 2 * M + 1,  16 * M,     17 * M + 3, 24 * M,
                                        40 * M,  64 * M + 7, 8 * K,      33 * M};
  std::vector<std::string> names;
  for (size_t i = 0; i < lengths.size(); ++i) {
    names.push_back("f" + std::to_string(i));
    write_sparse(d_.host("d/" + names.back()), lengths[i], random_runs(rng, lengths[i]));
  }
  // Only holes, and holes with data in one piece's middle.
  names.push_back("holes");
  write_sparse(d_.host("d/holes"), 48 * M, {});
  names.push_back("middle");
  write_sparse(d_.host("d/middle"), 48 * M, {Extent{20 * M + 4 * K, random_bytes(rng, 5000)}});

  DirRecord scanned{}, filled{};
  ASSERT_EQ(scan_dir(&scanned, "D:\\d", COMPARE_CRC), 1);
  ASSERT_EQ(scan_dir(&filled, "D:\\d", 0), 1);
  ASSERT_EQ(fill_crcs(&filled, "D:\\d", nullptr), 1);
  for (const std::string& name : names) {
    const std::string expected = crc_text(plain_crc(d_.host("d/" + name)));
    uint32_t crc = 0;
    EXPECT_EQ(file_crc(("D:\\d\\" + name).c_str(), &crc), 1) << name;
    EXPECT_EQ(crc_text(crc), expected) << name;
    const FileNode* s = find_file(&scanned, name.c_str());
    const FileNode* f = find_file(&filled, name.c_str());
    ASSERT_TRUE(s && f) << name;
    EXPECT_EQ(s->crc, expected) << name;
    EXPECT_EQ(f->crc, expected) << name;
  }
  free_files(&scanned);
  free_files(&filled);
}

// A writer fills holes of the files one block at a time while they are read:
// the content is always the one left by some number of the writes, so each
// CRC read must be one of those contents' CRCs, or none.
TEST_P(SparseCrc, HolesFilledWhileReadGiveOneContentOrNone) {
  std::mt19937 rng(5);
  d_.mkdir("d");
  struct File {
    const char* name;
    int64_t length;
    std::vector<Extent> fills;
    std::vector<std::string> crcs;  // after each number of fills
  } files[] = {{"large", 16 * M, {}, {}}, {"small", 600 * K, {}, {}}};
  for (File& f : files) {
    write_sparse(d_.host(std::string("d/") + f.name), f.length, {Extent{0, random_bytes(rng, 4096)}});
    const int64_t blocks = f.length / (4 * K);
    for (int i = 0; i < 300; ++i) {
      f.fills.push_back(Extent{(1 + static_cast<int64_t>(rng() % (blocks - 1))) * 4 * K, random_bytes(rng, 4096)});
    }
    // The contents after each number of fills, built in memory.
    std::string content(static_cast<size_t>(f.length), '\0');
    {
      int fd = open(d_.host(std::string("d/") + f.name).c_str(), O_RDONLY);
      ASSERT_EQ(pread(fd, content.data(), 4096, 0), 4096);
      close(fd);
    }
    for (size_t k = 0; k <= f.fills.size(); ++k) {
      if (k > 0) memcpy(content.data() + f.fills[k - 1].at, f.fills[k - 1].bytes.data(), 4096);
      uint32_t value = 0;
      crc32_accumulate(&value, content.data(), static_cast<uint32_t>(content.size()));
      f.crcs.push_back(crc_text(value));
    }
  }
  // Times of the first content lie well behind the reading's.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));

  std::atomic<bool> stop{false}, written{false};
  std::thread writer([&] {
    for (size_t k = 0; k < files[0].fills.size() && !stop.load(); ++k) {
      for (File& f : files) {
        int fd = open(d_.host(std::string("d/") + f.name).c_str(), O_WRONLY);
        if (fd < 0) continue;
        if (pwrite(fd, f.fills[k].bytes.data(), 4096, f.fills[k].at) != 4096) {
        }
        close(fd);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    written.store(true);
  });
  auto one_of = [](const File& f, const std::string& crc) {
    for (const std::string& c : f.crcs) {
      if (c == crc) return true;
    }
    return false;
  };
  int readings = 0, unreadable = 0;
  for (int round = 0; round < 12 || !written.load(); ++round) {
    DirRecord dir{};
    ASSERT_EQ(scan_dir(&dir, "D:\\d", COMPARE_CRC), 1);
    for (const File& f : files) {
      const FileNode* n = find_file(&dir, f.name);
      ASSERT_NE(n, nullptr);
      ++readings;
      if (strcmp(n->crc, "00000000") == 0) {
        ++unreadable;
      } else {
        EXPECT_TRUE(one_of(f, n->crc)) << f.name << ": " << n->crc << " in round " << round;
      }
      uint32_t crc = 0;
      ++readings;
      if (file_crc((std::string("D:\\d\\") + f.name).c_str(), &crc) != 1) {
        ++unreadable;
      } else {
        EXPECT_TRUE(one_of(f, crc_text(crc))) << f.name << " by file_crc in round " << round;
      }
    }
    free_files(&dir);
  }
  stop.store(true);
  writer.join();
  EXPECT_LT(unreadable, readings);
  RecordProperty("unreadable", unreadable);
}

// A file of 4 TiB of holes: cancel stops the reading part way, whether its
// holes are added by arithmetic or read as zeros.
TEST_P(SparseCrc, CancelStopsTheReadingOfAHugeSparseFile) {
  d_.mkdir("d");
  const int64_t huge = int64_t{4} << 40;
  write_sparse(d_.host("d/huge"), huge, {Extent{huge / 2, "middle"}});
  WorkProgress progress;
  std::thread watcher([&] {
    while (progress.bytes_done.load() == 0) std::this_thread::yield();
    progress.cancel.store(true);
  });
  DirRecord dir{};
  EXPECT_EQ(scan_dir_watched(&dir, "D:\\d", COMPARE_CRC, &progress), WORK_CANCELLED);
  watcher.join();
  EXPECT_LT(progress.bytes_done.load(), huge);
  EXPECT_EQ(dir.files, nullptr);
}

INSTANTIATE_TEST_SUITE_P(HolesKnownOrNot, SparseCrc, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("NoHolesKnown") : std::string("HolesKnown");
                         });

}  // namespace
