// Directory search: entries, order, attributes, patterns and handles.
#include <algorithm>
#include <ctime>
#include <map>
#include <set>
#include <string>

#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dos_test_util.h"

namespace {

using dostest::DriveTest;

// FILE_READONLY is not needed here: read-only files are delivered under every mask, 0 included.
const ULONG kAll = FILE_DIRECTORY | FILE_SYSTEM | FILE_HIDDEN;

// A name delivered twice appears twice in names but once in entries, so the length of names is
// what reveals duplicates. When first is an error both are empty.
struct Found {
  std::vector<std::string> names;  // in search order
  std::map<std::string, FILEFINDBUF3> entries;
  APIRET first = NO_ERROR;
};

// Runs one search from start to end and closes it. The checks inside are non-fatal, so the caller
// gets what was collected and should test first before using it.
Found find_all(const char* spec, ULONG mask) {
  Found f;
  HDIR h = HDIR_CREATE;
  FILEFINDBUF3 buf;
  ULONG count = 1;
  f.first = DosFindFirst(spec, &h, mask, &buf, sizeof buf, &count, FIL_STANDARD);
  // A search that fails to start leaves no handle open, so there is nothing to close on this path.
  if (f.first != NO_ERROR) return f;
  APIRET rc = NO_ERROR;
  while (rc == NO_ERROR) {
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(buf.cchName, std::strlen(buf.achName));
    f.names.emplace_back(buf.achName);
    f.entries[buf.achName] = buf;
    // count goes in as the number of entries wanted and comes back as the number delivered, so it
    // is set again before each call.
    count = 1;
    rc = DosFindNext(h, &buf, sizeof buf, &count);
  }
  // The loop ends on any error; this makes sure it was the normal end and not a failure part way
  // that cut the listing short.
  EXPECT_EQ(rc, ERROR_NO_MORE_FILES);
  EXPECT_EQ(DosFindClose(h), NO_ERROR);
  return f;
}

// Drops the order, which for ordinary entries is the host directory's own and not predictable. It
// also hides duplicates, so tests that care compare the size as well.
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
    // This name and the next two contain a backslash or a colon, which are separators in a DOS
    // path. A program could not pass such a name back to open the file, so the search has to leave
    // them out.
    write_file("dir/back\\slash", "never listed");
    write_file("dir/c:b.txt", "never listed");
    write_file("dir/x:", "never listed");
    // The pipe and the dangling link are there for FILE_SYSTEM: one is not a regular file, the
    // other has no target whose status could be read.
    ASSERT_EQ(mkfifo(host("dir/pipe").c_str(), 0644), 0);
    ASSERT_EQ(symlink("missing-target", host("dir/dangling").c_str()), 0);
    write_file("top.txt", "t");
  }
};

TEST_F(FindTest, SubdirectoryListsDotsFirstThenEverythingElse) {
  Found f = find_all("D:\\DIR\\*.*", kAll);
  ASSERT_EQ(f.first, NO_ERROR);
  // Fatal, because the next two lines index the vector.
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
  // Just this bit is pinned for the link; the others are left open by masking them out.
  EXPECT_EQ(f.entries["dangling"].attrFile & FILE_SYSTEM, ULONG{FILE_SYSTEM});
}

// An entry appears only when each of its special bits is in the mask. That is why .hiddendir, both
// hidden and a directory, is missing under FILE_DIRECTORY and under FILE_HIDDEN and comes with the
// two together. Normal and read-only files need no bit.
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
  // Compared apart from the set, so that an entry delivered twice would still fail.
  EXPECT_EQ(f.names.size(), 2u);
  EXPECT_EQ(as_set(f.names), (std::set<std::string>{"dir", "top.txt"}));
}

TEST_F(FindTest, SearchesTheCurrentDirectory) {
  // Drives count from 1 for A:, so 4 is D:.
  ASSERT_EQ(DosSetDefaultDisk(4), NO_ERROR);
  ASSERT_EQ(DosSetCurrentDir("\\Dir\\Sub"), NO_ERROR);
  write_file("dir/sub/inner", "i");
  Found f = find_all("*.*", kAll);
  ASSERT_EQ(f.first, NO_ERROR);
  // With a single ordinary entry the order is fixed, so it can be compared directly, the dot
  // entries in front.
  EXPECT_EQ(f.names, (std::vector<std::string>{".", "..", "inner"}));

  // The root as current directory has to lose the dot entries just as the spelled-out root does.
  ASSERT_EQ(DosSetCurrentDir("\\"), NO_ERROR);
  f = find_all("*.*", kAll);
  EXPECT_EQ(as_set(f.names), (std::set<std::string>{"dir", "top.txt"}));
  f = find_all("dir\\*.txt", kAll);
  EXPECT_EQ(f.names, (std::vector<std::string>{"b.txt"}));
}

// Matching ignores letter case in both directions, "NOEXT.*" matches a name without a dot, and
// "*.TXT" must not take B.TXT2 for its longer ending. The mask is FILE_DIRECTORY alone, so "*"
// still leaves out the hidden names.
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
  // struct tm counts years from 1900 and months from 0, so 101 and 2 are March 2001. An entry
  // counts years from 1980 and months from 1, which makes them 21 and 3 below.
  tm.tm_year = 101;
  tm.tm_mon = 2;
  tm.tm_mday = 5;
  tm.tm_hour = 14;
  tm.tm_min = 7;
  tm.tm_sec = 12;
  // Lets mktime work out whether daylight saving applied, so the hour is right in whatever zone
  // the test runs.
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
  // Seconds are stored in units of two, so 12 becomes 6.
  EXPECT_EQ(e.ftimeLastWrite.twosecs, 6);
  EXPECT_EQ(e.cbFile, 5);
}

// A long listing's dates come from a clock that keeps the zone's offset per
// hour: every entry's date and time still read as localtime_r has them, in a
// zone with daylight saving, across its changes, before 1980 and far ahead.
TEST_F(FindTest, DatesOfALongListingAreLocalTimes) {
  const char* old_tz = getenv("TZ");
  // Copied at once, since setenv may invalidate the string that getenv returned.
  const std::string kept = old_tz ? old_tz : "";
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  make_dir("dated");
  std::map<std::string, time_t> when;
  const time_t spring = 1711846800;  // 31 March 2024, 01:00 UTC: clocks go forward
  for (int i = 0; i < 3000; ++i) {
    char name[32];
    snprintf(name, sizeof name, "f%04d", i);
    // Three series by i % 3. The first steps 3 seconds from two hours before the change, meets it
    // exactly at i = 2400 and ends half an hour after it. The second starts in 2020 and steps a
    // day less one second, so the time of day drifts. The third runs from January 1978 in steps of
    // about 14 days to 2095, so its early entries also precede 1980.
    time_t t = i % 3 == 0 ? spring - 7200 + i * 3 : i % 3 == 1 ? 1600000000 + static_cast<time_t>(i) * 86399
                                                               : 252460800 + static_cast<time_t>(i) * 1234567;
    if (i == 7) t = 100000;            // 1970: before the entry format's calendar
    if (i == 8) t = 7258118400 + 59;   // 2200: past it
    write_file("dated/" + std::string(name), "");
    // 1000 seconds apart, so an entry that showed one time in place of the other would fail. Near
    // the change the two can fall on different sides of it.
    struct timespec times[2] = {{t + 1000, 0}, {t, 0}};  // access time differs
    ASSERT_EQ(utimensat(AT_FDCWD, host("dated/" + std::string(name)).c_str(), times, 0), 0);
    when[name] = t;
  }
  Found f = find_all("D:\\dated\\*", 0);
  ASSERT_EQ(f.first, NO_ERROR);
  ASSERT_EQ(f.names.size(), when.size());
  auto expect_same = [](time_t t, const FDATE& d, const FTIME& tm_got, const std::string& what) {
    struct tm tm;
    // ASSERT returns from this lambda alone, so the loop below carries on with the next name.
    ASSERT_NE(localtime_r(&t, &tm), nullptr);
    const int year = tm.tm_year + 1900 - 1980;
    // Times before 1980 all read as 1 January 1980, that is 0, 1, 1; the time of day is not
    // checked for them.
    if (year < 0) {
      EXPECT_EQ(d.year, 0) << what;
      EXPECT_EQ(d.month, 1) << what;
      EXPECT_EQ(d.day, 1) << what;
      return;
    }
    // The year is held at 127, which stands for 2107, while the other fields stay the real ones:
    // the entry for the year 2200 has year 127 but its true month, day and time.
    EXPECT_EQ(d.year, std::min(year, 127)) << what;
    EXPECT_EQ(d.month, tm.tm_mon + 1) << what;
    EXPECT_EQ(d.day, tm.tm_mday) << what;
    EXPECT_EQ(tm_got.hours, tm.tm_hour) << what;
    EXPECT_EQ(tm_got.minutes, tm.tm_min) << what;
    EXPECT_EQ(tm_got.twosecs, tm.tm_sec / 2) << what;
  };
  for (const auto& [name, t] : when) {
    const FILEFINDBUF3& e = f.entries[name];
    expect_same(t, e.fdateLastWrite, e.ftimeLastWrite, name + " written");
    expect_same(t + 1000, e.fdateLastAccess, e.ftimeLastAccess, name + " read");
  }
  // A variable that was unset must be unset again, as an empty TZ is a different setting. tzset
  // then makes the C library take the zone up, so later tests see the one the run began with.
  if (old_tz) {
    setenv("TZ", kept.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST_F(FindTest, FailuresAndHandles) {
  HDIR h = HDIR_CREATE;
  FILEFINDBUF3 buf;
  ULONG count = 1;
  EXPECT_EQ(DosFindFirst("D:\\dir\\nothing*", &h, kAll, &buf, sizeof buf, &count, FIL_STANDARD),
            ERROR_NO_MORE_FILES);
  // On failure the handle stays HDIR_CREATE, which is what lets the same variable be used for all
  // the attempts that follow.
  EXPECT_EQ(h, HDIR_CREATE);  // no search was left open
  EXPECT_EQ(DosFindFirst("D:\\missing\\*.*", &h, kAll, &buf, sizeof buf, &count, FIL_STANDARD),
            ERROR_PATH_NOT_FOUND);
  // A file in the place of a directory counts as a bad path, not as an empty search.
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
  // The end can be asked for repeatedly: reaching it does not close the search, and the handle
  // stays valid until DosFindClose.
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
  // Closing one search while the other is still open must not move or end the other, which goes on
  // to its own second entry.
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
  // A link with a live target is where the two ways differ: followed, it is a regular file of 5
  // bytes; not followed, it is the link itself, of kind DOSSTAT_OTHER.
  ASSERT_EQ(symlink("b.txt", host("dir/to-b").c_str()), 0);
  ASSERT_EQ(DosSetDefaultDisk(4), NO_ERROR);
  // The names delivered are passed on bare, so they must resolve against the directory being
  // searched.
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
      // Happens for the dangling link when links are followed: the search delivers it, yet its
      // target has no status.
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
    // Ten entries are listed: the nine of the fixture with the two dot entries, and to-b.
    EXPECT_EQ(seen, follow ? 9 : 10);  // the dangling link has only its own status
  }
}

// The status the search read is never given out once the file may have changed.
TEST_F(FindTest, StatusAfterAChangeIsReadAgain) {
  make_dir("other");
  // 2 bytes against the 5 of dir/b.txt, so the size alone tells which file, or which moment, a
  // status belongs to.
  write_file("other/b.txt", "12");
  ASSERT_EQ(DosSetDefaultDisk(4), NO_ERROR);
  ASSERT_EQ(DosSetCurrentDir("\\dir"), NO_ERROR);
  DOSSTAT st{};

  HDIR h = find_one("b.txt");
  // The search has just read a size of 5. The copy has to make that stale, or the request after it
  // would still report 5.
  ASSERT_EQ(DosCopy("D:\\other\\b.txt", "b.txt", DCPY_EXISTING), NO_ERROR);
  ASSERT_EQ(DosStat("b.txt", &st), NO_ERROR);
  EXPECT_EQ(st.size, 2) << "copied over";
  DosFindClose(h);

  // Puts back the 5-byte file that the step before replaced, so each step starts from the same
  // state.
  write_file("dir/b.txt", "12345");
  h = find_one("b.txt");
  ASSERT_EQ(DosDelete("b.txt"), NO_ERROR);
  EXPECT_EQ(DosStat("b.txt", &st), ERROR_FILE_NOT_FOUND) << "deleted";
  DosFindClose(h);

  write_file("dir/b.txt", "12345");
  h = find_one("b.txt");
  // The file did not change here, but the bare name now means another one, so a remembered status
  // must not be matched by name alone.
  ASSERT_EQ(DosSetCurrentDir("\\other"), NO_ERROR);
  ASSERT_EQ(DosStat("b.txt", &st), NO_ERROR);
  EXPECT_EQ(st.size, 2) << "another directory's file of the same name";
  DosFindClose(h);

  ASSERT_EQ(DosSetCurrentDir("\\dir"), NO_ERROR);
  h = find_one("b.txt");
  ASSERT_EQ(DosStat("b.txt", &st), NO_ERROR);
  EXPECT_EQ(st.size, 5);
  // Written directly on the host, so nothing announces the change. The first request may be
  // answered from what the search read; this one must not be, so a remembered status serves one
  // request at most.
  write_file("dir/b.txt", "1234567");  // changed by another program
  ASSERT_EQ(DosStat("b.txt", &st), NO_ERROR);
  EXPECT_EQ(st.size, 7) << "a second request reads the file";
  DosFindClose(h);

  // The drive moved to another host directory: its root is now current there.
  ASSERT_EQ(DosSetCurrentDir("\\"), NO_ERROR);
  write_file("b.txt", "12345");
  h = find_one("b.txt");
  // Here neither the path nor the current directory changes, just the host directory behind D:,
  // and that has to make the remembered status stale as well.
  ASSERT_TRUE(dos::map_drive('D', host("other")));
  ASSERT_EQ(DosStat("b.txt", &st), NO_ERROR);
  EXPECT_EQ(st.size, 2) << "the same name under the drive's new directory";
  DosFindClose(h);
  // Maps the drive back to the directory the fixture made, as it was when the test began.
  ASSERT_TRUE(dos::map_drive('D', root_));
}

namespace {

// A directory long enough that the search reads statuses ahead of the caller.
class LongListingTest : public DriveTest {
 protected:
  // Well beyond the 1,024 entries that may be read ahead, so a full search has to fill its
  // read-ahead several times.
  static constexpr int kEntries = 3000;

  void SetUp() override {
    DriveTest::SetUp();
    make_dir("long");
    for (int i = 0; i < kEntries; ++i) {
      std::string name = entry_name(i);
      // Kinds, sizes and modes follow from the index, so a status paired with the wrong name
      // shows. Entry 41, for example, is f0041.txt with 41 bytes and mode 0444. No index meets
      // both conditions, since one needs a last digit of 7 and the other a 3.
      if (i % 50 == 7) {
        make_dir("long/" + name);
      } else if (i % 70 == 3) {
        ASSERT_EQ(symlink("missing", host("long/" + name).c_str()), 0);
      } else {
        write_file("long/" + name, std::string(static_cast<size_t>(i % 97), 'x'),
                   i % 40 == 1 ? 0444 : 0644);
      }
    }
  }

  static std::string entry_name(int i) {
    char name[32];
    // The index is part of every name, so no two collide. Entries 5, 95, 185 and so on get the
    // leading dot that makes them hidden, and no .txt ending.
    snprintf(name, sizeof name, i % 90 == 5 ? ".h%04d" : (i % 2 ? "f%04d.txt" : "f%04d.dat"), i);
    return name;
  }

  // The host's names in its directory order, "." and ".." first.
  std::vector<std::string> host_order() const {
    std::vector<std::string> names = {".", ".."};
    DIR* d = opendir(host("long").c_str());
    // A fatal check cannot be used in a function that returns a value, so the null case is handled
    // by the early return.
    EXPECT_NE(d, nullptr);
    if (d == nullptr) return names;
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      // The host may give the dot entries at any place in its order; they are put in front once
      // and skipped here.
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
    return names;
  }

  // What a search should deliver for name under mask, from the host's own status.
  bool expected(const std::string& name, ULONG mask, bool only_txt, ULONG& attr,
                int64_t& size) const {
    // The length test comes first because substr would throw for a name shorter than four
    // characters. On a false result attr and size may be left unset, so callers use them only
    // after true.
    if (only_txt && (name.size() < 4 || name.substr(name.size() - 4) != ".txt")) {
      return false;
    }
    struct stat st;
    std::string path = host("long/" + name);
    // Follows links first and falls back to the link's own status, so a dangling link counts as
    // FILE_SYSTEM with the link's own size.
    if (stat(path.c_str(), &st) != 0 && lstat(path.c_str(), &st) != 0) return false;
    attr = S_ISDIR(st.st_mode) ? FILE_DIRECTORY : S_ISREG(st.st_mode) ? 0 : FILE_SYSTEM;
    // The dot entries begin with a dot but are not hidden: "." fails the length test and ".." is
    // named.
    if (name.size() > 1 && name[0] == '.' && name != "..") attr |= FILE_HIDDEN;
    if ((st.st_mode & 0222) == 0) attr |= FILE_READONLY;
    size = S_ISDIR(st.st_mode) ? 0 : static_cast<int64_t>(st.st_size);
    // Any special bit of the entry that the mask lacks rules it out. A link under mask 0 leaves
    // FILE_SYSTEM over and is dropped, while FILE_READONLY is not among the bits tested.
    return (attr & (FILE_HIDDEN | FILE_SYSTEM | FILE_DIRECTORY) & ~mask) == 0;
  }
};

struct Step {
  HDIR h = HDIR_CREATE;
  FILEFINDBUF3 buf{};
  bool open = false;
};

// Starts the search on the first call and continues it on later ones. spec and mask matter for the
// first call alone, so nullptr will do afterwards. False means the end or an error.
bool advance(Step& s, const char* spec, ULONG mask) {
  ULONG count = 1;
  APIRET rc = s.open ? DosFindNext(s.h, &s.buf, sizeof s.buf, &count)
                     : DosFindFirst(spec, &s.h, mask, &s.buf, sizeof s.buf, &count, FIL_STANDARD);
  s.open = true;
  return rc == NO_ERROR && count == 1;
}

}  // namespace

// Every entry comes once, in the directory's order, with its own size and
// attributes, under each mask and pattern, and with two long searches advanced
// in turn.
TEST_F(LongListingTest, EntriesComeInTheDirectorysOrderWithTheirOwnStatus) {
  const std::vector<std::string> order = host_order();
  struct Case {
    const char* spec;
    ULONG mask;
    bool only_txt;
  };
  const Case cases[] = {{"D:\\long\\*.*", kAll, false},
                        {"D:\\long\\*", 0, false},
                        {"D:\\long\\*.txt", FILE_HIDDEN, true}};
  // Works out the expected listing from the host's own statuses, keeping the host's order, so the
  // comparison covers order, omissions and duplicates at once.
  auto wanted = [&](ULONG mask, bool only_txt) {
    std::vector<std::string> want;
    for (const std::string& name : order) {
      ULONG attr;
      int64_t size;
      if (expected(name, mask, only_txt, attr, size)) want.push_back(name);
    }
    return want;
  };
  for (const Case& c : cases) {
    std::vector<std::string> want = wanted(c.mask, c.only_txt);
    Found f = find_all(c.spec, c.mask);
    ASSERT_EQ(f.first, NO_ERROR) << c.spec;
    EXPECT_EQ(f.names, want) << c.spec;
    for (const std::string& name : f.names) {
      ULONG attr;
      int64_t size;
      ASSERT_TRUE(expected(name, c.mask, c.only_txt, attr, size)) << name;
      EXPECT_EQ(f.entries[name].attrFile, attr) << c.spec << " " << name;
      EXPECT_EQ(f.entries[name].cbFile, size) << c.spec << " " << name;
    }
  }

  Step a, b;
  std::vector<std::string> got_a, got_b;
  bool more_a = true, more_b = true;
  while (more_a || more_b) {
    // The flag is tested before the call, so a finished search is not advanced again while the
    // other still runs.
    if (more_a && (more_a = advance(a, "D:\\long\\*.*", kAll))) got_a.emplace_back(a.buf.achName);
    // Three steps for each one of the other search, so the two read ahead at different places and
    // any state they shared would mix up their entries.
    for (int i = 0; i < 3 && more_b; ++i) {
      if ((more_b = advance(b, "D:\\long\\*.txt", kAll))) got_b.emplace_back(b.buf.achName);
    }
  }
  DosFindClose(a.h);
  DosFindClose(b.h);
  // kAll admits every kind in the directory, so the result must be the host's order itself.
  EXPECT_EQ(got_a, order);
  EXPECT_EQ(got_b, wanted(kAll, true));
}

// Searches closed at any point of a long listing leave nothing behind that a
// later search could see (the sanitizer build watches the memory).
TEST_F(LongListingTest, SearchesClosedPartWayLeaveLaterSearchesWhole) {
  // Closes after the first entry, around 258, which is the two dot entries and 256 names, further
  // on, and at 2999 of the 3002, so that statuses read ahead are in different states when dropped.
  for (int stop_after : {1, 257, 258, 700, 1300, 2999}) {
    Step s;
    for (int i = 0; i < stop_after && advance(s, "D:\\long\\*.*", kAll); ++i) {
    }
    EXPECT_EQ(DosFindClose(s.h), NO_ERROR);
  }
  Found f = find_all("D:\\long\\*.*", kAll);
  EXPECT_EQ(f.names, host_order());
}

// Files changed through these services while a long listing runs show as they
// are; files another program removes are skipped unless their status was
// already read, which is at most 1,024 entries ahead of the caller (eight
// batches of 128).
TEST_F(LongListingTest, ChangesDuringTheListingShow) {
  const std::vector<std::string> order = host_order();
  ASSERT_EQ(DosSetDefaultDisk(4), NO_ERROR);
  ASSERT_EQ(DosSetCurrentDir("\\long"), NO_ERROR);
  // Kept outside the listed directory. Its 500 bytes cannot be confused with a listed file, none
  // of which is longer than 96.
  write_file("bigger", std::string(500, 'y'));
  Step s;
  std::vector<std::string> got;
  for (int i = 0; i < 300 && advance(s, "D:\\long\\*.*", kAll); ++i) got.emplace_back(s.buf.achName);
  ASSERT_EQ(got.size(), 300u);

  // The next two regular files in the directory's order, not delivered yet.
  std::vector<std::string> next_files;
  for (size_t i = 301; i < order.size() && next_files.size() < 2; ++i) {
    struct stat st;
    // Writable regular files only, as DosDelete and DosCopy refuse read-only ones. lstat keeps
    // links from passing as their targets.
    if (lstat(host("long/" + order[i]).c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        (st.st_mode & 0200) != 0) {
      next_files.push_back(order[i]);
    }
  }
  // Fatal, because both elements are used by index from here on.
  ASSERT_EQ(next_files.size(), 2u);
  // These files lie just ahead of the caller, where their statuses may already have been read, so
  // the services must drop or refresh what was read for the listing to be right.
  ASSERT_EQ(DosDelete(next_files[0].c_str()), NO_ERROR);
  ASSERT_EQ(DosCopy("D:\\bigger", next_files[1].c_str(), DCPY_EXISTING), NO_ERROR);
  int64_t copied_size = -1;
  bool deleted_seen = false;
  while (advance(s, nullptr, kAll)) {
    std::string name = s.buf.achName;
    if (name == next_files[0]) deleted_seen = true;
    if (name == next_files[1]) copied_size = s.buf.cbFile;
    got.push_back(name);
    // One name, the deleted one, was passed over, so 400 delivered entries cover the first 401
    // names of the order. The removal therefore starts at index 401.
    if (got.size() == 400) {
      // Another program removes everything not delivered yet.
      for (size_t i = 401; i < order.size(); ++i) unlink(host("long/" + order[i]).c_str());
    }
  }
  DosFindClose(s.h);
  EXPECT_FALSE(deleted_seen);
  EXPECT_EQ(copied_size, 500);
  // 400 delivered before the removal and at most 1,024 statuses already read, 1424 in all. More
  // would mean that removed files were listed without a status read in time.
  EXPECT_LE(got.size(), 400u + 2 * 512);
  // Names up to index 400 existed when their turn came, so each must have been delivered, except
  // the one deleted. Later names may be there or not, depending on how far the search had read
  // ahead.
  for (size_t i = 0; i < got.size() && i < 401; ++i) {
    if (order[i] != next_files[0]) {
      EXPECT_NE(std::find(got.begin(), got.end(), order[i]), got.end()) << order[i];
    }
  }
}
