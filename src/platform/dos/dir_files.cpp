// Files read through their directory's handle, mappings, and the guard that
// turns a fault on a mapping of a shrunken file into a failed read.
#include "dir_files.h"

#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <mutex>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dos_internal.h"

#ifndef MADV_POPULATE_READ
#define MADV_POPULATE_READ 22
#endif

namespace dos {
namespace {

OpenStatus status_of(const struct stat& st) {
  OpenStatus s;
  s.size = static_cast<int64_t>(st.st_size);
  s.mtime = static_cast<int64_t>(st.st_mtim.tv_sec);
  s.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_nsec);
  s.ctime = static_cast<int64_t>(st.st_ctim.tv_sec);
  s.ctime_ns = static_cast<int64_t>(st.st_ctim.tv_nsec);
  s.device = static_cast<uint64_t>(st.st_dev);
  s.inode = static_cast<uint64_t>(st.st_ino);
  return s;
}

// --- the guard against faults on a mapping --------------------------------------

struct Guard {
  sigjmp_buf jump;
  const unsigned char* low;
  const unsigned char* high;
};

// Initial-exec: the handler reads it, and a lazily allocated slot would not be
// safe to touch there.
thread_local Guard* active_guard __attribute__((tls_model("initial-exec"))) = nullptr;

struct sigaction previous_bus_action;

// A fault that is not the guarded read's goes where it went before the guard
// was installed; without a handler of its own the process ends as it would have.
void pass_on(int sig, siginfo_t* info, void* context) {
  const struct sigaction& before = previous_bus_action;
  if (before.sa_flags & SA_SIGINFO) {
    if (before.sa_sigaction) before.sa_sigaction(sig, info, context);
    return;
  }
  if (before.sa_handler == SIG_IGN && info && info->si_code <= 0) return;  // sent, not a fault
  if (before.sa_handler == SIG_DFL || before.sa_handler == SIG_IGN) {
    signal(SIGBUS, SIG_DFL);
    raise(SIGBUS);  // delivered when this handler returns
    return;
  }
  before.sa_handler(sig);
}

void on_bus_fault(int sig, siginfo_t* info, void* context) {
  Guard* guard = active_guard;
  if (guard && info && info->si_code > 0) {
    const auto* at = static_cast<const unsigned char*>(info->si_addr);
    if (at >= guard->low && at < guard->high) siglongjmp(guard->jump, 1);
  }
  pass_on(sig, info, context);
}

bool install_guard() {
  static std::once_flag once;
  static bool installed = false;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_sigaction = on_bus_fault;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
    sigemptyset(&action.sa_mask);
    installed = sigaction(SIGBUS, &action, &previous_bus_action) == 0;
  });
  return installed;
}

}  // namespace

bool OpenStatus::same_content(const OpenStatus& o) const {
  return size == o.size && mtime == o.mtime && mtime_ns == o.mtime_ns && ctime == o.ctime &&
         ctime_ns == o.ctime_ns && device == o.device && inode == o.inode;
}

OpenDirectory::~OpenDirectory() {
  if (fd_ >= 0) ::close(fd_);
}

APIRET OpenDirectory::open(const char* drive_path) try {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (drive_path == nullptr || *drive_path == '\0') return ERROR_PATH_NOT_FOUND;
  detail::Resolved r;
  APIRET rc = detail::resolve(drive_path, r);
  if (rc != NO_ERROR) return rc;
  int fd = ::open(r.host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return detail::from_errno(errno, r.host);
  fd_ = fd;
  return NO_ERROR;
} catch (...) {
  return ERROR_NOT_ENOUGH_MEMORY;
}

ReadOnlyFile::~ReadOnlyFile() { close(); }

APIRET ReadOnlyFile::open(const OpenDirectory* dir, const char* name) try {
  close();
  if (name == nullptr || *name == '\0') return ERROR_FILE_NOT_FOUND;
  int at = AT_FDCWD;
  std::string host;
  const char* target = name;
  if (dir) {
    if (!dir->is_open()) return ERROR_INVALID_HANDLE;
    at = dir->handle();
  } else {
    detail::Resolved r;
    APIRET rc = detail::resolve(name, r);
    if (rc != NO_ERROR) return rc;
    host = std::move(r.host);
    target = host.c_str();
  }
  // Checked before opening, so a FIFO or device is never opened at all; the
  // open cannot block even if the entry is swapped for one meanwhile.
  struct stat before;
  if (fstatat(at, target, &before, 0) != 0) return detail::from_errno(errno);
  if (!S_ISREG(before.st_mode)) return ERROR_ACCESS_DENIED;
  const int fd = openat(at, target, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return detail::from_errno(errno);
  struct stat now;
  if (fstat(fd, &now) != 0 || !S_ISREG(now.st_mode) || now.st_dev != before.st_dev ||
      now.st_ino != before.st_ino) {
    ::close(fd);
    return ERROR_ACCESS_DENIED;
  }
  // O_NONBLOCK means nothing to a regular file's reads, so it stays set.
  status_ = status_of(now);
  fd_ = fd;
  return NO_ERROR;
} catch (...) {
  return ERROR_NOT_ENOUGH_MEMORY;
}

bool ReadOnlyFile::status_now(OpenStatus& out) const {
  struct stat st;
  if (fd_ < 0 || fstat(fd_, &st) != 0) return false;
  out = status_of(st);
  return true;
}

void ReadOnlyFile::close() {
  unmap();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

APIRET ReadOnlyFile::read_at(void* buffer, size_t count, int64_t offset, size_t& got) const {
  got = 0;
  if (fd_ < 0) return ERROR_INVALID_HANDLE;
  if (buffer == nullptr && count != 0) return ERROR_INVALID_PARAMETER;
  for (;;) {
    ssize_t n = pread(fd_, buffer, count, static_cast<off_t>(offset));
    if (n >= 0) {
      got = static_cast<size_t>(n);
      return NO_ERROR;
    }
    if (errno != EINTR) return ERROR_READ_FAULT;
  }
}

const unsigned char* ReadOnlyFile::map(int64_t size) {
  unmap();
  if (fd_ < 0 || size <= 0 || static_cast<uint64_t>(size) > SIZE_MAX) return nullptr;
  void* p = mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_SHARED, fd_, 0);
  if (p == MAP_FAILED) return nullptr;
  madvise(p, static_cast<size_t>(size), MADV_SEQUENTIAL);
  map_ = static_cast<unsigned char*>(p);
  map_size_ = static_cast<size_t>(size);
  return map_;
}

void ReadOnlyFile::unmap() {
  if (map_) munmap(map_, map_size_);
  map_ = nullptr;
  map_size_ = 0;
}

bool ReadOnlyFile::prefault(const unsigned char* start, size_t count) const {
  if (!map_ || start < map_ || start + count > map_ + map_size_) return false;
  // madvise wants a page-aligned start.
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  uintptr_t from = reinterpret_cast<uintptr_t>(start) & ~(page - 1);
  uintptr_t to = reinterpret_cast<uintptr_t>(start + count);
  if (madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_READ) == 0) return true;
  // Older kernels lack it and say so; only a fault means the file shrank.
  return errno != EFAULT;
}

bool read_guarded(const unsigned char* start, size_t count, void (*visit)(void* context),
                  void* context) {
  if (!visit) return false;
  if (!install_guard()) return false;
  Guard guard;
  guard.low = start;
  guard.high = start + count;
  if (sigsetjmp(guard.jump, 1) != 0) {
    active_guard = nullptr;
    return false;
  }
  active_guard = &guard;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  visit(context);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  active_guard = nullptr;
  return true;
}

}  // namespace dos
