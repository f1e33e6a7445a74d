// Small files in batches through io_uring. A batch is opened through the
// ring in one system call; each open file's own status is then read with a
// system call of its own (statx), before any byte of it (so a FIFO or device put in a file's place is
// opened, without blocking, but never read); then one call reads each
// regular file up to its size and one byte past it, and closes every file.
// The statuses are not asked of the ring: the kernel always hands a status
// request to a worker thread of its own, and on every core those hand-overs
// cost more than the calls they save. Nor is a read asked for more than the
// file holds: a short read of a regular file is handed to a worker to look
// for the rest. Descriptors are ordinary ones, for that status call. Registered buffers,
// larger batches and a ring that defers its work to its thread measured no
// faster here.
#include "uring_files.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#ifdef KELMO_HAVE_LIBURING
#include <liburing.h>
#endif

namespace dos {
namespace {

std::atomic<bool> uring_disabled{std::getenv("KELMO_NO_URING") != nullptr};
std::atomic<uint64_t> files_read{0};
// The test seam's failure: which run of a ring fails from now (-1: none), and
// whether its requests reach the kernel first.
std::atomic<int> fault_at{-1};
std::atomic<bool> fault_after_submit{false};

}  // namespace

void set_uring_disabled(bool disabled) { uring_disabled.store(disabled); }
uint64_t uring_files_read() { return files_read.load(std::memory_order_relaxed); }
void set_uring_fault(int run, bool after_submit) {
  fault_after_submit.store(after_submit);
  fault_at.store(run);
}

#ifdef KELMO_HAVE_LIBURING

namespace {

constexpr size_t kArena = 512 << 10;  // bytes read per round; a round holds at least 7 files
constexpr unsigned kEntries = 4 * SmallFileReader::kBatch;  // two reads and a close a file
enum Step : uint64_t { kOpen, kRead, kPast, kClose };

uint64_t tag(size_t i, Step step) { return static_cast<uint64_t>(i) * 8 + step; }

// An open that failed for a reason of the file itself makes it unreadable; any
// other (out of descriptors, memory, interrupted) leaves it to be read alone.
SmallFile::State open_failure(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
    case EACCES:
    case EPERM:
    case ELOOP:
    case ENAMETOOLONG:
    case ENXIO:
    case ENODEV:
    case EISDIR:
      return SmallFile::State::unreadable;
    default:
      return SmallFile::State::alone;
  }
}


OpenStatus status_of(const struct statx& st) {
  OpenStatus s;
  s.size = static_cast<int64_t>(st.stx_size);
  s.mtime = static_cast<int64_t>(st.stx_mtime.tv_sec);
  s.mtime_ns = static_cast<int64_t>(st.stx_mtime.tv_nsec);
  s.ctime = static_cast<int64_t>(st.stx_ctime.tv_sec);
  s.ctime_ns = static_cast<int64_t>(st.stx_ctime.tv_nsec);
  // As the status read by fstat encodes it, so the two compare equal.
  s.device = static_cast<uint64_t>(makedev(st.stx_dev_major, st.stx_dev_minor));
  s.inode = static_cast<uint64_t>(st.stx_ino);
  s.allocated = static_cast<int64_t>(st.stx_blocks) * 512;
  return s;
}

}  // namespace

struct SmallFileReader::Ring {
  io_uring ring{};
  bool ready = false;
  unsigned char* arena = nullptr;
  // Each descriptor the batch opened, until its close is seen done; closing:
  // its close is in the ring's hands.
  int fd[kBatch];
  bool closing[kBatch];
  bool settled[kBatch];
  size_t at[kBatch];  // where in the arena a file is read
  int got[kBatch];    // what the read up to its size gave
  int past[kBatch];   // what the read past its size gave
  // False after a failure left requests in the kernel's hands whose end was
  // never seen: their descriptors and the arena they read into are then left
  // alone, as the kernel may still use them.
  bool drained = true;
  struct Result {
    uint64_t tag;
    int res;
  } results[kEntries];

  ~Ring() {
    if (ready) io_uring_queue_exit(&ring);
    if (!drained) return;
    for (int f : fd) {
      if (f >= 0) ::close(f);
    }
    free(arena);
  }
};

SmallFileReader::SmallFileReader() = default;
SmallFileReader::~SmallFileReader() = default;

bool SmallFileReader::start() {
  if (ring_) return !broken_;
  if (uring_disabled.load(std::memory_order_relaxed)) return false;
  std::unique_ptr<Ring> r(new (std::nothrow) Ring);
  if (!r) return false;
  for (int& f : r->fd) f = -1;
  r->arena = static_cast<unsigned char*>(aligned_alloc(4096, kArena));
  if (!r->arena) return false;
  // Every request queued is taken even when one of them is refused, so each
  // gives its completion; older kernels without that are asked for less.
  if (io_uring_queue_init(kEntries, &r->ring, IORING_SETUP_SUBMIT_ALL) != 0 &&
      io_uring_queue_init(kEntries, &r->ring, 0) != 0) {
    return false;
  }
  r->ready = true;
  // A kernel whose ring lacks one of the operations (before 5.6) would send
  // every file to be read alone after a round for nothing.
  io_uring_probe* probe = io_uring_get_probe_ring(&r->ring);
  const bool able = probe && io_uring_opcode_supported(probe, IORING_OP_OPENAT) &&
                    io_uring_opcode_supported(probe, IORING_OP_STATX) &&
                    io_uring_opcode_supported(probe, IORING_OP_READ) &&
                    io_uring_opcode_supported(probe, IORING_OP_CLOSE);
  if (probe) io_uring_free_probe(probe);
  if (!able) return false;
  ring_ = std::move(r);
  broken_ = false;
  return true;
}

namespace {

// A call of io_uring_enter, or the failure the test seam puts in its place.
int submit_and_wait(io_uring& ring, unsigned wait) {
  int fault = fault_at.load(std::memory_order_relaxed);
  while (fault >= 0 && !fault_at.compare_exchange_weak(fault, fault - 1)) {
  }
  if (fault != 0) return io_uring_submit_and_wait(&ring, wait);
  if (!fault_after_submit.load()) return -ENOMEM;
  io_uring_submit(&ring);
  return -EFAULT;
}

}  // namespace

// Submits what is queued and gathers every completion. On a failure, what
// the kernel took is still waited for, so that every descriptor the batch
// opened is known and none is closed while the ring may still use it.
bool SmallFileReader::run(unsigned queued, unsigned& results) {
  Ring& r = *ring_;
  results = 0;
  auto gather = [&] {
    io_uring_cqe* cqe = nullptr;
    unsigned head = 0, seen = 0;
    io_uring_for_each_cqe(&r.ring, head, cqe) {
      if (results < queued) r.results[results++] = {cqe->user_data, cqe->res};
      ++seen;
    }
    io_uring_cq_advance(&r.ring, seen);
  };
  bool failed = false;
  while (results < queued) {
    const int s = submit_and_wait(r.ring, queued - results);
    if (s < 0 && s != -EINTR && s != -EAGAIN && s != -EBUSY) {
      failed = true;
      break;
    }
    gather();
  }
  if (!failed) return true;
  // Requests still queued here never reached the kernel, and never will.
  const unsigned taken = queued - io_uring_sq_ready(&r.ring);
  for (int refused = 0; results < taken && refused < 100;) {
    io_uring_cqe* cqe = nullptr;
    const int w = io_uring_wait_cqe(&r.ring, &cqe);
    if (w < 0) {
      if (w != -EINTR && w != -EAGAIN) ++refused;
      continue;
    }
    gather();
  }
  if (results < taken) r.drained = false;
  return false;
}

// The completions of opens and closes, whatever round they came in.
void SmallFileReader::note_descriptors(unsigned results) {
  Ring& r = *ring_;
  for (unsigned k = 0; k < results; ++k) {
    const size_t i = r.results[k].tag / 8;
    const int res = r.results[k].res;
    switch (r.results[k].tag % 8) {
      case kOpen:
        if (res >= 0) r.fd[i] = res;
        break;
      case kClose:
        // Whatever it gave, the descriptor is no longer the batch's.
        r.fd[i] = -1;
        r.closing[i] = false;
        break;
      default:
        break;
    }
  }
}

bool SmallFileReader::fail(SmallFile* files, size_t count) {
  // Every descriptor the batch still holds is closed here, unless the ring
  // may still have its close in hand.
  Ring& r = *ring_;
  for (size_t i = 0; i < count; ++i) {
    if (!r.settled[i]) files[i].state = SmallFile::State::alone;
    if (r.fd[i] >= 0 && (r.drained || !r.closing[i])) {
      ::close(r.fd[i]);
      r.fd[i] = -1;
      r.closing[i] = false;
    }
  }
  broken_ = true;
  return false;
}

bool SmallFileReader::read(const OpenDirectory& dir, SmallFile* files, size_t count, bool seen_regular,
                           void (*take)(void* context, SmallFile& file), void* context) {
  if (count > kBatch || !dir.is_open() || !started()) {
    for (size_t i = 0; i < count; ++i) files[i].state = SmallFile::State::alone;
    return started();
  }
  Ring& r = *ring_;
  const int at = dir.handle();
  auto settle = [&](size_t i, SmallFile::State state) {
    files[i].state = state;
    r.settled[i] = true;
  };
  struct stat before[kBatch];
  for (size_t i = 0; i < count; ++i) {
    files[i].state = SmallFile::State::alone;
    files[i].data = nullptr;
    r.fd[i] = -1;
    r.closing[i] = false;
    r.settled[i] = files[i].name == nullptr || files[i].name[0] == '\0';
    if (r.settled[i]) {
      files[i].state = SmallFile::State::unreadable;
    } else if (!seen_regular) {
      // The entry's own status, when not just seen: a FIFO or device is then
      // not even opened.
      if (fstatat(at, files[i].name, &before[i], 0) != 0) {
        settle(i, open_failure(errno));
      } else if (!S_ISREG(before[i].st_mode)) {
        settle(i, SmallFile::State::unreadable);
      }
    }
  }

  unsigned queued = 0, results = 0;
  for (size_t i = 0; i < count; ++i) {
    if (r.settled[i]) continue;
    io_uring_sqe* sqe = io_uring_get_sqe(&r.ring);
    io_uring_prep_openat(sqe, at, files[i].name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
    sqe->user_data = tag(i, kOpen);
    ++queued;
  }
  if (queued) {
    const bool ran = run(queued, results);
    note_descriptors(results);
    if (!ran) return fail(files, count);
  }
  for (unsigned k = 0; k < results; ++k) {
    if (r.results[k].res < 0) settle(r.results[k].tag / 8, open_failure(-r.results[k].res));
  }

  // The open files' own statuses, before any byte is read.
  for (size_t i = 0; i < count; ++i) {
    if (r.fd[i] < 0) continue;
    // The raw call: the kernel opens and closes these descriptors out of a
    // sanitizer's sight, so it must not see this one use of them either.
    struct statx st;
    if (syscall(SYS_statx, r.fd[i], "", AT_EMPTY_PATH, STATX_BASIC_STATS, &st) != 0) {
      settle(i, SmallFile::State::alone);
    } else if (!S_ISREG(st.stx_mode) ||
               (!seen_regular && (st.stx_ino != before[i].st_ino ||
                                  makedev(st.stx_dev_major, st.stx_dev_minor) != before[i].st_dev))) {
      settle(i, SmallFile::State::unreadable);
    } else {
      files[i].status = status_of(st);
      if (files[i].status.size > kLargest || files[i].status.size < 0) settle(i, SmallFile::State::alone);
    }
  }

  // Each regular file read up to its size, then one byte past it (a read
  // that gives nothing there found the end where the status put it), and
  // closed after its reads whatever they gave; every other open file just
  // closed. As many rounds as the arena needs.
  for (;;) {
    queued = 0;
    size_t used = 0;
    size_t reading[kBatch];
    size_t readings = 0;
    for (size_t i = 0; i < count; ++i) {
      if (r.fd[i] < 0 || r.closing[i]) continue;
      if (!r.settled[i]) {
        const size_t size = static_cast<size_t>(files[i].status.size);
        if (used + size + 1 > kArena) continue;  // the next round
        r.at[i] = used;
        r.got[i] = 0;
        r.past[i] = -1;
        if (size > 0) {
          r.got[i] = -1;
          io_uring_sqe* sqe = io_uring_get_sqe(&r.ring);
          io_uring_prep_read(sqe, r.fd[i], r.arena + used, static_cast<unsigned>(size), 0);
          sqe->flags |= IOSQE_IO_HARDLINK;
          sqe->user_data = tag(i, kRead);
          ++queued;
        }
        io_uring_sqe* sqe = io_uring_get_sqe(&r.ring);
        io_uring_prep_read(sqe, r.fd[i], r.arena + used + size, 1, size);
        sqe->flags |= IOSQE_IO_HARDLINK;
        sqe->user_data = tag(i, kPast);
        ++queued;
        used += (size + 1 + 63) & ~size_t{63};
        reading[readings++] = i;
      }
      io_uring_sqe* sqe = io_uring_get_sqe(&r.ring);
      io_uring_prep_close(sqe, r.fd[i]);
      sqe->user_data = tag(i, kClose);
      r.closing[i] = true;
      ++queued;
    }
    if (queued == 0) break;
    const bool ran = run(queued, results);
    note_descriptors(results);
    if (!ran) return fail(files, count);
    for (unsigned k = 0; k < results; ++k) {
      const size_t i = r.results[k].tag / 8;
      if (r.results[k].tag % 8 == kRead) r.got[i] = r.results[k].res;
      if (r.results[k].tag % 8 == kPast) r.past[i] = r.results[k].res;
    }
    for (size_t k = 0; k < readings; ++k) {
      const size_t i = reading[k];
      if (r.got[i] == files[i].status.size && r.past[i] == 0) {
        files[i].data = r.arena + r.at[i];
        settle(i, SmallFile::State::whole);
        files_read.fetch_add(1, std::memory_order_relaxed);
        take(context, files[i]);
        files[i].data = nullptr;
      } else {
        settle(i, SmallFile::State::alone);  // changed since its status, or failed
      }
    }
  }
  return true;
}

#else  // without liburing every file is read alone

struct SmallFileReader::Ring {};
SmallFileReader::SmallFileReader() = default;
SmallFileReader::~SmallFileReader() = default;
bool SmallFileReader::start() { return false; }
bool SmallFileReader::run(unsigned, unsigned&) { return false; }
void SmallFileReader::note_descriptors(unsigned) {}
bool SmallFileReader::fail(SmallFile* files, size_t count) {
  for (size_t i = 0; i < count; ++i) files[i].state = SmallFile::State::alone;
  return false;
}
bool SmallFileReader::read(const OpenDirectory&, SmallFile* files, size_t count, bool,
                           void (*)(void*, SmallFile&), void*) {
  return fail(files, count);
}

#endif

}  // namespace dos
