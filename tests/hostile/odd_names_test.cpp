// Names that a drive path finds hard to carry: control characters, leading
// dashes, bytes that are not UTF-8, backslashes, colons, the longest name the
// host allows, and names that differ only in letter case.
#include <gtest/gtest.h>

#include <algorithm>

#include "hostile_util.h"

namespace {

using hostile::Drive;
using hostile::Listing;

uint32_t reference_crc(const std::string& bytes) {
  uint32_t r = 0xFFFFFFFFu;
  for (unsigned char c : bytes) {
    r ^= c;
    for (int k = 0; k < 8; ++k) r = (r & 1) ? (r >> 1) ^ 0xEDB88320u : r >> 1;
  }
  return ~r;
}

// name -> contents; every one of these can be named by a drive path.
const std::vector<std::pair<std::string, std::string>>& carried() {
  static const std::vector<std::pair<std::string, std::string>> names = {
      {"new\nline", "newline"},
      {"tab\there", "tab"},
      {"-v", "dash"},
      {"--help", "double dash"},
      {"\xff\xfe\x80 latin", "not utf-8"},
      {"ab:c", "colon after the second character"},
      {std::string(255, 'n'), "longest"},
      {"UPPER", "upper case"},
      {"upper", "lower case"},
      {" blank ", "blanks"},
      {".hidden", "hidden"},
      {"semi;colon,comma", "punctuation"},
  };
  return names;
}

class OddNames : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(drive.ok());
    ASSERT_TRUE(out.ok());
    for (const auto& [name, bytes] : carried()) ASSERT_TRUE(drive.write(name, bytes)) << name;
    // A drive path can never name these: a backslash separates components, and
    // "c:x" reads as a file on drive C.
    ASSERT_TRUE(drive.write("back\\slash", "backslash"));
    ASSERT_TRUE(drive.write("c:x", "drive form"));
    ASSERT_TRUE(drive.write("a:b", "drive form too"));
    ASSERT_TRUE(drive.mkdir("back"));
    ASSERT_TRUE(drive.write("back/slash", "the file shown"));
  }
  Drive drive{'H'};
  Drive out{'J'};
};

TEST_F(OddNames, ScanListsWhatADrivePathCanNameWithSizesAndCrcs) {
  Listing l;
  ASSERT_EQ(l.scan("H:\\", COMPARE_CRC), 1);
  std::vector<std::string> expected = {"back"};
  for (const auto& [name, bytes] : carried()) expected.push_back(name);
  std::vector<std::string> got = l.names();
  std::vector<std::string> sorted_expected = expected;
  std::sort(sorted_expected.begin(), sorted_expected.end());
  std::vector<std::string> sorted_got = got;
  std::sort(sorted_got.begin(), sorted_got.end());
  EXPECT_EQ(sorted_got, sorted_expected);
  for (const FileNode* n = l.rec.files; n && n->next; n = n->next) {
    EXPECT_LE(name_order(n->name, n->next->name), 0) << n->name << " before " << n->next->name;
  }
  for (const auto& [name, bytes] : carried()) {
    const FileNode* n = find_file(&l.rec, name.c_str());
    ASSERT_NE(n, nullptr) << name;
    // Names equal without case find the first of the two; check that one.
    std::string shown = n->name;
    std::string contents = drive.read(shown);
    EXPECT_EQ(n->size, static_cast<int64_t>(contents.size())) << shown;
    char crc[CRC_TEXT_SIZE];
    snprintf(crc, sizeof crc, "%08x", reference_crc(contents));
    EXPECT_STREQ(n->crc, crc) << shown;
    EXPECT_EQ(n->kind, FileKind::regular);
  }
}

TEST_F(OddNames, EveryActionOnAListedNameReachesExactlyThatFile) {
  Listing l;
  ASSERT_EQ(l.scan("H:\\"), 1);
  PathSlot slot{};
  snprintf(slot.path, sizeof slot.path, "H:\\");
  slot.drive = 8;
  slot.dir = slot.path + 2;
  for (const FileNode* n = l.rec.files; n; n = n->next) {
    if (n->kind != FileKind::regular) continue;
    const std::string name = n->name;
    SCOPED_TRACE(name);
    char source[FULL_PATH_MAX + 1];
    snprintf(source, sizeof source, "%s", name.c_str());
    ASSERT_EQ(build_path(source, &slot), 1);
    const std::string target = "J:\\" + name;
    const std::string original = drive.read(name);

    uint32_t crc = 0;
    EXPECT_EQ(file_crc(source, &crc), 1);
    EXPECT_EQ(crc, reference_crc(original));

    ASSERT_EQ(copy_file(source, target.c_str(), 0), 1);
    EXPECT_EQ(out.read(name), original);
    EXPECT_EQ(drive.read(name), original);

    // Renamed and back again; the other files stay as they are. A name with a
    // twin in another letter case cannot come back: that would take the twin's name.
    bool twin = false;
    for (const FileNode* m = l.rec.files; m; m = m->next) {
      twin = twin || (m != n && name_order(m->name, n->name) == 0);
    }
    auto before = drive.picture();
    const std::string renamed = "H:\\r-" + name.substr(0, 200);
    if (twin) {
      EXPECT_EQ(copy_file(target.c_str(), source, COPY_OVERWRITE), 1);
      EXPECT_EQ(drive.picture(), before);
      ASSERT_EQ(delete_file(target.c_str()), 1);
      continue;
    }
    ASSERT_EQ(rename_file(source, renamed.c_str()), 1);
    EXPECT_FALSE(drive.exists(name));
    EXPECT_EQ(drive.read("r-" + name.substr(0, 200)), original);
    ASSERT_EQ(rename_file(renamed.c_str(), source), 1);
    EXPECT_EQ(drive.picture(), before);

    ASSERT_EQ(delete_file(target.c_str()), 1);
    EXPECT_FALSE(out.exists(name));
  }
  // What the drive form cannot name was never touched.
  EXPECT_EQ(drive.read("back\\slash"), "backslash");
  EXPECT_EQ(drive.read("c:x"), "drive form");
  EXPECT_EQ(drive.read("a:b"), "drive form too");
}

TEST_F(OddNames, ABackslashPathReachesTheFileShownNotTheHostNameWithABackslash) {
  Listing l;
  ASSERT_EQ(l.scan("H:\\back"), 1);
  ASSERT_EQ(l.names(), std::vector<std::string>{"slash"});
  ASSERT_EQ(delete_file("H:\\back\\slash"), 1);
  EXPECT_FALSE(drive.exists("back/slash"));
  EXPECT_EQ(drive.read("back\\slash"), "backslash");
}

TEST_F(OddNames, NamesEqualWithoutCaseEachKeepTheirOwnBytes) {
  ASSERT_EQ(copy_file("H:\\upper", "J:\\one", 0), 1);
  ASSERT_EQ(copy_file("H:\\UPPER", "J:\\two", 0), 1);
  EXPECT_EQ(out.read("one"), "lower case");
  EXPECT_EQ(out.read("two"), "upper case");
  // Copying one twin onto the other replaces nothing without overwrite.
  EXPECT_EQ(copy_file("H:\\upper", "H:\\UPPER", 0), -1);
  EXPECT_EQ(drive.read("UPPER"), "upper case");
  EXPECT_EQ(drive.read("upper"), "lower case");
  // A rename onto the twin's name is refused: it would replace that file.
  EXPECT_EQ(rename_file("H:\\upper", "H:\\UPPER"), -1);
  EXPECT_EQ(drive.read("UPPER"), "upper case");
  EXPECT_EQ(drive.read("upper"), "lower case");
}

TEST_F(OddNames, TheLongestHostNameIsReachableAtTheRootAndRefusedWhereThePathWouldBeTooLong) {
  const std::string name(255, 'n');
  ASSERT_TRUE(drive.mkdir("dd"));
  ASSERT_TRUE(drive.write("dd/" + name, "deep"));
  Listing l;
  ASSERT_EQ(l.scan("H:\\dd"), 1);
  ASSERT_EQ(l.names(), std::vector<std::string>{name});

  // "H:\dd\" and the name make 261 characters: completion refuses, buffer untouched.
  PathSlot slot{};
  snprintf(slot.path, sizeof slot.path, "H:\\dd");
  slot.drive = 8;
  slot.dir = slot.path + 2;
  char buffer[FULL_PATH_MAX + 1];
  snprintf(buffer, sizeof buffer, "%s", name.c_str());
  EXPECT_EQ(build_path(buffer, &slot), -1);
  EXPECT_EQ(std::string(buffer), name);

  // At the root the full path fits (258 characters) and the copy is exact.
  char at_root[FULL_PATH_MAX + 1];
  snprintf(at_root, sizeof at_root, "%s", name.c_str());
  slot.path[3] = '\0';
  ASSERT_EQ(build_path(at_root, &slot), 1);
  EXPECT_EQ(copy_file(at_root, ("J:\\" + name).c_str(), 0), 1);
  EXPECT_EQ(out.read(name), "longest");

  // A name of 256 bytes cannot exist on the host; asking for it fails cleanly.
  EXPECT_EQ(copy_file(at_root, ("J:\\" + name + "x").c_str(), 0), -1);
  DOSSTAT st;
  EXPECT_NE(DosStat(("H:\\" + name + "x").c_str(), &st), static_cast<APIRET>(NO_ERROR));
}

}  // namespace
