// The main window procedure: creation, the deferred creation of the children,
// their layout, painting and destruction.
#include "mainwin.h"

#include <cstdlib>
#include <cstring>

#include "../panes/panes.h"
#include "../platform/dos/doscalls.h"
#include "../platform/dos/load_trace.h"
#include "../platform/help/helpmgr.h"
#include "../resources/ids.h"
#include "../resources/program_state.h"
#include "../resources/refusals.h"
#include "mainwin_internal.h"

// Builds and runs the window in two stages. WM_CREATE resets MainWin and the ring of listings,
// then posts UM_CREATECHILDREN, whose handler makes the band, boxes and panes and opens the
// starting folders. MainWin holds the handles and saved window procedures that the subclass
// procedures, layout helpers and rename code share, so each handle must be stored before code
// looks it up there. Other work arrives as UM_ messages that MainWndProc hands to its handlers,
// while a size change runs the place_ helpers again.
MainWindowState MainWin;

namespace {

constexpr LONG BAND_HEIGHT = 25;
constexpr char BOX_FONT[] = "8.Courier";

// The area of a window's parent that the layout divides.
struct Area {
  LONG x0, y0, w, h;
};

// Gives the space inside the parent's frame, relative to the parent's own lower left corner. The
// parent's position is in its own parent's coordinates, hence the subtraction of swp.x and swp.y.
// Y grows upwards, so the height is yTop less yBottom.
bool parent_area(HWND window, Area* area) {
  HWND parent = WinQueryWindow(window, QW_PARENT);
  SWP swp{};
  WinQueryWindowPos(parent, &swp);
  RECTL r{swp.x, swp.y, swp.x + swp.cx, swp.y + swp.cy};
  WinCalcFrameRect(parent, &r, TRUE);
  area->x0 = r.xLeft - swp.x;
  area->y0 = r.yBottom - swp.y;
  area->w = r.xRight - r.xLeft;
  area->h = r.yTop - r.yBottom;
  return true;
}

void set_box_font(HWND window) {
  // The size counts the closing null as well, so the stored parameter is a complete string.
  WinSetPresParam(window, PP_FONTNAMESIZE, sizeof BOX_FONT, const_cast<char*>(BOX_FONT));
}

void reset_ring() {
  // Records of an earlier main window of this process go with it.
  while (DirRing.next != &DirRing) {
    DirRecord* first = DirRing.next;
    DirRing.next = first->next;
    free_files(first);
    free(first);
  }
  DirRing.files = nullptr;
  DirRing.changed = 0;
  DirRing.has_crc = 0;
  DirRing.date[0] = '\0';
  DirRing.path[0] = '\0';
  DirRing.partner[0] = '\0';
}

MRESULT on_create(HWND hwnd) {
  MainWin = MainWindowState{};
  MainWin.client = hwnd;
  MainWin.frame = WinQueryWindow(hwnd, QW_PARENT);
  MainWin.rename_field = 0;
  MainWin.tab_state = 3;
  // Options that were already loaded stay as they are; otherwise the flags start at zero with
  // sorting by name.
  if (!OptionsLoaded) {
    date_format = 0;
    move_flags = 0;
    copy_flags = 0;
    compare_flags = 0;
    sort_flags = SORT_BYNAME;
  }
  reset_ring();
  HDC dc = WinOpenWindowDC(hwnd);
  SIZEL size{0, 0};
  // The zero size leaves the page size to the device. GPIA_ASSOC ties the presentation space to
  // the window's device context until WM_DESTROY destroys it.
  MainWin.ps = GpiCreatePS(WinQueryAnchorBlock(hwnd), dc, &size, PU_LOENGLISH | GPIA_ASSOC);
  // Posted, not sent, so that WM_CREATE returns before the children are made.
  WinPostMsg(hwnd, UM_CREATECHILDREN, MPVOID, MPVOID);
  return 0;
}

// Returns a box that is subclassed, placed and filled but still hidden. The old procedure goes to
// *saved before placing and filling, because those steps already send the box messages through
// DirectoryBoxProc. The caller stores the handle in MainWin only afterwards.
HWND create_box(HWND hwnd, ULONG id, ULONG style, PFNWP* saved, const char* failure) {
  COMBOCDATA data = ComboData;
  HWND box = WinCreateWindow(hwnd, WC_COMBOBOX, nullptr, style, 0, 0, 0, 0, hwnd, HWND_TOP, id, &data, nullptr);
  if (!box) creation_failed(failure, "Combination box control");
  *saved = WinSubclassWindow(box, DirectoryBoxProc);
  place_directory_box(box);
  fill_directory_box(box);
  return box;
}

HWND create_pane(ULONG id, const char* title, PFNWP* saved, const char* failure) {
  FRAMECDATA data = PaneFrameData;
  // The main frame, not the client, is parent and owner, so a pane is a sibling of the client
  // window.
  HWND pane = WinCreateWindow(MainWin.frame, "ContClass", title, 0, 0, 0, 0, 0, MainWin.frame, HWND_TOP, id, &data,
                              nullptr);
  if (!pane) creation_failed(failure, "Container control");
  *saved = WinSubclassWindow(pane, PaneSubclassProc);
  return pane;
}

MRESULT on_create_children(HWND hwnd) {
  MainWin.client = hwnd;
  MainWin.frame = WinQueryWindow(hwnd, QW_PARENT);
  MainWin.menu = WinWindowFromID(MainWin.frame, FID_MENU);
  WinSendMsg(MainWin.menu, MM_SETITEMATTR, MPFROM2SHORT(IDM_SORT_NAME, TRUE),
             MPFROM2SHORT(MIA_CHECKED, (sort_flags & SORT_BYNAME) ? MIA_CHECKED : 0));

  MainWin.band = WinCreateWindow(hwnd, WC_STATIC, nullptr, WS_CLIPSIBLINGS | SS_BKGNDRECT, 0, 0, 0, 0, hwnd, HWND_TOP,
                                 ID_BAND, nullptr, nullptr);
  if (!MainWin.band) creation_failed("Unable to create static window", "Static control");
  LONG pale_gray = CLR_PALEGRAY;
  WinSetPresParam(MainWin.band, PP_FOREGROUNDCOLORINDEX, sizeof pale_gray, &pale_gray);
  place_band(MainWin.band);

  MainWin.box_left = create_box(hwnd, ID_DIRBOX_LEFT, CBS_DROPDOWN | CBS_COMPATIBLE, &MainWin.box_left_proc,
                                "Unable to create left combo window");
  MainWin.box_right =
      create_box(hwnd, ID_DIRBOX_RIGHT, CBS_DROPDOWN, &MainWin.box_right_proc, "Unable to create right combo window");

  MainWin.pane_left = create_pane(ID_PANE_LEFT, "Container red", &MainWin.pane_left_proc,
                                  "Unable to create left container frame");
  // The container is taken as the lowest child of the pane in z-order; clear_side later empties
  // the pane through this handle.
  MainWin.cnr_left = WinQueryWindow(MainWin.pane_left, QW_BOTTOM);
  MainWin.pane_right = create_pane(ID_PANE_RIGHT, "Container green", &MainWin.pane_right_proc,
                                   "Unable to create right container frame");
  MainWin.cnr_right = WinQueryWindow(MainWin.pane_right, QW_BOTTOM);

  for (int side = SIDE_LEFT; side <= SIDE_RIGHT; ++side) {
    const char* path = PathSlots[side].path;
    // The lookup keeps one record per folder: when both sides start in the same one, the second
    // pass finds the first's listing and inserts nothing.
    if (path[0] != '\0' && !find_dir(&DirRing, path)) insert_dir(&DirRing, path);
  }

  WinSendMsg(hwnd, WM_PAINT, MPVOID, MPVOID);
  // The children were created without WS_VISIBLE and appear only now, when all of them exist.
  WinShowWindow(MainWin.band, TRUE);
  WinShowWindow(MainWin.box_left, TRUE);
  WinShowWindow(MainWin.box_right, TRUE);
  WinShowWindow(MainWin.pane_left, TRUE);
  WinShowWindow(MainWin.pane_right, TRUE);

  // This runs after the windows are shown, so a refusal appears at a box the user can see.
  for (int side = SIDE_LEFT; side <= SIDE_RIGHT; ++side) {
    // Host folders named on the command line show at once, as a user of any
    // comparison tool expects.
    if (SideStarts[side].load && PathSlots[side].path[0] != '\0') enter_folder(side, PathSlots[side].path);
    if (SideStarts[side].missing) {
      // As a folder typed into the box that names none: the user hears and reads it.
      beep_refused();
      refuse(box_of_side(side), REFUSAL_NO_FOLDER, nullptr, PathSlots[side].path);
    }
    if (SideStarts[side].unresolved[0] != '\0') {
      note_refusal(REFUSAL_CASE_TWINS, nullptr, SideStarts[side].unresolved);
      show_refusal(box_of_side(side), false);
    }
  }
  return (MRESULT)1;
}

MRESULT on_size(HWND hwnd) {
  WinSendMsg(MainWin.pane_left, WM_SIZE, MPVOID, MPVOID);
  WinSendMsg(MainWin.pane_right, WM_SIZE, MPVOID, MPVOID);
  place_band(MainWin.band);
  place_directory_box(MainWin.box_left);
  place_directory_box(MainWin.box_right);
  if (MainWin.rename_field) {
    // start_rename stored the code in the field's window word: 2 over the left box, 3 over the
    // right. Reading it back keeps the field on its half.
    MainWin.rename_side = static_cast<int>(WinQueryWindowULong(MainWin.rename_field, QWL_USER));
    place_rename_field(MainWin.rename_field, MainWin.rename_side);
  }
  WinInvalidateRegion(MainWin.frame, 0, TRUE);
  WinPostMsg(hwnd, WM_PAINT, MPVOID, MPVOID);
  return 0;
}

}  // namespace

// Returns true for the release as well as the press, so a caller can swallow both, as
// RenameFieldProc does, yet act only when *pressed is set.
bool key_is(MPARAM mp1, MPARAM mp2, USHORT character, USHORT virtual_key, bool* pressed) {
  USHORT fs = SHORT1FROMMP(mp1);
  bool match = ((fs & KC_CHAR) && SHORT1FROMMP(mp2) == character) ||
               ((fs & KC_VIRTUALKEY) && SHORT2FROMMP(mp2) == virtual_key);
  *pressed = match && !(fs & KC_KEYUP);
  return match;
}

HWND box_of_side(int side) { return side == SIDE_LEFT ? MainWin.box_left : MainWin.box_right; }
HWND pane_of_side(int side) { return side == SIDE_LEFT ? MainWin.pane_left : MainWin.pane_right; }
HWND container_of_side(int side) { return side == SIDE_LEFT ? MainWin.cnr_left : MainWin.cnr_right; }

void beep_refused() { DosBeep(60, 100); }

// Leaves the slot without a folder: drive 0 lies outside the 1 to 26 that path_in_directory
// accepts. The text is cut where dir points, by default behind the two drive characters, so
// "C:\WORK" becomes "C:".
void clear_slot(int side) {
  PathSlot& slot = PathSlots[side];
  slot.drive = 0;
  if (!slot.dir) slot.dir = slot.path + 2;
  slot.dir[0] = '\0';
}

// Changes ASCII letters only, in place; other bytes stay as they are.
void upper_case(char* text) {
  for (; *text; ++text) {
    if (*text >= 'a' && *text <= 'z') *text = static_cast<char>(*text - 'a' + 'A');
  }
}

// dst needs max_chars + 1 bytes. With a TEXT_BUF buffer and a limit of 264, a text of 300
// characters is cut to 264 without notice and the null goes to dst[264].
void copy_cut(char* dst, const char* src, size_t max_chars) {
  size_t n = strnlen(src, max_chars);
  memcpy(dst, src, n);
  dst[n] = '\0';
}

// Ends the process with code 8, so callers use their new handle without a further check.
void creation_failed(const char* text, const char* caption) {
  WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, text, caption, 0, ERROR_BOX_STYLE);
  exit(8);
}

int clear_side(int side) {
  int result = pane_clear(container_of_side(side));
  // Only a pane that was really emptied gives up its listing; after a failure the entry stays, as
  // records may still point at its nodes.
  if (result == 1) MainWin.shown[side] = nullptr;
  // The caller may show another listing next: the watches follow once it is done.
  WinPostMsg(MainWin.client, UM_FOLDERCHANGED, MPVOID, MPVOID);
  return result;
}

int place_band(HWND band) {
  // The handles are null until UM_CREATECHILDREN has been handled; a layout before that skips
  // them.
  if (!band) return 1;
  Area a;
  parent_area(band, &a);
  // The band takes the top 25 units: in an area 400 high it spans 375 to 400. HWND_BOTTOM keeps it
  // behind the boxes that overlap it.
  WinSetWindowPos(band, HWND_BOTTOM, a.x0, a.y0 + a.h - BAND_HEIGHT, a.w, BAND_HEIGHT,
                  SWP_SIZE | SWP_MOVE | SWP_ZORDER);
  return 1;
}

int place_directory_box(HWND box) {
  if (!box) return 1;
  Area a;
  parent_area(box, &a);
  LONG x = a.x0 + 20;
  // The window's id tells the side, because create_box calls this before MainWin holds the handle.
  if (WinQueryWindowUShort(box, QWS_ID) != ID_DIRBOX_LEFT) x += a.w / 2;
  // The height includes the drop-down list. In an area of 600 by 400 the left box spans 20 to 280
  // and the right 320 to 580, both from 197 up to 397, 3 below the top.
  WinSetWindowPos(box, HWND_TOP, x, a.y0 + a.h - 3 - a.h / 2, a.w / 2 - 40, a.h / 2,
                  SWP_SIZE | SWP_MOVE | SWP_ZORDER);
  set_box_font(box);
  return 1;
}

int place_rename_field(HWND field, int side_code) {
  if (!field) return 1;
  Area a;
  parent_area(field, &a);
  LONG x = a.x0 + 20;
  // Here 3 means the right half, the box being covered, and not the pane whose file is renamed,
  // which is the opposite one.
  if (side_code == 3) x += a.w / 2;
  WinSetWindowPos(field, HWND_TOP, x, a.y0 + a.h - 24, a.w / 2 - 40, 20, SWP_SIZE | SWP_MOVE | SWP_ZORDER);
  set_box_font(field);
  return 1;
}

MRESULT MainWndProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_CREATE:
      return on_create(hwnd);
    case UM_CREATECHILDREN:
      return on_create_children(hwnd);
    case WM_SIZE:
      return on_size(hwnd);
    case WM_PAINT:
      // Nothing is drawn, but the begin and end pair validates the region; without it WM_PAINT
      // would keep coming.
      WinEndPaint(WinBeginPaint(hwnd, 0, nullptr));
      return 0;
    case WM_ERASEBACKGROUND:
      return (MRESULT)TRUE;
    case WM_DESTROY:
      // The panes may still be destroyed after this and need their saved procedures.
      GpiDestroyPS(MainWin.ps);
      MainWin.ps = 0;
      return 0;
    case WM_COMMAND:
      return main_command(hwnd, msg, mp1, mp2);
    case WM_INITMENU:
      main_init_menu(SHORT1FROMMP(mp1));
      return 0;
    case WM_CONTROL:
      switch (SHORT1FROMMP(mp1)) {
        case ID_DIRBOX_LEFT:
        case ID_DIRBOX_RIGHT:
          // Only CBN_ENTER confirms a folder; the boxes' other notifications end here without
          // effect.
          if (SHORT2FROMMP(mp1) == CBN_ENTER) confirm_directory(SHORT1FROMMP(mp1) == ID_DIRBOX_LEFT ? MainWin.box_left
                                                                                                  : MainWin.box_right);
          return 0;
        case ID_RENAMEFIELD:
          rename_notification(SHORT2FROMMP(mp1));
          return 0;
        default:
          break;
      }
      break;
    case WM_CHAR: {
      bool pressed = false;
      // Tab alternates between the boxes: state 3 selects the left and becomes 2, the next press
      // selects the right and restores 3. The release changes nothing.
      if (key_is(mp1, mp2, '\t', VK_TAB, &pressed) && pressed) {
        if (MainWin.tab_state == 3) {
          WinSetFocus(HWND_DESKTOP, MainWin.box_left);
          MainWin.tab_state = 2;
        } else {
          WinSetFocus(HWND_DESKTOP, MainWin.box_right);
          MainWin.tab_state = 3;
        }
      }
      break;
    }
    case UM_LOADDIR:
      load_trace("load");
      load_directory(SHORT1FROMMP(mp1));
      return 0;
    case UM_NEXTFOCUS:
      next_focus(HWNDFROMMP(mp2));
      return 0;
    case UM_STARTRENAME:
      start_rename(SHORT1FROMMP(mp1));
      return 0;
    // rename_notification posts this instead of calling end_rename, so the field is not destroyed
    // inside its own notification.
    case UM_ENDRENAME:
      end_rename();
      return 0;
    case UM_FOLDERCHANGED:
      folder_changed(LONGFROMMP(mp1), LONGFROMMP(mp2));
      return 0;
    case HM_HELPSUBITEM_NOT_FOUND:
      // FALSE lets the help manager fall back to the window's general help.
      return (MRESULT)FALSE;
    case HM_QUERY_KEYS_HELP:
      return MRFROMSHORT(PANEL_KEYS);
    default:
      break;
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}
