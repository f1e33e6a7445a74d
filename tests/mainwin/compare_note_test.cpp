// Compare refused because a box holds a folder that was typed but never
// opened: the note says so beside that box, not only a beep.
#include "main_window_fixture.h"

namespace mwtest {
namespace {

class CompareNote : public MainWindowTest {};

TEST_F(CompareNote, AnUnopenedBoxTextIsNamed) {
  write_file("e/L/a.txt", "a");
  write_file("e/R/a.txt", "a");
  enter_directory(SIDE_LEFT, "E:\\L");
  enter_directory(SIDE_RIGHT, "E:\\R");
  compare_flags = COMPARE_NAME;
  // The left box now names the right folder's listing, not yet opened there.
  WinSetWindowText(entry(SIDE_LEFT), "E:\\R");
  dos::clear_beep_log();
  choose(IDM_COMPARE_LEFT);
  ASSERT_EQ(dos::beep_log().size(), 1u);
  const std::string note = "E:\\R was typed but not opened: press Enter in its box first";
  EXPECT_EQ(dos::beep_log().back().text, note);
  EXPECT_EQ(pm::balloon_text(), note);
  EXPECT_EQ(pm::balloon_near(), box(SIDE_LEFT));
}

}  // namespace
}  // namespace mwtest
