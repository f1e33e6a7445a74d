// Helpers shared by the model tests: nodes built by hand, and a drive mapped
// onto a fresh temporary directory.
#pragma once

#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "../support/owned_dirs.h"
#include "doscalls.h"
#include "model.h"

namespace testutil {

// Allocated the way the model allocates, so free_files can free it.
inline FileNode* node(const char* name, int64_t size = 0, const char* crc = "00000000",
                      const char* date = "01-01-20 00:00:00") {
  size_t len = strlen(name);
  auto* n = static_cast<FileNode*>(calloc(1, sizeof(FileNode) + len + 1));
  n->size = size;
  snprintf(n->crc, sizeof n->crc, "%s", crc);
  snprintf(n->date, sizeof n->date, "%s", date);
  n->status = FileStatus::unmarked;
  n->kind = FileKind::regular;
  memcpy(n->name, name, len + 1);
  return n;
}

inline FileNode* chain(std::initializer_list<FileNode*> nodes) {
  FileNode* head = nullptr;
  FileNode** tail = &head;
  for (FileNode* n : nodes) {
    *tail = n;
    tail = &n->next;
  }
  return head;
}

inline std::vector<std::string> names(const FileNode* list) {
  std::vector<std::string> out;
  for (; list; list = list->next) out.emplace_back(list->name);
  return out;
}

// An empty ring of the test's own, so tests never share the program's ring.
struct Ring {
  DirRecord sentinel{};
  Ring() { sentinel.next = &sentinel; }
  ~Ring() {
    while (sentinel.next != &sentinel) {
      DirRecord* r = sentinel.next;
      sentinel.next = r->next;
      free_files(r);
      free(r);
    }
  }
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const DirRecord* r = sentinel.next; r != &sentinel; r = r->next) out.emplace_back(r->path);
    return out;
  }
};

// Runs fn in a child process without root's rights (root ignores file
// permissions); the child's result, or -2 when it did not end normally.
inline int as_unprivileged(const std::function<int()>& fn) {
  pid_t child = fork();
  if (child < 0) return -2;
  if (child == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(99);
    _exit(fn());
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -2;
  return WEXITSTATUS(status);
}

// For its life, this thread reaches files as an ordinary user would: a root
// thread's file-system uid and gid become nobody's, which also takes root's
// file capabilities away until they are given back. Threads started meanwhile
// inherit it and the rest of the process keeps its rights, so no fork is
// needed in a process that already runs threads (a forked child of one may
// not start threads of its own).
class UserFileRights {
 public:
  UserFileRights() {
    if (geteuid() != 0) return;
    setfsgid(65534);
    setfsuid(65534);
    // An invalid id changes nothing and gives the ids in force.
    changed_ = setfsuid(static_cast<uid_t>(-1)) == 65534 && setfsgid(static_cast<gid_t>(-1)) == 65534;
  }
  ~UserFileRights() {
    if (geteuid() != 0) return;
    setfsuid(0);
    setfsgid(0);
  }
  UserFileRights(const UserFileRights&) = delete;
  UserFileRights& operator=(const UserFileRights&) = delete;
  // False when root's rights could not be put aside.
  bool ok() const { return geteuid() != 0 || changed_; }

 private:
  bool changed_ = false;
};

// Drive D: mapped onto a new temporary directory for the life of the object.
class TempDrive {
 public:
  TempDrive() {
    root_ = owned_dirs::make("/tmp/kelmo-model-XXXXXX");
    dos::map_drive('D', root_);
  }
  ~TempDrive() {
    // Scans leave the process inside the tree; step out before removing it.
    if (chdir("/") != 0) {
    }
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  TempDrive(const TempDrive&) = delete;
  TempDrive& operator=(const TempDrive&) = delete;

  std::string host(const std::string& rel) const { return root_ + "/" + rel; }
  // Lets other users into the tree (for tests that drop root's rights).
  void open_up() const { chmod(root_.c_str(), 0755); }
  // "sub/x" gives "D:\sub\x".
  static std::string drive(const std::string& rel) {
    std::string out = "D:\\";
    for (char c : rel) out += (c == '/') ? '\\' : c;
    return out;
  }
  void mkdir(const std::string& rel) const { std::filesystem::create_directories(host(rel)); }
  void write(const std::string& rel, const std::string& bytes) const {
    std::ofstream(host(rel), std::ios::binary | std::ios::trunc) << bytes;
  }
  std::string read(const std::string& rel) const {
    std::ifstream in(host(rel), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool exists(const std::string& rel) const {
    struct stat st;
    return lstat(host(rel).c_str(), &st) == 0;
  }
  void set_mtime(const std::string& rel, int64_t seconds) const {
    struct timeval tv[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
    utimes(host(rel).c_str(), tv);
  }
  int64_t mtime(const std::string& rel) const {
    struct stat st;
    if (stat(host(rel).c_str(), &st) != 0) return -1;
    return st.st_mtime;
  }

 private:
  std::string root_;
};

}  // namespace testutil
