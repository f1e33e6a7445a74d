#include "status_ahead.h"

#include "processors.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>

#include <fcntl.h>

namespace dos::detail {
namespace {

std::atomic<uint64_t> files_changed{0};
std::atomic<void (*)(const char*)> read_hook{nullptr};
std::atomic<int> forced_helpers{-1};

// Entries claimed at a time: few enough that the caller rarely finds a claim
// still being read, enough that the claims cost nothing beside the reads.
constexpr size_t kClaim = 8;

// Helpers at most. The names are read by one thread at a time, and one reads
// them about as fast as five read their statuses; past that more helpers only
// take processors from the rest of the machine.
constexpr unsigned kMaxHelpers = 6;

// How long an idle helper waits awake for more work before it sleeps: while a
// listing runs batches come every few tens of microseconds, and a helper that
// slept between them would cost a wake for each.
constexpr std::chrono::microseconds kAwake{100};

// Batches whose statuses are offered, oldest first.
class Offers {
 public:
  static constexpr unsigned kSize = 32;

  bool empty() const { return count_ == 0; }
  // false when full: the batch's owner reads its statuses.
  bool push(StatusBatch* batch, unsigned joins) {
    if (count_ == kSize) return false;
    slots_[(first_ + count_) % kSize] = Slot{batch, joins};
    ++count_;
    return true;
  }
  // The oldest, joined once more; it leaves once every helper has joined it.
  StatusBatch* join() {
    Slot& s = slots_[first_];
    StatusBatch* batch = s.batch;
    if (--s.joins_left == 0) {
      first_ = (first_ + 1) % kSize;
      --count_;
    }
    return batch;
  }
  void drop(const StatusBatch* batch) {
    unsigned kept = 0;
    for (unsigned i = 0; i < count_; ++i) {
      const Slot s = slots_[(first_ + i) % kSize];
      if (s.batch != batch) slots_[(first_ + kept++) % kSize] = s;
    }
    count_ = kept;
  }

 private:
  struct Slot {
    StatusBatch* batch;
    unsigned joins_left;
  };
  Slot slots_[kSize] = {};
  unsigned first_ = 0;
  unsigned count_ = 0;
};

}  // namespace

// The helper threads. They live until the process ends and are never
// destroyed, so a search closed during exit can always withdraw its batches.
// A helper reads names first, where a source has a batch waiting for them and
// no one reads its names, else the statuses of the oldest batch offered.
class StatusHelpers {
 public:
  // nullptr where no second thread can run.
  static StatusHelpers* get() {
    static StatusHelpers* helpers = make();
    return helpers;
  }

  unsigned count() const { return count_; }

  void post(StatusBatch* batch) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!offered(batch)) return;
    }
    wake_.notify_one();
  }

  void open(NameSource& source) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (source.attached || sources_count_ == kSources) return;
    sources_[sources_count_++] = &source;
    source.attached = true;
  }

  void close(NameSource& source) {
    std::unique_lock<std::mutex> lock(mutex_);
    detach(source, lock);
  }

  // false: the owner reads the names itself, in finish().
  bool post_filling(StatusBatch* batch) {
    NameSource& source = *batch->source_;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!source.attached) return false;
      if (source.count == NameSource::kWaiting) {
        // More batches than the source holds: from here on its owner reads
        // every name itself, which keeps their order.
        detach(source, lock);
        return false;
      }
      source.waiting[(source.first + source.count) % NameSource::kWaiting] = batch;
      ++source.count;
      posted_.fetch_add(1, std::memory_order_relaxed);
      if (sleeping_ == 0) return true;
    }
    wake_.notify_one();
    return true;
  }

  // The owner needs the batch's names: true when it is to read them itself
  // (no helper has taken them), false once a helper has read them.
  bool take_filling(StatusBatch* batch) {
    NameSource& source = *batch->source_;
    std::unique_lock<std::mutex> lock(mutex_);
    if (batch->naming_ == StatusBatch::Names::read) return false;
    if (batch->naming_ == StatusBatch::Names::to_read) {
      if (source.attached) {
        // The oldest waiting: every batch offered before it is filled.
        if (source.count != 0 && source.waiting[source.first] == batch) {
          source.first = (source.first + 1) % NameSource::kWaiting;
          --source.count;
        }
        left_.wait(lock, [&] { return !source.busy; });
        source.busy = true;
      }
      return true;
    }
    // A helper reads them now; it may be waiting for a slow file system, so
    // a wait past a short spin sleeps.
    lock.unlock();
    for (int spin = 0; spin < 256; ++spin) {
      std::this_thread::yield();
      lock.lock();
      const bool done = batch->naming_ == StatusBatch::Names::read;
      lock.unlock();
      if (done) return false;
    }
    lock.lock();
    left_.wait(lock, [&] { return batch->naming_ == StatusBatch::Names::read; });
    return false;
  }

  // The owner has read the names take_filling() left to it: its source is
  // free for the next batch, and the helpers may read the statuses.
  void filled_by_owner(StatusBatch* batch) {
    bool wake;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (batch->source_->attached) batch->source_->busy = false;
      batch->naming_ = StatusBatch::Names::read;
      wake = offered(batch);
    }
    left_.notify_all();
    if (wake) wake_.notify_one();
  }

  // On return no helper reads into batch and none ever will again. One may be
  // waiting for a slow file system, so a wait past a short spin sleeps.
  void withdraw(StatusBatch* batch) {
    std::unique_lock<std::mutex> lock(mutex_);
    statuses_.drop(batch);
    if (!inside(batch, std::memory_order_relaxed)) return;
    lock.unlock();
    for (int spin = 0; spin < 256; ++spin) {
      if (!inside(batch, std::memory_order_acquire)) return;
      std::this_thread::yield();
    }
    lock.lock();
    left_.wait(lock, [&] { return !inside(batch, std::memory_order_relaxed); });
  }

 private:
  static constexpr unsigned kSources = 16;  // searches whose names the helpers read at once

  explicit StatusHelpers(unsigned count) : active_(new std::atomic<StatusBatch*>[count]) {
    for (unsigned i = 0; i < count; ++i) active_[i].store(nullptr, std::memory_order_relaxed);
  }

  static StatusHelpers* make() {
    const int forced = forced_helpers.load();
    const unsigned count = forced >= 0 ? static_cast<unsigned>(forced) : status_helpers_for(usable_processors());
    if (count == 0) return nullptr;
    auto* helpers = new StatusHelpers(count);
    for (unsigned i = 0; i < count; ++i) {
      try {
        std::thread(&StatusHelpers::run, helpers, i).detach();
      } catch (...) {
        break;  // the helpers started so far do the work
      }
      std::lock_guard<std::mutex> lock(helpers->mutex_);
      helpers->count_ = i + 1;
    }
    if (helpers->count_ == 0) {
      delete helpers;
      return nullptr;
    }
    return helpers;
  }

  // Under the lock: no helper reads source's names any more. Its batches
  // still waiting get them from their owner's finish().
  void detach(NameSource& source, std::unique_lock<std::mutex>& lock) {
    if (!source.attached) return;
    left_.wait(lock, [&] { return !source.busy; });
    for (unsigned i = 0; i < sources_count_; ++i) {
      if (sources_[i] == &source) {
        sources_[i] = sources_[--sources_count_];
        break;
      }
    }
    source.attached = false;
    source.count = 0;
  }

  // Under the lock: the batch's statuses offered to every helper. false when
  // no helper sleeps (or the offers are full: then its owner reads them).
  bool offered(StatusBatch* batch) {
    if (!statuses_.push(batch, count_)) return false;
    posted_.fetch_add(1, std::memory_order_relaxed);
    return sleeping_ != 0;
  }

  // Whether a helper is inside batch, reading its names or statuses.
  bool inside(const StatusBatch* batch, std::memory_order order) const {
    for (unsigned i = 0; i < count_; ++i) {
      if (active_[i].load(order) == batch) return true;
    }
    return false;
  }

  // Under the lock: the next batch of a source whose names no one reads now.
  StatusBatch* take_fill() {
    for (unsigned i = 0; i < sources_count_; ++i) {
      NameSource& source = *sources_[i];
      if (source.busy || source.count == 0) continue;
      StatusBatch* batch = source.waiting[source.first];
      source.first = (source.first + 1) % NameSource::kWaiting;
      --source.count;
      source.busy = true;
      batch->naming_ = StatusBatch::Names::reading;
      return batch;
    }
    return nullptr;
  }

  bool work_left() const {
    if (!statuses_.empty()) return true;
    for (unsigned i = 0; i < sources_count_; ++i) {
      if (!sources_[i]->busy && sources_[i]->count != 0) return true;
    }
    return false;
  }

  // Waits awake a while for an offer after seen; true when one came.
  bool stay_awake(uint64_t seen) const {
    const auto until = std::chrono::steady_clock::now() + kAwake;
    for (unsigned i = 1;; ++i) {
      if (posted_.load(std::memory_order_relaxed) != seen) return true;
      // Another thread that waits for this processor gets it meanwhile.
      sched_yield();
      if (i % 16 == 0 && std::chrono::steady_clock::now() > until) return false;
    }
  }

  [[noreturn]] void run(unsigned self) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      StatusBatch* batch = take_fill();
      const bool fill = batch != nullptr;
      if (!fill && !statuses_.empty()) batch = statuses_.join();
      if (!batch) {
        const uint64_t seen = posted_.load(std::memory_order_relaxed);
        lock.unlock();
        const bool came = stay_awake(seen);
        lock.lock();
        if (came) continue;
        ++sleeping_;
        wake_.wait(lock);
        --sleeping_;
        continue;
      }
      active_[self].store(batch, std::memory_order_relaxed);
      // Each helper that finds work wakes the next while work is left, so an
      // offer costs its owner one wake at most.
      bool wake = sleeping_ != 0 && work_left();
      lock.unlock();
      if (wake) wake_.notify_one();
      if (fill) {
        batch->source_->fill(batch->source_->context, *batch);
        lock.lock();
        batch->source_->busy = false;
        batch->naming_ = StatusBatch::Names::read;
        // The statuses go to the others: this helper reads the next batch's
        // names first, where one waits, as only one thread at a time can.
        offered(batch);
      } else {
        batch->read_some();
        lock.lock();
      }
      active_[self].store(nullptr, std::memory_order_release);
      wake = sleeping_ != 0 && work_left();
      lock.unlock();
      left_.notify_all();
      if (wake) wake_.notify_one();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;  // helpers wait for work
  std::condition_variable left_;  // owners wait for helpers
  Offers statuses_;
  NameSource* sources_[kSources] = {};
  unsigned sources_count_ = 0;
  unsigned sleeping_ = 0;
  std::atomic<uint64_t> posted_{0};  // offers made, for helpers that wait awake
  unsigned count_ = 0;               // helpers running; fixed once get() returns
  std::unique_ptr<std::atomic<StatusBatch*>[]> active_;  // the batch each helper is inside
};

unsigned status_helpers_for(unsigned cpus) { return cpus < 2 ? 0 : std::min(cpus - 1, kMaxHelpers); }

unsigned status_helper_count() {
  StatusHelpers* helpers = StatusHelpers::get();
  return helpers ? helpers->count() : 0;
}

void set_status_helpers(unsigned count) { forced_helpers.store(static_cast<int>(count)); }

void set_status_read_hook(void (*hook)(const char* name)) { read_hook.store(hook); }

void read_entry_status(int dir_fd, const char* name, AheadEntry& e) {
  if (auto hook = read_hook.load(std::memory_order_relaxed)) hook(name);
  e.followed = fstatat(dir_fd, name, &e.st, 0) == 0;
  e.present = e.followed || fstatat(dir_fd, name, &e.st, AT_SYMLINK_NOFOLLOW) == 0;
}

void note_files_changed() { files_changed.fetch_add(1, std::memory_order_relaxed); }

void open_names(NameSource& source) {
  if (StatusHelpers* helpers = StatusHelpers::get()) helpers->open(source);
}

void close_names(NameSource& source) {
  if (StatusHelpers* helpers = StatusHelpers::get()) helpers->close(source);
}

StatusBatch::~StatusBatch() {
  // Helpers inside stop after the entries they hold.
  next_.store(std::numeric_limits<size_t>::max() / 2, std::memory_order_relaxed);
  if (StatusHelpers* helpers = StatusHelpers::get()) helpers->withdraw(this);
}

void StatusBatch::reserve(size_t entries, size_t name_bytes) {
  if (StatusHelpers* helpers = StatusHelpers::get()) helpers->withdraw(this);
  refs_.clear();
  names_.clear();
  refs_.reserve(entries);
  names_.reserve(name_bytes);
  entries_.assign(entries, AheadEntry{});
  const size_t claims = (entries + kClaim - 1) / kClaim;
  ready_.reset(new std::atomic<bool>[claims]);
  for (size_t i = 0; i < claims; ++i) ready_[i].store(false, std::memory_order_relaxed);
  room_ = entries;
  name_room_ = name_bytes;
  next_.store(0, std::memory_order_relaxed);
}

void StatusBatch::clear() {
  if (StatusHelpers* helpers = StatusHelpers::get()) helpers->withdraw(this);
  const size_t claims = (refs_.size() + kClaim - 1) / kClaim;
  for (size_t i = 0; i < claims; ++i) ready_[i].store(false, std::memory_order_relaxed);
  refs_.clear();
  names_.clear();
  next_.store(0, std::memory_order_relaxed);
}

bool StatusBatch::add(std::string_view name) {
  if (refs_.size() >= room_ || names_.size() + name.size() + 1 > name_room_) return false;
  refs_.push_back(NameRef{static_cast<uint32_t>(names_.size()), static_cast<uint32_t>(name.size())});
  names_.insert(names_.end(), name.begin(), name.end());
  names_.push_back('\0');
  return true;
}

void StatusBatch::start() {
  generation_ = files_changed.load(std::memory_order_relaxed);
  source_ = nullptr;
  if (StatusHelpers* helpers = StatusHelpers::get()) helpers->post(this);
}

void StatusBatch::start_filling(NameSource* source) {
  generation_ = files_changed.load(std::memory_order_relaxed);
  source_ = source;
  naming_ = Names::to_read;  // no helper is inside: clear() or reserve() came first
  if (StatusHelpers* helpers = StatusHelpers::get()) helpers->post_filling(this);
}

void StatusBatch::finish() {
  if (source_) {
    StatusHelpers* helpers = StatusHelpers::get();
    if (!helpers) {
      source_->fill(source_->context, *this);
      naming_ = Names::read;
    } else if (helpers->take_filling(this)) {
      source_->fill(source_->context, *this);
      helpers->filled_by_owner(this);
    }
    source_ = nullptr;
  }
  read_some();
}

bool StatusBatch::ready(size_t i) const { return ready_[i / kClaim].load(std::memory_order_acquire); }

bool StatusBatch::outdated() const {
  return generation_ != files_changed.load(std::memory_order_relaxed);
}

void StatusBatch::read_some() {
  const size_t count = refs_.size();
  for (;;) {
    size_t i = next_.fetch_add(kClaim, std::memory_order_relaxed);
    if (i >= count) return;
    const size_t claim = i / kClaim;
    const size_t end = std::min(i + kClaim, count);
    for (; i < end; ++i) read_entry_status(fd_, names_.data() + refs_[i].at, entries_[i]);
    ready_[claim].store(true, std::memory_order_release);
  }
}

}  // namespace dos::detail
