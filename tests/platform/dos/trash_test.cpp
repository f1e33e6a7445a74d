// The trash, in a home of the test's own: GIO reads HOME and XDG_DATA_HOME
// once per process, so this executable sets them before any test runs.
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../../../src/model/model.h"
#include "dos_test_util.h"

namespace {

// Stays empty until main fills it in. The trash path, the work folder and both environment
// variables derive from it, so they have to change together.
std::string Home;

// Matches the XDG_DATA_HOME that main sets, Home plus "/data"; the home trash is the Trash folder
// below it.
std::string trash() { return Home + "/data/Trash"; }

// A file that can't be opened reads as an empty string, so comparing with non-empty text also
// proves that the file exists.
std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write(const std::string& path, const std::string& contents, int mode = 0644) {
  { std::ofstream(path, std::ios::binary) << contents; }
  // The mode comes last: with 0444 set earlier, an ordinary user could not open the file for
  // writing. chmod also ignores the umask.
  chmod(path.c_str(), static_cast<mode_t>(mode));
}

bool exists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a dangling link still counts as existing.
  return lstat(path.c_str(), &st) == 0;
}

class TrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    work_ = Home + "/work";
    ASSERT_EQ(mkdir(work_.c_str(), 0755), 0);
  }
  void TearDown() override {
    dostest::remove_tree(work_);
    dostest::remove_tree(trash());
    // The switch outlives a test, so it is turned off here, or later deletes would go to the
    // trash.
    set_delete_to_trash(0);
  }
  std::string drive(const std::string& name) const { return dos::drive_path(work_ + "/" + name); }
  std::string work_;
};

TEST_F(TrashTest, FileLandsInTheHomeTrashWithItsRecord) {
  write(work_ + "/a b%.txt", "contents");
  ASSERT_EQ(DosTrash(drive("a b%.txt").c_str()), NO_ERROR);
  EXPECT_FALSE(exists(work_ + "/a b%.txt"));
  EXPECT_EQ(read_all(trash() + "/files/a b%.txt"), "contents");
  std::string info = read_all(trash() + "/info/a b%.txt.trashinfo");
  // Searching backwards from position 0 can match only at the very start, which makes this a
  // prefix test.
  EXPECT_EQ(info.rfind("[Trash Info]\n", 0), 0u) << info;
  // The path is absolute and percent-encoded.
  EXPECT_NE(info.find("\nPath=" + work_ + "/a%20b%25.txt\n"), std::string::npos) << info;
  EXPECT_NE(info.find("\nDeletionDate=20"), std::string::npos) << info;
}

TEST_F(TrashTest, SameNameTwiceKeepsBoth) {
  write(work_ + "/same.txt", "first");
  ASSERT_EQ(DosTrash(drive("same.txt").c_str()), NO_ERROR);
  write(work_ + "/same.txt", "second");
  ASSERT_EQ(DosTrash(drive("same.txt").c_str()), NO_ERROR);
  std::vector<std::string> files = [&] {
    std::vector<std::string> out;
    // Either form of numbered name is accepted for the second file.
    for (const char* n : {"same.txt", "same.2.txt", "same.txt.2"}) {
      if (exists(trash() + "/files/" + n)) out.push_back(n);
    }
    return out;
  }();
  ASSERT_EQ(files.size(), 2u);
  // same.txt leads the list, so the first file is expected under the plain name; swapped contents
  // would read "secondfirst".
  EXPECT_EQ(read_all(trash() + "/files/" + files[0]) + read_all(trash() + "/files/" + files[1]), "firstsecond");
  for (const std::string& f : files) EXPECT_TRUE(exists(trash() + "/info/" + f + ".trashinfo")) << f;
}

TEST_F(TrashTest, RefusalsLeaveEverythingInPlace) {
  // On the host a rename needs write permission on the folder, not the file, so mode 0444 alone
  // would not stop a move; the refusal has to come from DosTrash.
  write(work_ + "/locked.txt", "keep", 0444);
  ASSERT_EQ(mkdir((work_ + "/dir").c_str(), 0755), 0);
  EXPECT_EQ(DosTrash(drive("locked.txt").c_str()), ERROR_ACCESS_DENIED);
  EXPECT_EQ(DosTrash(drive("dir").c_str()), ERROR_ACCESS_DENIED);
  EXPECT_EQ(DosTrash(drive("missing.txt").c_str()), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(DosTrash(""), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(DosTrash(nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(exists(work_ + "/locked.txt"));
  EXPECT_TRUE(exists(work_ + "/dir"));
  EXPECT_FALSE(exists(trash() + "/files/locked.txt"));
}

TEST_F(TrashTest, DeleteFileUsesTheTrashOnlyWhenTurnedOn) {
  write(work_ + "/gone.txt", "x");
  write(work_ + "/kept.txt", "y");
  ASSERT_EQ(delete_file(drive("gone.txt").c_str()), 1);
  EXPECT_FALSE(exists(work_ + "/gone.txt"));
  EXPECT_FALSE(exists(trash() + "/files/gone.txt"));

  set_delete_to_trash(1);
  ASSERT_EQ(delete_file(drive("kept.txt").c_str()), 1);
  EXPECT_EQ(last_file_error(), 0u);
  EXPECT_EQ(read_all(trash() + "/files/kept.txt"), "y");

  write(work_ + "/ro.txt", "z", 0444);
  EXPECT_EQ(delete_file(drive("ro.txt").c_str()), -1);
  EXPECT_EQ(last_file_error(), static_cast<uint32_t>(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(exists(work_ + "/ro.txt"));
}

// Where the file system has no trash (a tmpfs), a delete keeps the file until
// the caller, having asked the user, deletes it for good.
TEST_F(TrashTest, WithoutATrashAFileStaysUntilDeletedForGood) {
  const std::string dir = owned_dirs::make("/dev/shm/kelmo-notrash-XXXXXX");
  if (dir.empty()) GTEST_SKIP() << "no tmpfs at /dev/shm";
  write(dir + "/t.txt", "tmpfs");
  write(work_ + "/h.txt", "home");
  const std::string path = dos::drive_path(dir + "/t.txt");
  set_delete_to_trash(1);
  EXPECT_EQ(file_has_trash(drive("h.txt").c_str()), 1);
  // GTEST_SKIP returns from the test at once, so the folder has to be removed before it.
  if (file_has_trash(path.c_str()) == 1) {
    dostest::remove_tree(dir);
    GTEST_SKIP() << dir << " has a trash on this machine";
  }
  EXPECT_EQ(DosQueryTrash(path.c_str()), ERROR_NOT_SUPPORTED);
  EXPECT_EQ(delete_file(path.c_str()), -1);
  EXPECT_EQ(last_file_error(), static_cast<uint32_t>(ERROR_NOT_SUPPORTED));
  EXPECT_EQ(read_all(dir + "/t.txt"), "tmpfs");
  EXPECT_EQ(delete_file_for_good(path.c_str()), 1);
  EXPECT_FALSE(exists(dir + "/t.txt"));
  set_delete_to_trash(0);
  EXPECT_EQ(file_has_trash(drive("h.txt").c_str()), 0);  // the trash is off
  // This folder lies outside Home, so neither TearDown nor main would remove it.
  dostest::remove_tree(dir);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  Home = dostest::make_temp_dir();
  // With an empty Home the paths would start at the root, such as "/work" and "/data/Trash", and
  // TearDown would delete there.
  if (Home.empty()) return 1;
  setenv("HOME", Home.c_str(), 1);
  setenv("XDG_DATA_HOME", (Home + "/data").c_str(), 1);
  // The result is kept so that Home can be removed before the process returns it.
  int result = RUN_ALL_TESTS();
  dostest::remove_tree(Home);
  return result;
}
