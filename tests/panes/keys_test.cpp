// The keys of two-pane file tools in a pane, and how clicks and keys select
// the files of its list.
#include <QTableView>
#include <QTest>
#include <string>
#include <vector>

#include "pane_fixture.h"
#include "pm_internal.h"

namespace panetest {
namespace {

using Names = std::vector<std::string>;

// The frame is shown for each test, because key() needs a list that can take the focus and click()
// needs rows with a place on the screen.
class PaneKeys : public PaneTest {
 protected:
  void SetUp() override {
    PaneTest::SetUp();
    WinShowWindow(MainFrame, TRUE);
    pm::run_until_idle();
  }
  void TearDown() override {
    WinShowWindow(MainFrame, FALSE);
    PaneTest::TearDown();
  }

  // A key pressed while the side's list has the focus, and what it posts.
  void key(int side, int qt_key, int modifiers = 0) {
    // The focus decides which pane gets the key. The key only posts its command, so the queue is
    // run until idle before the caller checks any result.
    WinSetFocus(HWND_DESKTOP, cnr(side));
    pm::press_key(cnr(side), qt_key, modifiers);
    pm::run_until_idle();
  }

  // A left click with modifiers in the middle of the named record's row.
  void click(int side, const char* name, int modifiers = 0) {
    QWidget* widget = pm::detail::peer(cnr(side));
    ASSERT_NE(widget, nullptr);
    auto* view = widget->findChild<QTableView*>(QStringLiteral("kelmo_cnr_right"));
    ASSERT_NE(view, nullptr);
    const Names shown = names(side);
    int row = -1;
    for (size_t i = 0; i < shown.size(); ++i)
      if (shown[i] == name) row = static_cast<int>(i);
    ASSERT_GE(row, 0) << name;
    // Finds the first visible column. If all were hidden, the index would lie past the last
    // column, its rectangle would be invalid and the check below would fail instead of a click
    // going astray.
    int column = 0;
    while (column < view->model()->columnCount() && view->isColumnHidden(column)) ++column;
    const QRect cell = view->visualRect(view->model()->index(row, column));
    ASSERT_TRUE(cell.isValid()) << name;
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::KeyboardModifiers(modifiers), cell.center());
    pm::run_until_idle();
  }

  // Counts the requests logged since SetUp() cleared the list. The test client only records them,
  // so no rename field opens and the selection stays open to checks.
  int starts_of_rename() const {
    int n = 0;
    for (const Seen& s : client_messages())
      if (s.msg == UM_STARTRENAME) ++n;
    return n;
  }
};

TEST_F(PaneKeys, FileKeysDoWhatTheirPopupItemsDo) {
  struct Case {
    int key;
    const char* name;
    bool left_after, right_after;
  };
  const Case cases[] = {
      {Qt::Key_F5, "f5.txt", true, true},        // copy
      {Qt::Key_F6, "f6.txt", false, true},       // move
      {Qt::Key_Delete, "del.txt", false, false},  // delete
      {Qt::Key_F8, "f8.txt", false, false},      // delete
  };
  // Each file holds its own name and serves one key only, so a key that acted on the wrong file
  // shows up in a later case.
  for (const Case& c : cases) write('L', c.name, c.name);
  write('L', "stays.txt", "stays");
  load(SIDE_LEFT);
  load(SIDE_RIGHT);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The copied f5.txt stays in L and may still be selected; without this step F6 would move it
    // along with f6.txt.
    for (const std::string& n : selected(SIDE_LEFT)) select(SIDE_LEFT, n.c_str(), false);
    select(SIDE_LEFT, c.name);
    key(SIDE_LEFT, c.key);
    EXPECT_EQ(exists('L', c.name), c.left_after);
    EXPECT_EQ(exists('R', c.name), c.right_after);
    EXPECT_TRUE(exists('L', "stays.txt"));
    EXPECT_FALSE(exists('R', "stays.txt"));
    // The lists are checked as well as the disk, with no load() in between: the action itself has
    // to add and remove the records.
    EXPECT_EQ(record(SIDE_LEFT, c.name) != nullptr, c.left_after);
    EXPECT_EQ(record(SIDE_RIGHT, c.name) != nullptr, c.right_after);
  }
  EXPECT_EQ(beeps(60, 100), 0);
}

TEST_F(PaneKeys, KeysActOnThePaneWithTheFocus) {
  write('R', "r.txt", "right");
  write('L', "l.txt", "left");
  load(SIDE_LEFT);
  load(SIDE_RIGHT);
  // Both sides have a selected file, so a key sent to the wrong pane would copy l.txt to R and be
  // noticed.
  select(SIDE_LEFT, "l.txt");
  select(SIDE_RIGHT, "r.txt");
  key(SIDE_RIGHT, Qt::Key_F5);
  EXPECT_TRUE(exists('L', "r.txt"));
  EXPECT_FALSE(exists('R', "l.txt"));
}

TEST_F(PaneKeys, KeysWithNothingSelectedRefuseAsTheItemsDo) {
  write('L', "a.txt", "a");
  load(SIDE_LEFT);
  load(SIDE_RIGHT);
  // Beeps add up over the whole test, so each refused key must raise the total by exactly one.
  int expected = 0;
  for (int k : {Qt::Key_F5, Qt::Key_F6, Qt::Key_Delete, Qt::Key_F8, Qt::Key_F2}) {
    key(SIDE_LEFT, k);
    EXPECT_EQ(beeps(60, 100), ++expected) << "key " << std::hex << k;
  }
  EXPECT_TRUE(exists('L', "a.txt"));
  EXPECT_FALSE(exists('R', "a.txt"));
  EXPECT_EQ(starts_of_rename(), 0);
}

TEST_F(PaneKeys, F2AsksForTheRenameFieldOfItsSideWithOneFileSelected) {
  write('R', "a.txt", "a");
  write('R', "b.txt", "b");
  load(SIDE_LEFT);
  load(SIDE_RIGHT);
  select(SIDE_RIGHT, "a.txt");
  select(SIDE_RIGHT, "b.txt");
  key(SIDE_RIGHT, Qt::Key_F2);
  ASSERT_EQ(starts_of_rename(), 1);
  for (const Seen& s : client_messages()) {
    if (s.msg == UM_STARTRENAME) {
      EXPECT_EQ(SHORT1FROMMP(s.mp1), SIDE_RIGHT);
    }
  }
  // Two files were selected, but a rename concerns one: F2 keeps a.txt, the first, and drops b.txt
  // from the selection.
  EXPECT_EQ(selected(SIDE_RIGHT), (Names{"a.txt"}));
  EXPECT_EQ(beeps(60, 100), 0);
}

TEST_F(PaneKeys, ClicksSelectAsInAnyList) {
  for (const char* n : {"a", "b", "c", "d"}) write('L', n, n);
  load(SIDE_LEFT);
  ASSERT_EQ(names(SIDE_LEFT), (Names{".", "a", "b", "c", "d"}));
  struct Step {
    const char* name;
    int modifiers;
    Names after;
  };
  // Each step starts from the selection and the range start left by the one before, so their order
  // matters. After Ctrl+click takes c out, c is still the range start: Shift+click on the header
  // then covers the header, a, b and c, and the header is dropped.
  const Step steps[] = {
      {"b", 0, {"b"}},
      {"c", 0, {"c"}},  // a click replaces the selection
      {"a", Qt::ControlModifier, {"a", "c"}},
      {"c", Qt::ShiftModifier, {"a", "b", "c"}},  // from the last Ctrl+click
      {"d", Qt::ShiftModifier, {"a", "b", "c", "d"}},
      {"b", Qt::ShiftModifier, {"a", "b"}},  // the range replaces, it does not add
      {"d", Qt::ControlModifier | Qt::ShiftModifier, {"a", "b", "c", "d"}},
      {"c", Qt::ControlModifier, {"a", "b", "d"}},
      // The header record never stays selected, in a range or alone.
      {".", Qt::ShiftModifier, {"a", "b", "c"}},
      {".", 0, {}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(s.name) + " with modifiers " + std::to_string(s.modifiers));
    click(SIDE_LEFT, s.name, s.modifiers);
    EXPECT_EQ(selected(SIDE_LEFT), s.after);
  }
}

TEST_F(PaneKeys, KeysSelectAsInAnyList) {
  for (const char* n : {"a", "b", "c", "d"}) write('L', n, n);
  load(SIDE_LEFT);
  load(SIDE_RIGHT);
  click(SIDE_LEFT, "a");
  struct Step {
    int key;
    int modifiers;
    Names after;
  };
  // The steps build on each other. From b, two Shift+Down reach d; three Shift+Up go back through
  // b to a, so the range turns round its start and becomes a, b. Ctrl+Down then moves the cursor
  // from a to b, and Ctrl+A leaves it there, which is why the last Down selects c.
  const Step steps[] = {
      {Qt::Key_Down, 0, {"b"}},
      {Qt::Key_Down, Qt::ShiftModifier, {"b", "c"}},
      {Qt::Key_Down, Qt::ShiftModifier, {"b", "c", "d"}},
      {Qt::Key_Up, Qt::ShiftModifier, {"b", "c"}},
      {Qt::Key_Up, Qt::ShiftModifier, {"b"}},
      {Qt::Key_Up, Qt::ShiftModifier, {"a", "b"}},
      {Qt::Key_Space, 0, {"b"}},  // Space toggles the file at the cursor
      {Qt::Key_Space, 0, {"a", "b"}},
      {Qt::Key_Down, Qt::ControlModifier, {"a", "b"}},  // Ctrl moves the cursor alone
      {Qt::Key_A, Qt::ControlModifier, {"a", "b", "c", "d"}},  // never the header
      {Qt::Key_Down, 0, {"c"}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE("key " + std::to_string(s.key) + " with modifiers " + std::to_string(s.modifiers));
    key(SIDE_LEFT, s.key, s.modifiers);
    EXPECT_EQ(selected(SIDE_LEFT), s.after);
  }
  // Ctrl+A and then a file key: every file goes, the header stays.
  key(SIDE_LEFT, Qt::Key_A, Qt::ControlModifier);
  // Only c was selected after the last step, so four files in R prove that Ctrl+A took effect
  // before the copy.
  key(SIDE_LEFT, Qt::Key_F5);
  for (const char* n : {"a", "b", "c", "d"}) EXPECT_TRUE(exists('R', n)) << n;
  EXPECT_EQ(names(SIDE_RIGHT), (Names{".", "a", "b", "c", "d"}));
}

}  // namespace
}  // namespace panetest
