// End-to-end: the keys of two-pane file tools on the real program under Xvfb,
// the keyboard alone from start to quit.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <string>

#include "e2e_harness.h"

using namespace e2e;

namespace {

class E2eKeys : public Road {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(Road::SetUp());
    write_file(right_ + "/a.txt", "alpha\n");
    write_file(right_ + "/b.txt", "beta\n");
  }

  // Down from the header: the first file alone is selected, in the list that has the focus.
  void select_first_file() {
    k_->key("Home");
    k_->key("Down");
  }
};

TEST_F(E2eKeys, CopyRenameDeleteAndQuitFromTheKeyboard) {
  ASSERT_NO_FATAL_FAILURE(start());

  // Main window, Tab to the left box, Enter; Tab to the main window and on
  // to the right box, Enter: the right list has the focus.
  ASSERT_NO_FATAL_FAILURE(load_both());

  // F5 copies the selected file to the other side.
  select_first_file();
  k_->key("F5");
  EXPECT_TRUE(wait_until([&] { return read_text(left_ + "/a.txt") == "alpha\n"; }, 5000)) << "F5 copied nothing";
  EXPECT_FALSE(file_exists(left_ + "/b.txt")) << "F5 copied a file that was not selected";

  // F2 opens the rename field holding the name with its stem selected: typed
  // text replaces the stem and the extension stays.
  k_->key("F2");
  k_->type("renamed");
  k_->key("Return");
  EXPECT_TRUE(wait_until([&] { return file_exists(right_ + "/renamed.txt"); }, 5000))
      << "F2 and a typed stem did not give renamed.txt";
  EXPECT_FALSE(file_exists(right_ + "/a.txt"));
  EXPECT_EQ(read_text(right_ + "/renamed.txt"), "alpha\n");

  // Delete deletes the selected file (b.txt is now the first); a question,
  // should the program ask one, is answered with Enter.
  select_first_file();
  const int before = k_->visible_windows();
  k_->key("Delete");
  wait_until([&] { return !file_exists(right_ + "/b.txt") || k_->visible_windows() > before; }, 5000);
  if (file_exists(right_ + "/b.txt") && k_->visible_windows() > before) k_->key("Return");
  EXPECT_TRUE(wait_until([&] { return !file_exists(right_ + "/b.txt"); }, 5000)) << "Delete deleted nothing";
  EXPECT_TRUE(file_exists(right_ + "/renamed.txt")) << "Delete took a file that was not selected";
  EXPECT_TRUE(file_exists(left_ + "/a.txt"));

  // Ctrl+Q ends the program normally.
  k_->key("ctrl+q");
  EXPECT_EQ(k_->wait_exit(10000), 0) << "Ctrl+Q did not end the program with status 0";
}

}  // namespace
