// The differences window: rows highlighted by kind, keys that go from change
// to change, Escape that closes it, and the message alone where there are no
// lines to show.
#include <QApplication>
#include <QWidget>
#include <cstring>

#include "pmdiff.h"
#include "test_pm_util.h"

using namespace pmtest;

namespace {

// Shows a fixed six-row comparison through WinShowDifferences and checks what the window makes of
// it: which cells it highlights, where it opens, how keys move between changes and how it closes.
// The fixture's open_sample builds the rows and the list of changes; the tests then press keys
// through diff_window_key and read the result back through the other pm::testing functions. Those
// take no window handle, so they speak of a single differences window, and TearDown closes it
// after every test.
DIFFCELL cell(LONG line, const char* text, ULONG end = DFE_NONE) {
  return DIFFCELL{line, text, text ? static_cast<ULONG>(strlen(text)) : 0, end};
}
// Stands for the side that has no line: line -1 and a null text, as on the right of a removed row
// and the left of an added one.
DIFFCELL none() { return DIFFCELL{-1, nullptr, 0, DFE_NONE}; }

class DiffWindowTest : public LayerTest {
 protected:
  void TearDown() override {
    // A test that pressed Escape comes here with the window already closed; one that an ASSERT
    // ended early may leave it open. The queue runs before the base class takes its part down.
    WinCloseDifferences();
    pm::run_until_idle();
    LayerTest::TearDown();
  }

  void open_sample() {
    // same, changed, removed, same, added, changed by its line end only
    rows_[0] = DIFFROWITEM{cell(0, "alpha"), cell(0, "alpha"), DFR_SAME};
    rows_[1] = DIFFROWITEM{cell(1, "beta"), cell(1, "BETA"), DFR_CHANGED};
    rows_[2] = DIFFROWITEM{cell(2, "gamma"), none(), DFR_REMOVED};
    rows_[3] = DIFFROWITEM{cell(3, "delta"), cell(2, "delta"), DFR_SAME};
    rows_[4] = DIFFROWITEM{none(), cell(3, "epsilon"), DFR_ADDED};
    rows_[5] = DIFFROWITEM{cell(4, "zeta", DFE_NO_NEWLINE), cell(4, "zeta", DFE_LF), DFR_CHANGED};
    // The rows the change keys stop at. Row 2 differs too but follows row 1 and is not listed, so
    // F7 goes from 1 straight to 4; rows 4 and 5 also adjoin, yet both are stops. Being static,
    // the array outlives this function, as rows_ does.
    static const ULONG changes[] = {1, 4, 5};
    DIFFWINDOW view{};
    view.title = "notes.txt";
    view.leftName = "/left/notes.txt";
    view.rightName = "/right/notes.txt";
    view.rows = rows_;
    view.rowCount = 6;
    view.changes = changes;
    view.changeCount = 3;
    ASSERT_TRUE(WinShowDifferences(0, &view));
    pm::run_until_idle();
  }

  DIFFROWITEM rows_[6];
};

TEST_F(DiffWindowTest, OpensOnTheFirstChangeWithChangedLinesHighlighted) {
  open_sample();
  const auto s = pm::testing::diff_window_state();
  EXPECT_TRUE(s.open);
  EXPECT_EQ(s.title, "Differences: notes.txt");
  EXPECT_EQ(s.rows, 6u);
  EXPECT_EQ(s.changes, 3u);
  // The state counts changes from 0, the key line from 1: change 0 here is "Change 1 of 3" below,
  // and its row is changes[0], which is 1.
  EXPECT_EQ(s.change, 0);
  EXPECT_EQ(s.currentRow, 1);
  EXPECT_NE(s.keys.find("F7"), std::string::npos) << s.keys;
  EXPECT_NE(s.keys.find("Change 1 of 3"), std::string::npos) << s.keys;

  struct Case {
    unsigned long row;
    bool left;
    bool right;
  };
  // Column 0 is the left side, 1 the right. A removed or added row is highlighted only on the side
  // that has the line.
  for (const Case& c : {Case{0, false, false}, Case{1, true, true}, Case{2, true, false}, Case{3, false, false},
                        Case{4, false, true}}) {
    SCOPED_TRACE(c.row);
    EXPECT_EQ(pm::testing::diff_row_highlighted(c.row, 0), c.left);
    EXPECT_EQ(pm::testing::diff_row_highlighted(c.row, 1), c.right);
  }
  EXPECT_EQ(pm::testing::diff_cell_text(1, 1), "BETA");
  EXPECT_EQ(pm::testing::diff_cell_text(2, 1), "");
  // Where only the line end differs, the cells say how each ends.
  EXPECT_NE(pm::testing::diff_cell_text(5, 0).find("no newline"), std::string::npos);
  EXPECT_NE(pm::testing::diff_cell_text(5, 1).find("LF"), std::string::npos);
}

// The current change is selected and keeps its colour; the selection shows
// as a frame around it, which rows not selected do not have.
TEST_F(DiffWindowTest, TheSelectedChangeKeepsItsColour) {
  open_sample();
  ASSERT_EQ(pm::testing::diff_window_state().currentRow, 1);
  const unsigned long changed = 0xfff0a8, removed = 0xffd0d0;
  // The last argument picks the point that is read: false inside the cell, true where the frame
  // goes. Row 5 is changed but not selected, so it shows the same colour at both.
  EXPECT_EQ(pm::testing::diff_cell_pixel(1, 0, false), changed);
  EXPECT_NE(pm::testing::diff_cell_pixel(1, 0, true), changed) << "no frame shows the selection";
  EXPECT_EQ(pm::testing::diff_cell_pixel(5, 0, false), changed);
  EXPECT_EQ(pm::testing::diff_cell_pixel(5, 0, true), changed);
  EXPECT_EQ(pm::testing::diff_cell_pixel(2, 0, false), removed);
  // F7 goes from row 1 to 4 and N on to 5, so the selection ends on another changed row and the
  // same colour serves for comparison.
  ASSERT_TRUE(pm::testing::diff_window_key(Qt::Key_F7, 0));
  ASSERT_TRUE(pm::testing::diff_window_key(Qt::Key_N, 0));
  ASSERT_EQ(pm::testing::diff_window_state().currentRow, 5);
  EXPECT_EQ(pm::testing::diff_cell_pixel(5, 1, false), changed);
  EXPECT_NE(pm::testing::diff_cell_pixel(5, 1, true), changed);
  EXPECT_EQ(pm::testing::diff_cell_pixel(1, 0, true), changed) << "the frame stayed on the row left";
}

TEST_F(DiffWindowTest, KeysMoveFromChangeToChange) {
  open_sample();
  struct Step {
    int key;
    int modifiers;
    long row;
  };
  // Each step starts where the one before it ended, beginning at row 1, so their order matters.
  // Alt+Up on the first change stays there, just as F7 does on the last.
  const Step steps[] = {
      {Qt::Key_F7, 0, 4},                    {Qt::Key_N, 0, 5},
      {Qt::Key_F7, 0, 5},  // no change after the last: it stays
      {Qt::Key_F7, Qt::ShiftModifier, 4},    {Qt::Key_P, 0, 1},
      {Qt::Key_Up, Qt::AltModifier, 1},      {Qt::Key_Down, Qt::AltModifier, 4},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.key);
    ASSERT_TRUE(pm::testing::diff_window_key(s.key, s.modifiers));
    EXPECT_EQ(pm::testing::diff_window_state().currentRow, s.row);
  }
  // From a row the user moved to, the next change is the one below it.
  ASSERT_TRUE(pm::testing::diff_window_key(Qt::Key_Home, Qt::ControlModifier));
  // Ctrl+Home and two Downs lead to row 2, which is no stop. F7 has to search from there and find
  // 4; counting on from the last change visited, row 4, would give 5.
  ASSERT_TRUE(pm::testing::diff_window_key(Qt::Key_Down, 0));
  ASSERT_TRUE(pm::testing::diff_window_key(Qt::Key_Down, 0));
  ASSERT_EQ(pm::testing::diff_window_state().currentRow, 2);
  ASSERT_TRUE(pm::testing::diff_window_key(Qt::Key_F7, 0));
  EXPECT_EQ(pm::testing::diff_window_state().currentRow, 4);
}

TEST_F(DiffWindowTest, EscapeClosesIt) {
  open_sample();
  ASSERT_TRUE(pm::testing::diff_window_key(Qt::Key_Escape, 0));
  pm::run_until_idle();
  EXPECT_FALSE(pm::testing::diff_window_state().open);
  // With no window open there is nothing to take the key, and the call says so.
  EXPECT_FALSE(pm::testing::diff_window_key(Qt::Key_F7, 0));
}

TEST_F(DiffWindowTest, WithoutRowsItShowsTheMessageAndANewOneReplacesTheOld) {
  open_sample();
  DIFFWINDOW view{};
  view.title = "image.png";
  view.message = "Not text: the files first differ at byte 1,234 (0x4d2).";
  ASSERT_TRUE(WinShowDifferences(0, &view));
  pm::run_until_idle();
  const auto s = pm::testing::diff_window_state();
  EXPECT_TRUE(s.open);
  EXPECT_EQ(s.title, "Differences: image.png");
  EXPECT_EQ(s.message, view.message);
  EXPECT_EQ(s.rows, 0u);
  EXPECT_EQ(s.keys, "Esc: close");
  // The state describes one window only, so an old one left on screen would go unnoticed there;
  // the title prefix common to both finds it among Qt's widgets.
  int windows = 0;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->isVisible() && w->windowTitle().startsWith(QStringLiteral("Differences:"))) ++windows;
  }
  EXPECT_EQ(windows, 1);
  ASSERT_TRUE(pm::testing::diff_window_key(Qt::Key_Escape, 0));
  pm::run_until_idle();
  EXPECT_FALSE(pm::testing::diff_window_state().open);
}

}  // namespace
