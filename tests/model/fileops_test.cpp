/*
 * Runs copy, move, rename and delete on real files in a temporary drive and checks both the
 * result, 1 for done and -1 for refused or failed, and what is left on disk. The fixture gives
 * each test fresh directories a and b; files are prepared and inspected through host paths, while
 * the calls under test get drive paths. Failures are provoked with a file size limit, directory
 * permissions, fault hooks in dos and a cancel flag from another thread. Tests that set a fault
 * hook clear it before they look at the files.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <thread>
#include <set>
#include <string>

#include "model.h"
#include "model_test_util.h"

using testutil::TempDrive;

namespace {

// A fixed base time makes the ages exact to the second, independent of the clock.
constexpr int64_t T0 = 1600000000;
const std::string SRC = TempDrive::drive("a/f.txt");
const std::string DST = TempDrive::drive("b/f.txt");

// Lists whatever lies directly in the directory, so a leftover temporary file shows up under any
// name.
std::set<std::string> entries(const std::string& host_dir) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(host_dir))
    out.insert(e.path().filename().string());
  return out;
}

class FileOps : public ::testing::Test {
 protected:
  void SetUp() override {
    d_.mkdir("a");
    d_.mkdir("b");
  }
  // Source "new" at T0 + source_age; target "old" at T0 unless absent.
  void place(int64_t source_age, bool with_target) {
    d_.write("a/f.txt", "new contents");
    d_.set_mtime("a/f.txt", T0 + source_age);
    // Without with_target an existing target is left alone, so loops that reuse the fixture remove
    // it before calling this.
    if (with_target) {
      d_.write("b/f.txt", "old");
      d_.set_mtime("b/f.txt", T0);
    }
  }
  TempDrive d_;
};

struct Case {
  const char* what;
  OptionWord flags;
  bool with_target;
  int64_t source_age;  // seconds the source is newer than the target
  int result;
};

TEST_F(FileOps, CopyObeysOverwriteAndIfNewer) {
  // COPY_IFNEWER needs a target and a strictly newer source: an age of 0 is refused and 1 is
  // copied. COPY_OVERWRITE ignores the times, so a source five seconds older still replaces the
  // target.
  const Case cases[] = {
      {"new target", 0, false, 0, 1},
      {"existing target", 0, true, 5, -1},
      {"overwrite", COPY_OVERWRITE, true, -5, 1},
      {"if newer, no target", COPY_IFNEWER, false, 5, -1},
      {"if newer, same time", COPY_IFNEWER, true, 0, -1},
      {"if newer, one second newer", COPY_IFNEWER, true, 1, 1},
      {"if newer, older", COPY_IFNEWER, true, -1, -1},
      {"move bits mean nothing here", MOVE_OVERWRITE | MOVE_IFNEWER, true, 5, -1},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(d_.host("b/f.txt"));
    place(c.source_age, c.with_target);
    EXPECT_EQ(copy_file(SRC.c_str(), DST.c_str(), c.flags), c.result) << c.what;
    EXPECT_EQ(d_.read("a/f.txt"), "new contents") << c.what;
    if (c.result == 1) {
      EXPECT_EQ(d_.read("b/f.txt"), "new contents") << c.what;
      EXPECT_EQ(d_.mtime("b/f.txt"), T0 + c.source_age) << c.what;  // the copy keeps the time
    } else if (c.with_target) {
      EXPECT_EQ(d_.read("b/f.txt"), "old") << c.what;
      EXPECT_EQ(d_.mtime("b/f.txt"), T0) << c.what;
    } else {
      EXPECT_FALSE(d_.exists("b/f.txt")) << c.what;
    }
    // One entry if there was a target or a copy was made, otherwise none; a temporary file beside
    // it would raise the count.
    EXPECT_EQ(entries(d_.host("b")).size(), (c.with_target || c.result == 1) ? 1u : 0u) << c.what;
  }
}

TEST_F(FileOps, MoveObeysOverwriteAndIfNewer) {
  const Case cases[] = {
      {"new target", 0, false, 0, 1},
      {"existing target", 0, true, 5, -1},
      {"overwrite", MOVE_OVERWRITE, true, -5, 1},
      {"if newer, no target", MOVE_IFNEWER, false, 5, -1},
      {"if newer refused", MOVE_IFNEWER, true, 0, -1},
      {"if newer", MOVE_IFNEWER, true, 1, 1},
      {"copy bits mean nothing here", COPY_OVERWRITE | COPY_IFNEWER, true, 5, -1},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(d_.host("b/f.txt"));
    // Also writes the source again, which a successful move in the previous round took away.
    place(c.source_age, c.with_target);
    EXPECT_EQ(move_file(SRC.c_str(), DST.c_str(), c.flags), c.result) << c.what;
    if (c.result == 1) {
      EXPECT_FALSE(d_.exists("a/f.txt")) << c.what;
      EXPECT_EQ(d_.read("b/f.txt"), "new contents") << c.what;
    } else {
      EXPECT_EQ(d_.read("a/f.txt"), "new contents") << c.what;
      if (c.with_target) {
        EXPECT_EQ(d_.read("b/f.txt"), "old") << c.what;
      } else {
        EXPECT_FALSE(d_.exists("b/f.txt")) << c.what;
      }
    }
  }
}

TEST_F(FileOps, CopyOrMoveOntoItselfFailsAndKeepsTheFile) {
  d_.write("a/f.txt", "only copy");
  // Drive paths ignore case, so this names the same file with a different spelling. Comparing the
  // two strings would miss that, and an overwrite could then destroy the only copy.
  const std::string other_case = TempDrive::drive("A/F.TXT");
  // The zero is spelled as an OptionWord so that both elements of the list have one type.
  for (OptionWord flags : {OptionWord{0}, COPY_OVERWRITE}) {
    EXPECT_EQ(copy_file(SRC.c_str(), other_case.c_str(), flags), -1);
    EXPECT_EQ(d_.read("a/f.txt"), "only copy");
  }
  for (OptionWord flags : {OptionWord{0}, MOVE_OVERWRITE}) {
    EXPECT_EQ(move_file(SRC.c_str(), other_case.c_str(), flags), -1);
    EXPECT_EQ(d_.read("a/f.txt"), "only copy");
  }
  EXPECT_EQ(move_file(SRC.c_str(), SRC.c_str(), MOVE_OVERWRITE), -1);
  EXPECT_EQ(d_.read("a/f.txt"), "only copy");
  EXPECT_EQ(entries(d_.host("a")), std::set<std::string>{"f.txt"});
}

// A copy whose writes fail part way (the file size limit of a child process)
// must leave the old target as it was, with nothing half-written beside it.
TEST_F(FileOps, FailedOverwriteLeavesTheOldTarget) {
  d_.write("a/f.txt", std::string(256 * 1024, 'n'));
  std::string old;
  // A repeating pattern rather than one letter, so a shifted or partly replaced target would not
  // compare equal.
  for (int i = 0; i < 1000; ++i) old += static_cast<char>('a' + i % 26);
  d_.write("b/f.txt", old);

  // The size limit cannot be raised again by an ordinary process, so it is set in a child and the
  // test process keeps its own.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // By default this signal would kill the child at the limit; when it is ignored, the write
    // fails with an error that copy_file has to handle.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {64 * 1024, 64 * 1024};
    setrlimit(RLIMIT_FSIZE, &limit);
    // _exit skips the destructors and exit handlers the child inherited, which belong to the
    // parent's test run. Status 0 means the copy reported its failure.
    _exit(copy_file(SRC.c_str(), DST.c_str(), COPY_OVERWRITE) == -1 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "copy reported success";
  EXPECT_EQ(d_.read("b/f.txt"), old);
  EXPECT_EQ(entries(d_.host("b")), std::set<std::string>{"f.txt"});
}

TEST_F(FileOps, MoveWhoseCopyFailsKeepsTheSource) {
  d_.write("a/f.txt", std::string(4096, 's'));
  d_.write("b/f.txt", "old");
  dos::set_write_fault_after(100);
  int result = move_file(SRC.c_str(), DST.c_str(), MOVE_OVERWRITE);
  // Switched off before any check, so the fault covers the move alone.
  dos::set_write_fault_after(-1);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(d_.read("a/f.txt"), std::string(4096, 's'));
  EXPECT_EQ(d_.read("b/f.txt"), "old");
}

TEST_F(FileOps, MoveThatCannotDeleteTheSourceKeepsBoth) {
  place(0, false);
  d_.open_up();
  // Deleting a file needs write permission on its directory, not on the file, so the source stays
  // readable but cannot be removed.
  chmod(d_.host("a").c_str(), 0555);  // the source cannot be deleted
  chmod(d_.host("b").c_str(), 0777);
  int outcome =
      testutil::as_unprivileged([] { return move_file(SRC.c_str(), DST.c_str(), 0) == -1 ? 0 : 1; });
  chmod(d_.host("a").c_str(), 0755);
  EXPECT_EQ(outcome, 0);
  EXPECT_EQ(d_.read("a/f.txt"), "new contents");
  // The finished copy is kept, so -1 from move_file does not mean that the target is untouched.
  EXPECT_EQ(d_.read("b/f.txt"), "new contents");
}

TEST_F(FileOps, ReadOnlyFilesAreNeitherDeletedNorMovedAway) {
  place(0, false);
  // POSIX would let the owner of the directory delete such a file, so the refusals below come from
  // the calls themselves.
  ASSERT_EQ(chmod(d_.host("a/f.txt").c_str(), 0444), 0);
  EXPECT_EQ(delete_file(SRC.c_str()), -1);
  // Refused before copying: no copy appears beside the source.
  EXPECT_EQ(move_file(SRC.c_str(), DST.c_str(), 0), -1);
  EXPECT_EQ(d_.read("a/f.txt"), "new contents");
  EXPECT_TRUE(entries(d_.host("b")).empty());
  // Copying only reads the source, so the read-only mode does not stop it.
  EXPECT_EQ(copy_file(SRC.c_str(), DST.c_str(), 0), 1);
}

TEST_F(FileOps, MoveWhoseAttributesCannotGoKeepsTheSource) {
  place(0, false);
  if (setxattr(d_.host("a/f.txt").c_str(), "user.tag", "x", 1, 0) != 0) GTEST_SKIP() << "no user attributes";
  // The attribute can still be read from the source but not set on the target. Both calls must
  // then fail rather than drop it silently.
  dos::set_xattr_set_fault(ENOTSUP);
  EXPECT_EQ(copy_file(SRC.c_str(), DST.c_str(), 0), -1);
  EXPECT_EQ(move_file(SRC.c_str(), DST.c_str(), 0), -1);
  dos::set_xattr_set_fault(0);
  EXPECT_EQ(d_.read("a/f.txt"), "new contents");
  EXPECT_TRUE(entries(d_.host("b")).empty());
}

// Cancel at random points of copies and moves run on a worker thread, as the
// window's progress loop runs them: the source stays whole, no temporary file
// is left, and the target is either as it was or the complete copy.
TEST_F(FileOps, CancelAtAnyPointLeavesNothingHalfDone) {
  std::string contents(3 * 1024 * 1024 + 77, '\0');
  // A fixed seed repeats the same contents and stop points on every run; only the thread timing
  // varies.
  std::mt19937 random(20261216);
  for (char& c : contents) c = static_cast<char>(random());
  d_.write("a/f.txt", contents);
  for (int trial = 0; trial < 24; ++trial) {
    // Four trials in a row cover copy and move without a target, then copy and move with one, so
    // 24 trials give six of each.
    const bool move = trial % 2 == 1;
    const bool with_target = trial % 4 >= 2;
    if (!d_.exists("a/f.txt")) d_.write("a/f.txt", contents);
    std::filesystem::remove(d_.host("b/f.txt"));
    if (with_target) d_.write("b/f.txt", "old");
    // The range reaches past the file size, so some trials may finish before the cancel.
    const int64_t stop_at = std::uniform_int_distribution<int64_t>(0, contents.size() + 300000)(random);

    std::atomic<int64_t> bytes{0};
    std::atomic<bool> cancel{false};
    std::atomic<int> result{0};
    std::thread worker([&] {
      // The meter lives on the worker's stack, so it is unset before the lambda returns and the
      // pointer would dangle.
      const dos::CopyMeter meter{&bytes, &cancel};
      dos::set_thread_copy_meter(&meter);
      result = move ? move_file(SRC.c_str(), DST.c_str(), MOVE_OVERWRITE)
                    : copy_file(SRC.c_str(), DST.c_str(), COPY_OVERWRITE);
      dos::set_thread_copy_meter(nullptr);
    });
    while (result.load() == 0 && bytes.load() < stop_at) std::this_thread::yield();
    // The wait above also ends when a result arrives; otherwise an operation that finished short
    // of stop_at would leave it spinning.
    cancel = true;
    worker.join();

    SCOPED_TRACE(testing::Message() << "trial " << trial << " stop at " << stop_at);
    std::set<std::string> left = entries(d_.host("b"));
    // The cancel can come too late, so success is accepted as well, but then the copy must be
    // complete and a moved source gone.
    if (result == 1) {
      EXPECT_EQ(d_.read("b/f.txt"), contents);
      EXPECT_EQ(d_.exists("a/f.txt"), !move);
      EXPECT_EQ(left, std::set<std::string>{"f.txt"});
    } else {
      EXPECT_EQ(d_.read("a/f.txt"), contents);
      if (with_target) {
        EXPECT_EQ(d_.read("b/f.txt"), "old");
        EXPECT_EQ(left, std::set<std::string>{"f.txt"});
      } else {
        EXPECT_TRUE(left.empty());
      }
    }
  }
  // Without a meter nothing is counted or cancelled.
  std::filesystem::remove(d_.host("b/f.txt"));
  if (!d_.exists("a/f.txt")) d_.write("a/f.txt", contents);
  EXPECT_EQ(copy_file(SRC.c_str(), DST.c_str(), 0), 1);
  EXPECT_EQ(d_.read("b/f.txt"), contents);
}

TEST_F(FileOps, RenameNeverReplaces) {
  d_.write("a/x", "x data");
  d_.write("a/y", "y data");
  const std::string x = TempDrive::drive("a/x");
  const std::string y = TempDrive::drive("a/y");
  const std::string z = TempDrive::drive("a/z");
  // Both files must survive the refusal, since rename in POSIX would replace y without asking.
  EXPECT_EQ(rename_file(x.c_str(), y.c_str()), -1);
  EXPECT_EQ(d_.read("a/x"), "x data");
  EXPECT_EQ(d_.read("a/y"), "y data");
  EXPECT_EQ(rename_file(x.c_str(), z.c_str()), 1);
  EXPECT_FALSE(d_.exists("a/x"));
  EXPECT_EQ(d_.read("a/z"), "x data");
  EXPECT_EQ(rename_file(x.c_str(), z.c_str()), -1);  // source gone
  EXPECT_EQ(d_.read("a/z"), "x data");
}

TEST_F(FileOps, DeleteOneFile) {
  d_.write("a/f.txt", "x");
  d_.mkdir("a/dir");
  // The upper-case spelling must find f.txt, as drive paths ignore case.
  EXPECT_EQ(delete_file(TempDrive::drive("a/F.TXT").c_str()), 1);
  EXPECT_FALSE(d_.exists("a/f.txt"));
  EXPECT_EQ(delete_file(SRC.c_str()), -1);
  // A directory is refused even when it is empty.
  EXPECT_EQ(delete_file(TempDrive::drive("a/dir").c_str()), -1);
  EXPECT_TRUE(d_.exists("a/dir"));
}

}  // namespace
