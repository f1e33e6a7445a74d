// Helpers of the hostile-input tests: a drive mapped onto a fresh temporary
// directory, a byte-for-byte picture of a tree on disk, and running code
// without root's rights.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "../model/model_test_util.h"
#include "doscalls.h"
#include "model.h"

namespace hostile {

// Writes bytes to a host path (created or truncated) with the given mode.
inline bool put(const std::string& path, const std::string& bytes, mode_t mode = 0644) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return false;
  bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  ok = fchmod(fd, mode) == 0 && ok;  // exactly this mode, whatever the umask
  return close(fd) == 0 && ok;
}

inline std::string get(const std::string& path) {
  std::string out;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "<missing>";
  char buf[8192];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fd);
  return out;
}

inline bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Every entry below dir with its kind, mode and (for files) contents: two equal
// pictures mean nothing on disk changed.
inline std::map<std::string, std::string> picture(const std::string& dir) {
  std::map<std::string, std::string> out;
  std::function<void(const std::string&, const std::string&)> walk = [&](const std::string& host,
                                                                          const std::string& rel) {
    DIR* d = opendir(host.c_str());
    if (!d) return;
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      std::string h = host + "/" + name;
      std::string r = rel.empty() ? name : rel + "/" + name;
      struct stat st;
      if (lstat(h.c_str(), &st) != 0) continue;
      std::string mode = std::to_string(st.st_mode & 07777);
      if (S_ISDIR(st.st_mode)) {
        out[r] = "dir " + mode;
        walk(h, r);
      } else if (S_ISREG(st.st_mode)) {
        out[r] = "file " + mode + " " + get(h);
      } else {
        out[r] = "other " + mode;
      }
    }
    closedir(d);
  };
  walk(dir, "");
  return out;
}

using testutil::as_unprivileged;
using testutil::names;

// A drive letter mapped onto a fresh temporary directory for the life of the object.
class Drive {
 public:
  explicit Drive(char letter = 'H') : letter_(letter) {
    const std::string made = owned_dirs::make("/tmp/kelmo-hostile-XXXXXX");
    char real[PATH_MAX];
    if (!made.empty() && realpath(made.c_str(), real)) root_ = real;
    ok_ = !root_.empty() && dos::map_drive(letter_, root_);
  }
  ~Drive() {
    // Scans leave the process inside the tree; step out before removing it.
    DosSetDefaultDisk(3);
    if (chdir("/") != 0) {
    }
    std::error_code ec;
    std::filesystem::permissions(root_, std::filesystem::perms::all, ec);
    for (auto it = std::filesystem::recursive_directory_iterator(
             root_, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_directory(ec)) chmod(it->path().c_str(), 0700);
    }
    std::filesystem::remove_all(root_, ec);
    dos::map_drive(letter_, "");
  }
  Drive(const Drive&) = delete;
  Drive& operator=(const Drive&) = delete;

  bool ok() const { return ok_; }
  const std::string& root() const { return root_; }
  std::string host(const std::string& rel) const { return rel.empty() ? root_ : root_ + "/" + rel; }
  // "sub/x" gives "H:\sub\x".
  std::string path(const std::string& rel) const {
    std::string out = std::string(1, letter_) + ":\\";
    for (char c : rel) out += (c == '/') ? '\\' : c;
    return out;
  }
  bool mkdir(const std::string& rel, mode_t mode = 0755) const {
    return ::mkdir(host(rel).c_str(), mode) == 0 && chmod(host(rel).c_str(), mode) == 0;
  }
  bool write(const std::string& rel, const std::string& bytes, mode_t mode = 0644) const {
    return put(host(rel), bytes, mode);
  }
  std::string read(const std::string& rel) const { return get(host(rel)); }
  bool exists(const std::string& rel) const { return hostile::exists(host(rel)); }
  std::map<std::string, std::string> picture() const { return hostile::picture(root_); }
  // Lets other users into the tree, for the tests that drop root's rights.
  void open_up() const { chmod(root_.c_str(), 0777); }

 private:
  char letter_;
  std::string root_;
  bool ok_ = false;
};

// A record of the test's own (not in the program's ring), freed at the end.
struct Listing {
  DirRecord rec{};
  ~Listing() { free_files(&rec); }
  int scan(const std::string& path, OptionWord flags = 0) {
    free_files(&rec);
    return scan_dir(&rec, path.c_str(), flags);
  }
  std::vector<std::string> names() const { return hostile::names(rec.files); }
};

}  // namespace hostile
