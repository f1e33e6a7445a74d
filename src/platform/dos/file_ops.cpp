// Changing the file system: DosCopy, DosMove, DosDelete. None of them ever
// replaces a file it was not asked to replace, and a copy never leaves a
// half-written target behind.
#include <cerrno>
#include <cstdio>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include "dos_internal.h"

namespace {

using dos::detail::from_errno;
using dos::detail::Resolved;
using dos::detail::UniqueFd;

int64_t write_fault_after = -1;
void (*copy_rename_hook)() = nullptr;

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

APIRET copy_contents(int from, int to) {
  std::vector<char> buf(128 * 1024);
  int64_t written = 0;
  for (;;) {
    ssize_t n = read(from, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return ERROR_READ_FAULT;
    }
    if (n == 0) return NO_ERROR;
    APIRET rc = write_all(to, buf.data(), static_cast<size_t>(n), written);
    if (rc != NO_ERROR) return rc;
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

}  // namespace

namespace dos {
void set_write_fault_after(int64_t bytes) { write_fault_after = bytes < 0 ? -1 : bytes; }
void set_copy_rename_hook(void (*hook)()) { copy_rename_hook = hook; }
}  // namespace dos

APIRET DosCopy(PCSZ pszOld, PCSZ pszNew, ULONG option) try {
  dos::detail::forget_found();
  if (pszOld == nullptr || pszNew == nullptr) return ERROR_INVALID_PARAMETER;
  // Appending is not offered; there are no extended attributes to lose on this host.
  if ((option & ~(DCPY_EXISTING | DCPY_FAILEAS)) != 0) return ERROR_INVALID_PARAMETER;
  if (*pszOld == '\0') return ERROR_FILE_NOT_FOUND;
  if (*pszNew == '\0') return ERROR_PATH_NOT_FOUND;
  Resolved src, dst;
  APIRET rc = dos::detail::resolve(pszOld, src);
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
  if (fchmod(tmp.fd(), sst.st_mode & (S_IRWXU | S_IRWXG | S_IRWXO | S_ISVTX)) != 0) {
    return from_errno(errno);
  }
  const struct timespec times[2] = {sst.st_atim, sst.st_mtim};
  if (futimens(tmp.fd(), times) != 0) return from_errno(errno);
  // Written through before it takes the target's name, so a crash never leaves
  // the target half-written.
  if (fsync(tmp.fd()) != 0 || tmp.close() != 0) return write_error(errno);

  if (copy_rename_hook != nullptr) copy_rename_hook();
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
  APIRET rc = dos::detail::resolve(pszOld, src);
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
  APIRET rc = dos::detail::resolve(pszFile, r);
  if (rc != NO_ERROR) return rc;
  struct stat st;
  if (lstat(r.host.c_str(), &st) != 0) return from_errno(errno, r.host);
  if (S_ISDIR(st.st_mode)) return ERROR_ACCESS_DENIED;
  if (unlink(r.host.c_str()) != 0) return from_errno(errno, r.host);
  return NO_ERROR;
} catch (...) {
  return ERROR_NOT_ENOUGH_MEMORY;
}
