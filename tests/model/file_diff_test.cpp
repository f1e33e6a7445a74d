// The differences inside a file: lines paired side by side, the rule that
// tells text from the rest, the first differing byte, and the limits past
// which no line diff is tried.
#include "file_diff.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model_test_util.h"

namespace {

// Owns one FileDiff for the length of a scope. The value initialisation matters because the
// destructor runs even when no diff filled the struct, and file_diff_free must then find zeros
// rather than stray pointers. Tests that loop declare one per case, so each result is freed before
// the next diff.
struct Diffed {
  FileDiff d{};
  ~Diffed() { file_diff_free(&d); }
};

// Rows written as "=" same, "~" changed, "-" removed, "+" added, with the line
// numbers of each side ("~1,1").
std::string rows_text(const FileDiff& d) {
  std::string out;
  for (size_t i = 0; i < d.row_count; ++i) {
    const char kinds[] = "=~-+";
    if (!out.empty()) out += ' ';
    out += kinds[d.rows[i].kind];
    out += std::to_string(d.rows[i].left) + "," + std::to_string(d.rows[i].right);
  }
  return out;
}

// Sizes are passed beside the pointers, so NUL bytes inside a string count as content. The left
// text becomes side 0 of the result and the right text side 1.
int diff_texts(const std::string& a, const std::string& b, FileDiff* out, const DiffLimits* limits = nullptr) {
  return file_diff_memory(a.data(), a.size(), b.data(), b.size(), limits, nullptr, out);
}

TEST(FileDiffLines, PairsTheLinesOfBothSides) {
  struct Case {
    const char* what;
    std::string left;
    std::string right;
    const char* rows;
    // Row indexes at which a run of differing rows starts, not line numbers and not one entry per
    // row.
    std::vector<size_t> changes;
  };
  // When a run has two lines against one, the first pair is a change and the rest is a removal: b
  // pairs with X, c stays alone, and only row 1 is listed as a change. A line's ending is part of
  // the comparison, so "b" and "b\n" differ although their text is equal.
  const Case cases[] = {
      {"identical", "a\nb\nc\n", "a\nb\nc\n", "=0,0 =1,1 =2,2", {}},
      {"insert in the middle", "a\nc\n", "a\nb\nc\n", "=0,0 +-1,1 =1,2", {1}},
      {"delete at the start", "x\na\nb\n", "a\nb\n", "-0,-1 =1,0 =2,1", {0}},
      {"change one line", "a\nb\nc\n", "a\nB\nc\n", "=0,0 ~1,1 =2,2", {1}},
      {"change of two against one", "a\nb\nc\nd\n", "a\nX\nd\n", "=0,0 ~1,1 -2,-1 =3,2", {1}},
      {"two separate changes", "a\nb\nc\nd\ne\n", "A\nb\nc\nd\nE\n", "~0,0 =1,1 =2,2 =3,3 ~4,4", {0, 4}},
      {"empty against text", "", "a\nb\n", "+-1,0 +-1,1", {0}},
      {"both empty", "", "", "", {}},
      {"no newline at the end", "a\nb", "a\nb\n", "=0,0 ~1,1", {1}},
      {"CRLF against LF", "a\r\nb\r\n", "a\nb\n", "~0,0 ~1,1", {0}},
      {"CRLF on both sides", "a\r\nb\r\nc\r\n", "a\r\nB\r\nc\r\n", "=0,0 ~1,1 =2,2", {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Diffed r;
    ASSERT_EQ(diff_texts(c.left, c.right, &r.d), 1);
    EXPECT_EQ(r.d.view, DIFF_VIEW_LINES);
    EXPECT_EQ(rows_text(r.d), std::string(c.rows));
    EXPECT_EQ(std::vector<size_t>(r.d.changes, r.d.changes + r.d.change_count), c.changes);
    // The byte position is filled in for the line view too, and it is negative exactly when both
    // inputs are equal.
    EXPECT_EQ(r.d.first_difference < 0, c.left == c.right);
  }
}

TEST(FileDiffLines, LinesKeepTheirTextAndSayHowTheyEnd) {
  Diffed r;
  ASSERT_EQ(diff_texts("one\r\ntwo", "one\ntwo\n", &r.d), 1);
  ASSERT_EQ(r.d.line_count[0], 2u);
  const DiffLine& first = r.d.lines[0][0];
  // A line is an offset and a length into the text of its side, and the length leaves out the line
  // end: "one\r\n" gives 3.
  EXPECT_EQ(std::string(r.d.text[0] + first.offset, first.length), "one");
  EXPECT_EQ(first.end, DIFF_EOL_CRLF);
  EXPECT_EQ(r.d.lines[0][1].end, DIFF_EOL_NONE);
  EXPECT_EQ(r.d.lines[1][1].end, DIFF_EOL_LF);
  // Bytes 0 to 2 are "one" on both sides; byte 3 is the carriage return on the left and the
  // newline on the right.
  EXPECT_EQ(r.d.first_difference, 3);
}

TEST(FileDiffLines, ALongFileWithOneChangeFarIn) {
  std::string a, b;
  for (int i = 0; i < 20000; ++i) {
    a += "line " + std::to_string(i) + "\n";
    // One branch is wrapped in std::string so that both branches have the same type and the
    // newline is appended to either.
    b += (i == 15000 ? std::string("changed") : "line " + std::to_string(i)) + "\n";
  }
  b += "extra\n";
  Diffed r;
  ASSERT_EQ(diff_texts(a, b, &r.d), 1);
  ASSERT_EQ(r.d.view, DIFF_VIEW_LINES);
  ASSERT_EQ(r.d.change_count, 2u);
  EXPECT_EQ(r.d.rows[r.d.changes[0]].kind, DIFF_CHANGED);
  EXPECT_EQ(r.d.rows[r.d.changes[0]].left, 15000);
  EXPECT_EQ(r.d.rows[r.d.changes[1]].kind, DIFF_ADDED);
  EXPECT_EQ(r.d.rows[r.d.changes[1]].right, 20000);
}

TEST(FileDiffText, TheRuleForText) {
  struct Case {
    const char* what;
    std::string bytes;
    // Tells whether the bytes are only the beginning of a longer file. It matters for an
    // unfinished UTF-8 character at the end: e2 opens a sequence of three bytes, so with two
    // present the text is accepted only if more can follow.
    bool more_follows;
    bool text;
  };
  // The case with a NUL gives its length, since a std::string made from a bare literal would end
  // at the NUL and test "ab" instead.
  const Case cases[] = {
      {"ASCII", "plain text\n", false, true},
      {"empty", "", false, true},
      {"UTF-8 letters", "gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80", false, true},
      {"a NUL byte", std::string("ab\0cd", 5), false, false},
      {"Latin-1", "gr\xfc\xdf", false, false},
      {"an overlong form", "\xc0\xaf", false, false},
      {"a surrogate", "\xed\xa0\x80", false, false},
      {"a lone continuation byte", "a\x80", false, false},
      {"a character cut by the end of the file", "a\xe2\x82", false, false},
      {"a character cut where the look stops", "a\xe2\x82", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(diff_is_text(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size(), c.more_follows),
              c.text);
  }
}

TEST(FileDiffBytes, FilesThatAreNotTextGiveTheFirstDifferingByte) {
  struct Case {
    const char* what;
    std::string left;
    std::string right;
    int64_t first;
  };
  // If one side is the start of the other, the first difference is the length of the shorter side,
  // here 2. One side that is not text is enough to give up the line view for both.
  const Case cases[] = {
      {"same contents", std::string("\0\1\2", 3), std::string("\0\1\2", 3), -1},
      {"a byte flipped", std::string("\0\1\2\3", 4), std::string("\0\1\7\3", 4), 2},
      {"left is the start of right", std::string("\0\1", 2), std::string("\0\1\2", 3), 2},
      {"text against binary", "text\n", std::string("te\0t\n", 5), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Diffed r;
    // Falling back to the byte view still counts as success, so the result is 1 and the view and
    // reason tell what happened.
    ASSERT_EQ(diff_texts(c.left, c.right, &r.d), 1);
    EXPECT_EQ(r.d.view, DIFF_VIEW_BYTES);
    EXPECT_EQ(r.d.reason, DIFF_NOT_TEXT);
    EXPECT_EQ(r.d.first_difference, c.first);
    EXPECT_EQ(r.d.size[0], static_cast<int64_t>(c.left.size()));
    EXPECT_EQ(r.d.size[1], static_cast<int64_t>(c.right.size()));
    EXPECT_EQ(r.d.rows, nullptr);
  }
}

TEST(FileDiffLimits, PastTheLimitsOnlyTheFirstByteIsShown) {
  // Each set of limits lowers one field of the defaults, so the expected reason can come from that
  // field alone.
  DiffLimits few_lines = DIFF_DEFAULT_LIMITS;
  few_lines.max_lines = 3;
  DiffLimits small = DIFF_DEFAULT_LIMITS;
  small.max_bytes = 4;
  DiffLimits cheap = DIFF_DEFAULT_LIMITS;
  cheap.max_comparisons = 10;
  // These two share no line at all, unlike many_a and its reversal further down, which share every
  // line.
  std::string many_a, many_b;
  for (int i = 0; i < 200; ++i) {
    many_a += "a" + std::to_string(i) + "\n";
    many_b += "b" + std::to_string(i) + "\n";
  }
  std::string reversed;
  for (int i = 199; i >= 0; --i) reversed += "a" + std::to_string(i) + "\n";
  struct Case {
    const char* what;
    const DiffLimits* limits;
    std::string left, right;
    uint8_t reason;
    int64_t first;
  };
  // Positions count bytes, not lines: "1\n2\n3\n" takes six bytes, so the fourth line differs at
  // 6. Against the reversed text, "a0" meets "a199", which agree at byte 0 and differ at byte 1.
  const Case cases[] = {
      {"too many lines", &few_lines, "1\n2\n3\n4\n", "1\n2\n3\n5\n", DIFF_TOO_LARGE, 6},
      {"too many bytes", &small, "abcdef", "abcxef", DIFF_TOO_LARGE, 3},
      {"too different to try", &cheap, many_a, many_b, DIFF_TOO_DIFFERENT, 0},
      // The same lines in the opposite order: only the diff itself finds out.
      {"over the budget while diffing", &cheap, many_a, reversed, DIFF_TOO_DIFFERENT, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Diffed r;
    ASSERT_EQ(diff_texts(c.left, c.right, &r.d, c.limits), 1);
    EXPECT_EQ(r.d.view, DIFF_VIEW_BYTES);
    EXPECT_EQ(r.d.reason, c.reason);
    EXPECT_EQ(r.d.first_difference, c.first);
  }
}

TEST(FileDiffLimits, ACancelStopsTheLineDiff) {
  std::string a, b;
  for (int i = 0; i < 3000; ++i) {
    a += "a" + std::to_string(i) + "\n";
    b += "a" + std::to_string(2999 - i) + "\n";
  }
  // Set before the call, so the outcome does not depend on timing.
  std::atomic<bool> cancel{true};
  Diffed r;
  EXPECT_EQ(file_diff_memory(a.data(), a.size(), b.data(), b.size(), nullptr, &cancel, &r.d), WORK_CANCELLED);
}

class FileDiffFiles : public ::testing::Test {
 protected:
  testutil::TempDrive drive;
};

TEST_F(FileDiffFiles, ReadsBothFilesAndDiffsTheirLines) {
  drive.write("l.txt", "a\nb\nc\n");
  drive.write("r.txt", "a\nB\nc\n");
  WorkProgress progress;
  Diffed r;
  int failed = 9;
  ASSERT_EQ(file_diff_files(drive.drive("l.txt").c_str(), drive.drive("r.txt").c_str(), nullptr, &progress, &r.d,
                            &failed),
            1);
  EXPECT_EQ(rows_text(r.d), "=0,0 ~1,1 =2,2");
  // Progress adds up both files, six bytes each.
  EXPECT_EQ(progress.bytes_done.load(), 12);
}

TEST_F(FileDiffFiles, LargeFilesAreComparedBlockByBlock) {
  // Small limits stand for large files: over max_bytes the files are read a
  // block at a time, and the difference lies beyond the first blocks.
  DiffLimits limits = DIFF_DEFAULT_LIMITS;
  // The byte at 3000 falls in the twelfth block of 256, which covers 2816 to 3071.
  limits.max_bytes = 1000;
  limits.block = 256;
  const std::string base(5000, 'x');
  std::string flipped = base;
  flipped[3000] = 'y';
  drive.write("a", base);
  drive.write("flipped", flipped);
  drive.write("same", base);
  drive.write("longer", base + "more");
  // 1024 is four whole blocks, so the shorter file ends without a partly filled block to show it.
  // The difference must still be reported at 1024, where only the longer file has a byte.
  drive.write("short", base.substr(0, 1024));  // ends on a block boundary

  struct Case {
    const char* left;
    const char* right;
    int64_t first;
  };
  const Case cases[] = {{"a", "flipped", 3000}, {"a", "same", -1}, {"a", "longer", 5000}, {"short", "a", 1024}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.left) + " against " + c.right);
    WorkProgress progress;
    Diffed r;
    int failed = 9;
    ASSERT_EQ(file_diff_files(drive.drive(c.left).c_str(), drive.drive(c.right).c_str(), &limits, &progress, &r.d,
                              &failed),
              1);
    EXPECT_EQ(r.d.view, DIFF_VIEW_BYTES);
    EXPECT_EQ(r.d.reason, DIFF_TOO_LARGE);
    EXPECT_EQ(r.d.first_difference, c.first);
  }
}

TEST_F(FileDiffFiles, AMissingFileOrACancelEndsTheReading) {
  drive.write("l.txt", "a\n");
  Diffed r;
  // Starts at a value that names neither side, so the 1 expected below, the right file, must have
  // been written by the call.
  int failed = 9;
  WorkProgress progress;
  EXPECT_EQ(file_diff_files(drive.drive("l.txt").c_str(), drive.drive("gone.txt").c_str(), nullptr, &progress, &r.d,
                            &failed),
            -1);
  EXPECT_EQ(failed, 1);

  drive.write("r.txt", "b\n");
  // A fresh progress and a fresh result, so nothing from the failed read above can affect the
  // cancelled one.
  WorkProgress cancelled;
  cancelled.cancel = true;
  Diffed c;
  EXPECT_EQ(file_diff_files(drive.drive("l.txt").c_str(), drive.drive("r.txt").c_str(), nullptr, &cancelled, &c.d,
                            &failed),
            WORK_CANCELLED);
  // A cancelled read hands back no text, even though both files exist.
  EXPECT_EQ(c.d.text[0], nullptr);
}

}  // namespace
