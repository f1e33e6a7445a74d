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

class E2eWork : public Road {
 protected:
  bool progress_shown() { return window_shown("Reading contents"); }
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
  ASSERT_NO_FATAL_FAILURE(start({left_, right_}));

  ASSERT_NO_FATAL_FAILURE(files_toggles({"c", "n"}));
  k_->key("Escape");  // the menu bar leaves its keyboard mode
  ASSERT_NO_FATAL_FAILURE(confirm_both("", "", 30000));
  ASSERT_TRUE(wait_until([&] { return !progress_shown(); }, 30000));
  ASSERT_NO_FATAL_FAILURE(menu_keys("alt+d", {"l"}));
  ASSERT_TRUE(wait_colour(true, DiffersRed, 10000)) << "only.txt was not marked";

  ASSERT_NO_FATAL_FAILURE(popup_on_differing("r"));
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
  quit_and_expect_zero();
}

}  // namespace
