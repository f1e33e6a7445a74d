// Drive table, current drive and directory, and the resolution of drive paths.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "dos_test_util.h"

namespace {

using dostest::DriveTest;

class ResolveTest : public DriveTest {
 protected:
  void SetUp() override {
    DriveTest::SetUp();
    make_dir("Alpha");
    make_dir("alpha");
    make_dir("Beta");
    make_dir("Beta/Sub");
    write_file("Beta/File.txt", "x");
    write_file("Beta/file.TXT.bak", "y");
  }
};

struct ResolveCase {
  const char* path;
  const char* host;  // below the mapped directory
};

TEST_F(ResolveTest, DrivePathsResolveToHostNames) {
  const ResolveCase cases[] = {
      {"D:\\Beta\\File.txt", "Beta/File.txt"},
      {"D:/BETA/FILE.TXT", "Beta/File.txt"},
      {"d:\\\\beta\\\\\\file.txt\\", "Beta/File.txt"},
      {"D:\\Alpha", "Alpha"},
      {"D:\\alpha", "alpha"},
      // Two names differ only in case, neither exact: the lower in byte order wins.
      {"D:\\ALPHA", "Alpha"},
      {"D:\\beta\\NewName.Txt", "Beta/NewName.Txt"},
      {"D:\\nothere\\beta", "nothere/beta"},
      {"D:\\beta\\.\\..\\BETA\\.\\sub", "Beta/Sub"},
      {"D:\\..\\..\\beta", "Beta"},
      {"D:beta\\sub\\..\\file.txt", "Beta/File.txt"},
      {"D:\\", ""},
      {"D:", ""},
  };
  for (const ResolveCase& c : cases) {
    EXPECT_EQ(dos::host_path(c.path), host(c.host)) << c.path;
  }
  EXPECT_EQ(dos::host_path("Q:\\x"), "");
}

TEST_F(ResolveTest, RelativePathsUseTheirDrivesCurrentDirectory) {
  // D: is not the current drive: only its own current directory changes.
  ASSERT_EQ(DosSetCurrentDir("D:\\BETA\\SUB"), NO_ERROR);
  EXPECT_EQ(dos::host_path("D:..\\file.txt"), host("Beta/File.txt"));
  EXPECT_EQ(dos::host_path("D:..\\..\\ALPHA"), host("Alpha"));
  EXPECT_EQ(dos::host_path("D:\\alpha"), host("alpha"));

  ASSERT_EQ(DosSetDefaultDisk(4), NO_ERROR);
  EXPECT_EQ(dos::host_path("x.txt"), host("Beta/Sub/x.txt"));
  EXPECT_EQ(dos::host_path("..\\FILE.TXT"), host("Beta/File.txt"));
  EXPECT_EQ(dos::host_path("\\Alpha"), host("Alpha"));
  // The process follows, so the program can use relative names with host calls too.
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(std::string(cwd), host("Beta/Sub"));

  DOSSTAT st;
  EXPECT_EQ(DosStat("..\\file.txt", &st), NO_ERROR);
  EXPECT_EQ(st.kind, DOSSTAT_REGULAR);
  EXPECT_EQ(DosStat("Q:\\file.txt", &st), ERROR_INVALID_DRIVE);
}

TEST_F(ResolveTest, CurrentDriveAndDirectory) {
  ASSERT_EQ(DosSetDefaultDisk(4), NO_ERROR);
  ULONG disk = 0, map = 0;
  ASSERT_EQ(DosQueryCurrentDisk(&disk, &map), NO_ERROR);
  EXPECT_EQ(disk, 4u);
  EXPECT_EQ(map & 0xCu, 0xCu);  // C: and D:
  EXPECT_EQ(map & 0x10u, 0u);   // E: is not mapped

  BYTE buf[262];
  ULONG len = sizeof buf;
  ASSERT_EQ(DosQueryCurrentDir(0, buf, &len), NO_ERROR);
  EXPECT_STREQ(reinterpret_cast<char*>(buf), "");

  ASSERT_EQ(DosSetCurrentDir("\\beta\\sub"), NO_ERROR);
  len = sizeof buf;
  ASSERT_EQ(DosQueryCurrentDir(0, buf, &len), NO_ERROR);
  EXPECT_STREQ(reinterpret_cast<char*>(buf), "Beta\\Sub");
  len = sizeof buf;
  ASSERT_EQ(DosQueryCurrentDir(4, buf, &len), NO_ERROR);
  EXPECT_STREQ(reinterpret_cast<char*>(buf), "Beta\\Sub");

  len = 5;
  EXPECT_EQ(DosQueryCurrentDir(0, buf, &len), ERROR_BUFFER_OVERFLOW);
  EXPECT_EQ(len, 9u);
  len = sizeof buf;
  EXPECT_EQ(DosQueryCurrentDir(5, buf, &len), ERROR_INVALID_DRIVE);

  // Failures leave the current directory where it was.
  EXPECT_EQ(DosSetCurrentDir("\\beta\\file.txt"), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(DosSetCurrentDir("\\missing"), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(DosSetCurrentDir("E:\\"), ERROR_INVALID_DRIVE);
  EXPECT_EQ(DosSetDefaultDisk(5), ERROR_INVALID_DRIVE);
  EXPECT_EQ(DosSetDefaultDisk(0), ERROR_INVALID_DRIVE);
  len = sizeof buf;
  ASSERT_EQ(DosQueryCurrentDir(0, buf, &len), NO_ERROR);
  EXPECT_STREQ(reinterpret_cast<char*>(buf), "Beta\\Sub");
  ASSERT_EQ(DosQueryCurrentDisk(&disk, &map), NO_ERROR);
  EXPECT_EQ(disk, 4u);

  // Back and forth between drives keeps each drive's directory.
  ASSERT_EQ(DosSetDefaultDisk(3), NO_ERROR);
  ASSERT_EQ(DosSetDefaultDisk(4), NO_ERROR);
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(std::string(cwd), host("Beta/Sub"));
}

// The saved directory comes back by its identity: its upper-case text would
// now reach a look-alike sibling, and a rename of it is followed.
TEST_F(DriveTest, SavedCurrentDirectoryComesBackByItsIdentity) {
  make_dir("cs");
  make_dir("cs/run");
  make_dir("CS");
  make_dir("CS/RUN");
  ASSERT_EQ(DosSetDefaultDisk(4), NO_ERROR);
  ASSERT_EQ(DosSetCurrentDir("D:\\cs\\run"), NO_ERROR);
  ASSERT_EQ(DosSaveCurrentDir(), NO_ERROR);
  ASSERT_EQ(DosSetCurrentDir("D:\\"), NO_ERROR);
  ASSERT_EQ(DosSetDefaultDisk(3), NO_ERROR);

  ASSERT_EQ(DosRestoreCurrentDir(), NO_ERROR);
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(std::string(cwd), host("cs/run"));
  ULONG disk = 0, map = 0;
  ASSERT_EQ(DosQueryCurrentDisk(&disk, &map), NO_ERROR);
  EXPECT_EQ(disk, 4u);
  BYTE buf[262];
  ULONG len = sizeof buf;
  ASSERT_EQ(DosQueryCurrentDir(0, buf, &len), NO_ERROR);
  EXPECT_STREQ(reinterpret_cast<char*>(buf), "cs\\run");

  ASSERT_EQ(DosSetCurrentDir("D:\\"), NO_ERROR);
  ASSERT_EQ(rename(host("cs").c_str(), host("moved").c_str()), 0);
  ASSERT_EQ(DosRestoreCurrentDir(), NO_ERROR);
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(std::string(cwd), host("moved/run"));

  // A directory that is gone cannot be returned to; the caller falls back.
  ASSERT_EQ(DosSetCurrentDir("D:\\"), NO_ERROR);
  ASSERT_EQ(rmdir(host("moved/run").c_str()), 0);
  EXPECT_NE(DosRestoreCurrentDir(), NO_ERROR);
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(std::string(cwd), host(""));
}

TEST_F(DriveTest, DrivePathsOfHostPaths) {
  EXPECT_EQ(dos::drive_path(host("a/b")), "D:\\a\\b");
  EXPECT_EQ(dos::drive_path(host("")), "D:\\");
  EXPECT_EQ(dos::drive_path("/usr//lib/"), "C:\\usr\\lib");
  EXPECT_EQ(dos::drive_path(host("a\\b")), "");
  EXPECT_EQ(dos::drive_path("relative"), "");

  EXPECT_FALSE(dos::map_drive('1', root_));
  EXPECT_FALSE(dos::map_drive('E', host("missing")));
  ASSERT_EQ(DosSetDefaultDisk(4), NO_ERROR);
  EXPECT_FALSE(dos::map_drive('D', ""));  // the current drive stays mapped
}

// The layer's first use takes the process's working directory as C:'s current
// directory. Checked in a fresh process, before anything else touches the layer.
int check_start_directory(const std::string& dir) {
  if (chdir(dir.c_str()) != 0) return 2;
  char real[PATH_MAX];
  if (realpath(dir.c_str(), real) == nullptr) return 3;
  ULONG disk = 0, map = 0;
  BYTE buf[262];
  ULONG len = sizeof buf;
  if (DosQueryCurrentDisk(&disk, &map) != NO_ERROR || disk != 3) return 4;
  if (DosQueryCurrentDir(0, buf, &len) != NO_ERROR) return 5;
  std::string want = dos::drive_path(real).substr(3);
  int code = want == reinterpret_cast<char*>(buf) && !want.empty() ? 0 : 6;
  if (chdir("/") == 0) rmdir(dir.c_str());
  return code;
}

TEST(DriveStartTest, WorkingDirectoryBecomesCurrentDirectoryOfC) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::string dir = dostest::make_temp_dir();
  ASSERT_FALSE(dir.empty());
  EXPECT_EXIT(std::_Exit(check_start_directory(dir)), ::testing::ExitedWithCode(0), "");
  dostest::remove_tree(dir);
}

}  // namespace
