// Entries that are not plain files, and times the old 32-bit clock cannot hold.
// Nothing here may block the program or reach a file other than the one shown.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>

#include "hostile_util.h"

namespace {

using hostile::Drive;
using hostile::Listing;

// Runs fn in a child that an alarm ends after a minute: a test that would hang
// the program fails instead of hanging the suite.
int within_a_minute(const std::function<int()>& fn) {
  // The result folds three outcomes into one int: fn's own code when the child exits, 100 plus the
  // signal number when it is killed (SIGALRM, 14 on Linux, gives 114), and -2 when forking or
  // waiting fails. fn's codes must stay below 100 to be told apart from a signal.
  pid_t child = fork();
  if (child < 0) return -2;
  if (child == 0) {
    alarm(60);
    // _exit runs no exit handlers and no destructors of the copied fixture, and the child never
    // goes on into the parent's tests.
    _exit(fn());
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) return -2;
  if (WIFSIGNALED(status)) return 100 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

class SpecialFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(drive.ok());
    ASSERT_TRUE(drive.mkdir("s"));
    ASSERT_TRUE(drive.write("s/plain", "plain"));
    // Opening a pipe to read normally waits for a writer, and none ever comes here; reading the
    // device linked below would never reach an end.
    ASSERT_EQ(mkfifo(drive.host("s/pipe").c_str(), 0644), 0);
    ASSERT_EQ(symlink("/dev/zero", drive.host("s/zero").c_str()), 0);
    // Relative targets resolve from the link's own folder: "nowhere" does not exist there and
    // "loop" leads back to itself, so neither can be followed to a file.
    ASSERT_EQ(symlink("nowhere", drive.host("s/dangling").c_str()), 0);
    ASSERT_EQ(symlink("loop", drive.host("s/loop").c_str()), 0);
    ASSERT_EQ(symlink("plain", drive.host("s/to-plain").c_str()), 0);
    sock = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string where = drive.host("s/socket");
    // Strictly less, because the copy below also takes the terminating NUL.
    ASSERT_LT(where.size(), sizeof addr.sun_path);
    memcpy(addr.sun_path, where.c_str(), where.size() + 1);
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  }
  void TearDown() override {
    // TearDown also runs after a failed SetUp, when sock may still be -1.
    if (sock >= 0) close(sock);
  }
  Drive drive;
  int sock = -1;
};

TEST_F(SpecialFiles, AScanWithCrcsFinishesAndReadsOnlyRegularFiles) {
  // Checks in the child report by number: an assertion failing there would not reach the parent's
  // result.
  int rc = within_a_minute([] {
    Listing l;
    if (l.scan("H:\\s", COMPARE_CRC) != 1) return 1;
    const std::vector<std::string> expected = {"dangling", "loop", "pipe", "plain",
                                               "socket",   "to-plain", "zero"};
    if (l.names() != expected) return 2;
    for (const FileNode* n = l.rec.files; n; n = n->next) {
      // A link counts as what it leads to, so "to-plain" is regular and carries the CRC of
      // "plain".
      const bool regular = std::strcmp(n->name, "plain") == 0 || std::strcmp(n->name, "to-plain") == 0;
      if (regular != (n->kind == FileKind::regular)) return 3;
      if (!regular && std::strcmp(n->crc, NO_CRC_TEXT) != 0) return 4;
      if (regular && std::strcmp(n->crc, "192062cf") != 0) return 5;  // CRC-32 of "plain"
    }
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

TEST_F(SpecialFiles, TheDeviceFolderIsScannedWithCrcsAndEnds) {
  int rc = within_a_minute([] {
    Listing l;
    if (l.scan("C:\\dev", COMPARE_CRC) != 1) return 1;
    for (const FileNode* n = l.rec.files; n; n = n->next) {
      // The device folder differs between hosts, so only this general rule and the entry "null"
      // are checked.
      if (n->kind != FileKind::regular && std::strcmp(n->crc, NO_CRC_TEXT) != 0) return 2;
    }
    return find_file(&l.rec, "null") && find_file(&l.rec, "null")->kind == FileKind::other ? 0 : 3;
  });
  EXPECT_EQ(rc, 0);
}

TEST_F(SpecialFiles, FileOperationsRefuseWhatIsNoRegularFileWithoutBlocking) {
  ASSERT_TRUE(drive.mkdir("t"));
  auto before = drive.picture();
  int rc = within_a_minute([] {
    for (const char* name : {"pipe", "zero", "dangling", "loop", "socket"}) {
      std::string from = std::string("H:\\s\\") + name;
      std::string to = std::string("H:\\t\\") + name;
      if (copy_file(from.c_str(), to.c_str(), 0) != -1) return 1;
      if (move_file(from.c_str(), to.c_str(), MOVE_OVERWRITE) != -1) return 2;
      // Starts at 1 so that the check proves a failing call sets it to 0.
      uint32_t crc = 1;
      if (file_crc(from.c_str(), &crc) != -1 || crc != 0) return 3;
    }
    // Copied onto a pipe or a device, a file replaces nothing.
    if (copy_file("H:\\s\\plain", "H:\\s\\pipe", COPY_OVERWRITE) != -1) return 4;
    if (copy_file("H:\\s\\plain", "H:\\s\\zero", COPY_OVERWRITE) != -1) return 5;
    // A link to the file is the file itself: never copied onto it.
    if (copy_file("H:\\s\\plain", "H:\\s\\to-plain", COPY_OVERWRITE) != -1) return 6;
    // A bare rename here would leave a link named "plain" pointing to itself, and the contents
    // would be lost.
    if (move_file("H:\\s\\to-plain", "H:\\s\\plain", MOVE_OVERWRITE) != -1) return 7;
    return 0;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(drive.picture(), before);
  EXPECT_EQ(drive.read("s/plain"), "plain");

  // Deleting a link takes the link, never the file it leads to.
  EXPECT_EQ(delete_file("H:\\s\\to-plain"), 1);
  EXPECT_EQ(delete_file("H:\\s\\dangling"), 1);
  EXPECT_FALSE(drive.exists("s/to-plain"));
  EXPECT_EQ(drive.read("s/plain"), "plain");
  EXPECT_TRUE(hostile::exists("/dev/zero"));
}

TEST_F(SpecialFiles, TimesBeyond2038AndBefore1970KeepTheirWidthAndDates) {
  ASSERT_TRUE(drive.mkdir("time"));
  // 1 << 33 falls in 2242 and would become 0 if cut to 32 bits; -86400 * 400 is 400 days before
  // 1970, in November 1968; 2147483648 is one second past the signed 32-bit maximum.
  const struct {
    const char* name;
    int64_t seconds;
  } times[] = {{"far", int64_t{1} << 33}, {"past", -86400 * 400}, {"edge", 2147483648LL}};
  for (const auto& t : times) {
    ASSERT_TRUE(drive.write(std::string("time/") + t.name, t.name));
    // Access and modification time are both set, with zero nanoseconds, so the listed mtime can be
    // compared exactly.
    struct timespec ts[2] = {{static_cast<time_t>(t.seconds), 0}, {static_cast<time_t>(t.seconds), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, drive.host(std::string("time/") + t.name).c_str(), ts, 0), 0);
  }
  Listing l;
  ASSERT_EQ(l.scan("H:\\time"), 1);
  for (const auto& t : times) {
    const FileNode* n = find_file(&l.rec, t.name);
    ASSERT_NE(n, nullptr) << t.name;
    EXPECT_EQ(n->mtime, t.seconds) << t.name;
    EXPECT_STRNE(n->date, UNKNOWN_DATE_TEXT) << t.name;
    EXPECT_LT(strlen(n->date), static_cast<size_t>(DATE_TEXT_SIZE));
  }
  // The if-newer rule sees the full width: 2242 is later than 2038.
  ASSERT_TRUE(drive.mkdir("copy"));
  ASSERT_TRUE(drive.write("copy/far", "older target"));
  struct timespec old_ts[2] = {{2147483648LL, 0}, {2147483648LL, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, drive.host("copy/far").c_str(), old_ts, 0), 0);
  EXPECT_EQ(copy_file("H:\\time\\far", "H:\\copy\\far", COPY_IFNEWER), 1);
  EXPECT_EQ(drive.read("copy/far"), "far");
  // Refused because the first copy gave its target the source's 2242 time; had it been stamped
  // with a time of copying before 2038, "edge" would count as newer and replace it.
  EXPECT_EQ(copy_file("H:\\time\\edge", "H:\\copy\\far", COPY_IFNEWER), -1);
  EXPECT_EQ(drive.read("copy/far"), "far");
}

}  // namespace
