// The menu commands and the check marks of the option words.
#include <cstring>
#include <string>

#include "../panes/panes.h"
#include "../platform/dos/doscalls.h"
#include "../platform/help/helpmgr.h"
#include "../platform/profile/prfcalls.h"
#include "../resources/ids.h"
#include "../resources/program_state.h"
#include "../resources/refusals.h"
#include "../resources/resources.h"
#include "mainwin.h"
#include "mainwin_internal.h"
#include "../model/tree_scan.h"

namespace {

void set_check(USHORT item, bool on) {
  WinSendMsg(MainWin.menu, MM_SETITEMATTR, MPFROM2SHORT(item, TRUE), MPFROM2SHORT(MIA_CHECKED, on ? MIA_CHECKED : 0));
}

void show_crc_columns() {
  pane_show_crc_column(MainWin.cnr_left);
  pane_show_crc_column(MainWin.cnr_right);
}

void fill_shown_crcs();

void toggle_compare(USHORT item) {
  switch (item) {
    case IDM_COMPARE_NAME:
      compare_flags ^= COMPARE_NAME;
      set_check(IDM_COMPARE_NAME, compare_flags & COMPARE_NAME);
      if (!(compare_flags & (COMPARE_NAME | COMPARE_CRC))) {
        compare_flags |= COMPARE_CRC;
        set_check(IDM_COMPARE_CRC, true);
        show_crc_columns();
        fill_shown_crcs();
      }
      break;
    case IDM_COMPARE_DATE:
      compare_flags ^= COMPARE_DATE;
      set_check(IDM_COMPARE_DATE, compare_flags & COMPARE_DATE);
      break;
    case IDM_COMPARE_SIZE:
      compare_flags ^= COMPARE_SIZE;
      set_check(IDM_COMPARE_SIZE, compare_flags & COMPARE_SIZE);
      break;
    case IDM_COMPARE_CRC:
      compare_flags ^= COMPARE_CRC;
      set_check(IDM_COMPARE_CRC, compare_flags & COMPARE_CRC);
      if (!(compare_flags & (COMPARE_NAME | COMPARE_CRC))) {
        compare_flags |= COMPARE_NAME;
        set_check(IDM_COMPARE_NAME, true);
      }
      show_crc_columns();
      if (compare_flags & COMPARE_CRC) fill_shown_crcs();
      break;
  }
}

// Flips one of two exclusive bits; the other one goes when both would be set.
void toggle_exclusive(OptionWord* word, OptionWord bit, USHORT item, OptionWord other_bit, USHORT other_item) {
  *word ^= bit;
  set_check(item, *word & bit);
  if ((*word & bit) && (*word & other_bit)) {
    *word &= ~other_bit;
    set_check(other_item, false);
  }
}

// Reads a listing afresh with CRC texts; no pane may show its nodes meanwhile.
// WORK_CANCELLED leaves it empty and not read with CRCs.
int rescan_with_crc(DirRecord* dir, const char* path) {
  if (!dir || !path) return -1;
  if (free_files(dir) != 1) return -1;
  int scanned = scan_listing(dir, path, compare_flags);
  if (scanned != 1) return scanned == WORK_CANCELLED ? WORK_CANCELLED : -1;
  dir->has_crc = 1;
  return 1;
}

// With the CRC bit switched on, the shown listings get their true CRCs (read
// with progress) instead of "00000000", and their panes show them.
void fill_shown_crcs() {
  for (int side = SIDE_LEFT; side <= SIDE_RIGHT; ++side) {
    DirRecord* dir = MainWin.shown[side];
    if (!dir || dir->has_crc || !dir->files) continue;
    char path[SLOT_PATH_SIZE];
    copy_cut(path, PathSlots[side].path, SLOT_PATH_SIZE - 1);
    WorkProgress progress;
    if (pane_run_work("Reading contents", &progress, [&] { return fill_crcs(dir, path, &progress); }) != 1) {
      continue;  // cancelled or unreadable: the listing stays as it was
    }
    for (int shown = SIDE_LEFT; shown <= SIDE_RIGHT; ++shown) {
      if (MainWin.shown[shown] != dir) continue;
      HWND cnr = container_of_side(shown);
      if (clear_side(shown) != 1) continue;
      MainWin.shown[shown] = dir;
      if (!(pane_prepare(cnr, dir) == 1 && pane_fill(cnr, dir) == 1)) clear_slot(shown);
    }
  }
}

// Empties every pane that shows dir, besides the ones the caller clears
// itself; returns the sides emptied (bit per side) or -1.
int release_views(const DirRecord* dir, int skip_side) {
  int released = 0;
  for (int side = SIDE_LEFT; side <= SIDE_RIGHT; ++side) {
    if (side == skip_side || MainWin.shown[side] != dir) continue;
    if (clear_side(side) != 1) return -1;
    released |= 1 << side;
  }
  return released;
}

void show_again(DirRecord* dir, int released) {
  for (int side = SIDE_LEFT; side <= SIDE_RIGHT; ++side) {
    if (!(released & (1 << side))) continue;
    MainWin.shown[side] = dir;
    if (pane_prepare(container_of_side(side), dir) == 1) pane_fill(container_of_side(side), dir);
  }
}

// Compare needs something to compare on and a folder on each side; a refusal
// says which is missing. 1 when it may go ahead.
int compare_possible(int side) {
  if (!(compare_flags & (COMPARE_NAME | COMPARE_DATE | COMPARE_SIZE | COMPARE_CRC))) {
    beep_refused();
    refuse(pane_of_side(side), REFUSAL_NO_CRITERION, nullptr, nullptr);
    return -1;
  }
  const int other = OTHER_SIDE(side);
  // The folders the boxes confirmed, whatever the boxes hold now.
  if (!listing_of_side(side) || !listing_of_side(other)) {
    const int missing = listing_of_side(side) ? other : side;
    beep_refused();
    refuse(box_of_side(missing), REFUSAL_NO_LISTING, missing == SIDE_LEFT ? "left" : "right", nullptr);
    return -1;
  }
  return 1;
}

// Marks this side's listing against the other's and shows it; 1, or -1 when
// refused or failed.
int compare_side(int side) {
  if (compare_possible(side) != 1) return -1;
  int other = OTHER_SIDE(side);
  DirRecord* a = listing_of_side(side);
  DirRecord* b = listing_of_side(other);
  char this_text[TEXT_BUF];
  char other_text[TEXT_BUF];
  copy_cut(this_text, PathSlots[side].path, TEXT_BUF - 1);
  copy_cut(other_text, PathSlots[other].path, TEXT_BUF - 1);
  set_partner(a, b);

  // A cancelled rescan ends the comparison as a failed one does, without the
  // beep: the listing stays empty and unread, its pane shows nothing.
  bool failed = false;
  bool cancelled = false;
  int unread_side = -1;  // the side whose folder could not be read, for the note
  if ((compare_flags & COMPARE_CRC) && !a->has_crc) {
    int released = -1;
    int scanned = 0;
    bool ok = clear_side(side) == 1 && (released = release_views(a, side)) >= 0 &&
              (scanned = rescan_with_crc(a, this_text)) == 1;
    if (!ok) {
      failed = true;
      unread_side = side;
    }
    if (scanned == WORK_CANCELLED) cancelled = true;
    if (released > 0) show_again(a, released);
  }
  if ((compare_flags & COMPARE_CRC) && !b->has_crc && !cancelled) {
    int released = -1;
    int scanned = 0;
    bool ok = clear_side(other) == 1 && (released = release_views(b, other)) >= 0 &&
              (scanned = rescan_with_crc(b, other_text)) == 1;
    if (scanned == WORK_CANCELLED) {
      cancelled = true;
      clear_slot(other);
    }
    if (ok) {
      MainWin.shown[other] = b;
      ok = pane_prepare(container_of_side(other), b) == 1 && pane_fill(container_of_side(other), b) == 1;
    }
    if (!ok) {
      failed = true;
      if (unread_side < 0) unread_side = other;
    }
    // This side is filled again below in any case.
    if (released > 0) show_again(b, released & ~(1 << side));
    // A pane left empty names no folder: an action aimed at it must not reach
    // a listing it does not show.
    if (!MainWin.shown[other]) clear_slot(other);
  }

  // A rescan empties partner, so it is recorded once the listings are final;
  // marks against a listing that could not be read are not shown.
  if (failed) {
    a->partner[0] = '\0';
  } else {
    set_partner(a, b);
  }
  compare_dirs(a, b, compare_flags);
  HWND cnr = container_of_side(side);
  bool shown = clear_side(side) == 1;
  if (shown) MainWin.shown[side] = a;
  if (!(shown && pane_prepare(cnr, a) == 1 && pane_fill(cnr, a) == 1)) {
    failed = true;
    clear_side(side);  // a pane filled in part shows no listing
  }

  // The other pane leaves out what this comparison matched there.
  if (!failed && (compare_flags & SHOW_DIFFERING_ONLY) && MainWin.shown[other] == b && b != a) {
    bool refilled = clear_side(other) == 1;
    if (refilled) MainWin.shown[other] = b;
    if (!(refilled && pane_prepare(container_of_side(other), b) == 1 && pane_fill(container_of_side(other), b) == 1)) {
      clear_side(other);
      clear_slot(other);
    }
  }

  // A failed comparison leaves its listings shown without marks; only a pane
  // left empty gives up its folder, so a pane and its slot always agree.
  if (failed) {
    a->partner[0] = '\0';
    if (!MainWin.shown[side]) clear_slot(side);
    if (!cancelled) {
      beep_refused();
      if (unread_side < 0) unread_side = side;
      char shown_text[TEXT_BUF];
      host_text_of(unread_side == side ? this_text : other_text, shown_text);
      refuse(box_of_side(unread_side), REFUSAL_FOLDER_GONE, nullptr, shown_text);
    }
  }
  // The other pane may show this very listing (one folder on both sides):
  // its records take the new marks, as its counts do.
  if (MainWin.shown[other] == a && !failed && clear_side(other) == 1) {
    MainWin.shown[other] = a;
    if (!(pane_prepare(container_of_side(other), a) == 1 && pane_fill(container_of_side(other), a) == 1)) {
      clear_side(other);
      clear_slot(other);
    }
  }
  if (MainWin.shown[other] == a) pane_show_marks(container_of_side(other));
  return failed ? -1 : 1;
}

// Both panes marked, each against the other, in one step; the right side
// only after the left one went well, so a refusal is said once.
void compare_both() {
  if (compare_possible(SIDE_LEFT) != 1) return;
  if (compare_side(SIDE_LEFT) == 1) compare_side(SIDE_RIGHT);
}

void remove_side(int side) {
  HWND box = box_of_side(side);
  // The side's folder as its list shows it (the host path, or the text it was
  // kept in where it named no folder); without one (its confirmation or loading
  // failed) the box's text, when it is an item of the list.
  char text[TEXT_BUF];
  char drive[TEXT_BUF];
  text[0] = drive[0] = '\0';
  int forgot = 0;
  const PathSlot& slot = PathSlots[side];
  if (slot.drive != 0 && slot.dir && slot.dir[0] != '\0') {
    copy_cut(drive, slot.path, TEXT_BUF - 1);
    host_text_of(drive, text);
    forgot = forget_directory(box, text);
    if (forgot == 0) forgot = forget_directory(box, drive);
  } else {
    WinQueryWindowText(box, sizeof text, text);
    if (text[0] == '\0') return;
    const std::string as_drive = text[0] == '/' ? dos::drive_path(text) : std::string(text);
    copy_cut(drive, as_drive.c_str(), TEXT_BUF - 1);
    forgot = forget_directory(box, text);
  }
  if (forgot != 1) return;
  clear_side(side);
  // The other pane may show the very listing: its records use its names. The
  // drive path keeps the letter case, which tells case twins apart. A listing
  // the other side's slot still names stays.
  DirRecord* dir = drive[0] ? find_dir(&DirRing, drive) : nullptr;
  const int other = OTHER_SIDE(side);
  if (dir && MainWin.shown[other] != dir && listing_of_side(other) != dir) remove_dir(&DirRing, drive);
  clear_slot(side);
  WinSetFocus(HWND_DESKTOP, box);
}

void sort_panes() {
  HWND containers[2] = {MainWin.cnr_left, MainWin.cnr_right};
  for (HWND cnr : containers) {
    CNRINFO info{};
    if (!WinSendMsg(cnr, CM_QUERYCNRINFO, MPFROMP(&info), MPFROMLONG(sizeof info))) continue;
    info.pSortRecord = sort_flags == SORT_BYDATE ? compare_by_time : compare_by_name;
    WinSendMsg(cnr, CM_SETCNRINFO, MPFROMP(&info), MPFROMLONG(CMA_PSORTRECORD));
  }
}

void reread_shown();

void set_defaults() {
  const OptionWord before = compare_flags;
  if (compare_flags & COMPARE_CRC) {
    compare_flags &= ~COMPARE_CRC;
    show_crc_columns();
  }
  compare_flags = COMPARE_NAME;
  copy_flags = 0;
  date_format = 0;
  move_flags = 0;
  sort_flags = SORT_BYNAME;
  copy_cut(PaneFont, "8.System VIO", sizeof PaneFont - 1);
  ULONG size = static_cast<ULONG>(strlen(PaneFont) + 1);
  WinSetPresParam(MainWin.cnr_left, PP_FONTNAMESIZE, size, PaneFont);
  WinSetPresParam(MainWin.cnr_right, PP_FONTNAMESIZE, size, PaneFont);
  if (before & LIST_SUBFOLDERS) {
    reread_shown();
  } else if (before & SHOW_DIFFERING_ONLY) {
    refill_panes();
  }
}

void save_options() {
  unsigned char record[OPTIONS_DATA_SIZE];
  encode_options(record);
  return_to_start_directory();

  char name[PROFILE_PATH_SIZE];
  if (make_profile_path(name, sizeof name, true) != 1) return;
  HINI profile = PrfOpenProfile(WinQueryAnchorBlock(MainWin.client), name);
  if (!profile) return;
  make_profile_app(name, sizeof name);
  PrfWriteProfileData(profile, name, "OPTIONS", record, sizeof record);
  PrfCloseProfile(profile);
}

// What a tree listing left out, said once: the same trouble again (a re-read
// after a change elsewhere in the tree) is not said again.
void note_tree_trouble(const DirRecord* dir, const TreeTrouble& trouble) {
  static char said[2 * TEXT_BUF + 2 * (FULL_PATH_MAX + 1)];
  char text[sizeof said];
  text[0] = '\0';
  if (trouble.unreadable > 0) {
    const char* why = trouble.error == ERROR_ACCESS_DENIED ? "no permission" : "it cannot be read";
    snprintf(text, sizeof text, "%lld folder(s) below %s left out; the first, %s: %s",
             static_cast<long long>(trouble.unreadable), dir->path, trouble.folder, why);
  }
  if (trouble.too_long > 0) {
    const size_t used = strlen(text);
    snprintf(text + used, sizeof text - used, "%s%lld file(s) left out, their paths longer than %d characters: %s",
             used ? "; " : "", static_cast<long long>(trouble.too_long), FULL_PATH_MAX, trouble.too_long_name);
  }
  if (text[0] == '\0' || strcmp(text, said) == 0) return;
  copy_cut(said, text, sizeof said - 1);
  note_message(text);
  show_refusal(MainWin.client, false);
}

// Whether a listing's folder is still the host folder it stands for: once it
// is gone its path may reach a folder whose name differs only in letter case.
bool folder_still_there(const DirRecord* dir) {
  if (!dir->host[0]) return true;
  const std::string path = dos::drive_path(dir->host);
  char key[HOST_KEY_SIZE];
  return !path.empty() && DosQueryHostKey(path.c_str(), key, sizeof key) == NO_ERROR && strcmp(key, dir->host) == 0;
}

// The shown listings read again (as trees, or single folders again).
void reread_shown() {
  for (int side = SIDE_LEFT; side <= SIDE_RIGHT; ++side) {
    DirRecord* dir = MainWin.shown[side];
    if (!dir || (side == SIDE_RIGHT && MainWin.shown[SIDE_LEFT] == dir)) continue;
    if (!folder_still_there(dir) || reread_listing(dir) != 1) {
      for (int s = SIDE_LEFT; s <= SIDE_RIGHT; ++s) {
        if (MainWin.shown[s] == dir) {
          clear_side(s);
          clear_slot(s);
        }
      }
    }
  }
}

void toggle_subfolders() {
  compare_flags ^= LIST_SUBFOLDERS;
  set_check(IDM_SUBFOLDERS, compare_flags & LIST_SUBFOLDERS);
  reread_shown();
  follow_side(SIDE_LEFT);
  follow_side(SIDE_RIGHT);
}

void toggle_differing_only() {
  compare_flags ^= SHOW_DIFFERING_ONLY;
  set_check(IDM_DIFFERING_ONLY, compare_flags & SHOW_DIFFERING_ONLY);
  refill_panes();
}

}  // namespace

void refill_panes() {
  for (int side = SIDE_LEFT; side <= SIDE_RIGHT; ++side) {
    DirRecord* dir = MainWin.shown[side];
    if (!dir) continue;
    HWND cnr = container_of_side(side);
    if (clear_side(side) != 1) continue;
    MainWin.shown[side] = dir;
    if (!(pane_prepare(cnr, dir) == 1 && pane_fill(cnr, dir) == 1)) clear_slot(side);
  }
}

void main_init_menu(USHORT menu_id) {
  if (menu_id == IDM_FILES) {
    set_check(IDM_COMPARE_NAME, compare_flags & COMPARE_NAME);
    set_check(IDM_COMPARE_DATE, compare_flags & COMPARE_DATE);
    set_check(IDM_COMPARE_SIZE, compare_flags & COMPARE_SIZE);
    set_check(IDM_COMPARE_CRC, compare_flags & COMPARE_CRC);
    set_check(IDM_SUBFOLDERS, compare_flags & LIST_SUBFOLDERS);
    set_check(IDM_DIFFERING_ONLY, compare_flags & SHOW_DIFFERING_ONLY);
    set_check(IDM_COPY_OVERWRITE, copy_flags & COPY_OVERWRITE);
    set_check(IDM_COPY_NEWER, copy_flags & COPY_IFNEWER);
    set_check(IDM_MOVE_OVERWRITE, move_flags & MOVE_OVERWRITE);
    set_check(IDM_MOVE_NEWER, move_flags & MOVE_IFNEWER);
  } else if (menu_id == IDM_DIRECTORIES) {
    set_check(IDM_SORT_NAME, sort_flags & SORT_BYNAME);
    set_check(IDM_SORT_DATE, sort_flags & SORT_BYDATE);
    set_check(IDM_DATE_MMDDYY, (date_format & 0xFFFF) != 0);
    if (ArgumentsGiven) {
      WinSendMsg(MainWin.menu, MM_SETITEMATTR, MPFROM2SHORT(IDM_SAVE_OPTIONS, TRUE),
                 MPFROM2SHORT(MIA_DISABLED, MIA_DISABLED));
    }
  }
}

MRESULT main_command(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  USHORT command = SHORT1FROMMP(mp1);
  switch (command) {
    case IDM_COMPARE_NAME:
    case IDM_COMPARE_DATE:
    case IDM_COMPARE_SIZE:
    case IDM_COMPARE_CRC:
      toggle_compare(command);
      break;
    case IDM_SUBFOLDERS:
      toggle_subfolders();
      break;
    case IDM_READ_AGAIN:
      reread_shown();
      break;
    case IDM_DIFFERING_ONLY:
      toggle_differing_only();
      break;
    case IDM_COPY_OVERWRITE:
      toggle_exclusive(&copy_flags, COPY_OVERWRITE, IDM_COPY_OVERWRITE, COPY_IFNEWER, IDM_COPY_NEWER);
      break;
    case IDM_COPY_NEWER:
      toggle_exclusive(&copy_flags, COPY_IFNEWER, IDM_COPY_NEWER, COPY_OVERWRITE, IDM_COPY_OVERWRITE);
      break;
    case IDM_MOVE_OVERWRITE:
      toggle_exclusive(&move_flags, MOVE_OVERWRITE, IDM_MOVE_OVERWRITE, MOVE_IFNEWER, IDM_MOVE_NEWER);
      break;
    case IDM_MOVE_NEWER:
      toggle_exclusive(&move_flags, MOVE_IFNEWER, IDM_MOVE_NEWER, MOVE_OVERWRITE, IDM_MOVE_OVERWRITE);
      break;
    case IDM_QUIT:
      WinPostMsg(hwnd, WM_QUIT, MPVOID, MPVOID);
      break;
    case IDM_COMPARE_LEFT:
      compare_side(SIDE_LEFT);
      break;
    case IDM_COMPARE_RIGHT:
      compare_side(SIDE_RIGHT);
      break;
    case IDM_COMPARE_BOTH:
      compare_both();
      break;
    case IDM_REMOVE_LEFT:
      remove_side(SIDE_LEFT);
      break;
    case IDM_REMOVE_RIGHT:
      remove_side(SIDE_RIGHT);
      break;
    case IDM_SORT_NAME:
      sort_flags ^= SORT_BYNAME;
      set_check(IDM_SORT_NAME, sort_flags & SORT_BYNAME);
      sort_flags = (sort_flags & SORT_BYNAME) ? (sort_flags & ~SORT_BYDATE) : (sort_flags | SORT_BYDATE);
      set_check(IDM_SORT_DATE, sort_flags & SORT_BYDATE);
      sort_panes();
      break;
    case IDM_SORT_DATE:
      sort_flags ^= SORT_BYDATE;
      set_check(IDM_SORT_DATE, sort_flags & SORT_BYDATE);
      sort_flags = (sort_flags & SORT_BYDATE) ? (sort_flags & ~SORT_BYNAME) : (sort_flags | SORT_BYNAME);
      set_check(IDM_SORT_NAME, sort_flags & SORT_BYNAME);
      sort_panes();
      break;
    case IDM_SORT:
      sort_panes();
      break;
    case IDM_DATE_MMDDYY:
      date_format = date_format == 0 ? 1 : 0;
      set_check(IDM_DATE_MMDDYY, date_format != 0);
      break;
    case IDM_DEFAULTS:
      set_defaults();
      break;
    case IDM_SAVE_OPTIONS:
      save_options();
      break;
    case IDM_HELP_INDEX:
      WinSendMsg(HelpInstance, HM_HELP_INDEX, MPVOID, MPVOID);
      break;
    case IDM_HELP_GENERAL:
      if (WinSendMsg(HelpInstance, HM_EXT_HELP, MPVOID, MPVOID)) beep_refused();
      break;
    case IDM_HELP_USING:
      WinSendMsg(HelpInstance, HM_DISPLAY_HELP, MPVOID, MPVOID);
      break;
    case IDM_HELP_KEYS:
      WinSendMsg(HelpInstance, HM_KEYS_HELP, MPVOID, MPVOID);
      break;
    case IDM_PRODUCT_INFO:
      WinDlgBox(HWND_DESKTOP, hwnd, ProductInfoDlgProc, 0, ID_DLG_PRODUCTINFO, nullptr);
      break;
    default:
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
  }
  return 0;
}

// A long listing shows how far it got and can be cancelled like any long work.
int scan_listing(DirRecord* dir, const char* path, OptionWord flags, const DirRecord* earlier) {
  WorkProgress progress;
  TreeTrouble trouble{};
  const bool tree = (flags & LIST_SUBFOLDERS) != 0;
  int scanned = pane_run_work((flags & COMPARE_CRC) ? "Reading contents" : tree ? "Reading folders" : "Reading folder",
                              &progress, [&] {
                                return tree ? scan_tree(dir, path, flags, &progress, &trouble, earlier)
                                            : scan_dir_reusing(dir, path, flags, &progress, earlier);
                              });
  if (tree && scanned != WORK_CANCELLED) note_tree_trouble(dir, trouble);
  // An empty folder is a listing without files, not a folder that failed.
  return scanned == -1 && progress.listed_empty.load() ? 1 : scanned;
}
