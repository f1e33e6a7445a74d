// Directory records, file nodes, the directory ring and path completion.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "doscalls.h"
#include "model.h"
#include "name_keys.h"

DirRecord DirRing = {&DirRing, nullptr, 0, 0, "", "", "", "", "", 0};

namespace {

// Longest text find_file and find_dir look for.
constexpr size_t SEARCH_KEY_MAX = 261;

inline unsigned char fold(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

inline char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Copies at most max characters of src and always terminates dst (max + 1 bytes).
void copy_cut(char* dst, const char* src, size_t max) {
  size_t n = strnlen(src, max);
  memcpy(dst, src, n);
  dst[n] = '\0';
}

// Appends src to dst[*len]; false, leaving *len alone, when it would not fit in max.
bool append(char* dst, size_t* len, const char* src, size_t max) {
  size_t n = strlen(src);
  if (*len + n > max) return false;
  memcpy(dst + *len, src, n);
  *len += n;
  dst[*len] = '\0';
  return true;
}

FileNode* merge(FileNode* earlier, FileNode* later) {
  FileNode* head = nullptr;
  FileNode** tail = &head;
  while (earlier && later) {
    // On equal names the earlier run goes first: that keeps the sort stable.
    if (name_order(later->name, earlier->name) < 0) {
      *tail = later;
      later = later->next;
    } else {
      *tail = earlier;
      earlier = earlier->next;
    }
    tail = &(*tail)->next;
  }
  *tail = earlier ? earlier : later;
  return head;
}

}  // namespace

int name_order(const char* a, const char* b) {
  const auto* p = reinterpret_cast<const unsigned char*>(a);
  const auto* q = reinterpret_cast<const unsigned char*>(b);
  for (;; ++p, ++q) {
    int x = fold(*p);
    int y = fold(*q);
    if (x != y || x == 0) return x - y;
  }
}

FileNode* list_append(FileNode* list, FileNode* node) {
  if (!list) return node;
  FileNode* last = list;
  while (last->next) last = last->next;
  last->next = node;
  return list;
}

namespace {

// A bottom-up merge sort: bins[i] holds a sorted run of 2^i nodes that came
// before everything in the lower bins, so stack use is fixed and the time stays
// n log n whatever the input order.
FileNode* merge_sort(FileNode* list) {
  constexpr int BINS = 64;
  FileNode* bins[BINS] = {};
  while (list) {
    FileNode* carry = list;
    list = list->next;
    carry->next = nullptr;
    int i = 0;
    for (; i < BINS - 1 && bins[i]; ++i) {
      carry = merge(bins[i], carry);
      bins[i] = nullptr;
    }
    if (bins[i]) carry = merge(bins[i], carry);
    bins[i] = carry;
  }
  FileNode* result = nullptr;
  for (int i = 0; i < BINS; ++i) {
    if (bins[i]) result = merge(bins[i], result);
  }
  return result;
}

// A node with its name's sort key, so most comparisons never reach the
// scattered nodes.
struct SortKey {
  NameSortKey key;
  FileNode* node;
};

SortKey key_of(FileNode* node) { return SortKey{name_sort_key(node->name), node}; }

bool key_before(const SortKey& a, const SortKey& b) {
  if (a.key != b.key) return key_less(a.key, b.key);
  return name_order(a.node->name, b.node->name) < 0;
}

// Long listings are sorted through an array of keys; without memory for it, the
// merge sort on the list itself gives the same order.
constexpr size_t KEYED_SORT_FROM = 64;

}  // namespace

FileNode* list_sort(FileNode* list) {
  size_t count = 0;
  for (FileNode* n = list; n; n = n->next) ++count;
  if (count < KEYED_SORT_FROM) return merge_sort(list);
  auto* keys = static_cast<SortKey*>(malloc(count * sizeof(SortKey)));
  if (!keys) return merge_sort(list);
  size_t at = 0;
  for (FileNode* n = list; n; n = n->next) keys[at++] = key_of(n);
  std::stable_sort(keys, keys + count, key_before);
  for (size_t i = 0; i + 1 < count; ++i) keys[i].node->next = keys[i + 1].node;
  keys[count - 1].node->next = nullptr;
  FileNode* head = keys[0].node;
  free(keys);
  return head;
}

int sort_files(DirRecord* dir) {
  if (!dir) return -1;
  FileNode* sorted = list_sort(dir->files);
  if (!sorted) return -1;
  dir->files = sorted;
  return 1;
}

FileNode* find_file(const DirRecord* dir, const char* name) {
  if (!dir || !name) return nullptr;
  char key[SEARCH_KEY_MAX + 1];
  copy_cut(key, name, SEARCH_KEY_MAX);
  FileNode* node = dir->files;
  while (node && name_order(node->name, key) < 0) node = node->next;
  if (node && name_order(node->name, key) == 0) return node;
  return nullptr;
}

int free_files(DirRecord* dir) {
  if (!dir) return 1;
  FileNode* node = dir->files;
  while (node) {
    FileNode* next = node->next;
    free(node);
    node = next;
  }
  dir->files = nullptr;
  return 1;
}

// The host directory a path reaches; empty when the host cannot tell.
void host_key_of(const char* path, char* key) {
  if (DosQueryHostKey(path, key, HOST_KEY_SIZE) != NO_ERROR) key[0] = '\0';
}

DirRecord* insert_dir(DirRecord* ring, const char* path) {
  // A record with an empty path would look like the sentinel and end every
  // walk of the ring early, hiding the records behind it.
  if (!ring || !path || !path[0]) return nullptr;
  DirRecord* before = ring;
  DirRecord* at = ring->next;
  while (at != ring && name_order(at->path, path) < 0) {
    before = at;
    at = at->next;
  }
  auto* dir = static_cast<DirRecord*>(calloc(1, sizeof(DirRecord)));
  if (!dir) return nullptr;
  copy_cut(dir->path, path, DIR_PATH_SIZE - 1);
  host_key_of(dir->path, dir->host);
  for (char* c = dir->path; *c; ++c) *c = upper(*c);
  dir->next = at;
  before->next = dir;
  return dir;
}

namespace {

// The record of the host directory path reaches; a record whose directory
// the host could not name is found by its upper-case path, as is every record
// when the path itself cannot be resolved. before gets the record ahead of it.
DirRecord* find_with_before(DirRecord* ring, const char* path, DirRecord** before) {
  char key[SEARCH_KEY_MAX + 1];
  copy_cut(key, path, SEARCH_KEY_MAX);
  // Only a full path names one host directory whatever is current; other
  // texts are compared as they stand and never match a record's full path.
  char host[HOST_KEY_SIZE];
  host[0] = '\0';
  if (key[0] && key[1] == ':' && (key[2] == '\\' || key[2] == '/')) host_key_of(key, host);
  for (char* c = key; *c; ++c) *c = upper(*c);
  DirRecord* prev = ring;
  for (DirRecord* at = ring->next; at != ring; prev = at, at = at->next) {
    bool same = (host[0] && at->host[0]) ? strcmp(at->host, host) == 0 : strcmp(at->path, key) == 0;
    if (same) {
      if (before) *before = prev;
      return at;
    }
  }
  return nullptr;
}

}  // namespace

DirRecord* find_dir(DirRecord* ring, const char* path) {
  if (!ring || !path) return nullptr;
  return find_with_before(ring, path, nullptr);
}

int remove_dir(DirRecord* ring, const char* path) {
  if (!ring || !path) return -1;
  DirRecord* before = nullptr;
  DirRecord* at = find_with_before(ring, path, &before);
  if (!at) return -1;
  free_files(at);
  before->next = at->next;
  free(at);
  return 1;
}

void set_partner(DirRecord* first, const DirRecord* second) {
  if (!first || !second) return;
  copy_cut(first->partner, second->path, DIR_PATH_SIZE - 1);
  copy_cut(first->partner_host, second->host, HOST_KEY_SIZE - 1);
}

int is_partner(const DirRecord* first, const DirRecord* second) {
  if (!first || !second || first->partner[0] == '\0') return 0;
  if (strcmp(first->partner, second->path) != 0) return 0;
  return strcmp(first->partner_host, second->host) == 0 ? 1 : 0;
}

int build_path(char* buffer, const PathSlot* slot) {
  if (!buffer || !slot) return -1;
  size_t text_len = strnlen(buffer, FULL_PATH_MAX + 1);
  if (text_len > FULL_PATH_MAX) return -1;  // no terminator within the buffer's room

  bool has_drive = buffer[0] != '\0' && buffer[1] == ':';
  if (has_drive) return 1;  // already full: the text is the result

  // A drive number outside A..Z would make a letter that names no drive.
  if (slot->drive < 1 || slot->drive > 26) return -1;
  const char* dir_part = slot->dir ? slot->dir : "";
  // Both separators start at the drive's root, as they separate components.
  bool from_root = buffer[0] == '\\' || buffer[0] == '/';
  if (!from_root && dir_part[0] == '\0') return -1;

  char result[FULL_PATH_MAX + 1];
  result[0] = static_cast<char>(64 + slot->drive);
  result[1] = ':';
  result[2] = '\0';
  size_t len = 2;
  if (!from_root) {
    char dir_copy[SLOT_PATH_SIZE - 2];
    copy_cut(dir_copy, dir_part, SLOT_PATH_SIZE - 3);
    if (!append(result, &len, dir_copy, FULL_PATH_MAX) || !append(result, &len, "\\", FULL_PATH_MAX))
      return -1;
  }
  if (!append(result, &len, buffer, FULL_PATH_MAX)) return -1;
  memcpy(buffer, result, len + 1);
  return 1;
}
