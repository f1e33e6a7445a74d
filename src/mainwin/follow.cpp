// Listings follow the disk: the folders shown in the panes are watched, and a
// change re-reads the listing in place. Files whose name, size and date did not
// change keep their marks; the selection is kept by name. A folder that goes
// leaves its pane as a failed load leaves it.
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>

#include "../panes/panes.h"
#include "../platform/dos/doscalls.h"
#include "../platform/pm/pmhost.h"
#include "../resources/ids.h"
#include "../resources/program_state.h"
#include "../resources/refusals.h"
#include "mainwin_internal.h"

namespace {

struct Followed {
  HWATCH watch;
  char key[HOST_KEY_SIZE];  // the listing's host directory (its path when it has none)
  bool tree;                // every folder below is watched too
  bool limit_said;          // the user was told that folders below go unwatched
};

// Folders whose names differ only in letter case share a path but not a host.
const char* key_of(const DirRecord* dir) { return dir->host[0] ? dir->host : dir->path; }

Followed Follow[4];
HWND FollowOwner;  // the client the watches post to; another client starts afresh
// Changes that came while the rename field was open, by side (what they said).
ULONG Waiting[4];

void stop(int side) {
  if (Follow[side].watch) WinStopWatch(Follow[side].watch);
  Follow[side].watch = 0;
  Follow[side].key[0] = '\0';
  Follow[side].tree = false;
  Follow[side].limit_said = false;
  Waiting[side] = 0;
}

// Where the system's limit of watches leaves folders of a tree unwatched,
// the user hears it once, with the way to read the tree again.
void tell_watch_limit(int side) {
  if (!Follow[side].tree || Follow[side].limit_said || !WinWatchMissesFolders(Follow[side].watch)) return;
  Follow[side].limit_said = true;
  note_message("The system's limit of watched folders is reached: changes in some folders below are not followed. "
               "Ctrl+R (Directories > Read again) reads both trees again.");
  show_refusal(pane_of_side(side), false);
}

void start_afresh_for_this_client() {
  if (FollowOwner == MainWin.client) return;
  for (int side = 0; side < 4; ++side) stop(side);
  FollowOwner = MainWin.client;
}

int by_bytes(const void* a, const void* b) {
  return strcmp((*static_cast<FileNode* const*>(a))->name, (*static_cast<FileNode* const*>(b))->name);
}

// The nodes of a list in byte order of their names, for lookups by exact name.
FileNode** sorted_nodes(FileNode* list, size_t* count) {
  size_t n = 0;
  for (FileNode* f = list; f; f = f->next) ++n;
  *count = n;
  FileNode** nodes = static_cast<FileNode**>(calloc(n ? n : 1, sizeof(FileNode*)));
  if (!nodes) return nullptr;
  n = 0;
  for (FileNode* f = list; f; f = f->next) nodes[n++] = f;
  qsort(nodes, n, sizeof(FileNode*), by_bytes);
  return nodes;
}

FileNode* lookup(FileNode** nodes, size_t count, const char* name) {
  size_t lo = 0;
  size_t hi = count;
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    int c = strcmp(nodes[mid]->name, name);
    if (c == 0) return nodes[mid];
    if (c < 0) lo = mid + 1;
    else hi = mid;
  }
  return nullptr;
}

// Carries the marks of unchanged files over to the new list; whether the
// listings differ at all (*differs) and whether a mark had to go (*marks_lost).
int carry_marks(FileNode* old_list, FileNode* new_list, bool* differs, bool* marks_lost) {
  size_t old_count = 0;
  FileNode** old_nodes = sorted_nodes(old_list, &old_count);
  if (!old_nodes) return -1;
  size_t new_count = 0;
  size_t matched = 0;
  for (FileNode* f = new_list; f; f = f->next) {
    ++new_count;
    FileNode* was = lookup(old_nodes, old_count, f->name);
    if (was && was->size == f->size && was->mtime == f->mtime && was->kind == f->kind) {
      ++matched;
      f->status = was->status;
      f->why = was->why;
      if (strcmp(was->crc, f->crc) != 0) *differs = true;
      if (strcmp(was->date, f->date) != 0) *differs = true;
    } else {
      *differs = true;
      if (f->kind == FileKind::regular) *marks_lost = true;
    }
  }
  if (matched != old_count || new_count != old_count) *differs = true;
  if (matched != old_count) *marks_lost = true;  // a file left the listing
  free(old_nodes);
  return 1;
}

// Names of the selected records of a container, in byte order; count set.
char (*selected_names(HWND cnr, size_t* count))[CCHMAXPATHCOMP] {
  *count = 0;
  size_t n = 0;
  MRESULT r = WinSendMsg(cnr, CM_QUERYRECORDEMPHASIS, MPFROMLONG(CMA_FIRST), MPFROMSHORT(CRA_SELECTED));
  for (; r && LONGFROMMR(r) != 0xFFFFFFFFu; ++n) {
    r = WinSendMsg(cnr, CM_QUERYRECORDEMPHASIS, r, MPFROMSHORT(CRA_SELECTED));
  }
  if (n == 0) return nullptr;
  auto* names = static_cast<char(*)[CCHMAXPATHCOMP]>(calloc(n, CCHMAXPATHCOMP));
  if (!names) return nullptr;
  size_t i = 0;
  r = WinSendMsg(cnr, CM_QUERYRECORDEMPHASIS, MPFROMLONG(CMA_FIRST), MPFROMSHORT(CRA_SELECTED));
  while (r && LONGFROMMR(r) != 0xFFFFFFFFu && i < n) {
    auto* record = static_cast<PRECORDCORE>(PVOIDFROMMR(r));
    copy_cut(names[i++], record->pszText ? record->pszText : "", CCHMAXPATHCOMP - 1);
    r = WinSendMsg(cnr, CM_QUERYRECORDEMPHASIS, r, MPFROMSHORT(CRA_SELECTED));
  }
  qsort(names, i, CCHMAXPATHCOMP, [](const void* a, const void* b) {
    return strcmp(static_cast<const char*>(a), static_cast<const char*>(b));
  });
  *count = i;
  return names;
}

void reselect(HWND cnr, char (*names)[CCHMAXPATHCOMP], size_t count) {
  if (!names) return;
  MRESULT r = WinSendMsg(cnr, CM_QUERYRECORD, MPVOID, MPFROM2SHORT(CMA_FIRST, 0));
  while (r && LONGFROMMR(r) != 0xFFFFFFFFu) {
    auto* record = static_cast<PRECORDCORE>(PVOIDFROMMR(r));
    if (record->pszText && strcmp(record->pszText, ".") != 0 &&
        bsearch(record->pszText, names, count, CCHMAXPATHCOMP,
                [](const void* a, const void* b) {
                  return strcmp(static_cast<const char*>(a), static_cast<const char*>(b));
                })) {
      WinSendMsg(cnr, CM_SETRECORDEMPHASIS, MPFROMP(record), MPFROM2SHORT(TRUE, CRA_SELECTED));
    }
    r = WinSendMsg(cnr, CM_QUERYRECORD, r, MPFROM2SHORT(CMA_NEXT, 0));
  }
}

// A side shows the listing no more: the pane empties as after a failed load.
void lose_side(int side, const char* path) {
  char shown[DIR_PATH_SIZE];
  copy_cut(shown, path, DIR_PATH_SIZE - 1);
  clear_side(side);
  clear_slot(side);
  beep_refused();
  refuse(pane_of_side(side), REFUSAL_FOLDER_GONE, nullptr, shown);
}

// A drive path that reaches the listing's own host directory: its upper-case
// path could reach a folder whose name differs only in letter case.
void path_of_listing(const DirRecord* dir, char* path, size_t size) {
  std::string exact = dir->host[0] ? dos::drive_path(dir->host) : std::string();
  copy_cut(path, exact.empty() || exact.size() >= size ? dir->path : exact.c_str(), size - 1);
}

}  // namespace

void follow_side(int side) { follow_listing(side, MainWin.shown[side]); }

void follow_listing(int side, const DirRecord* dir) {
  if (side != SIDE_LEFT && side != SIDE_RIGHT) return;
  start_afresh_for_this_client();
  if (!dir) {
    stop(side);
    return;
  }
  const bool tree = (compare_flags & LIST_SUBFOLDERS) != 0;
  if (Follow[side].watch && strcmp(Follow[side].key, key_of(dir)) == 0 && Follow[side].tree == tree) return;
  stop(side);
  char path[DIR_PATH_SIZE];
  path_of_listing(dir, path, sizeof path);
  Follow[side].watch = tree ? WinWatchTree(MainWin.client, UM_FOLDERCHANGED, path)
                            : WinWatchFolder(MainWin.client, UM_FOLDERCHANGED, path);
  if (Follow[side].watch) {
    copy_cut(Follow[side].key, key_of(dir), HOST_KEY_SIZE - 1);
    Follow[side].tree = tree;
    tell_watch_limit(side);
  }
}

int reread_listing(DirRecord* dir) {
  if (!dir) return -1;
  auto* fresh = static_cast<DirRecord*>(calloc(1, sizeof(DirRecord)));
  if (!fresh) return -1;
  char path[DIR_PATH_SIZE];
  path_of_listing(dir, path, sizeof path);
  copy_cut(fresh->path, dir->path, DIR_PATH_SIZE - 1);
  // With CRCs the contents of new and changed files are read behind the
  // progress loop; unchanged files keep the CRCs the listing holds. A
  // cancelled re-read keeps the listing as it was, marked as no longer true;
  // the next change, or Enter in the box, reads it again.
  int scanned = scan_listing(fresh, path, compare_flags, dir);
  if (scanned != 1) {
    free_files(fresh);
    free(fresh);
    if (scanned != WORK_CANCELLED) return -1;
    for (int side = SIDE_LEFT; side <= SIDE_RIGHT; ++side) {
      if (MainWin.shown[side] != dir) continue;
      dir->changed = 0;  // each pane's header takes the mark
      pane_mark_listing(container_of_side(side), dir, 1);
    }
    dir->changed = 1;
    return 1;
  }
  bool differs = false;
  bool marks_lost = false;
  if (carry_marks(dir->files, fresh->files, &differs, &marks_lost) != 1 || !differs) {
    free_files(fresh);
    free(fresh);
    return differs ? -1 : 1;
  }

  // Records share their nodes' names: the panes let go of the old nodes first.
  char (*selected[4])[CCHMAXPATHCOMP] = {};
  size_t selected_count[4] = {};
  for (int side = SIDE_LEFT; side <= SIDE_RIGHT; ++side) {
    if (MainWin.shown[side] != dir) continue;
    selected[side] = selected_names(container_of_side(side), &selected_count[side]);
    pane_clear(container_of_side(side));
  }
  free_files(dir);
  dir->files = fresh->files;
  dir->has_crc = fresh->has_crc;
  memcpy(dir->date, fresh->date, sizeof dir->date);
  free(fresh);
  if (marks_lost && dir->partner[0] != '\0') dir->changed = 1;

  for (int side = SIDE_LEFT; side <= SIDE_RIGHT; ++side) {
    if (MainWin.shown[side] != dir) continue;
    HWND cnr = container_of_side(side);
    if (pane_prepare(cnr, dir) == 1 && pane_fill(cnr, dir) == 1) {
      reselect(cnr, selected[side], selected_count[side]);
    } else {
      clear_slot(side);
    }
    free(selected[side]);
  }
  // A listing compared against this one may have lost its truth as well.
  for (DirRecord* other = DirRing.next; marks_lost && other != &DirRing; other = other->next) {
    if (other == dir || !is_partner(other, dir)) continue;
    bool shown = false;
    for (int side = SIDE_LEFT; side <= SIDE_RIGHT; ++side) {
      if (MainWin.shown[side] == other) {
        pane_mark_listing(container_of_side(side), other, 1);
        shown = true;
      }
    }
    if (!shown) other->changed = 1;
  }
  return 1;
}

void folder_changed(ULONG watch, ULONG what) {
  if (!watch) {
    follow_side(SIDE_LEFT);
    follow_side(SIDE_RIGHT);
    return;
  }
  int side = SIDE_LEFT;
  while (side <= SIDE_RIGHT && Follow[side].watch != watch) ++side;
  if (side > SIDE_RIGHT) return;  // a watch stopped since it posted
  // A re-read while the rename field is open would take the field's record
  // away under the typing; it waits until the field has closed.
  if (MainWin.rename_field) {
    if (Waiting[side] != FOLDER_GONE) Waiting[side] = what;
    // Meanwhile the pane shows that it no longer tells the truth.
    DirRecord* shown = MainWin.shown[side];
    if (shown && !shown->changed) {
      for (int s = SIDE_LEFT; s <= SIDE_RIGHT; ++s) {
        if (MainWin.shown[s] != shown) continue;
        shown->changed = 0;  // each pane's header takes the mark
        pane_mark_listing(container_of_side(s), shown, 1);
      }
      shown->changed = 1;
    }
    return;
  }
  DirRecord* dir = MainWin.shown[side];
  if (!dir || strcmp(key_of(dir), Follow[side].key) != 0) {
    follow_side(side);
    return;
  }
  tell_watch_limit(side);
  if (what == FOLDER_GONE || reread_listing(dir) != 1) {
    // Both panes may show the one folder.
    for (int s = SIDE_LEFT; s <= SIDE_RIGHT; ++s) {
      if (MainWin.shown[s] == dir) lose_side(s, dir->path);
    }
  }
}

void resume_folder_changes() {
  for (int side = SIDE_LEFT; side <= SIDE_RIGHT; ++side) {
    if (Waiting[side] && Follow[side].watch) {
      WinPostMsg(MainWin.client, UM_FOLDERCHANGED, MPFROMLONG(Follow[side].watch), MPFROMLONG(Waiting[side]));
    }
    Waiting[side] = 0;
  }
}

void own_change_made(const DirRecord* dir) {
  if (!dir) return;
  for (int side = SIDE_LEFT; side <= SIDE_RIGHT; ++side) {
    if (Follow[side].watch && strcmp(Follow[side].key, key_of(dir)) == 0) WinSkipWatchChanges(Follow[side].watch);
  }
}
