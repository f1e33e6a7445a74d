// End-to-end road of trees: two folders compared with everything below them,
// and a copy into a folder the other side lacks.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <optional>

#include "e2e_harness.h"

using namespace e2e;

namespace {

const QColor HeaderYellow(0xf4, 0xc5, 0x42);
const QColor DiffersRed(0xd6, 0x30, 0x31);
const QColor MatchesGreen(0x2e, 0x9e, 0x44);
const int Enough = 12;

class E2eTrees : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = make_temp_dir();
    ASSERT_FALSE(root_.empty());
    left_ = root_ + "/left";
    right_ = root_ + "/right";
    home_ = root_ + "/home";
    std::filesystem::create_directories(left_ + "/a/b");
    std::filesystem::create_directories(right_ + "/a");
    std::filesystem::create_directories(home_);
    // Two folders down on the left only; one file equal on both sides.
    write_file(left_ + "/a/b/deep.txt", "only on the left, two folders down\n");
    write_file(left_ + "/a/same.txt", "same\n");
    write_file(right_ + "/a/same.txt", "same\n");
    chmod((left_ + "/a/b").c_str(), 0750);
    x_ = std::make_unique<Xvfb>();
    ASSERT_TRUE(x_->ok()) << "Xvfb did not start within 15 s";
  }
  void TearDown() override {
    if (k_) {
      k_->wait_exit(0);
      const std::string log = k_->log();
      const std::string report = sanitizer_report(log);
      if (!report.empty()) ADD_FAILURE() << "sanitizer report: " << report.substr(0, report.find('\n'));
      if (HasFailure()) std::fprintf(stderr, "program output:\n%s\n", log.c_str());
    }
    k_.reset();
    x_.reset();
    remove_tree(root_);
  }

  QRect pane_area(bool left) {
    const Geometry g = k_->geometry();
    const int half = g.width / 2;
    return QRect(left ? g.x : g.x + half, g.y + 50, half, g.height - 50);
  }
  int colour_in_pane(bool left, QColor colour) { return count_colour(screenshot(x_->display()), pane_area(left), colour); }
  bool wait_colour(bool left, QColor colour, int millis = 8000) {
    return wait_until([&] { return colour_in_pane(left, colour) >= Enough; }, millis);
  }
  std::optional<QPoint> find_colour(bool left, QColor colour) {
    const QImage img = screenshot(x_->display());
    const QRect r = pane_area(left).intersected(img.rect());
    long sx = 0, sy = 0, n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left(); x <= r.right(); ++x)
        if (count_colour(img, QRect(x, y, 1, 1), colour) == 1) {
          sx += x;
          sy += y;
          ++n;
        }
    if (n < Enough) return std::nullopt;
    return QPoint(static_cast<int>(sx / n), static_cast<int>(sy / n));
  }
  void open_menu(const std::string& alt_key) {
    const int before = k_->visible_windows();
    k_->key(alt_key);
    ASSERT_TRUE(k_->wait_visible_windows(before + 1, 5000)) << alt_key << ": menu did not open";
  }
  void choose(const std::string& alt_key, const std::string& item) {
    const int before = k_->visible_windows();
    open_menu(alt_key);
    k_->key(item);
    ASSERT_TRUE(k_->wait_visible_windows(before, 5000)) << alt_key << " " << item << ": menu stayed open";
  }

  std::string root_, left_, right_, home_;
  std::unique_ptr<Xvfb> x_;
  std::unique_ptr<Kelmo> k_;
};

TEST_F(E2eTrees, CompareMarksAFileTwoFoldersDownAndCopyMakesItsFolder) {
  k_ = std::make_unique<Kelmo>(x_->display(), home_, std::vector<std::string>{});
  ASSERT_FALSE(k_->window().empty()) << "main window never showed\n" << k_->log();

  // "on name" and "with subfolders" in one open Files menu.
  const int before = k_->visible_windows();
  ASSERT_NO_FATAL_FAILURE(open_menu("alt+f"));
  k_->key("n");
  k_->key("b");
  k_->key("Escape");
  ASSERT_TRUE(k_->wait_visible_windows(before, 5000));
  k_->key("Escape");  // the menu bar leaves its keyboard mode

  k_->key("Tab");
  k_->type(drive_form(left_));
  k_->key("Return");
  ASSERT_TRUE(wait_colour(true, HeaderYellow)) << "left pane never showed its listing";
  k_->key("Tab");
  k_->key("Tab");
  k_->type(drive_form(right_));
  k_->key("Return");
  ASSERT_TRUE(wait_colour(false, HeaderYellow)) << "right pane never showed its listing";

  // The top folders hold no file: any mark is of a file below them.
  ASSERT_NO_FATAL_FAILURE(choose("alt+d", "l"));
  ASSERT_TRUE(wait_colour(true, DiffersRed)) << "the file two folders down was not marked differing";
  ASSERT_TRUE(wait_colour(true, MatchesGreen)) << "the file one folder down was not marked matching";

  const auto at = find_colour(true, DiffersRed);
  ASSERT_TRUE(at);
  k_->click(at->x(), at->y());
  const int shown = k_->visible_windows();
  k_->key("shift+F10");
  ASSERT_TRUE(k_->wait_visible_windows(shown + 1, 5000)) << "no popup menu opened";
  k_->key("c");
  ASSERT_TRUE(wait_until([&] { return file_exists(right_ + "/a/b/deep.txt"); }, 5000)) << "copy did not make a/b";
  struct stat st {};
  ASSERT_EQ(stat((right_ + "/a/b").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u) << "the made folder did not take the source folder's permissions";
  EXPECT_TRUE(file_exists(left_ + "/a/b/deep.txt"));

  ASSERT_NO_FATAL_FAILURE(open_menu("alt+f"));
  k_->key("q");
  EXPECT_EQ(k_->wait_exit(10000), 0);
}

}  // namespace
