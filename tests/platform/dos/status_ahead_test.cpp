// The read-ahead of a long listing: several helpers in one batch, batches
// withdrawn and cleared while helpers read them, names read by the helpers in
// the order the batches were offered. Its own executable: the number of
// helpers is fixed before the first listing of the process.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "dos_test_util.h"
#include "status_ahead.h"

namespace {

using dos::detail::NameSource;
using dos::detail::StatusBatch;
using namespace std::chrono_literals;

constexpr unsigned kHelpers = 3;

// What the hook sees: the threads that read statuses, how long each read
// takes, and reads that came after a batch was gone.
struct Watch {
  std::mutex mutex;
  std::set<std::thread::id> threads;
  std::set<std::string> names;
  std::atomic<int> reads{0};
  std::atomic<int> delay_us{0};
  std::atomic<bool> gone{false};
  std::atomic<int> after_gone{0};

  void reset(int delay) {
    std::lock_guard<std::mutex> lock(mutex);
    threads.clear();
    names.clear();
    reads = 0;
    delay_us = delay;
    gone = false;
    after_gone = 0;
  }
  size_t helper_threads() {
    std::lock_guard<std::mutex> lock(mutex);
    return threads.size() - threads.count(std::this_thread::get_id());
  }
} watch;

void hook(const char* name) {
  if (watch.gone) ++watch.after_gone;
  {
    std::lock_guard<std::mutex> lock(watch.mutex);
    watch.threads.insert(std::this_thread::get_id());
    watch.names.insert(name);
  }
  ++watch.reads;
  if (int d = watch.delay_us.load()) std::this_thread::sleep_for(std::chrono::microseconds(d));
}

class StatusAheadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dostest::make_temp_dir();
    fd_ = open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd_, 0);
    watch.reset(0);
    dos::detail::set_status_read_hook(hook);
  }
  void TearDown() override {
    dos::detail::set_status_read_hook(nullptr);
    close(fd_);
    dostest::remove_tree(root_);
  }

  // count regular files of sizes i % 50, a folder, a link to a file and a dangling one.
  std::vector<std::string> make_files(int count) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
      char name[32];
      snprintf(name, sizeof name, "e%05d", i);
      const std::string path = root_ + "/" + name;
      FILE* f = fopen(path.c_str(), "w");
      EXPECT_NE(f, nullptr);
      if (f) {
        fwrite("0123456789012345678901234567890123456789012345678", 1, static_cast<size_t>(i % 50), f);
        fclose(f);
      }
      names.push_back(name);
    }
    EXPECT_EQ(mkdir((root_ + "/folder").c_str(), 0755), 0);
    EXPECT_EQ(symlink(names[1].c_str(), (root_ + "/to-file").c_str()), 0);
    EXPECT_EQ(symlink("missing", (root_ + "/dangling").c_str()), 0);
    names.push_back("folder");
    names.push_back("to-file");
    names.push_back("dangling");
    names.push_back("never-there");
    return names;
  }

  // The status entry i of batch must have, as the host says now.
  void expect_status(const StatusBatch& batch, size_t i) const {
    const std::string name = batch.name(i);
    const std::string path = root_ + "/" + name;
    struct stat st;
    const bool behind = stat(path.c_str(), &st) == 0;
    const bool own = behind || lstat(path.c_str(), &st) == 0;
    const dos::detail::AheadEntry& e = batch.at(i);
    EXPECT_EQ(e.present, own) << name;
    EXPECT_EQ(e.followed, behind) << name;
    if (own) {
      EXPECT_EQ(e.st.st_ino, st.st_ino) << name;
      EXPECT_EQ(e.st.st_size, st.st_size) << name;
      EXPECT_EQ(e.st.st_mode, st.st_mode) << name;
    }
  }

  // Waits until every status of batch is read (after finish()).
  static bool all_ready(const StatusBatch& batch) {
    for (int tries = 0; tries < 5000; ++tries) {
      bool ready = true;
      for (size_t i = 0; i < batch.size() && ready; ++i) ready = batch.ready(i);
      if (ready) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }

  std::string root_;
  int fd_ = -1;
};

TEST(StatusHelpersFor, OneForEachProcessorBesideTheCallersUpToSix) {
  EXPECT_EQ(dos::detail::status_helpers_for(0), 0u);
  EXPECT_EQ(dos::detail::status_helpers_for(1), 0u);  // one processor: the caller reads everything
  EXPECT_EQ(dos::detail::status_helpers_for(2), 1u);
  EXPECT_EQ(dos::detail::status_helpers_for(3), 2u);
  EXPECT_EQ(dos::detail::status_helpers_for(7), 6u);
  EXPECT_EQ(dos::detail::status_helpers_for(15), 6u);
  EXPECT_EQ(dos::detail::status_helpers_for(256), 6u);
}

TEST_F(StatusAheadTest, SeveralHelpersReadOneBatch) {
  ASSERT_EQ(dos::detail::status_helper_count(), kHelpers);
  const std::vector<std::string> names = make_files(600);
  StatusBatch batch(fd_);
  batch.reserve(names.size(), names.size() * 16);
  batch.clear();
  for (const std::string& n : names) ASSERT_TRUE(batch.add(n));
  EXPECT_FALSE(batch.add("one-too-many"));
  watch.reset(300);  // slow statuses: every helper takes a share
  batch.start();
  for (int tries = 0; tries < 2000 && watch.helper_threads() < 2; ++tries) std::this_thread::sleep_for(1ms);
  batch.finish();
  ASSERT_TRUE(all_ready(batch));
  EXPECT_GE(watch.helper_threads(), 2u);
  ASSERT_EQ(batch.size(), names.size());
  for (size_t i = 0; i < batch.size(); ++i) {
    EXPECT_EQ(batch.name(i), names[i]);
    EXPECT_EQ(batch.name_size(i), names[i].size());
    expect_status(batch, i);
  }
  EXPECT_EQ(watch.reads.load(), static_cast<int>(names.size()));  // each status read once
}

// A batch that goes while helpers read it (a search closed part way) waits
// for them, stops them after the entries they hold, and is never read again.
TEST_F(StatusAheadTest, ABatchWithdrawnWhileHelpersReadIt) {
  const std::vector<std::string> names = make_files(400);
  auto batch = std::make_unique<StatusBatch>(fd_);
  batch->reserve(names.size(), names.size() * 16);
  for (const std::string& n : names) ASSERT_TRUE(batch->add(n));
  watch.reset(2000);
  batch->start();
  for (int tries = 0; tries < 2000 && watch.helper_threads() < 2; ++tries) std::this_thread::sleep_for(1ms);
  ASSERT_GE(watch.helper_threads(), 1u);
  batch.reset();
  watch.gone = true;
  const int read = watch.reads;
  EXPECT_LT(read, static_cast<int>(names.size()));  // the helpers stopped early
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(watch.after_gone.load(), 0);
  EXPECT_EQ(watch.reads.load(), read);
}

// clear() waits for helpers still in the batch; the batch then serves again.
TEST_F(StatusAheadTest, ABatchClearedWhileHelpersReadItServesAgain) {
  const std::vector<std::string> names = make_files(300);
  StatusBatch batch(fd_);
  batch.reserve(names.size(), names.size() * 16);
  for (int round = 0; round < 3; ++round) {
    batch.clear();
    for (size_t i = round; i < names.size(); i += 2) ASSERT_TRUE(batch.add(names[i]));
    watch.reset(round == 0 ? 500 : 0);
    batch.start();
    std::this_thread::sleep_for(2ms);
    batch.finish();
    // Entries still being read are read again by their caller, as a search does.
    for (size_t i = 0; i < batch.size(); ++i) {
      if (batch.ready(i)) expect_status(batch, i);
    }
  }
  batch.clear();
  EXPECT_EQ(batch.size(), 0u);
}

// Where the names come from: a list, handed out in order to whoever fills.
struct ListSource {
  std::vector<std::string> names;
  size_t next = 0;
  std::mutex mutex;
  std::set<std::thread::id> fillers;
  std::atomic<int> fill_delay_ms{0};
  std::atomic<bool> in_fill{false};
  std::atomic<int> fills{0};

  static void fill(void* context, StatusBatch& batch) {
    auto& s = *static_cast<ListSource*>(context);
    EXPECT_FALSE(s.in_fill.exchange(true));  // one thread at a time
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      s.fillers.insert(std::this_thread::get_id());
    }
    if (int d = s.fill_delay_ms.load()) std::this_thread::sleep_for(std::chrono::milliseconds(d));
    while (!batch.full() && s.next < s.names.size()) EXPECT_TRUE(batch.add(s.names[s.next++]));
    ++s.fills;
    s.in_fill = false;
  }
};

// Consumes ring batches as a search does; returns the names in delivery order.
std::vector<std::string> consume(NameSource& source, std::vector<std::unique_ptr<StatusBatch>>& ring,
                                 const std::function<void(const StatusBatch&, size_t)>& check) {
  std::vector<std::string> got;
  for (auto& b : ring) {
    b->clear();
    b->start_filling(&source);
  }
  size_t current = 0;
  ring[0]->finish();
  for (;;) {
    StatusBatch& b = *ring[current % ring.size()];
    for (size_t i = 0; i < b.size(); ++i) {
      got.emplace_back(b.name(i));
      check(b, i);
    }
    b.clear();
    b.start_filling(&source);
    ++current;
    StatusBatch& next = *ring[current % ring.size()];
    next.finish();
    if (next.size() == 0) break;
  }
  return got;
}

TEST_F(StatusAheadTest, HelpersReadTheNamesInTheOrderTheBatchesWereOffered) {
  ListSource list;
  list.names = make_files(5000);
  NameSource source;
  source.fill = ListSource::fill;
  source.context = &list;
  dos::detail::open_names(source);
  std::vector<std::unique_ptr<StatusBatch>> ring;
  for (int i = 0; i < 8; ++i) {
    ring.push_back(std::make_unique<StatusBatch>(fd_));
    ring.back()->reserve(64, 64 * 16);
  }
  watch.reset(0);
  int checked = 0;
  const std::vector<std::string> got = consume(source, ring, [&](const StatusBatch& b, size_t i) {
    if (b.ready(i)) {
      expect_status(b, i);
      ++checked;
    }
  });
  dos::detail::close_names(source);
  EXPECT_EQ(got, list.names);
  EXPECT_GT(checked, 0);
  std::lock_guard<std::mutex> lock(list.mutex);
  EXPECT_GE(list.fillers.size() - list.fillers.count(std::this_thread::get_id()), 1u) << "helpers read names";
}

// A source offered more batches than it keeps waiting: its owner reads the
// rest of the names itself, still in order.
TEST_F(StatusAheadTest, MoreBatchesThanASourceKeepsStillComeInOrder) {
  ListSource list;
  list.names = make_files(3000);
  NameSource source;
  source.fill = ListSource::fill;
  source.context = &list;
  dos::detail::open_names(source);
  std::vector<std::unique_ptr<StatusBatch>> ring;
  for (unsigned i = 0; i < NameSource::kWaiting + 4; ++i) {
    ring.push_back(std::make_unique<StatusBatch>(fd_));
    ring.back()->reserve(32, 32 * 16);
  }
  list.fill_delay_ms = 1;
  const std::vector<std::string> got = consume(source, ring, [](const StatusBatch&, size_t) {});
  dos::detail::close_names(source);
  EXPECT_EQ(got, list.names);
}

// Closing a source waits for a helper that reads its names; batches that still
// wait for names get none from the helpers afterwards.
TEST_F(StatusAheadTest, ClosingASourceWaitsForTheNamesBeingRead) {
  ListSource list;
  list.names = make_files(100);
  list.fill_delay_ms = 100;
  NameSource source;
  source.fill = ListSource::fill;
  source.context = &list;
  dos::detail::open_names(source);
  std::vector<std::unique_ptr<StatusBatch>> ring;
  for (int i = 0; i < 4; ++i) {
    ring.push_back(std::make_unique<StatusBatch>(fd_));
    ring.back()->reserve(16, 16 * 16);
    ring.back()->start_filling(&source);
  }
  for (int tries = 0; tries < 2000 && !list.in_fill; ++tries) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(list.in_fill.load());
  dos::detail::close_names(source);
  EXPECT_FALSE(list.in_fill.load());
  const int fills = list.fills;
  EXPECT_GE(fills, 1);
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(list.fills.load(), fills);
  ring.clear();  // the batches go with helpers perhaps still reading statuses
}

}  // namespace

int main(int argc, char** argv) {
  dos::detail::set_status_helpers(kHelpers);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
