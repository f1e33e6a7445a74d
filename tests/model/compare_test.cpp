/*
 * Runs compare_dirs on small hand-written listings and checks the mark it leaves on each node of
 * the first one, together with its return value. Rows of plain values are linked into node chains,
 * hung into DirRecords on the stack, compared, and released with free_files. The table covers how
 * a candidate is chosen, by name or by CRC, and how the other flags then test it. Two further
 * tests cover a listing compared with itself and date texts with leftover bytes behind them.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "model.h"
#include "model_test_util.h"

namespace {

struct N {
  const char* name;
  // 64 bits wide for the case with 4294967297, which is 2^32 + 1: cut to 32 bits it would become 1
  // and equal the size it is compared with.
  int64_t size;
  const char* crc;
  const char* date;
};

// DAY_FIRST and MONTH_FIRST write the same day and time in two notations. Dates are compared as
// texts, so the two count as different.
constexpr const char* DAY_FIRST = "05-03-01 14:07:09";
constexpr const char* MONTH_FIRST = "03/05/01 14:07:09";
constexpr const char* UNKNOWN = "Unknown date";
constexpr FileStatus M = FileStatus::matches;
constexpr FileStatus D = FileStatus::differs;

// Links the rows in the order given, without sorting, so a case controls which node is met first;
// no rows give a null head. The caller owns the nodes and frees them through the DirRecord that
// holds them.
FileNode* listing(const std::vector<N>& nodes) {
  FileNode* head = nullptr;
  FileNode** tail = &head;
  for (const N& n : nodes) {
    *tail = testutil::node(n.name, n.size, n.crc, n.date);
    tail = &(*tail)->next;
  }
  return head;
}

TEST(CompareDirs, MarksEveryNodeOfTheFirstListing) {
  struct Case {
    const char* what;
    std::vector<N> first;
    std::vector<N> second;
    // COMPARE_NAME picks the candidate by name even when COMPARE_CRC is set; COMPARE_CRC alone
    // picks the first node with the same CRC. Date and size only test a candidate, so without name
    // or CRC every node differs. For example, with CRC and size, e (0 bytes) skips d, takes f (5
    // bytes) and differs.
    OptionWord flags;
    std::vector<FileStatus> marks;
    // 1 when no node differs, which includes an empty first listing, else 0.
    int result;
  } cases[] = {
      {"name ignores letter case", {{"readme.txt", 1, "00000000", DAY_FIRST}},
       {{"README.TXT", 2, "11111111", MONTH_FIRST}}, COMPARE_NAME, {M}, 1},
      {"name and size",
       {{"a", 10, "00000000", DAY_FIRST}, {"b", 5, "00000000", DAY_FIRST}},
       {{"a", 11, "00000000", DAY_FIRST}, {"c", 5, "00000000", DAY_FIRST}},
       COMPARE_NAME | COMPARE_SIZE, {D, D}, 0},
      {"sizes beyond 32 bits", {{"big", 1, "00000000", DAY_FIRST}},
       {{"big", 4294967297LL, "00000000", DAY_FIRST}}, COMPARE_NAME | COMPARE_SIZE, {D}, 0},
      {"same name, date and size",
       {{"a", 7, "00000000", DAY_FIRST}, {"b", 8, "00000000", DAY_FIRST}},
       {{"A", 7, "00000000", DAY_FIRST}, {"B", 8, "00000000", DAY_FIRST}},
       COMPARE_NAME | COMPARE_DATE | COMPARE_SIZE, {M, M}, 1},
      {"crc finds another name", {{"x", 3, "cbf43926", DAY_FIRST}},
       {{"a", 9, "00000001", DAY_FIRST}, {"y", 3, "cbf43926", MONTH_FIRST}}, COMPARE_CRC, {M}, 1},
      {"crc 00000000 matches", {{"e", 0, "00000000", DAY_FIRST}},
       {{"d", 1, "00000001", DAY_FIRST}, {"f", 5, "00000000", DAY_FIRST}}, COMPARE_CRC, {M}, 1},
      {"crc 00000000 takes its first holder", {{"e", 0, "00000000", DAY_FIRST}},
       {{"d", 1, "00000001", DAY_FIRST}, {"f", 5, "00000000", DAY_FIRST}},
       COMPARE_CRC | COMPARE_SIZE, {D}, 0},
      {"crc without a partner", {{"x", 3, "cbf43926", DAY_FIRST}},
       {{"x", 3, "cbf43927", DAY_FIRST}}, COMPARE_CRC, {D}, 0},
      {"date and size without name or crc find no candidate",
       {{"a", 1, "00000000", DAY_FIRST}}, {{"a", 1, "00000000", DAY_FIRST}},
       COMPARE_DATE | COMPARE_SIZE, {D}, 0},
      {"no bits at all", {{"a", 1, "00000000", DAY_FIRST}}, {{"a", 1, "00000000", DAY_FIRST}}, 0,
       {D}, 0},
      {"dates in different formats never agree", {{"a", 1, "00000000", DAY_FIRST}},
       {{"a", 1, "00000000", MONTH_FIRST}}, COMPARE_NAME | COMPARE_DATE, {D}, 0},
      {"unknown dates agree", {{"a", 1, "00000000", UNKNOWN}}, {{"a", 1, "00000000", UNKNOWN}},
       COMPARE_NAME | COMPARE_DATE, {M}, 1},
      {"name and crc take the node of the same name",
       {{"b.txt", 0, "00000000", DAY_FIRST}},
       {{"a.txt", 0, "00000000", DAY_FIRST}, {"b.txt", 0, "00000000", DAY_FIRST}},
       COMPARE_NAME | COMPARE_CRC, {M}, 1},
      {"name and crc: same name, other contents",
       {{"b", 4, "aaaaaaaa", DAY_FIRST}},
       {{"a", 4, "aaaaaaaa", DAY_FIRST}, {"B", 4, "bbbbbbbb", DAY_FIRST}},
       COMPARE_NAME | COMPARE_CRC, {D}, 0},
      {"name and crc: same contents under another name only",
       {{"b", 4, "aaaaaaaa", DAY_FIRST}}, {{"a", 4, "aaaaaaaa", DAY_FIRST}},
       COMPARE_NAME | COMPARE_CRC, {D}, 0},
      {"missing from the second listing",
       {{"a", 1, "00000000", DAY_FIRST}, {"z", 1, "00000000", DAY_FIRST}},
       {{"a", 1, "00000000", DAY_FIRST}}, COMPARE_NAME, {M, D}, 0},
      {"empty second listing", {{"a", 1, "00000000", DAY_FIRST}}, {}, COMPARE_NAME, {D}, 0},
      {"empty first listing", {}, {{"a", 1, "00000000", DAY_FIRST}}, COMPARE_NAME, {}, 1},
  };
  for (const Case& c : cases) {
    DirRecord first{};
    DirRecord second{};
    first.files = listing(c.first);
    second.files = listing(c.second);
    // Both flags start at 1 to show that the comparison clears only that of the first listing; the
    // second must keep its flag and its unmarked nodes.
    first.changed = 1;
    second.changed = 1;
    EXPECT_EQ(compare_dirs(&first, &second, c.flags), c.result) << c.what;
    std::vector<FileStatus> marks;
    for (const FileNode* n = first.files; n; n = n->next) marks.push_back(n->status);
    EXPECT_EQ(marks, c.marks) << c.what;
    EXPECT_EQ(first.changed, 0) << c.what;
    EXPECT_EQ(second.changed, 1) << c.what;
    for (const FileNode* n = second.files; n; n = n->next)
      EXPECT_EQ(n->status, FileStatus::unmarked) << c.what;
    free_files(&first);
    free_files(&second);
  }
}

TEST(CompareDirs, ListingAgainstItselfMatchesEverywhere) {
  DirRecord dir{};
  dir.files = listing({{"a", 1, "00000000", DAY_FIRST},
                       {"B", 2, "00000000", UNKNOWN},
                       {"c", 3, "00000000", MONTH_FIRST}});
  // The same record is passed on both sides, so marks are written to the very nodes being
  // searched. Each node must find itself, whatever the form of its date.
  EXPECT_EQ(compare_dirs(&dir, &dir, COMPARE_NAME | COMPARE_DATE | COMPARE_SIZE), 1);
  for (const FileNode* n = dir.files; n; n = n->next) EXPECT_EQ(n->status, FileStatus::matches);
  free_files(&dir);
}

// A date text rewritten in place (a shorter text over a longer one) leaves
// bytes after its end; only the texts count.
TEST(CompareDirs, DatesCountUpToTheirEnds) {
  DirRecord first{}, second{};
  first.files = listing({{"a", 1, "00000000", "01-01-01 11:11:11"}});
  second.files = listing({{"a", 1, "00000000", "02-02-02 22:22:22"}});
  // The 12 characters and their terminator cover only part of the 17 written before: "1:11" stays
  // behind in the first node and "2:22" in the second. Comparing the whole arrays would find a
  // difference.
  snprintf(first.files->date, sizeof first.files->date, "%s", UNKNOWN);
  snprintf(second.files->date, sizeof second.files->date, "%s", UNKNOWN);
  EXPECT_EQ(compare_dirs(&first, &second, COMPARE_NAME | COMPARE_DATE), 1);
  EXPECT_EQ(first.files->status, FileStatus::matches);
  free_files(&first);
  free_files(&second);
}

}  // namespace
