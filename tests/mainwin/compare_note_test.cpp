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

// The other folder went away before Compare could read its contents: the note
// names that folder, beside its box.
TEST_F(CompareNote, AFolderThatCannotBeReadIsNamed) {
  write_file("e/L/a.txt", "a");
  write_file("e/R/a.txt", "a");
  enter_directory(SIDE_LEFT, "E:\\L");
  enter_directory(SIDE_RIGHT, "E:\\R");
  std::filesystem::remove_all(host("e/R"));
  compare_flags = COMPARE_NAME | COMPARE_CRC;
  dos::clear_beep_log();
  choose(IDM_COMPARE_LEFT);
  ASSERT_FALSE(dos::beep_log().empty());
  const std::string note = "The folder " + host("e/R") + " is gone or can no longer be read";
  EXPECT_EQ(dos::beep_log().back().text, note);
  EXPECT_EQ(pm::balloon_text(), note);
  EXPECT_EQ(pm::balloon_near(), box(SIDE_RIGHT));
}

}  // namespace
}  // namespace mwtest
