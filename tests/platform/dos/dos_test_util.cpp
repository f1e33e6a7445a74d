/*
 * Gives each test a drive letter mapped onto a new temporary directory. The file helpers work on
 * host paths below that directory, bypassing the drive layer. TearDown resets the write fault and
 * the copy hook, then leaves and unmaps the drive before the tree is deleted.
 */
#include "dos_test_util.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dostest {

std::string make_temp_dir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kelmo-dos-XXXXXX";
  return owned_dirs::make(tmpl);
}

void remove_tree(const std::string& path) {
  if (path.empty()) return;
  // FTW_DEPTH visits a directory after its contents, so it can be empty when removed, and FTW_PHYS
  // keeps the walk from following links.
  nftw(
      path.c_str(),
      [](const char* p, const struct stat*, int, struct FTW*) {
        chmod(p, 0700);
        remove(p);
        return 0;
      },
      16, FTW_DEPTH | FTW_PHYS);
}

void DriveTest::SetUp() {
  root_ = make_temp_dir();
  ASSERT_FALSE(root_.empty());
  ASSERT_TRUE(dos::map_drive(letter_, root_));
  dos::set_write_fault_after(-1);
}

void DriveTest::TearDown() {
  dos::set_write_fault_after(-1);
  dos::set_copy_rename_hook(nullptr);
  // The current drive cannot be unmapped, so C: is selected first.
  DosSetDefaultDisk(3);
  dos::map_drive(letter_, "");
  remove_tree(root_);
}

std::string DriveTest::host(const std::string& rel) const {
  return rel.empty() ? root_ : root_ + "/" + rel;
}

void DriveTest::write_file(const std::string& rel, const std::string& contents, int mode) const {
  std::string p = host(rel);
  // Removing an old file first lets a read-only one be replaced.
  unlink(p.c_str());
  {
    std::ofstream out(p, std::ios::binary);
    out << contents;
    ASSERT_TRUE(out.good()) << p;
  }
  ASSERT_EQ(chmod(p.c_str(), static_cast<mode_t>(mode)), 0);
}

std::string DriveTest::read_file(const std::string& rel) const {
  std::ifstream in(host(rel), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void DriveTest::make_dir(const std::string& rel) const {
  ASSERT_EQ(mkdir(host(rel).c_str(), 0755), 0) << rel;
}

bool DriveTest::exists(const std::string& rel) const {
  struct stat st;
  // lstat looks at the link itself, so a dangling link still exists here.
  return lstat(host(rel).c_str(), &st) == 0;
}

std::vector<std::string> DriveTest::list(const std::string& rel) const {
  std::vector<std::string> out;
  DIR* d = opendir(host(rel).c_str());
  if (d == nullptr) return out;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") out.push_back(n);
  }
  closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace dostest
