// Batches of copies and moves made durable together: a process killed at any
// point leaves every target absent or whole and every moved file somewhere,
// a cancel leaves nothing half-done, and the next batch into a folder removes
// the temporary files a killed process left there (never those of a live one).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "doscalls.h"
#include "model.h"
#include "model_test_util.h"

using testutil::TempDrive;

namespace {

bool is_temp(const std::string& name) { return name.rfind(".kelmo-copy-", 0) == 0; }

std::vector<std::string> temps_in(const std::string& host_dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(host_dir)) {
    if (is_temp(e.path().filename())) out.push_back(e.path().filename());
  }
  return out;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool present(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// A folder of files of 0-8 KiB with a few of 1-3 MiB, so that a kill often
// lands in the middle of a file's writing.
struct Files {
  std::vector<std::string> names;
  std::vector<std::string> bytes;
};

Files make_files(const std::string& host_dir, int count, std::mt19937& rng) {
  Files f;
  std::uniform_int_distribution<int> small(0, 8192);
  std::uniform_int_distribution<int> large(1 << 20, 3 << 20);
  for (int i = 0; i < count; ++i) {
    const std::string name = "f" + std::to_string(i) + ".bin";
    std::string data(static_cast<size_t>(i % 25 == 7 ? large(rng) : small(rng)), '\0');
    for (char& c : data) c = static_cast<char>(rng());
    std::ofstream(host_dir + "/" + name, std::ios::binary) << data;
    f.names.push_back(name);
    f.bytes.push_back(std::move(data));
  }
  return f;
}

// The batch as the popup runs it: every file handed over, a commit whenever
// the group is full and once at the end. 1 when every file was done.
int run_batch(const std::string& from, const std::string& to, const std::vector<std::string>& names, bool move,
              int group) {
  FileBatch* batch = file_batch_begin(group);
  if (!batch) return -1;
  int failed = -1;
  int result = 1;
  for (size_t i = 0; i < names.size() && result == 1; ++i) {
    const std::string s = from + "\\" + names[i];
    const std::string t = to + "\\" + names[i];
    int r = move ? file_batch_move(batch, s.c_str(), t.c_str(), 0, static_cast<int>(i))
                 : file_batch_copy(batch, s.c_str(), t.c_str(), 0, static_cast<int>(i));
    if (r != 1) result = -1;
    if (result == 1 && file_batch_due(batch) && file_batch_commit(batch, nullptr, nullptr, &failed) != 1) result = -1;
  }
  if (result == 1 && file_batch_commit(batch, nullptr, nullptr, &failed) != 1) result = -1;
  file_batch_end(batch);
  return result;
}

struct Road {
  const char* what;
  bool move;
  bool across;  // the source on another file system (a tmpfs)
};

class DurableBatchTest : public ::testing::TestWithParam<Road> {};

// A child runs a batch and is killed (SIGKILL) at a random moment of it, in
// several rounds. Whatever the moment: each target is absent or whole and
// equal to its source; a moved file is whole at its source or its target;
// and once the next batch into the folder has run, no temporary file is left.
TEST_P(DurableBatchTest, AKilledBatchLeavesNoHalfWrittenTargetAndLosesNoFile) {
  const Road road = GetParam();
  TempDrive d;
  d.mkdir("t");
  std::string src_host = d.host("s");
  std::string shm;
  if (road.across) {
    shm = owned_dirs::make("/dev/shm/kelmo-durable-XXXXXX");
    if (shm.empty()) GTEST_SKIP() << "no tmpfs at /dev/shm";
    src_host = shm;
    ASSERT_TRUE(dos::map_drive('Q', shm));
  } else {
    d.mkdir("s");
  }
  const std::string src_drive = road.across ? std::string("Q:") : TempDrive::drive("s");
  const std::string dst_host = d.host("t");
  const std::string dst_drive = TempDrive::drive("t");

  std::mt19937 rng(std::random_device{}());
  // A move within one file system is a rename per file: so quick that with few
  // files the batch is a small part of the child's life and a kill at a random
  // moment seldom lands inside it.
  const int kFiles = road.move && !road.across ? 1500 : 120;
  constexpr int kRounds = 8;
  int rounds_cut = 0;        // rounds that ended with some but not all files done
  int rounds_with_temps = 0; // rounds whose kill left temporary files
  int64_t full_run_us = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::filesystem::remove_all(dst_host);
    std::filesystem::create_directories(dst_host);
    for (const auto& e : std::filesystem::directory_iterator(src_host)) std::filesystem::remove_all(e.path());
    const Files files = make_files(src_host, kFiles, rng);

    const auto start = std::chrono::steady_clock::now();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(run_batch(src_drive, dst_drive, files.names, road.move, 16) == 1 ? 0 : 1);
    if (round == 0) {
      // The first round runs whole: it tells how long a batch takes.
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status));
      ASSERT_EQ(WEXITSTATUS(status), 0);
      full_run_us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start)
                        .count();
    } else {
      std::uniform_int_distribution<int64_t> when(0, full_run_us);
      const int64_t at = when(rng);
      struct timespec ts{static_cast<time_t>(at / 1000000), static_cast<long>(at % 1000000) * 1000};
      nanosleep(&ts, nullptr);
      kill(child, SIGKILL);
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      // A child that ended before the kill took less than the first round
      // (whose flush may have met a busy disk): the next kills aim earlier.
      if (WIFEXITED(status)) full_run_us = std::max<int64_t>(at, 1);
    }

    int at_target = 0;
    for (size_t i = 0; i < files.names.size(); ++i) {
      const std::string s = src_host + "/" + files.names[i];
      const std::string t = dst_host + "/" + files.names[i];
      const bool in_source = present(s);
      const bool in_target = present(t);
      if (in_target) {
        ++at_target;
        EXPECT_EQ(slurp(t), files.bytes[i]) << files.names[i] << " is half-written";
      }
      if (in_source) {
        EXPECT_EQ(slurp(s), files.bytes[i]) << files.names[i] << " changed at its source";
      }
      if (road.move) {
        EXPECT_TRUE(in_source || in_target) << files.names[i] << " was lost";
      } else {
        EXPECT_TRUE(in_source) << files.names[i];
      }
    }
    if (at_target > 0 && at_target < kFiles) ++rounds_cut;
    if (!temps_in(dst_host).empty()) ++rounds_with_temps;
    if (round == 0) {
      EXPECT_EQ(at_target, kFiles);
    }

    // The next run: a batch into the same folder.
    std::ofstream(src_host + "/next.txt") << "next";
    EXPECT_EQ(run_batch(src_drive, dst_drive, {"next.txt"}, false, 16), 1);
    EXPECT_EQ(temps_in(dst_host), std::vector<std::string>{});
    EXPECT_EQ(temps_in(src_host), std::vector<std::string>{});
  }
  // The kills did land inside the batches.
  EXPECT_GT(rounds_cut + rounds_with_temps, 0);
  if (!shm.empty()) {
    std::filesystem::remove_all(shm);
    dos::map_drive('Q', "");
  }
}

INSTANTIATE_TEST_SUITE_P(Roads, DurableBatchTest,
                         ::testing::Values(Road{"copy", false, false}, Road{"move", true, false},
                                           Road{"move_across", true, true}),
                         [](const auto& info) { return std::string(info.param.what); });

// Temporary names left by processes: only those of a process that is surely
// gone are removed; a live process's, other forms and other files stay.
TEST(StaleCopies, OnlyTheTemporariesOfGoneProcessesAreRemoved) {
  TempDrive d;
  d.mkdir("t");
  // A process that is gone: a child that ended and was reaped.
  pid_t gone = fork();
  ASSERT_GE(gone, 0);
  if (gone == 0) _exit(0);
  ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
  // A live process, with the start time /proc gives it.
  const pid_t live = getppid();
  std::string live_start;
  {
    std::string stat = slurp("/proc/" + std::to_string(live) + "/stat");
    size_t at = stat.rfind(')');
    ASSERT_NE(at, std::string::npos);
    for (int field = 0; field < 20; ++field) at = stat.find(' ', at + 1);
    live_start = stat.substr(at + 1, stat.find(' ', at + 1) - at - 1);
  }
  struct Case {
    std::string name;
    bool removed;
  };
  const std::vector<Case> cases = {
      {".kelmo-copy-" + std::to_string(gone) + "-123-abcDEF", true},
      {".kelmo-copy-" + std::to_string(live) + "-" + live_start + "-abcDEF", false},
      {".kelmo-copy-" + std::to_string(live) + "-" + live_start + "1-abcDEF", true},  // the id reused
      {".kelmo-copy-" + std::to_string(getpid()) + "-1-abcDEF", false},                // this process
      {".kelmo-copy-abcDEF", false},                                                  // no process named
      {".kelmo-copy-" + std::to_string(gone) + "-123-abcDEFG", false},                // not our form
      {"kelmo-copy-" + std::to_string(gone) + "-123-abcDEF", false},
      {"notes.txt", false},
  };
  for (const Case& c : cases) d.write("t/" + c.name, "x");
  EXPECT_EQ(dos::remove_stale_copies(d.host("t")), 2);
  for (const Case& c : cases) EXPECT_EQ(d.exists("t/" + c.name), !c.removed) << c.name;
}

std::atomic<int> renames_seen{0};
int cancel_at_rename = -1;
std::atomic<bool> cancel_flag{false};

void count_rename() {
  if (++renames_seen == cancel_at_rename) cancel_flag = true;
}

// A cancel before a commit drops the group (a move already renamed stays
// done), one during a commit stops at the next copy's rename: every target is
// absent or whole, the files reported done are those in place, and no
// temporary file stays.
TEST(DurableBatchCancel, ACancelLeavesNothingHalfDone) {
  struct Case {
    const char* what;
    bool move;
    int cancel_before_file;  // -1: none
    int cancel_at_rename;    // -1: none
    std::vector<int> done;
  };
  const std::vector<Case> cases = {
      {"copy, before the commit", false, 3, -1, {}},
      {"copy, at the third rename", false, -1, 3, {0, 1}},
      {"copy, at the first rename", false, -1, 1, {}},
      {"move, before the commit", true, 3, -1, {0, 1, 2}},  // renamed at once
      {"move, at the second rename", true, -1, 2, {0, 1, 2, 3, 4}},  // renames, not copies
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDrive d;
    d.mkdir("s");
    d.mkdir("t");
    std::mt19937 rng(7);
    const Files files = make_files(d.host("s"), 5, rng);
    renames_seen = 0;
    cancel_at_rename = c.cancel_at_rename;
    cancel_flag = false;
    std::atomic<int64_t> bytes{0};
    const dos::CopyMeter meter{&bytes, &cancel_flag};
    dos::set_thread_copy_meter(&meter);
    dos::set_copy_rename_hook(count_rename);

    std::vector<int> done;
    auto note = [](int tag, void* context) { static_cast<std::vector<int>*>(context)->push_back(tag); };
    FileBatch* batch = file_batch_begin(0);
    ASSERT_NE(batch, nullptr);
    bool cancelled = false;
    for (int i = 0; i < 5 && !cancelled; ++i) {
      if (i == c.cancel_before_file) {
        cancelled = true;
        break;
      }
      const std::string s = TempDrive::drive("s/" + files.names[i]);
      const std::string t = TempDrive::drive("t/" + files.names[i]);
      int r = c.move ? file_batch_move(batch, s.c_str(), t.c_str(), 0, i) : file_batch_copy(batch, s.c_str(), t.c_str(), 0, i);
      if (r != 1) {
        EXPECT_EQ(last_file_error(), uint32_t{ERROR_INTERRUPT});
        cancelled = true;
      }
    }
    if (cancelled) {
      file_batch_drop(batch, note, &done);
    } else if (c.move) {
      int failed = -1;
      EXPECT_EQ(file_batch_commit(batch, note, &done, &failed), 1);
    } else {
      int failed = -1;
      EXPECT_EQ(file_batch_commit(batch, note, &done, &failed), -1);
      EXPECT_EQ(last_file_error(), uint32_t{ERROR_INTERRUPT});
      EXPECT_EQ(failed, c.cancel_at_rename - 1);
    }
    file_batch_end(batch);
    dos::set_copy_rename_hook(nullptr);
    dos::set_thread_copy_meter(nullptr);

    EXPECT_EQ(done, c.done);
    for (size_t i = 0; i < files.names.size(); ++i) {
      const bool is_done = std::find(done.begin(), done.end(), static_cast<int>(i)) != done.end();
      const std::string t = d.host("t/" + files.names[i]);
      EXPECT_EQ(present(t), is_done) << files.names[i];
      if (is_done) {
        EXPECT_EQ(slurp(t), files.bytes[i]) << files.names[i];
      }
      EXPECT_EQ(present(d.host("s/" + files.names[i])), !(c.move && is_done)) << files.names[i];
    }
    EXPECT_EQ(temps_in(d.host("t")), std::vector<std::string>{});
  }
}

// Every refusal rule of a copy and a move, taken by both roads of the batch:
// a full drive path (its folder resolved once and kept) and a path relative
// to the drive's current folder (resolved for each file).
TEST(DurableBatchRules, BothRoadsRefuseAndReplaceAlike) {
  enum Setup { NONE, TARGET, LINK, READ_ONLY_TARGET, OTHER_CASE, NO_SOURCE, FIFO, REPLACED, REPLACED_IF_NEWER };
  struct Case {
    const char* what;
    Setup setup;
    bool replace;
    uint32_t error;  // NO_ERROR: handed over and done
    const char* target;       // the target's name and contents afterwards ("" : absent)
    const char* target_text;
  };
  const std::vector<Case> cases = {
      {"a new name", NONE, false, NO_ERROR, "f.txt", "src"},
      {"an existing target", TARGET, false, ERROR_FILE_EXISTS, "f.txt", "old"},
      {"an existing target, replaced", TARGET, true, NO_ERROR, "f.txt", "src"},
      {"the source itself under the name", LINK, true, ERROR_ACCESS_DENIED, "f.txt", "src"},
      {"a read-only target", READ_ONLY_TARGET, true, ERROR_ACCESS_DENIED, "f.txt", "old"},
      {"the name in another case", OTHER_CASE, false, ERROR_FILE_EXISTS, "F.TXT", "old"},
      {"the name in another case, replaced", OTHER_CASE, true, NO_ERROR, "F.TXT", "src"},
      {"no source", NO_SOURCE, false, ERROR_FILE_NOT_FOUND, "", ""},
      {"a pipe for a source", FIFO, false, ERROR_ACCESS_DENIED, "", ""},
      {"a source replaced after it was chosen", REPLACED, false, ERROR_FILE_NOT_FOUND, "", ""},
      // Gone before the if-newer rule is asked (the target is newer than it).
      {"a source replaced after it was chosen, if newer", REPLACED_IF_NEWER, true, ERROR_FILE_NOT_FOUND, "f.txt",
       "old"},
  };
  for (bool move : {false, true}) {
    for (bool full : {true, false}) {
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(move ? "move, " : "copy, ") + (full ? "full path, " : "relative path, ") + c.what);
        TempDrive d;
        d.mkdir("s");
        d.mkdir("t");
        if (c.setup == FIFO) {
          ASSERT_EQ(mkfifo(d.host("s/f.txt").c_str(), 0644), 0);
        } else if (c.setup != NO_SOURCE) {
          d.write("s/f.txt", "src");
        }
        struct stat chosen_st {};
        lstat(d.host("s/f.txt").c_str(), &chosen_st);
        const FileIdentity chosen{static_cast<uint64_t>(chosen_st.st_dev), static_cast<uint64_t>(chosen_st.st_ino)};
        if (c.setup == TARGET || c.setup == READ_ONLY_TARGET) d.write("t/f.txt", "old");
        if (c.setup == READ_ONLY_TARGET) chmod(d.host("t/f.txt").c_str(), 0444);
        if (c.setup == OTHER_CASE) d.write("t/F.TXT", "old");
        if (c.setup == LINK) {
          ASSERT_EQ(link(d.host("s/f.txt").c_str(), d.host("t/f.txt").c_str()), 0);
        }
        if (c.setup == REPLACED || c.setup == REPLACED_IF_NEWER) {
          // Another file takes the name: both existed at once, so their inodes differ.
          d.write("s/g.txt", "other");
          ASSERT_EQ(rename(d.host("s/g.txt").c_str(), d.host("s/f.txt").c_str()), 0);
        }
        if (c.setup == REPLACED_IF_NEWER) {
          d.write("t/f.txt", "old");
          d.set_mtime("s/f.txt", 1500000000);
          d.set_mtime("t/f.txt", 1600000000);
        }
        const std::string s = full ? TempDrive::drive("s/f.txt") : std::string("D:s\\f.txt");
        const std::string t = full ? TempDrive::drive("t/f.txt") : std::string("D:t\\f.txt");
        const OptionWord overwrite = c.setup == REPLACED_IF_NEWER ? (move ? MOVE_IFNEWER : COPY_IFNEWER)
                                                                  : (move ? MOVE_OVERWRITE : COPY_OVERWRITE);
        const OptionWord flags = c.replace ? overwrite : 0;
        FileBatch* batch = file_batch_begin(0);
        ASSERT_NE(batch, nullptr);
        const int r = move ? file_batch_move(batch, s.c_str(), t.c_str(), flags, 0, &chosen)
                           : file_batch_copy(batch, s.c_str(), t.c_str(), flags, 0, &chosen);
        EXPECT_EQ(r, c.error == NO_ERROR ? 1 : -1);
        if (r != 1) {
          EXPECT_EQ(last_file_error(), c.error);
        }
        int failed = -1;
        EXPECT_EQ(file_batch_commit(batch, nullptr, nullptr, &failed), 1);
        file_batch_end(batch);
        if (*c.target) {
          EXPECT_EQ(d.read(std::string("t/") + c.target), c.target_text);
        }
        // A name in another case is kept, never joined by a second one.
        if (c.setup == OTHER_CASE) {
          EXPECT_FALSE(d.exists("t/f.txt"));
        }
        if (c.setup == NONE || c.setup == TARGET || c.setup == OTHER_CASE) {
          EXPECT_EQ(d.exists("s/f.txt"), !(move && c.error == NO_ERROR));
        }
        if (c.setup == REPLACED || c.setup == REPLACED_IF_NEWER) {
          EXPECT_EQ(d.read("s/f.txt"), "other");
          EXPECT_EQ(d.exists("t/f.txt"), c.setup == REPLACED_IF_NEWER);
        }
        EXPECT_EQ(temps_in(d.host("t")), std::vector<std::string>{});
      }
    }
  }
}

// A copy keeps the permission bits, the times and the user's attributes,
// whatever the file mode mask, and a move refuses a read-only source.
TEST(DurableBatchRules, CopiesKeepModeTimesAndAttributes) {
  struct Case {
    mode_t mode;
    bool attribute;
  };
  const std::vector<Case> cases = {{0644, false}, {0600, false}, {0755, true}, {0444, false},
                                   {0444, true},  {0640, true},  {01644, false}};
  for (mode_t mask : {mode_t{022}, mode_t{077}}) {
    for (const Case& c : cases) {
      SCOPED_TRACE("mask " + std::to_string(mask) + ", mode " + std::to_string(c.mode) +
                   (c.attribute ? ", with an attribute" : ""));
      TempDrive d;
      d.mkdir("s");
      d.mkdir("t");
      d.write("s/f.bin", "contents");
      if (c.attribute && setxattr(d.host("s/f.bin").c_str(), "user.note", "kept", 4, 0) != 0) {
        GTEST_SKIP() << "no user attributes here";
      }
      ASSERT_EQ(chmod(d.host("s/f.bin").c_str(), c.mode), 0);
      d.set_mtime("s/f.bin", 1600000000);
      const mode_t before = umask(mask);
      FileBatch* batch = file_batch_begin(0);
      ASSERT_NE(batch, nullptr);
      const std::string s = TempDrive::drive("s/f.bin");
      const std::string t = TempDrive::drive("t/f.bin");
      EXPECT_EQ(file_batch_copy(batch, s.c_str(), t.c_str(), 0, 0), 1);
      int failed = -1;
      EXPECT_EQ(file_batch_commit(batch, nullptr, nullptr, &failed), 1);
      // A read-only file is protected from the delete a move ends with.
      const bool read_only = (c.mode & 0222) == 0;
      const std::string t2 = TempDrive::drive("t/g.bin");
      EXPECT_EQ(file_batch_move(batch, s.c_str(), t2.c_str(), 0, 1), read_only ? -1 : 1);
      EXPECT_EQ(file_batch_commit(batch, nullptr, nullptr, &failed), 1);
      file_batch_end(batch);
      umask(before);

      EXPECT_EQ(d.read("t/f.bin"), "contents");
      EXPECT_EQ(d.exists("s/f.bin"), read_only);
      for (const char* name : {"t/f.bin", "t/g.bin"}) {
        if (read_only && std::string(name) == "t/g.bin") continue;
        struct stat st {};
        ASSERT_EQ(stat(d.host(name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mode & 07777, c.mode) << name;
        EXPECT_EQ(st.st_mtime, 1600000000) << name;
        char value[16] = {};
        const ssize_t n = getxattr(d.host(name).c_str(), "user.note", value, sizeof value);
        EXPECT_EQ(n, c.attribute ? 4 : -1) << name;
        if (c.attribute) {
          EXPECT_EQ(std::string(value, 4), "kept") << name;
        }
      }
    }
  }
}

// Root may set attributes on a read-only file; anyone else only before the
// file is made read-only. The copy takes the order that works for everyone.
TEST(DurableBatchRules, AReadOnlyFileKeepsItsAttributesForAnyUser) {
  TempDrive d;
  d.open_up();
  d.mkdir("s");
  d.mkdir("t");
  chmod(d.host("s").c_str(), 0777);
  chmod(d.host("t").c_str(), 0777);
  const std::string src = d.host("s/f.bin");
  const std::string dst = d.host("t/f.bin");
  const int r = testutil::as_unprivileged([&] {
    std::ofstream(src, std::ios::binary) << "contents";
    if (setxattr(src.c_str(), "user.note", "kept", 4, 0) != 0) return 3;
    if (chmod(src.c_str(), 0444) != 0) return 4;
    FileBatch* batch = file_batch_begin(0);
    const std::string s = TempDrive::drive("s/f.bin");
    const std::string t = TempDrive::drive("t/f.bin");
    int failed = -1;
    const bool copied = file_batch_copy(batch, s.c_str(), t.c_str(), 0, 0) == 1 &&
                        file_batch_commit(batch, nullptr, nullptr, &failed) == 1;
    file_batch_end(batch);
    if (!copied) return 1;
    char value[8] = {};
    struct stat st {};
    if (getxattr(dst.c_str(), "user.note", value, sizeof value) != 4 || std::string(value, 4) != "kept") return 2;
    return stat(dst.c_str(), &st) == 0 && (st.st_mode & 07777) == 0444 ? 0 : 5;
  });
  if (r == 3) GTEST_SKIP() << "no user attributes here";
  EXPECT_EQ(r, 0);
}

}  // namespace

// A disk image copied keeps its holes on both roads of a copy: the bytes are
// the same and the copy takes about the room of the data, not of the size.
TEST(SparseCopies, HolesStayHolesAndTheBytesAreTheSame) {
  constexpr off_t kSize = 64 << 20;
  for (bool batched : {true, false}) {
    SCOPED_TRACE(batched ? "batch" : "single copy");
    TempDrive d;
    d.mkdir("s");
    d.mkdir("t");
    {
      const int fd = open(d.host("s/disk.img").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ASSERT_GE(fd, 0);
      std::string block(1 << 20, '\0');
      std::mt19937 random(7);
      for (char& c : block) c = static_cast<char>(random());
      ASSERT_EQ(pwrite(fd, block.data(), block.size(), 8 << 20), static_cast<ssize_t>(block.size()));
      ASSERT_EQ(pwrite(fd, block.data(), 4096, 40 << 20), 4096);
      ASSERT_EQ(ftruncate(fd, kSize), 0);  // ends in a hole
      close(fd);
    }
    struct stat src {};
    ASSERT_EQ(stat(d.host("s/disk.img").c_str(), &src), 0);
    if (src.st_blocks * 512 >= kSize) GTEST_SKIP() << "this file system makes no holes";
    const std::string s = TempDrive::drive("s/disk.img");
    const std::string t = TempDrive::drive("t/disk.img");
    if (batched) {
      FileBatch* batch = file_batch_begin(0);
      ASSERT_NE(batch, nullptr);
      EXPECT_EQ(file_batch_copy(batch, s.c_str(), t.c_str(), 0, 0), 1);
      int failed = -1;
      EXPECT_EQ(file_batch_commit(batch, nullptr, nullptr, &failed), 1);
      file_batch_end(batch);
    } else {
      ASSERT_EQ(DosCopy(s.c_str(), t.c_str(), 0), NO_ERROR);
    }
    struct stat dst {};
    ASSERT_EQ(stat(d.host("t/disk.img").c_str(), &dst), 0);
    EXPECT_EQ(dst.st_size, kSize);
    EXPECT_LT(dst.st_blocks * 512, 8 << 20) << "the holes were written out";
    EXPECT_TRUE(d.read("t/disk.img") == d.read("s/disk.img"));
  }
}
