// The drive table: which host directory each drive letter stands for, the
// current drive and each drive's current directory, and the resolution of drive
// paths into host paths.
#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <dirent.h>
#include <fcntl.h>

#include "dos_internal.h"

namespace dos::detail {
namespace {

// Turns drive paths into host paths against one table that the whole process shares, created at
// its first use. resolve() takes a path's drive and components from the text, completes relative
// ones from that drive's cur, and matches them with host entries; the Dos services then work on
// the host text it returns. drive_of_host() goes the other way, from a host path to a drive and
// the components below its root. Services that change directory move the process first and write
// the table last, so a failed call leaves the table as it was.
struct Drive {
  bool mapped = false;
  std::string root;               // canonical host directory, no trailing "/" except "/"
  std::vector<std::string> cur;   // host names of the current directory's components
};

struct DriveTable {
  // Index 0 is left unused so that a drive number serves directly as the index.
  std::array<Drive, 27> drives;   // index 1 = A
  int current = 3;
};

bool is_sep(char c) { return c == '\\' || c == '/'; }

// Works on the text alone and follows no links: "/a//b/./../c" gives a and c. A ".." with nothing
// before it is dropped, so the result cannot climb above "/".
std::vector<std::string> split_host(std::string_view path) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view c = path.substr(i, j - i);
    if (c == "..") {
      if (!out.empty()) out.pop_back();
    } else if (!c.empty() && c != ".") {
      out.emplace_back(c);
    }
    i = j + 1;
  }
  return out;
}

// The drive whose root holds host (longest root wins) and the components below it.
int drive_of_host(const DriveTable& t, std::string_view host, std::vector<std::string>& below) {
  if (host.empty() || host[0] != '/') return 0;
  std::vector<std::string> comps = split_host(host);
  int best = 0;
  size_t best_len = 0;
  for (int d = 1; d <= 26; ++d) {
    const Drive& dr = t.drives[d];
    if (!dr.mapped) continue;
    std::vector<std::string> rc = split_host(dr.root);
    if (rc.size() > comps.size() || !std::equal(rc.begin(), rc.end(), comps.begin())) continue;
    // The root "/" has no components, so its length 0 could not beat the initial best_len; the
    // test of best lets it in. Between equal roots the lower letter stays.
    if (best == 0 || rc.size() > best_len) {
      best = d;
      best_len = rc.size();
    }
  }
  if (best != 0) below.assign(comps.begin() + static_cast<long>(best_len), comps.end());
  return best;
}

// Whether these host names survive a trip through a drive path: a backslash would be read as a
// separator, and resolve() refuses a component of CCHMAXPATHCOMP bytes or more.
bool representable(const std::vector<std::string>& comps) {
  for (const std::string& c : comps) {
    if (c.find('\\') != std::string::npos || c.size() >= CCHMAXPATHCOMP) return false;
  }
  return true;
}

DriveTable& table() {
  static DriveTable t = [] {
    DriveTable init;
    init.drives[3].mapped = true;
    init.drives[3].root = "/";
    // The process's working directory becomes C:'s current directory.
    std::unique_ptr<char, decltype(&std::free)> cwd(getcwd(nullptr, 0), &std::free);
    // If the working directory cannot be read or cannot be written as a drive path, C: starts at
    // its root instead.
    if (cwd) {
      std::vector<std::string> below;
      int d = drive_of_host(init, cwd.get(), below);
      if (d != 0 && representable(below)) {
        init.current = d;
        init.drives[d].cur = below;
      }
    }
    return init;
  }();
  return t;
}

// The range check for drive numbers coming from callers; null means out of range or not mapped.
// The pointer leads into the shared table, so writing through it changes the drive.
Drive* mapped_drive(int d) {
  if (d < 1 || d > 26) return nullptr;
  Drive& dr = table().drives[d];
  return dr.mapped ? &dr : nullptr;
}

}  // namespace

// Folds A to Z only and independently of the locale. Other bytes must be equal, so accented
// letters in UTF-8 that differ in case stay different names.
bool equal_without_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

std::optional<std::string> find_without_case(const std::string& dir, std::string_view name) {
  std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), &closedir);
  if (!d) return std::nullopt;
  std::optional<std::string> best;
  while (dirent* e = readdir(d.get())) {
    std::string_view n(e->d_name);
    if (n == "." || n == "..") continue;
    // The smallest match is kept rather than the first one read: for "readme", "README" wins over
    // "Readme" because 'E' sorts before 'e'.
    if (equal_without_case(n, name) && (!best || n < *best)) best = std::string(n);
  }
  return best;
}

// Joins at most count components, so a caller can ask for a leading part of a path. The slash is
// added only where missing: root "/" with tmp gives "/tmp", root "/data" with x gives "/data/x".
std::string host_join(int drive, const std::vector<std::string>& comps, size_t count) {
  const Drive& dr = table().drives[drive];
  std::string out = dr.root;
  for (size_t i = 0; i < count && i < comps.size(); ++i) {
    if (out.empty() || out.back() != '/') out += '/';
    out += comps[i];
  }
  return out;
}

bool current_dir_is(int drive, std::string_view host) {
  const DriveTable& t = table();
  if (drive != t.current) return false;
  // Compared piece by piece as host_join would put it together, without building it.
  const Drive& dr = t.drives[drive];
  std::string_view rest = host;
  if (rest.substr(0, dr.root.size()) != dr.root) return false;
  rest.remove_prefix(dr.root.size());
  // Tells whether the separator before the next component was already consumed, which is so only
  // for the first one below a root ending in "/".
  bool sep = !dr.root.empty() && dr.root.back() == '/';
  for (const std::string& c : dr.cur) {
    if (!sep) {
      if (rest.empty() || rest[0] != '/') return false;
      rest.remove_prefix(1);
    }
    if (rest.substr(0, c.size()) != c) return false;
    rest.remove_prefix(c.size());
    sep = false;
  }
  // Leftover text means a longer name or a deeper path: with current directory "/data/a", the host
  // "/data/ab" still has "b" here.
  return rest.empty();
}

std::string parent_of(const std::string& host) {
  size_t p = host.find_last_of('/');
  if (p == std::string::npos) return ".";
  if (p == 0) return "/";
  return host.substr(0, p);
}

std::string base_of(const std::string& host) {
  size_t p = host.find_last_of('/');
  return p == std::string::npos ? host : host.substr(p + 1);
}

// A path that names nothing is no error: whatever cannot be matched is kept as typed and NO_ERROR
// returned, so a caller can create the file or report the host's own error.
APIRET resolve(const char* path, Resolved& out, bool resolve_last) {
  if (path == nullptr) return ERROR_INVALID_PARAMETER;
  DriveTable& t = table();
  std::string_view p(path);
  int drive = t.current;
  if (p.size() >= 2 && p[1] == ':' &&
      ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'))) {
    // Clearing bit 0x20 turns an ASCII letter into upper case: 'c' (0x63) becomes 'C' (0x43),
    // drive 3.
    drive = (p[0] & ~0x20) - 'A' + 1;
    p.remove_prefix(2);
  }
  Drive* dr = mapped_drive(drive);
  if (dr == nullptr) return ERROR_INVALID_DRIVE;

  std::vector<std::string> comps;
  size_t known = 0;  // leading components already holding host names
  // No leading separator, even after a drive letter, means relative: "D:x" starts from D's own
  // current directory, whichever drive is current.
  if (p.empty() || !is_sep(p[0])) {
    comps = dr->cur;
    known = comps.size();
  }
  size_t i = 0;
  while (i < p.size()) {
    size_t j = i;
    while (j < p.size() && !is_sep(p[j])) ++j;
    std::string_view c = p.substr(i, j - i);
    if (c == "..") {
      // A drive's root is as far up as a path can go.
      if (!comps.empty()) comps.pop_back();
      // Going up may remove names that came from the current directory. From a\b, the path "..\c"
      // drops known from 2 to 1, so c is looked up on the host while a is still taken as it is.
      known = std::min(known, comps.size());
    } else if (!c.empty() && c != ".") {
      if (c.size() >= CCHMAXPATHCOMP) return ERROR_FILENAME_EXCED_RANGE;
      comps.emplace_back(c);
    }
    i = j + 1;
  }

  // With resolve_last false the final component stays out of the lookup; the test for an empty
  // list keeps the unsigned subtraction from wrapping.
  size_t last = resolve_last ? comps.size() : (comps.empty() ? 0 : comps.size() - 1);
  if (last > known) {
    // Where the path exists as given, each component is its own host entry:
    // one status read answers for all of them.
    std::string whole = host_join(drive, comps, last);
    struct stat st;
    if (lstat(whole.c_str(), &st) == 0) {
      // When the last component was held back, this status belongs to its parent and must not be
      // handed out as the status of host.
      if (last == comps.size()) {
        out.have_lstat = true;
        out.lstat_of_host = st;
      }
      out.drive = drive;
      out.comps = std::move(comps);
      out.host = last == out.comps.size() ? std::move(whole) : host_join(drive, out.comps, out.comps.size());
      return NO_ERROR;
    }
  }
  std::string dir = host_join(drive, comps, known);
  for (size_t k = known; k < last; ++k) {
    std::string exact = dir;
    if (exact.back() != '/') exact += '/';
    exact += comps[k];
    struct stat st;
    if (lstat(exact.c_str(), &st) != 0) {
      // Only a missing name is worth a search without case. Other errors, such as a component that
      // is a file or a folder that may not be searched, end the matching with the rest as typed.
      if (errno != ENOENT) break;
      std::optional<std::string> other = find_without_case(dir, comps[k]);
      // Nothing of that name: this and the following components stay as given.
      if (!other) break;
      // The host's spelling replaces the typed one, so cur and later joins carry real names. No
      // status is read for this entry here; if it is the last, have_lstat stays false.
      comps[k] = *other;
      exact = dir;
      if (exact.back() != '/') exact += '/';
      exact += comps[k];
    } else if (k + 1 == comps.size()) {
      out.have_lstat = true;
      out.lstat_of_host = st;
    }
    dir = std::move(exact);
  }
  out.drive = drive;
  out.comps = std::move(comps);
  // Built again from all components, since dir stops at the last one that was matched.
  out.host = host_join(drive, out.comps, out.comps.size());
  return NO_ERROR;
}

APIRET from_errno(int err, const std::string& host) {
  switch (err) {
    case ENOENT: {
      if (host.empty()) return ERROR_FILE_NOT_FOUND;
      struct stat st;
      std::string parent = parent_of(host);
      // For a missing "/tmp/no/f" the parent "/tmp/no" is missing too, so the path is at fault; if
      // "/tmp/no" is a directory, only the file is. Without a host text the answer is always file
      // not found.
      if (stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return ERROR_FILE_NOT_FOUND;
      return ERROR_PATH_NOT_FOUND;
    }
    case ENOTDIR:
    case ELOOP:
      return ERROR_PATH_NOT_FOUND;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return ERROR_DISK_FULL;
    case EXDEV:
      return ERROR_NOT_SAME_DEVICE;
    case EEXIST:
      return ERROR_FILE_EXISTS;
    case EBUSY:
    case ETXTBSY:
      return ERROR_SHARING_VIOLATION;
    default:
      return ERROR_ACCESS_DENIED;
  }
}

}  // namespace dos::detail

using dos::detail::table;

APIRET DosQueryCurrentDisk(PULONG pdisknum, PULONG plogical) try {
  dos::detail::check_owner("DosQueryCurrentDisk");
  if (pdisknum == nullptr || plogical == nullptr) return ERROR_INVALID_PARAMETER;
  auto& t = table();
  ULONG map = 0;
  for (int d = 1; d <= 26; ++d) {
    // Bit 0 stands for A:, so with only C: mapped the map is 4.
    if (t.drives[d].mapped) map |= 1UL << (d - 1);
  }
  *pdisknum = static_cast<ULONG>(t.current);
  *plogical = map;
  return NO_ERROR;
} catch (...) {
  return ERROR_NOT_ENOUGH_MEMORY;
}

APIRET DosQueryCurrentDir(ULONG disknum, PBYTE pBuf, PULONG pcbBuf) try {
  dos::detail::check_owner("DosQueryCurrentDir");
  if (pcbBuf == nullptr) return ERROR_INVALID_PARAMETER;
  auto& t = table();
  // 0 asks for the current drive. Larger numbers are capped at 27, which mapped_drive() refuses,
  // before the cast to int could change their value.
  int d = disknum == 0 ? t.current : static_cast<int>(std::min<ULONG>(disknum, 27));
  auto* dr = dos::detail::mapped_drive(d);
  if (dr == nullptr) return ERROR_INVALID_DRIVE;
  std::string text;
  for (const std::string& c : dr->cur) {
    if (!text.empty()) text += '\\';
    text += c;
  }
  ULONG need = static_cast<ULONG>(text.size() + 1);
  // The size includes the terminating zero: "tmp\x" needs 6 bytes and a drive's root, an empty
  // text, needs 1. A call with a null buffer is thus a way to learn the size.
  if (pBuf == nullptr || *pcbBuf < need) {
    *pcbBuf = need;
    return ERROR_BUFFER_OVERFLOW;
  }
  std::memcpy(pBuf, text.c_str(), need);
  return NO_ERROR;
} catch (...) {
  return ERROR_NOT_ENOUGH_MEMORY;
}

APIRET DosSetDefaultDisk(ULONG disknum) try {
  dos::detail::check_owner("DosSetDefaultDisk");
  auto& t = table();
  int d = static_cast<int>(std::min<ULONG>(disknum, 27));
  auto* dr = dos::detail::mapped_drive(d);
  if (dr == nullptr) return ERROR_INVALID_DRIVE;
  std::string host = dos::detail::host_join(d, dr->cur, dr->cur.size());
  if (chdir(host.c_str()) != 0) {
    // The current directory went away meanwhile: fall back to the drive's root.
    if (chdir(dr->root.c_str()) != 0) return ERROR_INVALID_DRIVE;
    // Cleared only once the process stands in the root, so the table and the process agree.
    dr->cur.clear();
  }
  t.current = d;
  return NO_ERROR;
} catch (...) {
  return ERROR_NOT_ENOUGH_MEMORY;
}

APIRET DosSetCurrentDir(PCSZ pszDir) try {
  dos::detail::check_owner("DosSetCurrentDir");
  if (pszDir == nullptr) return ERROR_INVALID_PARAMETER;
  // resolve() would take an empty text for the current directory and this call would succeed
  // without changing anything.
  if (*pszDir == '\0') return ERROR_PATH_NOT_FOUND;
  dos::detail::Resolved r;
  APIRET rc = dos::detail::resolve(pszDir, r);
  if (rc != NO_ERROR) return rc;
  struct stat st;
  if (stat(r.host.c_str(), &st) != 0) {
    // A missing directory is reported as a missing path; from_errno() without a host text would
    // call it a missing file.
    return errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND
                                               : dos::detail::from_errno(errno);
  }
  if (!S_ISDIR(st.st_mode)) return ERROR_PATH_NOT_FOUND;
  if (!dos::detail::representable(r.comps)) return ERROR_PATH_NOT_FOUND;
  auto& t = table();
  if (r.drive == t.current) {
    // The program goes on with names relative to this directory.
    if (chdir(r.host.c_str()) != 0) return dos::detail::from_errno(errno);
  } else if (access(r.host.c_str(), X_OK) != 0) {
    return dos::detail::from_errno(errno);
  }
  t.drives[r.drive].cur = r.comps;
  return NO_ERROR;
} catch (...) {
  return ERROR_NOT_ENOUGH_MEMORY;
}

namespace dos {

bool map_drive(char letter, const std::string& host_root) {
  detail::check_owner("map_drive");
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 32);
  if (letter < 'A' || letter > 'Z') return false;
  auto& t = table();
  int d = letter - 'A' + 1;
  detail::Drive& dr = t.drives[d];
  if (host_root.empty()) {
    if (d == t.current) return false;
    dr = detail::Drive{};
    return true;
  }
  // The root is stored with links resolved, because drive_of_host() compares names only and would
  // miss a host path that reaches the same folder by another route.
  std::unique_ptr<char, decltype(&std::free)> real(realpath(host_root.c_str(), nullptr),
                                                   &std::free);
  if (!real) return false;
  struct stat st;
  if (stat(real.get(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  dr.mapped = true;
  dr.root = real.get();
  // The old components were relative to the previous root and mean nothing below the new one.
  dr.cur.clear();
  if (d == t.current) {
    // Failing leaves the process where it was; the layer resolves relative names itself.
    int ignored = chdir(dr.root.c_str());
    (void)ignored;
  }
  return true;
}

std::string host_path(const std::string& drive_path) {
  detail::Resolved r;
  if (detail::resolve(drive_path.c_str(), r) != NO_ERROR) return std::string();
  return r.host;
}

// Converts the text without asking the host whether the path exists. Empty when no mapped root
// holds it or a name cannot be written in a drive path.
std::string drive_path(const std::string& host_path) {
  std::vector<std::string> below;
  int d = detail::drive_of_host(table(), host_path, below);
  if (d == 0 || !detail::representable(below)) return std::string();
  std::string out;
  out += static_cast<char>('A' + d - 1);
  out += ":\\";
  for (size_t i = 0; i < below.size(); ++i) {
    if (i != 0) out += '\\';
    out += below[i];
  }
  return out;
}

std::string native_folder(const char* word) {
  if (word == nullptr || word[0] != '/') return std::string();
  struct stat st;
  if (stat(word, &st) != 0 || !S_ISDIR(st.st_mode)) return std::string();
  return drive_path(word);
}

// Stricter than resolve(), which settles for the lowest of several matches. For "C:\DOCS", an
// entry DOCS wins outright, a lone docs is accepted, and docs beside Docs gives -1. Text after the
// colon counts from the drive's root even without a separator, and *host is written only when the
// result is 1.
int folder_ignoring_case(const std::string& drive_path, std::string* host) try {
  std::string_view p(drive_path);
  if (p.size() < 2 || p[1] != ':' || !((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'))) return 0;
  const int drive = (p[0] & ~0x20) - 'A' + 1;
  if (!detail::mapped_drive(drive)) return 0;
  p.remove_prefix(2);
  std::vector<std::string> comps;
  size_t i = 0;
  while (i < p.size()) {
    size_t j = i;
    while (j < p.size() && !detail::is_sep(p[j])) ++j;
    std::string_view c = p.substr(i, j - i);
    if (c == "..") {
      if (!comps.empty()) comps.pop_back();
    } else if (!c.empty() && c != ".") {
      comps.emplace_back(c);
    }
    i = j + 1;
  }
  std::string dir = detail::host_join(drive, {}, 0);
  for (const std::string& c : comps) {
    std::string next = dir;
    if (next.back() != '/') next += '/';
    struct stat st;
    if (lstat((next + c).c_str(), &st) == 0) {
      dir = next + c;
      continue;
    }
    std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), &closedir);
    if (!d) return 0;
    std::string found;
    int matches = 0;
    while (dirent* e = readdir(d.get())) {
      std::string_view n(e->d_name);
      if (n == "." || n == ".." || !detail::equal_without_case(n, c)) continue;
      found = std::string(n);
      ++matches;
    }
    if (matches == 0) return 0;
    if (matches > 1) return -1;
    dir = next + found;
  }
  struct stat st;
  // stat() follows links, so a link to a folder counts as a folder.
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return 0;
  if (host) *host = dir;
  return 1;
} catch (...) {
  return 0;
}

}  // namespace dos

APIRET DosQueryHostKey(PCSZ pszPath, PSZ pszKey, ULONG cbKey) try {
  dos::detail::check_owner("DosQueryHostKey");
  if (pszPath == nullptr || pszKey == nullptr) return ERROR_INVALID_PARAMETER;
  dos::detail::Resolved r;
  APIRET rc = dos::detail::resolve(pszPath, r);
  if (rc != NO_ERROR) return rc;
  std::unique_ptr<char, decltype(&std::free)> real(realpath(r.host.c_str(), nullptr), &std::free);
  // realpath() fails for a path that does not exist yet; the resolved text then serves as the key.
  const std::string key = real ? std::string(real.get()) : r.host;
  if (key.size() + 1 > cbKey) return ERROR_BUFFER_OVERFLOW;
  std::memcpy(pszKey, key.c_str(), key.size() + 1);
  return NO_ERROR;
} catch (...) {
  return ERROR_NOT_ENOUGH_MEMORY;
}

namespace {

// The directory DosSaveCurrentDir kept, open so that renames and look-alike
// siblings cannot change which directory it is.
dos::detail::UniqueFd& saved_dir() {
  static dos::detail::UniqueFd fd;
  return fd;
}

}  // namespace

APIRET DosSaveCurrentDir() try {
  dos::detail::check_owner("DosSaveCurrentDir");
  auto& t = table();
  auto* dr = dos::detail::mapped_drive(t.current);
  if (dr == nullptr) return ERROR_INVALID_DRIVE;
  std::string host = dos::detail::host_join(t.current, dr->cur, dr->cur.size());
  dos::detail::UniqueFd fd(open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return dos::detail::from_errno(errno);
  // Assigned only after the open succeeded, so a failed save keeps the earlier directory; the
  // assignment closes the one it replaces.
  saved_dir() = std::move(fd);
  return NO_ERROR;
} catch (...) {
  return ERROR_NOT_ENOUGH_MEMORY;
}

APIRET DosRestoreCurrentDir() try {
  dos::detail::check_owner("DosRestoreCurrentDir");
  const dos::detail::UniqueFd& fd = saved_dir();
  if (!fd) return ERROR_INVALID_HANDLE;
  // The directory's place now, found from the directory itself.
  char place[PATH_MAX];
  std::string self = "/proc/self/fd/" + std::to_string(fd.get());
  ssize_t n = readlink(self.c_str(), place, sizeof place - 1);
  if (n <= 0) return ERROR_PATH_NOT_FOUND;
  // readlink() writes no terminating zero; the byte for it was held back from the size passed.
  place[n] = '\0';
  // A directory removed meanwhile has no place to go back to.
  struct stat kept;
  struct stat there;
  // The link text of a removed directory is no longer its path, and another entry could stand
  // there, so device and inode must match.
  if (fstat(fd.get(), &kept) != 0 || stat(place, &there) != 0 || kept.st_dev != there.st_dev ||
      kept.st_ino != there.st_ino) {
    return ERROR_PATH_NOT_FOUND;
  }
  auto& t = table();
  std::vector<std::string> below;
  int d = dos::detail::drive_of_host(t, place, below);
  if (d == 0 || !dos::detail::representable(below)) return ERROR_PATH_NOT_FOUND;
  // Enters through the descriptor, not the path text. The descriptor stays open, so the same saved
  // directory can be restored again.
  if (fchdir(fd.get()) != 0) return dos::detail::from_errno(errno);
  t.current = d;
  t.drives[d].cur = std::move(below);
  return NO_ERROR;
} catch (...) {
  return ERROR_NOT_ENOUGH_MEMORY;
}
