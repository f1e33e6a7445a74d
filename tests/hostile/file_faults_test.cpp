// Faults in file operations, each checked byte for byte on disk: targets the
// user may not write, writes that fail part way, sources that went away, and
// both panes on the same directory.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

#include "hostile_util.h"

namespace {

using hostile::Drive;
using hostile::Listing;

std::string pattern(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + 7) & 0xff);
  return s;
}

class FileFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(drive.ok());
    ASSERT_TRUE(drive.mkdir("src"));
    ASSERT_TRUE(drive.mkdir("dst"));
    ASSERT_TRUE(drive.write("src/big", pattern(300 * 1024)));
    ASSERT_TRUE(drive.write("src/small", "new contents"));
    ASSERT_TRUE(drive.write("dst/small", "old contents"));
    // The source is newer, so an if-newer operation would go ahead.
    struct timeval old_time[2] = {{1000000000, 0}, {1000000000, 0}};
    utimes(drive.host("dst/small").c_str(), old_time);
  }
  void TearDown() override { dos::set_write_fault_after(-1); }
  Drive drive;
};

TEST_F(FileFaults, AReadOnlyTargetFileIsNeverReplacedEvenForRoot) {
  ASSERT_EQ(chmod(drive.host("dst/small").c_str(), 0444), 0);
  auto before = drive.picture();
  EXPECT_EQ(copy_file("H:\\src\\small", "H:\\dst\\small", COPY_OVERWRITE), -1);
  EXPECT_EQ(copy_file("H:\\src\\small", "H:\\dst\\small", COPY_IFNEWER), -1);
  EXPECT_EQ(move_file("H:\\src\\small", "H:\\dst\\small", MOVE_OVERWRITE), -1);
  EXPECT_EQ(move_file("H:\\src\\small", "H:\\dst\\small", MOVE_IFNEWER), -1);
  EXPECT_EQ(drive.picture(), before);
  EXPECT_EQ(drive.read("dst/small"), "old contents");
  EXPECT_EQ(drive.read("src/small"), "new contents");
}

TEST_F(FileFaults, AReadOnlyTargetDirectoryGetsNothing) {
  // Root writes into any directory, so the program's user is taken instead.
  drive.open_up();
  ASSERT_EQ(chmod(drive.host("src").c_str(), 0777), 0);
  ASSERT_EQ(chmod(drive.host("src/small").c_str(), 0666), 0);
  ASSERT_EQ(chmod(drive.host("dst").c_str(), 0555), 0);
  ASSERT_EQ(chmod(drive.host("dst/small").c_str(), 0666), 0);
  auto before = drive.picture();
  int rc = hostile::as_unprivileged([] {
    if (copy_file("H:\\src\\small", "H:\\dst\\fresh", 0) != -1) return 1;
    if (copy_file("H:\\src\\small", "H:\\dst\\small", COPY_OVERWRITE) != -1) return 2;
    if (move_file("H:\\src\\small", "H:\\dst\\fresh", 0) != -1) return 3;
    if (move_file("H:\\src\\big", "H:\\dst\\small", MOVE_OVERWRITE) != -1) return 4;
    if (rename_file("H:\\dst\\small", "H:\\dst\\other") != -1) return 5;
    if (delete_file("H:\\dst\\small") != -1) return 6;
    return 0;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(drive.picture(), before);
}

TEST_F(FileFaults, AWriteThatFailsPartWayLeavesNoTraceAndKeepsTheSource) {
  auto before = drive.picture();
  dos::set_write_fault_after(100 * 1024);
  EXPECT_EQ(copy_file("H:\\src\\big", "H:\\dst\\big", 0), -1);
  EXPECT_EQ(copy_file("H:\\src\\big", "H:\\dst\\small", COPY_OVERWRITE), -1);
  EXPECT_EQ(move_file("H:\\src\\big", "H:\\dst\\big", 0), -1);
  EXPECT_EQ(move_file("H:\\src\\big", "H:\\dst\\small", MOVE_OVERWRITE), -1);
  // No temporary file is left behind either.
  EXPECT_EQ(drive.picture(), before);
  dos::set_write_fault_after(-1);
  EXPECT_EQ(move_file("H:\\src\\big", "H:\\dst\\big", 0), 1);
  EXPECT_EQ(drive.read("dst/big"), pattern(300 * 1024));
  EXPECT_FALSE(drive.exists("src/big"));
}

TEST_F(FileFaults, AFileSizeLimitStopsTheCopyWithoutDamage) {
  auto before = drive.picture();
  // The limit and its signal belong to a child of their own.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {64 * 1024, 64 * 1024};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(90);
    if (copy_file("H:\\src\\big", "H:\\dst\\big", 0) != -1) _exit(1);
    if (copy_file("H:\\src\\big", "H:\\dst\\small", COPY_OVERWRITE) != -1) _exit(2);
    if (move_file("H:\\src\\big", "H:\\dst\\big", MOVE_OVERWRITE) != -1) _exit(3);
    // What fits under the limit still goes.
    if (copy_file("H:\\src\\small", "H:\\dst\\fits", 0) != 1) _exit(4);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(drive.read("dst/fits"), "new contents");
  unlink(drive.host("dst/fits").c_str());
  EXPECT_EQ(drive.picture(), before);
}

TEST_F(FileFaults, ASourceDeletedAfterTheListingFailsEveryOperation) {
  Listing left;
  ASSERT_EQ(left.scan("H:\\src"), 1);
  ASSERT_NE(find_file(&left.rec, "small"), nullptr);
  ASSERT_EQ(unlink(drive.host("src/small").c_str()), 0);
  auto before = drive.picture();
  EXPECT_EQ(copy_file("H:\\src\\small", "H:\\dst\\fresh", 0), -1);
  EXPECT_EQ(copy_file("H:\\src\\small", "H:\\dst\\small", COPY_OVERWRITE), -1);
  EXPECT_EQ(copy_file("H:\\src\\small", "H:\\dst\\small", COPY_IFNEWER), -1);
  EXPECT_EQ(move_file("H:\\src\\small", "H:\\dst\\small", MOVE_OVERWRITE), -1);
  EXPECT_EQ(rename_file("H:\\src\\small", "H:\\src\\renamed"), -1);
  EXPECT_EQ(delete_file("H:\\src\\small"), -1);
  uint32_t crc = 7;
  EXPECT_EQ(file_crc("H:\\src\\small", &crc), -1);
  EXPECT_EQ(crc, 0u);
  EXPECT_EQ(drive.picture(), before);
  EXPECT_EQ(drive.read("dst/small"), "old contents");

  // A directory now standing under the name is not a file to copy or delete.
  ASSERT_TRUE(drive.mkdir("src/small"));
  EXPECT_EQ(copy_file("H:\\src\\small", "H:\\dst\\small", COPY_OVERWRITE), -1);
  EXPECT_EQ(move_file("H:\\src\\small", "H:\\dst\\fresh", 0), -1);
  EXPECT_EQ(delete_file("H:\\src\\small"), -1);
  EXPECT_TRUE(drive.exists("src/small"));
  EXPECT_EQ(drive.read("dst/small"), "old contents");
}

// Both panes on one directory: the source and the target are the same file,
// written in every way a path can name it.
TEST_F(FileFaults, SameDirectoryOnBothSidesNeverLosesTheFile) {
  ASSERT_EQ(link(drive.host("src/small").c_str(), drive.host("src/hardlink").c_str()), 0);
  ASSERT_EQ(symlink("small", drive.host("src/symlink").c_str()), 0);
  const char* targets[] = {"H:\\src\\small", "h:\\SRC\\SMALL", "H:\\src\\.\\small",
                           "H:\\dst\\..\\src\\small", "H:/src//small", "H:\\src\\hardlink",
                           "H:\\src\\symlink"};
  const struct {
    const char* what;
    int (*op)(const char*, const char*, OptionWord);
    OptionWord flags;
  } ops[] = {
      {"copy", copy_file, 0},          {"copy overwrite", copy_file, COPY_OVERWRITE},
      {"copy if newer", copy_file, COPY_IFNEWER}, {"move", move_file, 0},
      {"move overwrite", move_file, MOVE_OVERWRITE}, {"move if newer", move_file, MOVE_IFNEWER},
  };
  auto before = drive.picture();
  for (const auto& op : ops) {
    for (const char* target : targets) {
      SCOPED_TRACE(std::string(op.what) + " onto " + target);
      EXPECT_EQ(op.op("H:\\src\\small", target, op.flags), -1);
      EXPECT_EQ(drive.picture(), before);
    }
  }
  EXPECT_EQ(drive.read("src/small"), "new contents");

  // A rename onto its own name does nothing; onto another case changes only the case.
  EXPECT_EQ(rename_file("H:\\src\\small", "H:\\src\\small"), 1);
  EXPECT_EQ(drive.picture(), before);
  EXPECT_EQ(rename_file("H:\\src\\small", "H:\\src\\hardlink"), -1);
  EXPECT_EQ(drive.picture(), before);
  EXPECT_EQ(rename_file("H:\\src\\small", "H:\\src\\Small"), 1);
  EXPECT_EQ(drive.read("src/Small"), "new contents");
  EXPECT_FALSE(drive.exists("src/small"));

  // The one listing both panes share follows a delete, and nothing else goes.
  Listing both;
  ASSERT_EQ(both.scan("H:\\src"), 1);
  EXPECT_EQ(delete_file("H:\\src\\big"), 1);
  EXPECT_EQ(remove_file(&both.rec, "H:\\src\\big"), 1);
  EXPECT_EQ(find_file(&both.rec, "big"), nullptr);
  EXPECT_EQ(drive.read("src/Small"), "new contents");
  EXPECT_EQ(drive.read("src/hardlink"), "new contents");
  EXPECT_EQ(delete_file("H:\\src\\big"), -1);
}

}  // namespace
