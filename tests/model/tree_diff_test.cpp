// The marks of a comparison of two trees agree with diff -rq on real files: a
// copy of one of the system's package folders with differences planted below.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "model.h"
#include "model_test_util.h"
#include "tree_scan.h"

namespace fs = std::filesystem;
using testutil::TempDrive;

namespace {

// A package folder with a subfolder, from the system's Python.
fs::path system_tree() {
  std::error_code ec;
  for (const auto& lib : fs::directory_iterator("/usr/lib", ec)) {
    const std::string name = lib.path().filename().string();
    if (name.rfind("python3", 0) == 0 && fs::is_directory(lib.path() / "email" / "mime")) return lib.path() / "email";
  }
  return {};
}

std::set<std::string> files_below(const fs::path& top, const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (e.is_regular_file()) out.insert(fs::relative(e.path(), top).string());
  }
  return out;
}

// The files diff -rq names, a folder on one side only expanded to its files.
std::set<std::string> diff_rq(const fs::path& left, const fs::path& right) {
  std::set<std::string> out;
  const std::string command = "diff -rq '" + left.string() + "' '" + right.string() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char line[4096];
  while (fgets(line, sizeof line, pipe)) {
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (text.rfind("Files ", 0) == 0) {
      const std::string first = text.substr(6, text.find(" and ") - 6);
      out.insert(fs::relative(first, left).string());
    } else if (text.rfind("Only in ", 0) == 0) {
      const size_t colon = text.find(": ");
      const fs::path folder = text.substr(8, colon - 8);
      const fs::path entry = folder / text.substr(colon + 2);
      const fs::path& top = folder.string().rfind(left.string(), 0) == 0 ? left : right;
      if (fs::is_directory(entry)) {
        for (const auto& name : files_below(top, entry)) out.insert(name);
      } else {
        out.insert(fs::relative(entry, top).string());
      }
    }
  }
  pclose(pipe);
  return out;
}

std::set<std::string> differing(const DirRecord& dir) {
  std::set<std::string> out;
  for (const FileNode* n = dir.files; n; n = n->next) {
    if (n->status == FileStatus::differs) out.insert(n->name);
  }
  return out;
}

TEST(TreeDiff, MarksAgreeWithDiffRq) {
  const fs::path source = system_tree();
  if (source.empty()) GTEST_SKIP() << "no Python package folder with a subfolder on this system";
  TempDrive d;
  const fs::path left = d.host("l"), right = d.host("r");
  fs::copy(source, left, fs::copy_options::recursive);
  fs::copy(source, right, fs::copy_options::recursive);

  // A byte flipped in place, one grown, one gone, one new, a new folder two
  // levels down, and a whole folder gone from the right.
  ASSERT_TRUE(fs::exists(right / "mime/text.py"));
  std::string text = d.read("r/mime/text.py");
  text[text.size() / 2] ^= 0x20;
  d.write("r/mime/text.py", text);
  d.write("r/mime/base.py", d.read("r/mime/base.py") + "\n# grown\n");
  fs::remove(right / "mime/audio.py");
  d.write("r/mime/added.py", "pass\n");
  d.mkdir("r/mime/new pkg/inner");
  d.write("r/mime/new pkg/inner/x.py", "x = 1\n");
  d.write("r/mime/new pkg/y.py", "");
  d.mkdir("l/gone/deeper");
  d.write("l/gone/deeper/z.py", "z\n");
  d.write("l/gone/w.py", "w\n");

  DirRecord a{}, b{};
  ASSERT_EQ(scan_tree(&a, "D:\\L", COMPARE_CRC, nullptr, nullptr), 1);
  ASSERT_EQ(scan_tree(&b, "D:\\R", COMPARE_CRC, nullptr, nullptr), 1);
  const OptionWord flags = COMPARE_NAME | COMPARE_SIZE | COMPARE_CRC;
  compare_dirs(&a, &b, flags);
  compare_dirs(&b, &a, flags);
  std::set<std::string> marked = differing(a);
  marked.merge(differing(b));

  const std::set<std::string> expected = diff_rq(left, right);
  EXPECT_EQ(marked, expected);
  for (const char* planted : {"mime/text.py", "mime/base.py", "mime/audio.py", "mime/added.py",
                              "mime/new pkg/inner/x.py", "mime/new pkg/y.py", "gone/deeper/z.py", "gone/w.py"}) {
    EXPECT_TRUE(expected.count(planted)) << planted;
  }
  free_files(&a);
  free_files(&b);
}

}  // namespace
