// Window records: creation and destruction, relations, window words,
// positions in lower-left form, minimize/maximize, presentation parameters,
// frames and their client.
#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <QWidget>
#include <algorithm>
#include <cstring>

#include "pm_internal.h"
#include "test_pm_util.h"

using namespace pmtest;

namespace {

// Checks the window layer's records: each test builds a small tree of windows or a standard frame,
// changes it, and reads it back through queries, the message log and the Qt widget behind a
// handle. Positions count upwards from the parent's lower edge while Qt counts downwards from the
// top, so the geometry checks convert between the two. The last two tests put a procedure in front
// of the frame class, and its original procedure must be stored before a window of the new class
// is created.
class WindowTest : public LayerTest {};

// The log keeps arrival order, so the result is also the order in which the windows went.
std::vector<HWND> destroyed() {
  std::vector<HWND> out;
  for (const Seen& s : only(WM_DESTROY)) out.push_back(s.hwnd);
  return out;
}

TEST_F(WindowTest, DestroyTakesChildrenFirstAndHandlesAreNeverReused) {
  // The tree is p with the children a and b, and b1 inside b. The order between a and b is left
  // open; only child before parent is required.
  const HWND p = make(HWND_DESKTOP, 0, 0, 200, 200, 1);
  const HWND a = make(p, 0, 0, 10, 10, 2);
  const HWND b = make(p, 0, 0, 10, 10, 3);
  const HWND b1 = make(b, 0, 0, 5, 5, 4);
  ASSERT_TRUE(p && a && b && b1);
  ASSERT_TRUE(WinDestroyWindow(p));
  const auto order = destroyed();
  ASSERT_EQ(order.size(), 4u);
  EXPECT_EQ(order.back(), p);
  const auto pos = [&](HWND h) { return std::find(order.begin(), order.end(), h) - order.begin(); };
  EXPECT_LT(pos(b1), pos(b));
  for (HWND h : {p, a, b, b1}) EXPECT_FALSE(WinIsWindow(hab_, h));
  EXPECT_FALSE(WinDestroyWindow(p));
  const HWND again = make(HWND_DESKTOP, 0, 0, 10, 10, 1);
  // Handles are handed out in rising order and b1 was the newest, so a larger value cannot be one
  // of the four destroyed ones.
  EXPECT_GT(again, b1);
}

MRESULT refusing_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  // A nonzero answer to WM_CREATE refuses the window, and the creating call then returns 0.
  if (msg == WM_CREATE) return MRFROMLONG(TRUE);
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

TEST_F(WindowTest, CreationFailsForUnknownClassBadParentOrRefusedCreate) {
  EXPECT_EQ(make(HWND_DESKTOP, 0, 0, 1, 1, 1, 0, "NoSuchClass"), 0u);
  EXPECT_EQ(make(0xDEAD, 0, 0, 1, 1, 1), 0u);
  ASSERT_TRUE(WinRegisterClass(hab_, "Refusing", refusing_proc, 0, 0));
  EXPECT_EQ(make(HWND_DESKTOP, 0, 0, 1, 1, 1, 0, "Refusing"), 0u);
}

TEST_F(WindowTest, RelationsSiblingOrderAndIds) {
  const HWND p = make(HWND_DESKTOP, 0, 0, 200, 200, 1);
  const HWND first = make(p, 0, 0, 10, 10, 405);
  const HWND bottom = WinCreateWindow(p, "LogClass", nullptr, 0, 0, 0, 0, 0, p, HWND_BOTTOM, FID_CLIENT, nullptr, nullptr);
  // make() puts each new window on top, so the order from front to back is now top, first, bottom.
  // QW_NEXT steps towards the back and QW_PREV towards the front.
  const HWND top = make(p, 0, 0, 10, 10, 406);
  EXPECT_EQ(WinQueryWindow(first, QW_PARENT), p);
  EXPECT_EQ(WinQueryWindow(first, QW_OWNER), p);
  EXPECT_EQ(WinQueryWindow(p, QW_TOP), top);
  EXPECT_EQ(WinQueryWindow(p, QW_BOTTOM), bottom);
  EXPECT_EQ(WinQueryWindow(top, QW_NEXT), first);
  EXPECT_EQ(WinQueryWindow(first, QW_PREV), top);
  EXPECT_EQ(WinWindowFromID(p, 406), top);
  EXPECT_EQ(WinWindowFromID(p, 999), 0u);
  EXPECT_EQ(WinQueryWindowUShort(first, QWS_ID), 405);

  // With SWP_ZORDER alone the zeros for position and size are ignored. The order becomes first,
  // bottom, top.
  ASSERT_TRUE(WinSetWindowPos(top, HWND_BOTTOM, 0, 0, 0, 0, SWP_ZORDER));
  EXPECT_EQ(WinQueryWindow(p, QW_BOTTOM), top);
  EXPECT_EQ(WinQueryWindow(p, QW_TOP), first);
}

TEST_F(WindowTest, WindowWordsAreBoundedAndEveryWindowHasAUserWord) {
  const HWND w = make(HWND_DESKTOP, 0, 0, 10, 10, 1);  // LogClass: 8 bytes
  EXPECT_TRUE(WinSetWindowULong(w, QWL_USER, 0xCAFEF00Du));
  // A word of 4 bytes at offset 4 ends exactly at the 8 bytes of the class, while one at offset 5
  // would end at 9 and is refused. Reading at 8 gives 0.
  EXPECT_TRUE(WinSetWindowULong(w, 4, 3u));
  EXPECT_EQ(WinQueryWindowULong(w, QWL_USER), 0xCAFEF00Du);
  EXPECT_EQ(WinQueryWindowULong(w, 4), 3u);
  EXPECT_FALSE(WinSetWindowULong(w, 5, 1u));  // would run past the window data
  EXPECT_EQ(WinQueryWindowULong(w, 8), 0u);

  ASSERT_TRUE(WinRegisterClass(hab_, "NoWords", logging_proc, 0, 0));
  const HWND bare = make(HWND_DESKTOP, 0, 0, 10, 10, 2, 0, "NoWords");
  // The class asks for no extra bytes, yet the user word is there.
  EXPECT_TRUE(WinSetWindowULong(bare, QWL_USER, 3u));
  EXPECT_EQ(WinQueryWindowULong(bare, QWL_USER), 3u);
}

TEST_F(WindowTest, ChildKeepsItsLowerLeftAnchoringWhenTheParentGrows) {
  const HWND p = make(HWND_DESKTOP, 50, 50, 200, 100, 1);
  const HWND c = make(p, 10, 10, 50, 20, 2);
  QWidget* cw = pm::detail::peer(c);
  ASSERT_NE(cw, nullptr);
  // 100 high, 10 up from the bottom and 20 tall leaves a Qt top of 70.
  EXPECT_EQ(cw->geometry(), QRect(10, 100 - 10 - 20, 50, 20));

  seen().clear();
  // Only the height changes. In Qt terms the child has to move from 70 to 270 to stay 10 above the
  // parent's lower edge.
  ASSERT_TRUE(WinSetWindowPos(p, 0, 0, 0, 200, 300, SWP_SIZE));
  EXPECT_EQ(cw->geometry(), QRect(10, 300 - 10 - 20, 50, 20));
  SWP swp;
  ASSERT_TRUE(WinQueryWindowPos(c, &swp));
  EXPECT_EQ(swp.x, 10);
  EXPECT_EQ(swp.y, 10);
  const auto sizes = only(WM_SIZE);
  // The child's own size and lower-left position did not change, so it gets no WM_SIZE. The
  // parent's message carries the old size in mp1 and the new one in mp2.
  ASSERT_EQ(sizes.size(), 1u);
  EXPECT_EQ(sizes[0].hwnd, p);
  EXPECT_EQ(SHORT1FROMMP(sizes[0].mp1), 200);
  EXPECT_EQ(SHORT2FROMMP(sizes[0].mp1), 100);
  EXPECT_EQ(SHORT1FROMMP(sizes[0].mp2), 200);
  EXPECT_EQ(SHORT2FROMMP(sizes[0].mp2), 300);

  // Mapping points follows the same lower-left positions.
  POINTL pt{1, 2};
  ASSERT_TRUE(WinMapWindowPoints(c, HWND_DESKTOP, &pt, 1));
  // The offsets of the child and its parent add up: 1 + 10 + 50 = 61 and 2 + 10 + 50 = 62. Mapping
  // back into the parent takes away only its own 50, which leaves 11 and 12.
  EXPECT_EQ(pt.x, 50 + 10 + 1);
  EXPECT_EQ(pt.y, 50 + 10 + 2);
  ASSERT_TRUE(WinMapWindowPoints(HWND_DESKTOP, p, &pt, 1));
  EXPECT_EQ(pt.x, 11);
  EXPECT_EQ(pt.y, 12);
}

// The flag is used both to request the state and to check it afterwards; x and y may be negative.
struct MinMaxCase {
  ULONG flag;
  LONG x, y;
};

class MinMaxTest : public LayerTest, public ::testing::WithParamInterface<MinMaxCase> {};

TEST_P(MinMaxTest, KeepsTheRestoreRectangleInTheRestoreWords) {
  const MinMaxCase& c = GetParam();
  ULONG flags = FCF_TITLEBAR | FCF_SIZEBORDER;
  HWND client = 0;
  const HWND frame = WinCreateStdWindow(HWND_DESKTOP, 0, &flags, "LogClass", "t", 0, 0, 100, &client);
  ASSERT_NE(frame, 0u);
  // Rectangle and state go in with one call, so the rectangle has to be kept as the one to restore
  // and not be lost to the minimized or maximized size.
  ASSERT_TRUE(WinSetWindowPos(frame, HWND_TOP, c.x, c.y, 400, 300, SWP_SIZE | SWP_MOVE | SWP_SHOW | c.flag));
  SWP swp;
  ASSERT_TRUE(WinQueryWindowPos(frame, &swp));
  EXPECT_TRUE(swp.fl & c.flag);
  // The restore words are unsigned 16-bit values, so -8 is stored as 65528. After the restore
  // below, the position must read -8 again and not 65528.
  EXPECT_EQ(WinQueryWindowUShort(frame, QWS_XRESTORE), static_cast<USHORT>(c.x));
  EXPECT_EQ(WinQueryWindowUShort(frame, QWS_YRESTORE), static_cast<USHORT>(c.y));
  EXPECT_EQ(WinQueryWindowUShort(frame, QWS_CXRESTORE), 400);
  EXPECT_EQ(WinQueryWindowUShort(frame, QWS_CYRESTORE), 300);
  EXPECT_TRUE(WinQueryWindowULong(frame, QWL_STYLE) & (c.flag == SWP_MINIMIZE ? WS_MINIMIZED : WS_MAXIMIZED));

  // The zeros are ignored; position and size come back from what the frame has kept.
  ASSERT_TRUE(WinSetWindowPos(frame, 0, 0, 0, 0, 0, SWP_RESTORE));
  ASSERT_TRUE(WinQueryWindowPos(frame, &swp));
  EXPECT_FALSE(swp.fl & (SWP_MINIMIZE | SWP_MAXIMIZE));
  EXPECT_EQ(swp.x, c.x);
  EXPECT_EQ(swp.y, c.y);
  EXPECT_EQ(swp.cx, 400);
  EXPECT_EQ(swp.cy, 300);
}

INSTANTIATE_TEST_SUITE_P(States, MinMaxTest,
                         ::testing::Values(MinMaxCase{SWP_MAXIMIZE, 30, 40}, MinMaxCase{SWP_MINIMIZE, 30, 40},
                                           MinMaxCase{SWP_MAXIMIZE, -8, -8}));

TEST_F(WindowTest, PresParamsInheritUnlessNoInherit) {
  const HWND p = make(HWND_DESKTOP, 0, 0, 100, 100, 1);
  const HWND c = make(p, 0, 0, 10, 10, 2);
  const char font[] = "10.Helv";
  ASSERT_TRUE(WinSetPresParam(p, PP_FONTNAMESIZE, sizeof font, const_cast<char*>(font)));

  char buf[80] = {};
  ULONG id = 0;
  // The parameter was set on the parent and is asked of the child. The result is the byte count
  // with the terminator: 7 characters of "10.Helv" plus 1.
  EXPECT_EQ(WinQueryPresParam(c, PP_FONTNAMESIZE, 0, &id, sizeof buf, buf, 0), sizeof font);
  EXPECT_STREQ(buf, "10.Helv");
  EXPECT_EQ(id, static_cast<ULONG>(PP_FONTNAMESIZE));
  EXPECT_EQ(WinQueryPresParam(c, PP_FONTNAMESIZE, 0, &id, sizeof buf, buf, QPF_NOINHERIT), 0u);

  const char own[] = "8.Courier";
  ASSERT_TRUE(WinSetPresParam(c, PP_FONTNAMESIZE, sizeof own, const_cast<char*>(own)));
  // The child's own value is found without looking at the parent; 9 characters and the terminator
  // make 10.
  EXPECT_EQ(WinQueryPresParam(c, PP_FONTNAMESIZE, 0, &id, sizeof buf, buf, QPF_NOINHERIT), 10u);
  EXPECT_STREQ(buf, "8.Courier");
  // The number before the dot must also arrive in the widget's font.
  EXPECT_EQ(pm::detail::peer(c)->font().pointSize(), 8);

  // The second attribute is looked up too; the buffer is never overrun.
  LONG clr = CLR_PALEGRAY;
  ASSERT_TRUE(WinSetPresParam(c, PP_FOREGROUNDCOLORINDEX, sizeof clr, &clr));
  LONG got = 0;
  EXPECT_EQ(WinQueryPresParam(c, PP_FOREGROUNDCOLOR, PP_FOREGROUNDCOLORINDEX, &id, sizeof got, &got, 0), 4u);
  EXPECT_EQ(got, CLR_PALEGRAY);
  // The returned id tells which of the two attributes gave the answer.
  EXPECT_EQ(id, static_cast<ULONG>(PP_FOREGROUNDCOLORINDEX));
  char small[4] = {'x', 'x', 'x', 'x'};
  // Only 3 bytes are allowed, so the fourth must keep its 'x'. The id pointer may be null when it
  // is not wanted.
  EXPECT_EQ(WinQueryPresParam(c, PP_FONTNAMESIZE, 0, nullptr, 3, small, 0), 3u);
  EXPECT_EQ(small[3], 'x');
}

TEST_F(WindowTest, FontTextsThatAreNotSizeDotFaceAreRefused) {
  const HWND w = make(HWND_DESKTOP, 0, 0, 100, 100, 1);
  // Among these are a size without a face, a face without a size, a letter before the number, and
  // a size of zero.
  for (const char* bad : {"", "Courier", "8.", ".Courier", "x8.Courier", "0.Courier"}) {
    EXPECT_FALSE(WinSetPresParam(w, PP_FONTNAMESIZE, static_cast<ULONG>(std::strlen(bad) + 1), const_cast<char*>(bad)))
        << bad;
  }
  char buf[16];
  // A refused text leaves nothing stored, so the query finds no value.
  EXPECT_EQ(WinQueryPresParam(w, PP_FONTNAMESIZE, 0, nullptr, sizeof buf, buf, 0), 0u);
}

// A program class registered over the frame class, like the program's panes.
PFNWP g_frameProc = nullptr;
MRESULT pane_like_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_COMMAND || msg == WM_QUERYTRACKINFO || msg == WM_ACTIVATE) note(hwnd, msg, mp1, mp2);
  MRESULT r = g_frameProc(hwnd, msg, mp1, mp2);
  // Done after the frame procedure, which supplies the edges being dragged. Clearing the TF_MOVE
  // bits and setting TF_RIGHT leaves the right edge as the only one that may move.
  if (msg == WM_QUERYTRACKINFO) static_cast<TRACKINFO*>(mp2)->fs = (static_cast<TRACKINFO*>(mp2)->fs & ~TF_MOVE) | TF_RIGHT;
  return r;
}

TEST_F(WindowTest, FrameClassLaysOutItsClientAlsoInAChildFrame) {
  CLASSINFO ci{};
  ASSERT_TRUE(WinQueryClassInfo(hab_, WC_FRAME, &ci));
  ASSERT_NE(ci.pfnWindowProc, nullptr);
  EXPECT_TRUE(ci.flClassStyle & CS_FRAME);
  g_frameProc = ci.pfnWindowProc;
  // The new class asks for as many window bytes as the frame class, because the frame procedure
  // still runs on its windows.
  ASSERT_TRUE(WinRegisterClass(hab_, "PaneLike", pane_like_proc, ci.flClassStyle & ~CS_PUBLIC, ci.cbWindowData));

  ULONG flags = FCF_TITLEBAR | FCF_SIZEBORDER | FCF_MENU;
  HWND client = 0;
  const HWND main = WinCreateStdWindow(HWND_DESKTOP, 0, &flags, "LogClass", "main", 0, 0, 100, &client);
  ASSERT_NE(main, 0u);
  ASSERT_TRUE(WinSetWindowPos(main, HWND_TOP, 10, 10, 600, 400, SWP_SIZE | SWP_MOVE | SWP_SHOW));
  EXPECT_EQ(WinQueryWindow(client, QW_PARENT), main);
  SWP cs;
  ASSERT_TRUE(WinQueryWindowPos(client, &cs));
  RECTL r{10, 10, 610, 410};
  // TRUE turns the frame's rectangle into that of its client, and FALSE below does the reverse.
  // The client's position is relative to the frame, which is why the frame's own 10 is subtracted.
  ASSERT_TRUE(WinCalcFrameRect(main, &r, TRUE));
  EXPECT_EQ(cs.x, r.xLeft - 10);
  EXPECT_EQ(cs.y, r.yBottom - 10);
  EXPECT_EQ(cs.cx, r.xRight - r.xLeft);
  EXPECT_EQ(cs.cy, r.yTop - r.yBottom);
  RECTL back = r;
  ASSERT_TRUE(WinCalcFrameRect(main, &back, FALSE));
  EXPECT_EQ(back.xLeft, 10);
  EXPECT_EQ(back.yTop, 410);

  FRAMECDATA fcd{10, FCF_SIZEBORDER | FCF_NOBYTEALIGN | FCF_ACCELTABLE, 0, 402};
  const HWND pane = WinCreateWindow(main, "PaneLike", "Container red", WS_VISIBLE, 0, 0, 300, 200, main, HWND_TOP,
                                    405, &fcd, nullptr);
  ASSERT_NE(pane, 0u);
  // Created without WS_VISIBLE, as the program's panes create their container.
  const HWND inner =
      WinCreateWindow(pane, "LogClass", nullptr, 0, 0, 0, 0, 0, pane, HWND_BOTTOM, FID_CLIENT, nullptr, nullptr);
  ASSERT_NE(inner, 0u);
  // The inner window starts hidden with size zero. This message has the frame lay it out, which
  // also makes it visible.
  WinPostMsg(pane, WM_UPDATEFRAME, MPVOID, MPVOID);
  pm::run_until_idle();
  EXPECT_TRUE(WinIsWindowVisible(inner));
  SWP is;
  ASSERT_TRUE(WinQueryWindowPos(inner, &is));
  RECTL pr{0, 0, 300, 200};
  ASSERT_TRUE(WinCalcFrameRect(pane, &pr, TRUE));
  EXPECT_GT(pr.xLeft, 0);  // the sizing border takes room
  EXPECT_EQ(is.x, pr.xLeft);
  EXPECT_EQ(is.y, pr.yBottom);
  EXPECT_EQ(is.cx, pr.xRight - pr.xLeft);
  EXPECT_EQ(is.cy, pr.yTop - pr.yBottom);

  // Resizing the pane keeps its client filling it.
  ASSERT_TRUE(WinSetWindowPos(pane, 0, 0, 0, 250, 150, SWP_SIZE));
  ASSERT_TRUE(WinQueryWindowPos(inner, &is));
  // The pane has neither title bar nor menu, so the same border is taken off on both sides. No
  // message loop runs in between, so the layout must happen within WinSetWindowPos.
  EXPECT_EQ(is.cx, 250 - 2 * pr.xLeft);
  EXPECT_EQ(is.cy, 150 - 2 * pr.yBottom);
}

TEST_F(WindowTest, DraggingAChildFrameBorderMovesOnlyTheEdgesTheFrameAllows) {
  CLASSINFO ci{};
  ASSERT_TRUE(WinQueryClassInfo(hab_, WC_FRAME, &ci));
  g_frameProc = ci.pfnWindowProc;
  ASSERT_TRUE(WinRegisterClass(hab_, "PaneLike", pane_like_proc, ci.flClassStyle & ~CS_PUBLIC, ci.cbWindowData));
  const HWND top = make(HWND_DESKTOP, 0, 0, 600, 400, 1);
  FRAMECDATA fcd{10, FCF_SIZEBORDER, 0, 0};
  const HWND pane =
      WinCreateWindow(top, "PaneLike", nullptr, WS_VISIBLE, 20, 20, 200, 300, top, HWND_TOP, 405, &fcd, nullptr);
  ASSERT_NE(pane, 0u);
  WinShowWindow(top, TRUE);
  QWidget* w = pm::detail::peer(pane);
  ASSERT_NE(w, nullptr);
  // Grab the lower-left corner: both the left and the bottom edge are offered,
  // the procedure keeps only the right edge, so the drag widens the pane.
  const QPoint corner(1, w->height() - 2);
  QTest::mousePress(w, Qt::LeftButton, Qt::KeyboardModifiers(), corner);
  // The event is built by hand so that it reports the left button as held, which makes the move
  // part of the drag.
  QMouseEvent move(QEvent::MouseMove, QPointF(corner + QPoint(30, 25)), QPointF(w->mapToGlobal(corner + QPoint(30, 25))),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w, &move);
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(corner + QPoint(30, 25)),
                      QPointF(w->mapToGlobal(corner + QPoint(30, 25))), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(w, &release);
  const auto asked = only(WM_QUERYTRACKINFO);
  ASSERT_EQ(asked.size(), 1u);
  // The question offers both edges of the grabbed corner; the procedure's answer then replaces
  // them with the right edge.
  EXPECT_EQ(SHORT1FROMMP(asked[0].mp1), TF_LEFT | TF_BOTTOM);
  SWP swp;
  ASSERT_TRUE(WinQueryWindowPos(pane, &swp));
  EXPECT_EQ(swp.x, 20);
  EXPECT_EQ(swp.y, 20);
  // The 30 across widens the pane from 200 to 230. The 25 down has no effect, as no horizontal
  // edge may move.
  EXPECT_EQ(swp.cx, 230);
  EXPECT_EQ(swp.cy, 300);
}

}  // namespace
