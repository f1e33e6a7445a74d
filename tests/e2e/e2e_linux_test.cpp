// End-to-end roads of a Linux desktop user: host paths typed into the boxes
// at a fresh start, host folders on the command line, and folders that come
// back after a restart with their letter case, beside a case twin.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <optional>

#include "e2e_harness.h"

using namespace e2e;

namespace {

const QColor HeaderYellow(0xf4, 0xc5, 0x42);
const QColor DiffersRed(0xd6, 0x30, 0x31);
const QColor MatchesGreen(0x2e, 0x9e, 0x44);
const int Enough = 12;  // pixels of a colour that make an icon, not a stray edge

class LinuxRoads : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = make_temp_dir();
    ASSERT_FALSE(root_.empty());
    home_ = root_ + "/home";
    left_ = home_ + "/Left";
    right_ = root_ + "/right";
    // A twin of the left folder whose name differs only in letter case.
    twin_ = home_ + "/LEFT";
    for (const std::string& d : {home_, left_, right_, twin_}) ASSERT_EQ(mkdir(d.c_str(), 0755), 0) << d;
    write_file(left_ + "/same.txt", "hello\n");
    write_file(left_ + "/only.txt", "left only, longer than the rest\n");
    write_file(right_ + "/same.txt", "hello\n");
    write_file(twin_ + "/twin.txt", "a look-alike\n");
    x_ = std::make_unique<Xvfb>();
    ASSERT_TRUE(x_->ok()) << "Xvfb did not start within 15 s";
  }

  void TearDown() override {
    if (k_) {
      k_->wait_exit(0);
      const std::string log = k_->log();
      const std::string report = sanitizer_report(log);
      if (!report.empty()) ADD_FAILURE() << "sanitizer report in the program's output: " << report.substr(0, report.find('\n'));
      if (HasFailure()) std::fprintf(stderr, "program output:\n%s\n", log.c_str());
    }
    k_.reset();
    x_.reset();
    remove_tree(root_);
  }

  // Starts the program in its home, which is also its start folder.
  void start(const std::vector<std::string>& args = {}) {
    k_.reset();
    k_ = std::make_unique<Kelmo>(x_->display(), home_, args);
    ASSERT_FALSE(k_->window().empty()) << "main window never showed\n" << k_->log();
  }

  QRect pane_area(bool left) {
    const Geometry g = k_->geometry();
    const int half = g.width / 2;
    return QRect(left ? g.x : g.x + half, g.y + 50, half, g.height - 50);
  }
  bool wait_colour(bool left, QColor colour, int millis = 8000) {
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

  void open_menu(const std::string& alt_key) {
    const int before = k_->visible_windows();
    k_->key(alt_key);
    ASSERT_TRUE(k_->wait_visible_windows(before + 1, 5000)) << alt_key << ": menu did not open";
  }
  void choose(const std::string& alt_key, const std::string& item) {
    const int before = k_->visible_windows();
    ASSERT_NO_FATAL_FAILURE(open_menu(alt_key));
    k_->key(item);
    ASSERT_TRUE(k_->wait_visible_windows(before, 5000)) << alt_key << " " << item << ": menu stayed open";
  }

  // Tab from the main window into the left box and confirm (typing text
  // first, unless empty); Tab, Tab into the right box and the same there.
  void confirm_both(const std::string& left_text, const std::string& right_text) {
    k_->key("Tab");
    if (!left_text.empty()) k_->type(left_text);
    k_->key("Return");
    ASSERT_TRUE(wait_colour(true, HeaderYellow)) << "left pane never showed its listing";
    k_->key("Tab");
    k_->key("Tab");
    if (!right_text.empty()) k_->type(right_text);
    k_->key("Return");
    ASSERT_TRUE(wait_colour(false, HeaderYellow)) << "right pane never showed its listing";
  }

  // Files > "on name": the item keeps the menu open, Escape closes it.
  void name_on() {
    const int before = k_->visible_windows();
    ASSERT_NO_FATAL_FAILURE(open_menu("alt+f"));
    k_->key("n");
    k_->key("Escape");
    ASSERT_TRUE(k_->wait_visible_windows(before, 5000)) << "Escape did not close the Files menu";
  }

  // Compare Left with "on name" turned on; only.txt differs, same.txt matches.
  void compare_left() {
    ASSERT_NO_FATAL_FAILURE(name_on());
    ASSERT_NO_FATAL_FAILURE(choose("alt+d", "l"));
    ASSERT_TRUE(wait_colour(true, DiffersRed)) << "no differs mark in the left pane after Compare Left";
    ASSERT_TRUE(wait_colour(true, MatchesGreen)) << "no matches mark in the left pane after Compare Left";
  }

  void quit_and_expect_zero() {
    ASSERT_NO_FATAL_FAILURE(open_menu("alt+f"));
    k_->key("q");
    EXPECT_EQ(k_->wait_exit(10000), 0) << "Files > Quit did not end the program with status 0";
  }

  std::string config_ini() const { return home_ + "/.config/kelmo/KELMO.INI"; }

  std::string root_, home_, left_, right_, twin_;
  std::unique_ptr<Xvfb> x_;
  std::unique_ptr<Kelmo> k_;
};

// A new user with no profile types a host path and a "~" path; Compare Left
// marks the files. Quit keeps both folders, with their case, in
// ~/.config/kelmo; the next start shows them and Enter opens those very
// folders, not the look-alike LEFT.
TEST_F(LinuxRoads, HostPathsAtAFreshStartAndAgainAfterARestart) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(confirm_both(right_, "~/Left"));
  // The right side shows Left now: compare the left side (right_) against it.
  ASSERT_NO_FATAL_FAILURE(name_on());
  ASSERT_NO_FATAL_FAILURE(choose("alt+d", "l"));
  EXPECT_TRUE(wait_colour(true, MatchesGreen)) << "same.txt of " << right_ << " not marked as matching";
  // And the other way: Left's only.txt differs.
  ASSERT_NO_FATAL_FAILURE(choose("alt+d", "r"));
  EXPECT_TRUE(wait_colour(false, DiffersRed)) << "only.txt of Left not marked as differing";
  EXPECT_TRUE(wait_colour(false, MatchesGreen)) << "same.txt of Left not marked as matching";
  quit_and_expect_zero();

  EXPECT_FALSE(file_exists(home_ + "/KELMO.INI")) << "the profile went into the start folder";
  ASSERT_TRUE(file_exists(config_ini())) << "no profile in ~/.config/kelmo";
  auto p = read_profile(config_ini())["KELMO"];
  EXPECT_EQ(p["LDIR"], right_);
  EXPECT_EQ(p["RDIR"], left_) << "the folder is kept as its host path with its case";

  // Second run: Enter in each box opens the kept folders.
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(confirm_both("", ""));
  ASSERT_NO_FATAL_FAILURE(name_on());
  ASSERT_NO_FATAL_FAILURE(choose("alt+d", "r"));
  EXPECT_TRUE(wait_colour(false, DiffersRed)) << "the right pane does not show Left after the restart";
  EXPECT_TRUE(wait_colour(false, MatchesGreen)) << "the right pane does not show Left after the restart";
  quit_and_expect_zero();
  p = read_profile(config_ini())["KELMO"];
  EXPECT_EQ(p["RDIR"], left_);
}

// Host folders on the command line show at once; F5 copies the clicked file
// across. A run with arguments saves nothing and leaves no profile.
TEST_F(LinuxRoads, CommandLineFoldersShowAtOnceAndCopyWorks) {
  ASSERT_NO_FATAL_FAILURE(start({left_, right_}));
  EXPECT_TRUE(wait_colour(true, HeaderYellow)) << "left listing not shown without a key";
  EXPECT_TRUE(wait_colour(false, HeaderYellow)) << "right listing not shown without a key";
  ASSERT_NO_FATAL_FAILURE(compare_left());

  const auto at = find_colour(true, DiffersRed);
  ASSERT_TRUE(at) << "only.txt's mark not found";
  k_->click(at->x(), at->y());
  k_->key("F5");
  EXPECT_TRUE(wait_until([&] { return file_exists(right_ + "/only.txt"); }, 8000)) << "F5 did not copy only.txt";
  quit_and_expect_zero();
  EXPECT_FALSE(file_exists(home_ + "/KELMO.INI"));
  EXPECT_FALSE(file_exists(config_ini())) << "a run that saves nothing left a profile";
}

}  // namespace
