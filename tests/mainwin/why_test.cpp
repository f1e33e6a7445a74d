// The panes say why: each pane's title counts its files by mark and gives the
// reason of the record under the cursor, records have tips, Compare Both marks
// both panes at once, and Compare with nothing to compare on says so.
#include <chrono>
#include <functional>
#include <thread>

#include "main_window_fixture.h"

namespace mwtest {
namespace {

class Why : public MainWindowTest {
 protected:
  // The two lines of a pane's title: the counts, then the cursor's record.
  std::string title(int side) {
    CNRINFO info{};
    WinSendMsg(cnr(side), CM_QUERYCNRINFO, MPFROMP(&info), MPFROMLONG(sizeof info));
    return info.pszCnrTitle ? info.pszCnrTitle : "";
  }
  std::string counts(int side) { return title(side).substr(0, title(side).find('\n')); }
  std::string cursor_line(int side) {
    const std::string t = title(side);
    return t.find('\n') == std::string::npos ? "" : t.substr(t.find('\n') + 1);
  }
  // What the pane answers when its container asks for a record's tip.
  std::string tip(int side, const char* name) {
    PaneRecord* r = record_named(cnr(side), name);
    if (!r) return "(no record)";
    char text[512] = "";
    CNRTIPTEXT ask{cnr(side), &r->core, text, sizeof text};
    MRESULT shown = WinSendMsg(pane(side), WM_CONTROL, MPFROM2SHORT(FID_CLIENT, CN_QUERYTIP), MPFROMP(&ask));
    return shown ? text : "(none)";
  }
  void put_cursor(int side, const char* name) {
    PaneRecord* r = record_named(cnr(side), name);
    ASSERT_NE(r, nullptr) << name;
    WinSendMsg(cnr(side), CM_SETRECORDEMPHASIS, MPFROMP(r), MPFROM2SHORT(TRUE, CRA_CURSORED));
    pm::run_until_idle();
  }
  uint8_t mark(int side, const char* name) {
    PaneRecord* r = record_named(cnr(side), name);
    return r ? r->status : 0;
  }
  static bool wait_until(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      pm::run_until_idle();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }
  void two_folders() {
    write_file("e/L/a.txt", "same");
    write_file("e/L/b.txt", "left, longer");
    write_file("e/L/only.txt", "only left");
    write_file("e/R/a.txt", "same");
    write_file("e/R/b.txt", "right");
    write_file("e/R/r.txt", "only right");
    enter_directory(SIDE_LEFT, "E:\\L");
    enter_directory(SIDE_RIGHT, "E:\\R");
  }
};

const uint8_t SAME = static_cast<uint8_t>(FileStatus::matches);
const uint8_t DIFFERS = static_cast<uint8_t>(FileStatus::differs);
const uint8_t UNMARKED = static_cast<uint8_t>(FileStatus::unmarked);

TEST_F(Why, CompareBothMarksBothPanesAndTheCountsFollow) {
  two_folders();
  compare_flags = COMPARE_NAME | COMPARE_SIZE;
  EXPECT_EQ(counts(SIDE_LEFT), "3 files");
  EXPECT_EQ(counts(SIDE_RIGHT), "3 files");
  choose(IDM_COMPARE_BOTH);
  EXPECT_FALSE(beeped());
  for (int side : {SIDE_LEFT, SIDE_RIGHT}) {
    EXPECT_EQ(mark(side, "a.txt"), SAME);
    EXPECT_EQ(mark(side, "b.txt"), DIFFERS);
    EXPECT_EQ(counts(side), "3 files: 1 the same, 1 differs, 1 only here") << side;
  }
  EXPECT_EQ(mark(SIDE_LEFT, "only.txt"), DIFFERS);
  EXPECT_EQ(mark(SIDE_RIGHT, "r.txt"), DIFFERS);

  // After an action: the copy is listed on the right, not compared.
  select(SIDE_LEFT, "only.txt");
  WinSendMsg(pane(SIDE_LEFT), UM_COPYSELECTED, MPVOID, MPVOID);
  pm::run_until_idle();
  ASSERT_EQ(read_file("e/R/only.txt"), "only left");
  EXPECT_EQ(counts(SIDE_RIGHT), "4 files: 1 the same, 1 differs, 1 only here, 1 not compared");
  EXPECT_EQ(counts(SIDE_LEFT), "3 files: 1 the same, 1 differs, 1 only here");

  // After a re-read of a change on disk: unchanged files keep their marks and
  // their reasons, the new file is not compared.
  write_file("e/L/new.txt", "new");
  EXPECT_TRUE(wait_until([&] { return record_named(cnr(SIDE_LEFT), "new.txt") != nullptr; }));
  EXPECT_EQ(counts(SIDE_LEFT), "4 files: 1 the same, 1 differs, 1 only here, 1 not compared");
  EXPECT_EQ(tip(SIDE_LEFT, "only.txt"), "only here");

  // Compare Left alone leaves the right pane's marks as they are.
  choose(IDM_COMPARE_LEFT);
  EXPECT_EQ(counts(SIDE_LEFT), "4 files: 2 the same, 1 differs, 1 only here");  // only.txt has its copy now
  EXPECT_EQ(counts(SIDE_RIGHT), "4 files: 1 the same, 1 differs, 1 only here, 1 not compared");
  choose(IDM_REMOVE_LEFT);
  EXPECT_EQ(counts(SIDE_LEFT), "");
}

TEST_F(Why, TitleAndTipsGiveTheReasonWithBothValues) {
  two_folders();
  compare_flags = COMPARE_NAME | COMPARE_SIZE;
  EXPECT_EQ(tip(SIDE_LEFT, "b.txt"), "not compared");
  choose(IDM_COMPARE_BOTH);
  put_cursor(SIDE_LEFT, "b.txt");
  EXPECT_EQ(cursor_line(SIDE_LEFT), "b.txt: size 12 here, 5 there");
  put_cursor(SIDE_LEFT, "a.txt");
  EXPECT_EQ(cursor_line(SIDE_LEFT), "a.txt: the same on name and size");
  EXPECT_EQ(tip(SIDE_RIGHT, "b.txt"), "size 5 here, 12 there");
  EXPECT_EQ(tip(SIDE_RIGHT, "r.txt"), "only here");
  EXPECT_EQ(tip(SIDE_RIGHT, "."), "3 files: 1 the same, 1 differs, 1 only here");
  // The words name the compare flags of the comparison, not those ticked since.
  compare_flags = COMPARE_NAME | COMPARE_DATE | COMPARE_SIZE;
  EXPECT_EQ(tip(SIDE_LEFT, "a.txt"), "the same on name and size");

  // The size column holds each file's size; the header shows none.
  EXPECT_EQ(record_named(cnr(SIDE_LEFT), "b.txt")->size, 12);
  EXPECT_LT(record_named(cnr(SIDE_LEFT), ".")->size, 0);
}

// A renamed file is marked against the other listing again, with its reason,
// and the counts follow.
TEST_F(Why, ARenamedFileSaysWhyItDiffers) {
  two_folders();
  compare_flags = COMPARE_NAME | COMPARE_SIZE;
  choose(IDM_COMPARE_BOTH);
  select(SIDE_LEFT, "b.txt");
  HWND field = start_rename(SIDE_LEFT);
  ASSERT_NE(field, 0u);
  pm::type_text(field, "z.txt");
  pm::press_key(field, KEY_RETURN);
  pm::run_until_idle();
  ASSERT_TRUE(exists("e/L/z.txt"));
  EXPECT_EQ(tip(SIDE_LEFT, "z.txt"), "only here");
  EXPECT_EQ(counts(SIDE_LEFT), "3 files: 1 the same, 2 only here");
}

TEST_F(Why, CompareWithNothingToCompareOnSaysSo) {
  two_folders();
  compare_flags = 0;
  const std::string note = "Nothing to compare on: tick at least one of Files > on name, on date, on size, on crc";
  for (USHORT command : {IDM_COMPARE_LEFT, IDM_COMPARE_BOTH}) {
    SCOPED_TRACE(command);
    dos::clear_beep_log();
    choose(command);
    ASSERT_EQ(dos::beep_log().size(), 1u);
    EXPECT_EQ(dos::beep_log().back().text, note);
    EXPECT_EQ(pm::balloon_text(), note);
    EXPECT_EQ(pm::balloon_near(), pane(SIDE_LEFT));
    EXPECT_EQ(mark(SIDE_LEFT, "b.txt"), UNMARKED);
    EXPECT_EQ(mark(SIDE_RIGHT, "b.txt"), UNMARKED);
  }
  // Compare Both with one side empty is refused once, naming that side.
  choose(IDM_REMOVE_RIGHT);
  compare_flags = COMPARE_NAME;
  dos::clear_beep_log();
  choose(IDM_COMPARE_BOTH);
  ASSERT_EQ(dos::beep_log().size(), 1u);
  EXPECT_EQ(dos::beep_log().back().text, "The right side shows no folder: choose one first");
  EXPECT_EQ(mark(SIDE_LEFT, "b.txt"), UNMARKED);
}

}  // namespace
}  // namespace mwtest
