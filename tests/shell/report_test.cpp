// kelmo --report: the lines, exit statuses and diagnostics of the real program,
// run without any display.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "report_run.h"

namespace {

using report_test::Outcome;
using report_test::ordinary_user_can_run;
using report_test::run_kelmo;
using report_test::set_mtime;
using report_test::TempFolder;
using report_test::write_file;

const time_t T = 1700000000;

// Two folders with one file for each reason, a renamed file, a pair that
// differs only in letter case (the same file to the program), and a subfolder
// on one side only (folders are not reported).
class ReportFixture : public ::testing::Test {
 protected:
  TempFolder tmp;
  std::string left, right, empty;

  void put(const std::string& side, const std::string& name, const std::string& bytes, time_t when = T) {
    write_file(side + "/" + name, bytes);
    set_mtime(side + "/" + name, when);
  }

  void SetUp() override {
    ASSERT_FALSE(tmp.path.empty());
    left = tmp.path + "/L";
    right = tmp.path + "/R";
    empty = tmp.path + "/E";
    for (const std::string& d : {left, right, empty, left + "/mime"}) ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
    for (const std::string& side : {left, right}) {
      put(side, "same.txt", "hello\n");
      put(side, "dated.txt", "dated\n", side == left ? T : T + 3600);
    }
    put(left, "notes.txt", "one\n");
    put(right, "extra.txt", "two\n");
    put(left, "grown.txt", "abc");
    put(right, "grown.txt", "abcdef");
    put(left, "flipped.bin", "abcd");
    put(right, "flipped.bin", "abcX");
    put(left, "moved.txt", "moved\n");
    put(right, "renamed.txt", "moved\n");
    put(left, "Readme.TXT", "readme\n");
    put(right, "README.txt", "readme\n");
  }
};

struct LinesCase {
  std::vector<std::string> on;  // words before the folders
  std::string out;
  int status;
};

TEST_F(ReportFixture, OneLinePerFileThatIsNotTheSame) {
  const LinesCase cases[] = {
      // The default is name, date and size: the same-size change goes unseen.
      {{},
       "date\tdated.txt\n"
       "right-only\textra.txt\n"
       "size\tgrown.txt\n"
       "left-only\tmoved.txt\n"
       "left-only\tnotes.txt\n"
       "right-only\trenamed.txt\n",
       1},
      {{"--on=name,size,crc"},
       "right-only\textra.txt\n"
       "contents\tflipped.bin\n"
       "size,contents\tgrown.txt\n"
       "left-only\tmoved.txt\n"
       "left-only\tnotes.txt\n"
       "right-only\trenamed.txt\n",
       1},
      {{"--on", "crc,size,date,name"},
       "date\tdated.txt\n"
       "right-only\textra.txt\n"
       "contents\tflipped.bin\n"
       "size,contents\tgrown.txt\n"
       "left-only\tmoved.txt\n"
       "left-only\tnotes.txt\n"
       "right-only\trenamed.txt\n",
       1},
      {{"--on=NAME"},
       "right-only\textra.txt\n"
       "left-only\tmoved.txt\n"
       "left-only\tnotes.txt\n"
       "right-only\trenamed.txt\n",
       1},
      // Without the name each file is paired with the first of the other side
      // with its contents: a renamed file is the same, and a file whose
      // contents are on one side only is named by the side it is on; a name
      // listed on both sides gets one line with both.
      {{"-on=crc"},
       "right-only\textra.txt\n"
       "left-only,right-only\tflipped.bin\n"
       "left-only,right-only\tgrown.txt\n"
       "left-only\tnotes.txt\n",
       1},
  };
  for (const LinesCase& c : cases) {
    std::vector<std::string> args = {"--report"};
    args.insert(args.end(), c.on.begin(), c.on.end());
    args.push_back(left);
    args.push_back(right);
    SCOPED_TRACE(c.on.empty() ? "default" : c.on[0]);
    const Outcome r = run_kelmo(args, tmp.path);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, c.status);
  }
}

TEST_F(ReportFixture, FoldersAsAShellGivesThem) {
  const std::string expected = run_kelmo({"--report", left, right}, "/").out;
  ASSERT_NE(expected, "");
  // Relative to the folder it was started in, with "." and "..", from home,
  // and through a link, where ".." leads as the system says.
  ASSERT_EQ(mkdir((tmp.path + "/deep").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((tmp.path + "/deep/R").c_str(), 0755), 0);
  ASSERT_EQ(symlink(left.c_str(), (tmp.path + "/deep/to-left").c_str()), 0);
  const std::vector<std::vector<std::string>> forms = {
      {"L", "R"}, {"./L/", "L/../R"}, {"~/L", "~/R"}, {"deep/to-left", "deep/to-left/../R"}};
  for (const auto& form : forms) {
    SCOPED_TRACE(form[0] + " " + form[1]);
    const Outcome r = run_kelmo({"--report", form[0], form[1]}, tmp.path, tmp.path);
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.status, 1);
  }
}

TEST_F(ReportFixture, StatusZeroWhenNothingDiffers) {
  const std::string copy = tmp.path + "/copy";
  ASSERT_EQ(mkdir(copy.c_str(), 0755), 0);
  for (const char* name : {"same.txt", "dated.txt", "notes.txt", "grown.txt", "flipped.bin", "moved.txt",
                           "Readme.TXT"}) {
    std::ifstream in(left + "/" + name, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    write_file(copy + "/" + name, bytes);
    struct stat st;
    ASSERT_EQ(stat((left + "/" + name).c_str(), &st), 0);
    set_mtime(copy + "/" + name, st.st_mtime);
  }
  for (const auto& pair : std::vector<std::pair<std::string, std::string>>{
           {left, copy}, {left, left}, {empty, empty}}) {
    SCOPED_TRACE(pair.first + " " + pair.second);
    const Outcome r = run_kelmo({"--report", "--on=name,date,size,crc", pair.first, pair.second}, "/");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
  // An empty side makes every file of the other one-sided.
  const Outcome r = run_kelmo({"--report", empty, right}, "/");
  EXPECT_EQ(r.out,
            "right-only\tdated.txt\nright-only\textra.txt\nright-only\tflipped.bin\nright-only\tgrown.txt\n"
            "right-only\tREADME.txt\nright-only\trenamed.txt\nright-only\tsame.txt\n");
  EXPECT_EQ(r.status, 1);
}

struct TroubleCase {
  std::vector<std::string> args;
  int status;
  std::string err;  // a part of what stderr says
};

TEST_F(ReportFixture, TroubleSaysWhyWithStatusTwoAndPrintsNoLine) {
  const std::string file = left + "/same.txt";
  // A folder whose full path is longer than the program's paths.
  std::string deep = tmp.path;
  for (int i = 0; i < 3; ++i) {
    deep += "/" + std::string(90, 'd');
    ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
  }
  const TroubleCase cases[] = {
      {{"--report"}, 2, "kelmo: --report needs two folders, leftdir and rightdir.\nusage: kelmo"},
      {{"--report", left}, 2, "needs two folders"},
      {{"--report", left, right, right}, 2, "needs two folders"},
      {{"--report", "--on=nam", left, right}, 2, "kelmo: --on: \"nam\" is none of name, date, size, crc\n"},
      {{"--report", "--on=name,,size", left, right}, 2, "\"\" is none of"},
      {{"--report", "--on=", left, right}, 2, "\"\" is none of"},
      {{"--report", left, right, "--on"}, 2, "needs two folders"},
      {{"--report", "--on"}, 2, "kelmo: argument required for --on option.\nusage: kelmo"},
      {{"--report", "--on=date,size", left, right}, 2, "name or crc is needed"},
      {{"--report", "--bogus", left, right}, 2, "kelmo: unknown option --bogus.\nusage: kelmo"},
      {{"--report", left, tmp.path + "/missing"}, 2, "/missing: No such file or directory\n"},
      {{"--report", file, right}, 2, "same.txt: not a folder\n"},
      {{"--report", "", right}, 2, "no folder named"},
      {{"--report", deep, right}, 2, "path longer than the 260 characters"},
      // Without --report, --on is a command-line error of the window.
      {{"--on=crc", left, right}, 8, "kelmo: --on is an option of --report.\nusage: kelmo"},
  };
  for (const TroubleCase& c : cases) {
    std::string trace;
    for (const std::string& a : c.args) trace += "'" + a + "' ";
    SCOPED_TRACE(trace);
    const Outcome r = run_kelmo(c.args, tmp.path);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
}

TEST_F(ReportFixture, FolderThatCannotBeReadIsTrouble) {
  const std::string shut = tmp.path + "/shut", blind = tmp.path + "/blind";
  ASSERT_EQ(chmod(tmp.path.c_str(), 0755), 0);
  if (!ordinary_user_can_run("/")) GTEST_SKIP() << "an ordinary user cannot start " << KELMO_EXE;
  ASSERT_EQ(mkdir(shut.c_str(), 0), 0);
  ASSERT_EQ(mkdir(blind.c_str(), 0300), 0);
  for (const std::string& d : {shut, blind}) {
    SCOPED_TRACE(d);
    const Outcome r = run_kelmo({"--report", left, d}, "/", "", KELMO_EXE, true);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(d), std::string::npos) << r.err;
  }
}

// A folder below a tree that cannot be read is said once, as what it is: the
// folder given was read. No line is printed, as a file below such a folder
// would be called only on the other side.
TEST_F(ReportFixture, FolderBelowATreeThatCannotBeReadIsSaidOnce) {
  ASSERT_EQ(chmod(tmp.path.c_str(), 0755), 0);
  if (!ordinary_user_can_run(tmp.path)) GTEST_SKIP() << "an ordinary user cannot start " << KELMO_EXE;
  struct Case {
    std::string left, right;
    std::vector<std::string> shut;  // folders made unreadable, each holding a file
    std::string err;
  };
  const Case cases[] = {
      {"L", "R", {"L/sealed"}, "kelmo: 1 folder(s) below L cannot be read, the first: sealed (error 5)\n"},
      {"L", "R", {"R/b", "R/a/deep"}, "kelmo: 2 folder(s) below R cannot be read, the first: a/deep (error 5)\n"},
      // The side's only file lies below the folder that cannot be read.
      {"E", "R", {"E/only"}, "kelmo: 1 folder(s) below E cannot be read, the first: only (error 5)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    for (const std::string& d : c.shut) {
      ASSERT_TRUE(std::filesystem::create_directories(tmp.path + "/" + d));
      put(tmp.path + "/" + d, "hidden.txt", "hidden\n");
    }
    for (const std::string& d : c.shut) ASSERT_EQ(chmod((tmp.path + "/" + d).c_str(), 0), 0);
    const Outcome r = run_kelmo({"--report", "--subfolders", c.left, c.right}, tmp.path, "", KELMO_EXE, true);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    for (const std::string& d : c.shut) {
      chmod((tmp.path + "/" + d).c_str(), 0755);
      std::filesystem::remove_all(tmp.path + "/" + d);
    }
  }
}

// Names that hold a tab, a line break or other control bytes keep to one line
// and one field; other bytes go through as they are.
TEST(ReportNames, OddBytesAreEscaped) {
  TempFolder tmp;
  const std::string left = tmp.path + "/L", right = tmp.path + "/R";
  ASSERT_EQ(mkdir(left.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(right.c_str(), 0755), 0);
  const struct {
    std::string name, shown;
  } names[] = {
      {"a\tb", "a\\tb"},         {"b\nc", "b\\nc"},       {"c\rd", "c\\rd"},
      {"d\x01" "e", "d\\001e"},  {"e\x7f" "f", "e\\177f"}, {"f \xc3\xa9", "f \xc3\xa9"},
      {"g\xff", "g\xff"},        {"h\"'", "h\"'"},
  };
  std::string expected;
  for (const auto& n : names) {
    write_file(left + "/" + n.name, "x");
    write_file(right + "/" + n.name, "yy");
    expected += "size\t" + n.shown + "\n";
  }
  write_file(left + "/i", "x");
  expected += "left-only\ti\n";
  const Outcome r = run_kelmo({"--report", left, right}, "/");
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);
}

// A file the program cannot name (a backslash in its name, or a name that
// reads as a drive) is never silently taken as the same: it is named on
// stderr, the rest is still reported, and the status is trouble.
TEST(ReportNames, FileTheProgramCannotNameIsTrouble) {
  TempFolder tmp;
  const std::string left = tmp.path + "/L", right = tmp.path + "/R";
  ASSERT_EQ(mkdir(left.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(right.c_str(), 0755), 0);
  write_file(left + "/back\\slash", "x");
  write_file(right + "/c:drive", "x");
  write_file(right + "/plain", "x");
  const Outcome r = run_kelmo({"--report", left, right}, "/");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "right-only\tplain\n");
  EXPECT_NE(r.err.find("back\\\\slash"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("c:drive"), std::string::npos) << r.err;
}

// Trouble below a folder of a tree is said as the report's other messages
// say theirs: under the name the program was started with, naming the folder
// as it was given; also where the file that cannot be compared is the
// folder's only one.
TEST(ReportNames, TroubleBelowATreeNamesTheFolderAsGiven) {
  for (const bool another : {true, false}) {
    SCOPED_TRACE(another ? "beside another file" : "the only file");
    TempFolder tmp;
    const std::string left = tmp.path + "/L", right = tmp.path + "/R";
    std::string deep = left;
    for (int i = 0; i < 3; ++i) deep += "/" + std::string(100, 'd');
    ASSERT_TRUE(std::filesystem::create_directories(deep));
    ASSERT_EQ(mkdir(right.c_str(), 0755), 0);
    write_file(deep + "/far.txt", "x");
    if (another) write_file(left + "/near.txt", "x");
    const Outcome r = run_kelmo({"--report", "--subfolders", "L", "R"}, tmp.path, "", "/usr/bin/dircmp");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind("dircmp: 1 file(s) below L have a path too long to compare, the first: ", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "more than the one message: " << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.find("kelmo"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("C:"), std::string::npos) << r.err;
  }
}

}  // namespace
