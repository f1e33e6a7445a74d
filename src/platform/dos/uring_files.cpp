// Small files in batches through io_uring. A batch passes through the ring in
// rounds, each one system call for all its files: the entries' statuses (only
// when the caller has not just seen them), the opens, the open files'
// statuses, then each regular file's read of one byte more than its size
// linked to its close. No byte is read before the open file's own status says
// it is a regular file, so a FIFO or device put in a file's place is opened
// (without blocking) but never read. Descriptors are ordinary ones: the
// status of an open file cannot be asked through the ring for a descriptor
// the ring alone holds. Registered buffers, larger batches and a ring that
// defers its work to its thread measured no faster here.
#include "uring_files.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#ifdef KELMO_HAVE_LIBURING
#include <liburing.h>
#endif

namespace dos {
namespace {

std::atomic<bool> uring_disabled{std::getenv("KELMO_NO_URING") != nullptr};
std::atomic<uint64_t> files_read{0};

}  // namespace

void set_uring_disabled(bool disabled) { uring_disabled.store(disabled); }
uint64_t uring_files_read() { return files_read.load(std::memory_order_relaxed); }

#ifdef KELMO_HAVE_LIBURING

namespace {

constexpr size_t kArena = 512 << 10;  // bytes read per round; a round holds at least 7 files
constexpr unsigned kEntries = 2 * SmallFileReader::kBatch;
enum Step : uint64_t { kBefore, kOpen, kStatus, kRead, kClose };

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
  int fd[kBatch];
  bool settled[kBatch];
  size_t at[kBatch];  // where in the arena a file is read
  struct statx before[kBatch];
  struct statx now[kBatch];
  struct Result {
    uint64_t tag;
    int res;
  } results[kEntries];

  ~Ring() {
    // The ring goes first: it ends what it still has in hand before the
    // arena those requests read into is given back.
    if (ready) io_uring_queue_exit(&ring);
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

// Submits what is queued and gathers every completion.
bool SmallFileReader::run(unsigned queued, unsigned& results) {
  Ring& r = *ring_;
  results = 0;
  while (results < queued) {
    const int s = io_uring_submit_and_wait(&r.ring, queued - results);
    if (s < 0 && s != -EINTR && s != -EAGAIN && s != -EBUSY) return false;
    io_uring_cqe* cqe = nullptr;
    unsigned head = 0, seen = 0;
    io_uring_for_each_cqe(&r.ring, head, cqe) {
      if (results < queued) r.results[results++] = {cqe->user_data, cqe->res};
      ++seen;
    }
    io_uring_cq_advance(&r.ring, seen);
  }
  return true;
}

bool SmallFileReader::fail(SmallFile* files, size_t count) {
  // What the ring still holds is ended by the ring's own end; descriptors
  // not handed to it for closing are closed here.
  Ring& r = *ring_;
  for (size_t i = 0; i < count; ++i) {
    if (!r.settled[i]) files[i].state = SmallFile::State::alone;
    if (r.fd[i] >= 0) ::close(r.fd[i]);
    r.fd[i] = -1;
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
  for (size_t i = 0; i < count; ++i) {
    files[i].state = SmallFile::State::alone;
    files[i].data = nullptr;
    r.fd[i] = -1;
    r.settled[i] = files[i].name == nullptr || files[i].name[0] == '\0';
    if (r.settled[i]) files[i].state = SmallFile::State::unreadable;
  }
  unsigned queued = 0, results = 0;

  // The entries' own statuses, when not just seen: a FIFO or device is then
  // not even opened.
  if (!seen_regular) {
    for (size_t i = 0; i < count; ++i) {
      if (r.settled[i]) continue;
      io_uring_sqe* sqe = io_uring_get_sqe(&r.ring);
      io_uring_prep_statx(sqe, at, files[i].name, 0, STATX_TYPE | STATX_INO, &r.before[i]);
      sqe->user_data = tag(i, kBefore);
      ++queued;
    }
    if (queued && !run(queued, results)) return fail(files, count);
    for (unsigned k = 0; k < results; ++k) {
      const size_t i = r.results[k].tag / 8;
      if (r.results[k].res < 0) {
        settle(i, open_failure(-r.results[k].res));
      } else if (!S_ISREG(r.before[i].stx_mode)) {
        settle(i, SmallFile::State::unreadable);
      }
    }
  }

  queued = 0;
  for (size_t i = 0; i < count; ++i) {
    if (r.settled[i]) continue;
    io_uring_sqe* sqe = io_uring_get_sqe(&r.ring);
    io_uring_prep_openat(sqe, at, files[i].name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
    sqe->user_data = tag(i, kOpen);
    ++queued;
  }
  if (queued && !run(queued, results)) return fail(files, count);
  if (queued == 0) results = 0;
  for (unsigned k = 0; k < results; ++k) {
    const size_t i = r.results[k].tag / 8;
    if (r.results[k].res >= 0) {
      r.fd[i] = r.results[k].res;
    } else {
      settle(i, open_failure(-r.results[k].res));
    }
  }

  // The open files' own statuses, before any byte is read.
  queued = 0;
  for (size_t i = 0; i < count; ++i) {
    if (r.fd[i] < 0) continue;
    io_uring_sqe* sqe = io_uring_get_sqe(&r.ring);
    io_uring_prep_statx(sqe, r.fd[i], "", AT_EMPTY_PATH, STATX_BASIC_STATS, &r.now[i]);
    sqe->user_data = tag(i, kStatus);
    ++queued;
  }
  if (queued && !run(queued, results)) return fail(files, count);
  if (queued == 0) results = 0;
  for (unsigned k = 0; k < results; ++k) {
    const size_t i = r.results[k].tag / 8;
    const struct statx& st = r.now[i];
    if (r.results[k].res < 0) {
      settle(i, SmallFile::State::alone);
    } else if (!S_ISREG(st.stx_mode) ||
               (!seen_regular && (st.stx_ino != r.before[i].stx_ino ||
                                  st.stx_dev_major != r.before[i].stx_dev_major ||
                                  st.stx_dev_minor != r.before[i].stx_dev_minor))) {
      settle(i, SmallFile::State::unreadable);
    } else {
      files[i].status = status_of(st);
      if (files[i].status.size > kLargest || files[i].status.size < 0) settle(i, SmallFile::State::alone);
    }
  }

  // Each regular file read (one byte more than its size: a read that returns
  // exactly the size found the end where the status put it) and closed after
  // its read whatever the read gave; every other open file just closed. As
  // many rounds as the arena needs.
  for (;;) {
    queued = 0;
    size_t used = 0;
    for (size_t i = 0; i < count; ++i) {
      if (r.fd[i] < 0) continue;
      if (!r.settled[i]) {
        const size_t want = static_cast<size_t>(files[i].status.size) + 1;
        if (used + want > kArena) continue;  // the next round
        io_uring_sqe* sqe = io_uring_get_sqe(&r.ring);
        io_uring_prep_read(sqe, r.fd[i], r.arena + used, static_cast<unsigned>(want), 0);
        sqe->flags |= IOSQE_IO_HARDLINK;
        sqe->user_data = tag(i, kRead);
        r.at[i] = used;
        used += (want + 63) & ~size_t{63};
        ++queued;
      }
      io_uring_sqe* sqe = io_uring_get_sqe(&r.ring);
      io_uring_prep_close(sqe, r.fd[i]);
      sqe->user_data = tag(i, kClose);
      r.fd[i] = -1;
      ++queued;
    }
    if (queued == 0) break;
    if (!run(queued, results)) return fail(files, count);
    for (unsigned k = 0; k < results; ++k) {
      if (r.results[k].tag % 8 != kRead) continue;
      const size_t i = r.results[k].tag / 8;
      if (r.results[k].res == files[i].status.size) {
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
