#include "status_ahead.h"

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include <fcntl.h>

namespace dos::detail {
namespace {

std::atomic<uint64_t> files_changed{0};

// Entries claimed at a time: few enough that finish() waits only briefly for
// the helper's last claim, enough that the claims cost nothing beside the reads.
constexpr size_t kClaim = 8;

// The one helper thread. It lives until the process ends and is never
// destroyed, so a search closed during exit can always withdraw its batch.
class StatusHelper {
 public:
  // nullptr where no second thread can run.
  static StatusHelper* get() {
    static StatusHelper* helper = make();
    return helper;
  }

  void post(StatusBatch* batch) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      pending_ = batch;  // an older offer not taken yet is simply read by its owner
    }
    wake_.notify_one();
  }

  // On return the helper does not read into batch and never will again. It
  // may be waiting for a slow file system, so a wait past a short spin sleeps.
  void withdraw(StatusBatch* batch) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (pending_ == batch) pending_ = nullptr;
    if (active_.load(std::memory_order_relaxed) != batch) return;
    lock.unlock();
    for (int spin = 0; spin < 256; ++spin) {
      if (active_.load(std::memory_order_acquire) != batch) return;
      std::this_thread::yield();
    }
    lock.lock();
    left_.wait(lock, [&] { return active_.load(std::memory_order_relaxed) != batch; });
  }

 private:
  static StatusHelper* make() {
    if (std::thread::hardware_concurrency() < 2) return nullptr;
    auto* helper = new StatusHelper;
    try {
      std::thread(&StatusHelper::run, helper).detach();
    } catch (...) {
      delete helper;
      return nullptr;
    }
    return helper;
  }

  [[noreturn]] void run() {
    for (;;) {
      StatusBatch* batch;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return pending_ != nullptr; });
        batch = pending_;
        pending_ = nullptr;
        active_.store(batch, std::memory_order_relaxed);
      }
      batch->read_some();
      {
        std::lock_guard<std::mutex> lock(mutex_);
        active_.store(nullptr, std::memory_order_release);
      }
      left_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable left_;
  StatusBatch* pending_ = nullptr;
  std::atomic<StatusBatch*> active_{nullptr};
};

}  // namespace

void read_entry_status(int dir_fd, const char* name, AheadEntry& e) {
  e.followed = fstatat(dir_fd, name, &e.st, 0) == 0;
  e.present = e.followed || fstatat(dir_fd, name, &e.st, AT_SYMLINK_NOFOLLOW) == 0;
}

void note_files_changed() { files_changed.fetch_add(1, std::memory_order_relaxed); }

StatusBatch::~StatusBatch() {
  if (StatusHelper* helper = StatusHelper::get()) helper->withdraw(this);
}

void StatusBatch::clear() {
  entries_.clear();
  names_.clear();
  next_.store(0, std::memory_order_relaxed);
}

void StatusBatch::add(std::string_view name) {
  AheadEntry& e = entries_.emplace_back();
  e.name_at = static_cast<uint32_t>(names_.size());
  e.name_size = static_cast<uint32_t>(name.size());
  names_.insert(names_.end(), name.begin(), name.end());
  names_.push_back('\0');
}

void StatusBatch::start() {
  generation_ = files_changed.load(std::memory_order_relaxed);
  if (StatusHelper* helper = StatusHelper::get()) helper->post(this);
}

void StatusBatch::finish() {
  read_some();
  if (StatusHelper* helper = StatusHelper::get()) helper->withdraw(this);
}

bool StatusBatch::outdated() const {
  return generation_ != files_changed.load(std::memory_order_relaxed);
}

void StatusBatch::read_some() {
  const size_t count = entries_.size();
  for (;;) {
    size_t i = next_.fetch_add(kClaim, std::memory_order_relaxed);
    if (i >= count) return;
    const size_t end = i + kClaim < count ? i + kClaim : count;
    for (; i < end; ++i) read_entry_status(fd_, names_.data() + entries_[i].name_at, entries_[i]);
  }
}

}  // namespace dos::detail
