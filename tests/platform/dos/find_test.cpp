// Directory search: entries, order, attributes, patterns and handles.
#include <ctime>
#include <map>
#include <set>

#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dos_test_util.h"

namespace {

using dostest::DriveTest;

const ULONG kAll = FILE_DIRECTORY | FILE_SYSTEM | FILE_HIDDEN;

struct Found {
  std::vector<std::string> names;  // in search order
  std::map<std::string, FILEFINDBUF3> entries;
  APIRET first = NO_ERROR;
};

Found find_all(const char* spec, ULONG mask) {
  Found f;
  HDIR h = HDIR_CREATE;
  FILEFINDBUF3 buf;
  ULONG count = 1;
  f.first = DosFindFirst(spec, &h, mask, &buf, sizeof buf, &count, FIL_STANDARD);
  if (f.first != NO_ERROR) return f;
  APIRET rc = NO_ERROR;
  while (rc == NO_ERROR) {
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(buf.cchName, std::strlen(buf.achName));
    f.names.emplace_back(buf.achName);
    f.entries[buf.achName] = buf;
    count = 1;
    rc = DosFindNext(h, &buf, sizeof buf, &count);
  }
  EXPECT_EQ(rc, ERROR_NO_MORE_FILES);
  EXPECT_EQ(DosFindClose(h), NO_ERROR);
  return f;
}

std::set<std::string> as_set(const std::vector<std::string>& v) {
  return std::set<std::string>(v.begin(), v.end());
}

class FindTest : public DriveTest {
 protected:
  void SetUp() override {
    DriveTest::SetUp();
    make_dir("dir");
    make_dir("dir/sub");
    make_dir("dir/.hiddendir");
    write_file("dir/b.txt", "12345");
    write_file("dir/readonly.dat", "", 0444);
    write_file("dir/.hidden", "h");
    write_file("dir/back\\slash", "never listed");
    write_file("dir/c:b.txt", "never listed");
    write_file("dir/x:", "never listed");
    ASSERT_EQ(mkfifo(host("dir/pipe").c_str(), 0644), 0);
    ASSERT_EQ(symlink("missing-target", host("dir/dangling").c_str()), 0);
    write_file("top.txt", "t");
  }
};

TEST_F(FindTest, SubdirectoryListsDotsFirstThenEverythingElse) {
  Found f = find_all("D:\\DIR\\*.*", kAll);
  ASSERT_EQ(f.first, NO_ERROR);
  ASSERT_GE(f.names.size(), 2u);
  EXPECT_EQ(f.names[0], ".");
  EXPECT_EQ(f.names[1], "..");
  EXPECT_EQ(as_set(f.names),
            (std::set<std::string>{".", "..", "sub", ".hiddendir", "b.txt", "readonly.dat",
                                   ".hidden", "pipe", "dangling"}));
  EXPECT_EQ(f.names.size(), 9u);  // nothing twice

  EXPECT_EQ(f.entries["."].attrFile, ULONG{FILE_DIRECTORY});
  EXPECT_EQ(f.entries[".."].attrFile, ULONG{FILE_DIRECTORY});
  EXPECT_EQ(f.entries["sub"].attrFile, ULONG{FILE_DIRECTORY});
  EXPECT_EQ(f.entries[".hiddendir"].attrFile, ULONG{FILE_DIRECTORY | FILE_HIDDEN});
  EXPECT_EQ(f.entries["b.txt"].attrFile, ULONG{FILE_NORMAL});
  EXPECT_EQ(f.entries["b.txt"].cbFile, 5);
  EXPECT_EQ(f.entries["readonly.dat"].attrFile, ULONG{FILE_READONLY});
  EXPECT_EQ(f.entries[".hidden"].attrFile, ULONG{FILE_HIDDEN});
  EXPECT_EQ(f.entries["pipe"].attrFile, ULONG{FILE_SYSTEM});
  EXPECT_EQ(f.entries["dangling"].attrFile & FILE_SYSTEM, ULONG{FILE_SYSTEM});
}

TEST_F(FindTest, AttributeMaskChoosesSpecialEntries) {
  struct Case {
    ULONG mask;
    std::set<std::string> names;
  } cases[] = {
      {0, {"b.txt", "readonly.dat"}},
      {FILE_DIRECTORY, {".", "..", "sub", "b.txt", "readonly.dat"}},
      {FILE_HIDDEN, {".hidden", "b.txt", "readonly.dat"}},
      {FILE_SYSTEM, {"pipe", "dangling", "b.txt", "readonly.dat"}},
      {FILE_DIRECTORY | FILE_HIDDEN,
       {".", "..", "sub", ".hiddendir", ".hidden", "b.txt", "readonly.dat"}},
  };
  for (const Case& c : cases) {
    Found f = find_all("D:\\dir\\*.*", c.mask);
    ASSERT_EQ(f.first, NO_ERROR) << c.mask;
    EXPECT_EQ(as_set(f.names), c.names) << "mask " << c.mask;
  }
}

TEST_F(FindTest, DriveRootHasNoDotEntries) {
  Found f = find_all("D:\\*.*", kAll);
  ASSERT_EQ(f.first, NO_ERROR);
  EXPECT_EQ(f.names.size(), 2u);
  EXPECT_EQ(as_set(f.names), (std::set<std::string>{"dir", "top.txt"}));
}

TEST_F(FindTest, SearchesTheCurrentDirectory) {
  ASSERT_EQ(DosSetDefaultDisk(4), NO_ERROR);
  ASSERT_EQ(DosSetCurrentDir("\\Dir\\Sub"), NO_ERROR);
  write_file("dir/sub/inner", "i");
  Found f = find_all("*.*", kAll);
  ASSERT_EQ(f.first, NO_ERROR);
  EXPECT_EQ(f.names, (std::vector<std::string>{".", "..", "inner"}));

  ASSERT_EQ(DosSetCurrentDir("\\"), NO_ERROR);
  f = find_all("*.*", kAll);
  EXPECT_EQ(as_set(f.names), (std::set<std::string>{"dir", "top.txt"}));
  f = find_all("dir\\*.txt", kAll);
  EXPECT_EQ(f.names, (std::vector<std::string>{"b.txt"}));
}

TEST_F(FindTest, Patterns) {
  write_file("dir/noext", "n");
  write_file("dir/B.TXT2", "n");
  struct Case {
    const char* spec;
    std::set<std::string> names;
  } cases[] = {
      {"D:\\dir\\*.TXT", {"b.txt"}},
      {"D:\\dir\\b.*", {"b.txt", "B.TXT2"}},
      {"D:\\dir\\NOEXT.*", {"noext"}},
      {"D:\\dir\\?.txt", {"b.txt"}},
      {"D:\\dir\\*", {".", "..", "sub", "b.txt", "readonly.dat", "noext", "B.TXT2"}},
      {"D:\\dir\\SUB", {"sub"}},
  };
  for (const Case& c : cases) {
    Found f = find_all(c.spec, FILE_DIRECTORY);
    ASSERT_EQ(f.first, NO_ERROR) << c.spec;
    EXPECT_EQ(as_set(f.names), c.names) << c.spec;
  }
}

TEST_F(FindTest, DatesAndSizes) {
  // Local noon on 5 March 2001, twelve seconds past: times are shown in local time.
  struct tm tm = {};
  tm.tm_year = 101;
  tm.tm_mon = 2;
  tm.tm_mday = 5;
  tm.tm_hour = 14;
  tm.tm_min = 7;
  tm.tm_sec = 12;
  tm.tm_isdst = -1;
  time_t t = mktime(&tm);
  struct timespec times[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, host("dir/b.txt").c_str(), times, 0), 0);
  Found f = find_all("D:\\dir\\b.txt", 0);
  ASSERT_EQ(f.first, NO_ERROR);
  const FILEFINDBUF3& e = f.entries["b.txt"];
  EXPECT_EQ(e.fdateLastWrite.year, 21);
  EXPECT_EQ(e.fdateLastWrite.month, 3);
  EXPECT_EQ(e.fdateLastWrite.day, 5);
  EXPECT_EQ(e.ftimeLastWrite.hours, 14);
  EXPECT_EQ(e.ftimeLastWrite.minutes, 7);
  EXPECT_EQ(e.ftimeLastWrite.twosecs, 6);
  EXPECT_EQ(e.cbFile, 5);
}

TEST_F(FindTest, FailuresAndHandles) {
  HDIR h = HDIR_CREATE;
  FILEFINDBUF3 buf;
  ULONG count = 1;
  EXPECT_EQ(DosFindFirst("D:\\dir\\nothing*", &h, kAll, &buf, sizeof buf, &count, FIL_STANDARD),
            ERROR_NO_MORE_FILES);
  EXPECT_EQ(h, HDIR_CREATE);  // no search was left open
  EXPECT_EQ(DosFindFirst("D:\\missing\\*.*", &h, kAll, &buf, sizeof buf, &count, FIL_STANDARD),
            ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(DosFindFirst("D:\\top.txt\\*.*", &h, kAll, &buf, sizeof buf, &count, FIL_STANDARD),
            ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(DosFindFirst("Q:\\*.*", &h, kAll, &buf, sizeof buf, &count, FIL_STANDARD),
            ERROR_INVALID_DRIVE);
  // Too small for the entry: nothing is written and the search does not start.
  EXPECT_EQ(DosFindFirst("D:\\*.*", &h, kAll, &buf, 20, &count, FIL_STANDARD),
            ERROR_BUFFER_OVERFLOW);
  EXPECT_EQ(h, HDIR_CREATE);

  ASSERT_EQ(DosFindFirst("D:\\top.txt", &h, kAll, &buf, sizeof buf, &count, FIL_STANDARD),
            NO_ERROR);
  EXPECT_STREQ(buf.achName, "top.txt");
  EXPECT_EQ(DosFindNext(h, &buf, sizeof buf, &count), ERROR_NO_MORE_FILES);
  EXPECT_EQ(DosFindNext(h, &buf, sizeof buf, &count), ERROR_NO_MORE_FILES);
  EXPECT_EQ(DosFindClose(h), NO_ERROR);
  EXPECT_EQ(DosFindClose(h), ERROR_INVALID_HANDLE);
  EXPECT_EQ(DosFindNext(h, &buf, sizeof buf, &count), ERROR_INVALID_HANDLE);

  // Two searches at once keep their own places.
  HDIR a = HDIR_CREATE, b = HDIR_CREATE;
  ASSERT_EQ(DosFindFirst("D:\\dir\\*.*", &a, kAll, &buf, sizeof buf, &count, FIL_STANDARD),
            NO_ERROR);
  ASSERT_EQ(DosFindFirst("D:\\dir\\*.*", &b, kAll, &buf, sizeof buf, &count, FIL_STANDARD),
            NO_ERROR);
  EXPECT_NE(a, b);
  ASSERT_EQ(DosFindNext(a, &buf, sizeof buf, &count), NO_ERROR);
  EXPECT_STREQ(buf.achName, "..");
  EXPECT_EQ(DosFindClose(a), NO_ERROR);
  ASSERT_EQ(DosFindNext(b, &buf, sizeof buf, &count), NO_ERROR);
  EXPECT_STREQ(buf.achName, "..");
  EXPECT_EQ(DosFindClose(b), NO_ERROR);
}

}  // namespace

namespace {

// Opens a search of exactly one name in the current directory and leaves it open.
HDIR find_one(const char* name) {
  HDIR h = HDIR_CREATE;
  FILEFINDBUF3 buf;
  ULONG count = 1;
  EXPECT_EQ(DosFindFirst(name, &h, kAll, &buf, sizeof buf, &count, FIL_STANDARD), NO_ERROR);
  return h;
}

}  // namespace

// A status asked for right after the search delivered the entry is the entry's
// own, for every kind, whether links are followed or not.
TEST_F(FindTest, StatusRightAfterTheSearchMatchesTheFile) {
  ASSERT_EQ(symlink("b.txt", host("dir/to-b").c_str()), 0);
  ASSERT_EQ(DosSetDefaultDisk(4), NO_ERROR);
  ASSERT_EQ(DosSetCurrentDir("\\dir"), NO_ERROR);
  for (bool follow : {true, false}) {
    HDIR h = HDIR_CREATE;
    FILEFINDBUF3 buf;
    ULONG count = 1;
    APIRET rc = DosFindFirst("*.*", &h, kAll, &buf, sizeof buf, &count, FIL_STANDARD);
    int seen = 0;
    while (rc == NO_ERROR) {
      std::string name = buf.achName;
      struct stat want;
      int host_rc = follow ? stat(host("dir/" + name).c_str(), &want)
                           : lstat(host("dir/" + name).c_str(), &want);
      DOSSTAT got{};
      APIRET stat_rc = follow ? DosStat(name.c_str(), &got) : DosStatNoFollow(name.c_str(), &got);
      if (host_rc != 0) {
        EXPECT_EQ(stat_rc, ERROR_FILE_NOT_FOUND) << name;
      } else {
        ++seen;
        ASSERT_EQ(stat_rc, NO_ERROR) << name;
        EXPECT_EQ(got.size, static_cast<int64_t>(want.st_size)) << name << " follow " << follow;
        EXPECT_EQ(got.mtime, static_cast<int64_t>(want.st_mtime)) << name;
        int kind = S_ISDIR(want.st_mode)   ? DOSSTAT_DIRECTORY
                   : S_ISREG(want.st_mode) ? DOSSTAT_REGULAR
                                           : DOSSTAT_OTHER;
        EXPECT_EQ(got.kind, kind) << name << " follow " << follow;
      }
      count = 1;
      rc = DosFindNext(h, &buf, sizeof buf, &count);
    }
    DosFindClose(h);
    EXPECT_EQ(seen, follow ? 9 : 10);  // the dangling link has only its own status
  }
}

// The status the search read is never given out once the file may have changed.
TEST_F(FindTest, StatusAfterAChangeIsReadAgain) {
  make_dir("other");
  write_file("other/b.txt", "12");
  ASSERT_EQ(DosSetDefaultDisk(4), NO_ERROR);
  ASSERT_EQ(DosSetCurrentDir("\\dir"), NO_ERROR);
  DOSSTAT st{};

  HDIR h = find_one("b.txt");
  ASSERT_EQ(DosCopy("D:\\other\\b.txt", "b.txt", DCPY_EXISTING), NO_ERROR);
  ASSERT_EQ(DosStat("b.txt", &st), NO_ERROR);
  EXPECT_EQ(st.size, 2) << "copied over";
  DosFindClose(h);

  write_file("dir/b.txt", "12345");
  h = find_one("b.txt");
  ASSERT_EQ(DosDelete("b.txt"), NO_ERROR);
  EXPECT_EQ(DosStat("b.txt", &st), ERROR_FILE_NOT_FOUND) << "deleted";
  DosFindClose(h);

  write_file("dir/b.txt", "12345");
  h = find_one("b.txt");
  ASSERT_EQ(DosSetCurrentDir("\\other"), NO_ERROR);
  ASSERT_EQ(DosStat("b.txt", &st), NO_ERROR);
  EXPECT_EQ(st.size, 2) << "another directory's file of the same name";
  DosFindClose(h);

  ASSERT_EQ(DosSetCurrentDir("\\dir"), NO_ERROR);
  h = find_one("b.txt");
  ASSERT_EQ(DosStat("b.txt", &st), NO_ERROR);
  EXPECT_EQ(st.size, 5);
  write_file("dir/b.txt", "1234567");  // changed by another program
  ASSERT_EQ(DosStat("b.txt", &st), NO_ERROR);
  EXPECT_EQ(st.size, 7) << "a second request reads the file";
  DosFindClose(h);

  // The drive moved to another host directory: its root is now current there.
  ASSERT_EQ(DosSetCurrentDir("\\"), NO_ERROR);
  write_file("b.txt", "12345");
  h = find_one("b.txt");
  ASSERT_TRUE(dos::map_drive('D', host("other")));
  ASSERT_EQ(DosStat("b.txt", &st), NO_ERROR);
  EXPECT_EQ(st.size, 2) << "the same name under the drive's new directory";
  DosFindClose(h);
  ASSERT_TRUE(dos::map_drive('D', root_));
}
