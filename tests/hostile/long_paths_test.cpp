// Paths at the program's limit of 260 characters and one beyond it, and a
// directory of 100,000 files.
#include <gtest/gtest.h>

#include "hostile_util.h"

namespace {

using hostile::Drive;
using hostile::Listing;

// "H:\" followed by components of at most 200 characters, length total.
std::string deep_path(size_t total) {
  std::string path = "H:\\";
  while (path.size() < total) {
    if (path.back() != '\\') path += '\\';
    size_t room = total - path.size();
    path += std::string(std::min<size_t>(room, 200), 'd');
  }
  return path;
}

std::string host_of(const Drive& drive, const std::string& drive_path) {
  std::string rel = drive_path.substr(3);
  for (char& c : rel) c = (c == '\\') ? '/' : c;
  return drive.host(rel);
}

TEST(LongPaths, CompletionTakesExactly260CharactersAndRefuses261) {
  PathSlot slot{};
  slot.drive = 8;
  // Directory part of 250: "H:" + 250 + "\" + name.
  std::string dir = "\\" + std::string(249, 'd');
  snprintf(slot.path, sizeof slot.path, "H:%s", dir.c_str());
  slot.dir = slot.path + 2;

  struct Case {
    std::string text;
    int result;
    size_t length;  // of the result when it succeeds
  };
  const Case cases[] = {
      {std::string(7, 'n'), 1, 260},                 // relative: 2 + 250 + 1 + 7
      {std::string(8, 'n'), -1, 0},                  // 261
      {"\\" + std::string(257, 'r'), 1, 260},        // from the root: 2 + 258
      {"\\" + std::string(258, 'r'), -1, 0},         // 261
      {"E:" + std::string(258, 'e'), 1, 260},        // with a drive: the text itself
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.size());
    char buffer[FULL_PATH_MAX + 1 + 8];
    memset(buffer, 0x5a, sizeof buffer);
    snprintf(buffer, FULL_PATH_MAX + 1, "%s", c.text.c_str());
    char before[sizeof buffer];
    memcpy(before, buffer, sizeof buffer);
    EXPECT_EQ(build_path(buffer, &slot), c.result);
    if (c.result == 1) {
      EXPECT_EQ(strlen(buffer), c.length);
    } else {
      EXPECT_EQ(memcmp(buffer, before, sizeof buffer), 0);
    }
    EXPECT_EQ(memcmp(buffer + FULL_PATH_MAX + 1, before + FULL_PATH_MAX + 1, 8), 0);
  }
  // A full buffer without its terminator in the room given is refused too.
  char unterminated[FULL_PATH_MAX + 1];
  memset(unterminated, 'u', sizeof unterminated);
  EXPECT_EQ(build_path(unterminated, &slot), -1);
  EXPECT_EQ(std::string(unterminated, sizeof unterminated), std::string(FULL_PATH_MAX + 1, 'u'));
}

TEST(LongPaths, ADirectoryOf260CharactersIsScannedAndItsFilesAreRefusedForLongerPaths) {
  Drive drive;
  ASSERT_TRUE(drive.ok());
  const std::string dir = deep_path(260);
  ASSERT_EQ(dir.size(), 260u);
  std::error_code ec;
  std::filesystem::create_directories(host_of(drive, dir), ec);
  ASSERT_FALSE(ec);
  ASSERT_TRUE(hostile::put(host_of(drive, dir) + "/f", "deep file"));

  hostile::Listing l;
  ASSERT_EQ(l.scan(dir), 1);
  EXPECT_EQ(l.names(), std::vector<std::string>{"f"});

  DirRecord ring{};
  ring.next = &ring;
  DirRecord* rec = insert_dir(&ring, dir.c_str());
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(strlen(rec->path), 260u);
  EXPECT_EQ(find_dir(&ring, dir.c_str()), rec);
  EXPECT_EQ(remove_dir(&ring, rec->path), 1);
  EXPECT_EQ(ring.next, &ring);

  // The file's own full path would be 262 characters: the pane cannot name it.
  PathSlot slot{};
  slot.drive = 8;
  snprintf(slot.path, sizeof slot.path, "%s", dir.c_str());
  slot.dir = slot.path + 2;
  char buffer[FULL_PATH_MAX + 1] = "f";
  EXPECT_EQ(build_path(buffer, &slot), -1);
  EXPECT_STREQ(buffer, "f");
}

TEST(LongPaths, A261CharacterDirectoryIsCutNeverOverrun) {
  Drive drive;
  ASSERT_TRUE(drive.ok());
  const std::string dir = deep_path(261);
  ASSERT_EQ(dir.size(), 261u);
  std::error_code ec;
  std::filesystem::create_directories(host_of(drive, dir), ec);
  ASSERT_FALSE(ec);
  ASSERT_TRUE(hostile::put(host_of(drive, dir) + "/f", "x"));

  // The ring keeps up to 264 characters; lookups cut the key at 261.
  DirRecord ring{};
  ring.next = &ring;
  DirRecord* rec = insert_dir(&ring, dir.c_str());
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(strlen(rec->path), 261u);
  EXPECT_EQ(find_dir(&ring, dir.c_str()), rec);
  std::string longer = dir + std::string(30, 'z');
  EXPECT_EQ(find_dir(&ring, longer.c_str()), rec);  // the same first 261 characters
  EXPECT_EQ(remove_dir(&ring, rec->path), 1);

  // A pane never completes to it: the directory box gets -1.
  PathSlot slot{};
  slot.drive = 8;
  snprintf(slot.path, sizeof slot.path, "H:\\");
  slot.dir = slot.path + 2;
  char buffer[FULL_PATH_MAX + 1];
  snprintf(buffer, sizeof buffer, "%s", dir.substr(2).c_str());  // "\ddd...", 259 characters
  EXPECT_EQ(build_path(buffer, &slot), -1);
  EXPECT_EQ(std::string(buffer), dir.substr(2));
}

TEST(LongPaths, AHundredThousandFilesAreListedInOrder) {
  Drive drive;
  ASSERT_TRUE(drive.ok());
  ASSERT_TRUE(drive.mkdir("big"));
  constexpr int kFiles = 100000;
  // Written in an order unlike name order, so the sort has work to do.
  for (int i = 0; i < kFiles; ++i) {
    char name[16];
    snprintf(name, sizeof name, "%c%05d", 'a' + (i * 7) % 26, (i * 7919) % kFiles);
    int fd = open(drive.host(std::string("big/") + name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << name;
    close(fd);
  }
  Listing l;
  ASSERT_EQ(l.scan("H:\\big"), 1);
  size_t count = 0;
  for (const FileNode* n = l.rec.files; n; n = n->next, ++count) {
    if (n->next) {
      ASSERT_LT(name_order(n->name, n->next->name), 0) << n->name;
    }
  }
  EXPECT_EQ(count, static_cast<size_t>(kFiles));
  EXPECT_NE(find_file(&l.rec, "A00000"), nullptr);
  EXPECT_EQ(find_file(&l.rec, "zz"), nullptr);

  // Compared with a small listing on name: every node gets its mark.
  ASSERT_TRUE(drive.mkdir("small"));
  ASSERT_TRUE(drive.write("small/a00000", ""));
  Listing small;
  ASSERT_EQ(small.scan("H:\\small"), 1);
  EXPECT_EQ(compare_dirs(&l.rec, &small.rec, COMPARE_NAME | COMPARE_SIZE), 0);
  size_t matches = 0;
  for (const FileNode* n = l.rec.files; n; n = n->next) matches += n->status == FileStatus::matches;
  EXPECT_EQ(matches, 1u);
  EXPECT_EQ(compare_dirs(&small.rec, &l.rec, COMPARE_NAME | COMPARE_SIZE), 1);
}

}  // namespace
