// "Show differences" and Enter on a differing file: the file of the same name
// on the other side is found, both are read as long work and shown side by
// side; where it cannot apply the pane says why.
#include <unistd.h>

#include <QTableView>
#include <QTest>
#include <string>

#include "pane_fixture.h"
#include "panes_internal.h"
#include "pm_internal.h"
#include "pmdiff.h"

namespace panetest {
namespace {

// The frame is shown for each test, because the note beside a pane, read through
// pm::balloon_text(), appears only while the window is visible.
class DiffTest : public PaneTest {
 protected:
  void SetUp() override {
    PaneTest::SetUp();
    WinShowWindow(MainFrame, TRUE);
    pm::run_until_idle();
  }
  void TearDown() override {
    // The differences window is closed and the queue drained while the panes still exist; a window
    // left open would make window_open() true in the next test.
    WinCloseDifferences();
    pm::run_until_idle();
    WinShowWindow(MainFrame, FALSE);
    PaneTest::TearDown();
  }

  HWND pane(int side) const { return side == SIDE_LEFT ? left : right; }

  void show_differences(int side) {
    WinSendMsg(pane(side), WM_COMMAND, MPFROMSHORT(IDM_SHOWDIFF), MPFROM2SHORT(CMDSRC_MENU, 0));
    pm::run_until_idle();
  }

  // Puts the cursor on the record without asking for it to be selected, then presses Enter in the
  // list. A failed ASSERT leaves only this helper, so the calling test goes on.
  void enter_on(int side, const char* name) {
    PaneRecord* rec = record(side, name);
    ASSERT_NE(rec, nullptr) << name;
    WinSendMsg(cnr(side), CM_SETRECORDEMPHASIS, MPFROMP(rec), MPFROM2SHORT(TRUE, CRA_CURSORED));
    WinSetFocus(HWND_DESKTOP, cnr(side));
    pm::press_key(cnr(side), Qt::Key_Return);
    pm::run_until_idle();
  }

  bool window_open() const { return pm::testing::diff_window_state().open; }
};

TEST_F(DiffTest, ShowDifferencesPutsBothVersionsSideBySide) {
  write('L', "notes.txt", "a\nb\nc\n");
  write('R', "notes.txt", "a\nBB\nc\nd\n");
  load(SIDE_LEFT);
  load(SIDE_RIGHT);
  // Asked from the right pane, the left pane's version is still on the left.
  select(SIDE_RIGHT, "notes.txt");
  show_differences(SIDE_RIGHT);
  const auto s = pm::testing::diff_window_state();
  ASSERT_TRUE(s.open);
  EXPECT_EQ(s.title, "Differences: notes.txt");
  // The rows pair up as a/a, b/BB, c/c and nothing/d, which gives four rows. Rows 1 and 3, counted
  // from 0, are the two changes, and the window starts at the first of them.
  EXPECT_EQ(s.rows, 4u);
  EXPECT_EQ(s.changes, 2u);
  EXPECT_EQ(s.currentRow, 1);
  EXPECT_EQ(pm::testing::diff_cell_text(1, 0), "b");
  EXPECT_EQ(pm::testing::diff_cell_text(1, 1), "BB");
  EXPECT_TRUE(pm::testing::diff_row_highlighted(3, 1));
  EXPECT_EQ(s.message, "Lines: 1 changed, 0 only on the left, 1 only on the right.");
  EXPECT_EQ(beeps(60, 100), 0);
}

TEST_F(DiffTest, EnterOpensOnlyADifferingFileWithAPartner) {
  write('L', "changed.txt", "one\n");
  write('R', "changed.txt", "one\ntwo\n");
  write('L', "same.txt", "same\n");
  write('R', "same.txt", "same\n");
  write('L', "only.txt", "here\n");
  load(SIDE_RIGHT);
  load(SIDE_LEFT);
  compare(SIDE_LEFT);
  // The two versions are 4 and 8 bytes long, so the comparison by name and size marks the file.
  // The steps below rest on this mark.
  ASSERT_EQ(record(SIDE_LEFT, "changed.txt")->status, static_cast<uint8_t>(FileStatus::differs));

  struct Case {
    const char* name;
    bool opens;
  };
  // The names that must open nothing come first: once changed.txt has opened the window,
  // window_open() would stay true for a later name.
  for (const Case& c : {Case{"same.txt", false}, Case{"only.txt", false}, Case{".", false},
                        Case{"changed.txt", true}}) {
    SCOPED_TRACE(c.name);
    enter_on(SIDE_LEFT, c.name);
    EXPECT_EQ(window_open(), c.opens) << pm::testing::diff_window_state().title;
  }
  EXPECT_EQ(pm::testing::diff_window_state().title, "Differences: changed.txt");
  EXPECT_EQ(beeps(60, 100), 0);  // Enter never beeps
  // Escape closes the window, so the double click below has to open it anew to pass.
  ASSERT_TRUE(pm::testing::diff_window_key(Qt::Key_Escape));
  pm::run_until_idle();
  EXPECT_FALSE(window_open());

  // A double click on the file opens it as Enter does.
  QWidget* widget = pm::detail::peer(cnr(SIDE_LEFT));
  ASSERT_NE(widget, nullptr);
  auto* view = widget->findChild<QTableView*>(QStringLiteral("kelmo_cnr_right"));
  ASSERT_NE(view, nullptr);
  // The view is addressed by row number, so the row is taken from the file's place in names(),
  // which lists the records in the container's order.
  const std::vector<std::string> shown = names(SIDE_LEFT);
  int row = -1;
  for (size_t i = 0; i < shown.size(); ++i)
    if (shown[i] == "changed.txt") row = static_cast<int>(i);
  ASSERT_GE(row, 0);
  // A hidden column has no area to click on, so the first visible one is used.
  int column = 0;
  while (column < view->model()->columnCount() && view->isColumnHidden(column)) ++column;
  QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier,
                     view->visualRect(view->model()->index(row, column)).center());
  pm::run_until_idle();
  EXPECT_TRUE(window_open());
}

TEST_F(DiffTest, WhereItCannotApplyThePaneSaysWhy) {
  write('L', "only.txt", "here\n");
  write('L', "odd", "file\n");
  // The link leads nowhere, so R does hold the name odd but no file behind it. The refusal must
  // therefore differ from the one for a name that R lacks.
  ASSERT_EQ(symlink("nowhere", host('R', "odd").c_str()), 0);
  load(SIDE_LEFT);
  load(SIDE_RIGHT);

  struct Case {
    const char* select;  // null: nothing selected
    const char* says;
  };
  const Case cases[] = {
      {nullptr, "Select a file first"},
      {"only.txt", "has no only.txt"},
      {"odd", "odd is not a regular file"},
  };
  // The beep log is not cleared between the cases, so the expected total grows with each refusal:
  // 1, 2, 3.
  int expected_beeps = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    // Drops what the previous case selected. selected() returns its own list of names, so the loop
    // is not disturbed by the changes it makes.
    for (const std::string& n : selected(SIDE_LEFT)) select(SIDE_LEFT, n.c_str(), false);
    if (c.select) select(SIDE_LEFT, c.select);
    show_differences(SIDE_LEFT);
    EXPECT_FALSE(window_open());
    EXPECT_NE(pm::balloon_text().find(c.says), std::string::npos) << pm::balloon_text();
    EXPECT_EQ(beeps(60, 100), ++expected_beeps);
  }
  // The folder's own line.
  EXPECT_EQ(pane_show_differences(SIDE_LEFT, record(SIDE_LEFT, "."), false), -1);
  EXPECT_NE(pm::balloon_text().find("stands for the folder"), std::string::npos) << pm::balloon_text();
  EXPECT_FALSE(window_open());
}

TEST_F(DiffTest, AFileThatIsNotTextGetsItsFirstDifferingByteAndSizes) {
  // The lengths are given because the data holds zero bytes: without them the string would end
  // after the four bytes before the first zero. Counted from 0, bytes 0 to 6 agree and byte 7 is 1
  // on the left and 2 on the right.
  write('L', "image.bin", std::string("\x89PNG\0\0\0\x01", 8));
  write('R', "image.bin", std::string("\x89PNG\0\0\0\x02more", 12));
  load(SIDE_LEFT);
  load(SIDE_RIGHT);
  select(SIDE_LEFT, "image.bin");
  show_differences(SIDE_LEFT);
  const auto s = pm::testing::diff_window_state();
  ASSERT_TRUE(s.open);
  EXPECT_EQ(s.rows, 0u);
  EXPECT_NE(s.message.find("Not text"), std::string::npos) << s.message;
  EXPECT_NE(s.message.find("first differ at byte 7 (0x7)"), std::string::npos) << s.message;
  EXPECT_NE(s.message.find("Size 8 bytes on the left, 12 on the right"), std::string::npos) << s.message;
}

// Files far over the line limit are compared byte by byte on the worker,
// with the progress window; Escape stops it and nothing opens.
TEST_F(DiffTest, HugeFilesAreLongWorkThatEscapeStops) {
  write('L', "huge.img", "");
  write('R', "huge.img", "");
  // Extending an empty file this way gives 16 GiB that read as zeros, without writing them. Both
  // files are equal, so no early difference can end the comparison before Escape does. The LL
  // suffix keeps the shift from overflowing an int.
  ASSERT_EQ(truncate(host('L', "huge.img").c_str(), 16LL << 30), 0);
  ASSERT_EQ(truncate(host('R', "huge.img").c_str(), 16LL << 30), 0);
  load(SIDE_LEFT);
  load(SIDE_RIGHT);
  select(SIDE_LEFT, "huge.img");

  bool escaped = false, shown = false;
  // With no delay the progress window can be seen from the start of the work, so the test does not
  // depend on how fast the machine is.
  pm::set_progress_delay(0);
  // Runs while show_differences() is still waiting for the work. It presses Escape once, and only
  // after the progress text names the file, so the key reaches the comparison itself and not some
  // earlier step.
  pm::set_long_work_observer([&] {
    if (escaped) return;
    shown = pm::progress_window_shown();
    if (pm::progress_window_text().find("huge.img") == std::string::npos) return;
    pm::press_key(pane(SIDE_LEFT), Qt::Key_Escape);
    escaped = true;
  });
  show_differences(SIDE_LEFT);
  // The observer holds references to local variables of this test, so it must be removed before
  // they go out of scope.
  pm::set_long_work_observer(nullptr);
  pm::set_progress_delay(-1);
  EXPECT_TRUE(escaped);
  EXPECT_TRUE(shown);
  EXPECT_FALSE(window_open());
  // Stopping is the user's own choice and not a refusal, so it makes no beep.
  EXPECT_EQ(beeps(60, 100), 0);
}

}  // namespace
}  // namespace panetest
