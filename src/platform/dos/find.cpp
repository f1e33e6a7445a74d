// Directory search: DosFindFirst, DosFindNext, DosFindClose over a host
// directory stream, one entry per call.
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <vector>

#include <dirent.h>
#include <fcntl.h>

#include "dos_internal.h"
#include "local_time.h"
#include "status_ahead.h"

namespace {

using dos::detail::AheadEntry;
using dos::detail::Resolved;
using dos::detail::StatusBatch;

// A search reads the status of its first entries as they are asked for; past
// these the helper threads read its names and their statuses ahead of the
// caller, at most kRingBatches batches of kBatchEntries, so that no status
// delivered was read more than that many entries before.
constexpr size_t kEntriesAlone = 256;
constexpr size_t kBatchEntries = 128;
constexpr size_t kRingBatches = 8;
static_assert(kRingBatches <= dos::detail::NameSource::kWaiting);

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

// One entry as read from the directory, with the status behind it.
struct Entry {
  FILEFINDBUF3 buf;
  struct stat st;
  bool followed;
};

struct Ahead;

struct Search {
  Search() = default;
  ~Search();  // where Ahead is known
  Search(const Search&) = delete;
  Search& operator=(const Search&) = delete;

  std::unique_ptr<DIR, DirCloser> dir;
  std::string pattern;
  ULONG mask = 0;
  int dots_left = 0;  // "." and ".." still to come (none at a drive's root)
  bool ended = false;
  bool names_ended = false;  // the directory read to its end (by whoever reads the names)
  bool has_pending = false;
  Entry pending{};  // an entry the caller's buffer had no room for
  int drive = 0;
  std::string dir_host;
  size_t names_alone = 0;  // names whose status was read as they were asked for
  dos::LocalClock clock;   // the entries' dates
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

void to_fdate_ftime(dos::LocalClock& clock, int64_t t, FDATE& d, FTIME& tm_out) {
  dos::LocalFields tm;
  d = FDATE{};
  tm_out = FTIME{};
  if (!clock.convert(t, tm)) return;
  int year = tm.year - 1980;
  if (year < 0) {
    // Before the calendar the entry format can hold: show its first day.
    d.day = 1;
    d.month = 1;
    return;
  }
  if (year > 127) year = 127;
  d.day = static_cast<USHORT>(tm.day) & 0x1F;
  d.month = static_cast<USHORT>(tm.month) & 0x0F;
  d.year = static_cast<USHORT>(year) & 0x7F;
  tm_out.twosecs = static_cast<USHORT>(tm.second / 2) & 0x1F;
  tm_out.minutes = static_cast<USHORT>(tm.minute) & 0x3F;
  tm_out.hours = static_cast<USHORT>(tm.hour) & 0x1F;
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
void fill_entry(dos::LocalClock& clock, std::string_view name, const struct stat& st, ULONG attr,
                FILEFINDBUF3& e) {
  std::memset(&e, 0, offsetof(FILEFINDBUF3, achName));
  to_fdate_ftime(clock, st.st_mtime, e.fdateLastWrite, e.ftimeLastWrite);
  e.fdateCreation = e.fdateLastWrite;
  e.ftimeCreation = e.ftimeLastWrite;
  if (st.st_atime == st.st_mtime) {
    e.fdateLastAccess = e.fdateLastWrite;
    e.ftimeLastAccess = e.ftimeLastWrite;
  } else {
    to_fdate_ftime(clock, st.st_atime, e.fdateLastAccess, e.ftimeLastAccess);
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

// Reads the search's next names into batch; on whichever thread reads them
// (one at a time: the helpers hand its directory stream on).
void fill_names(void* context, StatusBatch& b) {
  Search& s = *static_cast<Search*>(context);
  std::string_view name;
  while (!b.full() && !s.names_ended) {
    if (!next_name(s, name)) {
      s.names_ended = true;
      break;
    }
    b.add(name);  // always room: a name is shorter than CCHMAXPATHCOMP
  }
}

// A ring of batches: the one being delivered and the next ones, whose names
// and statuses are being read.
struct Ahead {
  Ahead(Search& s, int dir_fd) {
    source.fill = fill_names;
    source.context = &s;
    for (size_t i = 0; i < kRingBatches; ++i) {
      batches.push_back(std::make_unique<StatusBatch>(dir_fd));
      batches.back()->reserve(kBatchEntries, kBatchEntries * CCHMAXPATHCOMP);
    }
    dos::detail::open_names(source);
  }
  // No helper reads names into a batch once it is closed; the batches then
  // wait for any still reading statuses as they go.
  ~Ahead() { dos::detail::close_names(source); }
  Ahead(const Ahead&) = delete;
  Ahead& operator=(const Ahead&) = delete;

  dos::detail::NameSource source;
  std::vector<std::unique_ptr<StatusBatch>> batches;
  size_t current = 0;
  size_t next_out = 0;
  StatusBatch& at(size_t i) { return *batches[i % batches.size()]; }
};

Search::~Search() = default;

// Starts reading ahead: every batch of the ring offered, the first with the
// name just read.
void start_ahead(Search& s, std::string_view first) {
  s.ahead = std::make_unique<Ahead>(s, dirfd(s.dir.get()));
  Ahead& a = *s.ahead;
  for (size_t i = 0; i < a.batches.size(); ++i) {
    a.at(i).clear();
    if (i == 0) a.at(i).add(first);
    a.at(i).start_filling(&a.source);
  }
  a.at(0).finish();
}

// The next entry whose status was read ahead, with its name; nullptr at the end.
const AheadEntry* next_ahead(Search& s, const char*& name, size_t& at) {
  Ahead& a = *s.ahead;
  while (a.next_out == a.at(a.current).size()) {
    // The delivered batch takes the names after the newest one.
    a.at(a.current).clear();
    a.at(a.current).start_filling(&a.source);
    ++a.current;
    a.at(a.current).finish();
    a.next_out = 0;
    if (a.at(a.current).size() == 0) return nullptr;
  }
  size_t i = a.next_out++;
  at = i;
  name = a.at(a.current).name(i);
  return &a.at(a.current).at(i);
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
      size_t at = 0;
      const AheadEntry* e = next_ahead(s, ahead_name, at);
      if (e == nullptr) return ERROR_NO_MORE_FILES;
      const StatusBatch& batch = s.ahead->at(s.ahead->current);
      name = std::string_view(ahead_name, batch.name_size(at));
      if (batch.outdated() || !batch.ready(at)) {
        // Files changed through these services since, or a helper is still at
        // it: the status as it is now.
        dos::detail::read_entry_status(fd, ahead_name, fresh);
      } else {
        status = e;
      }
    } else {
      if (!next_name(s, name)) return ERROR_NO_MORE_FILES;
      if (++s.names_alone > kEntriesAlone) {
        start_ahead(s, name);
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
    fill_entry(s.clock, name, out.st, attr, out.buf);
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
  // find_first_of would search the set once for each character of the name.
  if (p != std::string_view(f.name, f.name_size) || p == "." || p == ".." || p.find('\\') != std::string_view::npos ||
      p.find('/') != std::string_view::npos || (p.size() >= 2 && p[1] == ':')) {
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
