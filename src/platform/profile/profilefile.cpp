#include "profilefile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "prftest.h"

namespace kelmo::profile {
namespace {

std::mutex hook_mutex;
testing::CommitHook commit_hook;

testing::CommitHook current_hook() {
  std::lock_guard lock(hook_mutex);
  return commit_hook;
}

// O_NONBLOCK: a FIFO put where the profile should be must not hang the open;
// it is then refused as not a regular file.
UniqueFd open_for_reading(int dir_fd, const std::string& name) {
  return UniqueFd(openat(dir_fd, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
}

bool sound_file(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
         static_cast<unsigned long long>(st.st_size) <= kMaxProfileBytes;
}

bool write_all(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string temp_name_for(const std::string& name, unsigned attempt) {
  static std::atomic<unsigned> counter{0};
  struct timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const unsigned long long seed = (static_cast<unsigned long long>(getpid()) << 32) ^
                                  static_cast<unsigned long long>(ts.tv_nsec) ^
                                  (counter++ * 0x9e3779b9ull) ^ attempt;
  // Cut the profile's own name so that the temporary one stays within NAME_MAX.
  return "." + name.substr(0, 200) + "." + std::to_string(seed % 1000000007ull) + ".tmp";
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() { close(); }

int UniqueFd::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

bool UniqueFd::close() {
  if (fd_ < 0) return true;
  const int rc = ::close(fd_);
  fd_ = -1;
  return rc == 0;
}

std::unique_ptr<ProfileFile> ProfileFile::open(const std::string& given) {
  if (given.empty() || given.back() == '/') return nullptr;
  std::string path = given;

  // Writes replace the file by renaming; through a link they must replace the
  // link's target, not the link.
  struct stat lst {};
  if (lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
    char* resolved = realpath(path.c_str(), nullptr);
    if (!resolved) return nullptr;
    path = resolved;
    free(resolved);
  }

  const size_t slash = path.rfind('/');
  std::string dir_path = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name == "." || name == "..") return nullptr;

  UniqueFd dir(::open(dir_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return nullptr;

  UniqueFd file = open_for_reading(dir.get(), name);
  if (!file.valid() && errno == ENOENT) {
    UniqueFd created(openat(dir.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (created.valid()) {
      if (!created.close()) return nullptr;
      if (fsync(dir.get()) != 0) {
        // The new empty file may not survive a crash; it is recreated then.
      }
    } else if (errno != EEXIST) {
      return nullptr;
    }
    file = open_for_reading(dir.get(), name);
  }
  if (!file.valid() || !sound_file(file.get())) return nullptr;

  return std::unique_ptr<ProfileFile>(
      new ProfileFile(std::move(dir), std::move(dir_path), std::move(name)));
}

bool ProfileFile::load(Document& doc) const {
  UniqueFd file = open_for_reading(dir_.get(), name_);
  if (!file.valid()) {
    if (errno != ENOENT) return false;
    doc = Document();
    return true;
  }
  if (!sound_file(file.get())) return false;

  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t n = read(file.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
    if (text.size() > kMaxProfileBytes) return false;
  }
  doc = Document::parse(text);
  return true;
}

bool ProfileFile::store(const Document& doc) const {
  const std::string text = doc.serialize();
  if (text.size() > kMaxProfileBytes) return false;
  // A profile made read-only stays as it is, though the directory would let
  // the rename replace it; no write bit at all means read-only even to root.
  struct stat old {};
  const bool exists = fstatat(dir_.get(), name_.c_str(), &old, 0) == 0;
  if (!exists && errno != ENOENT) return false;
  if (exists && ((old.st_mode & 0222) == 0 || faccessat(dir_.get(), name_.c_str(), W_OK, 0) != 0))
    return false;

  std::string temp;
  UniqueFd out;
  for (unsigned attempt = 0; attempt < 100 && !out.valid(); ++attempt) {
    temp = temp_name_for(name_, attempt);
    out = UniqueFd(openat(dir_.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!out.valid() && errno != EEXIST) return false;
  }
  if (!out.valid()) return false;

  auto discard = [&] {
    out.close();
    unlinkat(dir_.get(), temp.c_str(), 0);
    return false;
  };

  if (exists && fchmod(out.get(), old.st_mode & 07777) != 0) return discard();
  if (!write_all(out.get(), text) || fsync(out.get()) != 0) return discard();
  if (const auto hook = current_hook(); hook && !hook(temp)) return discard();
  if (!out.close()) return discard();
  if (renameat(dir_.get(), temp.c_str(), dir_.get(), name_.c_str()) != 0) return discard();
  if (fsync(dir_.get()) != 0) {
    // The rename is done; only its durability across a power loss is in doubt.
  }
  return true;
}

DirectoryLock::DirectoryLock(int dir_fd) {
  for (int tries = 0; tries < 200; ++tries) {
    if (flock(dir_fd, LOCK_EX | LOCK_NB) == 0) {
      fd_ = dir_fd;
      return;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) return;  // e.g. not supported here
    struct timespec pause {0, 10 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
}

DirectoryLock::~DirectoryLock() {
  if (fd_ >= 0) flock(fd_, LOCK_UN);
}

namespace testing {
void set_commit_hook(CommitHook hook) {
  std::lock_guard lock(hook_mutex);
  commit_hook = std::move(hook);
}
}  // namespace testing

}  // namespace kelmo::profile
