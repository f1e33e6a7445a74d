// Re-reads with CRCs read only what changed: a file whose size, times and
// identity are those its CRC was read from keeps the CRC of the earlier
// listing; any other file is read again. The earlier listing's CRC texts are
// replaced by a mark here, so a CRC taken over shows as the mark and one read
// again as the file's true CRC.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "crc_reader.h"
#include "model.h"
#include "model_test_util.h"
#include "scan_seams.h"

using testutil::TempDrive;

namespace {

constexpr char MARK[] = "11111111";

std::string crc_text(const std::string& bytes) {
  uint32_t value = 0;
  crc32_accumulate(&value, bytes.data(), static_cast<uint32_t>(bytes.size()));
  char text[CRC_TEXT_SIZE];
  snprintf(text, sizeof text, "%08x", value);
  return text;
}

void mark_all(DirRecord& dir) {
  for (FileNode* n = dir.files; n; n = n->next) {
    if (n->kind == FileKind::regular) snprintf(n->crc, sizeof n->crc, "%s", MARK);
  }
}

const FileNode* exact(const DirRecord& dir, const char* name) {
  for (const FileNode* n = dir.files; n; n = n->next) {
    if (strcmp(n->name, name) == 0) return n;
  }
  return nullptr;
}

// Times change only between clock ticks: what follows is later.
void next_tick() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }

struct Listings {
  DirRecord earlier{}, fresh{};
  ~Listings() {
    free_files(&earlier);
    free_files(&fresh);
    scan_set_between_passes_hook(nullptr, nullptr);
  }
};

TEST(Reread, UnchangedFilesKeepTheirCrcAndOnlyNewAndChangedOnesAreRead) {
  TempDrive d;
  d.mkdir("d/sub");
  const std::string large(3 << 20, 'L');
  for (const char* name : {"same", "ctime", "grown", "replaced", "gone"}) d.write(std::string("d/") + name, "12345");
  d.write("d/large", large);
  d.write("d/Same", "case twin");
  Listings l;
  ASSERT_EQ(scan_dir(&l.earlier, "D:\\d", COMPARE_CRC), 1);
  mark_all(l.earlier);
  next_tick();

  // Same size and modification time to the nanosecond; only the change time
  // tells that the content is new.
  struct stat before;
  ASSERT_EQ(stat(d.host("d/ctime").c_str(), &before), 0);
  d.write("d/ctime", "54321");
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, d.host("d/ctime").c_str(), times, 0), 0);
  struct stat after;
  ASSERT_EQ(stat(d.host("d/ctime").c_str(), &after), 0);
  ASSERT_EQ(after.st_size, before.st_size);
  ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  d.write("d/grown", "123456");
  // Another file renamed over it, with the same size and times.
  d.write("d/replacement", "abcde");
  ASSERT_EQ(utimensat(AT_FDCWD, d.host("d/replacement").c_str(), times, 0), 0);
  ASSERT_EQ(rename(d.host("d/replacement").c_str(), d.host("d/replaced").c_str()), 0);
  d.write("d/new", "fresh");
  d.write("d/Same", "twin changed");
  ASSERT_EQ(unlink(d.host("d/gone").c_str()), 0);

  WorkProgress progress;
  ASSERT_EQ(scan_dir_reusing(&l.fresh, "D:\\d", COMPARE_CRC, &progress, &l.earlier), 1);
  const struct {
    const char* name;
    std::string crc;
  } expected[] = {
      {"same", MARK},         {"Same", crc_text("twin changed")},      {"large", MARK},
      {"ctime", crc_text("54321")}, {"grown", crc_text("123456")}, {"replaced", crc_text("abcde")},
      {"new", crc_text("fresh")},
  };
  for (const auto& e : expected) {
    const FileNode* n = exact(l.fresh, e.name);
    ASSERT_NE(n, nullptr) << e.name;
    EXPECT_EQ(n->crc, e.crc) << e.name;
  }
  EXPECT_EQ(find_file(&l.fresh, "gone"), nullptr);
  EXPECT_EQ(find_file(&l.fresh, "sub")->kind, FileKind::directory);
  EXPECT_EQ(progress.files_total.load(), 5);  // ctime, grown, replaced, new, Same
  EXPECT_EQ(progress.bytes_total.load(), 5 + 6 + 5 + 5 + 12);
  EXPECT_EQ(progress.bytes_done.load(), 5 + 6 + 5 + 5 + 12);

  // The CRCs taken over keep what they were read from, for the next re-read.
  DirRecord again{};
  ASSERT_EQ(scan_dir_reusing(&again, "D:\\d", COMPARE_CRC, nullptr, &l.fresh), 1);
  EXPECT_STREQ(exact(again, "same")->crc, MARK);
  EXPECT_STREQ(find_file(&again, "large")->crc, MARK);
  EXPECT_EQ(find_file(&again, "ctime")->crc, crc_text("54321"));
  free_files(&again);
}

// Every way a node gets a CRC read leaves what it was read from; a node whose
// CRC was not read (a listing without CRCs, a size that does not match) has
// nothing to take over.
TEST(Reread, EveryCrcReadIsTakenOverAndNoOtherValue) {
  TempDrive d;
  d.mkdir("d");
  for (const char* name : {"listed", "filled", "added", "stamped", "stale"}) {
    d.write(std::string("d/") + name, std::string(name) + " content");
  }
  Listings l;
  ASSERT_EQ(scan_dir(&l.earlier, "D:\\d", 0), 1);
  // A listing without CRCs: nothing to take over.
  mark_all(l.earlier);
  ASSERT_EQ(scan_dir_reusing(&l.fresh, "D:\\d", COMPARE_CRC, nullptr, &l.earlier), 1);
  for (const FileNode* n = l.fresh.files; n; n = n->next) {
    EXPECT_EQ(n->crc, crc_text(std::string(n->name) + " content")) << n->name;
  }
  free_files(&l.earlier);
  free_files(&l.fresh);

  ASSERT_EQ(scan_dir(&l.earlier, "D:\\d", 0), 1);
  ASSERT_EQ(remove_file(&l.earlier, "added"), 1);
  ASSERT_EQ(fill_crcs(&l.earlier, "D:\\d", nullptr), 1);
  ASSERT_NE(add_file(&l.earlier, "D:\\d\\added", COMPARE_CRC), nullptr);
  mark_all(l.earlier);
  // A CRC the caller read itself, as a copy's, stamped afterwards; and one
  // whose node tells another size than the file.
  FileNode* stamped = find_file(&l.earlier, "stamped");
  stamped->crc_file = 0;
  EXPECT_EQ(stamp_crc(stamped, "D:\\d\\stamped"), 1);
  FileNode* stale = find_file(&l.earlier, "stale");
  stale->size += 1;
  EXPECT_EQ(stamp_crc(stale, "D:\\d\\stale"), -1);
  ASSERT_EQ(scan_dir_reusing(&l.fresh, "D:\\d", COMPARE_CRC, nullptr, &l.earlier), 1);
  for (const char* name : {"listed", "filled", "added", "stamped"}) {
    EXPECT_STREQ(find_file(&l.fresh, name)->crc, MARK) << name;
  }
  EXPECT_EQ(find_file(&l.fresh, "stale")->crc, crc_text("stale content"));
}

// A cancel while the changed files are read leaves the new listing empty and
// the earlier one as it was.
TEST(Reread, CancelledRereadLeavesBothListingsAlone) {
  TempDrive d;
  d.mkdir("d");
  d.write("d/a", "a");
  Listings l;
  ASSERT_EQ(scan_dir(&l.earlier, "D:\\d", COMPARE_CRC), 1);
  mark_all(l.earlier);
  next_tick();
  d.write("d/a", "b");
  d.write("d/b", "b");
  WorkProgress progress;
  scan_set_between_passes_hook([](void* p) { static_cast<WorkProgress*>(p)->cancel.store(true); }, &progress);
  EXPECT_EQ(scan_dir_reusing(&l.fresh, "D:\\d", COMPARE_CRC, &progress, &l.earlier), WORK_CANCELLED);
  EXPECT_EQ(l.fresh.files, nullptr);
  EXPECT_EQ(l.fresh.has_crc, 0);
  EXPECT_STREQ(find_file(&l.earlier, "a")->crc, MARK);
  EXPECT_EQ(find_file(&l.earlier, "b"), nullptr);
}

}  // namespace
