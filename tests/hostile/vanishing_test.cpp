// Directories that change under the program: entries that vanish while a
// scan runs, a subdirectory the user may not read, and a directory removed
// while a pane shows it.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "hostile_util.h"

namespace {

using hostile::Drive;
using hostile::Listing;

std::string numbered(int i) {
  char name[16];
  snprintf(name, sizeof name, "f%03d", i);
  return name;
}

TEST(Vanishing, ASearchSkipsEntriesRemovedAfterItStarted) {
  Drive drive;
  ASSERT_TRUE(drive.ok());
  ASSERT_TRUE(drive.mkdir("v"));
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(drive.write("v/" + numbered(i), "x"));
  ASSERT_EQ(DosSetCurrentDir("H:\\v"), static_cast<APIRET>(NO_ERROR));

  FILEFINDBUF3 found{};
  HDIR search = HDIR_CREATE;
  ULONG count = 1;
  ASSERT_EQ(DosFindFirst("H:\\v\\*.*", &search, FILE_DIRECTORY | FILE_HIDDEN | FILE_SYSTEM, &found,
                         sizeof found, &count, FIL_STANDARD),
            static_cast<APIRET>(NO_ERROR));
  for (int i = 0; i < 50; ++i) unlink(drive.host("v/" + numbered(i)).c_str());
  std::vector<std::string> later;
  for (;;) {
    count = 1;
    if (DosFindNext(search, &found, sizeof found, &count) != NO_ERROR) break;
    later.emplace_back(found.achName);
  }
  EXPECT_EQ(DosFindClose(search), static_cast<APIRET>(NO_ERROR));
  // Only the directory's own entries can still come: everything else is gone.
  for (const std::string& name : later) EXPECT_TRUE(name == "." || name == "..") << name;

  Listing l;
  EXPECT_EQ(l.scan("H:\\v"), -1);  // nothing but "." and ".." left
  EXPECT_EQ(l.rec.files, nullptr);
}

// Another program renames files away and back while the scans run. Whatever
// each scan returns, it lists only files that exist with their real sizes, in
// order when it succeeds; a file whose status went away fails that scan.
TEST(Vanishing, ScansWhileFilesComeAndGoListOnlyRealFiles) {
  Drive drive;
  ASSERT_TRUE(drive.ok());
  ASSERT_TRUE(drive.mkdir("v"));
  ASSERT_TRUE(drive.mkdir("away"));
  constexpr int kFiles = 300;
  for (int i = 0; i < kFiles; ++i) {
    ASSERT_TRUE(drive.write("v/" + numbered(i), std::string(static_cast<size_t>(i), 'x')));
  }
  std::atomic<bool> stop{false};
  std::thread churn([&] {
    for (int round = 0; !stop; ++round) {
      for (int i = round % 3; i < kFiles && !stop; i += 3) {
        std::string here = drive.host("v/" + numbered(i));
        std::string there = drive.host("away/" + numbered(i));
        if (rename(here.c_str(), there.c_str()) == 0) rename(there.c_str(), here.c_str());
      }
    }
  });
  int succeeded = 0, failed = 0;
  for (int scan = 0; scan < 60; ++scan) {
    Listing l;
    int rc = l.scan("H:\\v", scan % 2 ? COMPARE_CRC : 0);
    ASSERT_TRUE(rc == 1 || rc == -1);
    (rc == 1 ? succeeded : failed)++;
    std::set<std::string> seen;
    for (const FileNode* n = l.rec.files; n; n = n->next) {
      std::string name = n->name;
      ASSERT_EQ(name.size(), 4u);
      int i = std::stoi(name.substr(1));
      ASSERT_TRUE(i >= 0 && i < kFiles) << name;
      EXPECT_EQ(n->size, i) << name;
      EXPECT_TRUE(seen.insert(name).second) << name << " listed twice";
      if (rc == 1 && n->next) {
        EXPECT_LT(name_order(n->name, n->next->name), 0);
      }
    }
  }
  stop = true;
  churn.join();
  RecordProperty("scans_complete", succeeded);
  RecordProperty("scans_failed", failed);
  Listing l;
  ASSERT_EQ(l.scan("H:\\v"), 1);
  EXPECT_EQ(l.names().size(), static_cast<size_t>(kFiles));
}

TEST(Vanishing, ASubdirectoryWithoutReadPermissionIsListedButNeverEntered) {
  Drive drive;
  ASSERT_TRUE(drive.ok());
  drive.open_up();
  ASSERT_TRUE(drive.mkdir("p", 0777));
  ASSERT_TRUE(drive.write("p/f", "plain"));
  ASSERT_TRUE(drive.mkdir("p/locked", 0755));
  ASSERT_TRUE(drive.write("p/locked/secret", "secret"));
  ASSERT_TRUE(drive.mkdir("out", 0777));
  ASSERT_EQ(chmod(drive.host("p/locked").c_str(), 0), 0);
  auto before = drive.picture();

  // Root reads any directory; the user the program normally runs as cannot.
  int rc = hostile::as_unprivileged([&] {
    Listing parent;
    if (parent.scan("H:\\p", COMPARE_CRC) != 1) return 1;
    const FileNode* locked = find_file(&parent.rec, "locked");
    if (!locked || locked->kind != FileKind::directory) return 2;
    if (std::strcmp(locked->crc, NO_CRC_TEXT) != 0) return 3;
    if (parent.names() != std::vector<std::string>{"f", "locked"}) return 4;
    Listing inside;
    if (inside.scan("H:\\p\\locked") != -1 || inside.rec.files != nullptr) return 5;
    // The failed scan never lists whatever directory was current before it.
    if (inside.rec.date[0] != '\0') return 6;
    uint32_t crc = 1;
    if (file_crc("H:\\p\\locked\\secret", &crc) != -1 || crc != 0) return 7;
    if (copy_file("H:\\p\\locked\\secret", "H:\\out\\secret", 0) != -1) return 8;
    if (move_file("H:\\p\\locked\\secret", "H:\\out\\secret", 0) != -1) return 9;
    if (delete_file("H:\\p\\locked\\secret") != -1) return 10;
    if (copy_file("H:\\p\\f", "H:\\p\\locked\\f", 0) != -1) return 11;
    return 0;
  });
  EXPECT_EQ(rc, 0);
  chmod(drive.host("p/locked").c_str(), 0755);
  auto after = drive.picture();
  chmod(drive.host("p/locked").c_str(), 0);
  before.erase("p/locked");
  after.erase("p/locked");
  EXPECT_EQ(after, before);
}

class RemovedWhileShown : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(drive.ok());
    ASSERT_TRUE(drive.mkdir("shown"));
    ASSERT_TRUE(drive.write("shown/a", "left a"));
    ASSERT_TRUE(drive.write("shown/b", "left b"));
    ASSERT_TRUE(drive.mkdir("other"));
    ASSERT_TRUE(drive.write("other/a", "right a"));
    ASSERT_EQ(right.scan("H:\\other"), 1);
    // Scanned last, so the process stands inside it when it goes.
    ASSERT_EQ(left.scan("H:\\shown"), 1);
    std::error_code ec;
    std::filesystem::remove_all(drive.host("shown"), ec);
    ASSERT_FALSE(drive.exists("shown"));
    before = drive.picture();
  }
  Drive drive;
  Listing left, right;
  std::map<std::string, std::string> before;
};

TEST_F(RemovedWhileShown, CompareWorksOnTheListingsAsShown) {
  EXPECT_EQ(compare_dirs(&left.rec, &right.rec, COMPARE_NAME), 0);
  EXPECT_EQ(find_file(&left.rec, "a")->status, FileStatus::matches);
  EXPECT_EQ(find_file(&left.rec, "b")->status, FileStatus::differs);
  EXPECT_EQ(compare_dirs(&right.rec, &left.rec, COMPARE_NAME | COMPARE_SIZE), 0);
  EXPECT_EQ(drive.picture(), before);
}

TEST_F(RemovedWhileShown, ARescanFailsAndListsNoOtherDirectory) {
  EXPECT_EQ(left.scan("H:\\shown"), -1);
  EXPECT_EQ(left.rec.files, nullptr);
  // The other pane still scans although the current directory went away.
  EXPECT_EQ(right.scan("H:\\other"), 1);
  EXPECT_EQ(right.names(), std::vector<std::string>{"a"});
}

TEST_F(RemovedWhileShown, FileOperationsFailAndChangeNothing) {
  EXPECT_EQ(copy_file("H:\\shown\\a", "H:\\other\\new", 0), -1);
  EXPECT_EQ(copy_file("H:\\other\\a", "H:\\shown\\a", 0), -1);
  EXPECT_EQ(copy_file("H:\\other\\a", "H:\\shown\\a", COPY_OVERWRITE), -1);
  EXPECT_EQ(move_file("H:\\shown\\b", "H:\\other\\b", MOVE_OVERWRITE), -1);
  EXPECT_EQ(move_file("H:\\other\\a", "H:\\shown\\a", 0), -1);
  EXPECT_EQ(rename_file("H:\\shown\\a", "H:\\shown\\c"), -1);
  EXPECT_EQ(rename_file("H:\\other\\a", "H:\\shown\\a"), -1);
  EXPECT_EQ(delete_file("H:\\shown\\a"), -1);
  EXPECT_EQ(add_file(&left.rec, "H:\\shown\\c", 0), nullptr);
  EXPECT_EQ(drive.picture(), before);
  // Nothing landed in the process's current directory either.
  EXPECT_FALSE(drive.exists("a"));
  EXPECT_FALSE(drive.exists("c"));
}

}  // namespace
