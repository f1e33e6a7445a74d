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

class LinuxRoads : public Road {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(Road::SetUp());
    left_ = home_ + "/Left";
    // A twin of the left folder whose name differs only in letter case.
    twin_ = home_ + "/LEFT";
    for (const std::string& d : {left_, twin_}) ASSERT_EQ(mkdir(d.c_str(), 0755), 0) << d;
    write_file(left_ + "/same.txt", "hello\n");
    write_file(left_ + "/only.txt", "left only, longer than the rest\n");
    write_file(right_ + "/same.txt", "hello\n");
    write_file(twin_ + "/twin.txt", "a look-alike\n");
  }

  std::string config_ini() const { return home_ + "/.config/kelmo/KELMO.INI"; }

  std::string twin_;
};

// A new user with no profile types a host path and a "~" path; Compare Left
// marks the files. Quit keeps both folders, with their case, in
// ~/.config/kelmo; the next start shows them and Enter opens those very
// folders, not the look-alike LEFT.
TEST_F(LinuxRoads, HostPathsAtAFreshStartAndAgainAfterARestart) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(confirm_both(right_, "~/Left"));
  // The right side shows Left now: compare the left side (right_) against it.
  ASSERT_NO_FATAL_FAILURE(files_toggles({"n"}));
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
  ASSERT_NO_FATAL_FAILURE(files_toggles({"n"}));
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
