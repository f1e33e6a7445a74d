// The directory boxes and their history lists, the confirmation and loading
// of a directory, and the keyboard focus cycle.
#include <cstring>
#include <string>

#include "../panes/panes.h"
#include "../platform/dos/doscalls.h"
#include "../platform/help/helpmgr.h"
#include "../resources/ids.h"
#include "../resources/program_state.h"
#include "../resources/refusals.h"
#include "mainwin.h"
#include "mainwin_internal.h"

namespace {

// Returns the index of the matching list entry, or LIT_NONE or LIT_ERROR, which callers must test
// before using it as an index. Case counts, so two folders whose names differ only in letter case
// keep separate entries.
SHORT search_item(HWND box, const char* text) {
  return static_cast<SHORT>(SHORT1FROMMR(WinSendMsg(box, LM_SEARCHSTRING, MPFROM2SHORT(LSS_CASESENSITIVE, LIT_FIRST),
                                                    MPFROMP(const_cast<char*>(text)))));
}

// Every id but the left box's counts as right, so only the two directory boxes may be passed here.
int side_of_box(HWND box) { return WinQueryWindowUShort(box, QWS_ID) == ID_DIRBOX_LEFT ? SIDE_LEFT : SIDE_RIGHT; }

}  // namespace

// A box with any other id gets side 0 and stays empty, as does one whose slot has no path; the
// result is 1 either way.
int fill_directory_box(HWND box) {
  USHORT id = WinQueryWindowUShort(box, QWS_ID);
  int side = id == ID_DIRBOX_LEFT ? SIDE_LEFT : id == ID_DIRBOX_RIGHT ? SIDE_RIGHT : 0;
  if (side != 0 && PathSlots[side].path[0] != '\0') {
    char text[TEXT_BUF];
    if (SideStarts[side].host) {
      host_text_of(PathSlots[side].path, text);
    } else {
      copy_cut(text, PathSlots[side].path, TEXT_BUF - 1);
    }
    WinSendMsg(box, LM_INSERTITEM, MPFROMSHORT(0), MPFROMP(text));
    WinSendMsg(box, LM_SELECTITEM, MPFROMSHORT(0), MPFROMSHORT(TRUE));
  }
  WinSendMsg(box, CBM_SHOWLIST, MPFROMSHORT(FALSE), MPVOID);
  return 1;
}

// Null means the side is invalid, its slot names no directory, or the ring holds no record for the
// path. The record still belongs to the ring.
DirRecord* listing_of_side(int side) {
  if (side != SIDE_LEFT && side != SIDE_RIGHT) return nullptr;
  const PathSlot& slot = PathSlots[side];
  if (slot.drive == 0 || !slot.dir || slot.dir[0] == '\0') return nullptr;
  return find_dir(&DirRing, slot.path);
}

int enter_folder(int side, const char* text) {
  PathSlot* slot = &PathSlots[side];
  char drive[TEXT_BUF];
  char host[TEXT_BUF];
  if (folder_of_text(text, slot, drive, host) != 1) return -1;
  // The drive number of a lower-case letter would name no drive for the
  // completion of later names (renames, copies) in this directory.
  char letter = drive[0] >= 'a' && drive[0] <= 'z' ? static_cast<char>(drive[0] - 'a' + 'A') : drive[0];
  // 'c' becomes 'C', 67, and so drive 3; load_directory adds the 64 back to get the letter.
  slot->drive = static_cast<unsigned char>(letter) - 64;
  copy_cut(slot->path, drive, TEXT_BUF);
  // The message is posted, so loading starts only after this function has returned; the slot must
  // be complete by then.
  WinPostMsg(MainWin.client, UM_LOADDIR, MPFROM2SHORT(side, 1), MPVOID);
  return 1;
}

// Returns 1 for a new entry, 0 for one already in the list and -1 on failure. load_directory needs
// the difference to take back only an entry it added itself.
int remember_directory(HWND box, const char* path) {
  char copy[TEXT_BUF + 1];
  copy_cut(copy, path, TEXT_BUF);
  SHORT found = search_item(box, copy);
  if (found == LIT_NONE) {
    SHORT at = static_cast<SHORT>(SHORT1FROMMR(WinSendMsg(box, LM_INSERTITEM, MPFROMSHORT(0), MPFROMP(copy))));
    if (at == LIT_ERROR || at == LIT_MEMERROR) {
      beep_refused();
      return -1;
    }
    return 1;
  }
  if (found == LIT_ERROR) {
    beep_refused();
    return -1;
  }
  return 0;
}

int forget_directory(HWND box, const char* path) {
  char copy[TEXT_BUF + 1];
  copy_cut(copy, path, TEXT_BUF);
  SHORT found = search_item(box, copy);
  if (found == LIT_NONE) return 0;
  if (found == LIT_ERROR) {
    beep_refused();
    return -1;
  }
  char shown[TEXT_BUF];
  shown[0] = '\0';
  WinQueryWindowText(box, sizeof shown, shown);
  // The entry field is emptied only while it shows the path being forgotten; other text in it
  // stays.
  if (strcmp(shown, copy) == 0) {
    // EM_CLEAR deletes just the selected text, so the selection has to be set first.
    WinSendMsg(box, EM_SETSEL, MPFROM2SHORT(0, 260), MPVOID);
    WinSendMsg(box, EM_CLEAR, MPVOID, MPVOID);
  }
  WinSendMsg(box, LM_DELETEITEM, MPFROMSHORT(found), MPVOID);
  return 1;
}

// Success here means only that the text named a folder: the focus moves to the pane at once, while
// the listing is read later through the posted message. On refusal the side and its slot are
// emptied before the user is told.
void confirm_directory(HWND box) {
  int side = side_of_box(box);
  char text[TEXT_BUF];
  text[0] = '\0';
  WinQueryWindowText(WinWindowFromID(box, CBID_EDIT), sizeof text, text);
  if (enter_folder(side, text) == 1) {
    WinSetFocus(HWND_DESKTOP, pane_of_side(side));
  } else {
    clear_side(side);
    clear_slot(side);
    beep_refused();
    refuse(box, REFUSAL_NO_FOLDER, nullptr, text);
  }
}

void load_directory(int side) {
  if (side != SIDE_LEFT && side != SIDE_RIGHT) return;
  HWND box = box_of_side(side);
  PathSlot* slot = &PathSlots[side];

  const DirRecord* other = listing_of_side(OTHER_SIDE(side));

  char path[TEXT_BUF];
  // Drive 3 gives 'C', and the stored path supplies what follows its own first two characters:
  // "C:\WORK" adds "\WORK". A stored path shorter than two characters adds nothing, leaving "C:".
  path[0] = static_cast<char>(slot->drive + 64);
  path[1] = ':';
  copy_cut(path + 2, strnlen(slot->path, 2) == 2 ? slot->path + 2 : "", TEXT_BUF - 3);
  // The box and its list show the folder as the host names it.
  char shown[TEXT_BUF];
  host_text_of(path, shown);

  DirRecord* dir = nullptr;
  int remembered = remember_directory(box, shown);
  if (remembered >= 0) {
    WinSetWindowText(WinWindowFromID(box, CBID_EDIT), shown);
    // One record per host directory: the other box may already show it, or
    // a folder whose name differs only in letter case may share the text.
    dir = find_dir(&DirRing, path);
    if (!dir) dir = insert_dir(&DirRing, path);
    // An entry that was in the list before this call stays there even when no record can be made.
    if (!dir && remembered == 1) {
      forget_directory(box, shown);
      clear_slot(side);
    }
  } else {
    beep_refused();
  }
  if (!dir) {
    beep_refused();
    return;
  }
  // Watching begins before the folder is read, so a change made during the reading is still
  // reported.
  follow_listing(side, dir);
  // A listing already read is read again where the folder changed on disk.
  if (dir->files) {
    reread_listing(dir);
  } else if (scan_listing(dir, path, compare_flags) == WORK_CANCELLED) {
    // Nothing of the folder is shown rather than a listing that was never read.
    clear_side(side);
    clear_slot(side);
    // While the other pane shows this same record, removing it would leave that pane pointing at a
    // record no longer in the ring.
    if (MainWin.shown[OTHER_SIDE(side)] != dir) {
      forget_directory(box, shown);
      remove_dir(&DirRing, path);
    }
    return;
  }
  // Compared only while the other side shows that very folder, not a case twin.
  if (dir->partner[0] != '\0' && !is_partner(dir, other)) {
    dir->partner[0] = '\0';
    dir->changed = 0;
  }
  HWND cnr = container_of_side(side);
  bool ok = clear_side(side) == 1;
  if (ok) MainWin.shown[side] = dir;
  // The steps run in order and stop at the first failure, so a container is never filled after a
  // failed clear or prepare.
  if (!(ok && pane_prepare(cnr, dir) == 1 && pane_fill(cnr, dir) == 1)) clear_slot(side);
  // Brings the watch into line with what the pane shows now; if that is still the listing followed
  // above, the running watch is kept.
  follow_side(side);
}

void next_focus(HWND from) {
  HWND to = 0;
  // The test for a null handle keeps a missing starting window from matching a window field that
  // is itself still 0. A starting point that matches none of the four leaves the target 0.
  if (from && from == MainWin.box_left) {
    to = MainWin.cnr_left;
  } else if (from && from == MainWin.pane_left) {
    to = MainWin.client;
  } else if (from && from == MainWin.box_right) {
    to = MainWin.cnr_right;
  } else if (from && from == MainWin.pane_right) {
    to = MainWin.client;
  }
  WinSetFocus(HWND_DESKTOP, to);
}

MRESULT DirectoryBoxProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_CHAR: {
      bool pressed = false;
      if (key_is(mp1, mp2, '\t', VK_TAB, &pressed)) {
        // Both press and release of Tab are swallowed, but only the press moves the focus;
        // otherwise one keystroke would advance it twice.
        if (pressed) WinPostMsg(MainWin.client, UM_NEXTFOCUS, MPVOID, MPFROMHWND(hwnd));
        return (MRESULT)TRUE;
      }
      break;
    }
    case HM_QUERY_KEYS_HELP:
      return MRFROMSHORT(PANEL_KEYS);
    case WM_CONTROL:
      if (SHORT1FROMMP(mp1) == CBID_EDIT) {
        if (SHORT2FROMMP(mp1) == EN_SETFOCUS) {
          // The help manager is pointed at this box while its entry field has the focus and
          // released when the focus leaves. The message still goes on to the saved procedure.
          WinSendMsg(HelpInstance, HM_SET_ACTIVE_WINDOW, MPFROMHWND(hwnd), MPFROMHWND(hwnd));
        } else if (SHORT2FROMMP(mp1) == EN_KILLFOCUS) {
          WinSendMsg(HelpInstance, HM_SET_ACTIVE_WINDOW, MPVOID, MPVOID);
        }
      }
      break;
    default:
      break;
  }
  PFNWP saved = WinQueryWindowUShort(hwnd, QWS_ID) == ID_DIRBOX_LEFT ? MainWin.box_left_proc : MainWin.box_right_proc;
  return saved ? saved(hwnd, msg, mp1, mp2) : WinDefWindowProc(hwnd, msg, mp1, mp2);
}

MRESULT PaneSubclassProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  bool left = WinQueryWindowUShort(hwnd, QWS_ID) == ID_PANE_LEFT;
  PFNWP saved = left ? MainWin.pane_left_proc : MainWin.pane_right_proc;
  switch (msg) {
    case WM_QUERYTRACKINFO: {
      // The saved procedure has to run first because it fills in the tracking data whose flags are
      // changed next.
      MRESULT result = saved ? saved(hwnd, msg, mp1, mp2) : 0;
      auto* track = static_cast<PTRACKINFO>(PVOIDFROMMP(mp2));
      // Dragging can then only size the pane, not move it: the left pane by its right edge, the
      // right pane by its left edge.
      if (track) track->fs = (track->fs & ~static_cast<ULONG>(TF_MOVE)) | (left ? TF_RIGHT : TF_LEFT);
      return result;
    }
    case WM_CHAR: {
      bool pressed = false;
      // Tab is taken here only when the focus is on another window, such as a child passing the
      // key up; with the focus on the pane itself, the saved procedure gets it.
      if (WinQueryFocus(HWND_DESKTOP) != hwnd && key_is(mp1, mp2, '\t', VK_TAB, &pressed)) {
        if (pressed) WinPostMsg(MainWin.client, UM_NEXTFOCUS, MPFROM2SHORT(0, 1), MPFROMHWND(hwnd));
        return (MRESULT)TRUE;
      }
      break;
    }
    default:
      break;
  }
  return saved ? saved(hwnd, msg, mp1, mp2) : WinDefWindowProc(hwnd, msg, mp1, mp2);
}
