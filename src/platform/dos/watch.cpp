// Folder watches over inotify, and the rule that gathers a burst of changes
// into one delivery.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <sys/inotify.h>

#include "dos_internal.h"

namespace dos {

namespace {

constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ATTRIB |
                                IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr uint32_t kEndMask = IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED;

// A folder this large (tmpfs counts 20 bytes an entry, ext4 a block per some
// hundred) is watched from beside the caller: adding the watch walks every
// entry the kernel holds of it, some 70 ms for a million, while the caller
// could already paint the listing.
constexpr off_t kLargeFolderBytes = off_t{1} << 20;

bool readable_folder(const std::string& host, off_t* size = nullptr) {
  struct stat st;
  const bool ok = stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && access(host.c_str(), R_OK | X_OK) == 0;
  if (ok && size) *size = st.st_size;
  return ok;
}

int tree_watch_cap = -1;

// How many folders the open folder holds, where its file system counts them
// in its link count (two and one for each folder below); -1 where it may not.
long folders_within(int fd) {
  struct statfs fs;
  struct stat st;
  if (fstatfs(fd, &fs) != 0 || fstat(fd, &st) != 0 || st.st_nlink < 2) return -1;
  switch (fs.f_type) {
    case TMPFS_MAGIC:
    case EXT4_SUPER_MAGIC:  // ext2 and ext3 too
    case XFS_SUPER_MAGIC:
      return static_cast<long>(st.st_nlink) - 2;
    default:
      return -1;
  }
}

}  // namespace

void set_tree_watch_cap(int cap) { tree_watch_cap = cap; }

// Watches host and the real folders below it, one folder after another.
void FolderWatch::add_below(const std::string& host) {
  std::vector<std::string> todo{host};
  while (!todo.empty()) {
    const std::string folder = std::move(todo.back());
    todo.pop_back();
    if (tree_watch_cap >= 0 && static_cast<int>(below_.size()) + 1 >= tree_watch_cap) {
      misses_folders_ = true;
      continue;
    }
    const int wd = inotify_add_watch(fd_, folder.c_str(), kWatchMask | IN_DONT_FOLLOW);
    if (wd < 0) {
      if (errno == ENOSPC) misses_folders_ = true;
      continue;
    }
    if (folder != host_) below_.emplace_back(wd, folder);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) continue;
    // A tree of a million files would be read whole here: where the link
    // count tells how many folders a folder holds, a folder without any is
    // not read, and one with some only until all are found.
    long folders = folders_within(fd);
    if (folders == 0) {
      ::close(fd);
      continue;
    }
    DIR* dir = fdopendir(fd);
    if (!dir) {
      ::close(fd);
      continue;
    }
    while (folders != 0) {
      const dirent* d = readdir(dir);
      if (!d) break;
      if (d->d_type != DT_DIR && d->d_type != DT_UNKNOWN) continue;
      if (strcmp(d->d_name, ".") == 0 || strcmp(d->d_name, "..") == 0) continue;
      struct stat st;
      std::string path = folder + "/" + d->d_name;
      if (d->d_type == DT_DIR || (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) {
        todo.push_back(std::move(path));
        if (folders > 0) --folders;
      }
    }
    closedir(dir);
  }
}

std::unique_ptr<FolderWatch> FolderWatch::open_tree(const std::string& drive_path, APIRET* rc) try {
  detail::Resolved r;
  APIRET result = detail::resolve(drive_path.c_str(), r);
  if (result == NO_ERROR && !readable_folder(r.host)) result = ERROR_PATH_NOT_FOUND;
  int fd = -1;
  if (result == NO_ERROR) {
    fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) result = ERROR_TOO_MANY_OPEN_FILES;
  }
  int top = -1;
  if (result == NO_ERROR && (top = inotify_add_watch(fd, r.host.c_str(), kWatchMask)) < 0) {
    result = errno == ENOSPC ? ERROR_TOO_MANY_OPEN_FILES : detail::from_errno(errno, r.host);
    ::close(fd);
  }
  if (rc) *rc = result;
  if (result != NO_ERROR) return nullptr;
  std::unique_ptr<FolderWatch> watch(new FolderWatch(fd, r.host));
  watch->tree_ = true;
  watch->top_ = top;
  watch->add_below(r.host);
  return watch;
} catch (...) {
  if (rc) *rc = ERROR_NOT_ENOUGH_MEMORY;
  return nullptr;
}

FolderWatch::FolderWatch(int fd, std::string host) : fd_(fd), host_(std::move(host)) {}

FolderWatch::~FolderWatch() { end(); }

void FolderWatch::end() {
  // The descriptor stays open until the watch is added: its number must not
  // go to another file meanwhile.
  if (adder_.joinable()) adder_.join();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::unique_ptr<FolderWatch> FolderWatch::open(const std::string& drive_path, APIRET* rc) try {
  detail::Resolved r;
  APIRET result = detail::resolve(drive_path.c_str(), r);
  off_t size = 0;
  if (result == NO_ERROR && !readable_folder(r.host, &size)) result = ERROR_PATH_NOT_FOUND;
  int fd = -1;
  if (result == NO_ERROR) {
    fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) result = ERROR_TOO_MANY_OPEN_FILES;
  }
  if (result == NO_ERROR && size >= kLargeFolderBytes) {
    // A watch that cannot be added then only stays silent.
    std::unique_ptr<FolderWatch> watch(new FolderWatch(fd, r.host));
    watch->adder_ = std::thread([fd, host = r.host] { inotify_add_watch(fd, host.c_str(), kWatchMask); });
    if (rc) *rc = NO_ERROR;
    return watch;
  }
  if (result == NO_ERROR && inotify_add_watch(fd, r.host.c_str(), kWatchMask) < 0) {
    result = errno == ENOSPC ? ERROR_TOO_MANY_OPEN_FILES : detail::from_errno(errno, r.host);
    ::close(fd);
  }
  if (rc) *rc = result;
  if (result != NO_ERROR) return nullptr;
  return std::unique_ptr<FolderWatch>(new FolderWatch(fd, r.host));
} catch (...) {
  if (rc) *rc = ERROR_NOT_ENOUGH_MEMORY;
  return nullptr;
}

FolderWatch::Event FolderWatch::drain() {
  if (fd_ < 0) return WATCH_NONE;
  alignas(struct inotify_event) char buf[16384];
  bool changed = false;
  bool gone = false;
  for (;;) {
    ssize_t n = read(fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* ev = reinterpret_cast<const struct inotify_event*>(buf + at);
      at += static_cast<ssize_t>(sizeof(struct inotify_event) + ev->len);
      if (tree_ && ev->wd != top_ && !(ev->mask & IN_Q_OVERFLOW)) {
        // A folder below: one gone is a change of the tree (its parent tells
        // as well); one made or moved in is watched with all below it.
        auto it = std::find_if(below_.begin(), below_.end(), [&](const auto& b) { return b.first == ev->wd; });
        if (ev->mask & kEndMask) {
          if (it != below_.end()) below_.erase(it);
          changed = true;
          continue;
        }
        if (it != below_.end() && ev->len > 0 && (ev->mask & IN_ISDIR) && (ev->mask & (IN_CREATE | IN_MOVED_TO))) {
          add_below(it->second + "/" + ev->name);
        }
        changed = true;
        continue;
      }
      if (tree_ && ev->len > 0 && (ev->mask & IN_ISDIR) && (ev->mask & (IN_CREATE | IN_MOVED_TO))) {
        add_below(host_ + "/" + ev->name);
      }
      if (ev->mask & kEndMask) {
        gone = true;
      } else if (ev->len == 0 && (ev->mask & IN_ATTRIB)) {
        // The folder's own permissions changed: it matters only when it can no longer be read.
        if (!readable_folder(host_)) gone = true;
      } else {
        changed = true;  // an entry, or a full queue (IN_Q_OVERFLOW): changes were lost
      }
    }
  }
  if (gone) {
    end();
    return WATCH_GONE;
  }
  return changed ? WATCH_CHANGED : WATCH_NONE;
}

void ChangeBatch::note(int64_t now_ms) {
  if (!pending_) {
    pending_ = true;
    first_ = now_ms;
  }
  due_ = std::min(now_ms + delay_, first_ + limit_);
}

void ChangeBatch::delivered() { pending_ = false; }

}  // namespace dos
