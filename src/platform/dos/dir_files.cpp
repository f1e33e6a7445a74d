// Files read through their directory's handle.
#include "dir_files.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dos_internal.h"

namespace dos {
namespace {

// KELMO_READ_HOLES in the environment reads holes as data, so that tests of
// the whole program can make long work of sparse files.
std::atomic<bool> holes_unknown{std::getenv("KELMO_READ_HOLES") != nullptr};

OpenStatus status_of(const struct stat& st) {
  OpenStatus s;
  s.size = static_cast<int64_t>(st.st_size);
  s.mtime = static_cast<int64_t>(st.st_mtim.tv_sec);
  s.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_nsec);
  s.ctime = static_cast<int64_t>(st.st_ctim.tv_sec);
  s.ctime_ns = static_cast<int64_t>(st.st_ctim.tv_nsec);
  s.device = static_cast<uint64_t>(st.st_dev);
  s.inode = static_cast<uint64_t>(st.st_ino);
  // st_blocks counts units of 512 bytes, so 8 blocks are 4096 bytes. next_data compares this with
  // the size to see whether holes are possible.
  s.allocated = static_cast<int64_t>(st.st_blocks) * 512;
  return s;
}

// Where a name is looked up: relative to dir's handle, or with dir null a
// drive path resolved to its host path (kept in host for as long as target is used).
APIRET lookup_target(const OpenDirectory* dir, const char* name, int& at, std::string& host, const char*& target) {
  at = AT_FDCWD;
  target = name;
  if (dir) {
    // A closed directory is an error; the name must not be looked up in the current directory
    // instead.
    if (!dir->is_open()) return ERROR_INVALID_HANDLE;
    at = dir->handle();
    return NO_ERROR;
  }
  detail::Resolved r;
  APIRET rc = detail::resolve(name, r);
  if (rc != NO_ERROR) return rc;
  host = std::move(r.host);
  // The pointer is taken after the move, from the caller's string, because r is gone on return.
  target = host.c_str();
  return NO_ERROR;
}

}  // namespace

// ctime is compared as well as mtime because a program can set mtime back after a write. The
// allocated size is left out: it can change while the bytes stay the same.
bool OpenStatus::same_content(const OpenStatus& o) const {
  return size == o.size && mtime == o.mtime && mtime_ns == o.mtime_ns && ctime == o.ctime &&
         ctime_ns == o.ctime_ns && device == o.device && inode == o.inode;
}

OpenDirectory::~OpenDirectory() {
  if (fd_ >= 0) ::close(fd_);
}

APIRET OpenDirectory::open(const char* drive_path) try {
  // The old handle goes first, so after a failed open the object is closed and never still refers
  // to the earlier directory.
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

DirectoryNames::~DirectoryNames() {
  if (dir_) closedir(dir_);
}

APIRET DirectoryNames::open(const OpenDirectory& dir) {
  if (dir_) closedir(dir_);
  dir_ = nullptr;
  if (!dir.is_open()) return ERROR_INVALID_HANDLE;
  // A handle of its own: closedir closes it, the directory keeps its own.
  const int fd = fcntl(dir.handle(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return detail::from_errno(errno);
  // On success the stream owns fd and closedir will close it; on failure it is still ours to
  // close.
  dir_ = fdopendir(fd);
  if (!dir_) {
    ::close(fd);
    return detail::from_errno(errno);
  }
  // A duplicated handle shares its read position with the original, so an earlier listing could
  // have left it at the end. Without rewinding, a second listing could come out empty.
  rewinddir(dir_);
  return NO_ERROR;
}

// Returns null at the end, on a read error or when not open, and leaves regular untouched then.
// The name lies in the stream's own storage, so copy it before the next call.
const char* DirectoryNames::next(bool& regular) {
  if (!dir_) return nullptr;
  for (;;) {
    const dirent* d = readdir(dir_);
    if (d == nullptr) return nullptr;
    const char* name = d->d_name;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
    const size_t size = strlen(name);
    if (strchr(name, '\\') != nullptr || size >= CCHMAXPATHCOMP) continue;
    // "c:notes" would read as a drive path and is skipped; "1:notes" is kept.
    if (size >= 2 && name[1] == ':' && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
      continue;
    }
    // False means only "not known to be regular": symbolic links and file systems that report no
    // type also give it.
    regular = d->d_type == DT_REG;
    return name;
  }
}

APIRET entry_status(const OpenDirectory& dir, const char* name, DOSSTAT* out) {
  if (!dir.is_open()) return ERROR_INVALID_HANDLE;
  if (name == nullptr || out == nullptr) return ERROR_INVALID_PARAMETER;
  struct stat st;
  // Links are followed first. If that fails, as for a dangling link, the link itself is described
  // and gets DOSSTAT_OTHER.
  if (fstatat(dir.handle(), name, &st, 0) != 0 && fstatat(dir.handle(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return detail::from_errno(errno);
  }
  out->size = static_cast<int64_t>(st.st_size);
  out->mtime = static_cast<int64_t>(st.st_mtime);
  out->kind = S_ISDIR(st.st_mode) ? DOSSTAT_DIRECTORY : S_ISREG(st.st_mode) ? DOSSTAT_REGULAR : DOSSTAT_OTHER;
  // Read-only means that nobody has a write bit: mode 0444 gives FILE_READONLY, 0644 FILE_NORMAL.
  out->attr = (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 ? FILE_READONLY : FILE_NORMAL;
  return NO_ERROR;
}

APIRET regular_status(const OpenDirectory* dir, const char* name, OpenStatus* out) try {
  if (name == nullptr || *name == '\0' || out == nullptr) return ERROR_INVALID_PARAMETER;
  int at = AT_FDCWD;
  std::string host;
  const char* target = name;
  if (APIRET rc = lookup_target(dir, name, at, host, target); rc != NO_ERROR) return rc;
  struct stat st;
  if (fstatat(at, target, &st, 0) != 0) return detail::from_errno(errno);
  // Links were followed, so a link to a regular file passes while a directory or FIFO is refused.
  if (!S_ISREG(st.st_mode)) return ERROR_ACCESS_DENIED;
  *out = status_of(st);
  return NO_ERROR;
} catch (...) {
  return ERROR_NOT_ENOUGH_MEMORY;
}

ReadOnlyFile::~ReadOnlyFile() { close(); }

APIRET ReadOnlyFile::open(const OpenDirectory* dir, const char* name, bool seen_regular) try {
  close();
  if (name == nullptr || *name == '\0') return ERROR_FILE_NOT_FOUND;
  int at = AT_FDCWD;
  std::string host;
  const char* target = name;
  if (APIRET rc = lookup_target(dir, name, at, host, target); rc != NO_ERROR) return rc;
  // Checked before opening, so a FIFO or device is never opened at all; the
  // open cannot block even if the entry is swapped for one meanwhile.
  struct stat before;
  // A caller that already knows the type, for instance from DirectoryNames::next, saves this
  // lookup; the type is still checked on the open handle.
  if (!seen_regular) {
    if (fstatat(at, target, &before, 0) != 0) return detail::from_errno(errno);
    if (!S_ISREG(before.st_mode)) return ERROR_ACCESS_DENIED;
  }
  const int fd = openat(at, target, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return detail::from_errno(errno);
  struct stat now;
  // Device and inode must match the entry checked before, or another file took its place. "before"
  // is filled only when seen_regular is false, so that test must come first.
  if (fstat(fd, &now) != 0 || !S_ISREG(now.st_mode) ||
      (!seen_regular && (now.st_dev != before.st_dev || now.st_ino != before.st_ino))) {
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

// Asks the open handle, not the name, so a rename does not matter. On false, out is unchanged.
bool ReadOnlyFile::status_now(OpenStatus& out) const {
  struct stat st;
  if (fd_ < 0 || fstat(fd_, &st) != 0) return false;
  out = status_of(st);
  return true;
}

void ReadOnlyFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// A read may return fewer bytes than asked, and got = 0 with NO_ERROR for a nonzero count means
// the end of the file. pread leaves the file position alone; an interrupted call is repeated.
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

bool ReadOnlyFile::next_data(int64_t offset, int64_t& data, int64_t& hole) const {
  if (fd_ < 0 || holes_unknown.load(std::memory_order_relaxed)) return false;
  if (status_.allocated >= status_.size) return false;
  const off_t d = lseek(fd_, static_cast<off_t>(offset), SEEK_DATA);
  if (d < 0) {
    if (errno != ENXIO) return false;  // EINVAL: no holes known here
    data = hole = INT64_MAX;
    return true;
  }
  const off_t h = lseek(fd_, d, SEEK_HOLE);
  data = static_cast<int64_t>(d);
  hole = h < 0 ? INT64_MAX : static_cast<int64_t>(h);
  return true;
}

#if defined(__SANITIZE_THREAD__)
#define KELMO_ONE_DESCRIPTOR_TABLE 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KELMO_ONE_DESCRIPTOR_TABLE 1
#endif
#endif

bool own_descriptor_table(const OpenDirectory* dir) {
#ifdef KELMO_ONE_DESCRIPTOR_TABLE
  // ThreadSanitizer knows one table of descriptors for the process, and would
  // take two threads' equal numbers in tables of their own for a race.
  (void)dir;
  return false;
#else
  // A signal handler that writes to a descriptor of the process (the stop
  // signals' wake) would find another table here: signals go to other threads.
  sigset_t blocked;
  sigfillset(&blocked);
  for (int kept : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT}) sigdelset(&blocked, kept);
  pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
  // Only the descriptors below the first one closed are copied into the new
  // table; the others stay the process's alone.
  const unsigned first = dir && dir->is_open() ? static_cast<unsigned>(dir->handle()) + 1 : 3;
  if (close_range(first, ~0u, CLOSE_RANGE_UNSHARE) == 0) return true;
  return unshare(CLONE_FILES) == 0;
#endif
}

// The switch is shared by the whole process and takes effect at the next next_data call, also for
// files already open.
void set_holes_unknown(bool unknown) { holes_unknown.store(unknown); }
bool holes_are_unknown() { return holes_unknown.load(std::memory_order_relaxed); }

}  // namespace dos
