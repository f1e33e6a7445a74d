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

class E2eTrees : public Road {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(Road::SetUp());
    std::filesystem::create_directories(left_ + "/a/b");
    std::filesystem::create_directories(right_ + "/a");
    // Two folders down on the left only; one file equal on both sides.
    write_file(left_ + "/a/b/deep.txt", "only on the left, two folders down\n");
    write_file(left_ + "/a/same.txt", "same\n");
    write_file(right_ + "/a/same.txt", "same\n");
    chmod((left_ + "/a/b").c_str(), 0750);
  }
};

TEST_F(E2eTrees, CompareMarksAFileTwoFoldersDownAndCopyMakesItsFolder) {
  ASSERT_NO_FATAL_FAILURE(start());

  // "on name" and "with subfolders" in one open Files menu.
  ASSERT_NO_FATAL_FAILURE(files_toggles({"n", "b"}));
  k_->key("Escape");  // the menu bar leaves its keyboard mode
  ASSERT_NO_FATAL_FAILURE(load_both());

  // The top folders hold no file: the marks are of the file two folders down
  // (differs) and the one one folder down (matches).
  ASSERT_NO_FATAL_FAILURE(compare_left(false));

  ASSERT_NO_FATAL_FAILURE(popup_on_differing("c"));
  ASSERT_TRUE(wait_until([&] { return file_exists(right_ + "/a/b/deep.txt"); }, 5000)) << "copy did not make a/b";
  struct stat st {};
  ASSERT_EQ(stat((right_ + "/a/b").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u) << "the made folder did not take the source folder's permissions";
  EXPECT_TRUE(file_exists(left_ + "/a/b/deep.txt"));

  quit_and_expect_zero();
}

}  // namespace
