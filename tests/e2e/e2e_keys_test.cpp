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

const QColor HeaderYellow(0xf4, 0xc5, 0x42);
const int Enough = 12;

std::string read_text(const std::string& path) {
  std::string out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

class E2eKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = make_temp_dir();
    ASSERT_FALSE(root_.empty());
    left_ = root_ + "/left";
    right_ = root_ + "/right";
    home_ = root_ + "/home";
    for (const std::string& d : {left_, right_, home_}) ASSERT_EQ(mkdir(d.c_str(), 0755), 0) << d;
    write_file(right_ + "/a.txt", "alpha\n");
    write_file(right_ + "/b.txt", "beta\n");
    x_ = std::make_unique<Xvfb>();
    ASSERT_TRUE(x_->ok()) << "Xvfb did not start within 15 s";
  }

  void TearDown() override {
    if (k_) {
      k_->wait_exit(0);
      const std::string log = k_->log();
      const std::string report = sanitizer_report(log);
      if (!report.empty())
        ADD_FAILURE() << "sanitizer report in the program's output: " << report.substr(0, report.find('\n'));
      if (HasFailure()) std::fprintf(stderr, "program output:\n%s\n", log.c_str());
    }
    k_.reset();
    x_.reset();
    remove_tree(root_);
  }

  bool pane_shows_header(bool left) {
    return wait_until(
        [&] {
          const Geometry g = k_->geometry();
          const int half = g.width / 2;
          const QRect area(left ? g.x : g.x + half, g.y + 50, half, g.height - 50);
          return count_colour(screenshot(x_->display()), area, HeaderYellow) >= Enough;
        },
        8000);
  }

  // Down from the header: the first file alone is selected, in the list that has the focus.
  void select_first_file() {
    k_->key("Home");
    k_->key("Down");
  }

  std::string root_, left_, right_, home_;
  std::unique_ptr<Xvfb> x_;
  std::unique_ptr<Kelmo> k_;
};

TEST_F(E2eKeys, CopyRenameDeleteAndQuitFromTheKeyboard) {
  k_ = std::make_unique<Kelmo>(x_->display(), home_, std::vector<std::string>{});
  ASSERT_FALSE(k_->window().empty()) << "main window never showed\n" << k_->log();

  // Main window, Tab to the left box, Enter; Tab to the main window and on
  // to the right box, Enter: the right list has the focus.
  k_->key("Tab");
  k_->type(drive_form(left_));
  k_->key("Return");
  ASSERT_TRUE(pane_shows_header(true)) << "left pane never showed its listing";
  k_->key("Tab");
  k_->key("Tab");
  k_->type(drive_form(right_));
  k_->key("Return");
  ASSERT_TRUE(pane_shows_header(false)) << "right pane never showed its listing";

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
