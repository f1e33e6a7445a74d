// The rename field: an entry field over the other side's directory box in
// which the selected file of a pane gets its new name.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../panes/panes.h"
#include "../platform/dos/doscalls.h"
#include "../platform/help/helpmgr.h"
#include "../platform/pm/pmext.h"
#include "../resources/ids.h"
#include "../resources/program_state.h"
#include "../resources/refusals.h"
#include "mainwin.h"
#include "mainwin_internal.h"
#include "../model/tree_scan.h"

namespace {

const char* last_component(const char* path) {
  const char* name = path;
  for (const char* c = path; *c; ++c) {
    if (*c == '\\' || *c == '/') name = c + 1;
  }
  return name;
}

// The full path of a file of the side's directory. The name is joined as it
// is: a listed name that looks like a drive path must still name this file.
int path_in_directory(char* buffer, size_t size, const PathSlot* slot, const char* name) {
  if (slot->drive < 1 || slot->drive > 26) return -1;
  const char* dir = strnlen(slot->path, 2) == 2 ? slot->path + 2 : "";
  int n = snprintf(buffer, size, "%c:%s\\%s", static_cast<char>(slot->drive + 64), dir, name);
  if (n < 0 || static_cast<size_t>(n) >= size || n > FULL_PATH_MAX) return -1;
  return 1;
}

// Directory part of a path without its trailing separators.
size_t directory_length(const char* path) {
  size_t n = static_cast<size_t>(last_component(path) - path);
  while (n > 0 && (path[n - 1] == '\\' || path[n - 1] == '/')) --n;
  return n;
}

// A new name lands in the listing's own directory, or the listing would show
// a file that is not in it.
bool same_directory(const char* old_path, const char* new_path) {
  size_t a = directory_length(old_path);
  size_t b = directory_length(new_path);
  if (a != b) return false;
  for (size_t i = 0; i < a; ++i) {
    char x = old_path[i] == '/' ? '\\' : old_path[i];
    char y = new_path[i] == '/' ? '\\' : new_path[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

// The file behind the record must still be there under exactly its listed
// name: a search that resolves a name without case could otherwise hand the
// rename another file that merely differs in letter case.
bool still_listed_file(const char* path, const char* name) {
  HDIR search = HDIR_CREATE;
  FILEFINDBUF3 found{};
  ULONG count = 1;
  bool exact = false;
  APIRET rc = DosFindFirst(path, &search, FILE_NORMAL | FILE_READONLY | FILE_HIDDEN | FILE_SYSTEM | FILE_ARCHIVED,
                           &found, sizeof found, &count, FIL_STANDARD);
  while (rc == NO_ERROR && count > 0) {
    if (strcmp(found.achName, name) == 0 && !(found.attrFile & FILE_DIRECTORY)) exact = true;
    count = 1;
    rc = DosFindNext(search, &found, sizeof found, &count);
  }
  if (search != HDIR_CREATE) DosFindClose(search);
  return exact;
}

// A failed rename gives no beep; the words alone say why.
void refuse_quietly(int side, Refusal kind, const char* name) {
  note_refusal(kind, name, nullptr);
  show_refusal(pane_of_side(side), false);
}

struct ScratchListing {
  DirRecord dir;
  FileNode node;  // its name runs on behind the block
};

ScratchListing* make_scratch(const char* name) {
  size_t size = sizeof(ScratchListing) + strlen(name) + 1;
  auto* scratch = static_cast<ScratchListing*>(calloc(1, size));
  if (scratch) scratch->dir.files = &scratch->node;
  return scratch;
}

// The node of a file just renamed. A rename keeps the contents: the CRC
// text read before carries over while size and time are unchanged, and only
// a file changed meanwhile is read again, as long work.
struct KnownContents {
  int64_t size;
  int64_t mtime;
  char crc[CRC_TEXT_SIZE];
};

FileNode* add_renamed(DirRecord* listing, const char* new_path, const char* new_name, const KnownContents* known) {
  FileNode* node = add_file_named(listing, new_path, new_name, compare_flags & ~COMPARE_CRC);
  if (!node || !(compare_flags & COMPARE_CRC) || node->kind != FileKind::regular) return node;
  if (known && known->size == node->size && known->mtime == node->mtime) {
    memcpy(node->crc, known->crc, sizeof node->crc);
    return node;
  }
  remove_node(listing, node);
  WorkProgress progress;
  FileNode* read = nullptr;
  pane_run_work("Reading contents", &progress, [&] {
    read = add_file_named(listing, new_path, new_name, compare_flags);
    return read ? 1 : -1;
  });
  return read;
}

// Renames the file of the record in its listing and pane; nothing when a
// step fails.
void rename_record(int side, PRECORDCORE record, const char* new_name_text, DirRecord* listing, FileStatus old_mark,
                   DirRecord* other_listing) {
  PathSlot* slot = &PathSlots[side];
  HWND cnr = container_of_side(side);
  HWND other_cnr = container_of_side(OTHER_SIDE(side));

  char old_name[TEXT_BUF];
  copy_cut(old_name, record->pszText ? record->pszText : "", TEXT_BUF - 1);
  // A file of a tree keeps its folder: the typed name is its new name there.
  const size_t folder = tree_folder_length(old_name);
  if ((folder > 0 || (compare_flags & LIST_SUBFOLDERS)) && strchr(new_name_text, '/')) {
    note_message("A new name cannot hold \"/\": a rename keeps the file in its folder");
    show_refusal(pane_of_side(side), false);
    return;
  }
  char tree_name[TEXT_BUF];
  const int joined = snprintf(tree_name, sizeof tree_name, "%.*s%s", static_cast<int>(folder), old_name, new_name_text);
  if (joined < 0 || static_cast<size_t>(joined) >= sizeof tree_name) {
    return refuse_quietly(side, REFUSAL_BAD_NAME, new_name_text);
  }
  char new_path[TEXT_BUF];
  copy_cut(new_path, tree_name, TEXT_BUF - 1);
  if (build_path(new_path, slot) != 1) return refuse_quietly(side, REFUSAL_BAD_NAME, new_name_text);
  char old_path[TEXT_BUF];
  if (path_in_directory(old_path, sizeof old_path, slot, old_name) != 1) return;
  if (!same_directory(old_path, new_path)) return refuse_quietly(side, REFUSAL_BAD_NAME, new_name_text);
  if (!still_listed_file(old_path, old_name + folder)) return;

  // A name the path rules read from the root or as a drive keeps the old
  // meaning of the last component; a tree's name keeps its folder part.
  const char* new_name = folder > 0 ? tree_name : last_component(new_path);
  ScratchListing* scratch = make_scratch(new_name);
  if (!scratch) return;
  // Both panes may show the one listing; neither may keep a record of the old node.
  bool shared = MainWin.shown[OTHER_SIDE(side)] == listing;
  FileNode* node = nullptr;
  const FileNode* old_node = find_file(listing, old_name);
  while (old_node && strcmp(old_node->name, old_name) != 0) {
    old_node = old_node->next && name_order(old_node->next->name, old_name) == 0 ? old_node->next : nullptr;
  }
  KnownContents known{};
  if (old_node) {
    known.size = old_node->size;
    known.mtime = old_node->mtime;
    memcpy(known.crc, old_node->crc, sizeof known.crc);
  }
  int renamed = rename_file(old_path, new_path);
  if (renamed != 1) {
    note_file_refusal(REFUSE_RENAME, old_path, new_path);
    show_refusal(pane_of_side(side), false);
  } else {
    own_change_made(listing);
  }
  if (renamed == 1 && pane_remove_name(cnr, old_name) == 1 &&
      (!shared || pane_remove_name(other_cnr, old_name) >= 0) && remove_named_file(listing, old_name) == 1 &&
      (node = add_renamed(listing, new_path, new_name, old_node ? &known : nullptr)) != nullptr) {
    memcpy(&scratch->node, node, sizeof(FileNode));
    memcpy(scratch->node.name, node->name, strlen(node->name) + 1);
    scratch->node.next = nullptr;
    if (old_mark == FileStatus::matches || old_mark == FileStatus::differs) {
      scratch->node.status = FileStatus::differs;
      if (other_listing) {
        compare_dirs(&scratch->dir, other_listing, compare_flags);
        node->status = scratch->node.status;
        node->why = scratch->node.why;
      }
    }
    pane_insert_node(cnr, node);
    if (shared) pane_insert_node(other_cnr, node);
    if (other_listing && other_listing->partner[0] != '\0') pane_mark_listing(other_cnr, other_listing, 1);
  }
  free(scratch);
  pane_show_marks(cnr);
  pane_show_marks(other_cnr);
}

}  // namespace

void start_rename(int pane_side) {
  if (MainWin.rename_field) return;
  ENTRYFDATA data = EntryFieldData;
  HWND client = MainWin.client;
  // The field opens holding the name of the file it renames.
  char current[TEXT_BUF];
  current[0] = '\0';
  MRESULT first = WinSendMsg(container_of_side(pane_side), CM_QUERYRECORDEMPHASIS, MPFROMLONG(CMA_FIRST),
                             MPFROMSHORT(CRA_SELECTED));
  auto* selected = static_cast<PRECORDCORE>(PVOIDFROMMR(first));
  if (selected && LONGFROMMR(first) != 0xFFFFFFFFu && selected->pszText)
    copy_cut(current, selected->pszText + tree_folder_length(selected->pszText), TEXT_BUF - 1);
  HWND field = WinCreateWindow(client, WC_ENTRYFIELD, current, ES_AUTOSCROLL, 0, 0, 0, 0, client, HWND_TOP,
                               ID_RENAMEFIELD, &data, nullptr);
  if (!field) creation_failed("Unable to create entry window", "Entry-field control");
  MainWin.rename_field = field;
  MainWin.rename_changed = 0;
  MainWin.rename_proc = WinSubclassWindow(field, RenameFieldProc);
  int code = pane_side == SIDE_LEFT ? 3 : 2;
  MainWin.rename_side = code;
  place_rename_field(field, code);
  WinSetWindowULong(field, QWL_USER, static_cast<ULONG>(code));
  WinShowWindow(code == 2 ? MainWin.box_left : MainWin.box_right, FALSE);
  WinShowWindow(field, TRUE);
  WinSetFocus(HWND_DESKTOP, field);
  // Typing replaces the name and keeps its extension; a name that starts with
  // its only dot has no extension.
  const char* dot = strrchr(current, '.');
  const size_t stem = dot && dot != current ? static_cast<size_t>(dot - current) : strlen(current);
  WinSendMsg(field, EM_SETSEL, MPFROM2SHORT(0, stem), MPVOID);
  char hint[TEXT_BUF + 16];
  snprintf(hint, sizeof hint, "New name for %s", current);
  WinSendMsg(field, EM_SETPLACEHOLDER, MPFROMP(hint), MPVOID);
  WinSendMsg(HelpInstance, HM_SET_ACTIVE_WINDOW, MPFROMHWND(field), MPFROMHWND(field));
}

void rename_notification(USHORT code) {
  // Notifications still queued when the field has gone concern no rename.
  if (!MainWin.rename_field) return;
  if (code == EN_CHANGE) {
    MainWin.rename_changed = 1;
  } else if (code == EN_KILLFOCUS && MainWin.rename_changed) {
    MainWin.rename_changed = 0;
    WinPostMsg(MainWin.client, UM_ENDRENAME, MPVOID, MPVOID);
  }
}

void end_rename() {
  HWND field = MainWin.rename_field;
  if (!field) return;
  int code = static_cast<int>(WinQueryWindowULong(field, QWL_USER));
  int side = code == 2 ? SIDE_RIGHT : SIDE_LEFT;
  HWND covered_box = code == 2 ? MainWin.box_left : MainWin.box_right;

  char dir_text[TEXT_BUF];
  copy_cut(dir_text, PathSlots[side].path, TEXT_BUF - 1);
  MRESULT first = WinSendMsg(container_of_side(side), CM_QUERYRECORDEMPHASIS, MPFROMLONG(CMA_FIRST),
                             MPFROMSHORT(CRA_SELECTED));
  auto* record = static_cast<PRECORDCORE>(PVOIDFROMMR(first));
  if (!record || LONGFROMMR(first) == 0xFFFFFFFFu) {
    beep_refused();
  } else {
    DirRecord* listing = find_dir(&DirRing, dir_text);
    FileNode* node = listing && record->pszText ? find_file(listing, record->pszText) : nullptr;
    // Names equal but for letter case lie together; the record names its node exactly.
    while (node && strcmp(node->name, record->pszText) != 0) {
      node = node->next && name_order(node->next->name, record->pszText) == 0 ? node->next : nullptr;
    }
    char text[TEXT_BUF];
    DirRecord* other_listing = listing_of_side(OTHER_SIDE(side));
    text[0] = '\0';
    WinQueryWindowText(field, sizeof text, text);
    // The field opens with the name: Enter on it unchanged renames nothing.
    if (node && text[0] != '\0' && strcmp(text, record->pszText) != 0)
      rename_record(side, record, text, listing, node->status, other_listing);
  }

  WinShowWindow(field, FALSE);
  WinShowWindow(covered_box, TRUE);
  WinSetFocus(HWND_DESKTOP, pane_of_side(side));
  WinSendMsg(HelpInstance, HM_SET_ACTIVE_WINDOW, MPVOID, MPVOID);
  WinDestroyWindow(field);
  MainWin.rename_field = 0;
  resume_folder_changes();
}

MRESULT RenameFieldProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_CHAR) {
    bool pressed = false;
    if (key_is(mp1, mp2, '\r', VK_NEWLINE, &pressed) || key_is(mp1, mp2, '\r', VK_ENTER, &pressed)) {
      if (pressed) {
        WinPostMsg(MainWin.client, WM_CONTROL, MPFROM2SHORT(ID_RENAMEFIELD, EN_CHANGE), MPFROMHWND(hwnd));
        WinPostMsg(MainWin.client, WM_CONTROL, MPFROM2SHORT(ID_RENAMEFIELD, EN_KILLFOCUS), MPFROMHWND(hwnd));
      }
      return (MRESULT)TRUE;
    }
    // Escape closes the field as an empty name does: nothing is renamed.
    if (key_is(mp1, mp2, 0x1b, VK_ESC, &pressed)) {
      if (pressed) {
        WinSetWindowText(hwnd, "");
        WinPostMsg(MainWin.client, WM_CONTROL, MPFROM2SHORT(ID_RENAMEFIELD, EN_CHANGE), MPFROMHWND(hwnd));
        WinPostMsg(MainWin.client, WM_CONTROL, MPFROM2SHORT(ID_RENAMEFIELD, EN_KILLFOCUS), MPFROMHWND(hwnd));
      }
      return (MRESULT)TRUE;
    }
  }
  PFNWP saved = MainWin.rename_proc;
  return saved ? saved(hwnd, msg, mp1, mp2) : WinDefWindowProc(hwnd, msg, mp1, mp2);
}
