// End-to-end: long work and the disk meet what the user is doing. A folder
// that changes on disk while the rename field is open is read again only once
// the field has closed; the field keeps the focus and every key typed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "e2e_harness.h"

using namespace e2e;

namespace {

const QColor HeaderYellow(0xf4, 0xc5, 0x42);
const QColor DiffersRed(0xd6, 0x30, 0x31);
const int Enough = 12;

class E2eWork : public ::testing::Test {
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
  int colour_in_pane(bool left, QColor colour) { return count_colour(screenshot(x_->display()), pane_area(left), colour); }
  bool wait_colour(bool left, QColor colour, int millis) {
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
  void menu_keys(const std::string& alt_key, const std::vector<std::string>& keys) {
    const int before = k_->visible_windows();
    k_->key(alt_key);
    ASSERT_TRUE(k_->wait_visible_windows(before + 1, 5000)) << alt_key << ": menu did not open";
    for (const std::string& key : keys) k_->key(key);
    ASSERT_TRUE(k_->wait_visible_windows(before, 5000)) << alt_key << ": menu stayed open";
  }
  bool progress_shown() {
    return !run("env DISPLAY=" + x_->display() + " xdotool search --onlyvisible --name 'Reading contents'").empty();
  }

  std::string root_, left_, right_, home_;
  std::unique_ptr<Xvfb> x_;
  std::unique_ptr<Kelmo> k_;
};

// With "on crc" on, the rename field is open on only.txt with "abc" typed over
// its stem; a large file is made in the folder. Its re-read must neither take
// the focus nor end the rename: nothing is renamed before Enter, and the keys typed
// after the change still reach the field.
TEST_F(E2eWork, ADiskChangeLeavesTheRenameFieldOpenAndTheNameAsTyped) {
  // The program reads holes as data: the sparse file below makes long work.
  setenv("KELMO_READ_HOLES", "1", 1);
  struct Unset {
    ~Unset() { unsetenv("KELMO_READ_HOLES"); }
  } unset;
  write_file(left_ + "/same.txt", "hello\n");
  write_file(right_ + "/same.txt", "hello\n");
  write_file(left_ + "/only.txt", "left only\n");
  k_ = std::make_unique<Kelmo>(x_->display(), home_, std::vector<std::string>{left_, right_});
  ASSERT_FALSE(k_->window().empty()) << "main window never showed\n" << k_->log();

  ASSERT_NO_FATAL_FAILURE(menu_keys("alt+f", {"c", "n", "Escape"}));
  k_->key("Escape");  // the menu bar leaves its keyboard mode
  k_->key("Tab");
  k_->key("Return");
  ASSERT_TRUE(wait_colour(true, HeaderYellow, 30000)) << "left pane never showed its listing";
  k_->key("Tab");
  k_->key("Tab");
  k_->key("Return");
  ASSERT_TRUE(wait_colour(false, HeaderYellow, 30000)) << "right pane never showed its listing";
  ASSERT_TRUE(wait_until([&] { return !progress_shown(); }, 30000));
  ASSERT_NO_FATAL_FAILURE(menu_keys("alt+d", {"l"}));
  ASSERT_TRUE(wait_colour(true, DiffersRed, 10000)) << "only.txt was not marked";

  const auto at = find_colour(true, DiffersRed);
  ASSERT_TRUE(at);
  k_->click(at->x(), at->y());
  const int before = k_->visible_windows();
  k_->key("shift+F10");
  ASSERT_TRUE(k_->wait_visible_windows(before + 1, 5000)) << "no popup menu opened";
  k_->key("r");
  ASSERT_TRUE(k_->wait_visible_windows(before, 5000)) << "popup menu stayed open";
  k_->type("abc");

  // The change makes the re-read long: 64 GiB (sparse) to read.
  write_file(left_ + "/fresh.bin", "x");
  ASSERT_EQ(truncate((left_ + "/fresh.bin").c_str(), 64LL << 30), 0);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_TRUE(file_exists(left_ + "/only.txt")) << "the rename ended before Enter";
  EXPECT_FALSE(file_exists(left_ + "/abc.txt"));

  k_->type("d");
  k_->key("Return");
  EXPECT_TRUE(wait_until([&] { return file_exists(left_ + "/abcd.txt"); }, 5000))
      << "the keys typed after the change did not reach the field";
  EXPECT_FALSE(file_exists(left_ + "/only.txt"));
  EXPECT_FALSE(file_exists(left_ + "/abc.txt"));
  // The change that waited is read now, and Escape stops that reading.
  EXPECT_TRUE(wait_until([&] { return progress_shown(); }, 10000)) << "the change that waited was never read";
  k_->key("Escape");
  EXPECT_TRUE(wait_until([&] { return !progress_shown(); }, 10000));
  EXPECT_TRUE(k_->running());
  const int open = k_->visible_windows();
  k_->key("alt+f");
  ASSERT_TRUE(k_->wait_visible_windows(open + 1, 5000)) << "the Files menu did not open";
  k_->key("q");
  EXPECT_EQ(k_->wait_exit(10000), 0);
}

}  // namespace
