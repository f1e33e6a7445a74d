#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "model.h"
#include "model_test_util.h"
#include "tree_dirs.h"
#include "tree_scan.h"

using testutil::names;
using testutil::TempDrive;

namespace {

class TreeScan : public ::testing::Test {
 protected:
  void TearDown() override {
    // The switch is not part of the fixture and outlives a test, so it goes back on here even when
    // a failed assertion leaves the test early.
    dos::set_tree_status_ring(true);
    free_files(&dir_);
  }
  TempDrive d_;
  DirRecord dir_{};
  TreeTrouble trouble_{};
};

TEST_F(TreeScan, ListsEveryFileBelowByRelativeNameInListingOrder) {
  d_.mkdir("t/a/b/c");
  d_.mkdir("t/empty/deeper");
  d_.mkdir("t/with space");
  d_.write("t/z.txt", "123456789");
  d_.write("t/a/b/c/deep.py", "x");
  d_.write("t/a/B2", "");
  d_.write("t/a.txt", "a");
  d_.write("t/with space/odd \xe9\x01 name", "o");
  d_.mkdir("elsewhere");
  d_.write("elsewhere/never", "n");
  // A relative target counts from the link's own folder: from t/a it climbs to the drive's root
  // and reaches the folder beside t, outside the scanned tree.
  ASSERT_EQ(symlink("../../elsewhere", d_.host("t/a/folder link").c_str()), 0);
  ASSERT_EQ(symlink("../z.txt", d_.host("t/a/file link").c_str()), 0);
  // Set beforehand so that the zero expected after the first scan shows that the scan cleared it.
  dir_.changed = 1;

  // With the kernel's ring and, as where there is none, a call per status.
  struct Way {
    bool ring;
    OptionWord flags;
  };
  for (const Way way : {Way{true, 0}, Way{true, COMPARE_CRC}, Way{false, 0}, Way{false, COMPARE_CRC}}) {
    const OptionWord flags = way.flags;
    SCOPED_TRACE(testing::Message() << "flags " << flags << (way.ring ? " ring" : " alone"));
    dos::set_tree_status_ring(way.ring);
    free_files(&dir_);
    ASSERT_EQ(scan_tree(&dir_, "D:\\T", flags, nullptr, &trouble_), 1);
    // Folders are no records, and a link to a folder is neither entered nor listed.
    EXPECT_EQ(names(dir_.files), (std::vector<std::string>{"a.txt", "a/b/c/deep.py", "a/B2", "a/file link",
                                                           "with space/odd \xe9\x01 name", "z.txt"}));
    EXPECT_EQ(dir_.has_crc, flags ? 1 : 0);
    EXPECT_EQ(dir_.changed, 0);
    EXPECT_EQ(trouble_.unreadable, 0);
    EXPECT_EQ(trouble_.too_long, 0);
    const FileNode* link = find_file(&dir_, "a/file link");
    ASSERT_NE(link, nullptr);
    // Nine bytes is the size of t/z.txt, while the link text "../z.txt" has eight, so the size is
    // taken from the target. The CRC is the target's too: cbf43926 belongs to "123456789".
    EXPECT_EQ(link->size, 9);
    EXPECT_STREQ(link->crc, flags ? "cbf43926" : "00000000");
    EXPECT_EQ(link->kind, FileKind::regular);
  }
}

// 60 folders with 40 files each give the 2400 names and the 2400 counted entries expected below.
TEST_F(TreeScan, ManyFoldersOnSeveralThreadsGiveOneSortedListing) {
  std::vector<std::string> expected;
  for (int f = 0; f < 60; ++f) {
    const std::string folder = "t/f" + std::to_string(f) + "/g" + std::to_string(f % 7);
    d_.mkdir(folder);
    for (int i = 0; i < 40; ++i) d_.write(folder + "/n" + std::to_string(i), std::to_string(i));
  }
  WorkProgress progress;
  ASSERT_EQ(scan_tree(&dir_, "D:\\T", COMPARE_CRC, &progress, &trouble_), 1);
  const auto listed = names(dir_.files);
  ASSERT_EQ(listed.size(), 2400u);
  // A strict order between neighbours proves the whole listing sorted and also rules out a name
  // listed twice.
  for (size_t i = 1; i < listed.size(); ++i) ASSERT_LT(name_order(listed[i - 1].c_str(), listed[i].c_str()), 0);
  EXPECT_EQ(progress.entries_listed.load(), 2400);
  EXPECT_STREQ(find_file(&dir_, "f3/g3/n5")->crc, "84b12bae") << "crc of \"5\"";
}

TEST_F(TreeScan, FolderThatCannotBeReadIsReportedAndTheRestListed) {
  d_.mkdir("t/open/inner");
  d_.mkdir("t/shut/inner");
  d_.mkdir("t/zshut");
  d_.write("t/open/inner/f", "f");
  d_.write("t/shut/inner/hidden", "h");
  d_.write("t/top", "t");
  d_.open_up();
  chmod(d_.host("t").c_str(), 0755);
  chmod(d_.host("t/open").c_str(), 0755);
  chmod(d_.host("t/open/inner").c_str(), 0755);
  chmod(d_.host("t/shut").c_str(), 0);
  chmod(d_.host("t/zshut").c_str(), 0);
  {
    // In this thread, not a forked child: the scan starts threads of its own.
    const testutil::UserFileRights user;
    ASSERT_TRUE(user.ok());
    EXPECT_EQ(scan_tree(&dir_, "D:\\T", 0, nullptr, &trouble_), 1);
  }
  chmod(d_.host("t/shut").c_str(), 0755);
  chmod(d_.host("t/zshut").c_str(), 0755);
  EXPECT_EQ(names(dir_.files), (std::vector<std::string>{"open/inner/f", "top"}));
  EXPECT_EQ(trouble_.unreadable, 2);
  EXPECT_STREQ(trouble_.folder, "shut");
  EXPECT_EQ(trouble_.error, static_cast<APIRET>(ERROR_ACCESS_DENIED));
}

TEST_F(TreeScan, FilesWhosePathsAreTooLongAreLeftOutAndCounted) {
  // "D:\T" and "/" before the relative name: the folder part leaves room for a short name.
  std::string folder = "t";
  for (int i = 0; i < 5; ++i) folder += "/" + std::string(49, 'a' + i);
  d_.mkdir(folder);
  // The folder string has 1 + 5 * 50 = 251 characters. "D:\T" is three longer than "t" and the
  // slash adds one, so a name of FULL_PATH_MAX - 255 characters fills the path exactly.
  const size_t room = FULL_PATH_MAX - (folder.size() + 4);  // "D:\T" + rest of folder + "/"
  d_.write(folder + "/" + std::string(room, 'k'), "fits");
  d_.write(folder + "/" + std::string(room + 1, 'l'), "too long");
  d_.write(folder + "/" + std::string(room + 2, 'm'), "too long");
  ASSERT_EQ(scan_tree(&dir_, "D:\\T", 0, nullptr, &trouble_), 1);
  ASSERT_EQ(names(dir_.files).size(), 1u);
  EXPECT_EQ(strlen("D:\\T\\") + strlen(dir_.files->name), static_cast<size_t>(FULL_PATH_MAX));
  EXPECT_EQ(trouble_.too_long, 2);
  // Two names are left out, and the one kept for the report is the first in order, the name of
  // l's.
  EXPECT_EQ(std::string(trouble_.too_long_name).back(), 'l');
}

TEST_F(TreeScan, EmptyTreeTopFailureAndCancel) {
  d_.mkdir("t/e1/e2");
  d_.mkdir("t/e3");
  WorkProgress progress;
  EXPECT_EQ(scan_tree(&dir_, "D:\\T", 0, &progress, &trouble_), -1);
  // A tree with folders but no files returns -1, as the missing top folder does below; this flag
  // tells that the listing was empty.
  EXPECT_TRUE(progress.listed_empty.load());
  EXPECT_EQ(scan_tree(&dir_, "D:\\NONE", 0, nullptr, &trouble_), -1);

  d_.write("t/e3/f", "f");
  snprintf(dir_.partner, sizeof dir_.partner, "D:\\OTHER");
  WorkProgress stopped;
  // The cancel is set before the scan starts, so no file may be listed, and the partner name
  // already in the record has to survive.
  stopped.cancel = true;
  EXPECT_EQ(scan_tree(&dir_, "D:\\T", COMPARE_CRC, &stopped, &trouble_), WORK_CANCELLED);
  EXPECT_EQ(dir_.files, nullptr);
  EXPECT_STREQ(dir_.partner, "D:\\OTHER");
}

// A re-read with the earlier listing reads only the files that changed since:
// the others keep the CRC the listing holds, even a false one planted here.
TEST_F(TreeScan, RereadTakesOverTheCrcsOfUnchangedFiles) {
  d_.mkdir("t/a/b");
  d_.write("t/a/b/kept", "kept contents");
  d_.write("t/a/b/changed", "before");
  d_.write("t/top", "top");
  ASSERT_EQ(scan_tree(&dir_, "D:\\T", COMPARE_CRC, nullptr, &trouble_), 1);
  // A planted value that is still there after the second scan can only have been carried over,
  // because reading the file would replace it.
  for (FileNode* n = dir_.files; n; n = n->next) snprintf(n->crc, sizeof n->crc, "11111111");
  // File times advance in coarse steps; without the pause the second write could carry the same
  // time as the first and pass for unchanged.
  usleep(20000);
  d_.write("t/a/b/changed", "after!");  // same size: only the times tell
  d_.write("t/a/new", "123456789");

  DirRecord fresh{};
  ASSERT_EQ(scan_tree(&fresh, "D:\\T", COMPARE_CRC, nullptr, &trouble_, &dir_), 1);
  EXPECT_EQ(names(fresh.files), (std::vector<std::string>{"a/b/changed", "a/b/kept", "a/new", "top"}));
  EXPECT_STREQ(find_file(&fresh, "a/b/kept")->crc, "11111111");
  EXPECT_STREQ(find_file(&fresh, "top")->crc, "11111111");
  EXPECT_STRNE(find_file(&fresh, "a/b/changed")->crc, "11111111");
  EXPECT_STREQ(find_file(&fresh, "a/new")->crc, "cbf43926");
  // Without the earlier listing every file is read.
  DirRecord again{};
  ASSERT_EQ(scan_tree(&again, "D:\\T", COMPARE_CRC, nullptr, &trouble_), 1);
  EXPECT_STRNE(find_file(&again, "a/b/kept")->crc, "11111111");
  // Agreement with a scan that had no earlier listing shows that the changed file was really read
  // again, not merely given some other value.
  EXPECT_STREQ(find_file(&again, "a/b/changed")->crc, find_file(&fresh, "a/b/changed")->crc);
  free_files(&fresh);
  free_files(&again);
}

}  // namespace

namespace {

// The folders a copy into a tree makes, and their removal when the copy did
// not happen: only what was made, only while empty.
TEST(TreeFolders, MadeAsTheSourceHasThemAndTakenAwayWhileEmpty) {
  TempDrive d;
  d.mkdir("src/a/b/c");
  d.mkdir("dst/a");
  // An uncommon mode, so that finding it on the new folder shows it was copied from the source
  // rather than left to the defaults.
  chmod(d.host("src/a/b").c_str(), 0751);
  char made[256];
  ASSERT_EQ(dos::make_tree_folders("D:\\SRC", "D:\\DST", "a/b/c", made, sizeof made), NO_ERROR);
  struct stat st {};
  ASSERT_EQ(stat(d.host("dst/a/b").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0751u);
  EXPECT_STREQ(made, "a/b");
  // The made folders follow one another as zero-terminated strings, parents first. dst/a was there
  // before and is not among them, which is why the removal leaves it.
  EXPECT_STREQ(made + strlen(made) + 1, "a/b/c");
  dos::remove_made_folders("D:\\DST", made);
  EXPECT_FALSE(d.exists("dst/a/b"));
  EXPECT_TRUE(d.exists("dst/a"));

  // A folder that got a file meanwhile stays, and so do the ones above it.
  ASSERT_EQ(dos::make_tree_folders("D:\\SRC", "D:\\DST", "a/b/c", made, sizeof made), NO_ERROR);
  // The file keeps a/b/c from being empty, and a/b then still holds a/b/c, so neither can be
  // removed.
  d.write("dst/a/b/c/kept", "k");
  dos::remove_made_folders("D:\\DST", made);
  EXPECT_TRUE(d.exists("dst/a/b/c/kept"));

  // A link where a folder belongs would lead the copy elsewhere.
  d.mkdir("elsewhere");
  ASSERT_EQ(symlink(d.host("elsewhere").c_str(), d.host("dst/l").c_str()), 0);
  EXPECT_NE(dos::make_tree_folders("D:\\SRC", "D:\\DST", "l/x", made, sizeof made), NO_ERROR);
  EXPECT_FALSE(d.exists("elsewhere/x"));
}

}  // namespace
