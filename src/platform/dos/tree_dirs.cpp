// Folders of a tree, opened without following links and read whole, and the
// folders a copy into a tree has to make.
#include "tree_dirs.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <linux/io_uring.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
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

void fill(DOSSTAT& out, const struct statx& sx) {
  out.size = static_cast<int64_t>(sx.stx_size);
  out.mtime = static_cast<int64_t>(sx.stx_mtime.tv_sec);
  out.kind = S_ISDIR(sx.stx_mode) ? DOSSTAT_DIRECTORY : S_ISREG(sx.stx_mode) ? DOSSTAT_REGULAR : DOSSTAT_OTHER;
  out.attr = (sx.stx_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 ? FILE_READONLY : FILE_NORMAL;
  out.dev = static_cast<uint64_t>(makedev(sx.stx_dev_major, sx.stx_dev_minor));
  out.ino = static_cast<uint64_t>(sx.stx_ino);
}

constexpr unsigned kStatusFields = STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_MTIME | STATX_INO;

// The entry's own status is known: a folder is entered, a link is followed to
// what it names, and a link to a folder is passed by.
template <typename Status>
void settle(TreeEntry& e, int fd, unsigned own_mode, const Status& own) {
  if (S_ISDIR(own_mode)) {
    e.kind = TreeEntryKind::folder;
    return;
  }
  e.kind = TreeEntryKind::file;
  if (S_ISLNK(own_mode)) {
    struct stat behind;
    if (fstatat(fd, e.name, &behind, 0) == 0) {
      if (S_ISDIR(behind.st_mode)) e.kind = TreeEntryKind::skipped;
      fill(e.st, behind);
      return;
    }
  }
  fill(e.st, own);
}

void status_alone(TreeEntry& e, int fd) {
  struct stat own;
  if (fstatat(fd, e.name, &own, AT_SYMLINK_NOFOLLOW) != 0) {
    e.kind = TreeEntryKind::skipped;
    return;
  }
  settle(e, fd, own.st_mode, own);
}

// KELMO_NO_URING switches off every ring of the program, this one too.
std::atomic<bool> use_ring{std::getenv("KELMO_NO_URING") == nullptr};

// A record as getdents64 writes it.
struct Dirent64 {
  uint64_t ino;
  int64_t off;
  unsigned short reclen;
  unsigned char type;
  char name[1];
};

}  // namespace

// A submission ring of the kernel's own, used for one thing: the statuses of
// a folder's files asked for in one call instead of one call each. The
// kernel's workers read them on every core meanwhile.
struct TreeReader::Ring {
  static constexpr unsigned kSize = 256;
  int fd = -1;
  void* sq_map = MAP_FAILED;
  size_t sq_size = 0;
  void* cq_map = MAP_FAILED;
  size_t cq_size = 0;
  io_uring_sqe* sqes = static_cast<io_uring_sqe*>(MAP_FAILED);
  size_t sqes_size = 0;
  unsigned* sq_head = nullptr;
  unsigned* sq_tail = nullptr;
  unsigned sq_mask = 0;
  unsigned* sq_array = nullptr;
  unsigned* cq_head = nullptr;
  unsigned* cq_tail = nullptr;
  unsigned cq_mask = 0;
  io_uring_cqe* cqes = nullptr;
  struct statx results[kSize];
  int outcome[kSize];
  // Names a failed ring may still be writing beside: kept as long as the ring.
  std::vector<char> kept_names;

  bool open() {
    io_uring_params p{};
    fd = static_cast<int>(syscall(__NR_io_uring_setup, kSize, &p));
    if (fd < 0) return false;
    sq_size = p.sq_off.array + p.sq_entries * sizeof(unsigned);
    cq_size = p.cq_off.cqes + p.cq_entries * sizeof(io_uring_cqe);
    const bool single = (p.features & IORING_FEAT_SINGLE_MMAP) != 0;
    if (single) sq_size = cq_size = std::max(sq_size, cq_size);
    sq_map = mmap(nullptr, sq_size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, IORING_OFF_SQ_RING);
    if (sq_map == MAP_FAILED) return false;
    cq_map = single ? sq_map
                    : mmap(nullptr, cq_size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, IORING_OFF_CQ_RING);
    if (cq_map == MAP_FAILED) return false;
    sqes_size = p.sq_entries * sizeof(io_uring_sqe);
    sqes = static_cast<io_uring_sqe*>(
        mmap(nullptr, sqes_size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, IORING_OFF_SQES));
    if (sqes == MAP_FAILED) return false;
    auto* sq = static_cast<char*>(sq_map);
    auto* cq = static_cast<char*>(cq_map);
    sq_head = reinterpret_cast<unsigned*>(sq + p.sq_off.head);
    sq_tail = reinterpret_cast<unsigned*>(sq + p.sq_off.tail);
    sq_mask = *reinterpret_cast<unsigned*>(sq + p.sq_off.ring_mask);
    sq_array = reinterpret_cast<unsigned*>(sq + p.sq_off.array);
    cq_head = reinterpret_cast<unsigned*>(cq + p.cq_off.head);
    cq_tail = reinterpret_cast<unsigned*>(cq + p.cq_off.tail);
    cq_mask = *reinterpret_cast<unsigned*>(cq + p.cq_off.ring_mask);
    cqes = reinterpret_cast<io_uring_cqe*>(cq + p.cq_off.cqes);
    return p.sq_entries >= kSize;
  }

  ~Ring() {
    if (sqes != MAP_FAILED) munmap(sqes, sqes_size);
    if (cq_map != MAP_FAILED && cq_map != sq_map) munmap(cq_map, cq_size);
    if (sq_map != MAP_FAILED) munmap(sq_map, sq_size);
    if (fd >= 0) ::close(fd);
  }

  // The own statuses of count (<= kSize) entries into results and outcome
  // (0 or -errno). false when the ring itself failed: requests may then be
  // under way still, and nothing they write to may go.
  bool statuses(int dir_fd, TreeEntry* const* batch, unsigned count) {
    const unsigned tail = *sq_tail;
    for (unsigned i = 0; i < count; ++i) {
      const unsigned slot = (tail + i) & sq_mask;
      io_uring_sqe& sqe = sqes[slot];
      memset(&sqe, 0, sizeof sqe);
      sqe.opcode = IORING_OP_STATX;
      sqe.fd = dir_fd;
      sqe.addr = reinterpret_cast<uint64_t>(batch[i]->name);
      sqe.len = kStatusFields;
      sqe.off = reinterpret_cast<uint64_t>(&results[i]);
      sqe.statx_flags = AT_SYMLINK_NOFOLLOW;
      sqe.user_data = i;
      sq_array[slot] = slot;
      outcome[i] = -EINVAL;
    }
    __atomic_store_n(sq_tail, tail + count, __ATOMIC_RELEASE);
    unsigned done = 0;
    while (done < count) {
      const unsigned waiting = tail + count - __atomic_load_n(sq_head, __ATOMIC_ACQUIRE);
      if (syscall(__NR_io_uring_enter, fd, waiting, 1, IORING_ENTER_GETEVENTS, nullptr, 0) < 0 &&
          errno != EINTR && errno != EAGAIN && errno != EBUSY) {
        return false;
      }
      unsigned head = *cq_head;
      const unsigned end = __atomic_load_n(cq_tail, __ATOMIC_ACQUIRE);
      for (; head != end; ++head) {
        const io_uring_cqe& cqe = cqes[head & cq_mask];
        if (cqe.user_data < count) {
          outcome[cqe.user_data] = cqe.res;
          ++done;
        }
      }
      __atomic_store_n(cq_head, head, __ATOMIC_RELEASE);
    }
    return true;
  }
};

void set_tree_status_ring(bool use) { use_ring = use; }

TreeReader::TreeReader() {
  if (!use_ring) return;
  try {
    auto ring = std::make_unique<Ring>();
    if (ring->open()) ring_ = std::move(ring);
  } catch (...) {
    // Without a ring each status is read by a call of its own.
  }
}

TreeReader::~TreeReader() = default;

APIRET TreeReader::read_names(int fd) {
  size_t used = 0;
  APIRET error = NO_ERROR;
  for (;;) {
    if (names_.size() - used < 32768) names_.resize(std::max<size_t>(names_.size() * 2, 65536));
    const long got = syscall(SYS_getdents64, fd, names_.data() + used, names_.size() - used);
    if (got < 0) {
      if (errno == EINTR) continue;
      error = detail::from_errno(errno);
      break;
    }
    if (got == 0) break;
    used += static_cast<size_t>(got);
  }
  for (size_t at = 0; at < used;) {
    auto* d = reinterpret_cast<Dirent64*>(names_.data() + at);
    at += d->reclen;
    const char* name = d->name;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0 || !drive_path_carries(name)) continue;
    // Folders need no status; everything else has its kind settled by one.
    entries_.push_back(
        TreeEntry{name, d->type == DT_DIR ? TreeEntryKind::folder : TreeEntryKind::skipped, DOSSTAT{}});
  }
  return error;
}

void TreeReader::read_statuses(int fd) {
  TreeEntry* batch[Ring::kSize];
  unsigned count = 0;
  auto flush = [&] {
    if (count == 0) return;
    if (ring_ && !ring_->statuses(fd, batch, count)) {
      // Requests may still be under way: what they use stays with the ring.
      ring_->kept_names = std::move(names_);
      names_ = std::vector<char>();
      (void)ring_.release();
    }
    for (unsigned i = 0; i < count; ++i) {
      const int outcome = ring_ ? ring_->outcome[i] : -EINVAL;
      if (outcome == 0) {
        settle(*batch[i], fd, ring_->results[i].stx_mode, ring_->results[i]);
      } else if (outcome == -ENOENT) {
        batch[i]->kind = TreeEntryKind::skipped;
      } else {
        status_alone(*batch[i], fd);  // a kernel without this request, or a passing failure
      }
    }
    count = 0;
  };
  for (TreeEntry& e : entries_) {
    if (e.kind == TreeEntryKind::folder) continue;
    if (!ring_) {
      status_alone(e, fd);
      continue;
    }
    batch[count++] = &e;
    if (count == Ring::kSize) flush();
  }
  flush();
}

APIRET TreeReader::read(const OpenDirectory& top, const char* relative) try {
  entries_.clear();
  if (!top.is_open()) return ERROR_INVALID_HANDLE;
  const int fd = relative && relative[0]
                     ? openat(top.handle(), relative, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                     : openat(top.handle(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return detail::from_errno(errno);
  const APIRET error = read_names(fd);
  read_statuses(fd);
  ::close(fd);
  return error;
} catch (...) {
  return ERROR_NOT_ENOUGH_MEMORY;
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
