// Changing the file system: DosCopy, DosMove, DosDelete. None of them ever
// replaces a file it was not asked to replace, and a copy never leaves a
// half-written target behind.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include "dos_internal.h"

namespace {

using dos::detail::from_errno;
using dos::detail::Resolved;
using dos::detail::UniqueFd;

int64_t write_fault_after = -1;
void (*copy_rename_hook)() = nullptr;
int xattr_set_fault = 0;

// The temporary file a copy writes; removed unless it was renamed into place.
class TempFile {
 public:
  TempFile() = default;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    fd_.reset();
    if (!path_.empty()) unlink(path_.c_str());
  }

  APIRET create(const std::string& dir) {
    std::string tmpl = dir;
    if (tmpl.back() != '/') tmpl += '/';
    tmpl += ".kelmo-copy-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    int fd = mkostemp(buf.data(), O_CLOEXEC);
    if (fd < 0) return from_errno(errno, tmpl);
    fd_ = UniqueFd(fd);
    path_ = buf.data();
    return NO_ERROR;
  }
  int fd() const { return fd_.get(); }
  const std::string& path() const { return path_; }
  int close() { return fd_.close(); }
  void renamed() { path_.clear(); }

 private:
  UniqueFd fd_;
  std::string path_;
};

APIRET write_error(int err) {
  return (err == ENOSPC || err == EDQUOT || err == EFBIG) ? ERROR_DISK_FULL : ERROR_WRITE_FAULT;
}

// Writes the whole buffer, honouring the test seam as a disk that fills up.
APIRET write_all(int fd, const char* p, size_t n, int64_t& written) {
  while (n > 0) {
    size_t chunk = n;
    if (write_fault_after >= 0) {
      if (written >= write_fault_after) return ERROR_DISK_FULL;
      chunk = std::min<size_t>(chunk, static_cast<size_t>(write_fault_after - written));
    }
    ssize_t w = write(fd, p, chunk);
    if (w < 0) {
      if (errno == EINTR) continue;
      return write_error(errno);
    }
    if (w == 0) return ERROR_WRITE_FAULT;
    p += w;
    n -= static_cast<size_t>(w);
    written += w;
  }
  return NO_ERROR;
}

thread_local const dos::CopyMeter* copy_meter = nullptr;
thread_local bool exact_sources = false;

// Set from a signal handler: lock-free, so safe to store there.
std::atomic<bool> stop_flag{false};
static_assert(std::atomic<bool>::is_always_lock_free);
std::atomic<int> stop_wake_fd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void on_stop_signal(int) {
  const int saved = errno;
  stop_flag.store(true);
  const int fd = stop_wake_fd.load();
  if (fd >= 0) {
    const char byte = 1;
    [[maybe_unused]] ssize_t n = write(fd, &byte, 1);
  }
  errno = saved;
}

bool copy_cancelled() {
  if (stop_flag.load(std::memory_order_relaxed)) return true;
  return copy_meter != nullptr && copy_meter->cancel != nullptr &&
         copy_meter->cancel->load(std::memory_order_relaxed);
}

// Copies in pieces, so a copy on a worker thread is counted as it goes and
// stops within one piece of being cancelled. The kernel copies the pieces
// itself where the file systems let it (nothing passes through this process,
// as with cp); elsewhere, and under the seam of a disk that fills up, they go
// through a buffer.
APIRET copy_contents(int from, int to) {
  constexpr size_t kKernelPiece = 8 << 20;
  int64_t written = 0;
  bool in_kernel = write_fault_after < 0;
  while (in_kernel) {
    if (copy_cancelled()) return ERROR_INTERRUPT;
    ssize_t n = copy_file_range(from, nullptr, to, nullptr, kKernelPiece, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == ENOSPC || errno == EDQUOT || errno == EFBIG)) return write_error(errno);
    // Refused (another file system, a special file) or nothing at the start,
    // which some file systems report for contents they cannot copy: the
    // buffer goes on from where the kernel stopped and finds the end itself.
    if (n < 0 || (n == 0 && written == 0)) break;
    if (n == 0) return NO_ERROR;
    written += n;
    if (copy_meter != nullptr && copy_meter->bytes != nullptr) {
      copy_meter->bytes->fetch_add(n, std::memory_order_relaxed);
    }
  }
  std::vector<char> buf(256 * 1024);
  for (;;) {
    if (copy_cancelled()) return ERROR_INTERRUPT;
    ssize_t n = read(from, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return ERROR_READ_FAULT;
    }
    if (n == 0) return NO_ERROR;
    APIRET rc = write_all(to, buf.data(), static_cast<size_t>(n), written);
    if (rc != NO_ERROR) return rc;
    if (copy_meter != nullptr && copy_meter->bytes != nullptr) {
      copy_meter->bytes->fetch_add(n, std::memory_order_relaxed);
    }
  }
}

// Renames without ever replacing an existing entry. Where the file system
// lacks the flag, a hard link does the same (it fails on an existing name).
int rename_noreplace(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return -1;
  if (link(from.c_str(), to.c_str()) != 0) return -1;
  unlink(from.c_str());
  return 0;
}

bool no_write_permission(const std::string& host, const struct stat& st) {
  // Mode bits count even for a user whom the host lets write anyway (root).
  return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || access(host.c_str(), W_OK) != 0;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The attributes a copy carries: the user's own names and the POSIX ACLs.
// Others (security labels, trusted names) belong to the host, which sets them.
bool carried_attribute(std::string_view name) {
  return name.starts_with("user.") || name == "system.posix_acl_access" ||
         name == "system.posix_acl_default";
}

// Reads into buf with a call that reports the size it needs; the value may
// grow between the two calls, so it is asked again then.
template <typename Read>
bool read_sized(std::vector<char>& buf, Read read) {
  for (int tries = 0; tries < 8; ++tries) {
    ssize_t need = read(nullptr, 0);
    if (need < 0) return false;
    buf.resize(static_cast<size_t>(need));
    if (need == 0) return true;
    ssize_t got = read(buf.data(), buf.size());
    if (got >= 0) {
      buf.resize(static_cast<size_t>(got));
      return true;
    }
    if (errno != ERANGE) return false;
  }
  return false;
}

// Copies the carried extended attributes of from onto to. A source whose file
// system has none has nothing to carry.
APIRET copy_attributes(int from, int to) {
  std::vector<char> names;
  if (!read_sized(names, [from](char* b, size_t n) { return flistxattr(from, b, n); })) {
    return (errno == ENOTSUP || errno == EOPNOTSUPP) ? NO_ERROR : ERROR_EAS_NOT_SUPPORTED;
  }
  std::vector<char> value;
  for (size_t at = 0; at < names.size();) {
    const char* name = names.data() + at;
    size_t len = strnlen(name, names.size() - at);
    at += len + 1;
    if (!carried_attribute(std::string_view(name, len))) continue;
    if (!read_sized(value, [from, name](char* b, size_t n) { return fgetxattr(from, name, b, n); })) {
      if (errno == ENODATA) continue;  // removed meanwhile
      return ERROR_EAS_NOT_SUPPORTED;
    }
    if (xattr_set_fault != 0) {
      errno = xattr_set_fault;
      return ERROR_EAS_NOT_SUPPORTED;
    }
    if (fsetxattr(to, name, value.data(), value.size(), 0) != 0) return ERROR_EAS_NOT_SUPPORTED;
  }
  return NO_ERROR;
}

}  // namespace

namespace dos {
void set_write_fault_after(int64_t bytes) { write_fault_after = bytes < 0 ? -1 : bytes; }
void set_copy_rename_hook(void (*hook)()) { copy_rename_hook = hook; }
void set_xattr_set_fault(int err) { xattr_set_fault = err; }
void set_thread_copy_meter(const CopyMeter* meter) { copy_meter = meter; }
void set_thread_exact_sources(bool on) { exact_sources = on; }

bool stop_on_signals(int wake_fd) {
  stop_wake_fd.store(wake_fd);
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  bool ok = true;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) ok = sigaction(sig, &action, nullptr) == 0 && ok;
  return ok;
}

bool stop_requested() { return stop_flag.load(); }
}  // namespace dos

namespace dos::detail {
// A source of a change resolves its final name exactly where the thread asks so.
APIRET resolve_source(const char* path, Resolved& out) { return resolve(path, out, !exact_sources); }
}  // namespace dos::detail

APIRET DosCopy(PCSZ pszOld, PCSZ pszNew, ULONG option) try {
  dos::detail::forget_found();
  if (pszOld == nullptr || pszNew == nullptr) return ERROR_INVALID_PARAMETER;
  // Appending is not offered.
  if ((option & ~(DCPY_EXISTING | DCPY_FAILEAS)) != 0) return ERROR_INVALID_PARAMETER;
  if (*pszOld == '\0') return ERROR_FILE_NOT_FOUND;
  if (*pszNew == '\0') return ERROR_PATH_NOT_FOUND;
  Resolved src, dst;
  APIRET rc = dos::detail::resolve_source(pszOld, src);
  if (rc != NO_ERROR) return rc;
  rc = dos::detail::resolve(pszNew, dst);
  if (rc != NO_ERROR) return rc;
  if (dst.comps.empty()) return ERROR_ACCESS_DENIED;  // a drive's root

  UniqueFd in;
  struct stat sst;
  rc = dos::detail::open_regular(src.host, in, sst);
  if (rc != NO_ERROR) return rc;

  struct stat lst;
  bool exists = lstat(dst.host.c_str(), &lst) == 0;
  if (!exists && errno != ENOENT) return from_errno(errno, dst.host);
  if (exists) {
    struct stat tst;
    bool readable = stat(dst.host.c_str(), &tst) == 0;
    if (readable && same_file(tst, sst)) return ERROR_ACCESS_DENIED;
    if (same_file(lst, sst)) return ERROR_ACCESS_DENIED;
    if ((option & DCPY_EXISTING) == 0) return ERROR_FILE_EXISTS;
    if (readable && (!S_ISREG(tst.st_mode) || no_write_permission(dst.host, tst))) {
      return ERROR_ACCESS_DENIED;
    }
  }

  std::string dir = dos::detail::parent_of(dst.host);
  struct stat dst_dir;
  if (stat(dir.c_str(), &dst_dir) != 0 || !S_ISDIR(dst_dir.st_mode)) return ERROR_PATH_NOT_FOUND;

  TempFile tmp;
  rc = tmp.create(dir);
  if (rc != NO_ERROR) return rc;
  rc = copy_contents(in.get(), tmp.fd());
  if (rc != NO_ERROR) return rc;
  // Before the mode: a read-only source would make the copy refuse them. Without
  // DCPY_FAILEAS the attributes the target cannot hold are left behind.
  if (copy_attributes(in.get(), tmp.fd()) != NO_ERROR && (option & DCPY_FAILEAS) != 0) {
    return ERROR_EAS_NOT_SUPPORTED;
  }
  if (fchmod(tmp.fd(), sst.st_mode & (S_IRWXU | S_IRWXG | S_IRWXO | S_ISVTX)) != 0) {
    return from_errno(errno);
  }
  const struct timespec times[2] = {sst.st_atim, sst.st_mtim};
  if (futimens(tmp.fd(), times) != 0) return from_errno(errno);
  // Written through before it takes the target's name, so a crash never leaves
  // the target half-written.
  if (fsync(tmp.fd()) != 0 || tmp.close() != 0) return write_error(errno);

  if (copy_rename_hook != nullptr) copy_rename_hook();
  // Cancelled while the copy was written through: the target stays as it was.
  if (copy_cancelled()) return ERROR_INTERRUPT;
  if ((option & DCPY_EXISTING) != 0) {
    if (rename(tmp.path().c_str(), dst.host.c_str()) != 0) return from_errno(errno, dst.host);
  } else if (rename_noreplace(tmp.path(), dst.host) != 0) {
    // Someone created the target meanwhile: it stays as it is.
    return errno == EEXIST ? ERROR_FILE_EXISTS : from_errno(errno, dst.host);
  }
  tmp.renamed();
  return NO_ERROR;
} catch (...) {
  return ERROR_NOT_ENOUGH_MEMORY;
}

APIRET DosMove(PCSZ pszOld, PCSZ pszNew) try {
  dos::detail::forget_found();
  if (pszOld == nullptr || pszNew == nullptr) return ERROR_INVALID_PARAMETER;
  if (*pszOld == '\0') return ERROR_FILE_NOT_FOUND;
  if (*pszNew == '\0') return ERROR_PATH_NOT_FOUND;
  Resolved src, dst;
  APIRET rc = dos::detail::resolve_source(pszOld, src);
  if (rc != NO_ERROR) return rc;
  // The new name is used as typed, so that a rename can change letter case only.
  rc = dos::detail::resolve(pszNew, dst, false);
  if (rc != NO_ERROR) return rc;
  if (src.comps.empty() || dst.comps.empty()) return ERROR_ACCESS_DENIED;
  if (src.drive != dst.drive) return ERROR_NOT_SAME_DEVICE;

  struct stat sst;
  if (lstat(src.host.c_str(), &sst) != 0) return from_errno(errno, src.host);

  std::string src_dir = dos::detail::parent_of(src.host);
  std::string dst_dir = dos::detail::parent_of(dst.host);
  std::string src_name = dos::detail::base_of(src.host);
  const std::string& typed = dst.comps.back();
  struct stat sd, dd;
  if (stat(dst_dir.c_str(), &dd) != 0 || !S_ISDIR(dd.st_mode)) return ERROR_PATH_NOT_FOUND;
  bool same_dir = stat(src_dir.c_str(), &sd) == 0 && same_file(sd, dd);

  struct stat tst;
  if (lstat(dst.host.c_str(), &tst) == 0) {
    // The same entry under the same name: nothing to do. Any other existing
    // entry, a second hard link of the source included, is never replaced.
    if (same_dir && typed == src_name) return NO_ERROR;
    return ERROR_ACCESS_DENIED;
  }
  if (errno != ENOENT) return from_errno(errno, dst.host);
  std::optional<std::string> other = dos::detail::find_without_case(dst_dir, typed);
  if (other && !(same_dir && *other == src_name)) {
    // Another file already carries this name in another letter case.
    return ERROR_ACCESS_DENIED;
  }
  if (rename_noreplace(src.host, dst.host) != 0) {
    if (errno == EXDEV && S_ISREG(sst.st_mode)) {
      // Across file systems: a copy (attributes and all) and then the delete,
      // refused at once when the delete would be.
      struct stat fst;
      if (stat(src.host.c_str(), &fst) != 0) return from_errno(errno, src.host);
      if (no_write_permission(src.host, fst)) return ERROR_ACCESS_DENIED;
      rc = DosCopy(pszOld, pszNew, DCPY_FAILEAS);
      return rc != NO_ERROR ? rc : DosDelete(pszOld);
    }
    return errno == EEXIST ? ERROR_ACCESS_DENIED : from_errno(errno, dst.host);
  }
  return NO_ERROR;
} catch (...) {
  return ERROR_NOT_ENOUGH_MEMORY;
}

APIRET DosDelete(PCSZ pszFile) try {
  dos::detail::forget_found();
  if (pszFile == nullptr) return ERROR_INVALID_PARAMETER;
  if (*pszFile == '\0') return ERROR_FILE_NOT_FOUND;
  Resolved r;
  APIRET rc = dos::detail::resolve_source(pszFile, r);
  if (rc != NO_ERROR) return rc;
  struct stat st;
  if (lstat(r.host.c_str(), &st) != 0) return from_errno(errno, r.host);
  if (S_ISDIR(st.st_mode)) return ERROR_ACCESS_DENIED;
  // A read-only file is protected, as a copy never replaces one.
  if (S_ISREG(st.st_mode) && no_write_permission(r.host, st)) return ERROR_ACCESS_DENIED;
  if (unlink(r.host.c_str()) != 0) return from_errno(errno, r.host);
  return NO_ERROR;
} catch (...) {
  return ERROR_NOT_ENOUGH_MEMORY;
}
