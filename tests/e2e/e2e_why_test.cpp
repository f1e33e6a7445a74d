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

class E2eWhy : public Road {};

TEST_F(E2eWhy, CompareBothMarksBothPanesAndTheTipNamesBothSizes) {
  write_file(left_ + "/same.txt", "hello\n");
  write_file(right_ + "/same.txt", "hello\n");
  write_file(left_ + "/parser.py", std::string(12480, 'x'));
  write_file(right_ + "/parser.py", std::string(12502, 'x'));
  ASSERT_NO_FATAL_FAILURE(start({left_, right_}));
  ASSERT_TRUE(wait_colour(true, HeaderYellow, 30000)) << "left pane never showed its listing";
  ASSERT_TRUE(wait_colour(false, HeaderYellow, 30000)) << "right pane never showed its listing";

  // Files > on name, on size; then Directories > Compare Both.
  ASSERT_NO_FATAL_FAILURE(files_toggles({"n", "s"}));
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
  EXPECT_TRUE(window_named("size 12,502 here, 12,480 there", true)) << "no tip naming both sizes";
  k_->key("ctrl+q");
  EXPECT_EQ(k_->wait_exit(10000), 0);
}

}  // namespace
