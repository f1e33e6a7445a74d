// Reading files and file status.
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "dos_test_util.h"

namespace {

using dostest::DriveTest;

// Exercises opening, reading, closing and querying files through the Dos calls, on a drive D:
// whose files the tests create directly on the host. Opens go through one fixed pair of flags and
// mode, existing files only and read-only, so the tests differ only in the path and the expected
// return code. Status results are checked against sizes, times and file kinds set up with host
// calls.
const ULONG kOpenFlags = OPEN_ACTION_FAIL_IF_NEW | OPEN_ACTION_OPEN_IF_EXISTS;
const ULONG kOpenMode =
    OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE | OPEN_FLAGS_NOINHERIT | OPEN_FLAGS_FAIL_ON_ERROR;

// Drops the action result, so it suits callers that only check the return code; the handle is
// theirs to close on NO_ERROR.
APIRET open_file(const char* path, HFILE* h) {
  ULONG action = 0;
  return DosOpen(path, h, &action, 0, FILE_NORMAL, kOpenFlags, kOpenMode, nullptr);
}

// An open that blocked would hang the suite; the alarm ends it instead.
class FileIoTest : public DriveTest {
 protected:
  void SetUp() override {
    DriveTest::SetUp();
    alarm(20);
  }
  void TearDown() override {
    // Cancels the pending alarm before the base cleanup; left running, it would end the process
    // during a later test.
    alarm(0);
    DriveTest::TearDown();
  }
};

TEST_F(FileIoTest, ReadsWholeFileInBlocks) {
  std::string data(1024 * 2 + 100, '\0');
  // Multiplying by 7 runs through all 256 byte values, zero and line ends included, so a read that
  // stopped at or translated one of them would show.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  write_file("Data.bin", data);
  HFILE h = 0;
  ULONG action = 0;
  ASSERT_EQ(DosOpen("D:\\DATA.BIN", &h, &action, 0, FILE_NORMAL, kOpenFlags, kOpenMode, nullptr),
            NO_ERROR);
  EXPECT_EQ(action, ULONG{FILE_OPEN});
  std::string got;
  std::vector<ULONG> sizes;
  char buf[1024];
  for (;;) {
    // The 99 proves that DosRead writes the count itself: at end of file it must become 0, which
    // is also what ends the loop.
    ULONG n = 99;
    ASSERT_EQ(DosRead(h, buf, sizeof buf, &n), NO_ERROR);
    sizes.push_back(n);
    if (n == 0) break;
    got.append(buf, n);
  }
  EXPECT_EQ(got, data);
  // The file has 2148 bytes: two full blocks of 1024, a short one of 100, then 0 with NO_ERROR as
  // the sign of the end.
  EXPECT_EQ(sizes, (std::vector<ULONG>{1024, 1024, 100, 0}));
  EXPECT_EQ(DosClose(h), NO_ERROR);
  EXPECT_EQ(DosClose(h), ERROR_INVALID_HANDLE);

  // One read larger than the file returns all of it.
  ASSERT_EQ(DosOpen("D:\\data.bin", &h, &action, 0, FILE_NORMAL, kOpenFlags, kOpenMode, nullptr),
            NO_ERROR);
  std::vector<char> whole(1 << 20);
  ULONG n = 0;
  ASSERT_EQ(DosRead(h, whole.data(), static_cast<ULONG>(whole.size()), &n), NO_ERROR);
  EXPECT_EQ(std::string(whole.data(), n), data);
  EXPECT_EQ(DosClose(h), NO_ERROR);
  EXPECT_EQ(DosRead(h, buf, sizeof buf, &n), ERROR_INVALID_HANDLE);
}

TEST_F(FileIoTest, OnlyRegularFilesOpen) {
  make_dir("dir");
  ASSERT_EQ(mkfifo(host("fifo").c_str(), 0644), 0);
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string sp = host("sock");
  // The path must fit sun_path with its terminating NUL, since the copy below takes size() + 1
  // bytes.
  ASSERT_LT(sp.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, sp.c_str(), sp.size() + 1);
  // Binding creates the socket's name in the directory, which the table below then tries to open.
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  write_file("target.txt", "t");
  ASSERT_EQ(symlink("target.txt", host("link").c_str()), 0);
  ASSERT_EQ(symlink("fifo", host("fifolink").c_str()), 0);

  struct Case {
    const char* path;
    APIRET rc;
  } cases[] = {
      {"D:\\fifo", ERROR_ACCESS_DENIED},
      {"D:\\fifolink", ERROR_ACCESS_DENIED},
      {"D:\\sock", ERROR_ACCESS_DENIED},
      {"D:\\dir", ERROR_ACCESS_DENIED},
      {"C:\\dev\\null", ERROR_ACCESS_DENIED},
      {"D:\\missing", ERROR_FILE_NOT_FOUND},
      {"D:\\missing\\x", ERROR_PATH_NOT_FOUND},
      {"Q:\\x", ERROR_INVALID_DRIVE},
      {"D:\\link", NO_ERROR},
  };
  for (const Case& c : cases) {
    HFILE h = 0;
    EXPECT_EQ(open_file(c.path, &h), c.rc) << c.path;
    // Only a successful open yields a handle to close.
    if (c.rc == NO_ERROR) {
      EXPECT_EQ(DosClose(h), NO_ERROR);
    }
  }
  close(sock);
}

TEST_F(FileIoTest, OpenRefusesWritingAndCreating) {
  write_file("a", "a");
  HFILE h = 0;
  ULONG action = 0;
  // Each of the two calls departs from the accepted arguments in one place: this one in the access
  // mode, the next in the open action.
  EXPECT_EQ(DosOpen("D:\\a", &h, &action, 0, 0, kOpenFlags, OPEN_ACCESS_READWRITE, nullptr),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DosOpen("D:\\new", &h, &action, 0, 0, OPEN_ACTION_CREATE_IF_NEW, kOpenMode, nullptr),
            ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(exists("new"));
  EXPECT_EQ(read_file("a"), "a");
}

TEST_F(FileIoTest, StatKindsSizesAndTimes) {
  make_dir("dir");
  write_file("small", "abc");
  ASSERT_EQ(mkfifo(host("fifo").c_str(), 0644), 0);
  ASSERT_EQ(symlink("small", host("link").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", host("dangling").c_str()), 0);
  // Sizes past 4 GiB and times past 2038 keep their full width.
  int fd = open(host("big").c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  // 5368709121 bytes, made without writing data; cut to 32 bits it would read as 1073741825.
  const off_t big = (off_t{5} << 30) + 1;
  ASSERT_EQ(ftruncate(fd, big), 0);
  close(fd);
  const time_t late = 4102444800;  // 2100-01-01
  struct timespec times[2] = {{late, 0}, {late, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, host("big").c_str(), times, 0), 0);

  DOSSTAT st;
  ASSERT_EQ(DosStat("D:\\BIG", &st), NO_ERROR);
  EXPECT_EQ(st.kind, DOSSTAT_REGULAR);
  EXPECT_EQ(st.size, int64_t{big});
  EXPECT_EQ(st.mtime, int64_t{late});
  ASSERT_EQ(DosStat("D:\\dir", &st), NO_ERROR);
  EXPECT_EQ(st.kind, DOSSTAT_DIRECTORY);
  ASSERT_EQ(DosStat("D:\\fifo", &st), NO_ERROR);
  EXPECT_EQ(st.kind, DOSSTAT_OTHER);
  ASSERT_EQ(DosStat("D:\\link", &st), NO_ERROR);
  EXPECT_EQ(st.kind, DOSSTAT_REGULAR);
  // The 3 is the length of "abc" in the link's target; the link's own size would be 5, the length
  // of the text "small".
  EXPECT_EQ(st.size, 3);
  ASSERT_EQ(DosStatNoFollow("D:\\link", &st), NO_ERROR);
  EXPECT_EQ(st.kind, DOSSTAT_OTHER);
  // Following a link to nowhere reports a missing file, while the query that does not follow still
  // finds the link itself.
  EXPECT_EQ(DosStat("D:\\dangling", &st), ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(DosStatNoFollow("D:\\dangling", &st), NO_ERROR);
  EXPECT_EQ(st.kind, DOSSTAT_OTHER);
  EXPECT_EQ(DosStat("D:\\missing", &st), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(DosStat("D:\\missing\\x", &st), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(DosStat("", &st), ERROR_PATH_NOT_FOUND);
}

}  // namespace
