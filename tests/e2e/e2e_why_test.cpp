// End-to-end: Directories > Compare Both marks both panes in one step, and the
// tip of a file of another size names both sizes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e_harness.h"

using namespace e2e;

namespace {

const QColor HeaderYellow(0xf4, 0xc5, 0x42);
const QColor DiffersRed(0xd6, 0x30, 0x31);
const int Enough = 12;

class E2eWhy : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = make_temp_dir();
    ASSERT_FALSE(root_.empty());
    left_ = root_ + "/left";
    right_ = root_ + "/right";
    home_ = root_ + "/home";
    for (const std::string& d : {left_, right_, home_}) ASSERT_EQ(mkdir(d.c_str(), 0755), 0) << d;
    x_ = std::make_unique<Xvfb>();
    ASSERT_TRUE(x_->ok()) << "Xvfb did not start within 15 s";
  }
  void TearDown() override {
    if (k_) {
      k_->wait_exit(0);
      const std::string report = sanitizer_report(k_->log());
      if (!report.empty()) ADD_FAILURE() << "sanitizer report: " << report.substr(0, report.find('\n'));
      if (HasFailure()) std::fprintf(stderr, "program output:\n%s\n", k_->log().c_str());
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
  bool wait_colour(bool left, QColor colour, int millis) {
    return wait_until([&] { return count_colour(screenshot(x_->display()), pane_area(left), colour) >= Enough; },
                      millis);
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
  void menu_keys(const std::string& alt_key, const std::vector<std::string>& keys) {
    const int before = k_->visible_windows();
    k_->key(alt_key);
    ASSERT_TRUE(k_->wait_visible_windows(before + 1, 5000)) << alt_key << ": menu did not open";
    for (const std::string& key : keys) k_->key(key);
    ASSERT_TRUE(k_->wait_visible_windows(before, 5000)) << alt_key << ": menu stayed open";
  }
  // A shown window whose title holds the text: the tip of a record is titled with its words.
  bool window_titled(const std::string& text, int millis) {
    const std::string cmd = "env DISPLAY=" + x_->display() + " xdotool search --onlyvisible --name " + quote(text);
    return wait_until([&] { return !run(cmd).empty(); }, millis);
  }

  std::string root_, left_, right_, home_;
  std::unique_ptr<Xvfb> x_;
  std::unique_ptr<Kelmo> k_;
};

TEST_F(E2eWhy, CompareBothMarksBothPanesAndTheTipNamesBothSizes) {
  write_file(left_ + "/same.txt", "hello\n");
  write_file(right_ + "/same.txt", "hello\n");
  write_file(left_ + "/parser.py", std::string(12480, 'x'));
  write_file(right_ + "/parser.py", std::string(12502, 'x'));
  k_ = std::make_unique<Kelmo>(x_->display(), home_, std::vector<std::string>{left_, right_});
  ASSERT_FALSE(k_->window().empty()) << "main window never showed\n" << k_->log();
  ASSERT_TRUE(wait_colour(true, HeaderYellow, 30000)) << "left pane never showed its listing";
  ASSERT_TRUE(wait_colour(false, HeaderYellow, 30000)) << "right pane never showed its listing";

  // Files > on name, on size; then Directories > Compare Both.
  ASSERT_NO_FATAL_FAILURE(menu_keys("alt+f", {"n", "s", "Escape"}));
  k_->key("Escape");  // the menu bar leaves its keyboard mode
  ASSERT_NO_FATAL_FAILURE(menu_keys("alt+d", {"b"}));
  EXPECT_TRUE(wait_colour(true, DiffersRed, 10000)) << "the left pane was not marked";
  EXPECT_TRUE(wait_colour(false, DiffersRed, 10000)) << "the right pane was not marked";

  // The pointer resting on parser.py's record shows its reason.
  const auto at = find_colour(false, DiffersRed);
  ASSERT_TRUE(at);
  run("env DISPLAY=" + x_->display() + " xdotool mousemove " + std::to_string(at->x() + 40) + " " +
      std::to_string(at->y()) + " sleep 0.2 mousemove " + std::to_string(at->x() + 44) + " " +
      std::to_string(at->y() + 1));
  EXPECT_TRUE(window_titled("size 12,502 here, 12,480 there", 8000)) << "no tip naming both sizes";
  k_->key("ctrl+q");
  EXPECT_EQ(k_->wait_exit(10000), 0);
}

}  // namespace
