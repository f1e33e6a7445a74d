// Compare refused because one side shows no folder: the note says which side,
// beside that side's box, not only a beep.
#include "main_window_fixture.h"

namespace mwtest {
namespace {

class CompareNote : public MainWindowTest {};

TEST_F(CompareNote, ASideWithoutAFolderIsNamed) {
  write_file("e/L/a.txt", "a");
  enter_directory(SIDE_LEFT, "E:\\L");
  compare_flags = COMPARE_NAME;
  dos::clear_beep_log();
  choose(IDM_COMPARE_LEFT);
  ASSERT_EQ(dos::beep_log().size(), 1u);
  const std::string note = "The right side shows no folder: choose one first";
  EXPECT_EQ(dos::beep_log().back().text, note);
  EXPECT_EQ(pm::balloon_text(), note);
  EXPECT_EQ(pm::balloon_near(), box(SIDE_RIGHT));
}

}  // namespace
}  // namespace mwtest
