// The words the panes give for a mark, and the counts of a listing's marks.
#include <gtest/gtest.h>

#include <string>

#include "mark_words.h"
#include "model_test_util.h"

namespace {

using testutil::chain;

// Time is held twice, as seconds in mtime and as the text in date. Nothing here derives one from
// the other, so callers pass a pair that belongs together.
FileNode* file(const char* name, int64_t size, const char* crc, int64_t mtime, const char* date) {
  FileNode* n = testutil::node(name, size, crc, date);
  n->mtime = mtime;
  return n;
}

// What counts is that LATE is the greater, by 7,000,000 seconds. The texts below follow the same
// order but are not conversions of these values.
constexpr int64_t EARLY = 1'790'000'000;
constexpr int64_t LATE = 1'797'000'000;
const char* const EARLY_DATE = "01-11-26 09:00:00";
const char* const LATE_DATE = "14-12-26 10:02:00";

// Takes over the nodes and frees them when the test leaves its scope, also when an ASSERT returns
// early. It must not be copied, as both copies would free the same nodes.
struct Listing {
  DirRecord dir{};
  explicit Listing(FileNode* files) { dir.files = files; }
  ~Listing() { free_files(&dir); }
};

std::string words_of(const FileNode* node, const DirRecord* second, OptionWord flags) {
  char buffer[MARK_WORDS_SIZE];
  int n = mark_words(buffer, sizeof buffer, node, second, flags);
  // The returned count must be the length of the text without its terminator. EXPECT is used
  // because an ASSERT can't return from a function with a result.
  EXPECT_EQ(n, static_cast<int>(std::string(buffer).size()));
  return buffer;
}

// Each reason alone and together, from both sides, on every kind of compare.
TEST(MarkWords, ReasonsWithBothValues) {
  struct Case {
    const char* what;
    OptionWord flags;
    bool from_right;  // compare the right listing against the left one
    const char* name;
    const char* expected;
  };
  // Several reasons are joined by "; " in the fixed order date, size, contents. The words cover
  // only what the flags asked for: sized.txt has different sizes, but compared on name alone it is
  // "the same on name". content.txt shows how the flags choose the partner: with names it meets
  // its namesake and the contents differ, while on CRC alone no file on the right has its value,
  // so it is only here.
  const Case cases[] = {
      {"size alone", COMPARE_NAME | COMPARE_SIZE, false, "sized.txt", "size 12,480 here, 12,502 there"},
      {"size, other side", COMPARE_NAME | COMPARE_SIZE, true, "sized.txt", "size 12,502 here, 12,480 there"},
      {"newer", COMPARE_NAME | COMPARE_DATE, false, "dated.txt",
       "newer here: 14-12-26 10:02:00 vs 01-11-26 09:00:00"},
      {"older, other side", COMPARE_NAME | COMPARE_DATE, true, "dated.txt",
       "older here: 01-11-26 09:00:00 vs 14-12-26 10:02:00"},
      {"contents", COMPARE_NAME | COMPARE_CRC, false, "content.txt", "contents differ: CRC 1c9f7b0d vs f0835ef6"},
      {"all at once", COMPARE_NAME | COMPARE_DATE | COMPARE_SIZE | COMPARE_CRC, false, "all.txt",
       "newer here: 14-12-26 10:02:00 vs 01-11-26 09:00:00; size 5 here, 6 there; "
       "contents differ: CRC 1c9f7b0d vs f0835ef6"},
      {"only here", COMPARE_NAME | COMPARE_SIZE, false, "lonely.txt", "only here"},
      {"only there, other side", COMPARE_NAME, true, "other.txt", "only here"},
      {"same", COMPARE_NAME | COMPARE_DATE | COMPARE_SIZE, false, "same.txt", "the same on name, date and size"},
      {"same on name alone", COMPARE_NAME, false, "sized.txt", "the same on name"},
      {"same on everything", COMPARE_NAME | COMPARE_DATE | COMPARE_SIZE | COMPARE_CRC, false, "same.txt",
       "the same on name, date, size and CRC"},
      // CRC alone: the partner is the first file of those contents, whatever its name.
      {"crc only, renamed copy", COMPARE_CRC, false, "renamed.txt", "the same on CRC"},
      {"crc only with size", COMPARE_CRC | COMPARE_SIZE, false, "grown.txt", "size 10 here, 9 there"},
      {"crc only, no such contents", COMPARE_CRC, false, "content.txt", "only here"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both listings are built anew for each case, since compare_dirs leaves marks in the nodes and
    // flags in the record that would carry over. The names are in sorted order, which the walk for
    // a partner depends on.
    Listing left(chain({
        file("all.txt", 5, "1c9f7b0d", LATE, LATE_DATE),
        file("content.txt", 7, "1c9f7b0d", EARLY, EARLY_DATE),
        file("dated.txt", 7, "00000000", LATE, LATE_DATE),
        file("grown.txt", 10, "abcdef01", EARLY, EARLY_DATE),
        file("lonely.txt", 7, "00000000", EARLY, EARLY_DATE),
        file("renamed.txt", 9, "abcdef01", EARLY, EARLY_DATE),
        file("same.txt", 7, "00000000", EARLY, EARLY_DATE),
        file("sized.txt", 12480, "00000000", EARLY, EARLY_DATE),
    }));
    // original.txt shares its CRC with grown.txt and renamed.txt on the left, and is the partner
    // of both when contents alone are compared: sizes 10 and 9 differ for the first, and 9 and 9
    // agree for the second.
    Listing right(chain({
        file("all.txt", 6, "f0835ef6", EARLY, EARLY_DATE),
        file("content.txt", 7, "f0835ef6", EARLY, EARLY_DATE),
        file("dated.txt", 7, "00000000", EARLY, EARLY_DATE),
        file("original.txt", 9, "abcdef01", EARLY, EARLY_DATE),
        file("other.txt", 7, "00000000", EARLY, EARLY_DATE),
        file("same.txt", 7, "00000000", EARLY, EARLY_DATE),
        file("sized.txt", 12502, "00000000", EARLY, EARLY_DATE),
    }));
    // The listing to be marked goes first. Swapping the two turns "newer" into "older" and
    // exchanges the values given for here and there.
    DirRecord* marked = c.from_right ? &right.dir : &left.dir;
    DirRecord* other = c.from_right ? &left.dir : &right.dir;
    compare_dirs(marked, other, c.flags);
    // The record remembers which properties were compared, so the marks can later be read with the
    // same flags.
    EXPECT_EQ(marked->compared_flags, c.flags);
    const FileNode* node = find_file(marked, c.name);
    ASSERT_NE(node, nullptr);
    // mark_words gets the same second listing and flags as the comparison, because it names the
    // partner's values as well as the node's own.
    EXPECT_EQ(words_of(node, other, c.flags), c.expected);
  }
}

// An unsorted second listing: the partner is the node the comparison's walk
// reaches, so a name that the walk passes by is only here, and the values
// named are those of the node actually compared.
TEST(MarkWords, UnsortedSecondListingFollowsTheCandidateRule) {
  Listing left(chain({file("alpha", 1, "00000000", EARLY, EARLY_DATE), file("zeta", 1000, "00000000", EARLY, EARLY_DATE)}));
  Listing right(chain({file("zeta", 2000000, "00000000", EARLY, EARLY_DATE), file("alpha", 1, "00000000", EARLY, EARLY_DATE)}));
  compare_dirs(&left.dir, &right.dir, COMPARE_NAME | COMPARE_SIZE);
  // The walk for alpha meets zeta first, which sorts after it, and stops there. The alpha further
  // on is never reached, although it has the same name and size.
  EXPECT_EQ(words_of(left.dir.files, &right.dir, COMPARE_NAME | COMPARE_SIZE), "only here");
  // zeta finds its namesake at the head of the right listing, so this node has a partner and both
  // sizes can be named.
  EXPECT_EQ(words_of(left.dir.files->next, &right.dir, COMPARE_NAME | COMPARE_SIZE),
            "size 1,000 here, 2,000,000 there");
}

// Without the other listing the reasons still show, without values; an
// unmarked node says so; a short buffer is cut and terminated.
TEST(MarkWords, WithoutPartnerUnmarkedAndCut) {
  Listing left(chain({file("a", 12480, "1c9f7b0d", LATE, LATE_DATE)}));
  Listing right(chain({file("a", 12502, "f0835ef6", EARLY, EARLY_DATE)}));
  const OptionWord flags = COMPARE_NAME | COMPARE_DATE | COMPARE_SIZE | COMPARE_CRC;
  // The node's own mark decides this, so handing over a second listing doesn't help before
  // compare_dirs has run.
  EXPECT_EQ(words_of(left.dir.files, &right.dir, flags), "not compared");
  compare_dirs(&left.dir, &right.dir, flags);
  // The mark alone tells that date, size and contents differ. The values of the other side need
  // its listing, so with null the wording falls back to forms without numbers.
  EXPECT_EQ(words_of(left.dir.files, nullptr, flags), "newer here; another size; contents differ");
  char small[10];
  // Ten bytes hold nine characters and the terminator. The result is the length written, unlike
  // snprintf, which returns the length that would have been needed.
  EXPECT_EQ(mark_words(small, sizeof small, left.dir.files, &right.dir, flags), 9);
  EXPECT_STREQ(small, "newer her");
  // A size of 0 leaves no room even for a terminator, and the result is 0.
  EXPECT_EQ(mark_words(small, 0, left.dir.files, &right.dir, flags), 0);
}

// 999 and 1000 lie on either side of the first separator, five billion needs more than 32 bits,
// and the minus sign is not counted as a digit when groups of three are formed.
TEST(MarkWords, SizesWithThousandsSeparators) {
  const struct {
    int64_t value;
    const char* text;
  } cases[] = {{0, "0"},         {999, "999"},           {1000, "1,000"},
               {12480, "12,480"}, {1234567, "1,234,567"}, {5'000'000'000, "5,000,000,000"},
               {-1234, "-1,234"}};
  for (const auto& c : cases) {
    char text[32];
    size_words(text, sizeof text, c.value);
    EXPECT_STREQ(text, c.text) << c.value;
  }
}

// Counts of every regular file of the listing, whatever is shown of it.
TEST(MarkCounts, CountsFollowTheMarks) {
  testutil::Ring ring;
  DirRecord* left = insert_dir(&ring.sentinel, "C:\\L");
  DirRecord* right = insert_dir(&ring.sentinel, "C:\\R");
  ASSERT_TRUE(left && right);
  FileNode* folder = file("sub", 0, "00000000", EARLY, EARLY_DATE);
  // The listing has five nodes, but a directory is not a file to be counted, so the totals below
  // stay at 4.
  folder->kind = FileKind::directory;
  left->files = chain({file("a", 1, "00000000", EARLY, EARLY_DATE), file("b", 2, "00000000", EARLY, EARLY_DATE),
                       file("c", 3, "00000000", EARLY, EARLY_DATE), file("d", 4, "00000000", EARLY, EARLY_DATE),
                       folder});
  right->files = chain({file("a", 1, "00000000", EARLY, EARLY_DATE), file("b", 9, "00000000", EARLY, EARLY_DATE)});

  MarkCounts counts;
  char text[120];
  count_marks(left, &counts);
  EXPECT_EQ(counts.files, 4);
  EXPECT_EQ(counts.unmarked, 4);
  count_words(text, sizeof text, &counts);
  // With nothing compared the words give the bare total and don't list four files as not compared.
  EXPECT_STREQ(text, "4 files");

  // Naming the partner is a step of its own beside the comparison: count_marks heeds the marks
  // only while the record has a partner.
  set_partner(left, right);
  compare_dirs(left, right, COMPARE_NAME | COMPARE_SIZE);
  EXPECT_EQ(partner_listing(&ring.sentinel, left), right);
  // The link goes one way. left names right, but right has no partner until one is set for it too.
  EXPECT_EQ(partner_listing(&ring.sentinel, right), nullptr);
  count_marks(left, &counts);
  EXPECT_EQ(counts.files, 4);
  EXPECT_EQ(counts.same, 1);
  EXPECT_EQ(counts.differ, 1);
  // a agrees, b differs in size (2 against 9), and c and d have no namesake on the right, so the
  // four groups add up to the total.
  EXPECT_EQ(counts.only_here, 2);
  EXPECT_EQ(counts.unmarked, 0);
  count_words(text, sizeof text, &counts);
  EXPECT_STREQ(text, "4 files: 1 the same, 1 differs, 2 only here");

  // A file added since the comparison is not compared; a removed one is not counted.
  ASSERT_EQ(remove_file(left, "c"), 1);
  FileNode* added = file("e", 5, "00000000", EARLY, EARLY_DATE);
  // With c gone the nodes are a, b, d and the folder, so three steps from the head reach the
  // folder, the last node. chain sets its next to the new node, and the returned head isn't
  // needed.
  testutil::chain({left->files->next->next->next, added});
  count_marks(left, &counts);
  EXPECT_EQ(counts.files, 4);
  EXPECT_EQ(counts.only_here, 1);
  // The new node still has the unmarked status it was made with, while a, b and d keep the marks
  // of the earlier comparison.
  EXPECT_EQ(counts.unmarked, 1);
  count_words(text, sizeof text, &counts);
  EXPECT_STREQ(text, "4 files: 1 the same, 1 differs, 1 only here, 1 not compared");

  // The marks stay in the nodes, but a listing no longer compared counts none.
  left->partner[0] = '\0';
  count_marks(left, &counts);
  EXPECT_EQ(counts.unmarked, 4);
}

}  // namespace
