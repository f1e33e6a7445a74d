// Any sequence of copies, moves, renames and deletes between two folders of a
// drive, with names that differ in letter case, read-only files, hard links
// and any modification times. Whatever the operation answers, no file is ever
// lost or half-written: a refused operation changes nothing on disk, and one
// that succeeds changes exactly what it says and never replaces a file it was
// not asked to replace.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "doscalls.h"
#include "fuzz_drive.h"
#include "model.h"

namespace {

struct Entry {
  std::string bytes;
  mode_t mode = 0;
  int64_t mtime = 0;
  ino_t ino = 0;
};
using Picture = std::map<std::string, Entry>;  // host path -> entry

const char* const Names[] = {"x", "X", "y", "Y.txt", "y.TXT", "-v", ".h", "new"};
const char* const Dirs[] = {"a", "b"};

std::string read_all(const std::string& path) {
  std::string out;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) std::abort();
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fd);
  return out;
}

Picture picture() {
  Picture p;
  for (const char* d : Dirs) {
    std::string dir = fuzzdrive::root() + "/" + d;
    DIR* h = opendir(dir.c_str());
    if (!h) std::abort();
    while (dirent* e = readdir(h)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      std::string path = dir + "/" + name;
      struct stat st;
      if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) std::abort();
      p[path] = {read_all(path), st.st_mode & 07777, static_cast<int64_t>(st.st_mtime), st.st_ino};
    }
    closedir(h);
  }
  return p;
}

bool same_entry(const Entry& a, const Entry& b) {
  return a.bytes == b.bytes && a.mode == b.mode && a.mtime == b.mtime && a.ino == b.ino;
}

// Every path of p other than the ones given is in q unchanged, and q has no others.
bool rest_unchanged(const Picture& p, const Picture& q, const std::string& x,
                    const std::string& y = std::string()) {
  for (const auto& [path, e] : p) {
    if (path == x || path == y) continue;
    auto it = q.find(path);
    if (it == q.end() || !same_entry(e, it->second)) return false;
  }
  for (const auto& [path, e] : q) {
    if (path != x && path != y && !p.count(path)) return false;
  }
  return true;
}

bool equal_without_case(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

std::string base_of(const std::string& path) { return path.substr(path.rfind('/') + 1); }
std::string dir_of(const std::string& path) { return path.substr(0, path.rfind('/')); }

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzdrive::clear();
  const std::string& root = fuzzdrive::root();
  for (const char* d : Dirs) {
    if (mkdir((root + "/" + d).c_str(), 0755) != 0) std::abort();
  }
  size_t i = 0;
  auto next = [&]() -> uint8_t { return i < size ? data[i++] : 0; };

  // Files: where, which name, how made, contents.
  int files = next() % 7;
  for (int f = 0; f < files; ++f) {
    uint8_t how = next();
    std::string path = root + "/" + Dirs[how & 1] + "/" + Names[(how >> 1) & 7];
    size_t len = next() % 48;
    std::string bytes;
    for (size_t k = 0; k < len; ++k) bytes += static_cast<char>(next());
    if (how & 0x40) {
      // A hard link to the same name in the other folder, when that exists.
      std::string other = root + "/" + Dirs[!(how & 1)] + "/" + Names[(how >> 1) & 7];
      link(other.c_str(), path.c_str());
      continue;
    }
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) continue;
    if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
    fchmod(fd, (how & 0x80) ? 0444 : 0644);
    close(fd);
    struct timeval tv[2] = {{1000000000 + (next() % 4), 0}, {1000000000 + (next() % 4), 0}};
    utimes(path.c_str(), tv);
  }

  int ops = 1 + next() % 6;
  for (int o = 0; o < ops; ++o) {
    const uint8_t op = next(), a = next(), b = next();
    const std::string src = std::string("D:\\") + Dirs[a & 1] + "\\" + Names[(a >> 1) & 7];
    const std::string dst = std::string("D:\\") + Dirs[b & 1] + "\\" + Names[(b >> 1) & 7];
    const std::string src_host = dos::host_path(src);
    const std::string dst_host = dos::host_path(dst);
    const Picture before = picture();
    const auto src_it = before.find(src_host);
    const auto dst_it = before.find(dst_host);
    int rc = 0;
    switch (op % 4) {
      case 0: {
        const OptionWord copy_flags_used =
            (op & 0x40 ? COPY_OVERWRITE : 0) | (op & 0x80 ? COPY_IFNEWER : 0);
        rc = copy_file(src.c_str(), dst.c_str(), copy_flags_used);
        const Picture after = picture();
        if (rc != 1) {
          check(rc == -1 && rest_unchanged(before, after, ""));
          break;
        }
        check(src_it != before.end());
        if (dst_it != before.end()) {
          // Replaced: asked to, the target writable, and older under if-newer.
          check(copy_flags_used != 0);
          check((dst_it->second.mode & 0222) != 0);
          check(dst_it->second.ino != src_it->second.ino);
          if (copy_flags_used & COPY_IFNEWER) check(src_it->second.mtime > dst_it->second.mtime);
        } else {
          check(!(copy_flags_used & COPY_IFNEWER));
        }
        auto t = after.find(dst_host);
        check(t != after.end() && t->second.bytes == src_it->second.bytes);
        check(t->second.mtime == src_it->second.mtime && t->second.mode == src_it->second.mode);
        check(rest_unchanged(before, after, dst_host));
        break;
      }
      case 1: {
        const OptionWord used = (op & 0x40 ? MOVE_OVERWRITE : 0) | (op & 0x80 ? MOVE_IFNEWER : 0);
        rc = move_file(src.c_str(), dst.c_str(), used);
        const Picture after = picture();
        if (rc != 1) {
          check(rc == -1);
          if (rest_unchanged(before, after, "")) break;
          // The copy went and the delete did not: both files are there.
          check(src_it != before.end() && after.count(src_host));
          auto t = after.find(dst_host);
          check(t != after.end() && t->second.bytes == src_it->second.bytes);
          check(rest_unchanged(before, after, dst_host));
          break;
        }
        check(src_it != before.end());
        if (dst_it != before.end()) {
          check(used != 0);
          check((dst_it->second.mode & 0222) != 0);
          check(dst_it->second.ino != src_it->second.ino);
          if (used & MOVE_IFNEWER) check(src_it->second.mtime > dst_it->second.mtime);
        }
        check(!after.count(src_host));
        auto t = after.find(dst_host);
        check(t != after.end() && t->second.bytes == src_it->second.bytes);
        check(rest_unchanged(before, after, src_host, dst_host));
        break;
      }
      case 2: {
        rc = rename_file(src.c_str(), dst.c_str());
        const Picture after = picture();
        if (rc != 1) {
          check(rc == -1 && rest_unchanged(before, after, ""));
          break;
        }
        check(src_it != before.end());
        if (rest_unchanged(before, after, "")) {
          // Renamed onto its own name: nothing to do.
          check(dos::host_path(dst) == src_host);
          break;
        }
        // The new name is the one typed, in the target's folder.
        const std::string typed = Names[(b >> 1) & 7];
        const std::string made = dir_of(dst_host) + "/" + typed;
        check(!after.count(src_host) || made == src_host);
        auto t = after.find(made);
        check(t != after.end() && t->second.ino == src_it->second.ino &&
              t->second.bytes == src_it->second.bytes);
        // Nothing else carried that name, in any letter case, other than the file itself.
        for (const auto& [path, e] : before) {
          if (dir_of(path) == dir_of(made) && equal_without_case(base_of(path), typed))
            check(path == src_host);
        }
        check(rest_unchanged(before, after, src_host, made));
        break;
      }
      default: {
        rc = delete_file(src.c_str());
        const Picture after = picture();
        if (rc != 1) {
          check(rc == -1 && rest_unchanged(before, after, ""));
          break;
        }
        check(src_it != before.end() && !after.count(src_host));
        check(rest_unchanged(before, after, src_host));
        break;
      }
    }
  }
  return 0;
}
