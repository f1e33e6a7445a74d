// The scan of a directory into its record, and single-file updates of a listing.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "doscalls.h"
#include "growing_array.h"
#include "model.h"
#include "name_keys.h"

namespace {

const char* date_pattern() { return date_format ? "%m/%d/%y %H:%M:%S" : "%d-%m-%y %H:%M:%S"; }

void format_date(int64_t mtime, const char* pattern, char* text) {
  time_t t = static_cast<time_t>(mtime);
  struct tm local;
  if (static_cast<int64_t>(t) != mtime || !localtime_r(&t, &local) ||
      strftime(text, DATE_TEXT_SIZE, pattern, &local) == 0) {
    snprintf(text, DATE_TEXT_SIZE, "%s", UNKNOWN_DATE_TEXT);
  }
}

// The status of an entry; a dangling symbolic link has none behind it, so its
// own status stands in rather than failing the whole listing.
bool read_status(const char* name, DOSSTAT* st) {
  if (DosStat(name, st) == NO_ERROR) return true;
  return DosStatNoFollow(name, st) == NO_ERROR;
}

FileKind kind_of(const DOSSTAT& st) {
  if (st.kind == DOSSTAT_DIRECTORY) return FileKind::directory;
  if (st.kind == DOSSTAT_REGULAR) return FileKind::regular;
  return FileKind::other;
}

static_assert(sizeof NO_CRC_TEXT <= CRC_TEXT_SIZE);

// A zero-filled node for name; file names the file for its CRC.
FileNode* make_node(const char* name, const DOSSTAT& st, OptionWord flags, const char* pattern,
                    const char* file) {
  size_t len = strlen(name);
  size_t bytes = std::max(sizeof(FileNode), offsetof(FileNode, name) + len + 1);
  auto* node = static_cast<FileNode*>(calloc(1, bytes));
  if (!node) return nullptr;
  node->next = nullptr;
  node->size = st.size;
  node->mtime = st.mtime;
  node->kind = kind_of(st);
  node->status = FileStatus::unmarked;
  uint32_t crc = 0;
  // Only regular files are read: a pipe or a device could block or never end.
  if ((flags & COMPARE_CRC) && node->kind == FileKind::regular && file_crc(file, &crc) == 1) {
    snprintf(node->crc, sizeof node->crc, "%08x", crc);
  } else {
    memcpy(node->crc, NO_CRC_TEXT, sizeof NO_CRC_TEXT);
  }
  format_date(st.mtime, pattern, node->date);
  memcpy(node->name, name, len + 1);
  return node;
}

// The part of a path after its last separator.
const char* last_component(const char* path) {
  const char* name = path;
  for (const char* c = path; *c; ++c) {
    if (*c == '\\' || *c == '/') name = c + 1;
  }
  return name;
}

// A name whose second character is a colon reads as a drive path wherever the
// program completes a name (build_path), so every action on it would reach
// another file; such entries are left out of the listings.
bool drive_form_carries(const char* name) { return !(name[0] && name[1] == ':'); }

// The entry name of a search result, terminated even if the buffer was full.
void entry_name(const FILEFINDBUF3& found, char* name) {
  size_t n = strnlen(found.achName, sizeof found.achName - 1);
  memcpy(name, found.achName, n);
  name[n] = '\0';
}

// The entries of a directory as the search gives them, kept until their order
// is known so that the nodes are made in listing order: a listing whose nodes
// follow one another in memory is walked many times faster than one whose
// nodes lie in the directory's own order.
struct Found {
  NameSortKey key;
  size_t name_at;  // in Gathered::names
  DOSSTAT st;
};

struct Gathered {
  GrowingArray<Found> entries;
  GrowingArray<char> names;  // each followed by its terminator

  // An entry refers only to a name already stored: a failed add leaves none
  // that points past the store.
  bool add(const char* name, const DOSSTAT& st) {
    const size_t name_at = names.count;
    return names.append(name, strlen(name) + 1) &&
           entries.push(Found{name_sort_key(name), name_at, st});
  }

  const char* name_of(const Found& f) const { return names.items + f.name_at; }

  // In name order; entries of equal names keep the directory's order, which
  // is the order of their names in the store. Taking that order as the last
  // key spares a stable sort's buffer, whose fresh pages cost more than the
  // sort itself.
  void sort() {
    std::sort(entries.items, entries.items + entries.count, [this](const Found& a, const Found& b) {
      if (a.key != b.key) return key_less(a.key, b.key);
      int order = name_order(name_of(a), name_of(b));
      return order != 0 ? order < 0 : a.name_at < b.name_at;
    });
  }
};

}  // namespace

int scan_dir(DirRecord* dir, const char* path, OptionWord flags) {
  if (!dir || !path || !path[0] || path[1] != ':') return -1;
  const char* pattern = date_pattern();

  char letter = path[0];
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  if (letter < 'A' || letter > 'Z') return -1;
  // Listing whatever directory happens to be current would show one folder
  // under another's name, so a directory that cannot be entered fails the scan.
  if (DosSetDefaultDisk(static_cast<ULONG>(letter - 64)) != NO_ERROR) return -1;
  if (path[2] && DosSetCurrentDir(path + 2) != NO_ERROR) return -1;

  FILEFINDBUF3 found{};
  HDIR search = HDIR_CREATE;
  ULONG count = 1;
  if (DosFindFirst("*.*", &search, FILE_DIRECTORY | FILE_SYSTEM | FILE_HIDDEN, &found,
                   sizeof found, &count, FIL_STANDARD) != NO_ERROR) {
    return -1;
  }
  if (count != 1) {
    DosFindClose(search);
    return -1;
  }

  dir->changed = 0;
  dir->has_crc = (flags & COMPARE_CRC) ? 1 : 0;
  dir->partner[0] = '\0';
  char name[sizeof found.achName];
  entry_name(found, name);
  DOSSTAT st{};
  if (strcmp(name, ".") == 0 && DosStat(".", &st) == NO_ERROR) {
    format_date(st.mtime, pattern, dir->date);
  } else {
    snprintf(dir->date, sizeof dir->date, "%s", UNKNOWN_DATE_TEXT);
  }

  FileNode** tail = &dir->files;
  bool had_files = *tail != nullptr;
  while (*tail) tail = &(*tail)->next;
  int result = 1;
  Gathered gathered;
  for (;;) {
    entry_name(found, name);
    if (strcmp(name, ".") != 0 && strcmp(name, "..") != 0 && drive_form_carries(name)) {
      if (!read_status(name, &st) || !gathered.add(name, st)) {
        result = -1;
        break;
      }
    }
    count = 1;
    if (DosFindNext(search, &found, sizeof found, &count) != NO_ERROR || count != 1) break;
  }
  DosFindClose(search);

  // A failed scan leaves what it read in the directory's order, as it came.
  if (result == 1) gathered.sort();
  const Found* entries = gathered.entries.items;
  const size_t entry_count = gathered.entries.count;
  for (size_t i = 0; i < entry_count; ++i) {
    // The names lie in the directory's order: ask for one a few entries ahead.
    if (i + 8 < entry_count) __builtin_prefetch(gathered.name_of(entries[i + 8]));
    const char* entry = gathered.name_of(entries[i]);
    FileNode* node = make_node(entry, entries[i].st, flags, pattern, entry);
    if (!node) {
      result = -1;
      break;
    }
    *tail = node;
    tail = &node->next;
  }
  // The new nodes are in order among themselves; the nodes already there are
  // merged in by the sort, which also refuses a listing left empty.
  if (result == 1 && (had_files || !dir->files)) result = sort_files(dir);
  return result;
}

FileNode* add_file(DirRecord* dir, const char* path, OptionWord flags) {
  if (!dir || !path) return nullptr;
  const char* name = last_component(path);
  // A path ending in a separator names no file; a node without a name would be
  // unreachable by every search.
  if (!name[0] || !drive_form_carries(name)) return nullptr;

  FileNode** link = &dir->files;
  while (*link && name_order((*link)->name, name) < 0) link = &(*link)->next;
  if (*link && name_order((*link)->name, name) == 0) return nullptr;

  const char* pattern = date_pattern();
  DOSSTAT st{};
  if (!read_status(path, &st)) return nullptr;
  FileNode* node = make_node(name, st, flags, pattern, path);
  if (!node) return nullptr;
  node->next = *link;
  *link = node;
  return node;
}

int remove_file(DirRecord* dir, const char* name) {
  if (!dir || !name) return 0;
  const char* sought = last_component(name);
  FileNode** link = &dir->files;
  while (*link && name_order((*link)->name, sought) < 0) link = &(*link)->next;
  // Names equal but for letter case lie together; only the exact one goes.
  while (*link && name_order((*link)->name, sought) == 0 && strcmp((*link)->name, sought) != 0) {
    link = &(*link)->next;
  }
  if (!*link || strcmp((*link)->name, sought) != 0) return 0;
  FileNode* node = *link;
  *link = node->next;
  free(node);
  return 1;
}

int remove_node(DirRecord* dir, FileNode* node) {
  if (!dir || !node) return 0;
  for (FileNode** link = &dir->files; *link; link = &(*link)->next) {
    if (*link == node) {
      *link = node->next;
      free(node);
      return 1;
    }
  }
  return 0;
}
