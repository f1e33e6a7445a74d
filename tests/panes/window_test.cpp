// The ContClass window: container setup, CRC column, placement, help and the
// header record kept out of the selection.
#include <cstddef>
#include <cstring>

#include <QLabel>

#include "pane_fixture.h"
#include "pm_internal.h"

namespace panetest {
namespace {

// Collects the container's columns in order, asking for the first and then for the one after each.
// Null or 0xFFFFFFFF ends the walk, so a container without columns gives an empty list. The
// pointers are the container's own column records, so a later change of a flag can be read through
// them.
std::vector<PFIELDINFO> columns(HWND container) {
  std::vector<PFIELDINFO> out;
  MRESULT r = WinSendMsg(container, CM_QUERYDETAILFIELDINFO, MPVOID, MPFROMSHORT(CMA_FIRST));
  while (r != nullptr && LONGFROMMR(r) != 0xFFFFFFFFu) {
    out.push_back(static_cast<PFIELDINFO>(PVOIDFROMMR(r)));
    r = WinSendMsg(container, CM_QUERYDETAILFIELDINFO, r, MPFROMSHORT(CMA_NEXT));
  }
  return out;
}

std::string font_of(HWND window) {
  char font[80] = {0};
  // QPF_NOINHERIT asks only for a font set on this window itself. Without it a font of the owner
  // could be reported, and the tests could not tell whether the pane had set one.
  WinQueryPresParam(window, PP_FONTNAMESIZE, 0, nullptr, sizeof(font), font, QPF_NOINHERIT);
  return font;
}

TEST_F(PaneTest, EachPaneHoldsItsContainerAsClientAndBottomChild) {
  for (HWND pane : {left, right}) {
    HWND container = WinWindowFromID(pane, FID_CLIENT);
    EXPECT_EQ(WinQueryWindow(pane, QW_BOTTOM), container);  // how the main window finds it
    EXPECT_EQ(WinQueryWindow(container, QW_OWNER), pane);
    // The low 16 bits of the style belong to the window class, here the container styles. The mask
    // drops the general WS_ bits such as visibility.
    EXPECT_EQ(WinQueryWindowULong(container, QWL_STYLE) & 0xFFFF, ULONG{CCS_EXTENDSEL | CCS_READONLY});
  }
  // Creating a pane leaves its container bare: columns and the header record come with the first
  // pane_prepare.
  EXPECT_TRUE(columns(left_cnr).empty());
  EXPECT_EQ(record_count(SIDE_LEFT), 0u);
}

TEST_F(PaneTest, FirstPrepareSetsUpColumnsViewFontAndSplitBar) {
  DirRecord* dir = insert_dir(&DirRing, PathSlots[SIDE_LEFT].path);
  // The width must be set before the prepare, which works out the split bar from it. An odd width
  // also shows that the half is rounded down.
  WinSetWindowPos(left_cnr, 0, 0, 0, 501, 300, SWP_SIZE);
  ASSERT_EQ(pane_prepare(left_cnr, dir), 1);

  std::vector<PFIELDINFO> cols = columns(left_cnr);
  ASSERT_EQ(cols.size(), 5u);
  // CRC comparison is off; the size column stands beside the date, right-aligned.
  const ULONG flags[] = {0x0300, 0x8A40, 0x8800, CFA_FIREADONLY | CFA_INT64 | CFA_RIGHT, 0x8800};
  // Each offset ties a column to the PaneRecord field it draws, so the order here is the order on
  // screen: icon, CRC, date, size, name.
  const ULONG offsets[] = {offsetof(PaneRecord, icon), offsetof(PaneRecord, crc), offsetof(PaneRecord, date),
                           offsetof(PaneRecord, size), offsetof(PaneRecord, name)};
  // The CRC column's 0x8A40 is 0x8A00 with CFA_INVISIBLE added: the column exists from the start
  // and is only hidden, so it can be shown later without building the columns again.
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(cols[i]->flData, flags[i]) << "column " << i;
    EXPECT_EQ(cols[i]->offStruct, offsets[i]) << "column " << i;
    EXPECT_EQ(cols[i]->flTitle, 0u);
    EXPECT_EQ(cols[i]->cxWidth, 0u);
  }

  CNRINFO ci = info(SIDE_LEFT);
  EXPECT_EQ(ci.flWindowAttr & (CV_TEXT | CV_NAME | CV_ICON | CV_DETAIL | CA_DRAWICON), ULONG{CV_DETAIL});
  // No column titles; the container's title holds the counts and the cursor's reason.
  EXPECT_EQ(ci.flWindowAttr & (CA_DETAILSVIEWTITLES | CA_CONTAINERTITLE), ULONG{CA_CONTAINERTITLE});
  // The last column left of the split bar is the size, which leaves the name alone on the right
  // side.
  EXPECT_EQ(ci.pFieldInfoLast, cols[3]);
  EXPECT_EQ(ci.pSortRecord, &compare_by_name);
  EXPECT_EQ(ci.xVertSplitbar, 261);  // 501 / 2 + 11
  EXPECT_EQ(ci.slBitmapOrIcon.cx, 16);
  EXPECT_EQ(ci.slBitmapOrIcon.cy, 16);
  EXPECT_EQ(font_of(left_cnr), "8.System VIO");
  EXPECT_EQ(names(SIDE_LEFT), (std::vector<std::string>{"."}));
}

TEST_F(PaneTest, SplitBarIsHalfTheWidthPlusEleven) {
  for (LONG width : {500, 501, 640}) {
    // Only the first prepare of a container places the split bar, so each width needs fresh panes.
    // 500 and 501 both give 261, and 640 gives 331.
    make_panes();
    WinSetWindowPos(left_cnr, 0, 0, 0, width, 300, SWP_SIZE);
    ASSERT_EQ(pane_prepare(left_cnr, insert_dir(&DirRing, PathSlots[SIDE_LEFT].path)), 1);
    EXPECT_EQ(info(SIDE_LEFT).xVertSplitbar, width / 2 + 11) << width;
  }
}

TEST_F(PaneTest, IconSizeFollowsThePointSizeOfTheFont) {
  struct Case {
    const char* font;
    LONG side;
  } cases[] = {{"8.System VIO", 16}, {"12.Courier", 25}, {"14.System VIO", 25}, {"10.Courier", 16}, {"7.Courier", 12}};
  for (const Case& c : cases) {
    // The font is read from PaneFont at the first prepare, so it is set before new panes are made.
    // The icon side moves in steps and not in proportion: 8 and 10 points both give 16, 12 and 14
    // both give 25.
    snprintf(PaneFont, sizeof(PaneFont), "%s", c.font);
    make_panes();
    ASSERT_EQ(pane_prepare(right_cnr, insert_dir(&DirRing, PathSlots[SIDE_RIGHT].path)), 1) << c.font;
    EXPECT_EQ(font_of(right_cnr), c.font);
    EXPECT_EQ(info(SIDE_RIGHT).slBitmapOrIcon.cx, c.side) << c.font;
    EXPECT_EQ(info(SIDE_RIGHT).slBitmapOrIcon.cy, c.side) << c.font;
  }
}

TEST_F(PaneTest, SortComparisonFollowsSortFlagsAtTheFirstPrepare) {
  struct Case {
    OptionWord flags;
    PFNCNRSORT expected;
  } cases[] = {{0x800, compare_by_time}, {0x400, compare_by_name}, {0, compare_by_name}, {0xC00, compare_by_name}};
  // The value 0xC00 has both the time bit 0x800 and the name bit 0x400 set, and the name wins.
  // With neither bit the order is by name too, so time needs its bit alone.
  for (const Case& c : cases) {
    sort_flags = c.flags;
    make_panes();
    ASSERT_EQ(pane_prepare(left_cnr, insert_dir(&DirRing, PathSlots[SIDE_LEFT].path)), 1);
    EXPECT_EQ(info(SIDE_LEFT).pSortRecord, c.expected) << std::hex << c.flags;
  }
}

TEST_F(PaneTest, LaterPreparesAddOnlyAHeader) {
  DirRecord* dir = load(SIDE_LEFT);
  // Sort order, CRC comparison and font are all changed after the first prepare, and the checks
  // below show that a second one takes up none of them. The CRC column stays hidden here because
  // showing it is the work of pane_show_crc_column.
  sort_flags = SORT_BYDATE;
  compare_flags |= COMPARE_CRC;
  snprintf(PaneFont, sizeof(PaneFont), "%s", "12.Courier");
  ASSERT_EQ(pane_clear(left_cnr), 1);
  EXPECT_EQ(pane_prepare(left_cnr, dir), 1);

  EXPECT_EQ(columns(left_cnr).size(), 5u);
  EXPECT_NE(columns(left_cnr)[1]->flData & CFA_INVISIBLE, 0u);
  EXPECT_EQ(info(SIDE_LEFT).pSortRecord, &compare_by_name);
  EXPECT_EQ(info(SIDE_LEFT).slBitmapOrIcon.cx, 16);
  EXPECT_EQ(font_of(left_cnr), "8.System VIO");
  EXPECT_EQ(names(SIDE_LEFT), (std::vector<std::string>{"."}));
  // The header follows the listing's changed flag.
  dir->changed = 1;
  // The pane is cleared first so that the record found as "." is the one this prepare adds, with
  // its icon chosen from the flag just set.
  ASSERT_EQ(pane_clear(left_cnr), 1);
  EXPECT_EQ(pane_prepare(left_cnr, dir), 1);
  EXPECT_EQ(record(SIDE_LEFT, ".")->icon, ChangedHeaderIcon);
  EXPECT_EQ(pane_prepare(0, dir), 1);
}

TEST_F(PaneTest, CrcColumnShowsWhileCrcComparisonIsOn) {
  write('L', "f.txt", "data");
  load(SIDE_LEFT);
  ASSERT_EQ(columns(left_cnr).size(), 5u);
  // This pointer stays in use across both switches, which works because pane_show_crc_column
  // changes the flag in the existing column.
  PFIELDINFO crc = columns(left_cnr)[1];
  EXPECT_NE(crc->flData & CFA_INVISIBLE, 0u);

  compare_flags |= COMPARE_CRC;
  pane_show_crc_column(left_cnr);
  EXPECT_EQ(crc->flData & CFA_INVISIBLE, 0u);
  // The exact value shows that only the invisible bit went: 0x8A40 without 0x40 is 0x8A00.
  EXPECT_EQ(crc->flData, 0x8A00u);
  EXPECT_EQ(record_count(SIDE_LEFT), 2u);  // no reload needed

  compare_flags &= ~COMPARE_CRC;
  pane_show_crc_column(left_cnr);
  EXPECT_NE(crc->flData & CFA_INVISIBLE, 0u);

  // No columns yet, or no container: nothing to do.
  pane_show_crc_column(right_cnr);
  EXPECT_TRUE(columns(right_cnr).empty());
  // A zero container is ignored, like one whose columns have not been made yet.
  pane_show_crc_column(0);
}

TEST_F(PaneTest, CrcColumnIsVisibleFromTheStartWhenCrcComparisonIsOn) {
  // Set before the load, because the first prepare chooses the column's flags.
  compare_flags |= COMPARE_CRC;
  load(SIDE_RIGHT);
  EXPECT_EQ(columns(right_cnr)[1]->flData, 0x8A00u);
}

TEST_F(PaneTest, PanesShareTheClientAreaBelowTheBand) {
  // Two neighbouring widths give the client area one even and one odd width, whatever the frame's
  // borders take.
  for (LONG width : {700, 701}) {
    WinSetWindowPos(MainFrame, 0, 20, 20, width, 500, SWP_MOVE | SWP_SIZE);
    SWP frame{};
    WinQueryWindowPos(MainFrame, &frame);
    RECTL client{frame.x, frame.y, frame.x + frame.cx, frame.y + frame.cy};
    ASSERT_TRUE(WinCalcFrameRect(MainFrame, &client, TRUE));
    // WinCalcFrameRect works in the coordinates of the frame's parent, while a pane's position
    // counts from the frame's own corner, so the frame's origin is subtracted.
    LONG x0 = client.xLeft - frame.x, y0 = client.yBottom - frame.y;
    LONG w = client.xRight - client.xLeft, h = client.yTop - client.yBottom;

    // A pane takes WM_SIZE as the cue to place itself and works out its position from the main
    // frame, so empty parameters are enough.
    WinSendMsg(left, WM_SIZE, MPVOID, MPVOID);
    WinSendMsg(right, WM_SIZE, MPVOID, MPVOID);
    SWP l{}, r{};
    WinQueryWindowPos(left, &l);
    WinQueryWindowPos(right, &r);
    EXPECT_EQ(l.x, x0);
    EXPECT_EQ(l.y, y0);
    EXPECT_EQ(l.cx, w / 2);
    // The origin is at the bottom left, so a pane that starts at y0 and is 25 lower than the
    // client area leaves the band free at the top.
    EXPECT_EQ(l.cy, h - 25);
    EXPECT_EQ(r.x, x0 + w / 2);
    EXPECT_EQ(r.y, y0);
    EXPECT_EQ(r.cx, w / 2);
    EXPECT_EQ(r.cy, h - 25);
    EXPECT_EQ(l.cx + r.cx, w - (w % 2)) << "an odd width leaves the last column uncovered";
    EXPECT_NE(WinQueryWindowULong(left, QWL_STYLE) & WS_VISIBLE, 0u);
  }
}

TEST_F(PaneTest, ResizingAPaneByHandPutsItBackOnItsHalf) {
  // This first WM_SIZE puts the pane on its half, so that the position read next is the one it has
  // to return to.
  WinSendMsg(right, WM_SIZE, MPVOID, MPVOID);
  SWP placed{};
  WinQueryWindowPos(right, &placed);
  WinSetWindowPos(right, 0, placed.x + 30, placed.y + 10, placed.cx - 60, placed.cy - 40, SWP_MOVE | SWP_SIZE);
  // Lets the messages caused by the move run, so that the pane's own correction is finished before
  // the position is read.
  pm::run_until_idle();
  SWP now{};
  WinQueryWindowPos(right, &now);
  EXPECT_EQ(now.x, placed.x);
  EXPECT_EQ(now.y, placed.y);
  EXPECT_EQ(now.cx, placed.cx);
  EXPECT_EQ(now.cy, placed.cy);
}

TEST_F(PaneTest, HelpManagerMessages) {
  EXPECT_EQ(LONGFROMMR(WinSendMsg(left, HM_ERROR, MPFROMLONG(HMERR_PANEL_NOT_FOUND), MPVOID)), 0u);
  EXPECT_EQ(beeps(200, 200), 1);
  EXPECT_EQ(LONGFROMMR(WinSendMsg(right, HM_QUERY_KEYS_HELP, MPVOID, MPVOID)), 537u);

  WinSendMsg(left, WM_CONTROL, MPFROM2SHORT(FID_CLIENT, CN_HELP), MPVOID);
  EXPECT_EQ(help_panels(), (std::vector<int>{542}));

  help_messages().clear();
  WinSendMsg(left, WM_ACTIVATE, MPFROMSHORT(TRUE), MPFROMHWND(left));
  WinSendMsg(left, WM_ACTIVATE, MPFROMSHORT(FALSE), MPFROMHWND(left));
  WinSendMsg(left, WM_MENUEND, MPFROMSHORT(FID_MENU), MPVOID);
  std::vector<std::pair<HWND, HWND>> active;
  for (const Seen& s : help_messages()) {
    if (s.msg == HM_SET_ACTIVE_WINDOW) active.emplace_back(HWNDFROMMP(s.mp1), HWNDFROMMP(s.mp2));
  }
  // The order matters. Deactivation clears the active help window, and the end of the menu must
  // leave the pane set again, or help would have no window to belong to after a popup closes.
  std::vector<std::pair<HWND, HWND>> expected = {{left, left}, {0, 0}, {0, 0}, {left, left}};
  EXPECT_EQ(active, expected);
}

TEST_F(PaneTest, HelpForPopupItemsByItem) {
  struct Case {
    USHORT item;
    int panel;
  } cases[] = {{1001, 573}, {1002, 574}, {1003, 575}, {1004, 576}, {1005, 577}, {1006, 578}, {1010, 511}, {412, 511}};
  // Items 1001 to 1006 have panels of their own, each 428 below the item: 1004 gives 576. The last
  // two rows show that other items fall back to panel 511.
  for (const Case& c : cases) {
    help_messages().clear();
    MRESULT r = WinSendMsg(left, HM_HELPSUBITEM_NOT_FOUND, MPFROMSHORT(HLPM_MENU), MPFROM2SHORT(c.item, 0));
    EXPECT_EQ(LONGFROMMR(r), static_cast<ULONG>(TRUE)) << c.item;
    EXPECT_EQ(help_panels(), (std::vector<int>{c.panel})) << c.item;
  }
  help_messages().clear();
  // Item 1004 has a panel as a menu item, but here the request comes from a window. The pane
  // answers FALSE and asks for no panel, so the mode is checked before the item.
  MRESULT r = WinSendMsg(left, HM_HELPSUBITEM_NOT_FOUND, MPFROMSHORT(HLPM_WINDOW), MPFROM2SHORT(1004, 0));
  EXPECT_EQ(LONGFROMMR(r), static_cast<ULONG>(FALSE));
  EXPECT_TRUE(help_panels().empty());
}

TEST_F(PaneTest, HeaderRecordNeverStaysSelected) {
  write('L', "a.txt", "a");
  write('L', "b.txt", "b");
  load(SIDE_LEFT);
  select(SIDE_LEFT, ".");
  EXPECT_TRUE(selected(SIDE_LEFT).empty());
  select(SIDE_LEFT, "a.txt");
  // Selecting the header between two files shows that only the header's own selection is undone:
  // a.txt is still selected afterwards.
  select(SIDE_LEFT, ".");
  select(SIDE_LEFT, "b.txt");
  EXPECT_EQ(selected(SIDE_LEFT), (std::vector<std::string>{"a.txt", "b.txt"}));
}

// The pane's own window procedure, kept while WatchEmphasis stands in front of it. It has to be
// set before the watcher can pass anything on.
PFNWP PaneProc;
int HeaderSelections;

// Sees the container's notifications before the pane does.
MRESULT WatchEmphasis(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  // The high half of mp1 is the notification code. The header counts as selected only while its
  // attribute is still set, which is why the count is taken before the pane sees the message and
  // clears it.
  if (msg == WM_CONTROL && SHORT2FROMMP(mp1) == CN_EMPHASIS) {
    auto* note = static_cast<NOTIFYRECORDEMPHASIS*>(PVOIDFROMMP(mp2));
    if (note && note->pRecord && strcmp(note->pRecord->pszText, ".") == 0 &&
        (note->pRecord->flRecordAttr & CRA_SELECTED)) {
      ++HeaderSelections;
    }
  }
  // Everything is passed on, the counted notifications too, since the pane's handling of them is
  // what deselects the header.
  return PaneProc(hwnd, msg, mp1, mp2);
}

TEST_F(PaneTest, ClickingTheHeaderLeavesItUnselected) {
  write('L', "a.txt", "a", 2000);
  write('L', "b.txt", "b", 3000);
  sort_flags = SORT_BYDATE;  // the header (time 0) is the top row
  make_panes();
  load(SIDE_LEFT);
  PaneProc = WinSubclassWindow(left, WatchEmphasis);
  HeaderSelections = 0;
  // Another record is selected first, so the final empty selection shows both that the click
  // dropped b.txt and that the header did not stay.
  select(SIDE_LEFT, "b.txt");
  WinShowWindow(MainFrame, TRUE);
  pm::run_until_idle();
  SWP cnr{};
  WinQueryWindowPos(left_cnr, &cnr);
  // The status column of the top row, below the title with the counts.
  const QLabel* title = pm::detail::peer(left_cnr)->findChild<QLabel*>(QStringLiteral("kelmo_cnr_title"));
  ASSERT_NE(title, nullptr);
  // The y coordinate counts from the bottom, so this point lies 6 pixels below the title. With a
  // height of 300 and a title of 20 it is 274. A hidden title takes no room and is not subtracted.
  pm::click(left_cnr, 20, cnr.cy - (title->isVisible() ? title->height() : 0) - 6);
  pm::run_until_idle();
  WinSubclassWindow(left, PaneProc);
  WinShowWindow(MainFrame, FALSE);
  // An empty selection could also come from a click on blank space, so the watcher must have seen
  // the header selected at least once.
  ASSERT_GE(HeaderSelections, 1) << "the click did not reach the header row";
  // A plain click selects the clicked record alone, and the header does not stay.
  EXPECT_EQ(selected(SIDE_LEFT), (std::vector<std::string>{}));
}

TEST_F(PaneTest, EraseBackgroundIsLeftToTheSystem) {
  EXPECT_EQ(LONGFROMMR(WinSendMsg(left, WM_ERASEBACKGROUND, MPVOID, MPVOID)), static_cast<ULONG>(TRUE));
}

using PaneDeathTest = PaneTest;

TEST_F(PaneDeathTest, AWindowOfAnotherIdentifierEndsTheProgram) {
  FRAMECDATA data = PaneFrameData;
  // EXPECT_EXIT runs the creation in a child process, so the exit does not end the test program.
  // The child must leave with code 8 and print the text on its error output.
  EXPECT_EXIT(WinCreateWindow(MainFrame, "ContClass", "", 0, 0, 0, 0, 0, MainFrame, HWND_TOP, 407, &data, nullptr),
              ::testing::ExitedWithCode(8), "Unable to determine container window ID / Container control");
}

}  // namespace
}  // namespace panetest
