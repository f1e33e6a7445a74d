// Confirming a typed directory, loading it into a pane, the history lists,
// and dropping a directory again.
#include "main_window_fixture.h"

namespace mwtest {
namespace {

using Directories = MainWindowTest;

std::vector<std::string> with_header(std::vector<std::string> files) {
  files.insert(files.begin(), ".");
  return files;
}

TEST_F(Directories, RelativeNameLandsInTheSlotsDirectory) {
  write_file("e/WORK/DATA/one.txt", "1");
  write_file("e/WORK/DATA/two.txt", "22");
  std::filesystem::create_directories(host("e/WORK/DATA/sub"));
  set_slot(SIDE_LEFT, "E:\\WORK");

  enter_directory(SIDE_LEFT, "DATA");

  EXPECT_STREQ(PathSlots[SIDE_LEFT].path, "E:\\WORK\\DATA");
  EXPECT_EQ(PathSlots[SIDE_LEFT].drive, 5);
  // The box and its list show the folder as the host names it.
  EXPECT_EQ(items(box(SIDE_LEFT)), std::vector<std::string>{host("e/WORK/DATA")});
  EXPECT_EQ(text_of(box(SIDE_LEFT)), host("e/WORK/DATA"));
  EXPECT_EQ(names(cnr(SIDE_LEFT)), with_header({"one.txt", "two.txt"}));
  EXPECT_TRUE(focus_in(pane(SIDE_LEFT)) || focus_in(cnr(SIDE_LEFT)));
  EXPECT_FALSE(beeped());
}

TEST_F(Directories, LeadingBackslashTakesTheSlotsDrive) {
  write_file("d/TMP/x.txt", "x");
  set_slot(SIDE_RIGHT, "D:\\ELSEWHERE");
  enter_directory(SIDE_RIGHT, "\\TMP");
  EXPECT_STREQ(PathSlots[SIDE_RIGHT].path, "D:\\TMP");
  EXPECT_EQ(names(cnr(SIDE_RIGHT)), with_header({"x.txt"}));
}

TEST_F(Directories, FailedConfirmationBeepsEmptiesThePaneAndClearsTheSlot) {
  write_file("e/WORK/a.txt", "a");
  enter_directory(SIDE_LEFT, "E:\\WORK");
  ASSERT_EQ(names(cnr(SIDE_LEFT)), with_header({"a.txt"}));

  enter_directory(SIDE_LEFT, "E:\\MISSING");
  EXPECT_TRUE(beeped());
  EXPECT_TRUE(records(cnr(SIDE_LEFT)).empty());
  EXPECT_EQ(PathSlots[SIDE_LEFT].drive, 0);
  EXPECT_STREQ(PathSlots[SIDE_LEFT].dir, "");
  EXPECT_EQ(text_of(box(SIDE_LEFT)), "E:\\MISSING");

  // With the slot clear a relative name cannot be completed.
  dos::clear_beep_log();
  enter_directory(SIDE_LEFT, "WORK");
  EXPECT_TRUE(beeped());
  EXPECT_TRUE(records(cnr(SIDE_LEFT)).empty());
  EXPECT_EQ(items(box(SIDE_LEFT)), std::vector<std::string>{host("e/WORK")});
}

// Entered again, a listing is read afresh where the folder changed on disk.
TEST_F(Directories, SecondEntryIsListedOnceAndReadAgainWhereTheFolderChanged) {
  write_file("e/WORK/a.txt", "a");
  enter_directory(SIDE_LEFT, "e:\\work");
  ASSERT_EQ(names(cnr(SIDE_LEFT)), with_header({"a.txt"}));
  enter_directory(SIDE_LEFT, "E:\\");
  write_file("e/WORK/b.txt", "b");

  enter_directory(SIDE_LEFT, "E:\\WORK");
  EXPECT_EQ(items(box(SIDE_LEFT)), (std::vector<std::string>{host("e"), host("e/WORK")}));
  EXPECT_EQ(names(cnr(SIDE_LEFT)), with_header({"a.txt", "b.txt"}));
}

TEST_F(Directories, MarksSurviveOnlyWhileTheOtherSideShowsThePartner) {
  write_file("e/A/same.txt", "same");
  write_file("e/A/own.txt", "own");
  write_file("e/B/same.txt", "same");
  write_file("e/D/same.txt", "same");
  enter_directory(SIDE_LEFT, "E:\\A");
  enter_directory(SIDE_RIGHT, "E:\\B");
  choose(IDM_COMPARE_NAME);
  choose(IDM_COMPARE_LEFT);
  ASSERT_EQ(record_named(cnr(SIDE_LEFT), "same.txt")->status, static_cast<uint8_t>(FileStatus::matches));

  // The right side still shows E:\B: reloading the left keeps the marks.
  enter_directory(SIDE_LEFT, "E:\\A");
  EXPECT_EQ(record_named(cnr(SIDE_LEFT), "same.txt")->status, static_cast<uint8_t>(FileStatus::matches));
  EXPECT_EQ(record_named(cnr(SIDE_LEFT), "own.txt")->status, static_cast<uint8_t>(FileStatus::differs));

  enter_directory(SIDE_RIGHT, "E:\\D");
  enter_directory(SIDE_LEFT, "E:\\A");
  EXPECT_STREQ(find_dir(&DirRing, "E:\\A")->partner, "");
  for (const char* name : {"same.txt", "own.txt"}) {
    EXPECT_EQ(record_named(cnr(SIDE_LEFT), name)->status, static_cast<uint8_t>(FileStatus::unmarked)) << name;
    EXPECT_EQ(record_named(cnr(SIDE_LEFT), name)->icon, 0u) << name;
  }
}

TEST_F(Directories, RemoveRightForgetsTheDirectoryEverywhere) {
  write_file("e/B/b.txt", "b");
  enter_directory(SIDE_RIGHT, "E:\\B");
  ASSERT_EQ(names(cnr(SIDE_RIGHT)), with_header({"b.txt"}));

  choose(IDM_REMOVE_RIGHT);
  EXPECT_EQ(text_of(box(SIDE_RIGHT)), "");
  EXPECT_TRUE(items(box(SIDE_RIGHT)).empty());
  EXPECT_TRUE(records(cnr(SIDE_RIGHT)).empty());
  EXPECT_EQ(find_dir(&DirRing, "E:\\B"), nullptr);
  EXPECT_EQ(PathSlots[SIDE_RIGHT].drive, 0);
  EXPECT_TRUE(focus_in(box(SIDE_RIGHT)));
}

// Both panes show E:\A; dropping it on the left must not free the names the
// right pane still shows.
TEST_F(Directories, RemovingADirectoryTheOtherPaneShowsKeepsItsListing) {
  write_file("e/A/a.txt", "a");
  enter_directory(SIDE_LEFT, "E:\\A");
  enter_directory(SIDE_RIGHT, "E:\\A");
  choose(IDM_REMOVE_LEFT);
  EXPECT_TRUE(records(cnr(SIDE_LEFT)).empty());
  EXPECT_EQ(names(cnr(SIDE_RIGHT)), with_header({"a.txt"}));
  choose(IDM_COMPARE_NAME);
  enter_directory(SIDE_LEFT, "E:\\A");
  choose(IDM_COMPARE_RIGHT);
  EXPECT_EQ(names(cnr(SIDE_RIGHT)), with_header({"a.txt"}));
  EXPECT_EQ(record_named(cnr(SIDE_RIGHT), "a.txt")->status, static_cast<uint8_t>(FileStatus::matches));
}

// Right after a load the cursor is on the first record, so the first key
// moves from there: Ctrl+End reaches the last file at once.
TEST_F(Directories, TheFirstKeyAfterALoadActs) {
  for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) write_file(std::string("e/K/") + name, name);
  auto cursored = [&](int side) -> std::string {
    MRESULT r = WinSendMsg(cnr(side), CM_QUERYRECORDEMPHASIS, MPFROMLONG(CMA_FIRST), MPFROMSHORT(CRA_CURSORED));
    auto* record = static_cast<PaneRecord*>(PVOIDFROMMR(r));
    return record && LONGFROMMR(r) != 0xFFFFFFFFu && record->core.pszText ? record->core.pszText : "(none)";
  };
  struct FirstKey {
    int key;
    int modifiers;
    const char* reaches;
  };
  for (const FirstKey& first : {FirstKey{0x01000015 /* Qt::Key_Down */, 0, "a.txt"},
                                FirstKey{0x01000011 /* Qt::Key_End */, 0x04000000 /* Qt::ControlModifier */, "d.txt"}}) {
    SCOPED_TRACE(first.reaches);
    enter_directory(SIDE_LEFT, "E:\\K");
    ASSERT_TRUE(focus_in(pane(SIDE_LEFT)) || focus_in(cnr(SIDE_LEFT)));
    EXPECT_EQ(cursored(SIDE_LEFT), ".");
    pm::press_key(0, first.key, first.modifiers);
    pm::run_until_idle();
    EXPECT_EQ(cursored(SIDE_LEFT), first.reaches);
  }
  // Loading the other pane leaves this one's cursor where it is.
  enter_directory(SIDE_RIGHT, "E:\\K");
  EXPECT_EQ(cursored(SIDE_LEFT), "d.txt");
  EXPECT_EQ(cursored(SIDE_RIGHT), ".");
}

}  // namespace
}  // namespace mwtest
