// Copy, move, delete and the beep log.
#include <atomic>
#include <csignal>
#include <cstring>
#include <map>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "dos_test_util.h"

namespace {

using dostest::DriveTest;

// Follows links. A failed stat is a non-fatal failure, so the caller goes on with the
// zero-initialised structure and its own comparisons.
struct stat host_stat(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st;
}

// Gives each test a drive D: with a 15-byte source of mode 0640 in src and an existing target in
// dst. The mode is not the usual 0644 of a new file, so a copy that did not carry it would show.
class CopyTest : public DriveTest {
 protected:
  void SetUp() override {
    DriveTest::SetUp();
    // SIGALRM's default action ends the process, so a copy that blocks, for example on opening a
    // pipe with no other end, stops the run after 20 seconds instead of hanging it.
    alarm(20);
    make_dir("src");
    make_dir("dst");
    write_file("src/a.txt", "source contents", 0640);
    write_file("dst/old.txt", "old target contents");
  }
  void TearDown() override {
    // Cancelled before anything else, as a pending alarm would outlive this test and kill a later
    // one.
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
  // The first element is the access time and the second the modification time. They differ, so
  // swapping them would fail the checks below, and the odd nanoseconds show a copy that keeps
  // whole seconds only.
  struct timespec times[2] = {{1000000000, 250}, {1234567890, 123456789}};
  ASSERT_EQ(utimensat(AT_FDCWD, host("src/a.txt").c_str(), times, 0), 0);
  // The source is named in another letter case than on the host, while the new target must take
  // exactly the spelling given, as the listing below checks.
  ASSERT_EQ(DosCopy("D:\\SRC\\A.TXT", "D:\\dst\\New.txt", DCPY_FAILEAS), NO_ERROR);
  EXPECT_EQ(read_file("dst/New.txt"), "source contents");
  struct stat st = host_stat(host("dst/New.txt"));
  // The mask drops the file type and keeps the permission bits with set-user-ID, set-group-ID and
  // sticky.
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
    // Written anew each round, since the last case replaces the contents and the others must start
    // from a known target.
    write_file("dst/old.txt", "old target contents");
    EXPECT_EQ(DosCopy("D:\\src\\a.txt", c.target, c.option), c.rc) << c.target;
    EXPECT_EQ(read_file("dst/old.txt"), c.after) << c.target;
    // Replacing keeps the existing name rather than adding one in another case.
    EXPECT_EQ(list("dst"), (std::vector<std::string>{"old.txt"}));
  }
  expect_no_leftovers();
}

TEST_F(CopyTest, NeverOntoItself) {
  // A hard link is the same file under another name, so comparing paths is not enough to notice
  // it; the file's identity on the host has to be compared.
  ASSERT_EQ(link(host("src/a.txt").c_str(), host("src/hard.txt").c_str()), 0);
  const char* targets[] = {"D:\\src\\A.TXT", "D:\\SRC\\a.txt", "D:\\src\\hard.txt"};
  for (const char* t : targets) {
    // Both values are spelled as ULONG because the braced list must deduce to a single element
    // type.
    for (ULONG option : {ULONG{0}, ULONG{DCPY_EXISTING}}) {
      // Just the failure is pinned, not its code. The contents are read after every attempt
      // because opening the target with truncation would already have emptied the source.
      EXPECT_NE(DosCopy("D:\\src\\a.txt", t, option), NO_ERROR) << t;
      EXPECT_EQ(read_file("src/a.txt"), "source contents") << t;
    }
  }
  EXPECT_EQ(list("src"), (std::vector<std::string>{"a.txt", "hard.txt"}));
}

TEST_F(CopyTest, RefusedTargetsAndSources) {
  write_file("dst/readonly.txt", "keep me", 0444);
  make_dir("dst/adir");
  // Pipes stand for files that are neither regular nor directories. Opening one can wait for its
  // other end, so the refusal has to come before a blocking open; the fixture's alarm catches a
  // copy that waits.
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
    // DCPY_EXISTING is given throughout, so no refusal here can come from the plain rule that an
    // existing target needs that option.
    EXPECT_EQ(DosCopy(c.from, c.to, DCPY_EXISTING | DCPY_FAILEAS), c.rc) << c.from << " " << c.to;
  }
  EXPECT_EQ(read_file("dst/readonly.txt"), "keep me");
  // Exactly the names set up before the loop: the refused copies made no f, d or m and left no
  // temporary file.
  EXPECT_EQ(list("dst"), (std::vector<std::string>{"adir", "fifo", "old.txt", "readonly.txt"}));
  EXPECT_EQ(DosCopy("D:\\src\\a.txt", "D:\\dst\\x", DCPY_APPEND), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(exists("dst/x"));
}

TEST_F(CopyTest, WriteFailingPartWayLeavesTargetAsItWas) {
  std::string big(300000, 'x');
  // Byte i is 'a' + i % 26, so a lost or repeated block shows in the comparison at the end. 65536
  // % 26 is 16, for instance, so data shifted by 64 KiB no longer lines up.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  write_file("src/big", big);
  // The fault lies within the 300000 bytes, so the copy has already written data when it fails. It
  // stays in force for both copies, one over an existing target and one to a new name.
  dos::set_write_fault_after(100000);
  EXPECT_EQ(DosCopy("D:\\src\\big", "D:\\dst\\old.txt", DCPY_EXISTING), ERROR_DISK_FULL);
  EXPECT_EQ(DosCopy("D:\\src\\big", "D:\\dst\\new", 0), ERROR_DISK_FULL);
  EXPECT_EQ(read_file("dst/old.txt"), "old target contents");
  EXPECT_EQ(list("dst"), (std::vector<std::string>{"old.txt"}));

  // A negative count turns the fault off. The same copy then succeeds, which shows that the
  // failures above came from the fault and not from the file or its size.
  dos::set_write_fault_after(-1);
  ASSERT_EQ(DosCopy("D:\\src\\big", "D:\\dst\\old.txt", DCPY_EXISTING), NO_ERROR);
  EXPECT_EQ(read_file("dst/old.txt"), big);
  expect_no_leftovers();
}

// A real write failure: the file size limit, with its signal ignored, makes the
// host's write fail part way, as a full disk would.
TEST_F(CopyTest, FileSizeLimitLeavesTargetAsItWas) {
  write_file("src/big", std::string(200000, 'b'));
  // The limit and the ignored signal are settings of a whole process, and a lowered hard limit
  // cannot be raised again without privilege. A child takes them on so that the tests that follow
  // keep normal limits.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // By default SIGXFSZ kills the process; ignored, it lets write return an error that DosCopy
    // can report. The limit of 65536 bytes is reached about a third of the way through the 200000.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = {65536, 65536};
    // 200 tells a failed set-up apart from a result of DosCopy. _exit leaves without running the
    // exit handlers and buffered output inherited from the parent. An exit status carries just the
    // low eight bits of the code.
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(200);
    _exit(static_cast<int>(DosCopy("D:\\src\\big", "D:\\dst\\old.txt", DCPY_EXISTING)));
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // Fails when the child was ended by a signal, in which case WEXITSTATUS would mean nothing.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), ERROR_DISK_FULL);
  EXPECT_EQ(read_file("dst/old.txt"), "old target contents");
  expect_no_leftovers();
}

TEST_F(CopyTest, MeteredCopyCountsItsBytesAndStopsWhenCancelled) {
  const std::string big(1 << 20, 'm');
  write_file("src/big", big);
  std::atomic<int64_t> bytes{0};
  std::atomic<bool> cancel{false};
  // The meter holds pointers to the two atomics and the thread is given a pointer to the meter, so
  // all three locals must live until the meter is taken off again below.
  const dos::CopyMeter meter{&bytes, &cancel};
  dos::set_thread_copy_meter(&meter);
  EXPECT_EQ(DosCopy("D:\\src\\big", "D:\\dst\\big", DCPY_FAILEAS), NO_ERROR);
  // Read before the next copies, which share the counter. The sum must be exact: 1 << 20 is
  // 1048576 bytes.
  EXPECT_EQ(bytes.load(), static_cast<int64_t>(big.size()));
  // Set before the copies start, so both must stop, the 15-byte one included: cancelling has to be
  // noticed even when a file is too short for a second round of reading.
  cancel = true;
  EXPECT_EQ(DosCopy("D:\\src\\big", "D:\\dst\\old.txt", DCPY_EXISTING | DCPY_FAILEAS), ERROR_INTERRUPT);
  EXPECT_EQ(DosCopy("D:\\src\\a.txt", "D:\\dst\\new.txt", DCPY_FAILEAS), ERROR_INTERRUPT);
  dos::set_thread_copy_meter(nullptr);
  EXPECT_EQ(read_file("dst/old.txt"), "old target contents");
  EXPECT_EQ(list("dst"), (std::vector<std::string>{"big", "old.txt"}));
  // Without the meter the copy runs as before.
  EXPECT_EQ(DosCopy("D:\\src\\a.txt", "D:\\dst\\new.txt", DCPY_FAILEAS), NO_ERROR);
}

// Lives at namespace scope so that the hook's lambda, which captures nothing, can reach it.
std::string intruder_path;

// A file that appears while the copy is written is not replaced unless asked.
TEST_F(CopyTest, TargetAppearingMeanwhileIsKept) {
  intruder_path = host("dst/late.txt");
  dos::set_copy_rename_hook([] {
    // O_EXCL creates the file only when the name is free, so the hook never touches a file already
    // there. The target did not exist when the copy began, so ERROR_FILE_EXISTS below has to come
    // from a check made as the copy takes its final name.
    int fd = open(intruder_path.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644);
    if (fd >= 0) {
      EXPECT_EQ(write(fd, "intruder", 8), 8);
      close(fd);
    }
  });
  EXPECT_EQ(DosCopy("D:\\src\\a.txt", "D:\\dst\\late.txt", 0), ERROR_FILE_EXISTS);
  EXPECT_EQ(read_file("dst/late.txt"), "intruder");
  expect_no_leftovers();

  // The name is freed so that the hook plants its file again during the second copy, where
  // DCPY_EXISTING allows it to be replaced.
  ASSERT_EQ(unlink(intruder_path.c_str()), 0);
  EXPECT_EQ(DosCopy("D:\\src\\a.txt", "D:\\dst\\late.txt", DCPY_EXISTING), NO_ERROR);
  EXPECT_EQ(read_file("dst/late.txt"), "source contents");
  // Taken off here because CopyTest::TearDown does not do so itself, and a later copy would
  // otherwise run it with this test's path.
  dos::set_copy_rename_hook(nullptr);
  expect_no_leftovers();
}

// The carried attributes of a host file, name to value.
std::map<std::string, std::string> attributes(const std::string& path) {
  std::map<std::string, std::string> out;
  char names[4096];
  ssize_t n = listxattr(path.c_str(), names, sizeof names);
  // The list is one run of names, each ended by a NUL, so a step is the length plus one: 11 for
  // "user.empty". On an error n is -1, the loop does not run and the map stays empty.
  for (ssize_t at = 0; at < n; at += static_cast<ssize_t>(strlen(names + at)) + 1) {
    std::string name = names + at;
    // rfind with position 0 tests for a prefix. Names outside these two groups are left out, as
    // the host may add labels of its own that a copy is not expected to carry.
    if (name.rfind("user.", 0) != 0 && name.rfind("system.posix_acl", 0) != 0) continue;
    char value[4096];
    ssize_t len = getxattr(path.c_str(), name.c_str(), value, sizeof value);
    // Built from the length, since a value is not NUL-terminated and may contain NULs. A length of
    // 0 still makes an entry, so an empty attribute differs from a missing one.
    if (len >= 0) out[name] = std::string(value, static_cast<size_t>(len));
  }
  return out;
}

// An access ACL with a named user (uid 4321, read) and its mask, in the
// kernel's binary form.
std::string named_user_acl() {
  // The members pack to 8 bytes without padding, as the kernel expects, so the array can be
  // appended as raw bytes: 4 for the version and 5 times 8 for the entries, 44 in all.
  struct Entry {
    uint16_t tag, perm;
    uint32_t id;
  };
  // Owner 6, mask 4 and others 0 agree with the source's mode 0640, because with a mask present
  // the group bits of the mode show the mask. Entries that name nobody carry the undefined id
  // 0xFFFFFFFF.
  const Entry entries[] = {{0x01, 6, 0xFFFFFFFF}, {0x02, 4, 4321}, {0x04, 4, 0xFFFFFFFF},
                           {0x10, 4, 0xFFFFFFFF}, {0x20, 0, 0xFFFFFFFF}};
  uint32_t version = 2;
  std::string out(reinterpret_cast<const char*>(&version), sizeof version);
  out.append(reinterpret_cast<const char*>(entries), sizeof entries);
  return out;
}

class AttributeTest : public CopyTest {
 protected:
  void SetUp() override {
    CopyTest::SetUp();
    const std::string src = host("src/a.txt");
    // A host file system without user attributes skips the test instead of failing it. The
    // attribute with no value is there because a copy that treats length 0 as absent would lose
    // it.
    if (setxattr(src.c_str(), "user.origin", "camera", 6, 0) != 0 ||
        setxattr(src.c_str(), "user.empty", "", 0, 0) != 0) {
      GTEST_SKIP() << "no user extended attributes here";
    }
    const std::string acl = named_user_acl();
    // ACLs are optional even where user attributes work, so a refusal is remembered and not
    // treated as a failure.
    have_acl_ = setxattr(src.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;
  }
  void TearDown() override {
    // Reset here so that a test left early by a failed ASSERT does not pass its fault on to the
    // next one.
    dos::set_xattr_set_fault(0);
    CopyTest::TearDown();
  }
  bool have_acl_ = false;
};

TEST_F(AttributeTest, CopyCarriesUserNamesAndAcls) {
  ASSERT_EQ(DosCopy("D:\\src\\a.txt", "D:\\dst\\new.txt", DCPY_FAILEAS), NO_ERROR);
  auto want = attributes(host("src/a.txt"));
  // These counts keep the comparison of maps from passing merely because both are empty.
  EXPECT_EQ(want.count("user.origin"), 1u);
  EXPECT_EQ(want.count("system.posix_acl_access"), have_acl_ ? 1u : 0u);
  EXPECT_EQ(attributes(host("dst/new.txt")), want);
  // The mode stays the source's, the ACL's mask included.
  EXPECT_EQ(host_stat(host("dst/new.txt")).st_mode & 07777, host_stat(host("src/a.txt")).st_mode & 07777);

  ASSERT_EQ(DosCopy("D:\\src\\a.txt", "D:\\dst\\old.txt", DCPY_EXISTING | DCPY_FAILEAS), NO_ERROR);
  EXPECT_EQ(attributes(host("dst/old.txt")), want);
  expect_no_leftovers();
}

// A target file system that cannot hold them (by the seam, as tmpfs without
// user attributes would refuse with ENOTSUP).
TEST_F(AttributeTest, TargetWithoutAttributesFailsTheCopyAndKeepsTheTarget) {
  // Whatever the host's reason, the caller gets the same code; ENOSPC in particular is not
  // reported as a full disk here.
  for (int err : {ENOTSUP, EOPNOTSUPP, ENOSPC, EPERM}) {
    dos::set_xattr_set_fault(err);
    EXPECT_EQ(DosCopy("D:\\src\\a.txt", "D:\\dst\\old.txt", DCPY_EXISTING | DCPY_FAILEAS), ERROR_EAS_NOT_SUPPORTED)
        << err;
    EXPECT_EQ(DosCopy("D:\\src\\a.txt", "D:\\dst\\new.txt", DCPY_FAILEAS), ERROR_EAS_NOT_SUPPORTED) << err;
    EXPECT_EQ(read_file("dst/old.txt"), "old target contents");
    EXPECT_EQ(list("dst"), (std::vector<std::string>{"old.txt"}));
  }
  // Without DCPY_FAILEAS the attributes are dropped and the copy goes on.
  EXPECT_EQ(DosCopy("D:\\src\\a.txt", "D:\\dst\\new.txt", 0), NO_ERROR);
  EXPECT_EQ(read_file("dst/new.txt"), "source contents");
  // The fault from the last round, EPERM, is still set for this copy and for the next one, so
  // neither succeeds because attributes have become writable again.
  EXPECT_TRUE(attributes(host("dst/new.txt")).empty());
  // A source without carried attributes copies under the seam all the same.
  write_file("src/plain.txt", "plain");
  EXPECT_EQ(DosCopy("D:\\src\\plain.txt", "D:\\dst\\plain.txt", DCPY_FAILEAS), NO_ERROR);
  expect_no_leftovers();
}

// A second file system for moves across: a folder of /dev/shm linked into the
// drive. Null when /dev/shm is missing or on the same device.
class CrossDeviceTest : public AttributeTest {
 protected:
  void SetUp() override {
    AttributeTest::SetUp();
    // A skip in the base SetUp returns from that function alone, so without this check the rest
    // here would still run.
    if (IsSkipped()) return;
    other_ = owned_dirs::make("/dev/shm/kelmo-xdev-XXXXXX");
    if (other_.empty()) GTEST_SKIP() << "no /dev/shm";
    struct stat a {}, b {};
    stat(other_.c_str(), &a);
    stat(root_.c_str(), &b);
    // Moving within one device is a plain rename and would never reach the path that copies and
    // deletes, so the test would prove nothing.
    if (a.st_dev == b.st_dev) GTEST_SKIP() << "/dev/shm is on the same device";
    ASSERT_EQ(symlink(other_.c_str(), host("far").c_str()), 0);
  }
  void TearDown() override {
    // The folder lies outside the drive and is reached from it just through the link "far", so it
    // is removed by its own path. An empty name means none was made.
    if (!other_.empty()) dostest::remove_tree(other_);
    AttributeTest::TearDown();
  }
  std::string other_;
};

TEST_F(CrossDeviceTest, MoveAcrossCopiesThenDeletesAndKeepsTheSourceOnAnyFailure) {
  write_file("src/ro.txt", "read only", 0444);
  // Deleting a read-only file is refused, so a move that ends with a delete must be refused as
  // well, without leaving a copy on the other side.
  EXPECT_EQ(DosMove("D:\\src\\ro.txt", "D:\\far\\ro.txt"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(read_file("src/ro.txt"), "read only");
  EXPECT_FALSE(exists("far/ro.txt"));

  dos::set_xattr_set_fault(ENOTSUP);
  EXPECT_EQ(DosMove("D:\\src\\a.txt", "D:\\far\\a.txt"), ERROR_EAS_NOT_SUPPORTED);
  EXPECT_EQ(read_file("src/a.txt"), "source contents");
  EXPECT_EQ(list("far"), std::vector<std::string>{});

  dos::set_xattr_set_fault(0);
  // Read before the move, after which the source is gone.
  auto want = attributes(host("src/a.txt"));
  EXPECT_EQ(DosMove("D:\\src\\a.txt", "D:\\far\\a.txt"), NO_ERROR);
  EXPECT_FALSE(exists("src/a.txt"));
  EXPECT_EQ(read_file("far/a.txt"), "source contents");
  // tmpfs may hold user names but not ACLs; what it holds is the source's.
  for (const auto& [name, value] : attributes(host("far/a.txt"))) EXPECT_EQ(want[name], value) << name;
}

TEST_F(DriveTest, DeleteRefusesAReadOnlyFile) {
  write_file("ro.txt", "keep", 0444);
  write_file("wo.txt", "writable only", 0200);
  // On the host, unlink depends on the directory's permissions and not on the file's, so this
  // refusal has to come from DosDelete's own look at the write permission. Mode 0200 shows that
  // being unreadable does not matter.
  EXPECT_EQ(DosDelete("D:\\ro.txt"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(read_file("ro.txt"), "keep");
  EXPECT_EQ(DosDelete("D:\\wo.txt"), NO_ERROR);
  EXPECT_EQ(list(""), std::vector<std::string>{"ro.txt"});
  DOSSTAT st{};
  ASSERT_EQ(DosStat("D:\\ro.txt", &st), NO_ERROR);
  EXPECT_EQ(st.attr & FILE_READONLY, ULONG{FILE_READONLY});
}

TEST_F(DriveTest, MoveNeverReplaces) {
  make_dir("dir");
  write_file("a.txt", "a");
  write_file("b.txt", "b");
  write_file("C.TXT", "c");
  // The host's rename reports success and does nothing when both names are links to one file, so
  // this case needs a check of its own.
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
  // None of the refused moves changes anything, so one set-up serves the whole table. The names
  // are expected in byte order, capitals first.
  EXPECT_EQ(list(""), (std::vector<std::string>{"C.TXT", "a.txt", "b.txt", "dir", "hard.txt"}));
  EXPECT_EQ(read_file("a.txt"), "a");
  EXPECT_EQ(read_file("b.txt"), "b");
  EXPECT_EQ(read_file("C.TXT"), "c");

  EXPECT_EQ(DosMove("D:\\A.TXT", "D:\\DIR\\Moved.txt"), NO_ERROR);
  EXPECT_EQ(read_file("dir/Moved.txt"), "a");
  EXPECT_FALSE(exists("a.txt"));
  // A change of letter case only renames the file itself.
  EXPECT_EQ(DosMove("D:\\b.txt", "D:\\B.TXT"), NO_ERROR);
  // The source resolves to Moved.txt, which is also the target. An existing target that is the
  // file itself counts as success and not as a replacement.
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
  // The link itself goes and not the file it names, which is read at the end. The dangling link
  // must go too, so the check for existence cannot follow links.
  EXPECT_EQ(DosDelete("D:\\link"), NO_ERROR);
  EXPECT_EQ(DosDelete("D:\\dangling"), NO_ERROR);
  EXPECT_EQ(DosDelete("D:\\dir"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(DosDelete("D:\\a.txt"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(DosDelete("D:\\nodir\\a.txt"), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(list(""), (std::vector<std::string>{"dir", "target"}));
  EXPECT_EQ(read_file("target"), "t");
}

// At namespace scope so that the sink's lambda, which captures nothing, can add to it.
std::vector<dos::Beep> sunk;

TEST(BeepTest, LoggedAndPassedToTheSink) {
  dos::clear_beep_log();
  dos::set_beep_sink(nullptr);
  EXPECT_EQ(DosBeep(60, 100), NO_ERROR);
  dos::set_beep_sink([](ULONG f, ULONG d) { sunk.push_back(dos::Beep{f, d}); });
  EXPECT_EQ(DosBeep(200, 200), NO_ERROR);
  dos::set_beep_sink(nullptr);
  // A reference to the live log, not a snapshot: the note added further down is seen through it.
  const std::vector<dos::Beep>& log = dos::beep_log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].frequency, 60u);
  EXPECT_EQ(log[0].duration, 100u);
  EXPECT_EQ(log[1].frequency, 200u);
  // The first beep came while no sink was set and is not delivered afterwards, though it is in the
  // log.
  ASSERT_EQ(sunk.size(), 1u);
  EXPECT_EQ(sunk[0].duration, 200u);
  EXPECT_EQ(log[1].text, "");
  // Attaches the text to the newest entry and leaves earlier ones alone. With an empty log it does
  // nothing, as the last lines check.
  dos::note_last_beep("a.txt is read-only");
  EXPECT_EQ(log[0].text, "");
  EXPECT_EQ(log[1].text, "a.txt is read-only");
  dos::clear_beep_log();
  dos::note_last_beep("nothing to note");
  EXPECT_TRUE(dos::beep_log().empty());
}

}  // namespace
