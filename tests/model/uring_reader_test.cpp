// Small files read in batches through io_uring against the same files read
// one by one: equal results on random folders with every kind of entry, one
// content behind each CRC while files change, cancel, and the reader that is
// used where the ring is refused.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "crc_reader.h"
#include "dir_files.h"
#include "model.h"
#include "model_test_util.h"
#include "processors.h"
#include "uring_files.h"

using testutil::TempDrive;

namespace {

std::string random_bytes(std::mt19937& rng, size_t size) {
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(rng());
  return bytes;
}

uint32_t crc_of(const std::string& bytes) {
  uint32_t value = 0;
  crc32_accumulate(&value, bytes.data(), static_cast<uint32_t>(bytes.size()));
  return value;
}

void write_host(const std::string& path, const std::string& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(fd);
}

// KELMO_NO_URING in the environment switches the ring off for the process.
bool switched_off() { return std::getenv("KELMO_NO_URING") != nullptr; }

bool ring_refused() {
  dos::SmallFileReader probe;
  return !probe.start();
}

// The jobs of names in folder D:\d, read with the ring or without it.
struct Reading {
  std::vector<std::string> names;
  std::vector<CrcJob> jobs;
  int result = 0;
  uint64_t through_ring = 0;  // files the batches read whole

  void read(bool ring, bool known_sizes, bool just_listed, const std::string& host_dir,
            WorkProgress* progress = nullptr) {
    jobs.clear();
    for (const std::string& n : names) {
      struct stat st;
      const int64_t size = known_sizes && stat((host_dir + "/" + n).c_str(), &st) == 0 ? st.st_size : 0;
      jobs.push_back(CrcJob{n.c_str(), size, 0, 0, 0, 0, 0, 0, 0});
    }
    if (!ring) dos::set_uring_disabled(true);
    dos::OpenDirectory dir;
    ASSERT_EQ(dir.open("D:\\d"), NO_ERROR);
    const uint64_t before = dos::uring_files_read();
    result = read_crcs(&dir, jobs.data(), jobs.size(), progress, just_listed);
    through_ring = dos::uring_files_read() - before;
    dos::set_uring_disabled(switched_off());
  }
};

class UringReading : public ::testing::Test {
 protected:
  void SetUp() override {
    if (switched_off()) GTEST_SKIP() << "KELMO_NO_URING switches the ring off";
    if (ring_refused()) GTEST_SKIP() << "io_uring is refused here; the reader reads each file alone";
  }
  void TearDown() override { crc_set_group_hook(nullptr, nullptr); }
  TempDrive d_;
};

// Random sizes up to past what a batch reads itself, empty and sparse files,
// a pipe holding bytes, links to files, to nothing, to the pipe and to a
// folder, a folder, and names that are gone: the ring gives every job what
// the plain reader gives, and never reads the pipe.
TEST_F(UringReading, GivesWhatThePlainReaderGivesOnRandomFolders) {
  std::mt19937 rng(25);
  d_.mkdir("d/sub");
  std::vector<std::string> regular;
  for (int i = 0; i < 400; ++i) {
    const std::string name = "f" + std::to_string(i);
    size_t size = rng() % (64 * 1024 + 2);
    if (i % 50 == 0) size = 0;
    if (i % 97 == 0) size = 70000 + rng() % 200000;  // past a batch's largest
    if (i == 7) size = 17 * 1024 * 1024;              // read in shared pieces when its size is known
    write_host(d_.host("d/" + name), random_bytes(rng, size));
    regular.push_back(name);
  }
  for (int i = 0; i < 6; ++i) {
    const std::string name = "sparse" + std::to_string(i);
    int fd = open(d_.host("d/" + name).c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(ftruncate(fd, 1000 + rng() % 60000), 0);
    ASSERT_EQ(pwrite(fd, "data", 4, rng() % 900), 4);
    close(fd);
    regular.push_back(name);
  }
  ASSERT_EQ(mkfifo(d_.host("d/pipe").c_str(), 0644), 0);
  const int pipe_end = open(d_.host("d/pipe").c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(pipe_end, 0);
  ASSERT_EQ(write(pipe_end, "kept", 4), 4);
  ASSERT_EQ(symlink("f1", d_.host("d/to_file").c_str()), 0);
  ASSERT_EQ(symlink("nothing", d_.host("d/dangling").c_str()), 0);
  ASSERT_EQ(symlink("pipe", d_.host("d/to_pipe").c_str()), 0);
  ASSERT_EQ(symlink("sub", d_.host("d/to_sub").c_str()), 0);
  regular.push_back("to_file");
  const std::vector<std::string> others = {"pipe", "dangling", "to_pipe", "to_sub", "sub", "gone"};

  struct Case {
    const char* what;
    bool known_sizes, just_listed;
  } cases[] = {{"sizes listed, statuses seen", true, true},
               {"names only, statuses seen", false, true},
               {"sizes listed, statuses not seen", true, false},
               {"names only, statuses not seen", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Seen statuses: the other entries stand for regular files swapped for
    // them after the listing.
    Reading ring, plain;
    ring.names = regular;
    ring.names.insert(ring.names.end(), others.begin(), others.end());
    std::shuffle(ring.names.begin(), ring.names.end(), rng);
    plain.names = ring.names;
    ring.read(true, c.known_sizes, c.just_listed, d_.host("d"));
    plain.read(false, c.known_sizes, c.just_listed, d_.host("d"));
    ASSERT_EQ(ring.result, 1);
    ASSERT_EQ(plain.result, 1);
    EXPECT_EQ(plain.through_ring, 0u);
    EXPECT_GT(ring.through_ring, 300u);
    int readable = 0;
    for (size_t i = 0; i < ring.jobs.size(); ++i) {
      const CrcJob &r = ring.jobs[i], &p = plain.jobs[i];
      SCOPED_TRACE(r.name);
      EXPECT_EQ(r.result, p.result);
      EXPECT_EQ(r.crc, p.crc);
      EXPECT_EQ(r.size, p.size);
      EXPECT_EQ(r.mtime, p.mtime);
      EXPECT_EQ(r.file, p.file);
      EXPECT_EQ(r.mtime_ns, p.mtime_ns);
      EXPECT_EQ(r.ctime_ns, p.ctime_ns);
      if (r.result == 1) {
        ++readable;
        uint32_t expected = 0;
        ASSERT_EQ(file_crc(("D:\\d\\" + std::string(r.name)).c_str(), &expected), 1);
        EXPECT_EQ(r.crc, expected);
      }
    }
    EXPECT_EQ(readable, static_cast<int>(regular.size()));
  }
  char held[8] = {};
  EXPECT_EQ(read(pipe_end, held, sizeof held), 4);
  EXPECT_STREQ(held, "kept");
  close(pipe_end);
}

// Files rewritten in place while their batches read them (cut, then refilled
// with a prefix of one of two patterns): every CRC is that of a prefix of the
// size beside it, or the file is reported unreadable.
TEST_F(UringReading, FilesChangingWhileReadGiveOneContentOrNone) {
  std::mt19937 rng(8);
  const size_t limit = 60 * 1024;
  const std::string patterns[2] = {random_bytes(rng, limit), random_bytes(rng, limit)};
  d_.mkdir("d");
  Reading reading;
  for (int i = 0; i < 150; ++i) {
    reading.names.push_back("c" + std::to_string(i));
    write_host(d_.host("d/" + reading.names.back()), patterns[i % 2].substr(0, rng() % limit));
  }
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    std::mt19937 wrng(9);
    while (!stop.load()) {
      for (const std::string& n : reading.names) {
        int fd = open(d_.host("d/" + n).c_str(), O_WRONLY);
        if (fd < 0) continue;
        const std::string& p = patterns[wrng() % 2];
        if (ftruncate(fd, 0) == 0 && pwrite(fd, p.data(), wrng() % limit, 0) < 0) {
        }
        close(fd);
      }
    }
  });
  int read_whole = 0;
  for (int round = 0; round < 8; ++round) {
    reading.read(true, round % 2 == 0, round % 4 < 2, d_.host("d"));
    ASSERT_EQ(reading.result, 1);
    for (const CrcJob& j : reading.jobs) {
      if (j.result != 1) continue;
      ++read_whole;
      ASSERT_GE(j.size, 0);
      ASSERT_LE(static_cast<size_t>(j.size), limit);
      const uint32_t a = crc_of(patterns[0].substr(0, static_cast<size_t>(j.size)));
      const uint32_t b = crc_of(patterns[1].substr(0, static_cast<size_t>(j.size)));
      EXPECT_TRUE(j.crc == a || j.crc == b) << j.name << " with size " << j.size;
    }
  }
  stop.store(true);
  writer.join();
  EXPECT_GT(read_whole, 0);
}

// A cancel after the first group stops both readers within a group or two per
// thread: the result says so, and what was not read has no CRC.
TEST_F(UringReading, CancelStopsEitherReaderAfterAGroup) {
  d_.mkdir("d");
  Reading reading;
  const int most = 2 * 64 * static_cast<int>(dos::usable_processors());
  for (int i = 0; i < 2 * most; ++i) {
    reading.names.push_back("x" + std::to_string(i));
    write_host(d_.host("d/" + reading.names.back()), std::string(i % 300, 'x'));
  }
  for (bool ring : {true, false}) {
    SCOPED_TRACE(ring ? "ring" : "plain");
    WorkProgress progress;
    crc_set_group_hook([](void* p) { static_cast<WorkProgress*>(p)->cancel.store(true); }, &progress);
    reading.read(ring, false, true, d_.host("d"), &progress);
    crc_set_group_hook(nullptr, nullptr);
    EXPECT_EQ(reading.result, WORK_CANCELLED);
    int done = 0;
    for (const CrcJob& j : reading.jobs) done += j.result == 1;
    EXPECT_GT(done, 0);
    EXPECT_LE(done, most);
    EXPECT_EQ(progress.files_done.load(), done);
    EXPECT_EQ(reading.through_ring > 0, ring);
  }
}

int open_descriptors() {
  int count = 0;
  DIR* d = opendir("/proc/self/fd");
  if (!d) return -1;
  while (const dirent* e = readdir(d)) count += e->d_name[0] != '.';
  closedir(d);
  return count - 1;  // the listing's own
}

// io_uring_enter failing with an unexpected error at the opens or at the
// reads, before or after the kernel took the requests: every descriptor the
// batch opened is closed once (none left open, none of the process's closed),
// the files not read are left to be read alone, and a reading on every core
// that meets such a failure still gives every file its CRC.
TEST_F(UringReading, ARingFailingMidBatchClosesEveryDescriptorOnce) {
  d_.mkdir("d");
  Reading reading;
  std::mt19937 rng(31);
  for (int i = 0; i < 300; ++i) {
    reading.names.push_back("g" + std::to_string(i));
    write_host(d_.host("d/" + reading.names.back()), random_bytes(rng, rng() % 5000));
  }
  dos::OpenDirectory dir;
  ASSERT_EQ(dir.open("D:\\d"), NO_ERROR);
  struct Case {
    int run;
    bool after_submit;
  } cases[] = {{0, false}, {0, true}, {1, false}, {1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE("failing run " + std::to_string(c.run) + (c.after_submit ? ", requests taken" : ", none taken"));
    const int before = open_descriptors();
    const int kept = ::open(d_.host("d/g0").c_str(), O_RDONLY | O_CLOEXEC);  // must stay open
    ASSERT_GE(kept, 0);
    {
      dos::SmallFileReader reader;
      ASSERT_TRUE(reader.start());
      const int with_ring = open_descriptors();
      dos::SmallFile files[dos::SmallFileReader::kBatch];
      for (size_t i = 0; i < dos::SmallFileReader::kBatch; ++i) files[i].name = reading.names[i].c_str();
      size_t taken = 0;
      dos::set_uring_fault(c.run, c.after_submit);
      const bool read = reader.read(dir, files, dos::SmallFileReader::kBatch, true,
                                    [](void* n, dos::SmallFile&) { ++*static_cast<size_t*>(n); }, &taken);
      dos::set_uring_fault(-1, false);
      EXPECT_FALSE(read);
      EXPECT_FALSE(reader.started());
      EXPECT_EQ(taken, 0u);
      for (const dos::SmallFile& f : files) EXPECT_EQ(f.state, dos::SmallFile::State::alone) << f.name;
      EXPECT_EQ(open_descriptors(), with_ring);
    }
    EXPECT_EQ(open_descriptors(), before + 1);
    EXPECT_NE(fcntl(kept, F_GETFD), -1);
    close(kept);

    dos::set_uring_fault(c.run, c.after_submit);
    reading.read(true, true, true, d_.host("d"));
    dos::set_uring_fault(-1, false);
    ASSERT_EQ(reading.result, 1);
    for (const CrcJob& j : reading.jobs) {
      uint32_t expected = 0;
      ASSERT_EQ(file_crc(("D:\\d\\" + std::string(j.name)).c_str(), &expected), 1);
      EXPECT_EQ(j.result, 1) << j.name;
      EXPECT_EQ(j.crc, expected) << j.name;
    }
    EXPECT_EQ(open_descriptors(), before);
  }
}

// KELMO_NO_URING in the environment (the whole suite of readers runs once
// more with it) reads every file alone; without it, where the kernel allows
// the ring, every small file goes through it. The CRCs are the same.
TEST(RingSwitch, KelmoNoUringReadsEveryFileAlone) {
  TempDrive d;
  d.mkdir("d");
  Reading reading;
  std::mt19937 rng(4);
  for (int i = 0; i < 100; ++i) {
    reading.names.push_back("r" + std::to_string(i));
    write_host(d.host("d/" + reading.names.back()), random_bytes(rng, rng() % 9000));
  }
  const bool ring = !switched_off() && !ring_refused();
  reading.read(true, false, true, d.host("d"));
  ASSERT_EQ(reading.result, 1);
  EXPECT_EQ(reading.through_ring, ring ? 100u : 0u);
  for (const CrcJob& j : reading.jobs) {
    uint32_t expected = 0;
    ASSERT_EQ(file_crc(("D:\\d\\" + std::string(j.name)).c_str(), &expected), 1);
    EXPECT_EQ(j.result, 1);
    EXPECT_EQ(j.crc, expected) << j.name;
  }
  RecordProperty("through_ring", ring ? "yes" : "no");
}

// The readers take as many threads as the processors the process may run
// on, not the machine's: with one allowed, dos::usable_processors says one,
// and the reading still gives every file its CRC.
TEST(CrcReadingThreads, FollowTheProcessorsTheProcessMayRunOn) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  int first = 0;
  while (!CPU_ISSET(first, &all)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  const unsigned seen = dos::usable_processors();
  TempDrive d;
  d.mkdir("d");
  Reading reading;
  for (int i = 0; i < 200; ++i) {
    reading.names.push_back("p" + std::to_string(i));
    write_host(d.host("d/" + reading.names.back()), std::string(static_cast<size_t>(i) * 7, 'p'));
  }
  reading.read(!switched_off(), false, true, d.host("d"));
  ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(seen, 1u);
  EXPECT_EQ(dos::usable_processors(), static_cast<unsigned>(CPU_COUNT(&all)));
  ASSERT_EQ(reading.result, 1);
  for (const CrcJob& j : reading.jobs) {
    EXPECT_EQ(j.result, 1) << j.name;
    EXPECT_EQ(j.crc, crc_of(std::string(j.size, 'p'))) << j.name;
  }
}

}  // namespace
