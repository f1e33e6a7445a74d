// Folders of a tree, opened without following links, and the folders a copy
// into a tree has to make.
#include "tree_dirs.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dos_internal.h"

namespace dos {
namespace {

bool drive_path_carries(const char* name) {
  const size_t size = strlen(name);
  if (strchr(name, '\\') != nullptr || size >= CCHMAXPATHCOMP) return false;
  return !(size >= 2 && name[1] == ':' &&
           ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')));
}

void fill(DOSSTAT& out, const struct stat& st) {
  out.size = static_cast<int64_t>(st.st_size);
  out.mtime = static_cast<int64_t>(st.st_mtime);
  out.kind = S_ISDIR(st.st_mode) ? DOSSTAT_DIRECTORY : S_ISREG(st.st_mode) ? DOSSTAT_REGULAR : DOSSTAT_OTHER;
  out.attr = (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 ? FILE_READONLY : FILE_NORMAL;
  out.dev = static_cast<uint64_t>(st.st_dev);
  out.ino = static_cast<uint64_t>(st.st_ino);
}

}  // namespace

TreeFolder::~TreeFolder() {
  if (dir_) closedir(dir_);
}

APIRET TreeFolder::open(const OpenDirectory& top, const char* relative) {
  if (dir_) closedir(dir_);
  dir_ = nullptr;
  if (!top.is_open()) return ERROR_INVALID_HANDLE;
  const int fd = relative && relative[0]
                     ? openat(top.handle(), relative, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                     : fcntl(top.handle(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return detail::from_errno(errno);
  dir_ = fdopendir(fd);
  if (!dir_) {
    const int err = errno;
    ::close(fd);
    return detail::from_errno(err);
  }
  rewinddir(dir_);
  return NO_ERROR;
}

const char* TreeFolder::next(TreeEntryKind& kind, DOSSTAT& out, APIRET& error) {
  error = NO_ERROR;
  if (!dir_) return nullptr;
  const int fd = dirfd(dir_);
  for (;;) {
    errno = 0;
    const dirent* d = readdir(dir_);
    if (d == nullptr) {
      if (errno != 0) error = detail::from_errno(errno);
      return nullptr;
    }
    const char* name = d->d_name;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0 || !drive_path_carries(name)) continue;
    if (d->d_type == DT_DIR) {
      kind = TreeEntryKind::folder;
      return name;
    }
    struct stat own;
    if (fstatat(fd, name, &own, AT_SYMLINK_NOFOLLOW) != 0) {
      kind = TreeEntryKind::skipped;
      return name;
    }
    if (S_ISDIR(own.st_mode)) {
      kind = TreeEntryKind::folder;
      return name;
    }
    kind = TreeEntryKind::file;
    if (S_ISLNK(own.st_mode)) {
      struct stat behind;
      if (fstatat(fd, name, &behind, 0) == 0) {
        if (S_ISDIR(behind.st_mode)) kind = TreeEntryKind::skipped;
        fill(out, behind);
        return name;
      }
    }
    fill(out, own);
    return name;
  }
}

APIRET make_tree_folders(const char* source_top, const char* target_top, const char* relative_dir,
                         char* made, size_t made_size) try {
  if (made && made_size) made[0] = '\0';
  if (!source_top || !target_top || !relative_dir || !relative_dir[0]) return NO_ERROR;
  detail::Resolved source;
  detail::Resolved target;
  APIRET rc = detail::resolve(source_top, source);
  if (rc == NO_ERROR) rc = detail::resolve(target_top, target);
  if (rc != NO_ERROR) return rc;
  detail::forget_found();
  size_t used = 0;
  std::string relative(relative_dir);
  for (size_t end = 0; end != std::string::npos;) {
    end = relative.find('/', end + 1);
    const std::string part = relative.substr(0, end);
    const std::string host = target.host + "/" + part;
    struct stat st;
    if (lstat(host.c_str(), &st) == 0) {
      // A link where a folder belongs would take the copy somewhere else.
      if (!S_ISDIR(st.st_mode)) return ERROR_PATH_NOT_FOUND;
      continue;
    }
    if (errno != ENOENT) return detail::from_errno(errno, host);
    mode_t mode = 0777;
    struct stat from;
    bool have_mode = stat((source.host + "/" + part).c_str(), &from) == 0 && S_ISDIR(from.st_mode);
    if (have_mode) mode = from.st_mode & 07777;
    if (mkdir(host.c_str(), mode | S_IRWXU) != 0) {
      if (errno == EEXIST) continue;
      return detail::from_errno(errno, host);
    }
    // The owner keeps the right to fill the folder; the rest as the source's.
    if (have_mode) chmod(host.c_str(), mode | S_IRWXU);
    if (made && used + part.size() + 1 < made_size) {
      memcpy(made + used, part.c_str(), part.size() + 1);
      used += part.size() + 1;
      made[used] = '\0';
    }
  }
  return NO_ERROR;
} catch (...) {
  return ERROR_NOT_ENOUGH_MEMORY;
}

void remove_made_folders(const char* target_top, const char* made) try {
  if (!target_top || !made || !made[0]) return;
  detail::Resolved target;
  if (detail::resolve(target_top, target) != NO_ERROR) return;
  std::vector<std::string> parts;
  for (const char* p = made; *p; p += strlen(p) + 1) parts.emplace_back(p);
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) rmdir((target.host + "/" + *it).c_str());
  detail::forget_found();
} catch (...) {
}

}  // namespace dos
