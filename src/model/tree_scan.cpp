// Tree listings: every file below a folder, read on every core, one folder at
// a time per thread; each thread sorts what it found, the sorted runs are
// merged, and the nodes are made in listing order, in two halves at once.
#include "tree_scan.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "crc_reader.h"
#include "doscalls.h"
#include "growing_array.h"
#include "load_trace.h"
#include "name_keys.h"
#include "scan_seams.h"
#include "tree_dirs.h"

namespace {

struct Listed {
  NameSortKey key;
  size_t name_at;  // in the worker's names
  DOSSTAT st;
};

struct Ref {
  NameSortKey key;
  const char* name;
  const DOSSTAT* st;
};

bool listed_before(const Ref& a, const Ref& b) {
  if (a.key != b.key) return key_less(a.key, b.key);
  const int order = name_order(a.name, b.name);
  return order != 0 ? order < 0 : strcmp(a.name, b.name) < 0;
}

// What one thread found; its entries refer to its own name store. Once the
// listing is done each thread sorts its own, and the sorted runs are merged.
struct Harvest {
  GrowingArray<Listed> entries;
  GrowingArray<char> names;
  GrowingArray<Ref> sorted;
  bool failed = false;  // out of memory

  void sort() {
    for (size_t i = 0; i < entries.count && !failed; ++i) {
      const Listed& e = entries.items[i];
      failed = !sorted.push(Ref{e.key, names.items + e.name_at, &e.st});
    }
    if (!failed) std::sort(sorted.items, sorted.items + sorted.count, listed_before);
  }
};

// The folders waiting to be read, shared by the threads.
struct Pending {
  std::mutex lock;
  std::condition_variable wake;
  std::vector<std::string> folders;
  int busy = 0;
  bool stop = false;
  int64_t folders_read = 0;
  int64_t files = 0;
  TreeTrouble trouble{};
};

struct Walk {
  const dos::OpenDirectory* top;
  size_t top_length;  // of the top folder's drive path
  WorkProgress* progress;
  Pending pending;
};

bool cancelled(const WorkProgress* progress) {
  return progress && progress->cancel.load(std::memory_order_relaxed);
}

void note_first(char* kept, const std::string& name, bool first) {
  if (first || name_order(name.c_str(), kept) < 0) snprintf(kept, FULL_PATH_MAX + 1, "%s", name.c_str());
}

// Reads one folder: its files into the harvest, its folders onto the pending list.
void read_folder(Walk& walk, const std::string& relative, Harvest& harvest, dos::TreeReader& reader) {
  const APIRET error = reader.read(*walk.top, relative.c_str());
  std::vector<std::string> below;
  const dos::TreeEntry* entries = reader.entries();
  const size_t count = reader.count();
  const size_t stem = relative.empty() ? 0 : relative.size() + 1;
  char name[FULL_PATH_MAX + 1];
  if (stem) {
    memcpy(name, relative.data(), std::min(relative.size(), sizeof name - 1));
    if (stem < sizeof name) name[stem - 1] = '/';
  }
  int64_t files = 0;
  for (size_t i = 0; i < count; ++i) {
    const dos::TreeEntry& e = entries[i];
    if (e.kind == dos::TreeEntryKind::skipped) continue;
    const size_t length = stem + strlen(e.name);
    if (e.kind == dos::TreeEntryKind::folder) {
      below.emplace_back(relative.empty() ? std::string(e.name) : relative + "/" + e.name);
      continue;
    }
    if (walk.top_length + 1 + length > static_cast<size_t>(FULL_PATH_MAX)) {
      const std::string whole = relative.empty() ? std::string(e.name) : relative + "/" + e.name;
      std::lock_guard<std::mutex> hold(walk.pending.lock);
      note_first(walk.pending.trouble.too_long_name, whole, walk.pending.trouble.too_long++ == 0);
      continue;
    }
    memcpy(name + stem, e.name, length - stem + 1);
    const size_t name_at = harvest.names.count;
    if (!harvest.names.append(name, length + 1) ||
        !harvest.entries.push(Listed{name_sort_key(name), name_at, e.st})) {
      harvest.failed = true;
      return;
    }
    if (++files % 256 == 0) {
      if (walk.progress) walk.progress->entries_listed.fetch_add(256, std::memory_order_relaxed);
      files = 0;
      if (cancelled(walk.progress)) return;
    }
  }
  if (walk.progress) walk.progress->entries_listed.fetch_add(files, std::memory_order_relaxed);
  std::lock_guard<std::mutex> hold(walk.pending.lock);
  if (error != NO_ERROR) {
    TreeTrouble& t = walk.pending.trouble;
    const bool first = t.unreadable++ == 0;
    if (first || name_order(relative.c_str(), t.folder) < 0) {
      snprintf(t.folder, sizeof t.folder, "%s", relative.c_str());
      t.error = error;
    }
  }
  ++walk.pending.folders_read;
  for (auto& f : below) walk.pending.folders.push_back(std::move(f));
}

void worker(Walk& walk, Harvest& harvest) {
  dos::TreeReader reader;
  Pending& p = walk.pending;
  std::unique_lock<std::mutex> hold(p.lock);
  for (;;) {
    p.wake.wait(hold, [&] { return p.stop || !p.folders.empty() || p.busy == 0; });
    if (p.stop || p.folders.empty()) break;
    std::string relative = std::move(p.folders.back());
    p.folders.pop_back();
    ++p.busy;
    const int64_t read_so_far = p.folders_read;
    hold.unlock();
    if (walk.progress) {
      char text[WORK_NAME_SIZE];
      snprintf(text, sizeof text, "%lld folders: %s", static_cast<long long>(read_so_far), relative.c_str());
      work_set_current_name(walk.progress, text);
    }
    read_folder(walk, relative, harvest, reader);
    hold.lock();
    --p.busy;
    if (harvest.failed || cancelled(walk.progress)) p.stop = true;
    p.wake.notify_all();
  }
  p.stop = true;
  p.wake.notify_all();
  hold.unlock();
  if (!harvest.failed && !cancelled(walk.progress)) harvest.sort();
}

// Nodes for refs[begin, end) in their order, chained; jobs holds the CRC of
// each regular file among them, in the same order. false when memory ran out.
bool make_nodes(const Ref* refs, size_t begin, size_t end, const CrcJob* jobs, OptionWord flags, FileNode** head,
                FileNode*** tail) {
  *head = nullptr;
  *tail = head;
  for (size_t i = begin; i < end; ++i) {
    const CrcJob* read = nullptr;
    if ((flags & COMPARE_CRC) && refs[i].st->kind == DOSSTAT_REGULAR) read = jobs++;
    FileNode* node = make_listing_node(refs[i].name, *refs[i].st, read);
    if (!node) return false;
    **tail = node;
    *tail = &node->next;
  }
  return true;
}

void free_chain(FileNode* n) {
  while (n) {
    FileNode* next = n->next;
    free(n);
    n = next;
  }
}

}  // namespace

size_t tree_folder_length(const char* name) {
  if (!name) return 0;
  const char* slash = strrchr(name, '/');
  return slash ? static_cast<size_t>(slash - name + 1) : 0;
}

int remove_named_file(DirRecord* dir, const char* name) {
  if (!dir || !name) return 0;
  for (FileNode** link = &dir->files; *link; link = &(*link)->next) {
    if (strcmp((*link)->name, name) == 0) {
      FileNode* node = *link;
      *link = node->next;
      free(node);
      return 1;
    }
  }
  return 0;
}

int scan_tree(DirRecord* dir, const char* path, OptionWord flags, WorkProgress* progress,
              TreeTrouble* trouble, const DirRecord* earlier) {
  const LoadTraceSpan trace("scan start", "scan end");
  if (trouble) *trouble = TreeTrouble{};
  if (!dir || !path || !path[0] || path[1] != ':') return -1;
  dos::OpenDirectory top;
  if (top.open(path) != NO_ERROR) return -1;
  DOSSTAT top_status{};
  if (DosStat(path, &top_status) != NO_ERROR) return -1;

  Walk walk{&top, strlen(path), progress, {}};
  walk.pending.folders.emplace_back();
  const unsigned cores = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
  std::vector<Harvest> harvests(cores);
  std::vector<std::thread> helpers;
  for (unsigned i = 1; i < cores; ++i) {
    try {
      helpers.emplace_back([&walk, &harvests, i] { worker(walk, harvests[i]); });
    } catch (...) {
      break;  // fewer threads do the same work
    }
  }
  worker(walk, harvests[0]);
  for (auto& t : helpers) t.join();
  if (trouble) *trouble = walk.pending.trouble;

  // The top folder that cannot be read is a failed listing, not trouble below.
  if (walk.pending.trouble.unreadable > 0 && walk.pending.trouble.folder[0] == '\0') {
    if (trouble) *trouble = TreeTrouble{};
    return -1;
  }
  if (cancelled(progress)) return WORK_CANCELLED;
  for (auto& h : harvests) {
    if (h.failed) return -1;
  }

  // The threads' sorted runs merged into one listing order.
  GrowingArray<Ref> refs;
  for (auto& h : harvests) {
    if (h.sorted.count == 0) continue;
    if (refs.count == 0) {
      std::swap(refs.items, h.sorted.items);
      std::swap(refs.count, h.sorted.count);
      std::swap(refs.room, h.sorted.room);
      continue;
    }
    GrowingArray<Ref> merged;
    if (!merged.append(refs.items, refs.count) || !merged.append(h.sorted.items, h.sorted.count)) return -1;
    std::merge(refs.items, refs.items + refs.count, h.sorted.items, h.sorted.items + h.sorted.count, merged.items,
               listed_before);
    std::swap(refs.items, merged.items);
    std::swap(refs.count, merged.count);
    std::swap(refs.room, merged.room);
  }
  if (progress) work_set_current_name(progress, path);

  GrowingArray<CrcJob> jobs;
  if (flags & COMPARE_CRC) {
    for (size_t i = 0; i < refs.count; ++i) {
      if (refs.items[i].st->kind != DOSSTAT_REGULAR) continue;
      if (!jobs.push(CrcJob{refs.items[i].name, refs.items[i].st->size, -1, 0, 0, 0, 0, 0, 0})) return -1;
    }
    scan_between_passes();
    const int read = read_crcs_reusing(path, jobs.items, jobs.count, progress, earlier);
    if (read != 1) return read;
  }

  // The nodes are made in two halves at once: each is a fresh allocation
  // whose first touch of memory costs the kernel's time, on its core.
  const size_t half = refs.count >= 65536 && cores > 1 ? refs.count / 2 : refs.count;
  size_t jobs_before_half = 0;
  if (flags & COMPARE_CRC) {
    for (size_t i = 0; i < half; ++i) jobs_before_half += refs.items[i].st->kind == DOSSTAT_REGULAR;
  }
  FileNode* later = nullptr;
  FileNode** later_tail = &later;
  bool later_made = true;
  std::thread helper;
  if (half < refs.count) {
    try {
      helper = std::thread([&] {
        later_made = make_nodes(refs.items, half, refs.count, jobs.items + jobs_before_half, flags, &later, &later_tail);
      });
    } catch (...) {
      later_made = make_nodes(refs.items, half, refs.count, jobs.items + jobs_before_half, flags, &later, &later_tail);
    }
  }
  FileNode* head = nullptr;
  FileNode** tail = &head;
  const bool made = make_nodes(refs.items, 0, half, jobs.items, flags, &head, &tail);
  if (helper.joinable()) helper.join();
  if (!made || !later_made) {
    free_chain(head);
    free_chain(later);
    return -1;
  }
  if (later) {
    *tail = later;
    tail = later_tail;
  }

  // A tree listing replaces what the record held, as the callers empty it first.
  *tail = dir->files;
  dir->files = head;
  dir->changed = 0;
  dir->has_crc = (flags & COMPARE_CRC) ? 1 : 0;
  dir->partner[0] = '\0';
  // The record's date is the top folder's, as for one folder.
  if (FileNode* dated = make_listing_node(".", top_status, nullptr)) {
    memcpy(dir->date, dated->date, sizeof dir->date);
    free(dated);
  }
  if (!dir->files) {
    if (progress) progress->listed_empty.store(true);
    return -1;
  }
  if (*tail) return sort_files(dir);
  return 1;
}
