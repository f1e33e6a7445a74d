// Directory search: DosFindFirst, DosFindNext, DosFindClose over a host
// directory stream, one entry per call.
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>

#include <dirent.h>
#include <fcntl.h>

#include "dos_internal.h"
#include "status_ahead.h"

namespace {

using dos::detail::AheadEntry;
using dos::detail::Resolved;
using dos::detail::StatusBatch;

// A search reads the status of its first entries as they are asked for; past
// these it reads them a batch ahead, helped by a second thread.
constexpr size_t kEntriesAlone = 256;
constexpr size_t kBatchEntries = 512;

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

// One entry as read from the directory, with the status behind it.
struct Entry {
  FILEFINDBUF3 buf;
  struct stat st;
  bool followed;
};

// The batch being delivered and the next one, whose statuses are being read.
struct Ahead {
  explicit Ahead(int dir_fd) : one(dir_fd), two(dir_fd) {}
  StatusBatch one, two;
  StatusBatch* current = &one;
  StatusBatch* coming = &two;
  size_t next_out = 0;
};

struct Search {
  std::unique_ptr<DIR, DirCloser> dir;
  std::string pattern;
  ULONG mask = 0;
  int dots_left = 0;  // "." and ".." still to come (none at a drive's root)
  bool ended = false;
  bool has_pending = false;
  Entry pending{};  // an entry the caller's buffer had no room for
  int drive = 0;
  std::string dir_host;
  size_t names_alone = 0;  // names whose status was read as they were asked for
  std::unique_ptr<Ahead> ahead;  // after the directory's fd: gone before it closes
};

std::map<HDIR, std::unique_ptr<Search>>& searches() {
  static std::map<HDIR, std::unique_ptr<Search>> s;
  return s;
}

HDIR next_handle() {
  // Handles are not reused during a run, so a stale one is never taken for a new search.
  static HDIR next = 2;
  while (next == HDIR_CREATE || next < 2 || searches().count(next) != 0) ++next;
  return next++;
}

char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// "*" and "?" wildcards without regard to ASCII case.
bool wild_match(std::string_view pat, std::string_view name) {
  size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
  while (n < name.size()) {
    // A star in the pattern is always a wildcard, even over a name's own '*'.
    if (p < pat.size() && pat[p] == '*') {
      star = p++;
      mark = n;
    } else if (p < pat.size() && (pat[p] == '?' || fold(pat[p]) == fold(name[n]))) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pat.size() && pat[p] == '*') ++p;
  return p == pat.size();
}

// As on the original system, "*.*" takes every name, and "x.*" also takes "x".
bool pattern_match(std::string_view pat, std::string_view name) {
  if (pat == "*.*" || pat == "*") return true;
  if (wild_match(pat, name)) return true;
  if (pat.size() >= 2 && pat.substr(pat.size() - 2) == ".*") {
    return wild_match(pat.substr(0, pat.size() - 2), name);
  }
  return false;
}

void to_fdate_ftime(time_t t, FDATE& d, FTIME& tm_out) {
  struct tm tm;
  d = FDATE{};
  tm_out = FTIME{};
  if (localtime_r(&t, &tm) == nullptr) return;
  int year = tm.tm_year + 1900 - 1980;
  if (year < 0) {
    // Before the calendar the entry format can hold: show its first day.
    d.day = 1;
    d.month = 1;
    return;
  }
  if (year > 127) year = 127;
  d.day = static_cast<USHORT>(tm.tm_mday) & 0x1F;
  d.month = static_cast<USHORT>(tm.tm_mon + 1) & 0x0F;
  d.year = static_cast<USHORT>(year) & 0x7F;
  tm_out.twosecs = static_cast<USHORT>(tm.tm_sec / 2) & 0x1F;
  tm_out.minutes = static_cast<USHORT>(tm.tm_min) & 0x3F;
  tm_out.hours = static_cast<USHORT>(tm.tm_hour) & 0x1F;
}

ULONG attributes_of(std::string_view name, const struct stat& st) {
  ULONG attr = FILE_NORMAL;
  if (S_ISDIR(st.st_mode)) {
    attr |= FILE_DIRECTORY;
  } else if (!S_ISREG(st.st_mode)) {
    attr |= FILE_SYSTEM;  // FIFOs, sockets, devices, dangling links
  }
  if (name.size() > 1 && name[0] == '.' && name != "..") attr |= FILE_HIDDEN;
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) attr |= FILE_READONLY;
  return attr;
}

// Only the fixed part and the name are written: a caller receives no more.
void fill_entry(std::string_view name, const struct stat& st, ULONG attr, FILEFINDBUF3& e) {
  std::memset(&e, 0, offsetof(FILEFINDBUF3, achName));
  to_fdate_ftime(st.st_mtime, e.fdateLastWrite, e.ftimeLastWrite);
  e.fdateCreation = e.fdateLastWrite;
  e.ftimeCreation = e.ftimeLastWrite;
  if (st.st_atime == st.st_mtime) {
    e.fdateLastAccess = e.fdateLastWrite;
    e.ftimeLastAccess = e.ftimeLastWrite;
  } else {
    to_fdate_ftime(st.st_atime, e.fdateLastAccess, e.ftimeLastAccess);
  }
  if (!S_ISDIR(st.st_mode)) {
    e.cbFile = static_cast<int64_t>(st.st_size);
    e.cbFileAlloc = static_cast<int64_t>(st.st_blocks) * 512;
  }
  e.attrFile = attr;
  e.cchName = static_cast<UCHAR>(name.size());
  std::memcpy(e.achName, name.data(), name.size());
  e.achName[name.size()] = '\0';
}

size_t entry_size(const FILEFINDBUF3& e) {
  return offsetof(FILEFINDBUF3, achName) + e.cchName + 1;
}

// The next name of the directory that the search's pattern takes.
bool next_name(Search& s, std::string_view& name) {
  for (;;) {
    // A directory entry's name stays valid until the next read of the directory.
    if (s.dots_left > 0) {
      name = s.dots_left == 2 ? "." : "..";
      --s.dots_left;
    } else {
      errno = 0;
      dirent* d = readdir(s.dir.get());
      if (d == nullptr) return false;
      name = d->d_name;
      if (name == "." || name == "..") continue;
      // A drive path cannot name these, so they are never shown. A name such as
      // "c:x" would be read as a drive when used relative to its directory.
      if (name.find('\\') != std::string_view::npos || name.size() >= CCHMAXPATHCOMP) continue;
      if (name.size() >= 2 && name[1] == ':' &&
          ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
        continue;
      }
    }
    if (pattern_match(s.pattern, name)) return true;
  }
}

// Fills the coming batch with the next names and offers it to the helper.
void read_coming(Search& s, Ahead& a, std::string_view first = {}) {
  a.coming->clear();
  if (!first.empty()) a.coming->add(first);
  std::string_view name;
  while (a.coming->size() < kBatchEntries && next_name(s, name)) a.coming->add(name);
  if (a.coming->size() != 0) a.coming->start();
}

// The next entry whose status was read ahead, with its name; nullptr at the end.
const AheadEntry* next_ahead(Search& s, const char*& name) {
  Ahead& a = *s.ahead;
  while (a.next_out == a.current->size()) {
    if (a.coming->size() == 0) return nullptr;
    a.coming->finish();
    std::swap(a.current, a.coming);
    a.next_out = 0;
    read_coming(s, a);
  }
  size_t i = a.next_out++;
  name = a.current->name(i);
  return &a.current->at(i);
}

// The next entry of the search that matches its pattern and attribute mask.
APIRET next_entry(Search& s, Entry& out) {
  const ULONG special = FILE_HIDDEN | FILE_SYSTEM | FILE_DIRECTORY;
  const int fd = dirfd(s.dir.get());
  for (;;) {
    std::string_view name;
    AheadEntry fresh;
    const AheadEntry* status = &fresh;
    if (s.ahead) {
      const char* ahead_name = nullptr;
      const AheadEntry* e = next_ahead(s, ahead_name);
      if (e == nullptr) return ERROR_NO_MORE_FILES;
      name = std::string_view(ahead_name, e->name_size);
      if (s.ahead->current->outdated()) {
        // Files changed through these services since: read the status as it is now.
        dos::detail::read_entry_status(fd, ahead_name, fresh);
      } else {
        status = e;
      }
    } else {
      if (!next_name(s, name)) return ERROR_NO_MORE_FILES;
      if (++s.names_alone > kEntriesAlone) {
        s.ahead = std::make_unique<Ahead>(fd);
        read_coming(s, *s.ahead, name);
        continue;
      }
      // name.data() is terminated: a directory entry's name or a literal.
      dos::detail::read_entry_status(fd, name.data(), fresh);
    }
    if (!status->present) continue;  // gone since the directory was read
    ULONG attr = attributes_of(name, status->st);
    if ((attr & special & ~s.mask) != 0) continue;
    out.st = status->st;
    out.followed = status->followed;
    fill_entry(name, out.st, attr, out.buf);
    return NO_ERROR;
  }
}

APIRET deliver(Search& s, PVOID buf, ULONG cb, PULONG count) {
  Entry e;
  if (s.has_pending) {
    e = s.pending;
  } else {
    if (s.ended) return ERROR_NO_MORE_FILES;
    APIRET rc = next_entry(s, e);
    if (rc != NO_ERROR) {
      s.ended = true;
      return rc;
    }
  }
  size_t size = entry_size(e.buf);
  if (cb < size) {
    s.pending = e;
    s.has_pending = true;
    return ERROR_BUFFER_OVERFLOW;
  }
  s.has_pending = false;
  std::memcpy(buf, &e.buf, size);
  *count = 1;
  dos::detail::remember_found(s.drive, s.dir_host, e.buf.achName, e.st, e.followed);
  return NO_ERROR;
}

}  // namespace

namespace dos::detail {
namespace {

struct FoundStatus {
  bool valid = false;
  bool followed = false;
  int drive = 0;
  const std::string* dir_host = nullptr;  // the open search's
  size_t name_size = 0;
  char name[CCHMAXPATHCOMP];
  struct stat st {};
};

FoundStatus& found_status() {
  static FoundStatus f;
  return f;
}

}  // namespace

void remember_found(int drive, const std::string& dir_host, std::string_view name,
                    const struct stat& st, bool followed) {
  FoundStatus& f = found_status();
  f.valid = false;
  if (name.size() >= sizeof f.name) return;  // nothing kept; read again when asked for
  std::memcpy(f.name, name.data(), name.size());
  f.name_size = name.size();
  f.dir_host = &dir_host;
  f.drive = drive;
  f.st = st;
  f.followed = followed;
  f.valid = true;
}

bool take_found(const char* path, bool follow, struct stat& st) {
  FoundStatus& f = found_status();
  if (!f.valid || f.followed != follow) return false;
  std::string_view p(path);
  if (p != std::string_view(f.name, f.name_size) || p == "." || p == ".." ||
      p.find_first_of("\\/") != std::string_view::npos || (p.size() >= 2 && p[1] == ':')) {
    return false;
  }
  if (!current_dir_is(f.drive, *f.dir_host)) return false;
  f.valid = false;
  st = f.st;
  return true;
}

void forget_found() {
  found_status().valid = false;
  note_files_changed();
}

}  // namespace dos::detail

APIRET DosFindFirst(PCSZ pszFileSpec, PHDIR phdir, ULONG flAttribute, PVOID pfindbuf,
                    ULONG cbBuf, PULONG pcFileNames, ULONG ulInfoLevel) try {
  dos::detail::check_owner("DosFindFirst");
  if (pszFileSpec == nullptr || phdir == nullptr || pfindbuf == nullptr ||
      pcFileNames == nullptr || *pcFileNames == 0 || ulInfoLevel != FIL_STANDARD) {
    return ERROR_INVALID_PARAMETER;
  }
  if (*phdir != HDIR_CREATE && searches().count(*phdir) == 0) return ERROR_INVALID_HANDLE;

  // The last component is the pattern, the rest names the directory.
  std::string spec(pszFileSpec);
  size_t start = (spec.size() >= 2 && spec[1] == ':') ? 2 : 0;
  size_t sep = spec.find_last_of("\\/");
  std::string dir_text, pattern;
  if (sep == std::string::npos || sep < start) {
    dir_text = spec.substr(0, start);
    pattern = spec.substr(start);
  } else {
    dir_text = spec.substr(0, sep + 1);
    pattern = spec.substr(sep + 1);
  }
  if (pattern.empty()) return ERROR_PATH_NOT_FOUND;

  Resolved r;
  APIRET rc = dos::detail::resolve(dir_text.c_str(), r);
  if (rc != NO_ERROR) return rc;

  auto s = std::make_unique<Search>();
  s->dir.reset(opendir(r.host.c_str()));
  if (!s->dir) {
    int err = errno;
    return err == ENOENT || err == ENOTDIR ? ERROR_PATH_NOT_FOUND
                                           : dos::detail::from_errno(err);
  }
  s->pattern = pattern;
  s->mask = flAttribute;
  s->dots_left = r.comps.empty() ? 0 : 2;
  s->drive = r.drive;
  s->dir_host = r.host;

  ULONG count = 0;
  rc = deliver(*s, pfindbuf, cbBuf, &count);
  if (rc != NO_ERROR) return rc;  // no search stays open after a failed start

  HDIR h = *phdir == HDIR_CREATE ? next_handle() : *phdir;
  searches()[h] = std::move(s);
  *phdir = h;
  *pcFileNames = count;
  return NO_ERROR;
} catch (...) {
  return ERROR_NOT_ENOUGH_MEMORY;
}

APIRET DosFindNext(HDIR hDir, PVOID pfindbuf, ULONG cbfindbuf, PULONG pcFilenames) try {
  dos::detail::check_owner("DosFindNext");
  auto it = searches().find(hDir);
  if (it == searches().end()) return ERROR_INVALID_HANDLE;
  if (pfindbuf == nullptr || pcFilenames == nullptr) return ERROR_INVALID_PARAMETER;
  ULONG count = 0;
  APIRET rc = deliver(*it->second, pfindbuf, cbfindbuf, &count);
  if (rc != NO_ERROR) return rc;
  *pcFilenames = count;
  return NO_ERROR;
} catch (...) {
  return ERROR_NOT_ENOUGH_MEMORY;
}

APIRET DosFindClose(HDIR hDir) try {
  dos::detail::check_owner("DosFindClose");
  dos::detail::forget_found();
  return searches().erase(hDir) != 0 ? NO_ERROR : ERROR_INVALID_HANDLE;
} catch (...) {
  return ERROR_NOT_ENOUGH_MEMORY;
}
