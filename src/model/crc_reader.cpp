// The CRCs of a directory's files on every core. Small files are claimed a few
// at a time by each thread and read whole with pread into the thread's own
// buffer. A large file is cut into pieces that all threads claim, so one large
// file is read on every core too; each piece's CRC is folded into the file's
// at the end. Reading through a mapping instead was measured 3-5 times slower
// on this project's machines (each page read through a user mapping of the
// page cache costs a TLB miss under a virtual machine's nested paging, where
// pread copies through the kernel's large pages), so nothing is mapped and a
// file cut short while read simply reads short. A file's size and time are read from the
// open file before its content and again after it: when they differ, the file
// changed while it was read, and it is read again (or, changing every time,
// reported unreadable), so a CRC always belongs to the size and time beside it.
// The threads are as many as the processors the process may run on. All the
// small files are read before any large one: their helpers each have a
// descriptor table of their own, as every open and close otherwise takes the
// one lock of the process's table, which on many cores cost more than the
// reading; a large file's one descriptor is read by every thread, so its
// helpers share the table. Where the kernel lets it, each thread reads its small files of a directory
// in batches through an io_uring ring (uring_files.h): the same opens, status
// reads and reads, a few system calls for a batch instead of four for each
// file. A file the batch does not settle (too large, changed while read) is
// read alone as here, and so is every file where no ring can be had.
#include "crc_reader.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "processors.h"
#include "uring_files.h"

namespace {

constexpr int64_t kLargeFile = 16 << 20;  // from here on a file is read in shared pieces
constexpr size_t kPiece = 8 << 20;        // a piece between two looks at cancel
constexpr size_t kBuffer = 256 << 10;     // pread size: stays in the processor's cache
constexpr size_t kClaim = 16;             // small files claimed at a time
constexpr int kAttempts = 3;              // reads of a file that keeps changing

// Below this the threads cost more than they save.
constexpr size_t kAloneFiles = 32;
constexpr int64_t kAloneBytes = 1 << 20;

std::atomic<void (*)(void*)> group_hook{nullptr};
std::atomic<void*> group_hook_context{nullptr};

// --- combining CRCs of consecutive pieces ------------------------------------

constexpr uint32_t POLY = 0xEDB88320u;

// a * b modulo the generator, both reflected.
constexpr uint32_t multiply_mod(uint32_t a, uint32_t b) {
  uint32_t m = 1u << 31, product = 0;
  for (;;) {
    if (a & m) {
      product ^= b;
      if ((a & (m - 1)) == 0) break;
    }
    m >>= 1;
    b = (b & 1) ? (b >> 1) ^ POLY : b >> 1;
  }
  return product;
}

struct PowerTable {
  uint32_t x2n[32];  // x^(2^k) modulo the generator
  constexpr PowerTable() : x2n() {
    uint32_t p = 1u << 30;  // x^1
    for (int k = 0; k < 32; ++k) {
      x2n[k] = p;
      p = multiply_mod(p, p);
    }
  }
};
constexpr PowerTable POWERS;

// x^(n * 2^k) modulo the generator.
uint32_t x_power(uint64_t n, unsigned k) {
  uint32_t p = 1u << 31;  // x^0
  while (n) {
    if (n & 1) p = multiply_mod(POWERS.x2n[k & 31], p);
    n >>= 1;
    ++k;
  }
  return p;
}

// --- one file ----------------------------------------------------------------

void stamp(CrcJob& job, const dos::OpenStatus& status) {
  job.file = crc_file_of(status);
  job.mtime_ns = full_ns(status.mtime, status.mtime_ns);
  job.ctime_ns = full_ns(status.ctime, status.ctime_ns);
}

enum class Read { done, changed, cancelled };

struct Counts {
  int64_t files = 0;
  int64_t bytes = 0;
};

class Team;

// Reads the whole content the status describes with pread. changed when the
// file did not end where the status said or its status moved meanwhile.
Read read_content(const dos::ReadOnlyFile& file, const dos::OpenStatus& status,
                  unsigned char* buffer, uint32_t& crc, const Team& team, Counts& counts);

struct LargeFile {
  CrcJob* job = nullptr;
  std::mutex lock;
  bool opened = false;  // under lock; what follows is set once under it
  dos::ReadOnlyFile file;
  dos::OpenStatus status;
  size_t pieces = 0;
  uint32_t* piece_crc = nullptr;
  std::atomic<size_t> next_piece{0};
  std::atomic<size_t> done_pieces{0};
  std::atomic<bool> failed{false};
  ~LargeFile() { delete[] piece_crc; }
};

class Team {
 public:
  Team(const dos::OpenDirectory* dir, CrcJob* jobs, size_t count, WorkProgress* progress,
       bool just_listed)
      : dir_(dir), jobs_(jobs), count_(count), progress_(progress), just_listed_(just_listed) {}

  int run() {
    size_t large = 0;
    int64_t bytes = 0;
    for (size_t i = 0; i < count_; ++i) {
      jobs_[i].result = -1;
      jobs_[i].crc = 0;
      jobs_[i].size = jobs_[i].listed_size;
      jobs_[i].mtime = 0;
      jobs_[i].file = 0;
      jobs_[i].mtime_ns = 0;
      jobs_[i].ctime_ns = 0;
      if (jobs_[i].listed_size >= kLargeFile) ++large;
      bytes += std::max<int64_t>(jobs_[i].listed_size, 0);
    }
    small_ = new (std::nothrow) size_t[count_ - large + 1];
    large_ = new (std::nothrow) LargeFile[large + 1];
    if (!small_ || !large_) {
      delete[] small_;
      delete[] large_;
      return -1;
    }
    for (size_t i = 0; i < count_; ++i) {
      if (jobs_[i].listed_size >= kLargeFile) {
        large_[large_count_++].job = &jobs_[i];
      } else {
        small_[small_count_++] = i;
      }
    }

    unsigned threads = dos::usable_processors();
    if (large_count_ == 0 && count_ < kAloneFiles && bytes < kAloneBytes) threads = 1;
    // The small files first, each helper with a descriptor table of its own
    // (opening and closing thousands of files a second on every core
    // otherwise waits on the process's one table); then the large files,
    // whose one descriptor every thread reads, by helpers that share it.
    if (small_count_) on_threads(threads, true, &Team::work_small);
    if (large_count_ && !stopped()) on_threads(threads, false, &Team::work_large);
    delete[] small_;
    delete[] large_;
    return failed_memory_.load() ? -1 : cancelled_.load() ? WORK_CANCELLED : 1;
  }

  bool stopped() const {
    if (cancelled_.load(std::memory_order_relaxed)) return true;
    if (progress_ && progress_->cancel.load(std::memory_order_relaxed)) {
      cancelled_.store(true, std::memory_order_relaxed);
      return true;
    }
    return false;
  }

  void add_bytes(int64_t bytes) const {
    if (progress_) progress_->bytes_done.fetch_add(bytes, std::memory_order_relaxed);
  }

 private:
  // Runs part on this thread and threads - 1 helpers until it is done.
  void on_threads(unsigned threads, bool own_tables, void (Team::*part)()) {
    std::thread* helpers = threads > 1 ? new (std::nothrow) std::thread[threads - 1] : nullptr;
    unsigned started = 0;
    if (helpers) {
      for (; started < threads - 1; ++started) {
        try {
          helpers[started] = std::thread([this, own_tables, part] {
            if (own_tables) dos::own_descriptor_table(dir_);
            (this->*part)();
          });
        } catch (...) {
          break;  // fewer helpers; the work is shared by those that started
        }
      }
    }
    (this->*part)();
    for (unsigned i = 0; i < started; ++i) helpers[i].join();
    delete[] helpers;
  }

  unsigned char* thread_buffer() {
    unsigned char* buffer = static_cast<unsigned char*>(aligned_alloc(64, kBuffer));
    if (!buffer) {
      failed_memory_.store(true);
      cancelled_.store(true);
    }
    return buffer;
  }

  void work_small() {
    unsigned char* buffer = thread_buffer();
    if (!buffer) return;
    Counts counts;
    dos::SmallFileReader batch;
    if (dir_ && small_count_ >= kAloneFiles) batch.start();
    for (;;) {
      const size_t claim = batch.started() ? dos::SmallFileReader::kBatch : kClaim;
      size_t first = next_small_.fetch_add(claim, std::memory_order_relaxed);
      if (first >= small_count_ || stopped()) break;
      size_t end = std::min(first + claim, small_count_);
      if (progress_) work_set_current_name(progress_, jobs_[small_[first]].name);
      if (batch.started()) {
        read_batch(batch, first, end, buffer, counts);
      } else {
        for (size_t i = first; i < end && !stopped(); ++i) read_small(jobs_[small_[i]], buffer, counts);
      }
      flush(counts);
      if (auto hook = group_hook.load(std::memory_order_relaxed)) hook(group_hook_context.load());
    }
    flush(counts);
    free(buffer);
  }

  void work_large() {
    unsigned char* buffer = thread_buffer();
    if (!buffer) return;
    Counts counts;
    for (size_t k = 0; k < large_count_ && !stopped(); ++k) join_large(large_[k], buffer, counts);
    flush(counts);
    free(buffer);
  }

  void flush(Counts& counts) const {
    if (progress_ && counts.files) progress_->files_done.fetch_add(counts.files, std::memory_order_relaxed);
    if (counts.bytes) add_bytes(counts.bytes);
    counts.files = 0;
    counts.bytes = 0;
  }

  // Reads a file alone, again while it changes under the reading.
  void read_alone(dos::ReadOnlyFile& file, CrcJob& job, unsigned char* buffer, Counts& counts) const {
    dos::OpenStatus status = file.status();
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
      uint32_t crc = 0;
      Read r = read_content(file, status, buffer, crc, *this, counts);
      if (r == Read::cancelled) return;
      if (r == Read::done) {
        job.result = 1;
        job.crc = crc;
        job.size = status.size;
        job.mtime = status.mtime;
        stamp(job, status);
        return;
      }
      if (!file.status_now(status)) return;
    }
  }

  // The small files [first, end) through the ring; what it leaves alone, and
  // files listed larger than a batch reads, are read alone.
  void read_batch(dos::SmallFileReader& batch, size_t first, size_t end, unsigned char* buffer,
                  Counts& counts) const {
    dos::SmallFile files[dos::SmallFileReader::kBatch];
    size_t index[dos::SmallFileReader::kBatch];
    size_t count = 0;
    for (size_t i = first; i < end; ++i) {
      CrcJob& job = jobs_[small_[i]];
      if (job.listed_size > dos::SmallFileReader::kLargest) {
        if (!stopped()) read_small(job, buffer, counts);
        continue;
      }
      index[count] = small_[i];
      files[count++].name = job.name;
    }
    struct Taken {
      CrcJob* jobs;
      const size_t* index;
      const dos::SmallFile* files;
      Counts& counts;
    } taken{jobs_, index, files, counts};
    if (count == 0 || stopped()) return;
    batch.read(*dir_, files, count, just_listed_,
               [](void* context, dos::SmallFile& file) {
                 auto* t = static_cast<Taken*>(context);
                 CrcJob& job = t->jobs[t->index[&file - t->files]];
                 uint32_t crc = 0;
                 crc32_accumulate(&crc, file.data, static_cast<uint32_t>(file.status.size));
                 job.result = 1;
                 job.crc = crc;
                 job.size = file.status.size;
                 job.mtime = file.status.mtime;
                 stamp(job, file.status);
                 t->counts.bytes += file.status.size;
               },
               &taken);
    for (size_t k = 0; k < count; ++k) {
      if (files[k].state != dos::SmallFile::State::alone) {
        ++counts.files;
      } else if (!stopped()) {
        read_small(jobs_[index[k]], buffer, counts);
      }
    }
  }

  void read_small(CrcJob& job, unsigned char* buffer, Counts& counts) const {
    dos::ReadOnlyFile file;
    if (file.open(dir_, job.name, just_listed_) == NO_ERROR) read_alone(file, job, buffer, counts);
    ++counts.files;
  }

  // Takes pieces of a large file until none is left; whoever finishes its last
  // piece puts the file's CRC together.
  void join_large(LargeFile& f, unsigned char* buffer, Counts& counts) const {
    {
      std::lock_guard<std::mutex> hold(f.lock);
      if (!f.opened) {
        f.opened = true;
        if (progress_) work_set_current_name(progress_, f.job->name);
        if (f.file.open(dir_, f.job->name, just_listed_) != NO_ERROR) {
          ++counts.files;
          return;  // no pieces: the job stays unreadable
        }
        f.status = f.file.status();
        const size_t pieces = static_cast<size_t>((f.status.size + kPiece - 1) / kPiece);
        f.piece_crc = pieces ? new (std::nothrow) uint32_t[pieces] : nullptr;
        if (!f.piece_crc) {
          // Empty, or no room for the pieces: read alone.
          read_alone(f.file, *f.job, buffer, counts);
          f.file.close();
          ++counts.files;
          return;
        }
        f.pieces = pieces;
      }
    }
    for (;;) {
      const size_t p = f.next_piece.fetch_add(1, std::memory_order_relaxed);
      if (p >= f.pieces || stopped()) return;
      const int64_t offset = static_cast<int64_t>(p) * static_cast<int64_t>(kPiece);
      const size_t length = static_cast<size_t>(std::min<int64_t>(kPiece, f.status.size - offset));
      uint32_t crc = 0;
      if (!read_piece(f, offset, length, buffer, crc)) f.failed.store(true, std::memory_order_relaxed);
      f.piece_crc[p] = crc;
      add_bytes(static_cast<int64_t>(length));
      if (f.done_pieces.fetch_add(1, std::memory_order_acq_rel) + 1 == f.pieces) {
        finish_large(f, buffer, counts);
      }
    }
  }

  bool read_piece(LargeFile& f, int64_t offset, size_t length, unsigned char* buffer,
                  uint32_t& crc) const {
    crc = 0;
    return crc_of_range(f.file, offset, offset + static_cast<int64_t>(length), buffer, kBuffer, &crc,
                        nullptr, nullptr) == 1;
  }

  void finish_large(LargeFile& f, unsigned char* buffer, Counts& counts) const {
    CrcJob& job = *f.job;
    dos::OpenStatus after;
    bool whole = !f.failed.load(std::memory_order_relaxed) && f.file.status_now(after) &&
                 after.same_content(f.status);
    if (whole) {
      uint32_t crc = f.piece_crc[0];
      for (size_t p = 1; p < f.pieces; ++p) {
        const int64_t offset = static_cast<int64_t>(p) * static_cast<int64_t>(kPiece);
        const uint64_t length = static_cast<uint64_t>(std::min<int64_t>(kPiece, f.status.size - offset));
        crc = crc32_combine(crc, f.piece_crc[p], length);
      }
      job.result = 1;
      job.crc = crc;
      job.size = f.status.size;
      job.mtime = f.status.mtime;
      stamp(job, f.status);
    } else if (f.file.status_now(after)) {
      // Changed while it was read: read it again alone, from its status now.
      dos::ReadOnlyFile again;
      if (again.open(dir_, job.name) == NO_ERROR) read_alone(again, job, buffer, counts);
    }
    f.file.close();
    ++counts.files;
  }

  const dos::OpenDirectory* dir_;
  CrcJob* jobs_;
  size_t count_;
  WorkProgress* progress_;
  bool just_listed_;
  size_t* small_ = nullptr;
  size_t small_count_ = 0;
  LargeFile* large_ = nullptr;
  size_t large_count_ = 0;
  std::atomic<size_t> next_small_{0};
  mutable std::atomic<bool> cancelled_{false};
  std::atomic<bool> failed_memory_{false};
};

Read read_content(const dos::ReadOnlyFile& file, const dos::OpenStatus& status,
                  unsigned char* buffer, uint32_t& crc, const Team& team, Counts& counts) {
  // A file shorter than the buffer is asked for one byte more than its size:
  // a read that returns exactly the size has found the end where the status
  // put it, with no second look at the status (each call counts when every
  // file is a few KiB).
  if (status.size < static_cast<int64_t>(kBuffer)) {
    size_t got = 0;
    const size_t want = static_cast<size_t>(status.size) + 1;
    if (file.read_at(buffer, want, 0, got) != NO_ERROR || got != want - 1) return Read::changed;
    uint32_t value = 0;
    crc32_accumulate(&value, buffer, static_cast<uint32_t>(got));
    counts.bytes += static_cast<int64_t>(got);  // told with the claim's other files
    crc = value;
    return Read::done;
  }
  // Reads stop at the size the status gave; a file that grew past it, or was
  // rewritten meanwhile, shows in its status afterwards. Holes are not read.
  struct Tally {
    const Team& team;
    Counts& counts;
  } tally{team, counts};
  uint32_t value = 0;
  const int r = crc_of_range(
      file, 0, status.size, buffer, kBuffer, &value,
      [](void* context, int64_t bytes) {
        auto* t = static_cast<Tally*>(context);
        t->counts.bytes += bytes;
        if (t->counts.bytes < static_cast<int64_t>(kPiece)) return true;
        t->team.add_bytes(t->counts.bytes);
        t->counts.bytes = 0;
        return !t->team.stopped();
      },
      &tally);
  if (r == WORK_CANCELLED) return Read::cancelled;
  if (r != 1) return Read::changed;
  if (counts.bytes) {
    team.add_bytes(counts.bytes);
    counts.bytes = 0;
  }
  dos::OpenStatus after;
  if (!file.status_now(after) || !after.same_content(status)) return Read::changed;
  crc = value;
  return Read::done;
}

}  // namespace

void crc_set_group_hook(void (*hook)(void* context), void* context) {
  group_hook_context.store(context);
  group_hook.store(hook);
}

uint32_t crc32_combine(uint32_t first, uint32_t second, uint64_t second_length) {
  return multiply_mod(x_power(second_length, 3), first) ^ second;
}

uint32_t crc32_zeros(uint32_t crc, uint64_t count) {
  // Zeros only shift the register: it is multiplied by x^(8 count).
  return ~multiply_mod(x_power(count, 3), ~crc);
}

int crc_of_range(const dos::ReadOnlyFile& file, int64_t offset, int64_t end, unsigned char* buffer,
                 size_t buffer_size, uint32_t* crc, bool (*counted)(void* context, int64_t bytes),
                 void* context) {
  if (!crc || !buffer || buffer_size == 0) return -1;
  uint32_t value = *crc;
  int64_t data = offset, hole = INT64_MAX;
  if (offset < end && !file.next_data(offset, data, hole)) {
    data = offset;
    hole = INT64_MAX;
  }
  int64_t at = offset;
  while (at < end) {
    if (at < data) {
      const int64_t zeros = std::min(data, end) - at;
      value = crc32_zeros(value, static_cast<uint64_t>(zeros));
      at += zeros;
      if (counted && !counted(context, zeros)) return WORK_CANCELLED;
      continue;
    }
    if (at >= hole) {
      if (!file.next_data(at, data, hole)) {
        data = at;
        hole = INT64_MAX;
      }
      // A hole that moved meanwhile: read on, the status tells afterwards.
      if (data <= at && hole <= at) hole = at + static_cast<int64_t>(buffer_size);
      continue;
    }
    const size_t want = static_cast<size_t>(
        std::min<int64_t>(static_cast<int64_t>(buffer_size), std::min(hole, end) - at));
    size_t got = 0;
    if (file.read_at(buffer, want, at, got) != NO_ERROR || got == 0) return -1;
    crc32_accumulate(&value, buffer, static_cast<uint32_t>(got));
    at += static_cast<int64_t>(got);
    if (counted && !counted(context, static_cast<int64_t>(got))) return WORK_CANCELLED;
  }
  *crc = value;
  return 1;
}

int read_crcs(const dos::OpenDirectory* dir, CrcJob* jobs, size_t count, WorkProgress* progress,
              bool just_listed) {
  if (count == 0) return 1;
  if (!jobs) return -1;
  Team team(dir, jobs, count, progress, just_listed);
  return team.run();
}

void work_reset(WorkProgress* progress) {
  if (!progress) return;
  progress->entries_listed.store(0);
  progress->files_done.store(0);
  progress->files_total.store(0);
  progress->bytes_done.store(0);
  progress->bytes_total.store(0);
  progress->cancel.store(false);
  progress->listed_empty.store(false);
  std::lock_guard<std::mutex> hold(progress->name_lock);
  progress->current_name[0] = '\0';
}

void work_set_current_name(WorkProgress* progress, const char* name) {
  if (!progress || !name) return;
  const size_t length = strnlen(name, WORK_NAME_SIZE - 1);
  std::lock_guard<std::mutex> hold(progress->name_lock);
  memcpy(progress->current_name, name, length);
  progress->current_name[length] = '\0';
}

void work_current_name(WorkProgress* progress, char* out, size_t size) {
  if (!out || size == 0) return;
  out[0] = '\0';
  if (!progress) return;
  std::lock_guard<std::mutex> hold(progress->name_lock);
  const size_t length = std::min(strnlen(progress->current_name, WORK_NAME_SIZE), size - 1);
  memcpy(out, progress->current_name, length);
  out[length] = '\0';
}
