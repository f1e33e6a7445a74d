// The ContClass window procedure: side, creation of the container, placement
// below the band, help association, header deselection; and the container
// setup the main window asks for.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../platform/dos/doscalls.h"
#include "../platform/dos/load_trace.h"
#include "../platform/help/helpmgr.h"
#include "../platform/pm/pmext.h"
#include "../resources/ids.h"
#include "../resources/program_state.h"
#include "panes_internal.h"

// Runs the two pane windows, frame-like windows that each hold one details-view container, and
// keeps their common state in Panes. ContClassProc finds the side from the window id, records that
// side's container as current, and then handles the message or hands it to the frame procedure
// through pane_default. WM_CREATE builds an empty container. Columns, font, title and sort order
// come later, when pane_prepare gets the first listing for it. File actions arrive as menu
// commands and come back as UM_ messages, after which the marks of both panes are shown anew.
PaneState Panes;

namespace {

// Taken off the height only. Since y grows upward from the bottom edge, the strip left free lies
// at the top of the client area.
constexpr LONG BAND_HEIGHT = 25;
constexpr LONG SPLITBAR_EXTRA = 11;
// Selection as in any list: a click selects one file, Ctrl and Shift add.
constexpr ULONG PANE_CONTAINER_STYLE = CCS_EXTENDSEL | CCS_READONLY;
constexpr ULONG VIEW_CLEAR_MASK = 0xFFFBFFF0;  // CV_TEXT, CV_NAME, CV_ICON, CV_DETAIL, CA_DRAWICON
// CM_SETCNRINFO takes over only the fields named here, so a field newly set in pane_prepare also
// needs its flag in this mask.
constexpr ULONG CNRINFO_MASK = CMA_FLWINDOWATTR | CMA_PFIELDINFOLAST | CMA_PSORTRECORD | CMA_SLBITMAPORICON |
                               CMA_XVERTSPLITBAR | CMA_CNRTITLE;
constexpr int COLUMN_COUNT = 5;
constexpr int LAST_LEFT_COLUMN = 3;  // the size column: the name stands right of the split bar

// Turns the frame's outer rectangle into its client rectangle, shifts that to frame coordinates
// and gives the pane one half. With a client area starting at x 4 and 601 wide, both panes are 300
// wide, the left at 4 and the right at 304; the odd pixel stays unused at the right edge.
void place_pane(HWND pane, int side) {
  HWND frame = Panes.main_frame;
  SWP swp{};
  WinQueryWindowPos(frame, &swp);
  RECTL rect{swp.x, swp.y, swp.x + swp.cx, swp.y + swp.cy};
  WinCalcFrameRect(frame, &rect, TRUE);
  LONG x0 = rect.xLeft - swp.x;
  LONG y0 = rect.yBottom - swp.y;
  LONG width = rect.xRight - rect.xLeft;
  LONG height = rect.yTop - rect.yBottom;
  LONG x = side == SIDE_LEFT ? x0 : x0 + width / 2;
  // Placing the pane sends it WM_SIZE again; that one must not hide and show it.
  Panes.placing[side] = true;
  WinSetWindowPos(pane, 0, x, y0, width / 2, height - BAND_HEIGHT, SWP_MOVE | SWP_SIZE);
  Panes.placing[side] = false;
}

void set_help_window(HWND window) {
  if (HelpInstance) WinSendMsg(HelpInstance, HM_SET_ACTIVE_WINDOW, MPFROMHWND(window), MPFROMHWND(window));
}

void display_help(USHORT panel) {
  if (HelpInstance) WinSendMsg(HelpInstance, HM_DISPLAY_HELP, MPFROMSHORT(panel), MPFROMSHORT(HM_RESOURCEID));
}

// The frame procedure sees WM_CREATE before the container exists, so that the pane is a working
// frame window by the time it gets a client. The shared fields are written again by the second
// pane; the per-side ones belong to this pane alone.
MRESULT create_pane(HWND pane, int side, MPARAM mp1, MPARAM mp2) {
  Panes.main_frame = WinQueryWindow(pane, QW_PARENT);
  Panes.main_client = MainClient;
  Panes.popup = 0;
  Panes.pane[side] = pane;

  Panes.anchor = WinQueryAnchorBlock(HWND_DESKTOP);
  CLASSINFO info{};
  if (WinQueryClassInfo(Panes.anchor, WC_FRAME, &info)) Panes.frame_proc = info.pfnWindowProc;

  pane_default(pane, WM_CREATE, mp1, mp2);
  place_pane(pane, side);

  // Created with no size: the id FID_CLIENT makes it the client of the pane, and the frame
  // procedure sizes it when it lays out the pane.
  HWND container = WinCreateWindow(pane, WC_CONTAINER, nullptr, PANE_CONTAINER_STYLE, 0, 0, 0, 0, pane,
                                   HWND_BOTTOM, FID_CLIENT, nullptr, nullptr);
  if (!container) {
    pane_fatal(side == SIDE_LEFT ? "Unable to create left container window" : "Unable to create right container window",
               "Container control");
  }
  Panes.container[side] = container;
  // A new container has no columns and shows no listing yet, whatever an
  // earlier one of this side had.
  Panes.columns_ready[side] = false;
  Panes.listing[side] = nullptr;
  Panes.counts[side][0] = '\0';
  Panes.title[side][0] = '\0';
  // Posted, not sent, so the frame lays out its new client only after creation has returned.
  WinPostMsg(pane, WM_UPDATEFRAME, MPVOID, MPVOID);
  return 0;
}

// place_pane changes the size and so causes another WM_SIZE; the placing flag makes that nested
// call return here at once instead of starting over.
MRESULT size_pane(HWND pane, int side) {
  if (Panes.placing[side]) return 0;
  WinShowWindow(pane, FALSE);
  place_pane(pane, side);
  WinShowWindow(pane, TRUE);
  return 0;
}

// The notification code is the high half of mp1. Cases that return have dealt with the message;
// those that break still pass it on to the frame procedure.
MRESULT pane_control(HWND pane, int side, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (SHORT2FROMMP(mp1)) {
    case CN_CONTEXTMENU:
      return pane_context_menu(pane);
    case CN_EMPHASIS: {
      const NOTIFYRECORDEMPHASIS* note = static_cast<const NOTIFYRECORDEMPHASIS*>(PVOIDFROMMP(mp2));
      PRECORDCORE record = note ? note->pRecord : nullptr;
      // The "." record must not stay selected, or the file actions would pick it up. Clearing the
      // emphasis can notify again, but CRA_SELECTED is then off, so this branch does not repeat.
      if (record && record->pszText && strcmp(record->pszText, ".") == 0 && (record->flRecordAttr & CRA_SELECTED)) {
        WinSendMsg(Panes.current, CM_SETRECORDEMPHASIS, MPFROMP(record), MPFROM2SHORT(FALSE, CRA_SELECTED));
        return 0;
      }
      if (note && (note->fEmphasisMask & CRA_CURSORED)) {
        pane_show_cursor_words(note->hwndCnr);
        return 0;
      }
      break;
    }
    case CN_QUERYTIP: {
      auto* tip = static_cast<CNRTIPTEXT*>(PVOIDFROMMP(mp2));
      if (!tip || !tip->pszText || tip->cbText == 0) return MRFROMLONG(FALSE);
      const auto* record = reinterpret_cast<const PaneRecord*>(tip->pRecord);
      return MRFROMLONG(pane_record_words(tip->hwndCnr, record, tip->pszText, tip->cbText) == 1);
    }
    case CN_HELP:
      display_help(PANEL_CONTAINER);
      break;
    case CN_ENTER: {
      // Enter (or a double click) on a differing file with a partner shows
      // how it differs; on any other record it does nothing.
      const NOTIFYRECORDENTER* note = static_cast<const NOTIFYRECORDENTER*>(PVOIDFROMMP(mp2));
      if (note && note->pRecord) pane_show_differences(side, reinterpret_cast<PaneRecord*>(note->pRecord), true);
      return 0;
    }
    default:
      break;
  }
  return pane_default(pane, msg, mp1, mp2);
}

// Font point size in tenths: "8.System VIO" gives 80, no font 0.
LONG font_tenths(HWND container) {
  char font[80] = {0};
  ULONG found = WinQueryPresParam(container, PP_FONTNAMESIZE, 0, nullptr, sizeof(font), font, 0);
  if (found == 0) return 0;
  font[sizeof(font) - 1] = '\0';
  return static_cast<LONG>(atoi(font)) * 10;
}

// The status icons follow the font: bigger text, bigger marks.
LONG icon_side(LONG tenths) {
  // A 12 point font arrives as 120 and gives 25, 8 to 11 points give 16, and smaller fonts, or the
  // 0 of an unknown font, give 12.
  if (tenths >= 120) return 25;
  if (tenths >= 80) return 16;
  return 12;
}

// Returns 1, or -1 on failure. *last_left receives the size column, which pane_prepare needs to
// place the split bar.
int insert_columns(HWND container, PFIELDINFO* last_left) {
  MRESULT chain = WinSendMsg(container, CM_ALLOCDETAILFIELDINFO, MPFROMSHORT(COLUMN_COUNT), MPVOID);
  if (!pane_is_item(chain)) return -1;
  PFIELDINFO first = static_cast<PFIELDINFO>(PVOIDFROMMR(chain));
  struct Column {
    ULONG flData;
    ULONG offset;
  };
  // The CRC column is inserted even when CRCs are off, only invisible, so that
  // pane_show_crc_column can switch it later without rebuilding the columns.
  const ULONG crc_flags =
      CFA_FIREADONLY | CFA_STRING | CFA_SEPARATOR | ((compare_flags & COMPARE_CRC) ? 0 : CFA_INVISIBLE);
  // The order matters: pane_show_crc_column expects the CRC column second, and LAST_LEFT_COLUMN is
  // the index of the size column in this table.
  const Column columns[COLUMN_COUNT] = {
      {CFA_BITMAPORICON | CFA_SEPARATOR, offsetof(PaneRecord, icon)},
      {crc_flags, offsetof(PaneRecord, crc)},
      {CFA_FIREADONLY | CFA_STRING, offsetof(PaneRecord, date)},
      {CFA_FIREADONLY | CFA_INT64 | CFA_RIGHT, offsetof(PaneRecord, size)},
      {CFA_FIREADONLY | CFA_STRING, offsetof(PaneRecord, name)},
  };
  PFIELDINFO field = first;
  for (int i = 0; i < COLUMN_COUNT; ++i) {
    if (!field) return -1;
    field->flData = columns[i].flData;
    field->flTitle = 0;
    field->pTitleData = nullptr;
    field->offStruct = columns[i].offset;
    field->pUserData = nullptr;
    field->cxWidth = 0;
    if (i == LAST_LEFT_COLUMN) *last_left = field;
    field = field->pNextFieldInfo;
  }
  FIELDINFOINSERT insert{};
  insert.cb = sizeof(insert);
  // The field takes either a column pointer or a small CMA_ constant in its place, hence the cast;
  // CMA_END appends the chain.
  insert.pFieldInfoOrder = reinterpret_cast<PFIELDINFO>(static_cast<uintptr_t>(CMA_END));
  insert.fInvalidateFieldInfo = TRUE;
  insert.cFieldInfoInsert = COLUMN_COUNT;
  MRESULT r = WinSendMsg(container, CM_INSERTDETAILFIELDINFO, MPFROMP(first), MPFROMP(&insert));
  if (r == nullptr || pane_failed(r)) return -1;
  return 1;
}

}  // namespace

MRESULT pane_default(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  // Looks the procedure up itself when create_pane has not stored it yet, and falls back to the
  // default window procedure if the lookup fails.
  if (!Panes.frame_proc) {
    CLASSINFO info{};
    if (WinQueryClassInfo(WinQueryAnchorBlock(HWND_DESKTOP), WC_FRAME, &info)) Panes.frame_proc = info.pfnWindowProc;
  }
  return Panes.frame_proc ? Panes.frame_proc(hwnd, msg, mp1, mp2) : WinDefWindowProc(hwnd, msg, mp1, mp2);
}

void pane_fatal(const char* text, const char* caption) {
  WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, text, caption, 0, MB_OK | MB_ERROR | MB_SYSTEMMODAL | MB_MOVEABLE);
  exit(8);
}

MRESULT ContClassProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  USHORT id = WinQueryWindowUShort(hwnd, QWS_ID);
  int side;
  if (id == ID_PANE_LEFT) {
    side = SIDE_LEFT;
  } else if (id == ID_PANE_RIGHT) {
    side = SIDE_RIGHT;
  } else {
    // Does not return, so side is set on every path that goes on.
    pane_fatal("Unable to determine container window ID", "Container control");
  }
  // Set anew for each message, including ones nested in another pane's handling, so helpers that
  // read it see the pane whose message came last.
  Panes.current = Panes.container[side];

  switch (msg) {
    case WM_CREATE:
      return create_pane(hwnd, side, mp1, mp2);
    case WM_SIZE:
      return size_pane(hwnd, side);
    case WM_ERASEBACKGROUND:
      return MRFROMLONG(TRUE);
    case WM_ACTIVATE:
      set_help_window(SHORT1FROMMP(mp1) ? hwnd : 0);
      break;
    case WM_MENUEND:
      if (SHORT1FROMMP(mp1) == FID_MENU) {
        // The popup menu made itself the active help window when it opened; clearing and setting
        // again gives help back to the pane.
        set_help_window(0);
        set_help_window(hwnd);
      }
      break;
    case WM_CONTROL:
      return pane_control(hwnd, side, msg, mp1, mp2);
    case WM_MENUSELECT:
      // A zero second half means the item was only reached, not chosen. That is enough to compute
      // the CRC shown in its submenu.
      if (SHORT1FROMMP(mp1) == IDM_CHECK && SHORT2FROMMP(mp1) == 0) return pane_menu_select(hwnd, side, mp1);
      break;
    case WM_COMMAND: {
      USHORT command = SHORT1FROMMP(mp1);
      // The range test relies on the popup ids from IDM_CHECK to IDM_SHOWDIFF being consecutive.
      if (command == IDM_POPUP || (command >= IDM_CHECK && command <= IDM_SHOWDIFF)) {
        return pane_command(hwnd, side, command);
      }
      break;
    }
    case HM_ERROR:
      DosBeep(200, 200);
      return 0;
    case HM_HELPSUBITEM_NOT_FOUND:
      return pane_help_subitem(mp1, mp2);
    case HM_QUERY_KEYS_HELP:
      return MRFROMSHORT(PANEL_KEYS);
    case UM_COPYSELECTED:
    case UM_DELETESELECTED:
    case UM_MOVESELECTED:
      if (msg == UM_COPYSELECTED) pane_copy_selected(side);
      if (msg == UM_DELETESELECTED) pane_delete_selected(side);
      if (msg == UM_MOVESELECTED) pane_move_selected(side);
      // Files came, went or lost their marks on either side.
      pane_show_marks(Panes.container[SIDE_LEFT]);
      pane_show_marks(Panes.container[SIDE_RIGHT]);
      return 0;
    case UM_SHOWDIFF:
      pane_show_differences(side, nullptr, false);
      return 0;
    default:
      break;
  }
  return pane_default(hwnd, msg, mp1, mp2);
}

int pane_prepare(HWND container, const DirRecord* dir) {
  if (!container) return 1;
  const LoadTraceSpan trace("prepare start", "prepare end");
  HWND pane = WinQueryWindow(container, QW_PARENT);
  int side = WinQueryWindowUShort(pane, QWS_ID) == ID_PANE_LEFT ? SIDE_LEFT : SIDE_RIGHT;
  SWP swp{};
  WinQueryWindowPos(container, &swp);

  Panes.listing[side] = dir;
  // 1 means a container not set up yet, 0 one that already has its columns. Either is replaced at
  // the end by the result of pane_insert_header, so callers get 1 or -1.
  int result = Panes.columns_ready[side] ? 0 : 1;
  bool setup = result == 1;
  Panes.columns_ready[side] = true;

  PFIELDINFO last_left = nullptr;
  if (setup) {
    // The font goes in before font_tenths reads it back, since the icon size is derived from it.
    if (!WinSetPresParam(container, PP_FONTNAMESIZE, static_cast<ULONG>(strlen(PaneFont) + 1), PaneFont)) {
      result = -1;
    } else if (insert_columns(container, &last_left) != 1) {
      result = -1;
    }
  }

  LONG tenths = font_tenths(container);

  if (result != -1) {
    CNRINFO info{};
    if (!WinSendMsg(container, CM_QUERYCNRINFO, MPFROMP(&info), MPFROMLONG(sizeof(info)))) {
      result = -1;
    } else if (result == 1) {
      // The title above the records holds the counts and the words of the cursor's record.
      info.flWindowAttr = (info.flWindowAttr & VIEW_CLEAR_MASK) | CV_DETAIL | CA_CONTAINERTITLE | CA_TITLESEPARATOR;
      info.pszCnrTitle = Panes.title[side];
      info.pSortRecord = sort_flags == SORT_BYDATE ? compare_by_time : compare_by_name;
      info.pFieldInfoLast = last_left;
      // A container 400 wide gets its split bar at 211.
      info.xVertSplitbar = swp.cx / 2 + SPLITBAR_EXTRA;
      LONG icon = icon_side(tenths);
      info.slBitmapOrIcon.cx = icon;
      info.slBitmapOrIcon.cy = icon;
      if (!WinSendMsg(container, CM_SETCNRINFO, MPFROMP(&info), MPFROMLONG(CNRINFO_MASK))) result = -1;
    }
  }

  // The header goes in last, once a new container has its columns and sort order.
  if (result != -1) result = pane_insert_header(container, dir);
  return result;
}

// Walks from the first column to the second, which insert_columns made the CRC column. A container
// without columns yet is left alone; insert_columns reads the same flag when it builds them.
void pane_show_crc_column(HWND container) {
  if (!container) return;
  MRESULT first = WinSendMsg(container, CM_QUERYDETAILFIELDINFO, MPVOID, MPFROMSHORT(CMA_FIRST));
  if (!pane_is_item(first)) return;
  MRESULT second = WinSendMsg(container, CM_QUERYDETAILFIELDINFO, first, MPFROMSHORT(CMA_NEXT));
  if (!pane_is_item(second)) return;
  PFIELDINFO crc = static_cast<PFIELDINFO>(PVOIDFROMMR(second));
  if (compare_flags & COMPARE_CRC) {
    crc->flData &= ~static_cast<ULONG>(CFA_INVISIBLE);
  } else {
    crc->flData |= CFA_INVISIBLE;
  }
  // The control does not notice a changed flData by itself; this makes it lay out the columns
  // again.
  WinSendMsg(container, CM_INVALIDATEDETAILFIELDINFO, MPVOID, MPVOID);
}
