// Reading files (DosOpen, DosRead, DosClose) and file status (DosStat).
#include <cerrno>
#include <map>

#include <fcntl.h>

#include "dos_internal.h"

namespace dos::detail {

// Opens existing regular files for reading behind numeric handles, and reports the status of
// paths. An open resolves the path, gets a verified descriptor from open_regular and stores it in
// one process-wide map; reads and closes then look the handle up there. Status queries need no
// handle: both variants share stat_path, which differs only in whether a final link is followed.
// The entry points turn exceptions into an error code, so none reaches the caller.
APIRET open_regular(const std::string& host, UniqueFd& fd, struct stat& st) {
  // Checked before opening, so a FIFO or device is never opened at all; the
  // open cannot block even if the entry is swapped for one meanwhile.
  if (stat(host.c_str(), &st) != 0) return from_errno(errno, host);
  if (!S_ISREG(st.st_mode)) return ERROR_ACCESS_DENIED;
  UniqueFd f(open(host.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!f) return from_errno(errno, host);
  struct stat now;
  if (fstat(f.get(), &now) != 0) return from_errno(errno);
  // Device and inode must match the first stat, so even another regular file put under the name in
  // between is refused.
  if (!S_ISREG(now.st_mode) || now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
    return ERROR_ACCESS_DENIED;
  }
  int fl = fcntl(f.get(), F_GETFL);
  // Later reads should block normally. A failure here is ignored and the file is still handed out.
  if (fl >= 0) fcntl(f.get(), F_SETFL, fl & ~O_NONBLOCK);
  // The caller gets the status of the file actually opened, not the earlier one by name.
  st = now;
  fd = std::move(f);
  return NO_ERROR;
}

}  // namespace dos::detail

namespace {

using dos::detail::UniqueFd;

std::map<HFILE, UniqueFd>& open_files() {
  static std::map<HFILE, UniqueFd> files;
  return files;
}

HFILE next_file_handle() {
  // Handles count up from 0x100, then 0x101, and so on. After a wrap, 0 and numbers still open are
  // skipped, so a live entry is not reused.
  static HFILE next = 0x100;
  while (next == 0 || open_files().count(next) != 0) ++next;
  return next++;
}

void fill_status(const struct stat& st, DOSSTAT* out) {
  out->size = static_cast<int64_t>(st.st_size);
  out->mtime = static_cast<int64_t>(st.st_mtime);
  out->kind = S_ISDIR(st.st_mode) ? DOSSTAT_DIRECTORY
              : S_ISREG(st.st_mode) ? DOSSTAT_REGULAR
                                    : DOSSTAT_OTHER;
  // One write bit for anyone is enough to count as writable: mode 0444 gives FILE_READONLY, 0464
  // gives FILE_NORMAL.
  out->attr = (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 ? FILE_READONLY : FILE_NORMAL;
  out->dev = static_cast<uint64_t>(st.st_dev);
  out->ino = static_cast<uint64_t>(st.st_ino);
}

APIRET stat_path(PCSZ path, DOSSTAT* out, bool follow) try {
  dos::detail::check_owner("DosStat");
  if (path == nullptr || out == nullptr) return ERROR_INVALID_PARAMETER;
  if (*path == '\0') return ERROR_PATH_NOT_FOUND;
  struct stat st;
  if (dos::detail::take_found(path, follow, st)) {
    fill_status(st, out);
    return NO_ERROR;
  }
  dos::detail::Resolved r;
  APIRET rc = dos::detail::resolve(path, r);
  if (rc != NO_ERROR) return rc;
  // An lstat already made by resolve is reused, unless it describes a link that must be followed;
  // that needs a fresh stat.
  if (r.have_lstat && (!follow || !S_ISLNK(r.lstat_of_host.st_mode))) {
    st = r.lstat_of_host;
  } else if ((follow ? stat(r.host.c_str(), &st) : lstat(r.host.c_str(), &st)) != 0) {
    return dos::detail::from_errno(errno, r.host);
  }
  fill_status(st, out);
  return NO_ERROR;
} catch (...) {
  return ERROR_NOT_ENOUGH_MEMORY;
}

}  // namespace

APIRET DosOpen(PCSZ pszFileName, PHFILE pHf, PULONG pulAction, ULONG /*cbFile*/,
               ULONG /*ulAttribute*/, ULONG fsOpenFlags, ULONG fsOpenMode,
               PVOID /*peaop2*/) try {
  dos::detail::check_owner("DosOpen");
  if (pszFileName == nullptr || pHf == nullptr || pulAction == nullptr) {
    return ERROR_INVALID_PARAMETER;
  }
  // This layer opens existing files for reading only; nothing is created or written.
  if (fsOpenFlags != (OPEN_ACTION_FAIL_IF_NEW | OPEN_ACTION_OPEN_IF_EXISTS) ||
      (fsOpenMode & 0x0007) != OPEN_ACCESS_READONLY) {
    return ERROR_INVALID_PARAMETER;
  }
  if (*pszFileName == '\0') return ERROR_FILE_NOT_FOUND;
  dos::detail::Resolved r;
  APIRET rc = dos::detail::resolve(pszFileName, r);
  if (rc != NO_ERROR) return rc;
  UniqueFd fd;
  struct stat st;
  rc = dos::detail::open_regular(r.host, fd, st);
  if (rc != NO_ERROR) return rc;
  // The outputs are set only after the map owns the descriptor, so a failed open leaves them
  // untouched.
  HFILE h = next_file_handle();
  open_files().emplace(h, std::move(fd));
  *pHf = h;
  *pulAction = FILE_OPEN;
  return NO_ERROR;
} catch (...) {
  return ERROR_NOT_ENOUGH_MEMORY;
}

APIRET DosRead(HFILE hFile, PVOID pBuffer, ULONG cbRead, PULONG pcbActual) try {
  dos::detail::check_owner("DosRead");
  auto it = open_files().find(hFile);
  if (it == open_files().end()) return ERROR_INVALID_HANDLE;
  if (pcbActual == nullptr || (pBuffer == nullptr && cbRead != 0)) {
    return ERROR_INVALID_PARAMETER;
  }
  char* p = static_cast<char*>(pBuffer);
  ULONG done = 0;
  // Short reads are continued until the buffer is full or the file ends. With cbRead 100 and 60
  // bytes left, the passes return 60 and 0, and the result is NO_ERROR with a count of 60.
  while (done < cbRead) {
    ssize_t n = read(it->second.get(), p + done, cbRead - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      *pcbActual = 0;
      // Bytes from earlier passes may already be in the buffer and the file position has moved,
      // though the count says 0.
      return ERROR_READ_FAULT;
    }
    if (n == 0) break;
    done += static_cast<ULONG>(n);
  }
  *pcbActual = done;
  return NO_ERROR;
} catch (...) {
  return ERROR_NOT_ENOUGH_MEMORY;
}

APIRET DosClose(HFILE hFile) try {
  dos::detail::check_owner("DosClose");
  // Erasing the entry destroys its UniqueFd, which closes the file; a second close of the same
  // handle finds nothing and reports it invalid.
  return open_files().erase(hFile) != 0 ? NO_ERROR : ERROR_INVALID_HANDLE;
} catch (...) {
  return ERROR_NOT_ENOUGH_MEMORY;
}

APIRET DosStat(PCSZ pszPath, DOSSTAT* pStat) { return stat_path(pszPath, pStat, true); }

APIRET DosStatNoFollow(PCSZ pszPath, DOSSTAT* pStat) { return stat_path(pszPath, pStat, false); }
