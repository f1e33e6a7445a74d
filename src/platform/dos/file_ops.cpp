// Changing the file system: DosCopy, DosMove, DosDelete. None of them ever
// replaces a file it was not asked to replace, and a copy never leaves a
// half-written target behind.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string_view>
#include <vector>

#include <dirent.h>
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
  rc = copy_contents(plan.in.get(), tmp.fd());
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

struct DurableBatch::Entry {
  enum Kind { COPY, RENAMED, MOVE_COPY };
  int tag;
  Kind kind;
  ULONG option;
  TempPath temp;        // COPY, MOVE_COPY: the complete copy under its temporary name
  std::string target;   // host path
  std::string dir;      // the target's folder
  std::string source;   // RENAMED, MOVE_COPY: the source's host path
  std::string source_dir;
  dev_t dev = 0;        // MOVE_COPY: which file the source was
  ino_t ino = 0;
};

DurableBatch::DurableBatch(size_t max_files, int64_t max_bytes) : max_files_(max_files), max_bytes_(max_bytes) {}

DurableBatch::~DurableBatch() {
  std::vector<int> done;
  abandon(done);
}

std::unordered_set<std::string>& DurableBatch::sweep(const std::string& dir) {
  auto [at, added] = folders_.try_emplace(dir);
  if (added) remove_stale_copies(dir, &at->second);
  return at->second;
}

bool DurableBatch::may_have_twin(const std::string& dir, const std::string& name) {
  std::unordered_set<std::string>& names = sweep(dir);
  return !names.insert(folded(name)).second;
}

APIRET DurableBatch::stage(CopyPlan& plan, ULONG option, int tag, bool move) try {
  sweep(plan.dir);
  TempFile tmp;
  APIRET rc = write_copy(plan, option, tmp);
  if (rc != NO_ERROR) return rc;
  if (tmp.close() != 0) return write_error(errno);
  Entry e{tag, move ? Entry::MOVE_COPY : Entry::COPY, option, tmp.release_name(), plan.dst.host, plan.dir,
          move ? plan.src.host : std::string(), move ? dos::detail::parent_of(plan.src.host) : std::string()};
  e.dev = plan.sst.st_dev;
  e.ino = plan.sst.st_ino;
  pending_.push_back(std::move(e));
  ++staged_;
  bytes_ += plan.sst.st_size;
  return NO_ERROR;
} catch (...) {
  return ERROR_NOT_ENOUGH_MEMORY;
}

APIRET DurableBatch::copy(PCSZ pszOld, PCSZ pszNew, ULONG option, int tag) try {
  CopyPlan plan;
  const TwinCheck twins = [this](const std::string& d, const std::string& n) { return may_have_twin(d, n); };
  APIRET rc = plan_copy(pszOld, pszNew, option, plan, &twins);
  if (rc != NO_ERROR) return rc;
  return stage(plan, option, tag, false);
} catch (...) {
  return ERROR_NOT_ENOUGH_MEMORY;
}

APIRET DurableBatch::move(PCSZ pszOld, PCSZ pszNew, ULONG option, int tag) try {
  CopyPlan plan;
  option |= DCPY_FAILEAS;
  const TwinCheck twins = [this](const std::string& d, const std::string& n) { return may_have_twin(d, n); };
  APIRET rc = plan_copy(pszOld, pszNew, option, plan, &twins);
  if (rc != NO_ERROR) return rc;
  sweep(plan.dir);
  // A source a delete would refuse is copied, and stays: the move then fails
  // at its delete, as a copy and a delete would.
  if (no_write_permission(plan.src.host, plan.sst)) return stage(plan, option, tag, true);
  // Within one file system the file takes its new name at once, whole; both
  // folders are made durable with the group.
  const int renamed = (option & DCPY_EXISTING) != 0 ? rename(plan.src.host.c_str(), plan.dst.host.c_str())
                                                    : rename_noreplace(plan.src.host, plan.dst.host);
  if (renamed == 0) {
    Entry e{tag, Entry::RENAMED, option, TempPath(), plan.dst.host, plan.dir, plan.src.host,
            dos::detail::parent_of(plan.src.host)};
    pending_.push_back(std::move(e));
    return NO_ERROR;
  }
  if (errno == EEXIST) return ERROR_FILE_EXISTS;
  if (errno != EXDEV && errno != EACCES && errno != EPERM) return from_errno(errno, plan.dst.host);
  // Across file systems, or where the folders' rights refuse the rename: a
  // copy now, the source deleted once the copy is durable under its name.
  return stage(plan, option, tag, true);
} catch (...) {
  return ERROR_NOT_ENOUGH_MEMORY;
}

bool DurableBatch::due() const {
  // Renamed moves pile up no temporary files: they only wait for their
  // folders' flush, and more of them share one.
  return staged_ >= max_files_ || bytes_ >= max_bytes_ || pending_.size() >= 16 * max_files_;
}

namespace {
void add_once(std::vector<std::string>& list, const std::string& item) {
  for (const std::string& x : list) {
    if (x == item) return;
  }
  list.push_back(item);
}
}  // namespace

APIRET DurableBatch::commit(std::vector<int>& done, int* failed) try {
  *failed = -1;
  APIRET rc = NO_ERROR;
  // The copies' contents reach the disk first, once for each file system.
  std::vector<dev_t> synced;
  for (const Entry& e : pending_) {
    if (e.kind == Entry::RENAMED || rc != NO_ERROR) continue;
    struct stat st;
    if (stat(e.dir.c_str(), &st) != 0) continue;  // the rename below fails and says why
    bool seen = false;
    for (dev_t d : synced) seen = seen || d == st.st_dev;
    if (seen) continue;
    synced.push_back(st.st_dev);
    UniqueFd fd(open(e.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd || syncfs(fd.get()) != 0) {
      rc = write_error(errno);
      *failed = e.tag;
    }
  }
  // Then they take their names, in order; the first that cannot ends the
  // group, and the copies after it are dropped.
  std::vector<std::string> folders;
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
    APIRET r = put_in_place(e.temp.path(), e.target, e.option);
    if (r != NO_ERROR) {
      rc = r;
      *failed = e.tag;
      continue;
    }
    e.temp.renamed();
    add_once(folders, e.dir);
    placed.push_back(&e);
  }
  // The new names reach the disk before any source goes.
  bool folders_durable = true;
  for (const std::string& dir : folders) folders_durable = sync_folder(dir) && folders_durable;
  std::vector<std::string> emptied;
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
      struct stat st;
      if (lstat(e->source.c_str(), &st) == 0 && st.st_dev == e->dev && st.st_ino == e->ino) {
        // As DosDelete: a read-only file is protected.
        const APIRET refused = no_write_permission(e->source, st)     ? ERROR_ACCESS_DENIED
                               : unlink(e->source.c_str()) != 0 ? from_errno(errno, e->source)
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
  for (const std::string& dir : emptied) sync_folder(dir);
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
  std::vector<std::string> folders;
  for (const Entry& e : pending_) {
    if (e.kind != Entry::RENAMED) continue;
    done.push_back(e.tag);
    add_once(folders, e.dir);
    add_once(folders, e.source_dir);
  }
  for (const std::string& dir : folders) sync_folder(dir);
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
