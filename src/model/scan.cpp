// The scan of a directory into its record, and single-file updates of a listing.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "doscalls.h"
#include "local_time.h"
#include "load_trace.h"
#include "growing_array.h"
#include "model.h"
#include "name_keys.h"
#include "scan_seams.h"
#include "crc_reader.h"
#include "tree_scan.h"

namespace {

void (*between_passes_hook)(void*) = nullptr;
void* between_passes_context = nullptr;
void (*listing_hook)(void*, long) = nullptr;
void* listing_context = nullptr;

constexpr char kMonthFirst[] = "%m/%d/%y %H:%M:%S";
constexpr char kDayFirst[] = "%d-%m-%y %H:%M:%S";
const char* date_pattern() { return date_format ? kMonthFirst : kDayFirst; }

void put2(char* at, int value) {
  at[0] = static_cast<char>('0' + value / 10);
  at[1] = static_cast<char>('0' + value % 10);
}

// With a clock, a listing's dates are written without localtime_r and
// strftime for most files: the clock knows the zone's offset for the hour, and
// the pattern's fields are all two digits.
void format_date(int64_t mtime, const char* pattern, char* text, dos::LocalClock* clock = nullptr) {
  dos::LocalFields f;
  if (clock && (pattern == kMonthFirst || pattern == kDayFirst) && clock->convert(mtime, f) && f.year >= 0 &&
      f.year <= 9999) {
    const bool month_first = pattern == kMonthFirst;
    put2(text, month_first ? f.month : f.day);
    text[2] = month_first ? '/' : '-';
    put2(text + 3, month_first ? f.day : f.month);
    text[5] = month_first ? '/' : '-';
    put2(text + 6, f.year % 100);
    text[8] = ' ';
    put2(text + 9, f.hour);
    text[11] = ':';
    put2(text + 12, f.minute);
    text[14] = ':';
    put2(text + 15, f.second);
    text[17] = '\0';
    return;
  }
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

// A zero-filled node for name. A file whose CRC was read takes its size and
// time from that reading; any other node has "00000000" and the listing's.
FileNode* make_node(const char* name, const DOSSTAT& st, const char* pattern, const CrcJob* read,
                    dos::LocalClock* clock = nullptr) {
  size_t len = strlen(name);
  size_t bytes = std::max(sizeof(FileNode), offsetof(FileNode, name) + len + 1);
  auto* node = static_cast<FileNode*>(calloc(1, bytes));
  if (!node) return nullptr;
  node->next = nullptr;
  node->size = st.size;
  node->mtime = st.mtime;
  node->kind = kind_of(st);
  node->status = FileStatus::unmarked;
  if (read && read->result == 1) {
    node->size = read->size;
    node->mtime = read->mtime;
    node->crc_file = read->file;
    node->crc_mtime_ns = read->mtime_ns;
    node->crc_ctime_ns = read->ctime_ns;
    snprintf(node->crc, sizeof node->crc, "%08x", read->crc);
  } else {
    memcpy(node->crc, NO_CRC_TEXT, sizeof NO_CRC_TEXT);
  }
  format_date(node->mtime, pattern, node->date, clock);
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
  DOSSTAT st;      // unread for a regular file listed by its name only
  bool listed_only;
};

struct Gathered {
  GrowingArray<Found> entries;
  GrowingArray<char> names;  // each followed by its terminator

  // An entry refers only to a name already stored: a failed add leaves none
  // that points past the store.
  bool add(const char* name, const DOSSTAT& st, bool listed_only = false) {
    const size_t name_at = names.count;
    return names.append(name, strlen(name) + 1) &&
           entries.push(Found{name_sort_key(name), name_at, st, listed_only});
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

// The record's own fields, kept so that a cancelled scan can put them back.
struct RecordFields {
  uint8_t changed;
  char date[DATE_TEXT_SIZE];
  char partner[DIR_PATH_SIZE];
  explicit RecordFields(const DirRecord& dir) : changed(dir.changed) {
    memcpy(date, dir.date, sizeof date);
    memcpy(partner, dir.partner, sizeof partner);
  }
  void restore(DirRecord& dir) const {
    dir.changed = changed;
    dir.has_crc = 0;
    memcpy(dir.date, date, sizeof date);
    memcpy(dir.partner, partner, sizeof partner);
  }
};

bool cancelled(const WorkProgress* progress) {
  return progress && progress->cancel.load(std::memory_order_relaxed);
}

// Every 256 entries a listing says how far it got, and stops when cancelled.
bool listing_stopped(WorkProgress* progress, size_t listed) {
  if (listed % 256 != 0) return false;
  if (progress) progress->entries_listed.store(static_cast<int64_t>(listed), std::memory_order_relaxed);
  if (listing_hook) listing_hook(listing_context, static_cast<long>(listed));
  return cancelled(progress);
}

// The nodes of an earlier listing whose CRCs were read, in byte order of
// their names, for taking a CRC over by the file's exact name.
struct EarlierCrcs {
  GrowingArray<const FileNode*> nodes;

  bool gather(const DirRecord* earlier) {
    if (!earlier) return true;
    for (const FileNode* n = earlier->files; n; n = n->next) {
      if (n->kind == FileKind::regular && (n->crc_file || n->crc_ctime_ns) && !nodes.push(n)) return false;
    }
    std::sort(nodes.items, nodes.items + nodes.count,
              [](const FileNode* a, const FileNode* b) { return strcmp(a->name, b->name) < 0; });
    return true;
  }

  const FileNode* find(const char* name) const {
    const FileNode* const* begin = nodes.items;
    const FileNode* const* end = begin + nodes.count;
    const FileNode* const* at = std::lower_bound(
        begin, end, name, [](const FileNode* n, const char* sought) { return strcmp(n->name, sought) < 0; });
    return at != end && strcmp((*at)->name, name) == 0 ? *at : nullptr;
  }
};

// The job takes its CRC from the earlier node when the file the directory
// holds now is the one that node's CRC was read from, unchanged.
bool take_over(const dos::OpenDirectory& directory, const FileNode* was, CrcJob& job) {
  dos::OpenStatus now;
  if (dos::regular_status(&directory, job.name, &now) != NO_ERROR) return false;
  if (now.size != was->size || crc_file_of(now) != was->crc_file ||
      full_ns(now.mtime, now.mtime_ns) != was->crc_mtime_ns ||
      full_ns(now.ctime, now.ctime_ns) != was->crc_ctime_ns) {
    return false;
  }
  char* end = nullptr;
  const unsigned long crc = strtoul(was->crc, &end, 16);
  if (end != was->crc + 8) return false;
  job.result = 1;
  job.crc = static_cast<uint32_t>(crc);
  job.size = now.size;
  job.mtime = now.mtime;
  job.file = was->crc_file;
  job.mtime_ns = was->crc_mtime_ns;
  job.ctime_ns = was->crc_ctime_ns;
  return true;
}

// The directory's files are read through its own handle; when it cannot be
// opened every file reads as unreadable, as each would on its own. Files
// whose CRC an earlier listing of the folder holds for their present state
// are not read, nor counted in the totals.
int read_listed_crcs(const char* path, CrcJob* jobs, size_t count, WorkProgress* progress,
                     const DirRecord* earlier) {
  auto set_totals = [progress](const CrcJob* set, size_t n) {
    if (!progress) return;
    int64_t bytes = 0;
    for (size_t i = 0; i < n; ++i) bytes += std::max<int64_t>(set[i].listed_size, 0);
    progress->bytes_total.store(bytes, std::memory_order_relaxed);
    progress->files_total.store(static_cast<int64_t>(n), std::memory_order_relaxed);
  };
  dos::OpenDirectory directory;
  if (directory.open(path) != NO_ERROR) {
    set_totals(jobs, count);
    for (size_t i = 0; i < count; ++i) jobs[i].result = -1;
    if (progress) progress->files_done.store(static_cast<int64_t>(count), std::memory_order_relaxed);
    return 1;
  }
  EarlierCrcs known;
  if (!known.gather(earlier)) return -1;
  if (known.nodes.count == 0) {
    set_totals(jobs, count);
    return read_crcs(&directory, jobs, count, progress, true);
  }
  GrowingArray<CrcJob> unread;
  GrowingArray<size_t> unread_at;
  for (size_t i = 0; i < count; ++i) {
    if ((i & 255) == 255 && cancelled(progress)) return WORK_CANCELLED;
    const FileNode* was = known.find(jobs[i].name);
    if (was && take_over(directory, was, jobs[i])) continue;
    if (!unread.push(jobs[i]) || !unread_at.push(i)) return -1;
  }
  set_totals(unread.items, unread.count);
  const int read = read_crcs(&directory, unread.items, unread.count, progress, true);
  if (read != 1) return read;
  for (size_t k = 0; k < unread.count; ++k) jobs[unread_at.items[k]] = unread.items[k];
  return 1;
}

// A folder of this many entries or more whose contents are all read is
// listed without the status of its regular files: the open file's status
// gives their size and time a moment later, and for a small file the
// listing's call would be one of five. A smaller folder has them read while
// listing, for what they give before any file is opened: the total of bytes
// the progress shows, a large file shared among the threads from its first
// piece, and the listed size of a file that turns out unreadable.
constexpr size_t kNamesOnlyFrom = 256;

// The listing of a scan with CRCs. Entries gone before their status was read
// are left out, as a search leaves them out.
int gather_by_names(const char* path, Gathered& gathered, WorkProgress* progress) {
  dos::OpenDirectory directory;
  dos::DirectoryNames names;
  if (directory.open(path) != NO_ERROR || names.open(directory) != NO_ERROR) return -1;
  bool regular = false;
  size_t seen = 0;
  for (const char* name = names.next(regular); name; name = names.next(regular)) {
    ++seen;
    if (drive_form_carries(name)) {
      DOSSTAT st{};
      st.kind = DOSSTAT_REGULAR;
      if (regular || dos::entry_status(directory, name, &st) == NO_ERROR) {
        if (!gathered.add(name, st, regular)) return -1;
      }
    }
    if (listing_stopped(progress, seen)) return WORK_CANCELLED;
  }
  if (gathered.entries.count >= kNamesOnlyFrom) return 1;
  // Few entries: the regular files' statuses too, and the gone ones left out.
  size_t kept = 0;
  for (size_t i = 0; i < gathered.entries.count; ++i) {
    Found f = gathered.entries.items[i];
    if (f.listed_only) {
      if (dos::entry_status(directory, gathered.name_of(f), &f.st) != NO_ERROR) continue;
      f.listed_only = false;
    }
    gathered.entries.items[kept++] = f;
  }
  gathered.entries.count = kept;
  return 1;
}

}  // namespace

void scan_set_between_passes_hook(void (*hook)(void* context), void* context) {
  between_passes_hook = hook;
  between_passes_context = context;
}

void scan_set_listing_hook(void (*hook)(void* context, long listed), void* context) {
  listing_hook = hook;
  listing_context = context;
}

void scan_between_passes() {
  if (between_passes_hook) between_passes_hook(between_passes_context);
}

int scan_dir(DirRecord* dir, const char* path, OptionWord flags) {
  return scan_dir_watched(dir, path, flags, nullptr);
}

int scan_dir_watched(DirRecord* dir, const char* path, OptionWord flags, WorkProgress* progress) {
  return scan_dir_reusing(dir, path, flags, progress, nullptr);
}

int scan_dir_reusing(DirRecord* dir, const char* path, OptionWord flags, WorkProgress* progress,
                     const DirRecord* earlier) {
  const LoadTraceSpan trace("scan start", "scan end");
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

  if (progress) work_set_current_name(progress, path);
  const RecordFields before(*dir);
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
  if (flags & COMPARE_CRC) {
    DosFindClose(search);
    result = gather_by_names(path, gathered, progress);
  }
  for (size_t seen = 0; !(flags & COMPARE_CRC); ++seen) {
    entry_name(found, name);
    if (strcmp(name, ".") != 0 && strcmp(name, "..") != 0 && drive_form_carries(name)) {
      if (!read_status(name, &st) || !gathered.add(name, st)) {
        result = -1;
        break;
      }
    }
    if (listing_stopped(progress, seen + 1)) {
      result = WORK_CANCELLED;
      break;
    }
    count = 1;
    if (DosFindNext(search, &found, sizeof found, &count) != NO_ERROR || count != 1) break;
  }
  if (!(flags & COMPARE_CRC)) DosFindClose(search);
  if (result == WORK_CANCELLED) {
    before.restore(*dir);
    return WORK_CANCELLED;
  }

  // A failed scan leaves what it read in the directory's order, as it came.
  if (result == 1) gathered.sort();
  const Found* entries = gathered.entries.items;
  const size_t entry_count = gathered.entries.count;

  // The contents are read after the whole listing, on every core; each
  // regular file has one job, in listing order.
  GrowingArray<CrcJob> jobs;
  if (flags & COMPARE_CRC) {
    for (size_t i = 0; i < entry_count; ++i) {
      if (entries[i].st.kind != DOSSTAT_REGULAR) continue;
      if (!jobs.push(CrcJob{gathered.name_of(entries[i]), entries[i].st.size, -1, 0, 0, 0, 0, 0, 0})) {
        before.restore(*dir);
        return -1;
      }
    }
    if (between_passes_hook) between_passes_hook(between_passes_context);
    const int read = read_listed_crcs(path, jobs.items, jobs.count, progress, earlier);
    if (read != 1) {
      before.restore(*dir);
      return read;
    }
  }

  const CrcJob* job = jobs.items;
  dos::LocalClock clock;
  for (size_t i = 0; i < entry_count; ++i) {
    // The names lie in the directory's order: ask for one a few entries ahead.
    if (i + 8 < entry_count) __builtin_prefetch(gathered.name_of(entries[i + 8]));
    const char* entry = gathered.name_of(entries[i]);
    const CrcJob* read = nullptr;
    if (job && job < jobs.items + jobs.count && entries[i].st.kind == DOSSTAT_REGULAR) read = job++;
    DOSSTAT listed = entries[i].st;
    // A file listed by its name alone that could not be read: its status
    // now, or nothing when it is gone.
    if (entries[i].listed_only && !(read && read->result == 1) && !read_status(entry, &listed)) continue;
    FileNode* node = make_node(entry, listed, pattern, read, &clock);
    if (!node) {
      result = -1;
      break;
    }
    *tail = node;
    tail = &node->next;
  }
  // The new nodes are in order among themselves; the nodes already there are
  // merged in by the sort, which also refuses a listing left empty.
  if (result == 1 && !had_files && !dir->files && progress) progress->listed_empty.store(true);
  if (result == 1 && (had_files || !dir->files)) result = sort_files(dir);
  return result;
}

int fill_crcs(DirRecord* dir, const char* path, WorkProgress* progress) {
  if (!dir || !path) return -1;
  GrowingArray<CrcJob> jobs;
  GrowingArray<FileNode*> nodes;
  for (FileNode* n = dir->files; n; n = n->next) {
    if (n->kind != FileKind::regular) continue;
    if (!jobs.push(CrcJob{n->name, n->size, -1, 0, 0, 0, 0, 0, 0}) || !nodes.push(n)) return -1;
  }
  if (progress) {
    int64_t bytes = 0;
    for (size_t i = 0; i < jobs.count; ++i) bytes += std::max<int64_t>(jobs.items[i].listed_size, 0);
    progress->bytes_total.store(bytes, std::memory_order_relaxed);
    progress->files_total.store(static_cast<int64_t>(jobs.count), std::memory_order_relaxed);
  }
  dos::OpenDirectory directory;
  if (directory.open(path) != NO_ERROR) return -1;
  const int read = read_crcs(&directory, jobs.items, jobs.count, progress);
  if (read != 1) return read;

  const char* pattern = date_pattern();
  for (size_t i = 0; i < jobs.count; ++i) {
    const CrcJob& job = jobs.items[i];
    FileNode* node = nodes.items[i];
    if (job.result != 1) {
      memcpy(node->crc, NO_CRC_TEXT, sizeof NO_CRC_TEXT);
      node->crc_file = 0;
      node->crc_mtime_ns = node->crc_ctime_ns = 0;
      continue;
    }
    snprintf(node->crc, sizeof node->crc, "%08x", job.crc);
    node->size = job.size;
    node->crc_file = job.file;
    node->crc_mtime_ns = job.mtime_ns;
    node->crc_ctime_ns = job.ctime_ns;
    if (job.mtime != node->mtime) {
      node->mtime = job.mtime;
      format_date(node->mtime, pattern, node->date);
    }
  }
  dir->has_crc = 1;
  return 1;
}

FileNode* add_file(DirRecord* dir, const char* path, OptionWord flags) {
  if (!dir || !path) return nullptr;
  return add_file_named(dir, path, last_component(path), flags);
}

FileNode* make_listing_node(const char* name, const DOSSTAT& st, const CrcJob* read) {
  return make_node(name, st, date_pattern(), read);
}

FileNode* add_file_named(DirRecord* dir, const char* path, const char* name, OptionWord flags) {
  if (!dir || !path || !name) return nullptr;
  // A path ending in a separator names no file; a node without a name would be
  // unreachable by every search.
  if (!name[0] || !drive_form_carries(name)) return nullptr;

  FileNode** link = &dir->files;
  while (*link && name_order((*link)->name, name) < 0) link = &(*link)->next;
  if (*link && name_order((*link)->name, name) == 0) return nullptr;

  const char* pattern = date_pattern();
  DOSSTAT st{};
  if (!read_status(path, &st)) return nullptr;
  CrcJob job{path, st.size, -1, 0, 0, 0, 0, 0, 0};
  const bool wanted = (flags & COMPARE_CRC) && st.kind == DOSSTAT_REGULAR;
  if (wanted && read_crcs(nullptr, &job, 1, nullptr, true) != 1) job.result = -1;
  FileNode* node = make_node(name, st, pattern, wanted ? &job : nullptr);
  if (!node) return nullptr;
  node->next = *link;
  *link = node;
  return node;
}

int refresh_file(DirRecord* dir, FileNode* node, const char* path, OptionWord flags) {
  if (!dir || !node || !path) return -1;
  FileNode* n = dir->files;
  while (n && n != node) n = n->next;
  if (!n) return -1;
  DOSSTAT st{};
  if (!read_status(path, &st)) return -1;
  CrcJob job{path, st.size, -1, 0, 0, 0, 0, 0, 0};
  const bool wanted = (flags & COMPARE_CRC) && st.kind == DOSSTAT_REGULAR;
  if (wanted && read_crcs(nullptr, &job, 1, nullptr, true) != 1) job.result = -1;
  FileNode* fresh = make_node(node->name, st, date_pattern(), wanted ? &job : nullptr);
  if (!fresh) return -1;
  node->size = fresh->size;
  node->mtime = fresh->mtime;
  node->kind = fresh->kind;
  node->status = FileStatus::unmarked;
  memcpy(node->crc, fresh->crc, sizeof node->crc);
  memcpy(node->date, fresh->date, sizeof node->date);
  node->crc_file = fresh->crc_file;
  node->crc_mtime_ns = fresh->crc_mtime_ns;
  node->crc_ctime_ns = fresh->crc_ctime_ns;
  free(fresh);
  return 1;
}

int stamp_crc(FileNode* node, const char* path) {
  if (!node || !path) return -1;
  node->crc_file = 0;
  node->crc_mtime_ns = node->crc_ctime_ns = 0;
  dos::OpenStatus now;
  if (dos::regular_status(nullptr, path, &now) != NO_ERROR || now.size != node->size) return -1;
  node->crc_file = crc_file_of(now);
  node->crc_mtime_ns = full_ns(now.mtime, now.mtime_ns);
  node->crc_ctime_ns = full_ns(now.ctime, now.ctime_ns);
  return 1;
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

int read_crcs_reusing(const char* path, CrcJob* jobs, size_t count, WorkProgress* progress,
                      const DirRecord* earlier) {
  return read_listed_crcs(path, jobs, count, progress, earlier);
}
