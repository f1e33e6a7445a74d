// Creation of the main window's children, their layout and the failure of a
// child window's creation.
#include "main_window_fixture.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace mwtest {
namespace {

struct Placed {
  LONG x, y, cx, cy;
  bool operator==(const Placed&) const = default;
};

// A failed comparison is printed through this operator, so a wrong layout reads as a position and
// a size.
std::ostream& operator<<(std::ostream& out, const Placed& p) {
  return out << "(" << p.x << ", " << p.y << ") " << p.cx << " x " << p.cy;
}

// Positions are relative to the parent and count from its bottom left corner, so y grows upwards.
// The band and the boxes are measured in the client, the panes in the frame.
Placed placed(HWND window) {
  SWP swp{};
  WinQueryWindowPos(window, &swp);
  return {swp.x, swp.y, swp.cx, swp.cy};
}

// Without inheritance only a font set on the window itself counts; if there is none, the result
// stays empty.
std::string font_of(HWND window) {
  char font[80] = "";
  WinQueryPresParam(window, PP_FONTNAMESIZE, 0, nullptr, sizeof font, font, QPF_NOINHERIT);
  return font;
}

using Layout = MainWindowTest;

// A box takes its half of the width less 20 on each side (150 - 40 = 110) and half the client's
// height. Its top lies 3 below the client's, so y is 200 - 3 - 100 = 97. The band fills the top 25
// rows.
TEST_F(Layout, BandAndBoxesOfA300By200Client) {
  place_client(300, 200);
  EXPECT_EQ(placed(WinWindowFromID(client_, ID_BAND)), (Placed{0, 175, 300, 25}));
  EXPECT_EQ(placed(box(SIDE_LEFT)), (Placed{20, 97, 110, 100}));
  EXPECT_EQ(placed(box(SIDE_RIGHT)), (Placed{170, 97, 110, 100}));
  EXPECT_EQ(font_of(box(SIDE_LEFT)), "8.Courier");
  EXPECT_EQ(font_of(box(SIDE_RIGHT)), "8.Courier");
  // Only the left box is compatible.
  EXPECT_EQ(WinQueryWindowULong(box(SIDE_LEFT), QWL_STYLE) & 0xFFFF, static_cast<ULONG>(CBS_DROPDOWN | CBS_COMPATIBLE));
  // The mask drops the general window style bits in the upper half, such as visibility, and keeps
  // those of the combo box class.
  EXPECT_EQ(WinQueryWindowULong(box(SIDE_RIGHT), QWL_STYLE) & 0xFFFF, static_cast<ULONG>(CBS_DROPDOWN));
}

TEST_F(Layout, RenameFieldCoversTheOtherBoxAndFollowsResizing) {
  place_client(300, 200);
  WinPostMsg(client_, UM_STARTRENAME, MPFROMSHORT(SIDE_LEFT), MPVOID);
  pm::run_until_idle();
  HWND field = WinWindowFromID(client_, ID_RENAMEFIELD);
  ASSERT_NE(field, 0u);
  EXPECT_EQ(placed(field), (Placed{170, 176, 110, 20}));
  EXPECT_EQ(font_of(field), "8.Courier");
  EXPECT_FALSE(WinIsWindowVisible(box(SIDE_RIGHT)));
  EXPECT_TRUE(WinIsWindowVisible(box(SIDE_LEFT)));

  // The field is still open, and the box hidden behind it has to follow the new size as well: y is
  // 400 - 24 = 376 for the field and 400 - 3 - 200 = 197 for the box.
  place_client(600, 400);
  EXPECT_EQ(placed(field), (Placed{320, 376, 260, 20}));
  EXPECT_EQ(placed(box(SIDE_RIGHT)), (Placed{320, 197, 260, 200}));
}

TEST_F(Layout, PanesShareTheClientBelowTheBand) {
  place_client(600, 400);
  Placed client = placed(client_);
  // The panes are children of the frame, hence the client's offset in the expected values.
  EXPECT_EQ(placed(pane(SIDE_LEFT)), (Placed{client.x, client.y, 300, 375}));
  EXPECT_EQ(placed(pane(SIDE_RIGHT)), (Placed{client.x + 300, client.y, 300, 375}));
  EXPECT_EQ(text_of(pane(SIDE_LEFT)), "Container red");
  EXPECT_EQ(text_of(pane(SIDE_RIGHT)), "Container green");
  EXPECT_EQ(WinQueryWindow(pane(SIDE_LEFT), QW_PARENT), frame_);
  EXPECT_NE(cnr(SIDE_LEFT), 0u);
  EXPECT_NE(cnr(SIDE_RIGHT), cnr(SIDE_LEFT));
}

TEST_F(Layout, FreshStartShowsNothingAndSortsByName) {
  EXPECT_EQ(text_of(box(SIDE_LEFT)), "");
  EXPECT_EQ(text_of(box(SIDE_RIGHT)), "");
  EXPECT_TRUE(items(box(SIDE_LEFT)).empty());
  EXPECT_TRUE(records(cnr(SIDE_LEFT)).empty());
  EXPECT_TRUE(records(cnr(SIDE_RIGHT)).empty());
  for (HWND w : {WinWindowFromID(client_, ID_BAND), box(SIDE_LEFT), box(SIDE_RIGHT), pane(SIDE_LEFT), pane(SIDE_RIGHT)})
    EXPECT_TRUE(WinIsWindowVisible(w));
  EXPECT_TRUE(checked(IDM_SORT_NAME));  // set at creation, before any menu opens
  open_menu(IDM_FILES);
  for (USHORT item : {IDM_COMPARE_NAME, IDM_COMPARE_DATE, IDM_COMPARE_SIZE, IDM_COMPARE_CRC}) EXPECT_FALSE(checked(item));
  // The ring is circular with DirRing as its head, so a head that points to itself means no
  // listing at all.
  EXPECT_EQ(DirRing.next, &DirRing);
}

class StartedWithADirectory : public MainWindowTest {
 protected:
  // The start directory has to be set first, because the base SetUp copies it into the path slot
  // before it creates the window.
  void SetUp() override {
    left_start_ = "E:\\A";
    MainWindowTest::SetUp();
  }
};

TEST_F(StartedWithADirectory, BoxShowsItAndTheRingHoldsItUnscanned) {
  EXPECT_EQ(text_of(box(SIDE_LEFT)), "E:\\A");
  EXPECT_EQ(items(box(SIDE_LEFT)), std::vector<std::string>{"E:\\A"});
  EXPECT_EQ(text_of(box(SIDE_RIGHT)), "");
  EXPECT_TRUE(records(cnr(SIDE_LEFT)).empty());
  DirRecord* dir = find_dir(&DirRing, "E:\\A");
  ASSERT_NE(dir, nullptr);
  EXPECT_EQ(dir->files, nullptr);
  EXPECT_EQ(dir->next, &DirRing);
}

// Without the pane class the left pane cannot be made: the program ends.
TEST(MainWindowCreation, MissingPaneClassEndsWithStatus8) {
  // The threadsafe style runs the test in a newly started process. There
  // start_window_system(false) is the first call and really leaves the pane class out; after an
  // earlier call it would return at once.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
#if defined(__SANITIZE_ADDRESS__)
        // The process ends at once by design; what it holds then is no leak.
        __lsan_disable();
#endif
        start_window_system(false);
        HWND client = 0;
        HWND frame = create_main_frame(&client);
        if (frame) pm::run_until_idle();
        exit(0);
      },
      ::testing::ExitedWithCode(8), "Unable to create left container frame / Container control");
}

}  // namespace
}  // namespace mwtest
