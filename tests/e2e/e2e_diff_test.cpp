// End-to-end: a changed text file's differences. After Compare Left marks it,
// the popup's "Show differences" opens the side-by-side window, Escape closes
// it, and Enter on the marked file opens it again.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <optional>
#include <vector>

#include "e2e_harness.h"

using namespace e2e;

namespace {

class E2eDiff : public Road {
 protected:
  void TearDown() override {
    if (k_) {
      k_->key("ctrl+q");
      k_->wait_exit(10000);
    }
    Road::TearDown();
  }
  bool diff_window_shown() { return window_shown("Differences: notes.txt"); }
};

TEST_F(E2eDiff, ShowDifferencesOpensTheSideBySideWindowAndEscapeClosesIt) {
  write_file(left_ + "/notes.txt", "first\nsecond\nthird\n");
  write_file(right_ + "/notes.txt", "first\nthe second, longer\nthird\nfourth\n");
  ASSERT_NO_FATAL_FAILURE(start({left_, right_}));

  // Compare on size as well as name: the two versions differ in size.
  ASSERT_NO_FATAL_FAILURE(files_toggles({"s"}));
  k_->key("Escape");  // the menu bar leaves its keyboard mode
  ASSERT_NO_FATAL_FAILURE(confirm_both("", "", 30000));
  ASSERT_NO_FATAL_FAILURE(menu_keys("alt+d", {"l"}));
  ASSERT_TRUE(wait_colour(true, DiffersRed, 10000)) << "notes.txt was not marked";

  const auto at = find_colour(true, DiffersRed);
  ASSERT_TRUE(at);
  ASSERT_GE(open_popup_on(DiffersRed), 0);
  k_->key("s");
  ASSERT_TRUE(wait_until([&] { return diff_window_shown(); }, 10000)) << "no differences window";
  k_->key("F7");
  k_->key("Escape");
  ASSERT_TRUE(wait_until([&] { return !diff_window_shown(); }, 5000)) << "Escape left the window open";

  // Enter on the marked file in the list opens it again.
  k_->click(at->x(), at->y());
  k_->key("Return");
  ASSERT_TRUE(wait_until([&] { return diff_window_shown(); }, 10000)) << "Enter opened no differences window";
  k_->key("Escape");
  ASSERT_TRUE(wait_until([&] { return !diff_window_shown(); }, 5000));
  EXPECT_TRUE(k_->running());
}

}  // namespace
