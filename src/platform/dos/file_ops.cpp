// Changing the file system: DosCopy, DosMove, DosDelete. None of them ever
// replaces a file it was not asked to replace, and a copy never leaves a
// half-written target behind.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include "dir_files.h"
#include "dos_internal.h"

namespace {

using dos::detail::from_errno;
using dos::detail::Resolved;
using dos::detail::UniqueFd;

int64_t write_fault_after = -1;
void (*copy_rename_hook)() = nullptr;
int xattr_set_fault = 0;

// The start time of a process (clock ticks after boot, as /proc says), so that
// a later process that reuses its id is not taken for it. 0 when unknown.
unsigned long long process_start(pid_t pid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return 0;
  char buf[1024];
  ssize_t n = read(fd.get(), buf, sizeof buf - 1);
  if (n <= 0) return 0;
  buf[n] = '\0';
  // The command name may hold spaces and parentheses: fields count after the last ')'.
  const char* p = strrchr(buf, ')');
  if (p == nullptr) return 0;
  // Field 22 (start time) is the 20th after the name.
  for (int field = 0; field < 20 && *p != '\0'; ++field) {
    p = strchr(p + 1, ' ');
    if (p == nullptr) return 0;
  }
  return strtoull(p + 1, nullptr, 10);
}

constexpr std::string_view kTempPrefix = ".kelmo-copy-";

// The part of a temporary name that tells which process wrote it; asked again
// in a child made by fork, which is another process.
std::string temp_owner_tag() {
  static std::mutex lock;
  static pid_t owner = 0;
  static std::string tag;
  std::lock_guard<std::mutex> hold(lock);
  const pid_t now = getpid();
  if (now != owner) {
    char buf[64];
    snprintf(buf, sizeof buf, "%d-%llu-", static_cast<int>(now), process_start(now));
    tag = buf;
    owner = now;
  }
  return tag;
}

// A name owned until it is renamed into place or given up: removed otherwise.
class TempPath {
 public:
  TempPath() = default;
  explicit TempPath(std::string path) : path_(std::move(path)) {}
  TempPath(TempPath&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  TempPath& operator=(TempPath&& other) noexcept {
    if (this != &other) {
      remove();
      path_ = std::move(other.path_);
      other.path_.clear();
    }
    return *this;
  }
  TempPath(const TempPath&) = delete;
  TempPath& operator=(const TempPath&) = delete;
  ~TempPath() { remove(); }
  const std::string& path() const { return path_; }
  void renamed() { path_.clear(); }

 private:
  void remove() {
    if (!path_.empty()) unlink(path_.c_str());
    path_.clear();
  }
  std::string path_;
};

// The temporary file a copy writes; removed unless it was renamed into place.
// Its name carries the writer's process id and start time, so that a later
// run can tell a copy left by a killed process from one still being written.
class TempFile {
 public:
  TempFile() = default;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  APIRET create(const std::string& dir) {
    std::string tmpl = dir;
    if (tmpl.back() != '/') tmpl += '/';
    tmpl += kTempPrefix;
    tmpl += temp_owner_tag();
    tmpl += "XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    int fd = mkostemp(buf.data(), O_CLOEXEC);
    if (fd < 0) return from_errno(errno, tmpl);
    fd_ = UniqueFd(fd);
    path_ = TempPath(buf.data());
    return NO_ERROR;
  }
  int fd() const { return fd_.get(); }
  const std::string& path() const { return path_.path(); }
  int close() { return fd_.close(); }
  void renamed() { path_.renamed(); }
  // The name, closed, for a later rename.
  TempPath release_name() {
    fd_.reset();
    return std::move(path_);
  }

 private:
  // Declared first, so that the file is closed before its name is removed.
  TempPath path_;
  UniqueFd fd_;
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

void count_copied(int64_t bytes) {
  if (copy_meter != nullptr && copy_meter->bytes != nullptr) {
    copy_meter->bytes->fetch_add(bytes, std::memory_order_relaxed);
  }
}

// A source with holes (a disk image, a database) keeps them: only its runs of
// data are copied, each to its own offset, and the target's size is set at
// the end; the holes count as copied. Copying the zeros instead would write
// out every hole and could fill the target's disk. False when the file system
// cannot tell the runs: then every byte is copied. end: the size to copy up to.
bool copy_data_runs(int from, int to, int64_t end, APIRET& rc) {
  std::vector<char> buf;
  int64_t at = 0;
  rc = NO_ERROR;
  while (at < end) {
    if (copy_cancelled()) {
      rc = ERROR_INTERRUPT;
      return true;
    }
    off_t data = lseek(from, static_cast<off_t>(at), SEEK_DATA);
    if (data < 0 && errno != ENXIO) {
      if (at == 0) return false;
      rc = ERROR_READ_FAULT;
      return true;
    }
    if (data < 0 || data > end) data = static_cast<off_t>(end);  // no data before the end
    off_t hole = data < end ? lseek(from, data, SEEK_HOLE) : data;
    if (hole < 0) {
      rc = ERROR_READ_FAULT;
      return true;
    }
    if (hole > end) hole = static_cast<off_t>(end);
    count_copied(data - at);
    if (buf.empty() && data < hole) buf.resize(256 * 1024);
    for (int64_t p = data; p < hole;) {
      if (copy_cancelled()) {
        rc = ERROR_INTERRUPT;
        return true;
      }
      const size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(buf.size()), hole - p));
      ssize_t n = pread(from, buf.data(), want, static_cast<off_t>(p));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {  // a read error, or the file cut short while copied
        rc = ERROR_READ_FAULT;
        return true;
      }
      for (ssize_t done = 0; done < n;) {
        ssize_t w = pwrite(to, buf.data() + done, static_cast<size_t>(n - done), static_cast<off_t>(p + done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
          rc = w < 0 ? write_error(errno) : ERROR_WRITE_FAULT;
          return true;
        }
        done += w;
      }
      p += n;
      count_copied(n);
    }
    at = hole;
  }
  if (ftruncate(to, static_cast<off_t>(end)) != 0) rc = write_error(errno);
  return true;
}

// Copies in pieces, so a copy on a worker thread is counted as it goes and
// stops within one piece of being cancelled. The kernel copies the pieces
// itself where the file systems let it (nothing passes through this process,
// as with cp); elsewhere, and under the seam of a disk that fills up, they go
// through a buffer.
// size: what the source held when it was opened (-1 unknown); the copy ends
// once that much is copied, without a call to find the end.
// source: the source's status when it was opened, for its holes.
APIRET copy_contents(int from, int to, const struct stat& source, int64_t size = -1) {
  constexpr size_t kKernelPiece = 8 << 20;
  int64_t written = 0;
  bool in_kernel = write_fault_after < 0;
  if (in_kernel && !dos::holes_are_unknown() && S_ISREG(source.st_mode) &&
      source.st_blocks * 512 < source.st_size) {
    APIRET rc = NO_ERROR;
    if (copy_data_runs(from, to, size >= 0 ? size : source.st_size, rc)) return rc;
  }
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
    if (size > 0 && written == size) return NO_ERROR;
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
int rename_noreplace_at(int from_dir, const char* from, int to_dir, const char* to) {
  if (renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return -1;
  if (linkat(from_dir, from, to_dir, to, 0) != 0) return -1;
  unlinkat(from_dir, from, 0);
  return 0;
}

int rename_noreplace(const std::string& from, const std::string& to) {
  return rename_noreplace_at(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str());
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

// The names of from's extended attributes. A source whose file system has
// none has nothing to carry: no names.
APIRET list_attributes(int from, std::vector<char>& names) {
  if (!read_sized(names, [from](char* b, size_t n) { return flistxattr(from, b, n); })) {
    names.clear();
    return (errno == ENOTSUP || errno == EOPNOTSUPP) ? NO_ERROR : ERROR_EAS_NOT_SUPPORTED;
  }
  return NO_ERROR;
}

bool any_carried(const std::vector<char>& names) {
  for (size_t at = 0; at < names.size();) {
    const char* name = names.data() + at;
    const size_t len = strnlen(name, names.size() - at);
    at += len + 1;
    if (carried_attribute(std::string_view(name, len))) return true;
  }
  return false;
}

// Copies the carried ones of the attributes named onto to.
APIRET carry_attributes(int from, int to, const std::vector<char>& names) {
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

// Copies the carried extended attributes of from onto to.
APIRET copy_attributes(int from, int to) {
  std::vector<char> names;
  const APIRET rc = list_attributes(from, names);
  return rc != NO_ERROR ? rc : carry_attributes(from, to, names);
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

namespace dos::detail {

// A copy checked and ready to be written: its source open, its target
// resolved, refused at once where it must not go.
struct CopyPlan {
  Resolved src;
  Resolved dst;
  UniqueFd in;
  struct stat sst {};
  std::string dir;  // the target's folder
};

}  // namespace dos::detail

namespace {

using dos::detail::CopyPlan;

// Whether a folder may hold another entry equal to a name but for letter case.
using TwinCheck = std::function<bool(const std::string& dir, const std::string& name)>;

std::string folded(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

// twins, when given, saves reading the target's folder for each new name: the
// folder is read in full only where it may hold the name in another case.
APIRET plan_copy(PCSZ pszOld, PCSZ pszNew, ULONG option, CopyPlan& plan, const TwinCheck* twins = nullptr) {
  dos::detail::forget_found();
  if (pszOld == nullptr || pszNew == nullptr) return ERROR_INVALID_PARAMETER;
  // Appending is not offered.
  if ((option & ~(DCPY_EXISTING | DCPY_FAILEAS)) != 0) return ERROR_INVALID_PARAMETER;
  if (*pszOld == '\0') return ERROR_FILE_NOT_FOUND;
  if (*pszNew == '\0') return ERROR_PATH_NOT_FOUND;
  APIRET rc = dos::detail::resolve_source(pszOld, plan.src);
  if (rc != NO_ERROR) return rc;
  if (twins == nullptr) {
    rc = dos::detail::resolve(pszNew, plan.dst);
  } else {
    rc = dos::detail::resolve(pszNew, plan.dst, false);
    struct stat st;
    if (rc == NO_ERROR && !plan.dst.comps.empty() && lstat(plan.dst.host.c_str(), &st) != 0 && errno == ENOENT &&
        (*twins)(dos::detail::parent_of(plan.dst.host), plan.dst.comps.back())) {
      plan.dst = Resolved();
      rc = dos::detail::resolve(pszNew, plan.dst);
    }
  }
  if (rc != NO_ERROR) return rc;
  if (plan.dst.comps.empty()) return ERROR_ACCESS_DENIED;  // a drive's root

  rc = dos::detail::open_regular(plan.src.host, plan.in, plan.sst);
  if (rc != NO_ERROR) return rc;
  const std::string& target = plan.dst.host;
  struct stat lst;
  bool exists = lstat(target.c_str(), &lst) == 0;
  if (!exists && errno != ENOENT) return from_errno(errno, target);
  if (exists) {
    struct stat tst;
    bool readable = stat(target.c_str(), &tst) == 0;
    if (readable && same_file(tst, plan.sst)) return ERROR_ACCESS_DENIED;
    if (same_file(lst, plan.sst)) return ERROR_ACCESS_DENIED;
    if ((option & DCPY_EXISTING) == 0) return ERROR_FILE_EXISTS;
    if (readable && (!S_ISREG(tst.st_mode) || no_write_permission(target, tst))) {
      return ERROR_ACCESS_DENIED;
    }
  }
  plan.dir = dos::detail::parent_of(target);
  struct stat dst_dir;
  if (stat(plan.dir.c_str(), &dst_dir) != 0 || !S_ISDIR(dst_dir.st_mode)) return ERROR_PATH_NOT_FOUND;
  return NO_ERROR;
}

// Writes the planned copy to a temporary file in the target's folder: the
// contents, the carried attributes, the mode and the times. Not yet durable.
APIRET write_copy(const CopyPlan& plan, ULONG option, TempFile& tmp) {
  APIRET rc = tmp.create(plan.dir);
  if (rc != NO_ERROR) return rc;
  rc = copy_contents(plan.in.get(), tmp.fd(), plan.sst);
  if (rc != NO_ERROR) return rc;
  // Before the mode: a read-only source would make the copy refuse them. Without
  // DCPY_FAILEAS the attributes the target cannot hold are left behind.
  if (copy_attributes(plan.in.get(), tmp.fd()) != NO_ERROR && (option & DCPY_FAILEAS) != 0) {
    return ERROR_EAS_NOT_SUPPORTED;
  }
  if (fchmod(tmp.fd(), plan.sst.st_mode & (S_IRWXU | S_IRWXG | S_IRWXO | S_ISVTX)) != 0) {
    return from_errno(errno);
  }
  const struct timespec times[2] = {plan.sst.st_atim, plan.sst.st_mtim};
  if (futimens(tmp.fd(), times) != 0) return from_errno(errno);
  return NO_ERROR;
}

// Puts a complete temporary file in the target's place: over it when the
// options allow replacing, else only where no entry has that name.
APIRET put_in_place(const std::string& temp, const std::string& target, ULONG option) {
  if (copy_rename_hook != nullptr) copy_rename_hook();
  // Cancelled while the copy was completed: the target stays as it was.
  if (copy_cancelled()) return ERROR_INTERRUPT;
  if ((option & DCPY_EXISTING) != 0) {
    if (rename(temp.c_str(), target.c_str()) != 0) return from_errno(errno, target);
  } else if (rename_noreplace(temp, target) != 0) {
    // Someone created the target meanwhile: it stays as it is.
    return errno == EEXIST ? ERROR_FILE_EXISTS : from_errno(errno, target);
  }
  return NO_ERROR;
}

// Makes a folder's entries durable. False when the disk reported a fault.
bool sync_folder(const std::string& dir) {
  UniqueFd fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return false;
  // Some file systems cannot sync a folder: their entries are as durable as they get.
  return fsync(fd.get()) == 0 || errno == EINVAL || errno == EROFS;
}

// Whether a temporary name was left by a process that is gone: its id names
// no process, or one started at another time. Names of other forms are never
// taken for stale.
bool stale_temp_name(std::string_view name) {
  if (!name.starts_with(kTempPrefix)) return false;
  name.remove_prefix(kTempPrefix.size());
  unsigned long long pid = 0, start = 0;
  int used = 0;
  const std::string text(name);
  if (sscanf(text.c_str(), "%llu-%llu-%n", &pid, &start, &used) != 2 || used <= 0) return false;
  if (text.size() != static_cast<size_t>(used) + 6) return false;  // the six random letters
  if (pid == 0 || pid > 0x3fffffff || start == 0) return false;
  const pid_t id = static_cast<pid_t>(pid);
  if (id == getpid()) return false;
  if (kill(id, 0) != 0 && errno == ESRCH) return true;
  const unsigned long long now = process_start(id);
  // A process that cannot be read is taken for alive.
  return now != 0 && now != start;
}

}  // namespace

namespace dos {

int remove_stale_copies(const std::string& host_dir) { return remove_stale_copies(host_dir, nullptr); }

int remove_stale_copies(const std::string& host_dir, std::unordered_set<std::string>* names) {
  UniqueFd dfd(open(host_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dfd) return -1;
  DIR* dir = fdopendir(dup(dfd.get()));
  if (dir == nullptr) return -1;
  int removed = 0;
  while (struct dirent* e = readdir(dir)) {
    if (!stale_temp_name(e->d_name)) {
      if (names != nullptr) names->insert(folded(e->d_name));
      continue;
    }
    struct stat st;
    if (fstatat(dfd.get(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (unlinkat(dfd.get(), e->d_name, 0) == 0) ++removed;
  }
  closedir(dir);
  return removed;
}

}  // namespace dos

namespace dos::detail {

// A folder of a batch, resolved once: kept open while few are, so that its
// files are reached relative to it; else reached by its host path.
struct BatchFolder {
  std::string host;
  UniqueFd fd;
  dev_t dev = 0;
  bool swept = false;
  std::unordered_set<std::string> names;  // ASCII letters lowered, once swept

  int at() const { return fd ? fd.get() : AT_FDCWD; }
  std::string host_path(std::string_view name) const {
    std::string p = host;
    if (p.empty() || p.back() != '/') p += '/';
    p += name;
    return p;
  }
  // The name to hand to an *at call beside at().
  std::string path(std::string_view name) const { return fd ? std::string(name) : host_path(name); }
};

}  // namespace dos::detail

namespace {

using dos::detail::BatchFolder;

// Folders a batch keeps open at most; the others are reached by their paths.
constexpr size_t kOpenFolders = 64;

// A temporary name in a batch's folder, removed unless it was renamed into place.
class TempName {
 public:
  TempName() = default;
  TempName(BatchFolder* dir, std::string name) : dir_(dir), name_(std::move(name)) {}
  TempName(TempName&& other) noexcept : dir_(other.dir_), name_(std::move(other.name_)) { other.name_.clear(); }
  TempName& operator=(TempName&& other) noexcept {
    if (this != &other) {
      remove();
      dir_ = other.dir_;
      name_ = std::move(other.name_);
      other.name_.clear();
    }
    return *this;
  }
  TempName(const TempName&) = delete;
  TempName& operator=(const TempName&) = delete;
  ~TempName() { remove(); }
  const std::string& name() const { return name_; }
  void renamed() { name_.clear(); }

 private:
  void remove() {
    if (dir_ != nullptr && !name_.empty()) unlinkat(dir_->at(), dir_->path(name_).c_str(), 0);
    name_.clear();
  }
  BatchFolder* dir_ = nullptr;
  std::string name_;
};

// The process's file mode mask, without changing it (umask() would, for
// every thread); -1 when the host does not tell.
int process_umask() {
  UniqueFd fd(open("/proc/self/status", O_RDONLY | O_CLOEXEC));
  if (!fd) return -1;
  char buf[4096];
  ssize_t n = read(fd.get(), buf, sizeof buf - 1);
  if (n <= 0) return -1;
  buf[n] = '\0';
  const char* at = strstr(buf, "\nUmask:");
  if (at == nullptr) return -1;
  char* end = nullptr;
  long mask = strtol(at + 7, &end, 8);
  return end == at + 7 || mask < 0 || mask > 0777 ? -1 : static_cast<int>(mask);
}

APIRET check_request(PCSZ pszOld, PCSZ pszNew, ULONG option) {
  dos::detail::forget_found();
  if (pszOld == nullptr || pszNew == nullptr) return ERROR_INVALID_PARAMETER;
  if ((option & ~(DCPY_EXISTING | DCPY_FAILEAS)) != 0) return ERROR_INVALID_PARAMETER;
  if (*pszOld == '\0') return ERROR_FILE_NOT_FOUND;
  if (*pszNew == '\0') return ERROR_PATH_NOT_FOUND;
  return NO_ERROR;
}

bool read_only(const struct stat& st) { return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0; }

// The source's own status and the one behind it when it is a link; it must
// still be the file chosen, and a regular file. name becomes the entry's
// own where the source may be found without letter case.
APIRET source_status(BatchFolder& dir, std::string& name, const dos::FileId* chosen, struct stat& own,
                     struct stat& st) {
  if (fstatat(dir.at(), dir.path(name).c_str(), &own, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return from_errno(errno, dir.host_path(name));
    if (exact_sources) return ERROR_FILE_NOT_FOUND;
    std::optional<std::string> other = dos::detail::find_without_case(dir.host, name);
    if (!other) return ERROR_FILE_NOT_FOUND;
    name = *other;
    if (fstatat(dir.at(), dir.path(name).c_str(), &own, AT_SYMLINK_NOFOLLOW) != 0) {
      return from_errno(errno, dir.host_path(name));
    }
  }
  if (chosen != nullptr && (own.st_dev != chosen->dev || own.st_ino != chosen->ino)) return ERROR_FILE_NOT_FOUND;
  st = own;
  if (S_ISLNK(own.st_mode) && fstatat(dir.at(), dir.path(name).c_str(), &st, 0) != 0) {
    return from_errno(errno, dir.host_path(name));
  }
  return S_ISREG(st.st_mode) ? NO_ERROR : ERROR_ACCESS_DENIED;
}

// Opens the source whose status source_status read: never blocking, and
// only when it is still that regular file.
APIRET open_source(BatchFolder& dir, const std::string& name, const struct stat& own, struct stat& st,
                   UniqueFd& in) {
  const int nofollow = S_ISLNK(own.st_mode) ? 0 : O_NOFOLLOW;
  UniqueFd f(openat(dir.at(), dir.path(name).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | nofollow));
  if (!f) return errno == ELOOP ? ERROR_ACCESS_DENIED : from_errno(errno, dir.host_path(name));
  struct stat now;
  if (fstat(f.get(), &now) != 0) return from_errno(errno);
  if (!S_ISREG(now.st_mode) || !same_file(now, st)) return ERROR_ACCESS_DENIED;
  // Only O_NONBLOCK was set among the flags F_SETFL changes.
  fcntl(f.get(), F_SETFL, 0);
  st = now;
  in = std::move(f);
  return NO_ERROR;
}

// The refusal rules for a target name beside a source of status sst: an
// existing entry is replaced only with DCPY_EXISTING, and never when it is
// the source, no regular file or without write permission. twin(), asked
// when the name is absent: whether the folder may hold it in another letter
// case (then name becomes that entry's).
template <typename Twin>
APIRET check_target(BatchFolder& dir, std::string& name, const struct stat& sst, ULONG option, Twin twin) {
  struct stat lst;
  bool exists = fstatat(dir.at(), dir.path(name).c_str(), &lst, AT_SYMLINK_NOFOLLOW) == 0;
  if (!exists) {
    if (errno != ENOENT) return from_errno(errno, dir.host_path(name));
    if (!twin()) return NO_ERROR;
    std::optional<std::string> other = dos::detail::find_without_case(dir.host, name);
    if (!other) return NO_ERROR;
    name = *other;
    exists = fstatat(dir.at(), dir.path(name).c_str(), &lst, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists) return errno == ENOENT ? NO_ERROR : from_errno(errno, dir.host_path(name));
  }
  struct stat tst;
  const bool readable = fstatat(dir.at(), dir.path(name).c_str(), &tst, 0) == 0;
  if (readable && same_file(tst, sst)) return ERROR_ACCESS_DENIED;
  if (same_file(lst, sst)) return ERROR_ACCESS_DENIED;
  if ((option & DCPY_EXISTING) == 0) return ERROR_FILE_EXISTS;
  if (readable && (!S_ISREG(tst.st_mode) || no_write_permission(dir.host_path(name), tst))) {
    return ERROR_ACCESS_DENIED;
  }
  return NO_ERROR;
}

// Whether a delete of the entry would be allowed by its permission: the
// owner's write bit answers for the owner, else the host is asked.
bool writable(const BatchFolder& dir, const std::string& name, const struct stat& st, uid_t uid) {
  if (read_only(st)) return false;
  if (st.st_uid == uid && (st.st_mode & S_IWUSR) != 0) return true;
  return faccessat(dir.at(), dir.path(name).c_str(), W_OK, 0) == 0;
}

bool sync_batch_folder(const BatchFolder& dir) {
  if (!dir.fd) return sync_folder(dir.host);
  return fsync(dir.fd.get()) == 0 || errno == EINVAL || errno == EROFS;
}

bool sync_file_system(const BatchFolder& dir) {
  if (dir.fd) return syncfs(dir.fd.get()) == 0;
  UniqueFd fd(open(dir.host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return fd && syncfs(fd.get()) == 0;
}

template <typename T>
void add_once(std::vector<T>& list, const T& item) {
  for (const T& x : list) {
    if (x == item) return;
  }
  list.push_back(item);
}

}  // namespace

namespace dos {

struct DurableBatch::Entry {
  enum Kind { COPY, RENAMED, MOVE_COPY };
  int tag;
  Kind kind;
  ULONG option;
  Folder* dir;          // the target's folder
  TempName temp;        // COPY, MOVE_COPY: the complete copy under its temporary name
  std::string name;     // the target's name in dir
  Folder* source_dir;   // RENAMED, MOVE_COPY: the source's folder
  std::string source;   // and name
  dev_t dev = 0;        // MOVE_COPY: which file the source was
  ino_t ino = 0;
};

DurableBatch::DurableBatch(size_t max_files, int64_t max_bytes)
    : tag_(temp_owner_tag()), umask_(process_umask()), uid_(getuid()), max_files_(max_files), max_bytes_(max_bytes) {
  if (getrandom(&random_, sizeof random_, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random_)) {
    random_ = static_cast<uint64_t>(getpid()) * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(time(nullptr));
  }
  random_ |= 1;
}

DurableBatch::~DurableBatch() {
  std::vector<int> done;
  abandon(done);
}

DurableBatch::Folder* DurableBatch::folder_at(const std::string& host) {
  auto found = folders_.find(host);
  if (found != folders_.end()) return found->second.get();
  auto f = std::make_unique<Folder>();
  f->host = host;
  if (open_folders_ < kOpenFolders) f->fd = UniqueFd(open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat st;
  if ((f->fd ? fstat(f->fd.get(), &st) : stat(host.c_str(), &st)) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
  if (f->fd) ++open_folders_;
  f->dev = st.st_dev;
  Folder* out = f.get();
  folders_.emplace(host, std::move(f));
  return out;
}

DurableBatch::Folder* DurableBatch::folder_of(PCSZ path, std::string& name) {
  const std::string_view p(path);
  const auto sep = [](char c) { return c == '\\' || c == '/'; };
  // Only full drive paths: a relative one depends on the current folder.
  if (p.size() < 4 || p[1] != ':' || !sep(p[2]) || !((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'))) {
    return nullptr;
  }
  const size_t cut = p.find_last_of("\\/");
  const std::string_view last = p.substr(cut + 1);
  if (last.empty() || last == "." || last == ".." || last.size() >= CCHMAXPATHCOMP) return nullptr;
  std::string text(p.substr(0, cut + 1));
  Folder* dir = nullptr;
  auto known = by_text_.find(text);
  if (known != by_text_.end()) {
    dir = known->second;
  } else {
    detail::Resolved r;
    if (detail::resolve(text.c_str(), r) != NO_ERROR) return nullptr;
    // A folder that is not there is left to the long way, which tells why.
    dir = folder_at(r.host);
    if (dir == nullptr) return nullptr;
    by_text_.emplace(std::move(text), dir);
  }
  name.assign(last);
  return dir;
}

void DurableBatch::sweep(Folder& dir) {
  if (dir.swept) return;
  dir.swept = true;
  remove_stale_copies(dir.host, &dir.names);
}

bool DurableBatch::may_have_twin(Folder& dir, const std::string& name) {
  sweep(dir);
  return !dir.names.insert(folded(name)).second;
}

APIRET DurableBatch::stage(Folder& dir, const std::string& name, int in, const struct stat& sst, ULONG option,
                           int tag, Folder* source_dir, const std::string& source) {
  sweep(dir);
  // Listed first: a copy with attributes to carry gets its mode after them (a
  // read-only one would refuse them); one without, at once where the mask allows.
  std::vector<char> names;
  if (list_attributes(in, names) != NO_ERROR && (option & DCPY_FAILEAS) != 0) return ERROR_EAS_NOT_SUPPORTED;
  const mode_t perm = sst.st_mode & (S_IRWXU | S_IRWXG | S_IRWXO | S_ISVTX);
  const bool carried = any_carried(names);
  const bool mode_now = !carried && umask_ >= 0 && (perm & S_ISVTX) == 0 && (perm & ~static_cast<mode_t>(umask_)) == perm;

  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string temp;
  UniqueFd out;
  for (int tries = 0; tries < 100 && !out; ++tries) {
    temp.assign(kTempPrefix);
    temp += tag_;
    for (int i = 0; i < 6; ++i) {
      random_ ^= random_ << 13;
      random_ ^= random_ >> 7;
      random_ ^= random_ << 17;
      temp += kLetters[random_ % (sizeof kLetters - 1)];
    }
    out = UniqueFd(openat(dir.at(), dir.path(temp).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC,
                          mode_now ? perm : S_IRUSR | S_IWUSR));
    if (!out && errno != EEXIST) return from_errno(errno, dir.host_path(temp));
  }
  if (!out) return ERROR_ACCESS_DENIED;
  TempName owned(&dir, temp);
  APIRET rc = copy_contents(in, out.get(), sst, sst.st_size);
  if (rc != NO_ERROR) return rc;
  // Without DCPY_FAILEAS the attributes the target cannot hold are left behind.
  if (carried && carry_attributes(in, out.get(), names) != NO_ERROR && (option & DCPY_FAILEAS) != 0) {
    return ERROR_EAS_NOT_SUPPORTED;
  }
  if (!mode_now && fchmod(out.get(), perm) != 0) return from_errno(errno);
  const struct timespec times[2] = {sst.st_atim, sst.st_mtim};
  if (futimens(out.get(), times) != 0) return from_errno(errno);
  if (out.close() != 0) return write_error(errno);
  Entry e{tag, source_dir != nullptr ? Entry::MOVE_COPY : Entry::COPY, option, &dir, std::move(owned), name,
          source_dir, source};
  e.dev = sst.st_dev;
  e.ino = sst.st_ino;
  pending_.push_back(std::move(e));
  ++staged_;
  bytes_ += sst.st_size;
  return NO_ERROR;
}

APIRET DurableBatch::rename_now(Folder& from, const std::string& source, Folder& to, const std::string& name,
                                ULONG option, const struct stat& sst, int tag, bool& renamed) {
  renamed = false;
  const std::string a = from.path(source);
  const std::string b = to.path(name);
  const int r = (option & DCPY_EXISTING) != 0 ? renameat(from.at(), a.c_str(), to.at(), b.c_str())
                                              : rename_noreplace_at(from.at(), a.c_str(), to.at(), b.c_str());
  if (r == 0) {
    pending_.push_back(Entry{tag, Entry::RENAMED, option, &to, TempName(), name, &from, source});
    renamed = true;
    return NO_ERROR;
  }
  const int err = errno;
  if (err == EEXIST) {
    // Why the name is taken: the source itself under it, or another file.
    std::string taken = name;
    const APIRET why = check_target(to, taken, sst, option & ~DCPY_EXISTING, [] { return false; });
    return why != NO_ERROR ? why : ERROR_FILE_EXISTS;
  }
  if (err != EXDEV && err != EACCES && err != EPERM) return from_errno(err, to.host_path(name));
  // Across file systems, or where the folders' rights refuse the rename: the
  // caller copies now, and the source goes once the copy is durable under its name.
  return NO_ERROR;
}

APIRET DurableBatch::copy_by_paths(PCSZ pszOld, PCSZ pszNew, ULONG option, int tag, const FileId* chosen,
                                   bool move) {
  APIRET rc;
  if (chosen != nullptr) {
    detail::Resolved r;
    rc = detail::resolve_source(pszOld, r);
    if (rc != NO_ERROR) return rc;
    struct stat own;
    if (lstat(r.host.c_str(), &own) != 0) return from_errno(errno, r.host);
    if (own.st_dev != chosen->dev || own.st_ino != chosen->ino) return ERROR_FILE_NOT_FOUND;
  }
  CopyPlan plan;
  const TwinCheck twins = [this](const std::string& d, const std::string& n) {
    Folder* f = folder_at(d);
    return f == nullptr || may_have_twin(*f, n);
  };
  rc = plan_copy(pszOld, pszNew, option, plan, &twins);
  if (rc != NO_ERROR) return rc;
  Folder* to = folder_at(plan.dir);
  if (to == nullptr) return ERROR_PATH_NOT_FOUND;
  const std::string name = detail::base_of(plan.dst.host);
  if (!move) return stage(*to, name, plan.in.get(), plan.sst, option, tag, nullptr, std::string());
  if (read_only(plan.sst)) return ERROR_ACCESS_DENIED;
  Folder* from = folder_at(detail::parent_of(plan.src.host));
  if (from == nullptr) return ERROR_PATH_NOT_FOUND;
  const std::string source = detail::base_of(plan.src.host);
  sweep(*to);
  if (writable(*from, source, plan.sst, uid_)) {
    bool renamed = false;
    rc = rename_now(*from, source, *to, name, option, plan.sst, tag, renamed);
    if (rc != NO_ERROR || renamed) return rc;
  }
  return stage(*to, name, plan.in.get(), plan.sst, option, tag, from, source);
}

APIRET DurableBatch::copy(PCSZ pszOld, PCSZ pszNew, ULONG option, int tag, const FileId* chosen) try {
  APIRET rc = check_request(pszOld, pszNew, option);
  if (rc != NO_ERROR) return rc;
  std::string source, name;
  Folder* from = folder_of(pszOld, source);
  Folder* to = from != nullptr ? folder_of(pszNew, name) : nullptr;
  if (to == nullptr) return copy_by_paths(pszOld, pszNew, option, tag, chosen, false);
  struct stat own, st;
  rc = source_status(*from, source, chosen, own, st);
  if (rc != NO_ERROR) return rc;
  UniqueFd in;
  rc = open_source(*from, source, own, st, in);
  if (rc != NO_ERROR) return rc;
  sweep(*to);
  // The folder's names tell whether the name may be there in another case.
  rc = check_target(*to, name, st, option, [&] { return may_have_twin(*to, name); });
  if (rc != NO_ERROR) return rc;
  return stage(*to, name, in.get(), st, option, tag, nullptr, std::string());
} catch (...) {
  return ERROR_NOT_ENOUGH_MEMORY;
}

APIRET DurableBatch::move(PCSZ pszOld, PCSZ pszNew, ULONG option, int tag, const FileId* chosen) try {
  option |= DCPY_FAILEAS;
  APIRET rc = check_request(pszOld, pszNew, option);
  if (rc != NO_ERROR) return rc;
  std::string source, name;
  Folder* from = folder_of(pszOld, source);
  Folder* to = from != nullptr ? folder_of(pszNew, name) : nullptr;
  if (to == nullptr) return copy_by_paths(pszOld, pszNew, option, tag, chosen, true);
  struct stat own, st;
  rc = source_status(*from, source, chosen, own, st);
  if (rc != NO_ERROR) return rc;
  // A read-only file is protected: its delete would be refused.
  if (read_only(st)) return ERROR_ACCESS_DENIED;
  sweep(*to);
  // Without replacing, the rename itself finds a name taken, and says why after.
  const bool twin = may_have_twin(*to, name);
  if (twin || (option & DCPY_EXISTING) != 0) {
    rc = check_target(*to, name, st, option, [twin] { return twin; });
    if (rc != NO_ERROR) return rc;
  }
  // A source a delete would refuse is copied, and stays: the move then fails
  // at its delete, as a copy and a delete would.
  if (writable(*from, source, st, uid_)) {
    // Within one file system the file takes its new name at once, whole; both
    // folders are made durable with the group.
    bool renamed = false;
    rc = rename_now(*from, source, *to, name, option, st, tag, renamed);
    if (rc != NO_ERROR || renamed) return rc;
  }
  UniqueFd in;
  rc = open_source(*from, source, own, st, in);
  if (rc != NO_ERROR) return rc;
  return stage(*to, name, in.get(), st, option, tag, from, source);
} catch (...) {
  return ERROR_NOT_ENOUGH_MEMORY;
}

void DurableBatch::folders_made(PCSZ top, const char* made) try {
  if (top == nullptr || made == nullptr || *made == '\0') return;
  detail::Resolved r;
  if (detail::resolve(top, r) != NO_ERROR) return;
  for (const char* p = made; *p != '\0'; p += strlen(p) + 1) {
    const std::string_view part(p);
    const size_t cut = part.rfind('/');
    std::string parent = r.host;
    if (cut != std::string_view::npos) {
      if (parent.back() != '/') parent += '/';
      parent += part.substr(0, cut);
    }
    made_parents_.insert(std::move(parent));
  }
} catch (...) {
}

bool DurableBatch::due() const {
  // Renamed moves pile up no temporary files: they only wait for their
  // folders' flush, and more of them share one.
  return staged_ >= max_files_ || bytes_ >= max_bytes_ || pending_.size() >= 16 * max_files_;
}

namespace {
// Puts a complete temporary file in the target's place: over it when the
// options allow replacing, else only where no entry has that name.
APIRET put_in_place_at(const BatchFolder& dir, const std::string& temp, const std::string& target, ULONG option) {
  if (copy_rename_hook != nullptr) copy_rename_hook();
  // Cancelled while the copy was completed: the target stays as it was.
  if (copy_cancelled()) return ERROR_INTERRUPT;
  const std::string from = dir.path(temp);
  const std::string to = dir.path(target);
  if ((option & DCPY_EXISTING) != 0) {
    if (renameat(dir.at(), from.c_str(), dir.at(), to.c_str()) != 0) return from_errno(errno, dir.host_path(target));
  } else if (rename_noreplace_at(dir.at(), from.c_str(), dir.at(), to.c_str()) != 0) {
    // Someone created the target meanwhile: it stays as it is.
    return errno == EEXIST ? ERROR_FILE_EXISTS : from_errno(errno, dir.host_path(target));
  }
  return NO_ERROR;
}
}  // namespace

APIRET DurableBatch::commit(std::vector<int>& done, int* failed) try {
  *failed = -1;
  APIRET rc = NO_ERROR;
  // The copies' contents reach the disk first, once for each file system.
  std::vector<dev_t> synced;
  for (const Entry& e : pending_) {
    if (e.kind == Entry::RENAMED || rc != NO_ERROR) continue;
    bool seen = false;
    for (dev_t d : synced) seen = seen || d == e.dir->dev;
    if (seen) continue;
    synced.push_back(e.dir->dev);
    if (!sync_file_system(*e.dir)) {
      rc = write_error(errno);
      *failed = e.tag;
    }
  }
  // Then they take their names, in order; the first that cannot ends the
  // group, and the copies after it are dropped.
  std::vector<Folder*> folders;
  std::vector<Entry*> placed;
  for (Entry& e : pending_) {
    if (e.kind == Entry::RENAMED) {
      // Already under its new name, whatever came before.
      add_once(folders, e.dir);
      add_once(folders, e.source_dir);
      placed.push_back(&e);
      continue;
    }
    if (rc != NO_ERROR) continue;
    APIRET r = put_in_place_at(*e.dir, e.temp.name(), e.name, e.option);
    if (r != NO_ERROR) {
      rc = r;
      *failed = e.tag;
      continue;
    }
    e.temp.renamed();
    add_once(folders, e.dir);
    placed.push_back(&e);
  }
  // The new names reach the disk before any source goes, and so do the
  // entries of the folders made for them.
  bool folders_durable = true;
  for (const std::string& host : made_parents_) folders_durable = sync_folder(host) && folders_durable;
  made_parents_.clear();
  for (const Folder* dir : folders) folders_durable = sync_batch_folder(*dir) && folders_durable;
  std::vector<Folder*> emptied;
  for (Entry* e : placed) {
    if (e->kind == Entry::MOVE_COPY) {
      if (!folders_durable) {
        // The source stays: the copy may not have its name for good.
        if (rc == NO_ERROR) {
          rc = ERROR_WRITE_FAULT;
          *failed = e->tag;
        }
        continue;
      }
      // Only the file that was copied: one put in its place meanwhile stays.
      Folder& from = *e->source_dir;
      const std::string source = from.path(e->source);
      struct stat st;
      if (fstatat(from.at(), source.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == e->dev &&
          st.st_ino == e->ino) {
        // As DosDelete: a read-only file is protected.
        const APIRET refused = !writable(from, e->source, st, uid_)         ? ERROR_ACCESS_DENIED
                               : unlinkat(from.at(), source.c_str(), 0) != 0 ? from_errno(errno, from.host_path(e->source))
                                                                             : NO_ERROR;
        if (refused != NO_ERROR) {
          // Both files stay, and the move is not done.
          if (rc == NO_ERROR) {
            rc = refused;
            *failed = e->tag;
          }
          continue;
        }
        add_once(emptied, e->source_dir);
      }
    }
    done.push_back(e->tag);
  }
  for (const Folder* dir : emptied) sync_batch_folder(*dir);
  if (rc == NO_ERROR && !folders_durable) {
    rc = ERROR_WRITE_FAULT;
    *failed = placed.empty() ? -1 : placed.front()->tag;
  }
  pending_.clear();
  staged_ = 0;
  bytes_ = 0;
  return rc;
} catch (...) {
  pending_.clear();
  staged_ = 0;
  bytes_ = 0;
  return ERROR_NOT_ENOUGH_MEMORY;
}

void DurableBatch::abandon(std::vector<int>& done) {
  std::vector<Folder*> folders;
  for (const Entry& e : pending_) {
    if (e.kind != Entry::RENAMED) continue;
    done.push_back(e.tag);
    add_once(folders, e.dir);
    add_once(folders, e.source_dir);
  }
  if (!folders.empty()) {
    for (const std::string& host : made_parents_) sync_folder(host);
  }
  made_parents_.clear();
  for (const Folder* dir : folders) sync_batch_folder(*dir);
  // The copies not yet in place go with their temporary names.
  pending_.clear();
  staged_ = 0;
  bytes_ = 0;
}

}  // namespace dos

APIRET DosCopy(PCSZ pszOld, PCSZ pszNew, ULONG option) try {
  CopyPlan plan;
  APIRET rc = plan_copy(pszOld, pszNew, option, plan);
  if (rc != NO_ERROR) return rc;
  TempFile tmp;
  rc = write_copy(plan, option, tmp);
  if (rc != NO_ERROR) return rc;
  // Written through before it takes the target's name, so a crash never leaves
  // the target half-written.
  if (fsync(tmp.fd()) != 0 || tmp.close() != 0) return write_error(errno);
  rc = put_in_place(tmp.path(), plan.dst.host, option);
  if (rc != NO_ERROR) return rc;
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
