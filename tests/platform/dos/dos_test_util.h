// A drive mapped onto a fresh temporary directory, and small host file helpers.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../support/owned_dirs.h"
#include "doscalls.h"

namespace dostest {

class DriveTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Host path of a name below the mapped directory ("a/b").
  std::string host(const std::string& rel) const;
  void write_file(const std::string& rel, const std::string& contents, int mode = 0644) const;
  std::string read_file(const std::string& rel) const;
  void make_dir(const std::string& rel) const;
  bool exists(const std::string& rel) const;
  // Names in a host directory, "." and ".." left out, sorted.
  std::vector<std::string> list(const std::string& rel) const;

  std::string root_;
  char letter_ = 'D';
};

// A new temporary host directory; remove_tree removes it with everything in it.
std::string make_temp_dir();
void remove_tree(const std::string& path);

}  // namespace dostest
