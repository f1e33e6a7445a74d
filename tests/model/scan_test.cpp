#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <ctime>
#include <string>
#include <vector>

#include "model.h"
#include "model_test_util.h"

using testutil::names;
using testutil::TempDrive;

namespace {

// Each test gets a fresh drive D: and its own listing, freed at the end.
class Scan : public ::testing::Test {
 protected:
  // date_format outlives the fixture object, so a test that leaves it at 1 would change the date
  // texts of the tests after it.
  void TearDown() override {
    free_files(&dir_);
    date_format = 0;
  }
  // The pointer belongs to dir_ and is dangling once the node is removed or the listing freed. Of
  // several nodes with one name, the first in the list is the one the order tests expect here.
  const FileNode* node(const char* name) const { return find_file(&dir_, name); }

  TempDrive d_;
  DirRecord dir_{};
};

TEST_F(Scan, ListsEveryEntryInNameOrderWithKindAndCrc) {
  d_.mkdir("sub/s");
  d_.write("sub/b", "123456789");
  d_.write("sub/A", "");
  d_.write("sub/.hidden", "x");
  // Old values are put in first, so that the checks below show the scan clearing them rather than
  // finding a zeroed record.
  dir_.changed = 1;
  snprintf(dir_.partner, sizeof dir_.partner, "D:\\ELSEWHERE");

  ASSERT_EQ(scan_dir(&dir_, "D:\\SUB", COMPARE_CRC), 1);
  EXPECT_EQ(names(dir_.files), (std::vector<std::string>{".hidden", "A", "b", "s"}));
  EXPECT_EQ(dir_.changed, 0);
  EXPECT_EQ(dir_.has_crc, 1);
  EXPECT_STREQ(dir_.partner, "");
  EXPECT_STRNE(dir_.date, "Unknown date");  // from the "." entry of a subdirectory

  // A size of -1 means the size is not compared, because a directory's size depends on the file
  // system. cbf43926 is the CRC-32 of "123456789"; the empty file and the directory both show
  // zeros, so only "b" and ".hidden" prove that content was read.
  struct Expect {
    const char* name;
    FileKind kind;
    int64_t size;
    const char* crc;
  } expected[] = {
      {"b", FileKind::regular, 9, "cbf43926"},
      {"A", FileKind::regular, 0, "00000000"},
      {".hidden", FileKind::regular, 1, "8cdc1683"},
      {"s", FileKind::directory, -1, "00000000"},
  };
  for (const Expect& e : expected) {
    const FileNode* n = node(e.name);
    ASSERT_NE(n, nullptr) << e.name;
    EXPECT_EQ(n->kind, e.kind) << e.name;
    if (e.size >= 0) {
      EXPECT_EQ(n->size, e.size) << e.name;
    }
    EXPECT_STREQ(n->crc, e.crc) << e.name;
    EXPECT_EQ(n->status, FileStatus::unmarked) << e.name;
    EXPECT_EQ(n->mtime, d_.mtime(std::string("sub/") + e.name)) << e.name;
  }
}

TEST_F(Scan, WithoutCrcBitEveryCrcIsZeroText) {
  // The content has a CRC other than zero, so the zero text can only mean that none was taken.
  d_.write("f", "123456789");
  ASSERT_EQ(scan_dir(&dir_, "D:\\", COMPARE_NAME), 1);
  EXPECT_EQ(dir_.has_crc, 0);
  EXPECT_STREQ(node("f")->crc, "00000000");
}

TEST_F(Scan, RootHasNoDotEntryAndAnUnknownDate) {
  d_.write("first", "1");
  ASSERT_EQ(scan_dir(&dir_, "d:\\", 0), 1);
  EXPECT_STREQ(dir_.date, "Unknown date");
  EXPECT_EQ(names(dir_.files), std::vector<std::string>{"first"});
}

// An empty directory gives the same -1 as a missing one, but the record has been reset by then:
// changed drops from 1 to 0 and has_crc follows the flag although there are no nodes.
TEST_F(Scan, EmptyDirectoryFailsWithFieldsSet) {
  d_.mkdir("empty");
  dir_.changed = 1;
  EXPECT_EQ(scan_dir(&dir_, "D:\\EMPTY", COMPARE_CRC), -1);
  EXPECT_EQ(dir_.files, nullptr);
  EXPECT_EQ(dir_.changed, 0);
  EXPECT_EQ(dir_.has_crc, 1);
}

// The three failing calls share one record, so a single one of them that reset changed or partner
// would fail the checks at the end.
TEST_F(Scan, MissingDirectoryFailsAndLeavesTheRecordAlone) {
  d_.write("x", "1");
  dir_.changed = 1;
  snprintf(dir_.partner, sizeof dir_.partner, "D:\\P");
  EXPECT_EQ(scan_dir(&dir_, "D:\\NOSUCH", COMPARE_CRC), -1);
  EXPECT_EQ(scan_dir(&dir_, "D:\\x", COMPARE_CRC), -1);  // a file, not a directory
  EXPECT_EQ(scan_dir(&dir_, "", 0), -1);
  EXPECT_EQ(dir_.files, nullptr);
  EXPECT_EQ(dir_.changed, 1);
  EXPECT_STREQ(dir_.partner, "D:\\P");
}

TEST_F(Scan, DanglingLinkIsListedByItsOwnStatus) {
  d_.write("real", "abc");
  ASSERT_EQ(symlink("nowhere", d_.host("dangling").c_str()), 0);
  ASSERT_EQ(symlink("real", d_.host("good").c_str()), 0);
  ASSERT_EQ(scan_dir(&dir_, "D:\\", COMPARE_CRC), 1);
  EXPECT_EQ(names(dir_.files), (std::vector<std::string>{"dangling", "good", "real"}));
  EXPECT_EQ(node("dangling")->kind, FileKind::other);
  EXPECT_STREQ(node("dangling")->crc, "00000000");
  EXPECT_EQ(node("good")->kind, FileKind::regular);  // a link is seen through
  // 3 is the length of "abc" in the target; the link's own size would be 4, the length of the text
  // "real".
  EXPECT_EQ(node("good")->size, 3);
  EXPECT_STREQ(node("good")->crc, node("real")->crc);
}

// "c:x" would be completed to drive C's x by every pane action.
TEST_F(Scan, NamesThatReadAsDrivePathsAreLeftOut) {
  d_.write("c:x", "1");
  d_.write("plain", "1");
  ASSERT_EQ(scan_dir(&dir_, "D:\\", 0), 1);
  EXPECT_EQ(names(dir_.files), std::vector<std::string>{"plain"});
  // add_file has to refuse the name as well, or an entry the scan leaves out could still get into
  // the listing.
  EXPECT_EQ(add_file(&dir_, "D:\\c:x", 0), nullptr);
  EXPECT_EQ(names(dir_.files), std::vector<std::string>{"plain"});
}

TEST_F(Scan, NamedPipeWithCrcFinishes) {
  d_.write("data", "123456789");
  // Opening a pipe for reading normally blocks until a writer opens it, and none does here, so a
  // scan that opened it that way for its CRC would hang the test.
  ASSERT_EQ(mkfifo(d_.host("pipe").c_str(), 0600), 0);
  ASSERT_EQ(scan_dir(&dir_, "D:\\", COMPARE_CRC), 1);
  EXPECT_EQ(node("pipe")->kind, FileKind::other);
  EXPECT_STREQ(node("pipe")->crc, "00000000");
  EXPECT_STREQ(node("data")->crc, "cbf43926");
}

TEST_F(Scan, SizesAndTimesBeyond32Bits) {
  int fd = open(d_.host("sparse").c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  // 4294967297 is 2^32 + 1. Cut to 32 bits it would be 1, the size of the file "one", which is why
  // the two sizes are compared at the end. The file is one large hole, and the scan takes no CRCs,
  // so its 4 GiB are not read.
  ASSERT_EQ(ftruncate(fd, 4294967297LL), 0);
  close(fd);
  d_.write("one", "1");
  d_.write("late", "1");
  // Beyond 2147483647, the largest signed 32-bit time.
  const int64_t in_2040 = 2208988800LL;  // 2040-01-01 00:00:00 UTC
  d_.set_mtime("late", in_2040);
  // Date texts are checked as UTC, so the zone is fixed first; tzset makes the C library take up
  // the new value.
  setenv("TZ", "UTC", 1);
  tzset();
  ASSERT_EQ(scan_dir(&dir_, "D:\\", 0), 1);
  EXPECT_EQ(node("sparse")->size, 4294967297LL);
  EXPECT_EQ(node("late")->mtime, in_2040);
  EXPECT_STREQ(node("late")->date, "01-01-40 00:00:00");
  EXPECT_NE(node("one")->size, node("sparse")->size);
}

TEST_F(Scan, DateTextsInBothFormats) {
  setenv("TZ", "UTC", 1);
  tzset();
  // Day 5 and month 3 differ, so a swap of the two shows: format 0 puts the day first, format 1
  // the month. Hour 14 tells a 24-hour clock from a 12-hour one.
  struct tm when = {};
  when.tm_year = 101;  // 2001
  when.tm_mon = 2;     // March
  when.tm_mday = 5;
  when.tm_hour = 14;
  when.tm_min = 7;
  when.tm_sec = 9;
  d_.write("f", "x");
  d_.set_mtime("f", timegm(&when));

  struct Case {
    OptionWord format;
    const char* text;
  } cases[] = {{0, "05-03-01 14:07:09"}, {1, "03/05/01 14:07:09"}};
  for (const Case& c : cases) {
    date_format = c.format;
    ASSERT_EQ(scan_dir(&dir_, "D:\\", 0), 1);
    EXPECT_STREQ(node("f")->date, c.text);
    // add_file refuses a name already listed, so the scanned node must go before the same file can
    // be added.
    free_files(&dir_);
    ASSERT_NE(add_file(&dir_, "D:\\f", 0), nullptr);  // an addition follows the setting too
    EXPECT_STREQ(node("f")->date, c.text);
    free_files(&dir_);
  }
}

// The date texts of a long listing, written without strftime for most files,
// are the ones strftime writes: in a zone with daylight saving and one whose
// offset is not a whole hour, in both formats, across the clocks' changes.
TEST_F(Scan, DateTextsOfALongListingAreStrftimes) {
  const char* old_tz = getenv("TZ");
  const std::string kept = old_tz ? old_tz : "";
  const int count = 2600;
  std::vector<std::pair<std::string, int64_t>> files;
  for (int i = 0; i < count; ++i) {
    char name[32];
    snprintf(name, sizeof name, "n%04d", i);
    const int64_t t = i % 2 ? 1711846800 - 3600 + i * 7 : -2208988800LL + static_cast<int64_t>(i) * 40000000;
    d_.write(name, "");
    d_.set_mtime(name, t);
    files.emplace_back(name, t);
  }
  for (const char* zone : {"Europe/Berlin", "Asia/Kathmandu"}) {
    setenv("TZ", zone, 1);
    tzset();
    for (OptionWord format : {OptionWord{0}, OptionWord{1}}) {
      date_format = format;
      ASSERT_EQ(scan_dir(&dir_, "D:\\", 0), 1);
      for (const auto& file : files) {
        const FileNode* n = node(file.first.c_str());
        ASSERT_NE(n, nullptr) << file.first;
        // The file system may have clamped the time it was given.
        const time_t tt = static_cast<time_t>(n->mtime);
        struct tm tm;
        ASSERT_NE(localtime_r(&tt, &tm), nullptr);
        char want[64];
        strftime(want, sizeof want, format ? "%m/%d/%y %H:%M:%S" : "%d-%m-%y %H:%M:%S", &tm);
        ASSERT_STREQ(n->date, want) << zone << " " << file.first << " at " << n->mtime;
      }
      free_files(&dir_);
    }
  }
  if (old_tz) {
    setenv("TZ", kept.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

// A scan keeps what it reads until it knows the order, then makes the nodes in
// that order; the listing must come out as the sort of the same nodes would
// leave it, also when the record already holds nodes.
TEST_F(Scan, ListingOrderEqualsTheSortOfTheSameNodes) {
  std::vector<std::string> files = {"b", "B2", "c", "a-long-common-prefix-2",
                                    "A-LONG-COMMON-PREFIX-1", "a-long-common-prefix-10", "\xe9t\xe9",
                                    "_x", "0"};
  // 7919 shares no factor with 1000, so the 150 numbers are all different, and they come in
  // scattered order: f0, f919, f838, f757.
  for (int i = 0; i < 150; ++i) files.push_back("f" + std::to_string(i * 7919 % 1000));
  for (const std::string& f : files) d_.write(f, "x");

  // Nodes already listed: one of them has the name of a file in the folder.
  dir_.files = testutil::chain({testutil::node("b", 99), testutil::node("bb", 98)});
  // The sizes tell the nodes apart: 99 and 98 are the old ones, while every file on the drive has
  // size 1.
  ASSERT_EQ(scan_dir(&dir_, "D:\\", 0), 1);

  DirRecord expected{};
  expected.files = testutil::chain({testutil::node("b", 99), testutil::node("bb", 98)});
  // The old nodes come first in the unsorted chain, as they do in the scanned record, so the sort
  // must keep equal names in their given order for the two lists to agree.
  for (const std::string& f : files) expected.files = list_append(expected.files, testutil::node(f.c_str(), 1));
  ASSERT_EQ(sort_files(&expected), 1);
  EXPECT_EQ(names(dir_.files), names(expected.files));
  // The node that was there first stays first among equal names.
  ASSERT_NE(node("b"), nullptr);
  EXPECT_EQ(node("b")->size, 99);
  EXPECT_EQ(node("b")->next->size, 1);
  free_files(&expected);

  // Into an empty record, the same order without the two old nodes.
  DirRecord fresh{};
  ASSERT_EQ(scan_dir(&fresh, "D:\\", 0), 1);
  std::vector<std::string> want = names(dir_.files);
  // Only names are compared, so it does not matter which of the two "b" entries is erased.
  want.erase(std::find(want.begin(), want.end(), "bb"));
  want.erase(std::find(want.begin(), want.end(), "b"));
  EXPECT_EQ(names(fresh.files), want);
  free_files(&fresh);
}

// Names equal but for letter case keep the order the directory gives them.
TEST_F(Scan, NamesEqualButForCaseKeepTheDirectorysOrder) {
  std::vector<std::string> twins;
  // Each bit of mask raises one letter, giving all 32 spellings: 0 is "twins", 1 is "Twins", 3 is
  // "TWins".
  for (int mask = 0; mask < 32; ++mask) {
    std::string name = "twins";
    for (int i = 0; i < 5; ++i) {
      if (mask & (1 << i)) name[i] = static_cast<char>(toupper(static_cast<unsigned char>(name[i])));
    }
    twins.push_back(name);
    d_.write(name, "x");
  }
  for (int i = 0; i < 100; ++i) d_.write("other" + std::to_string(i), "x");
  std::vector<std::string> directory_order;
  // The order of a directory is unspecified, so it is read here, after the last write, and not
  // assumed.
  for (const auto& e : std::filesystem::directory_iterator(d_.host(""))) {
    std::string name = e.path().filename().string();
    if (std::find(twins.begin(), twins.end(), name) != twins.end()) directory_order.push_back(name);
  }
  // On a file system that ignores letter case the spellings would fall together into fewer files,
  // and the test stops here.
  ASSERT_EQ(directory_order.size(), twins.size());

  ASSERT_EQ(scan_dir(&dir_, "D:\\", 0), 1);
  std::vector<std::string> listed;
  for (const std::string& name : names(dir_.files)) {
    if (std::find(twins.begin(), twins.end(), name) != twins.end()) listed.push_back(name);
  }
  EXPECT_EQ(listed, directory_order);
}

TEST_F(Scan, AddFilePlacesNewNodesAndRefusesListedNames) {
  for (const char* n : {"a", "b", "c", "A.TXT"}) d_.write(n, "123456789");
  DirRecord listing{};
  // names walks on from the returned node, so a single name shows that it has no successor.
  EXPECT_EQ(names(add_file(&listing, "D:\\b", 0)), std::vector<std::string>{"b"});
  free_files(&listing);

  ASSERT_NE(add_file(&dir_, "D:\\a", 0), nullptr);
  ASSERT_NE(add_file(&dir_, "D:\\c", 0), nullptr);
  FileNode* b = add_file(&dir_, "D:\\b", COMPARE_CRC);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(names(dir_.files), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_STREQ(b->crc, "cbf43926");
  EXPECT_EQ(b->status, FileStatus::unmarked);
  EXPECT_EQ(b->kind, FileKind::regular);

  // Kept to show by its address that the refused "D:\\A" did not replace the node of "a".
  const FileNode* a = node("a");
  struct Case {
    const char* path;
  } refused[] = {
      {"D:\\A"},        // already listed, other letter case
      {"D:\\missing"},  // no status
      {"D:\\"},         // no name at all
      {"D:\\sub\\"},
  };
  for (const Case& c : refused) EXPECT_EQ(add_file(&dir_, c.path, 0), nullptr) << c.path;
  EXPECT_EQ(node("a"), a);
  EXPECT_EQ(names(dir_.files), (std::vector<std::string>{"a", "b", "c"}));

  ASSERT_NE(add_file(&dir_, "D:/A.TXT", 0), nullptr);  // either separator ends the path
  EXPECT_EQ(names(dir_.files), (std::vector<std::string>{"a", "A.TXT", "b", "c"}));
}

TEST_F(Scan, RemoveFileByItsLastComponent) {
  for (const char* n : {"a", "b", "c"}) d_.write(n, "x");
  ASSERT_EQ(scan_dir(&dir_, "D:\\", 0), 1);
  // The cases run in order on one listing, so each result depends on those before: "b" gives 0
  // because the first case removed it. "D:\\x\\a" removes "a" although no folder x exists, as the
  // folder part is not compared; "D:\\a\\" has nothing after its last separator and removes
  // nothing.
  struct Case {
    const char* name;
    int result;
    std::vector<std::string> left;
  } cases[] = {
      {"D:\\b", 1, {"a", "c"}},
      {"b", 0, {"a", "c"}},
      {"A", 0, {"a", "c"}},  // only the same spelling is removed
      {"D:\\a\\", 0, {"a", "c"}},
      {"zz", 0, {"a", "c"}},
      {"c", 1, {"a"}},
      {"D:\\x\\a", 1, {}},
      {"a", 0, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(remove_file(&dir_, c.name), c.result) << c.name;
    EXPECT_EQ(names(dir_.files), c.left) << c.name;
  }
}

// Of names equal but for letter case, the exact one goes, wherever it lies
// among them; remove_node frees the very node given.
TEST_F(Scan, RemovingOneOfNamesEqualButForCase) {
  for (const char* n : {"data.TXT", "Data.txt", "DATA.txt", "e"}) d_.write(n, n);
  ASSERT_EQ(scan_dir(&dir_, "D:\\", 0), 1);
  ASSERT_EQ(names(dir_.files).size(), 4u);
  EXPECT_EQ(remove_file(&dir_, "Data.txt"), 1);
  // No file has this spelling, so nothing goes although two names differ from it only in case.
  EXPECT_EQ(remove_file(&dir_, "data.txt"), 0);
  std::vector<std::string> left = names(dir_.files);
  EXPECT_EQ(std::count(left.begin(), left.end(), "Data.txt"), 0);
  EXPECT_EQ(left.size(), 3u);

  // The loop does not stop at a match, so it ends with the later of the two twins left, whichever
  // the directory's order put there.
  FileNode* last_twin = nullptr;
  for (FileNode* n = dir_.files; n; n = n->next) {
    if (name_order(n->name, "data.txt") == 0) last_twin = n;
  }
  ASSERT_NE(last_twin, nullptr);
  // Copied, because remove_node frees the node together with its name.
  const std::string gone = last_twin->name;
  EXPECT_EQ(remove_node(&dir_, last_twin), 1);
  left = names(dir_.files);
  EXPECT_EQ(std::count(left.begin(), left.end(), gone), 0);
  EXPECT_EQ(left.size(), 2u);
  // A node on the stack that is in no list: remove_node must return 0 without freeing it.
  FileNode stranger{};
  EXPECT_EQ(remove_node(&dir_, &stranger), 0);
  EXPECT_EQ(names(dir_.files).size(), 2u);
}

}  // namespace
