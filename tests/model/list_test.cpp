/*
 * Pins down the order that file lists and directory records share, and the operations that rely on
 * it. The cases first fix name_order, then hold list_sort, find_file and insert_dir to results
 * that follow from it. Nodes come from the test helpers as plain linked lists; they are hung on a
 * DirRecord so that free_files can release them, while directory records live in a Ring local to
 * the test, whose destructor frees what is left. The sort is checked for stability as well as
 * order, by node address or by input position. Path completion is tested apart from the lists, on
 * a caller's buffer.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "model.h"
#include "model_test_util.h"

using testutil::chain;
using testutil::names;
using testutil::node;
using testutil::Ring;

namespace {

// Reduces a comparison result to -1, 0 or 1, so the table in NameOrder fixes the direction of a
// difference and leaves its size open.
int sign(int v) { return (v > 0) - (v < 0); }

// The underscore rows show that letters fold to lower case: '_' is 95, below 'a' at 97 but above
// 'A' at 65, so folding to upper case would turn both results round. Bytes above 127 must compare
// as unsigned, or 0xE9 would be negative and come before 'z'. They aren't folded either: 0xC9 and
// 0xE9 stay different. A name that is a prefix of another comes first.
TEST(NameOrder, FoldsAsciiLettersAndComparesUnsignedBytes) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  } cases[] = {
      {"readme", "README", 0},  {"abc", "abd", -1},     {"ab", "abc", -1},
      {"abc", "ab", 1},         {"_x", "a", -1},        {"_x", "A", -1},
      {"\\", "i", -1},          {"B1", "b", 1},         {"\xe9", "z", 1},
      {"\xc9", "\xe9", -1},     {"", "", 0},            {"", "a", -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sign(name_order(c.a, c.b)), c.expected) << c.a << " vs " << c.b;
  }
}

TEST(ListSort, OrdersByNameAndKeepsEqualNamesInInputOrder) {
  FileNode* upper_a = node("A");
  FileNode* lower_a = node("a");
  FileNode* list = chain({node("b"), upper_a, lower_a, node("_x"), node("B1")});
  DirRecord dir{};
  // The sorted list has a new head, so the result must be stored; the old head, "b", ends up
  // fourth.
  dir.files = list_sort(list);
  EXPECT_EQ(names(dir.files), (std::vector<std::string>{"_x", "A", "a", "b", "B1"}));
  // Comparing addresses shows that the sort relinks the nodes it was given, with the two equal
  // names still in input order.
  EXPECT_EQ(dir.files->next, upper_a);
  EXPECT_EQ(upper_a->next, lower_a);
  free_files(&dir);
}

// An empty list has no node to return, so null in gives null out. A single node must come back
// with its next still null, or the walk in names would not end there.
TEST(ListSort, EmptyAndSingle) {
  EXPECT_EQ(list_sort(nullptr), nullptr);
  DirRecord dir{};
  dir.files = list_sort(node("only"));
  EXPECT_EQ(names(dir.files), std::vector<std::string>{"only"});
  free_files(&dir);
}

// Builds count nodes "n000000".. in the given order, sorts them and checks the
// result; each node carries its input position in size.
void sort_and_check(std::vector<int> keys) {
  // tail points at the link to fill next, first head itself and then the last node's next.
  // Appending thus takes constant time and the first node needs no special case.
  FileNode* head = nullptr;
  FileNode** tail = &head;
  for (size_t i = 0; i < keys.size(); ++i) {
    char name[16];
    // Odd positions get a capital N, so a repeated key gives names that are equal under name_order
    // but not byte for byte: keys 42, 42 become "n000042" and "N000042". Six digits hold the
    // largest key used, 100000, and zero padding makes text order match number order.
    snprintf(name, sizeof name, (i % 2) ? "N%06d" : "n%06d", keys[i]);
    FileNode* n = node(name, static_cast<int64_t>(i));
    *tail = n;
    tail = &n->next;
  }
  DirRecord dir{};
  dir.files = list_sort(head);
  size_t count = 0;
  const FileNode* prev = nullptr;
  // Neighbours are enough to prove the order of the whole list. A list linked back into itself
  // can't loop here for ever: names round a loop could only be equal, and then the position check
  // fails where it closes.
  for (const FileNode* n = dir.files; n; n = n->next, ++count) {
    if (prev) {
      int order = name_order(prev->name, n->name);
      ASSERT_LE(order, 0) << prev->name << " before " << n->name;
      if (order == 0) {
        // Equal names must show rising input positions; two equal positions would mean the same
        // node was met twice.
        ASSERT_LT(prev->size, n->size) << "equal names out of input order";
      }
    }
    prev = n;
  }
  // Catches nodes lost while relinking, which the neighbour checks can't notice.
  EXPECT_EQ(count, keys.size());
  free_files(&dir);
}

// No time is measured. A sort that compares every pair would need about five billion comparisons
// for 100,000 nodes, so a slow case shows up as a very long run and not as a failed expectation.
TEST(ListSort, LargeListsInAnyOrderStayFastAndStable) {
  const int count = 100000;
  std::vector<int> keys(count);
  for (int i = 0; i < count; ++i) keys[i] = i;
  sort_and_check(keys);  // already sorted

  for (int i = 0; i < count; ++i) keys[i] = count - i;
  sort_and_check(keys);  // reversed

  std::mt19937 rng(7);
  // 500 keys over 100,000 nodes give about 200 nodes a key, scattered through the input. The fixed
  // seed makes every run sort the same list.
  for (int i = 0; i < count; ++i) keys[i] = static_cast<int>(rng() % 500);
  sort_and_check(keys);  // many equal names in both letter cases

  // One single run of equal names, alternating n and N, so the output has to be exactly the input
  // order.
  for (int i = 0; i < count; ++i) keys[i] = 42;
  sort_and_check(keys);  // all equal
}

// Long names sharing long prefixes, letters in both cases and bytes above 127:
// the order and the place of equal names are those of a plain stable sort.
TEST(ListSort, MatchesAStableSortOnNamesOfAnyLength) {
  // The two high bytes differ under name_order while a/A and b/B are equal, so the names mix true
  // differences with differences of case. The array has no terminator, so its sizeof is the number
  // of letters to pick from.
  const char alphabet[] = {'a', 'A', 'b', 'B', '_', 'z', '\xc9', '\xe9'};
  std::mt19937 rng(11);
  for (int round = 0; round < 20; ++round) {
    std::vector<FileNode*> input;
    FileNode* head = nullptr;
    FileNode** tail = &head;
    int count = 40 + static_cast<int>(rng() % 400);
    for (int i = 0; i < count; ++i) {
      // A shared prefix, of either letter case, that ends before, inside or after 16 bytes.
      const size_t prefixes[] = {0, 5, 8, 13, 16, 20};
      std::string name;
      // The case is drawn for each letter, so two prefixes of one length are equal to name_order
      // yet usually differ as bytes. A comparison of raw blocks without folding would go wrong
      // here.
      for (size_t k = prefixes[rng() % 6]; k > 0; --k) name += (rng() % 2) ? 'p' : 'P';
      // Adds 0 to 11 letters, so names run from empty to 31 characters, and short tails bring many
      // equal names.
      for (int k = static_cast<int>(rng() % 12); k > 0; --k) name += alphabet[rng() % sizeof alphabet];
      FileNode* n = node(name.c_str());
      // The input order is kept apart from the list, because sorting rewrites the next links.
      input.push_back(n);
      *tail = n;
      tail = &n->next;
    }
    std::vector<FileNode*> want = input;
    // The reference uses name_order too, so this test judges the sorting alone; the order itself
    // is fixed by the NameOrder table.
    std::stable_sort(want.begin(), want.end(),
                     [](FileNode* a, FileNode* b) { return name_order(a->name, b->name) < 0; });
    DirRecord dir{};
    dir.files = list_sort(head);
    std::vector<FileNode*> got;
    for (FileNode* n = dir.files; n; n = n->next) got.push_back(n);
    // The vectors hold addresses, so two equal names that changed places fail even when their
    // texts are identical.
    EXPECT_EQ(got, want) << "round " << round << ", " << count << " names";
    free_files(&dir);
  }
}

TEST(ListAppend, LinksAfterLastNode) {
  FileNode* a = node("a");
  // Appending to an empty list returns the added node as the new head, which is why callers must
  // use the return value.
  EXPECT_EQ(list_append(nullptr, a), a);
  FileNode* tail = chain({node("c"), node("d")});
  DirRecord dir{};
  // The second argument may be a whole chain: the inner call yields a, b and the outer one links
  // c, d behind b.
  dir.files = list_append(list_append(a, node("b")), tail);
  EXPECT_EQ(names(dir.files), (std::vector<std::string>{"a", "b", "c", "d"}));
  free_files(&dir);
  // free_files also clears the head, so the record holds no pointer to freed nodes and can be
  // filled again.
  EXPECT_EQ(dir.files, nullptr);
}

TEST(SortFiles, EmptyListingFailsAndStaysEmpty) {
  DirRecord dir{};
  // An empty listing is reported as -1 and a sorted one as 1, so a plain truth test on the result
  // can't tell them apart.
  EXPECT_EQ(sort_files(&dir), -1);
  EXPECT_EQ(dir.files, nullptr);
  dir.files = chain({node("b"), node("a")});
  EXPECT_EQ(sort_files(&dir), 1);
  EXPECT_EQ(names(dir.files), (std::vector<std::string>{"a", "b"}));
  free_files(&dir);
}

TEST(FindFile, FindsByNameOrderAndCutsLongKeys) {
  std::string long261(261, 'x');
  std::string long262(262, 'y');
  DirRecord dir{};
  // The names are given in sorted order. The two long ones sit on either side of the key limit of
  // 261 characters.
  dir.files = chain({node("a.txt"), node("readme"), node(long261.c_str()), node(long262.c_str())});
  struct Case {
    std::string sought;
    const char* found;  // null: not found
  } cases[] = {
      {"README", "readme"},
      {"a.TXT", "a.txt"},
      {"b", nullptr},
      {"", nullptr},
      {"zzz", nullptr},  // runs off the end
      {std::string(300, 'x'), long261.c_str()},
      {long262, nullptr},  // cut to 261 characters, so no longer equal
  };
  for (const Case& c : cases) {
    // The key of 300 x's is cut to 261 and then equals the third name. The key of 262 y's is cut
    // by one character and no longer equals the node with that very name, so a name above the
    // limit can't be found.
    FileNode* n = find_file(&dir, c.sought.c_str());
    if (c.found) {
      ASSERT_NE(n, nullptr) << c.sought;
      EXPECT_STREQ(n->name, c.found);
    } else {
      EXPECT_EQ(n, nullptr) << c.sought;
    }
  }
  free_files(&dir);
}

// The separator is 92 and a folded 'i' is 105, so WORK\SRC comes before WORKING and a directory
// stays next to what lies below it. Comparing the stored capitals directly would put WORKING
// first, since 'I' is 73.
TEST(DirRing, KeepsUpperCasePathsInNameOrder) {
  Ring ring;
  DirRecord* working = insert_dir(&ring.sentinel, "D:\\WORKING");
  DirRecord* src = insert_dir(&ring.sentinel, "d:\\work\\src");
  DirRecord* work = insert_dir(&ring.sentinel, "d:\\work");
  ASSERT_TRUE(working && src && work);
  EXPECT_EQ(ring.paths(), (std::vector<std::string>{"D:\\WORK", "D:\\WORK\\SRC", "D:\\WORKING"}));
  EXPECT_EQ(work->files, nullptr);
  EXPECT_EQ(work->changed, 0);
  EXPECT_EQ(work->has_crc, 0);
  EXPECT_STREQ(work->date, "");
  EXPECT_STREQ(work->partner, "");

  EXPECT_EQ(find_dir(&ring.sentinel, "d:\\work"), work);
  EXPECT_EQ(find_dir(&ring.sentinel, "D:\\WORK"), work);
  EXPECT_EQ(find_dir(&ring.sentinel, "D:\\Work\\Src"), src);
  EXPECT_EQ(find_dir(&ring.sentinel, "D:\\WORKING"), working);
  // A path that is merely the beginning of a stored one is no match.
  EXPECT_EQ(find_dir(&ring.sentinel, "D:\\WOR"), nullptr);
  EXPECT_EQ(find_dir(&ring.sentinel, "E:\\"), nullptr);
}

TEST(DirRing, RemoveOnlyWhatIsThere) {
  Ring ring;
  DirRecord* b = insert_dir(&ring.sentinel, "D:\\B");
  ASSERT_NE(b, nullptr);
  b->files = chain({node("x"), node("y")});  // freed with the record
  EXPECT_EQ(remove_dir(&ring.sentinel, "D:\\A"), -1);  // absent, sorts before B
  EXPECT_EQ(remove_dir(&ring.sentinel, "D:\\C"), -1);  // absent, sorts after B
  EXPECT_EQ(ring.paths(), std::vector<std::string>{"D:\\B"});
  EXPECT_EQ(remove_dir(&ring.sentinel, "d:\\b"), 1);
  EXPECT_TRUE(ring.paths().empty());
  // With the last record gone the sentinel must point to itself again; that is how an empty ring
  // is recognised.
  EXPECT_EQ(ring.sentinel.next, &ring.sentinel);
  EXPECT_EQ(remove_dir(&ring.sentinel, "D:\\B"), -1);
}

TEST(DirRing, SamePathTwiceMakesASecondRecordInFront) {
  Ring ring;
  DirRecord* first = insert_dir(&ring.sentinel, "D:\\X");
  DirRecord* second = insert_dir(&ring.sentinel, "d:\\x");
  ASSERT_TRUE(first && second);
  EXPECT_NE(first, second);
  EXPECT_EQ(ring.sentinel.next, second);
  EXPECT_EQ(second->next, first);
  // The search meets the newer record first, so the older one stays hidden until the newer is
  // removed.
  EXPECT_EQ(find_dir(&ring.sentinel, "D:\\X"), second);
}

TEST(DirRing, RefusesEmptyPathAndCutsLongOnes) {
  Ring ring;
  insert_dir(&ring.sentinel, "D:\\A");
  EXPECT_EQ(insert_dir(&ring.sentinel, ""), nullptr);
  EXPECT_EQ(insert_dir(&ring.sentinel, nullptr), nullptr);
  std::string longer = "d:\\" + std::string(400, 'q');
  DirRecord* r = insert_dir(&ring.sentinel, longer.c_str());
  ASSERT_NE(r, nullptr);
  // The text has 403 characters, of which the record keeps the first 264.
  EXPECT_EQ(strlen(r->path), 264u);
  EXPECT_EQ(ring.paths().size(), 2u);  // the walk still reaches every record
}

// Looks at the global ring, so it holds only while nothing in the same process has inserted into
// it; the other ring tests use a Ring of their own.
TEST(DirRing, ProgramRingStartsEmpty) {
  EXPECT_EQ(DirRing.next, &DirRing);
  EXPECT_STREQ(DirRing.path, "");
}

TEST(BuildPath, CompletesTextsWithTheSlotsDriveAndDirectory) {
  std::string name260(260, 'n');
  // "D:\DATA\" takes 8 characters, which leaves 252 for the name and makes the result exactly 260,
  // the longest accepted.
  std::string rel_fits(260 - strlen("D:\\DATA\\"), 'r');
  struct Case {
    int32_t drive;
    const char* slot_path;
    std::string text;
    int result;
    std::string expected;
  } cases[] = {
      {4, "D:\\DATA", "x.txt", 1, "D:\\DATA\\x.txt"},
      {4, "D:\\DATA", "\\tmp\\y", 1, "D:\\tmp\\y"},
      {4, "D:\\DATA", "/tmp/y", 1, "D:/tmp/y"},  // either separator starts at the root
      {4, "D:\\DATA", "E:\\z", 1, "E:\\z"},
      {4, "D:\\", "x.txt", 1, "D:\\\\x.txt"},
      {4, "D:\\DATA", "..\\up", 1, "D:\\DATA\\..\\up"},
      {0, "", "x.txt", -1, "x.txt"},            // no drive known
      {0, "", "\\x", -1, "\\x"},
      {0, "", "E:\\z", 1, "E:\\z"},              // a drive needs no slot
      {4, "D:", "x.txt", -1, "x.txt"},           // no directory for a relative name
      {4, "D:", "\\x", 1, "D:\\x"},
      {27, "D:\\DATA", "x", -1, "x"},            // no such drive letter
      {4, "D:\\DATA", rel_fits, 1, "D:\\DATA\\" + rel_fits},
      {4, "D:\\DATA", rel_fits + "r", -1, rel_fits + "r"},  // 261 characters
      {4, "D:\\DATA", "\\" + std::string(257, 'b'), 1, "D:\\" + std::string(257, 'b')},
      {4, "D:\\DATA", "\\" + std::string(258, 'b'), -1, "\\" + std::string(258, 'b')},
      {4, "D:\\DATA", name260, -1, name260},
  };
  for (const Case& c : cases) {
    PathSlot s{};
    s.drive = c.drive;
    snprintf(s.path, sizeof s.path, "%s", c.slot_path);
    // dir points into path, just past the drive and colon. For "D:" that is the terminator, and
    // for an empty path it is a zero byte from the initialisation, so both read as no directory.
    s.dir = s.path + 2;
    char buffer[FULL_PATH_MAX + 1];
    snprintf(buffer, sizeof buffer, "%s", c.text.c_str());
    EXPECT_EQ(build_path(buffer, &s), c.result) << c.text;
    // The buffer is input and output at once. When build_path returns -1 the text must still be
    // what was put in, which the failing rows check.
    EXPECT_EQ(std::string(buffer), c.expected) << c.text;
  }
}

// Records stand for host directories: texts that reach one folder find one
// record, and folders whose names differ only in letter case are two.
TEST(DirRing, FindsRecordsByTheHostDirectoryTheirPathReaches) {
  // Must come before the first insert_dir, because it maps D: to the directory in which the paths
  // are looked up.
  testutil::TempDrive d;
  // Needs a host file system that tells letter case apart; otherwise these two calls make one
  // folder.
  d.mkdir("CT/L");
  d.mkdir("CT/l");
  d.mkdir("one");
  ASSERT_EQ(symlink(d.host("one").c_str(), d.host("link").c_str()), 0);
  Ring ring;
  DirRecord* upper_l = insert_dir(&ring.sentinel, "D:\\CT\\L");
  DirRecord* lower_l = insert_dir(&ring.sentinel, "D:\\CT\\l");
  DirRecord* one = insert_dir(&ring.sentinel, "D:\\one");
  ASSERT_TRUE(upper_l && lower_l && one);
  // Both keep the program's upper-case text.
  EXPECT_STREQ(upper_l->path, "D:\\CT\\L");
  EXPECT_STREQ(lower_l->path, "D:\\CT\\L");

  struct Case {
    const char* text;
    DirRecord* found;
  } cases[] = {
      {"D:\\CT\\L", upper_l},  {"d:\\ct\\L", upper_l}, {"D:/CT/L", upper_l},
      {"D:\\CT\\l", lower_l},  {"D:\\ct\\l", lower_l}, {"D:\\CT\\L\\..\\l", lower_l},
      {"D:\\one", one},        {"D:\\ONE", one},        {"D:\\link", one},
      {"D:\\CT", nullptr},     {"D:\\none", nullptr},
  };
  // The twins store the same text, so a search by text could not separate them. The last letter as
  // typed picks the folder, while "ct" and "ONE" may differ in case because just one folder fits.
  // D:\CT exists but has no record, so it gives null like the missing D:\none.
  for (const Case& c : cases) EXPECT_EQ(find_dir(&ring.sentinel, c.text), c.found) << c.text;

  // Removing one twin leaves the other, whichever text comes first in the ring.
  EXPECT_EQ(remove_dir(&ring.sentinel, "D:\\CT\\l"), 1);
  EXPECT_EQ(find_dir(&ring.sentinel, "D:\\CT\\L"), upper_l);
  EXPECT_EQ(find_dir(&ring.sentinel, "D:\\CT\\l"), nullptr);
  // The twin that remains has the same stored text, yet it must not be taken in place of the one
  // already removed.
  EXPECT_EQ(remove_dir(&ring.sentinel, "D:\\CT\\l"), -1);
}

}  // namespace
