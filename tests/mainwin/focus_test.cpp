// The Tab key's cycle through the main window, the boxes and the containers.
#include "main_window_fixture.h"

namespace mwtest {
namespace {

using Focus = MainWindowTest;

TEST_F(Focus, SixTabsVisitEveryStopAndReturn) {
  WinSetFocus(HWND_DESKTOP, client_);
  pm::run_until_idle();
  ASSERT_TRUE(focus_in(client_));
  // One lap is box, container, client, and the client then sends Tab to the other side. Two laps
  // of three stops bring the focus back to where it began.
  const HWND expected[6] = {box(SIDE_LEFT), cnr(SIDE_LEFT), client_, box(SIDE_RIGHT), cnr(SIDE_RIGHT), client_};
  for (int i = 0; i < 6; ++i) {
    pm::press_key(0, KEY_TAB);
    pm::run_until_idle();
    EXPECT_TRUE(focus_in(expected[i])) << "Tab " << i + 1 << " reached window " << pm::focus_window();
  }
}

// The focus is put in the left container without tabbing through the left box, so no side has been
// used up: from the client, Tab still goes to the left box first.
TEST_F(Focus, TabFromAClickedContainerLeavesTheAlternationAlone) {
  WinSetFocus(HWND_DESKTOP, cnr(SIDE_LEFT));
  pm::run_until_idle();
  pm::press_key(0, KEY_TAB);
  pm::run_until_idle();
  EXPECT_TRUE(focus_in(client_));
  pm::press_key(0, KEY_TAB);
  pm::run_until_idle();
  EXPECT_TRUE(focus_in(box(SIDE_LEFT)));
}

TEST_F(Focus, NextFocusFromAnUnknownWindowRemovesTheFocus) {
  WinSetFocus(HWND_DESKTOP, cnr(SIDE_LEFT));
  pm::run_until_idle();
  // The band is not a stop in the Tab cycle, so there is no next window to go to.
  WinSendMsg(client_, UM_NEXTFOCUS, MPVOID, MPFROMHWND(WinWindowFromID(client_, ID_BAND)));
  pm::run_until_idle();
  EXPECT_FALSE(focus_in(cnr(SIDE_LEFT)));
}

TEST_F(Focus, PaneTrackingFollowsOnlyTheInnerEdge) {
  for (int side : {SIDE_LEFT, SIDE_RIGHT}) {
    TRACKINFO track{};
    // TF_RIGHT is left out on purpose: the left pane must add it and drop the other three edges,
    // while the right pane must keep only TF_LEFT. The mask below ignores 0x0100.
    track.fs = TF_LEFT | TF_TOP | TF_BOTTOM | 0x0100;
    WinSendMsg(pane(side), WM_QUERYTRACKINFO, MPFROMSHORT(TF_MOVE), MPFROMP(&track));
    EXPECT_EQ(track.fs & 0x000F, static_cast<ULONG>(side == SIDE_LEFT ? TF_RIGHT : TF_LEFT));
  }
}

}  // namespace
}  // namespace mwtest
