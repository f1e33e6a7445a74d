// Pane records: sort comparisons, filling, the header record and its marks,
// removal by name.
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "pane_fixture.h"
#include "panes_internal.h"

namespace panetest {
namespace {

// The record borrows the caller's string, which must outlive it. Its key fields stay zero, so
// comparisons of such records walk the names.
PaneRecord named(const char* name, int64_t mtime = 0) {
  PaneRecord r{};
  r.name = const_cast<char*>(name);
  r.core.pszText = r.name;
  r.mtime = mtime;
  return r;
}

// Reduces a result to -1, 0 or 1, since the tests using it care about the direction and not the
// size: 7 gives 1 - 0 = 1, and -3 gives 0 - 1 = -1.
int sign(int v) { return (v > 0) - (v < 0); }

TEST(SortComparisons, ByNameFoldsCaseAndPutsPrefixesFirst) {
  struct Case {
    const char* first;
    const char* second;
    int expected;  // sign
  } cases[] = {
      {"-notes.txt", ".", -1},  // the hyphen sorts below the full stop
      {"a.txt", ".", 1},
      {"alpha", "Zeta", -1},
      {"Zeta", "alpha", 1},
      {"abc", "abcd", -1},
      {"abcd", "abc", 1},
      {"README", "readme", 0},
      {"_x", "a", -1},
      {"\xe9t\xe9", "ete", 1},  // bytes above 127 compare unsigned
  };
  for (const Case& c : cases) {
    PaneRecord a = named(c.first), b = named(c.second);
    EXPECT_EQ(sign(compare_by_name(&a.core, &b.core, nullptr)), c.expected) << c.first << " vs " << c.second;
  }
}

TEST(SortComparisons, ByNameLooksAtTheFirst265Characters) {
  std::string x(300, 'a'), y(300, 'a');
  // Index 280 lies beyond the compared part, so the names tie. The later change at index 200 lies
  // within it, and 'a' against 'b' then decides.
  y[280] = 'b';
  PaneRecord a = named(x.c_str()), b = named(y.c_str());
  EXPECT_EQ(compare_by_name(&a.core, &b.core, nullptr), 0);
  y[200] = 'b';
  b = named(y.c_str());
  EXPECT_LT(compare_by_name(&a.core, &b.core, nullptr), 0);
}

// Records named through the pane carry a key of the name's first bytes; the
// comparison gives the same value with it as by walking the names.
TEST(SortComparisons, ByNameGivesTheSameWithTheRecordsKeys) {
  const char alphabet[] = {'a', 'A', 'b', 'Z', '_', '.', '\xc9', '\xe9'};
  // The fixed seed produces the same names on every run, so a failure can be repeated.
  std::mt19937 rng(5);
  std::vector<std::string> names;
  for (int i = 0; i < 600; ++i) {
    std::string name(rng() % 19, 'f');  // shared prefixes ending before, at and after 8 and 16 bytes
    for (int k = static_cast<int>(rng() % 4); k > 0; --k) name += alphabet[rng() % sizeof alphabet];
    names.push_back(name);
  }
  for (size_t i = 0; i < names.size(); ++i) {
    // The step of 7 pairs each of the 600 names with 86 others, about 51,600 pairs instead of
    // 360,000.
    for (size_t j = 0; j < names.size(); j += 7) {
      PaneRecord plain_a = named(names[i].c_str()), plain_b = named(names[j].c_str());
      PaneRecord keyed_a{}, keyed_b{};
      pane_set_name(&keyed_a, const_cast<char*>(names[i].c_str()));
      pane_set_name(&keyed_b, const_cast<char*>(names[j].c_str()));
      ASSERT_EQ(keyed_a.core.pszText, keyed_a.name);
      ASSERT_EQ(compare_by_name(&keyed_a.core, &keyed_b.core, nullptr),
                compare_by_name(&plain_a.core, &plain_b.core, nullptr))
          << "'" << names[i] << "' vs '" << names[j] << "'";
      // A record whose name changed without its key falls back to the walk.
      keyed_a.name = plain_b.name;
      // Both names now have the same text, so only 0 is right. A comparison still trusting the old
      // key would report a difference wherever the two original names differed early on.
      ASSERT_EQ(compare_by_name(&keyed_a.core, &keyed_b.core, nullptr), 0);
    }
  }
}

TEST(SortComparisons, ByTimeIsMinusOneZeroOrOneOn64BitTimes) {
  struct Case {
    int64_t first;
    int64_t second;
    SHORT expected;
  } cases[] = {
      {0, 100, -1},
      {100, 0, 1},
      {1700000000, 1700000000, 0},
      // Cut to 32 bits these would compare the other way round.
      {int64_t{1} << 32, 1, 1},
      {1, int64_t{1} << 32, -1},
      {5000000000, 5000000001, -1},
  };
  for (const Case& c : cases) {
    PaneRecord a = named("a", c.first), b = named("b", c.second);
    // The value itself is checked, not just its sign. In the cut-off case, 1 << 32 has 32 zero low
    // bits and would wrongly rank below 1.
    EXPECT_EQ(compare_by_time(&a.core, &b.core, nullptr), c.expected) << c.first << " vs " << c.second;
  }
}

TEST_F(PaneTest, FillMakesOneRecordPerRegularFileBehindTheHeader) {
  write('L', "b.txt", "bb");
  write('L', "a.txt", "a");
  write('L', "C.txt", "ccc");
  ASSERT_EQ(mkdir(host('L', "sub1").c_str(), 0777), 0);
  ASSERT_EQ(mkdir(host('L', "sub2").c_str(), 0777), 0);
  DirRecord* dir = load(SIDE_LEFT);
  ASSERT_NE(dir, nullptr);

  // Folding case puts "C.txt" after "b.txt", although 'C' has the lower byte value. The two
  // subdirectories get no record.
  EXPECT_EQ(names(SIDE_LEFT), (std::vector<std::string>{".", "a.txt", "b.txt", "C.txt"}));
  PaneRecord* header = record(SIDE_LEFT, ".");
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(header->icon, HeaderIcon);
  EXPECT_EQ(header->status, 2);
  EXPECT_STREQ(header->date, dir->date);
  EXPECT_STREQ(header->crc, "");
  EXPECT_EQ(header->name, header->name_buf);

  // File records share their node's name and copy the short texts.
  PaneRecord* b = record(SIDE_LEFT, "b.txt");
  FileNode* node = find_file(dir, "b.txt");
  ASSERT_NE(b, nullptr);
  ASSERT_NE(node, nullptr);
  // EXPECT_EQ on two char pointers compares addresses, EXPECT_STREQ the text. The name must be the
  // node's own storage, so the node has to outlive the record, while date and crc must lie in the
  // record's buffers.
  EXPECT_EQ(b->name, node->name);
  EXPECT_EQ(b->core.pszText, node->name);
  EXPECT_STREQ(b->date, node->date);
  EXPECT_EQ(b->date, b->date_buf);
  EXPECT_STREQ(b->crc, node->crc);
  EXPECT_EQ(b->crc, b->crc_buf);
  EXPECT_EQ(b->mtime, node->mtime);
  EXPECT_EQ(b->icon, 0u);
}

// A fill folds the names through a table of its own: its records carry the
// key a record named one by one gets, so both sort alike.
TEST_F(PaneTest, FilledRecordsCarryTheKeyOfTheirName) {
  // The lengths 1, 8, 9, 16 and 25 fall below, on and past the 8-byte and 16-byte marks; the last
  // name adds bytes above 127.
  const std::vector<std::string> names = {"a", "EightCh8", "NineChars", "Sixteen-Chars-16", "Quarterly-REPORT-2026.txt",
                                          "\xc9T\xc9.txt"};
  for (const std::string& name : names) write('L', name, "x");
  load(SIDE_LEFT);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    PaneRecord* rec = record(SIDE_LEFT, name.c_str());
    ASSERT_NE(rec, nullptr);
    PaneRecord one{};
    pane_set_name(&one, rec->name);
    // The key counts only while key_of still points at the current name, so a fill has to set
    // both.
    EXPECT_EQ(rec->key_of, rec->name);
    EXPECT_EQ(rec->name_key[0], one.name_key[0]);
    EXPECT_EQ(rec->name_key[1], one.name_key[1]);
  }
}

TEST_F(PaneTest, FillOfAnEmptyOrMissingListingLeavesTheHeaderAlone) {
  DirRecord* dir = load(SIDE_LEFT);  // L is empty: the scan finds nothing
  ASSERT_NE(dir, nullptr);
  EXPECT_EQ(dir->files, nullptr);
  EXPECT_EQ(names(SIDE_LEFT), (std::vector<std::string>{"."}));
  // A null listing and a null container both count as success with nothing to do, and the record
  // count below confirms that no record was added.
  EXPECT_EQ(pane_fill(left_cnr, nullptr), 1);
  EXPECT_EQ(pane_fill(0, dir), 1);
  EXPECT_EQ(record_count(SIDE_LEFT), 1u);
}

TEST_F(PaneTest, FillShowsMarksOnlyForAComparedListing) {
  write('L', "same.txt", "x");
  write('L', "other.txt", "left");
  write('R', "same.txt", "x");
  write('R', "other.txt", "right side");
  // Both sides must be loaded first, because compare looks up both directory records and fails if
  // either is absent. The "other.txt" files differ in size, 4 bytes against 10.
  load(SIDE_LEFT);
  load(SIDE_RIGHT);
  compare(SIDE_LEFT);
  EXPECT_EQ(record(SIDE_LEFT, "same.txt")->icon, MatchesIcon);
  EXPECT_EQ(record(SIDE_LEFT, "same.txt")->status, static_cast<uint8_t>(FileStatus::matches));
  EXPECT_EQ(record(SIDE_LEFT, "other.txt")->icon, DiffersIcon);

  // The nodes keep their marks, but a listing no longer compared shows none.
  DirRecord* dir = find_dir(&DirRing, PathSlots[SIDE_LEFT].path);
  // Emptying the partner path ends the comparison. The reload does not rescan, so the node keeps
  // its status while the new record is unmarked.
  dir->partner[0] = '\0';
  load(SIDE_LEFT);
  EXPECT_EQ(find_file(dir, "other.txt")->status, FileStatus::differs);
  EXPECT_EQ(record(SIDE_LEFT, "other.txt")->icon, 0u);
  EXPECT_EQ(record(SIDE_LEFT, "other.txt")->status, static_cast<uint8_t>(FileStatus::unmarked));
}

TEST_F(PaneTest, FillShowsNamesOfFortyCharactersWhole) {
  std::string name(40, 'n');
  write('L', name, "x");
  load(SIDE_LEFT);
  PaneRecord* rec = record(SIDE_LEFT, name.c_str());
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(std::string(rec->name), name);
}

TEST_F(PaneTest, RecordsFollowTheInstalledSortOrder) {
  write('L', "b.txt", "b", 3000);
  write('L', "-notes.txt", "n", 2000);
  write('L', "Alpha", "a", 1000);
  load(SIDE_LEFT);
  // The hyphen (0x2D) sorts below the full stop (0x2E), so a file can stand ahead of the header
  // record.
  EXPECT_EQ(names(SIDE_LEFT), (std::vector<std::string>{"-notes.txt", ".", "Alpha", "b.txt"}));
  sort_flags = SORT_BYDATE;
  // The panes are rebuilt after the flag changes, so the new containers are created under the new
  // order. The listing stays in the ring, and the files now follow their times 1000, 2000 and
  // 3000.
  make_panes();
  load(SIDE_LEFT);
  EXPECT_EQ(names(SIDE_LEFT), (std::vector<std::string>{".", "Alpha", "-notes.txt", "b.txt"}));
}

TEST_F(PaneTest, InsertNodeAddsOneRecordWithTheMarkOfItsNode) {
  load(SIDE_LEFT);
  // The 8 extra bytes hold "new.txt" and its terminator behind the node; calloc leaves the fields
  // not set below at zero.
  FileNode* node = static_cast<FileNode*>(calloc(1, sizeof(FileNode) + 8));
  strcpy(node->name, "new.txt");
  strcpy(node->crc, "1234abcd");
  strcpy(node->date, "01-02-03 04:05:06");
  node->status = FileStatus::differs;
  node->kind = FileKind::regular;
  node->mtime = 77;
  EXPECT_EQ(pane_insert_node(left_cnr, node), 1);
  PaneRecord* rec = record(SIDE_LEFT, "new.txt");
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->icon, DiffersIcon);
  EXPECT_STREQ(rec->crc, "1234abcd");
  EXPECT_STREQ(rec->date, "01-02-03 04:05:06");
  EXPECT_EQ(rec->mtime, 77);
  EXPECT_EQ(pane_remove_name(left_cnr, "new.txt"), 1);  // before the node goes
  free(node);
  // The null container is accepted even with a null node; a null node fails only when there is a
  // container to put it in.
  EXPECT_EQ(pane_insert_node(0, nullptr), 1);
  EXPECT_EQ(pane_insert_node(left_cnr, nullptr), -1);
}

TEST_F(PaneTest, MarkListingReplacesTheHeaderOnlyWhenTheFlagChanges) {
  DirRecord* dir = load(SIDE_LEFT);
  ASSERT_EQ(dir->changed, 0);
  PaneRecord* before = record(SIDE_LEFT, ".");
  // The text is copied because marking the listing replaces this record, and its date buffer
  // cannot be relied on afterwards.
  std::string date = before->date;

  // Changed since compared: a new header with icon 103.
  EXPECT_EQ(pane_mark_listing(left_cnr, dir, 1), 1);
  EXPECT_EQ(dir->changed, 1);
  PaneRecord* header = record(SIDE_LEFT, ".");
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(header->icon, ChangedHeaderIcon);
  EXPECT_EQ(header->status, header_changed);
  EXPECT_EQ(header->name, header->name_buf);
  EXPECT_EQ(header->date, date);
  EXPECT_EQ(record_count(SIDE_LEFT), 1u);

  // Already changed: nothing happens.
  EXPECT_EQ(pane_mark_listing(left_cnr, dir, 1), 1);
  // The same address shows that the header was kept, not rebuilt with equal contents.
  EXPECT_EQ(record(SIDE_LEFT, "."), header);

  // Back to unchanged: icon 101 again.
  EXPECT_EQ(pane_mark_listing(left_cnr, dir, 0), 1);
  EXPECT_EQ(dir->changed, 0);
  EXPECT_EQ(record(SIDE_LEFT, ".")->icon, HeaderIcon);
  EXPECT_EQ(record(SIDE_LEFT, ".")->status, header_clean);
}

TEST_F(PaneTest, MarkListingWithoutAHeaderFailsAndKeepsTheFlag) {
  DirRecord* dir = load(SIDE_LEFT);
  ASSERT_EQ(pane_clear(left_cnr), 1);
  EXPECT_EQ(pane_mark_listing(left_cnr, dir, 1), -1);
  // The flag stays 0 after the failure, so listing and pane still agree and a later call can try
  // again.
  EXPECT_EQ(dir->changed, 0);
  EXPECT_EQ(pane_mark_listing(0, dir, 1), 1);
}

TEST_F(PaneTest, RemoveNameTakesTheLastComponentAndMatchesCaseExactly) {
  write('L', "report.txt", "r");
  write('L', "keep.txt", "k");
  load(SIDE_LEFT);
  EXPECT_EQ(pane_remove_name(left_cnr, "REPORT.TXT"), 0);
  EXPECT_NE(record(SIDE_LEFT, "report.txt"), nullptr);
  // Only the part after the last backslash counts; the drive and directories need not be those of
  // the pane. A return of 1 means removed, 0 that no record matched.
  EXPECT_EQ(pane_remove_name(left_cnr, "D:\\DATA\\report.txt"), 1);
  EXPECT_EQ(record(SIDE_LEFT, "report.txt"), nullptr);
  EXPECT_EQ(pane_remove_name(left_cnr, "report.txt"), 0);
  EXPECT_EQ(names(SIDE_LEFT), (std::vector<std::string>{".", "keep.txt"}));
  EXPECT_EQ(pane_remove_name(0, "keep.txt"), 1);
}

TEST_F(PaneTest, ClearRemovesEveryRecord) {
  write('L', "a", "1");
  write('L', "b", "2");
  load(SIDE_LEFT);
  // Two files plus the header record.
  ASSERT_EQ(record_count(SIDE_LEFT), 3u);
  EXPECT_EQ(pane_clear(left_cnr), 1);
  EXPECT_EQ(record_count(SIDE_LEFT), 0u);
  EXPECT_EQ(pane_clear(0), 1);
}

}  // namespace
}  // namespace panetest
