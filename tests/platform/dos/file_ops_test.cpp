// Copy, move, delete and the beep log.
#include <csignal>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dos_test_util.h"

namespace {

using dostest::DriveTest;

struct stat host_stat(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st;
}

class CopyTest : public DriveTest {
 protected:
  void SetUp() override {
    DriveTest::SetUp();
    alarm(20);
    make_dir("src");
    make_dir("dst");
    write_file("src/a.txt", "source contents", 0640);
    write_file("dst/old.txt", "old target contents");
  }
  void TearDown() override {
    alarm(0);
    DriveTest::TearDown();
  }
  // No temporary file of a copy is ever left in the target directory.
  void expect_no_leftovers() {
    for (const std::string& n : list("dst")) {
      EXPECT_EQ(n.find(".kelmo-copy-"), std::string::npos) << n;
    }
  }
};

TEST_F(CopyTest, NewTargetKeepsContentsModeAndTimes) {
  struct timespec times[2] = {{1000000000, 250}, {1234567890, 123456789}};
  ASSERT_EQ(utimensat(AT_FDCWD, host("src/a.txt").c_str(), times, 0), 0);
  ASSERT_EQ(DosCopy("D:\\SRC\\A.TXT", "D:\\dst\\New.txt", DCPY_FAILEAS), NO_ERROR);
  EXPECT_EQ(read_file("dst/New.txt"), "source contents");
  struct stat st = host_stat(host("dst/New.txt"));
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1234567890);
  EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
  EXPECT_EQ(list("dst"), (std::vector<std::string>{"New.txt", "old.txt"}));
  EXPECT_EQ(read_file("src/a.txt"), "source contents");
}

TEST_F(CopyTest, ExistingTargetReplacedOnlyWhenAsked) {
  struct Case {
    const char* target;
    ULONG option;
    APIRET rc;
    const char* after;  // contents of dst/old.txt afterwards
  } cases[] = {
      {"D:\\dst\\old.txt", 0, ERROR_FILE_EXISTS, "old target contents"},
      {"D:\\dst\\OLD.TXT", DCPY_FAILEAS, ERROR_FILE_EXISTS, "old target contents"},
      {"D:\\dst\\OLD.TXT", DCPY_EXISTING | DCPY_FAILEAS, NO_ERROR, "source contents"},
  };
  for (const Case& c : cases) {
    write_file("dst/old.txt", "old target contents");
    EXPECT_EQ(DosCopy("D:\\src\\a.txt", c.target, c.option), c.rc) << c.target;
    EXPECT_EQ(read_file("dst/old.txt"), c.after) << c.target;
    // Replacing keeps the existing name rather than adding one in another case.
    EXPECT_EQ(list("dst"), (std::vector<std::string>{"old.txt"}));
  }
  expect_no_leftovers();
}

TEST_F(CopyTest, NeverOntoItself) {
  ASSERT_EQ(link(host("src/a.txt").c_str(), host("src/hard.txt").c_str()), 0);
  const char* targets[] = {"D:\\src\\A.TXT", "D:\\SRC\\a.txt", "D:\\src\\hard.txt"};
  for (const char* t : targets) {
    for (ULONG option : {ULONG{0}, ULONG{DCPY_EXISTING}}) {
      EXPECT_NE(DosCopy("D:\\src\\a.txt", t, option), NO_ERROR) << t;
      EXPECT_EQ(read_file("src/a.txt"), "source contents") << t;
    }
  }
  EXPECT_EQ(list("src"), (std::vector<std::string>{"a.txt", "hard.txt"}));
}

TEST_F(CopyTest, RefusedTargetsAndSources) {
  write_file("dst/readonly.txt", "keep me", 0444);
  make_dir("dst/adir");
  ASSERT_EQ(mkfifo(host("dst/fifo").c_str(), 0644), 0);
  ASSERT_EQ(mkfifo(host("src/fifo").c_str(), 0644), 0);
  make_dir("src/adir");
  struct Case {
    const char* from;
    const char* to;
    APIRET rc;
  } cases[] = {
      // Without write permission a target is never replaced, whoever runs the copy.
      {"D:\\src\\a.txt", "D:\\dst\\readonly.txt", ERROR_ACCESS_DENIED},
      {"D:\\src\\a.txt", "D:\\dst\\adir", ERROR_ACCESS_DENIED},
      {"D:\\src\\a.txt", "D:\\dst\\fifo", ERROR_ACCESS_DENIED},
      {"D:\\src\\fifo", "D:\\dst\\f", ERROR_ACCESS_DENIED},
      {"D:\\src\\adir", "D:\\dst\\d", ERROR_ACCESS_DENIED},
      {"D:\\src\\missing", "D:\\dst\\m", ERROR_FILE_NOT_FOUND},
      {"D:\\src\\a.txt", "D:\\nodir\\a.txt", ERROR_PATH_NOT_FOUND},
      {"D:\\src\\a.txt", "Q:\\a.txt", ERROR_INVALID_DRIVE},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DosCopy(c.from, c.to, DCPY_EXISTING | DCPY_FAILEAS), c.rc) << c.from << " " << c.to;
  }
  EXPECT_EQ(read_file("dst/readonly.txt"), "keep me");
  EXPECT_EQ(list("dst"), (std::vector<std::string>{"adir", "fifo", "old.txt", "readonly.txt"}));
  EXPECT_EQ(DosCopy("D:\\src\\a.txt", "D:\\dst\\x", DCPY_APPEND), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(exists("dst/x"));
}

TEST_F(CopyTest, WriteFailingPartWayLeavesTargetAsItWas) {
  std::string big(300000, 'x');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  write_file("src/big", big);
  dos::set_write_fault_after(100000);
  EXPECT_EQ(DosCopy("D:\\src\\big", "D:\\dst\\old.txt", DCPY_EXISTING), ERROR_DISK_FULL);
  EXPECT_EQ(DosCopy("D:\\src\\big", "D:\\dst\\new", 0), ERROR_DISK_FULL);
  EXPECT_EQ(read_file("dst/old.txt"), "old target contents");
  EXPECT_EQ(list("dst"), (std::vector<std::string>{"old.txt"}));

  dos::set_write_fault_after(-1);
  ASSERT_EQ(DosCopy("D:\\src\\big", "D:\\dst\\old.txt", DCPY_EXISTING), NO_ERROR);
  EXPECT_EQ(read_file("dst/old.txt"), big);
  expect_no_leftovers();
}

// A real write failure: the file size limit, with its signal ignored, makes the
// host's write fail part way, as a full disk would.
TEST_F(CopyTest, FileSizeLimitLeavesTargetAsItWas) {
  write_file("src/big", std::string(200000, 'b'));
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = {65536, 65536};
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(200);
    _exit(static_cast<int>(DosCopy("D:\\src\\big", "D:\\dst\\old.txt", DCPY_EXISTING)));
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), ERROR_DISK_FULL);
  EXPECT_EQ(read_file("dst/old.txt"), "old target contents");
  expect_no_leftovers();
}

std::string intruder_path;

// A file that appears while the copy is written is not replaced unless asked.
TEST_F(CopyTest, TargetAppearingMeanwhileIsKept) {
  intruder_path = host("dst/late.txt");
  dos::set_copy_rename_hook([] {
    int fd = open(intruder_path.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644);
    if (fd >= 0) {
      EXPECT_EQ(write(fd, "intruder", 8), 8);
      close(fd);
    }
  });
  EXPECT_EQ(DosCopy("D:\\src\\a.txt", "D:\\dst\\late.txt", 0), ERROR_FILE_EXISTS);
  EXPECT_EQ(read_file("dst/late.txt"), "intruder");
  expect_no_leftovers();

  ASSERT_EQ(unlink(intruder_path.c_str()), 0);
  EXPECT_EQ(DosCopy("D:\\src\\a.txt", "D:\\dst\\late.txt", DCPY_EXISTING), NO_ERROR);
  EXPECT_EQ(read_file("dst/late.txt"), "source contents");
  dos::set_copy_rename_hook(nullptr);
  expect_no_leftovers();
}

TEST_F(DriveTest, MoveNeverReplaces) {
  make_dir("dir");
  write_file("a.txt", "a");
  write_file("b.txt", "b");
  write_file("C.TXT", "c");
  ASSERT_EQ(link(host("a.txt").c_str(), host("hard.txt").c_str()), 0);
  struct Case {
    const char* from;
    const char* to;
    APIRET rc;
  } cases[] = {
      {"D:\\a.txt", "D:\\b.txt", ERROR_ACCESS_DENIED},
      {"D:\\a.txt", "D:\\c.txt", ERROR_ACCESS_DENIED},  // C.TXT in another case
      {"D:\\a.txt", "D:\\hard.txt", ERROR_ACCESS_DENIED},
      {"D:\\a.txt", "D:\\dir", ERROR_ACCESS_DENIED},
      {"D:\\a.txt", "D:\\nodir\\a.txt", ERROR_PATH_NOT_FOUND},
      {"D:\\missing", "D:\\m", ERROR_FILE_NOT_FOUND},
      {"D:\\a.txt", "C:\\a.txt", ERROR_NOT_SAME_DEVICE},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DosMove(c.from, c.to), c.rc) << c.from << " " << c.to;
  }
  EXPECT_EQ(list(""), (std::vector<std::string>{"C.TXT", "a.txt", "b.txt", "dir", "hard.txt"}));
  EXPECT_EQ(read_file("a.txt"), "a");
  EXPECT_EQ(read_file("b.txt"), "b");
  EXPECT_EQ(read_file("C.TXT"), "c");

  EXPECT_EQ(DosMove("D:\\A.TXT", "D:\\DIR\\Moved.txt"), NO_ERROR);
  EXPECT_EQ(read_file("dir/Moved.txt"), "a");
  EXPECT_FALSE(exists("a.txt"));
  // A change of letter case only renames the file itself.
  EXPECT_EQ(DosMove("D:\\b.txt", "D:\\B.TXT"), NO_ERROR);
  EXPECT_EQ(DosMove("D:\\dir\\MOVED.TXT", "D:\\dir\\Moved.txt"), NO_ERROR);  // its own name
  EXPECT_EQ(list(""), (std::vector<std::string>{"B.TXT", "C.TXT", "dir", "hard.txt"}));
  EXPECT_EQ(read_file("B.TXT"), "b");
  EXPECT_EQ(list("dir"), (std::vector<std::string>{"Moved.txt"}));
}

TEST_F(DriveTest, DeleteRemovesOneFile) {
  make_dir("dir");
  write_file("a.txt", "a");
  write_file("target", "t");
  ASSERT_EQ(symlink("target", host("link").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", host("dangling").c_str()), 0);
  EXPECT_EQ(DosDelete("D:\\A.TXT"), NO_ERROR);
  EXPECT_EQ(DosDelete("D:\\link"), NO_ERROR);
  EXPECT_EQ(DosDelete("D:\\dangling"), NO_ERROR);
  EXPECT_EQ(DosDelete("D:\\dir"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(DosDelete("D:\\a.txt"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(DosDelete("D:\\nodir\\a.txt"), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(list(""), (std::vector<std::string>{"dir", "target"}));
  EXPECT_EQ(read_file("target"), "t");
}

std::vector<dos::Beep> sunk;

TEST(BeepTest, LoggedAndPassedToTheSink) {
  dos::clear_beep_log();
  dos::set_beep_sink(nullptr);
  EXPECT_EQ(DosBeep(60, 100), NO_ERROR);
  dos::set_beep_sink([](ULONG f, ULONG d) { sunk.push_back(dos::Beep{f, d}); });
  EXPECT_EQ(DosBeep(200, 200), NO_ERROR);
  dos::set_beep_sink(nullptr);
  const std::vector<dos::Beep>& log = dos::beep_log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].frequency, 60u);
  EXPECT_EQ(log[0].duration, 100u);
  EXPECT_EQ(log[1].frequency, 200u);
  ASSERT_EQ(sunk.size(), 1u);
  EXPECT_EQ(sunk[0].duration, 200u);
  EXPECT_EQ(log[1].text, "");
  dos::note_last_beep("a.txt is read-only");
  EXPECT_EQ(log[0].text, "");
  EXPECT_EQ(log[1].text, "a.txt is read-only");
  dos::clear_beep_log();
  dos::note_last_beep("nothing to note");
  EXPECT_TRUE(dos::beep_log().empty());
}

}  // namespace
