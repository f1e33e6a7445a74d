// The scan of a directory tree made from the input: files, subdirectories,
// symbolic links and named pipes with any names. The scan must finish, list
// exactly the entries a drive path can name, in name order, with the right
// kinds, sizes and CRCs, and the listing must survive the list operations.
#include <fcntl.h>
#include <sys/stat.h>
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

// The reference CRC-32, one bit at a time.
uint32_t slow_crc(const std::string& bytes) {
  uint32_t r = 0xFFFFFFFFu;
  for (unsigned char c : bytes) {
    r ^= c;
    for (int k = 0; k < 8; ++k) r = (r & 1) ? (r >> 1) ^ 0xEDB88320u : r >> 1;
  }
  return ~r;
}

struct Made {
  FileKind kind;
  std::string contents;
  bool link = false;
};

bool drive_form_can_name(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.size() >= CCHMAXPATHCOMP) return false;
  if (name.find('\\') != std::string::npos) return false;
  if (name.size() >= 2 && name[1] == ':') return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  fuzzdrive::clear();
  const std::string dir = fuzzdrive::root() + "/t";
  if (mkdir(dir.c_str(), 0755) != 0) std::abort();
  int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) std::abort();

  const OptionWord flags = data[0] & (COMPARE_NAME | COMPARE_DATE | COMPARE_SIZE | COMPARE_CRC);
  date_format = data[0] & 0x10;
  std::map<std::string, Made> made;
  size_t i = 1;
  while (i + 2 <= size && made.size() < 64) {
    const uint8_t type = data[i];
    size_t name_len = data[i + 1];
    i += 2;
    if (i + name_len > size) name_len = size - i;
    std::string name(reinterpret_cast<const char*>(data + i), name_len);
    i += name_len;
    size_t body_len = i < size ? data[i++] : 0;
    if (i + body_len > size) body_len = size - i;
    std::string body(reinterpret_cast<const char*>(data + i), body_len);
    i += body_len;
    if (name.empty() || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos || name == "." || name == ".." || made.count(name))
      continue;
    switch (type % 4) {
      case 0: {
        int fd = openat(dfd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                        (type & 4) ? 0444 : 0644);
        if (fd < 0) continue;
        if (write(fd, body.data(), body.size()) != static_cast<ssize_t>(body.size())) std::abort();
        close(fd);
        made[name] = {FileKind::regular, body};
        break;
      }
      case 1:
        if (mkdirat(dfd, name.c_str(), (type & 4) ? 0 : 0755) != 0) continue;
        made[name] = {FileKind::directory, ""};
        break;
      case 2: {
        // Dangling, or to an earlier entry (a file, a directory, "..").
        std::string target = body.empty() ? ".." : body;
        // Only names in the same folder: a link into /proc would change under us.
        if (target.find('\0') != std::string::npos || target.find('/') != std::string::npos)
          target = "nowhere";
        if (symlinkat(target.c_str(), dfd, name.c_str()) != 0) continue;
        made[name] = {FileKind::other, "", true};
        break;
      }
      default:
        if (mkfifoat(dfd, name.c_str(), 0644) != 0) continue;
        made[name] = {FileKind::other, ""};
        break;
    }
  }
  // A link's kind is its target's, which may have been made after it.
  for (auto& [name, m] : made) {
    if (!m.link) continue;
    struct stat st;
    if (fstatat(dfd, name.c_str(), &st, 0) != 0) continue;
    m.kind = S_ISDIR(st.st_mode) ? FileKind::directory
             : S_ISREG(st.st_mode) ? FileKind::regular
                                   : FileKind::other;
    if (m.kind != FileKind::regular) continue;
    int fd = openat(dfd, name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) std::abort();
    char buf[512];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) m.contents.append(buf, static_cast<size_t>(n));
    close(fd);
  }
  close(dfd);

  size_t expected = 0;
  for (const auto& [name, m] : made) expected += drive_form_can_name(name) ? 1 : 0;

  DirRecord rec{};
  int rc = scan_dir(&rec, "D:\\t", flags);
  if (expected == 0) {
    if (rc != -1) std::abort();
  } else if (rc != 1) {
    std::abort();
  }
  if (rec.has_crc != ((flags & COMPARE_CRC) ? 1 : 0)) std::abort();
  if (std::strcmp(rec.date, UNKNOWN_DATE_TEXT) == 0) std::abort();  // "." has a status

  size_t count = 0;
  bool case_twins = false;
  for (FileNode* n = rec.files; n; n = n->next, ++count) {
    auto it = made.find(n->name);
    if (it == made.end() || !drive_form_can_name(n->name)) std::abort();
    if (n->kind != it->second.kind) std::abort();
    if (n->status != FileStatus::unmarked) std::abort();
    if (n->kind == FileKind::regular && n->size != static_cast<int64_t>(it->second.contents.size()))
      std::abort();
    char crc[CRC_TEXT_SIZE];
    if ((flags & COMPARE_CRC) && n->kind == FileKind::regular) {
      std::snprintf(crc, sizeof crc, "%08x", slow_crc(it->second.contents));
    } else {
      std::snprintf(crc, sizeof crc, "%s", NO_CRC_TEXT);
    }
    if (std::strcmp(crc, n->crc) != 0) std::abort();
    if (n->next) {
      int order = name_order(n->name, n->next->name);
      if (order > 0) std::abort();
      if (order == 0) case_twins = true;
    }
    if (find_file(&rec, n->name) == nullptr) std::abort();
  }
  if (count != expected) std::abort();

  // A listing compared with itself matches throughout, unless two names differ
  // only in letter case (then the first stands for both).
  int same = compare_dirs(&rec, &rec, COMPARE_NAME | COMPARE_DATE | COMPARE_SIZE | COMPARE_CRC);
  if (!case_twins && same != 1) std::abort();

  // Taking a node out and putting it back by its full path.
  if (rec.files && !case_twins) {
    std::string name = rec.files->name;
    if (add_file(&rec, ("D:\\t\\" + name).c_str(), flags) != nullptr) std::abort();
    if (remove_file(&rec, ("D:\\t\\" + name).c_str()) != 1) std::abort();
    FileNode* back = add_file(&rec, ("D:\\t\\" + name).c_str(), flags);
    if (!back || std::strcmp(back->name, name.c_str()) != 0) std::abort();
  }
  free_files(&rec);
  DosSetCurrentDir("D:\\");
  return 0;
}
