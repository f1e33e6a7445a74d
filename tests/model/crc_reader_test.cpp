// The CRCs of a listing read on every core: the same values as file_crc for
// every size and layout, one content behind each node's size, date and CRC,
// files that change while read, and the progress and cancel hooks.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "crc_reader.h"
#include "model.h"
#include "model_test_util.h"
#include "scan_seams.h"

using testutil::names;
using testutil::TempDrive;

namespace {

uint32_t crc_of(const std::string& bytes) {
  uint32_t value = 0;
  crc32_accumulate(&value, bytes.data(), static_cast<uint32_t>(bytes.size()));
  return value;
}

std::string crc_text(uint32_t crc) {
  char text[CRC_TEXT_SIZE];
  snprintf(text, sizeof text, "%08x", crc);
  return text;
}

std::string random_bytes(std::mt19937& rng, size_t size) {
  std::string bytes(size, '\0');
  std::mt19937_64 wide(rng());
  for (size_t i = 0; i < size; i += 8) {
    const uint64_t word = wide();
    memcpy(bytes.data() + i, &word, std::min<size_t>(8, size - i));
  }
  return bytes;
}

void write_host(const std::string& path, const std::string& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(fd);
}

class CrcReading : public ::testing::Test {
 protected:
  void TearDown() override {
    scan_set_between_passes_hook(nullptr, nullptr);
    free_files(&dir_);
  }
  const FileNode* node(const char* name) const { return find_file(&dir_, name); }

  TempDrive d_;
  DirRecord dir_{};
};

TEST(CrcCombine, EqualsTheCrcOfTheWholeForEverySplit) {
  std::mt19937 rng(11);
  const std::string bytes = random_bytes(rng, 70000);
  const uint32_t whole = crc_of(bytes);
  for (size_t split : {size_t{0}, size_t{1}, size_t{7}, size_t{4096}, size_t{65536}, size_t{69999},
                       size_t{70000}}) {
    uint32_t first = crc_of(bytes.substr(0, split)), second = crc_of(bytes.substr(split));
    EXPECT_EQ(crc32_combine(first, second, bytes.size() - split), whole) << split;
  }
}

// Sizes around every boundary of the reading: the pread block, the size from
// which a file is read in shared pieces, and the pieces themselves; mixed
// with a subdirectory, an empty file and an unreadable one.
TEST_F(CrcReading, EveryFileGetsWhatFileCrcGives) {
  std::mt19937 rng(5);
  const size_t K = 1024, M = 1024 * 1024;
  const std::vector<size_t> sizes = {0,          1,          1023,        1024,       4095,
                                     256 * K - 1, 256 * K,   256 * K + 1, 3 * M + 17, 16 * M - 1,
                                     16 * M,     16 * M + 1, 24 * M,      33 * M + 5};
  d_.mkdir("d/sub");
  for (size_t i = 0; i < sizes.size(); ++i) {
    write_host(d_.host("d/f" + std::to_string(i)), random_bytes(rng, sizes[i]));
  }
  // Many small files of random lengths, so the threads share them.
  for (int i = 0; i < 300; ++i) {
    write_host(d_.host("d/s" + std::to_string(i)), random_bytes(rng, rng() % 5000));
  }
  // A sparse file: holes read as zeros.
  {
    int fd = open(d_.host("d/sparse").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(ftruncate(fd, 40 * M + 3), 0);
    ASSERT_EQ(pwrite(fd, "x", 1, 20 * M), 1);
    close(fd);
  }

  ASSERT_EQ(scan_dir(&dir_, "D:\\d", COMPARE_CRC), 1);
  DirRecord filled{};
  ASSERT_EQ(scan_dir(&filled, "D:\\d", 0), 1);
  ASSERT_EQ(fill_crcs(&filled, "D:\\d", nullptr), 1);
  EXPECT_EQ(filled.has_crc, 1);

  int regular = 0;
  for (const FileNode *n = dir_.files, *f = filled.files; n; n = n->next, f = f->next) {
    ASSERT_NE(f, nullptr);
    ASSERT_STREQ(n->name, f->name);
    if (n->kind != FileKind::regular) {
      EXPECT_STREQ(n->crc, "00000000") << n->name;
      continue;
    }
    ++regular;
    uint32_t expected = 0;
    ASSERT_EQ(file_crc((std::string("D:\\d\\") + n->name).c_str(), &expected), 1) << n->name;
    EXPECT_EQ(n->crc, crc_text(expected)) << n->name << " of " << n->size << " bytes";
    EXPECT_STREQ(f->crc, n->crc) << n->name;
    EXPECT_EQ(f->size, n->size) << n->name;
  }
  EXPECT_EQ(regular, static_cast<int>(sizes.size()) + 300 + 1);
  free_files(&filled);
}

// The size and time of a file whose CRC is read come from the file it was
// read from: a file replaced after the listing was read shows the new one's.
TEST_F(CrcReading, SizeDateAndCrcDescribeOneContent) {
  d_.mkdir("d");
  d_.write("d/a", "old content, longer than the new one");
  d_.set_mtime("d/a", 1000000000);
  d_.write("d/b", "stays");
  struct Swap {
    TempDrive* d;
  } swap{&d_};
  scan_set_between_passes_hook(
      [](void* context) {
        TempDrive* d = static_cast<Swap*>(context)->d;
        const std::string fresh = d->host("d/a.new");
        write_host(fresh, "new");
        struct timeval tv[2] = {{1500000000, 0}, {1500000000, 0}};
        utimes(fresh.c_str(), tv);
        rename(fresh.c_str(), d->host("d/a").c_str());
      },
      &swap);

  ASSERT_EQ(scan_dir(&dir_, "D:\\d", COMPARE_CRC), 1);
  const FileNode* a = node("a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->size, 3);
  EXPECT_EQ(a->mtime, 1500000000);
  EXPECT_EQ(a->crc, crc_text(crc_of("new")));
  char date[DATE_TEXT_SIZE];
  time_t t = 1500000000;
  struct tm local;
  localtime_r(&t, &local);
  strftime(date, sizeof date, "%d-%m-%y %H:%M:%S", &local);
  EXPECT_STREQ(a->date, date);
  EXPECT_EQ(node("b")->crc, crc_text(crc_of("stays")));
}

// The listing saw regular files; by the time their contents are read one is a
// named pipe and one is gone. Neither blocks the scan nor gets a CRC.
TEST_F(CrcReading, AnEntrySwappedForAPipeAfterTheListingIsNeverRead) {
  d_.mkdir("d");
  d_.write("d/pipe", "was a file");
  d_.write("d/gone", "was a file");
  d_.write("d/kept", "123456789");
  scan_set_between_passes_hook(
      [](void* context) {
        TempDrive* d = static_cast<TempDrive*>(context);
        unlink(d->host("d/pipe").c_str());
        mkfifo(d->host("d/pipe").c_str(), 0644);
        unlink(d->host("d/gone").c_str());
      },
      &d_);
  ASSERT_EQ(scan_dir(&dir_, "D:\\d", COMPARE_CRC), 1);
  EXPECT_STREQ(node("pipe")->crc, "00000000");
  EXPECT_EQ(node("pipe")->size, 10);  // unreadable: the listing's size stays
  EXPECT_STREQ(node("gone")->crc, "00000000");
  EXPECT_STREQ(node("kept")->crc, "cbf43926");
}

// A folder of many entries is listed by names, without the regular files'
// statuses: every node still has what a scan without CRCs sees (size, time,
// kind) for files, folders, links and pipes. A file that is gone by the time
// its contents are read has no node, and one swapped for a pipe shows the
// pipe, as a listing read then would.
TEST_F(CrcReading, ALongFolderListedByNamesGivesWhatTheListingGives) {
  std::mt19937 rng(3);
  d_.mkdir("d/sub");
  for (int i = 0; i < 400; ++i) {
    write_host(d_.host("d/f" + std::to_string(i)), random_bytes(rng, rng() % 3000));
    d_.set_mtime("d/f" + std::to_string(i), 1000000000 + i * 7919);
  }
  write_host(d_.host("d/large"), random_bytes(rng, 17 * 1024 * 1024));
  ASSERT_EQ(symlink("f1", d_.host("d/link").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", d_.host("d/dangling").c_str()), 0);
  ASSERT_EQ(mkfifo(d_.host("d/fifo").c_str(), 0644), 0);
  scan_set_between_passes_hook(
      [](void* context) {
        TempDrive* d = static_cast<TempDrive*>(context);
        unlink(d->host("d/f5").c_str());
        unlink(d->host("d/f6").c_str());
        mkfifo(d->host("d/f6").c_str(), 0644);
      },
      &d_);
  ASSERT_EQ(scan_dir(&dir_, "D:\\d", COMPARE_CRC), 1);
  scan_set_between_passes_hook(nullptr, nullptr);
  DirRecord plain{};
  ASSERT_EQ(scan_dir(&plain, "D:\\d", 0), 1);

  EXPECT_EQ(node("f5"), nullptr);
  ASSERT_NE(node("f6"), nullptr);
  EXPECT_EQ(node("f6")->kind, FileKind::other);
  EXPECT_STREQ(node("f6")->crc, "00000000");
  int files = 0;
  for (const FileNode *n = dir_.files, *p = plain.files; n || p; n = n->next, p = p->next) {
    ASSERT_TRUE(n && p);
    ASSERT_STREQ(n->name, p->name);
    EXPECT_EQ(n->size, p->size) << n->name;
    EXPECT_EQ(n->mtime, p->mtime) << n->name;
    EXPECT_STREQ(n->date, p->date) << n->name;
    EXPECT_EQ(n->kind, p->kind) << n->name;
    if (n->kind != FileKind::regular) {
      EXPECT_STREQ(n->crc, "00000000") << n->name;
      continue;
    }
    ++files;
    uint32_t expected = 0;
    ASSERT_EQ(file_crc((std::string("D:\\d\\") + n->name).c_str(), &expected), 1) << n->name;
    EXPECT_EQ(n->crc, crc_text(expected)) << n->name;
  }
  EXPECT_EQ(files, 400 - 2 + 2);  // f5 gone, f6 a pipe; large and the link to f1
  free_files(&plain);
}

TEST_F(CrcReading, AddFileWithTheCrcBitReadsOneContent) {
  d_.mkdir("d");
  d_.write("d/x", "first");
  ASSERT_EQ(scan_dir(&dir_, "D:\\d", COMPARE_CRC), 1);
  d_.write("d/new", "123456789");
  d_.set_mtime("d/new", 1234567890);
  const FileNode* added = add_file(&dir_, "D:\\d\\new", COMPARE_CRC);
  ASSERT_NE(added, nullptr);
  EXPECT_STREQ(added->crc, "cbf43926");
  EXPECT_EQ(added->size, 9);
  EXPECT_EQ(added->mtime, 1234567890);
  EXPECT_EQ(names(dir_.files), (std::vector<std::string>{"new", "x"}));
}

// Every state the writer leaves the file in is a prefix of one of two
// patterns, so every consistent reading is the CRC of such a prefix of the
// length read beside it; anything else mixed two contents.
TEST_F(CrcReading, FilesChangingWhileReadGiveOneContentOrNone) {
  std::mt19937 rng(3);
  const size_t M = 1024 * 1024;
  const std::string patterns[2] = {random_bytes(rng, 40 * M), random_bytes(rng, 40 * M)};
  d_.mkdir("d");
  const char* const files[] = {"big", "small"};
  write_host(d_.host("d/big"), patterns[0]);
  write_host(d_.host("d/small"), patterns[0].substr(0, 100000));

  std::atomic<bool> stop{false};
  std::thread writer([&] {
    std::mt19937 wrng(9);
    while (!stop.load()) {
      for (const char* f : files) {
        const std::string& p = patterns[wrng() % 2];
        const size_t limit = f[0] == 'b' ? 40 * M : 200000;
        const size_t length = wrng() % limit;
        int fd = open(d_.host(std::string("d/") + f).c_str(), O_WRONLY);
        if (fd < 0) continue;
        // Cut short (a reader part way finds its end early), then refilled:
        // while it grows, the file holds a prefix of the pattern.
        if (ftruncate(fd, 0) == 0 && pwrite(fd, p.data(), length, 0) < 0) {
        }
        close(fd);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });

  auto consistent = [&](const FileNode* n) {
    if (strcmp(n->crc, "00000000") == 0) return true;  // unreadable, or empty
    if (n->size < 0 || static_cast<size_t>(n->size) > 40 * M) return false;
    for (const std::string& p : patterns) {
      if (n->crc == crc_text(crc_of(p.substr(0, static_cast<size_t>(n->size))))) return true;
    }
    return false;
  };
  int readings = 0, unreadable = 0;
  for (int round = 0; round < 12; ++round) {
    DirRecord dir{};
    int r = round % 2 ? scan_dir(&dir, "D:\\d", COMPARE_CRC)
                      : (scan_dir(&dir, "D:\\d", 0) == 1 ? fill_crcs(&dir, "D:\\d", nullptr) : -1);
    ASSERT_EQ(r, 1);
    for (const FileNode* n = dir.files; n; n = n->next) {
      ++readings;
      if (strcmp(n->crc, "00000000") == 0) ++unreadable;
      EXPECT_TRUE(consistent(n)) << n->name << ": " << n->crc << " with size " << n->size;
    }
    free_files(&dir);
  }
  stop.store(true);
  writer.join();
  EXPECT_EQ(readings, 24);
  RecordProperty("unreadable", unreadable);
}

// --- progress and cancel -------------------------------------------------------

TEST_F(CrcReading, ProgressCountsEveryFileAndByteOfAStableListing) {
  std::mt19937 rng(1);
  int64_t bytes = 0;
  d_.mkdir("d/sub");
  for (int i = 0; i < 50; ++i) {
    std::string b = random_bytes(rng, rng() % 3000);
    bytes += static_cast<int64_t>(b.size());
    write_host(d_.host("d/f" + std::to_string(i)), b);
  }
  std::string big = random_bytes(rng, 20 * 1024 * 1024 + 5);
  bytes += static_cast<int64_t>(big.size());
  write_host(d_.host("d/zbig"), big);

  WorkProgress progress;
  ASSERT_EQ(scan_dir_watched(&dir_, "D:\\d", COMPARE_CRC, &progress), 1);
  EXPECT_EQ(progress.files_total.load(), 51);
  EXPECT_EQ(progress.files_done.load(), 51);
  EXPECT_EQ(progress.bytes_total.load(), bytes);
  EXPECT_EQ(progress.bytes_done.load(), bytes);
  char name[WORK_NAME_SIZE];
  work_current_name(&progress, name, sizeof name);
  EXPECT_NE(name[0], '\0');
  char cut[4];
  work_current_name(&progress, cut, sizeof cut);
  EXPECT_EQ(strlen(cut), strnlen(name, 3));
  EXPECT_EQ(node("zbig")->crc, crc_text(crc_of(big)));

  work_reset(&progress);
  EXPECT_EQ(progress.files_done.load() + progress.bytes_total.load(), 0);
  work_current_name(&progress, name, sizeof name);
  EXPECT_STREQ(name, "");
}

// A cancelled scan leaves the record as it was, empty and not scanned with
// CRCs, whether it was stopped while listing or while reading contents.
TEST_F(CrcReading, CancelledScanLeavesTheRecordAsBefore) {
  d_.mkdir("d");
  for (int i = 0; i < 600; ++i) d_.write("d/f" + std::to_string(i), std::to_string(i));
  struct Stage {
    const char* name;
    bool before_start;
  } stages[] = {{"while listing", true}, {"between listing and contents", false}};
  for (const Stage& s : stages) {
    SCOPED_TRACE(s.name);
    WorkProgress progress;
    dir_.changed = 1;
    dir_.has_crc = 1;
    snprintf(dir_.date, sizeof dir_.date, "some date");
    snprintf(dir_.partner, sizeof dir_.partner, "D:\\OTHER");
    if (s.before_start) {
      progress.cancel.store(true);
    } else {
      scan_set_between_passes_hook(
          [](void* p) { static_cast<WorkProgress*>(p)->cancel.store(true); }, &progress);
    }
    EXPECT_EQ(scan_dir_watched(&dir_, "D:\\d", COMPARE_CRC, &progress), WORK_CANCELLED);
    scan_set_between_passes_hook(nullptr, nullptr);
    EXPECT_EQ(dir_.files, nullptr);
    EXPECT_EQ(dir_.has_crc, 0);
    EXPECT_EQ(dir_.changed, 1);
    EXPECT_STREQ(dir_.date, "some date");
    EXPECT_STREQ(dir_.partner, "D:\\OTHER");
  }
  // The same record scans normally afterwards.
  WorkProgress progress;
  EXPECT_EQ(scan_dir_watched(&dir_, "D:\\d", COMPARE_CRC, &progress), 1);
  EXPECT_STREQ(node("f7")->crc, crc_text(crc_of("7")).c_str());
}

// A cancel set from another thread in the middle of a large file stops the
// reading part way; fill_crcs then changes nothing.
TEST_F(CrcReading, CancelInTheMiddleOfALargeFileChangesNothing) {
  d_.mkdir("d");
  d_.write("d/a", "abc");
  const int64_t huge = int64_t{6} << 30;  // sparse: zeros read at memory speed, no disk used
  // Holes are read as data here, so the reading lasts.
  dos::set_holes_unknown(true);
  struct Known {
    ~Known() { dos::set_holes_unknown(false); }
  } known;
  {
    int fd = open(d_.host("d/huge").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(ftruncate(fd, huge), 0);
    close(fd);
  }
  ASSERT_EQ(scan_dir(&dir_, "D:\\d", 0), 1);
  snprintf(find_file(&dir_, "a")->crc, CRC_TEXT_SIZE, "11111111");

  for (bool scan : {false, true}) {
    SCOPED_TRACE(scan ? "scan" : "fill");
    WorkProgress progress;
    std::thread watcher([&] {
      while (progress.bytes_done.load() == 0) std::this_thread::yield();
      progress.cancel.store(true);
    });
    DirRecord fresh{};
    int r = scan ? scan_dir_watched(&fresh, "D:\\d", COMPARE_CRC, &progress)
                 : fill_crcs(&dir_, "D:\\d", &progress);
    watcher.join();
    EXPECT_EQ(r, WORK_CANCELLED);
    EXPECT_LT(progress.bytes_done.load(), huge);
    EXPECT_EQ(fresh.files, nullptr);
  }
  EXPECT_EQ(dir_.has_crc, 0);
  EXPECT_STREQ(find_file(&dir_, "a")->crc, "11111111");
  EXPECT_STREQ(find_file(&dir_, "huge")->crc, "00000000");
}

TEST_F(CrcReading, FillCrcsOfAMissingDirectoryFailsAndChangesNothing) {
  d_.mkdir("d");
  d_.write("d/a", "abc");
  ASSERT_EQ(scan_dir(&dir_, "D:\\d", 0), 1);
  std::filesystem::remove_all(d_.host("d"));
  EXPECT_EQ(fill_crcs(&dir_, "D:\\d", nullptr), -1);
  EXPECT_EQ(dir_.has_crc, 0);
  EXPECT_STREQ(node("a")->crc, "00000000");
}

}  // namespace
