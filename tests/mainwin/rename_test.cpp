// Renaming a pane's selected file through the rename field.
#include "main_window_fixture.h"

namespace mwtest {
namespace {

// Drives a rename as a user would: files are written on the host disk, their directory is entered
// in a pane as a drive E path, a record is selected, and start_rename opens a field in the client
// window that takes the new name on Enter. Results are read from up to three places that have to
// agree: the disk, the listing in DirRing and the pane's container. The other pane's box is hidden
// meanwhile, so a finished rename also shows in that box returning.
class Rename : public MainWindowTest {
 protected:
  // An empty text sends Enter alone and leaves the field as it was opened. Messages are run until
  // idle before returning, so that callers can check disk and panes at once and not ahead of the
  // rename.
  void type_and_enter(HWND field, const std::string& text) {
    if (!text.empty()) pm::type_text(field, text);
    pm::press_key(field, KEY_RETURN);
    pm::run_until_idle();
  }
  // Looks the field up by ID on each call, so 0 means it has been closed; a handle kept from
  // start_rename could not tell that.
  HWND field() const { return WinWindowFromID(client_, ID_RENAMEFIELD); }
};

TEST_F(Rename, NewNameReplacesTheOldInDiskListingAndPane) {
  write_file("e/L/A.TXT", "alpha");
  write_file("e/L/C.TXT", "gamma");
  enter_directory(SIDE_LEFT, "E:\\L");
  select(SIDE_LEFT, "A.TXT");

  HWND f = start_rename(SIDE_LEFT);
  ASSERT_NE(f, 0u);
  EXPECT_FALSE(WinIsWindowVisible(box(SIDE_RIGHT)));
  EXPECT_TRUE(focus_in(f));
  type_and_enter(f, "B.TXT");

  EXPECT_FALSE(exists("e/L/A.TXT"));
  EXPECT_EQ(read_file("e/L/B.TXT"), "alpha");
  EXPECT_EQ(names(cnr(SIDE_LEFT)), (std::vector<std::string>{".", "B.TXT", "C.TXT"}));
  // The pane can be right while the listing in memory is stale, so both names are looked up there
  // too. The assert guards the find_file calls below, which use this result.
  ASSERT_NE(find_dir(&DirRing, "E:\\L"), nullptr);
  EXPECT_NE(find_file(find_dir(&DirRing, "E:\\L"), "B.TXT"), nullptr);
  EXPECT_EQ(find_file(find_dir(&DirRing, "E:\\L"), "A.TXT"), nullptr);
  EXPECT_EQ(field(), 0u);
  EXPECT_TRUE(WinIsWindowVisible(box(SIDE_RIGHT)));
  EXPECT_TRUE(focus_in(pane(SIDE_LEFT)) || focus_in(cnr(SIDE_LEFT)));
}

// A drive letter typed in lower case still names the drive for the new name.
TEST_F(Rename, WorksInADirectoryTypedInLowerCase) {
  write_file("e/L/A.TXT", "alpha");
  enter_directory(SIDE_LEFT, "e:\\l");
  select(SIDE_LEFT, "A.TXT");
  type_and_enter(start_rename(SIDE_LEFT), "B.TXT");
  EXPECT_EQ(read_file("e/L/B.TXT"), "alpha");
  EXPECT_EQ(names(cnr(SIDE_LEFT)), (std::vector<std::string>{".", "B.TXT"}));
}

TEST_F(Rename, AMatchingFileIsMarkedAgainstTheOtherListing) {
  write_file("e/L/A.TXT", "same");
  write_file("e/R/A.TXT", "same");
  // E:\R holds both names, so the left file has a counterpart as A.TXT before the rename and as
  // B.TXT after it.
  write_file("e/R/B.TXT", "same");
  enter_directory(SIDE_LEFT, "E:\\L");
  enter_directory(SIDE_RIGHT, "E:\\R");
  WinSendMsg(client_, WM_COMMAND, MPFROMSHORT(IDM_COMPARE_NAME), MPFROM2SHORT(CMDSRC_MENU, FALSE));
  WinSendMsg(client_, WM_COMMAND, MPFROMSHORT(IDM_COMPARE_LEFT), MPFROM2SHORT(CMDSRC_MENU, FALSE));
  pm::run_until_idle();
  ASSERT_EQ(record_named(cnr(SIDE_LEFT), "A.TXT")->status, static_cast<uint8_t>(FileStatus::matches));
  select(SIDE_LEFT, "A.TXT");

  type_and_enter(start_rename(SIDE_LEFT), "B.TXT");
  PaneRecord* renamed = record_named(cnr(SIDE_LEFT), "B.TXT");
  ASSERT_NE(renamed, nullptr);
  EXPECT_EQ(renamed->status, static_cast<uint8_t>(FileStatus::matches));
  EXPECT_EQ(renamed->icon, MatchesIcon);
}

TEST_F(Rename, TheComparedOtherListingIsMarkedChanged) {
  write_file("e/L/A.TXT", "a");
  write_file("e/R/A.TXT", "a");
  enter_directory(SIDE_LEFT, "E:\\L");
  enter_directory(SIDE_RIGHT, "E:\\R");
  WinSendMsg(client_, WM_COMMAND, MPFROMSHORT(IDM_COMPARE_NAME), MPFROM2SHORT(CMDSRC_MENU, FALSE));
  WinSendMsg(client_, WM_COMMAND, MPFROMSHORT(IDM_COMPARE_RIGHT), MPFROM2SHORT(CMDSRC_MENU, FALSE));
  pm::run_until_idle();
  // The plain header icon before the rename proves that the changed one below comes from the
  // rename. The right pane's marks were made against E:\L, so a new name there puts them out of
  // date.
  ASSERT_EQ(record_named(cnr(SIDE_RIGHT), ".")->icon, HeaderIcon);
  select(SIDE_LEFT, "A.TXT");

  type_and_enter(start_rename(SIDE_LEFT), "Z.TXT");
  EXPECT_TRUE(exists("e/L/Z.TXT"));
  EXPECT_EQ(record_named(cnr(SIDE_RIGHT), ".")->icon, ChangedHeaderIcon);
  EXPECT_TRUE(find_dir(&DirRing, "E:\\R")->changed);
}

// After comparing E:\A with itself both panes show one listing; both must
// lose the old name and gain the new one.
TEST_F(Rename, ARenameInAListingBothPanesShowUpdatesBoth) {
  write_file("e/A/A.TXT", "a");
  write_file("e/A/K.TXT", "k");
  enter_directory(SIDE_LEFT, "E:\\A");
  enter_directory(SIDE_RIGHT, "E:\\A");
  WinSendMsg(client_, WM_COMMAND, MPFROMSHORT(IDM_COMPARE_NAME), MPFROM2SHORT(CMDSRC_MENU, FALSE));
  WinSendMsg(client_, WM_COMMAND, MPFROMSHORT(IDM_COMPARE_LEFT), MPFROM2SHORT(CMDSRC_MENU, FALSE));
  pm::run_until_idle();
  select(SIDE_LEFT, "A.TXT");

  type_and_enter(start_rename(SIDE_LEFT), "B.TXT");
  EXPECT_TRUE(exists("e/A/B.TXT"));
  EXPECT_EQ(names(cnr(SIDE_LEFT)), (std::vector<std::string>{".", "B.TXT", "K.TXT"}));
  EXPECT_EQ(names(cnr(SIDE_RIGHT)), (std::vector<std::string>{".", "B.TXT", "K.TXT"}));
}

TEST_F(Rename, LeavingWithoutTypingKeepsTheFieldAndASecondRequestWaits) {
  write_file("e/R/A.TXT", "a");
  enter_directory(SIDE_RIGHT, "E:\\R");
  select(SIDE_RIGHT, "A.TXT");
  HWND f = start_rename(SIDE_RIGHT);
  ASSERT_NE(f, 0u);
  EXPECT_FALSE(WinIsWindowVisible(box(SIDE_LEFT)));

  // Focus moves away while nothing has been typed, which must not count as finishing the rename.
  WinSetFocus(HWND_DESKTOP, cnr(SIDE_LEFT));
  pm::run_until_idle();
  EXPECT_EQ(field(), f);
  // A request from the other pane gets the same handle back, and the rename still belongs to the
  // right pane: its box stays visible and the left one stays hidden.
  EXPECT_EQ(start_rename(SIDE_LEFT), f);
  EXPECT_FALSE(WinIsWindowVisible(box(SIDE_LEFT)));
  EXPECT_TRUE(WinIsWindowVisible(box(SIDE_RIGHT)));
  EXPECT_TRUE(exists("e/R/A.TXT"));

  // Enter on the empty field ends the rename without renaming anything.
  type_and_enter(f, "");
  EXPECT_EQ(field(), 0u);
  EXPECT_TRUE(exists("e/R/A.TXT"));
  EXPECT_EQ(names(cnr(SIDE_RIGHT)), (std::vector<std::string>{".", "A.TXT"}));
  EXPECT_TRUE(WinIsWindowVisible(box(SIDE_LEFT)));
}

TEST_F(Rename, WithoutSelectionItBeepsAndCloses) {
  write_file("e/L/A.TXT", "a");
  enter_directory(SIDE_LEFT, "E:\\L");
  // Cleared just before the rename, so that only a beep from the rename itself can satisfy the
  // check.
  dos::clear_beep_log();
  type_and_enter(start_rename(SIDE_LEFT), "B.TXT");
  EXPECT_TRUE(beeped());
  EXPECT_EQ(field(), 0u);
  EXPECT_TRUE(exists("e/L/A.TXT"));
  EXPECT_FALSE(exists("e/L/B.TXT"));
}

TEST_F(Rename, AnExistingNameIsNeverReplaced) {
  write_file("e/L/A.TXT", "first file");
  write_file("e/L/B.TXT", "second file");
  enter_directory(SIDE_LEFT, "E:\\L");
  select(SIDE_LEFT, "A.TXT");
  // Names on the drive ignore case, so b.txt has to collide with B.TXT even where the host tells
  // the two apart. Nothing is selected again between rounds: the second works with what the first
  // refusal left. The differing contents would expose an overwrite.
  for (const char* target : {"B.TXT", "b.txt"}) {
    SCOPED_TRACE(target);
    type_and_enter(start_rename(SIDE_LEFT), target);
    EXPECT_EQ(field(), 0u);
    EXPECT_EQ(read_file("e/L/A.TXT"), "first file");
    EXPECT_EQ(read_file("e/L/B.TXT"), "second file");
    EXPECT_EQ(names(cnr(SIDE_LEFT)), (std::vector<std::string>{".", "A.TXT", "B.TXT"}));
  }
}

// The listed A.TXT went away behind the program's back and a.txt appeared:
// the rename must not take a.txt for it.
TEST_F(Rename, AFileGoneFromDiskFailsWithoutTouchingAnother) {
  write_file("e/L/A.TXT", "listed");
  enter_directory(SIDE_LEFT, "E:\\L");
  select(SIDE_LEFT, "A.TXT");
  // Both changes go straight to the host disk while the A.TXT record stays selected. A lookup that
  // ignores case would now find a.txt under the old name.
  std::filesystem::remove(host("e/L/A.TXT"));
  write_file("e/L/a.txt", "bystander");

  type_and_enter(start_rename(SIDE_LEFT), "C.TXT");
  EXPECT_EQ(field(), 0u);
  EXPECT_FALSE(exists("e/L/C.TXT"));
  EXPECT_EQ(read_file("e/L/a.txt"), "bystander");
}

// A typed path elsewhere would leave the listing showing a file not in it.
TEST_F(Rename, ANewNameOutsideTheDirectoryIsRefused) {
  write_file("e/L/A.TXT", "a");
  // The target folder has to exist, or the rename could fail merely for want of it and prove
  // nothing about the refusal.
  std::filesystem::create_directories(host("e/ELSE"));
  enter_directory(SIDE_LEFT, "E:\\L");
  select(SIDE_LEFT, "A.TXT");
  type_and_enter(start_rename(SIDE_LEFT), "E:\\ELSE\\A.TXT");
  EXPECT_TRUE(exists("e/L/A.TXT"));
  EXPECT_FALSE(exists("e/ELSE/A.TXT"));
  EXPECT_EQ(names(cnr(SIDE_LEFT)), (std::vector<std::string>{".", "A.TXT"}));
}

}  // namespace
}  // namespace mwtest
