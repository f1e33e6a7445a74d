// The report agrees with diff -rq on real files: a copy of a folder of the
// system's own files with differences planted on both sides.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "report_run.h"

namespace {

using report_test::Outcome;
using report_test::run_kelmo;
using report_test::TempFolder;
using report_test::write_file;

// Binary mode keeps the bytes exactly as stored. A file that cannot be opened gives an empty
// string, not an error.
std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Regular files (links to them included) of a folder whose names end in suffix.
std::vector<std::string> regular_files(const std::string& folder, const std::string& suffix) {
  std::vector<std::string> names;
  std::error_code ec;
  // With the error code a folder that is missing or unreadable gives an empty list instead of an
  // exception.
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    // The name must be longer than the suffix, so a file called just ".py" is left out. For
    // "os.py" the last three characters, from index 2, are compared.
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
        entry.is_regular_file(ec)) {
      names.push_back(name);
    }
  }
  // Directory order is not fixed; sorting gives the seeded shuffle the same input each time.
  std::sort(names.begin(), names.end());
  return names;
}

// The top-level modules of the system's Python, else the C headers.
std::pair<std::string, std::vector<std::string>> system_files() {
  std::vector<std::string> pythons;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/usr/lib", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("python3.", 0) == 0 && entry.is_directory(ec)) pythons.push_back(entry.path().string());
  }
  std::sort(pythons.begin(), pythons.end());
  // Tried from the end of the text order, in which "python3.9" comes after "python3.12". Which
  // version is taken does not matter, as long as it has 40 modules.
  for (auto it = pythons.rbegin(); it != pythons.rend(); ++it) {
    auto names = regular_files(*it, ".py");
    if (names.size() >= 40) return {*it, names};
  }
  // This list is not checked for length here; the caller skips the test when it has fewer than 40
  // names.
  return {"/usr/include", regular_files("/usr/include", ".h")};
}

// Running inside cwd makes diff print the short names L and R, and LC_ALL=C keeps its messages in
// the English wording that from_tree_diff() looks for. The exit status is not used: if the pipe
// cannot be opened the result is simply empty.
std::string run_diff(const std::string& cwd) {
  const std::string line = "cd '" + cwd + "' && LC_ALL=C diff -rq L R";
  std::string out;
  FILE* pipe = popen(line.c_str(), "r");
  if (!pipe) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  pclose(pipe);
  return out;
}

// diff -rq of two folders, flat or trees: "Only in L/sub: name" names a file
// or a whole folder (its files then count one by one), "Files L/x and R/x
// differ" a file.
std::set<std::string> from_tree_diff(const std::string& text, const std::string& root) {
  // Entries have the form "left-only name", "right-only name" or "differ name", the same as
  // from_report() makes, so the two sets can be compared directly.
  std::set<std::string> found;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    // A last line without a newline still counts.
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.rfind("Only in ", 0) == 0 && line.size() > 9 && (line[8] == 'L' || line[8] == 'R')) {
      const std::string side = line[8] == 'L' ? "left-only " : "right-only ";
      const size_t colon = line.find(": ");
      // In "Only in L/sub: name" the colon is at 13, so three characters from 10 give "sub". In
      // "Only in L: name" it is at 9, and the folder is empty.
      std::string folder = line.substr(10 < colon ? 10 : colon, colon > 10 ? colon - 10 : 0);
      const std::string rel = (folder.empty() ? "" : folder + "/") + line.substr(colon + 2);
      const std::string host = root + "/" + line.substr(8, 1) + "/" + rel;
      std::error_code ec;
      // diff names a one-sided folder once, while the report lists its files, so the folder is
      // walked on disk. This needs the tree to be unchanged since diff ran. A folder without files
      // adds nothing.
      if (std::filesystem::is_directory(host, ec)) {
        for (const auto& e : std::filesystem::recursive_directory_iterator(host, ec)) {
          if (e.is_regular_file(ec)) {
            // For the folder "extra" holding deeper/two.py this gives "left-only
            // extra/deeper/two.py".
            found.insert(side + rel + "/" + std::filesystem::relative(e.path(), host).string());
          }
        }
      } else {
        found.insert(side + rel);
      }
    } else if (line.rfind("Files L/", 0) == 0) {
      // In "Files L/a.py and R/a.py differ" the name starts at 8 and " and R/" is found at 12,
      // which leaves "a.py".
      const size_t and_at = line.find(" and R/");
      found.insert("differ " + line.substr(8, and_at - 8));
    } else {
      // Kept rather than dropped, so that a message of another kind makes the comparison fail and
      // shows up in its output.
      found.insert("unexpected " + line);
    }
  }
  return found;
}

// Reads lines of the form reason, tab, name. The set keeps just what diff -rq can also tell, while
// reasons receives the exact words for each name; entries already in the map are not cleared.
std::set<std::string> from_report(const std::string& text, std::map<std::string, std::string>* reasons) {
  std::set<std::string> found;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    const size_t tab = line.find('\t');
    // Without a tab, npos + 1 wraps to 0, so words and name both become the whole line and it
    // turns up as an odd entry instead of being lost.
    const std::string words = line.substr(0, tab), name = line.substr(tab + 1);
    (*reasons)[name] = words;
    // "contents" and "size,contents" both become "differ", because diff -rq gives no reason.
    found.insert((words == "left-only" || words == "right-only" ? words : "differ") + " " + name);
  }
  return found;
}

TEST(ReportAgainstDiff, SameFilesSayTheSameAsDiff) {
  const auto [source, names] = system_files();
  if (names.size() < 40) GTEST_SKIP() << "no folder of at least 40 system files";
  TempFolder tmp;
  const std::string left = tmp.path + "/L", right = tmp.path + "/R";
  ASSERT_EQ(mkdir(left.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(right.c_str(), 0755), 0);
  std::vector<std::string> nonempty;
  for (const std::string& name : names) {
    const std::string bytes = read_bytes(source + "/" + name);
    write_file(left + "/" + name, bytes);
    write_file(right + "/" + name, bytes);
    // Shorter files are copied too but never altered: a flip needs a byte to change, and half of a
    // one-byte file would be nothing.
    if (bytes.size() >= 2) nonempty.push_back(name);
  }
  // The loops below take 6 + 3 + 2 + 3 + 2 = 16 names and one more is read as a source, so next
  // stays within the list.
  ASSERT_GE(nonempty.size(), 30u);

  // Each planted file is used once; the fixed seed keeps a failure repeatable.
  std::mt19937 rng(26);
  std::shuffle(nonempty.begin(), nonempty.end(), rng);
  size_t next = 0;
  std::map<std::string, std::string> planted;  // name: the reasons the report must give
  // Flipping one bit always changes the byte and keeps the size, so only a comparison of contents
  // can notice it.
  auto flip = [&](const std::string& path, size_t offset) {
    std::string bytes = read_bytes(path);
    bytes[offset] = static_cast<char>(bytes[offset] ^ 0x20);
    write_file(path, bytes);
  };
  for (int i = 0; i < 6; ++i) {  // same size, one byte other: first, last or anywhere
    const std::string name = nonempty[next++];
    const std::string path = (i % 2 ? left : right) + "/" + name;
    const size_t size = read_bytes(path).size();
    // Passes 0 and 1 change the first byte, 2 and 3 the last, 4 and 5 one at random; even passes
    // work on the right side, odd ones on the left.
    flip(path, i < 2 ? 0 : i < 4 ? size - 1 : rng() % size);
    planted[name] = "contents";
  }
  for (int i = 0; i < 3; ++i) {  // grown on the right
    const std::string name = nonempty[next++];
    write_file(right + "/" + name, read_bytes(right + "/" + name) + "\n# grown\n");
    planted[name] = "size,contents";
  }
  for (int i = 0; i < 2; ++i) {  // cut short on the left, one of them to nothing
    const std::string name = nonempty[next++];
    const std::string bytes = read_bytes(left + "/" + name);
    // Half is rounded down, so with at least 2 bytes the file always gets shorter: 5 bytes become
    // 2.
    write_file(left + "/" + name, i == 0 ? bytes.substr(0, bytes.size() / 2) : std::string());
    planted[name] = "size,contents";
  }
  for (int i = 0; i < 3; ++i) {  // removed on the right
    const std::string name = nonempty[next++];
    std::filesystem::remove(right + "/" + name);
    planted[name] = "left-only";
  }
  for (int i = 0; i < 2; ++i) {  // removed on the left
    const std::string name = nonempty[next++];
    std::filesystem::remove(left + "/" + name);
    planted[name] = "right-only";
  }
  write_file(right + "/added_right.py", "pass\n");
  planted["added_right.py"] = "right-only";
  // nonempty[next] has not been used, so it is still there on the left. The copy has the same
  // bytes as an existing file but a new name, and must count as one-sided because files are paired
  // by name.
  write_file(left + "/added_left.py", read_bytes(left + "/" + nonempty[next]));
  planted["added_left.py"] = "left-only";

  const std::string diff_out = run_diff(tmp.path);
  // Both programs see the same finished folders. The crc criterion is what finds the flipped
  // bytes, where name and size agree.
  const Outcome report = run_kelmo({"--report", "--on=name,size,crc", "L", "R"}, tmp.path);
  EXPECT_EQ(report.status, 1);
  EXPECT_EQ(report.err, "");
  std::map<std::string, std::string> reasons;
  const std::set<std::string> by_report = from_report(report.out, &reasons);
  const std::set<std::string> by_diff = from_tree_diff(diff_out, tmp.path);
  EXPECT_EQ(by_report, by_diff) << "diff -rq said:\n" << diff_out << "kelmo --report said:\n" << report.out;
  // Two empty outputs would also agree with each other; the count, 18 planted differences, rules
  // that out.
  EXPECT_EQ(by_diff.size(), planted.size());
  // The sets above do not hold the reasons, so those are compared here, name by name.
  EXPECT_EQ(reasons, planted);
}

// The same on a tree: a package of the system's Python with its subfolders,
// differences planted below the top, a folder on one side only.
TEST(ReportAgainstDiff, TreesWithSubfoldersSayTheSameAsDiff) {
  std::string source;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/usr/lib", ec)) {
    const std::string name = entry.path().filename().string();
    // Asks for email/mime and not just email, because the differences are planted in that
    // subfolder. If several versions have it, the last one met is used.
    if (name.rfind("python3.", 0) == 0 && std::filesystem::is_directory(entry.path() / "email" / "mime", ec)) {
      source = (entry.path() / "email").string();
    }
  }
  if (source.empty()) GTEST_SKIP() << "no system Python package with a subfolder";
  TempFolder tmp;
  const std::string left = tmp.path + "/L", right = tmp.path + "/R";
  const auto options = std::filesystem::copy_options::recursive;
  std::filesystem::copy(source, left, options, ec);
  ASSERT_FALSE(ec) << ec.message();
  std::filesystem::copy(source, right, options, ec);
  ASSERT_FALSE(ec) << ec.message();
  std::vector<std::string> mime;
  for (const auto& e : std::filesystem::directory_iterator(left + "/mime")) {
    // At least 2 bytes, as in the flat test, so that there is a middle byte to change.
    if (e.is_regular_file() && std::filesystem::file_size(e.path()) >= 2) mime.push_back(e.path().filename());
  }
  std::sort(mime.begin(), mime.end());
  // mime[0] to mime[2] are indexed below.
  ASSERT_GE(mime.size(), 4u);
  {  // same size, one byte other, two folders down the name is mime/...
    std::string bytes = read_bytes(right + "/mime/" + mime[0]);
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x20);
    write_file(right + "/mime/" + mime[0], bytes);
  }
  // Grown on the left this time; the flat test grows files on the right.
  write_file(left + "/mime/" + mime[1], read_bytes(left + "/mime/" + mime[1]) + "\n# grown\n");
  std::filesystem::remove(right + "/mime/" + mime[2]);
  // The folder exists on the left only, at two depths. diff reports it in one line, which
  // from_tree_diff() has to turn into the two files written here.
  std::filesystem::create_directories(left + "/extra/deeper");
  write_file(left + "/extra/one.py", "pass\n");
  write_file(left + "/extra/deeper/two.py", "pass\n");
  write_file(right + "/mime/added.py", "pass\n");

  const std::string diff_out = run_diff(tmp.path);
  const Outcome report = run_kelmo({"--report", "--subfolders", "--on=name,size,crc", "L", "R"}, tmp.path);
  EXPECT_EQ(report.status, 1);
  EXPECT_EQ(report.err, "");
  std::map<std::string, std::string> reasons;
  const std::set<std::string> by_report = from_report(report.out, &reasons);
  const std::set<std::string> by_diff = from_tree_diff(diff_out, tmp.path);
  EXPECT_EQ(by_report, by_diff) << "diff -rq said:\n" << diff_out << "kelmo --report said:\n" << report.out;
  const std::map<std::string, std::string> planted = {
      {"mime/" + mime[0], "contents"},     {"mime/" + mime[1], "size,contents"},
      {"mime/" + mime[2], "left-only"},    {"extra/one.py", "left-only"},
      {"extra/deeper/two.py", "left-only"}, {"mime/added.py", "right-only"}};
  // Names carry their path below L or R, and a file missing from the report or listed without
  // cause fails this as well.
  EXPECT_EQ(reasons, planted);

  // Without --subfolders only the top folder's files count.
  const Outcome top = run_kelmo({"--report", "--on=name,size,crc", "L", "R"}, tmp.path);
  // The planted files are all below mime or extra, so the top folders agree and the status is 0.
  // The folder extra, there on one side only, does not count as a difference by itself.
  EXPECT_EQ(top.status, 0) << top.out << top.err;
}

}  // namespace
