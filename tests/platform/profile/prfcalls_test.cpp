/*
 * Runs the Prf* profile calls against a real KELMO.INI in a fresh temporary directory and checks
 * both what the handles return and what lies on disk. Tests mostly open the file, write through a
 * handle, then read back through the same handle, a second one, or one opened after all the others
 * are closed. Some tests plant file contents directly, and some compare the raw bytes after a
 * write. The commit hook and the current directory are process-wide state, so the fixture resets
 * them after each test. Forked children stand in for other programs writing to the same file.
 */
#include "prfcalls.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../../support/owned_dirs.h"
#include "prftest.h"

namespace fs = std::filesystem;
namespace testing_seam = kelmo::profile::testing;

namespace {

constexpr HAB kAnchor = 1;
// The application name that text() and data() use by default; in the file it shows up as the
// section header [KELMO].
constexpr char kApp[] = "KELMO";

// Owns the temporary directory, the handles opened through open() and the saved working directory.
// A child process must leave by _exit, or it would run TearDown and delete the directory under its
// parent.
class ProfileTest : public ::testing::Test {
 protected:
  // dir_ is set only after the name proved non-empty, so when creation fails TearDown works on an
  // empty path and removes nothing.
  void SetUp() override {
    const std::string made = owned_dirs::make((fs::temp_directory_path() / "kelmo-prf-XXXXXX").string());
    ASSERT_FALSE(made.empty());
    dir_ = made;
    ini_ = (dir_ / "KELMO.INI").string();
  }

  // The order matters. The hook goes first because it may hold references to locals of a test body
  // that ended early. Then the process leaves the directory before it is deleted. Owner rights are
  // added back in case a test took them away, and the error_code overloads keep a failed cleanup
  // from throwing.
  void TearDown() override {
    testing_seam::set_commit_hook(nullptr);
    for (HINI h : handles_) PrfCloseProfile(h);
    if (!old_cwd_.empty()) fs::current_path(old_cwd_);
    std::error_code ec;
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
  }

  // Records successful opens only, so that TearDown and reopen() can close them. A refused open
  // leaves the list as it was.
  HINI open(const std::string& path) {
    const HINI h = PrfOpenProfile(kAnchor, path.c_str());
    if (h != NULLHANDLE) handles_.push_back(h);
    return h;
  }

  // Closes every handle, then opens the file afresh: what was written must be
  // on disk, not only in some handle's memory.
  HINI reopen() {
    // This kills every handle the test still holds, so callers must take the returned one in place
    // of their old variables. Some entries may be closed already; the second close merely returns
    // FALSE.
    for (HINI h : handles_) PrfCloseProfile(h);
    handles_.clear();
    return open(ini_);
  }

  // Saves the old directory before changing it; a non-empty old_cwd_ is what tells TearDown to go
  // back.
  void enter_dir() {
    old_cwd_ = fs::current_path();
    fs::current_path(dir_);
  }

  // Binary mode keeps CR and LF as they are on disk. A file that cannot be opened yields an empty
  // string, not an error.
  static std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Overwrites the file in place, without the profile calls. The stream closes on return, so the
  // bytes are written out before the next call reads them.
  static void spit(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
  }

  // With a null default, a missing key returns 0 and becomes "<missing>", while a stored empty
  // string returns 1 and becomes "". The x filling lets the strlen check notice a misplaced
  // terminator: "C:\TMP" has six characters and must return 7. Values over 4095 characters would
  // be cut here.
  static std::string text(HINI h, const char* key, const char* app = kApp) {
    char buf[4096];
    std::memset(buf, 'x', sizeof buf);
    const ULONG n = PrfQueryProfileString(h, app, key, nullptr, buf, sizeof buf);
    if (n == 0) return "<missing>";
    EXPECT_EQ(n, std::strlen(buf) + 1);
    return buf;
  }

  // Asks for the size first and then reads exactly that many bytes. For a value written as text
  // the result includes the terminator, so "abc" comes back as four bytes.
  static std::string data(HINI h, const char* key, const char* app = kApp) {
    ULONG size = 0;
    if (!PrfQueryProfileSize(h, app, key, &size)) return "<missing>";
    std::string out(size, '\0');
    ULONG len = size;
    EXPECT_TRUE(PrfQueryProfileData(h, app, key, out.data(), &len));
    EXPECT_EQ(len, size);
    return out;
  }

  // Lists whatever else lies in the directory, which is how tests notice temporary files. A link
  // or another file made by the test itself would be counted too.
  std::vector<std::string> leftover_files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.path().filename() != "KELMO.INI") names.push_back(e.path().filename().string());
    return names;
  }

  fs::path dir_;
  std::string ini_;
  fs::path old_cwd_;
  // Handles from open(), possibly including some that a test has closed itself.
  std::vector<HINI> handles_;
};

TEST_F(ProfileTest, OpenCreatesMissingFileInCurrentDirectory) {
  enter_dir();
  ASSERT_FALSE(fs::exists(ini_));
  const HINI h = open("KELMO.INI");
  ASSERT_NE(h, NULLHANDLE);
  ASSERT_TRUE(fs::is_regular_file(ini_));
  EXPECT_EQ(fs::file_size(ini_), 0u);

  // Preset to a value other than 0 to show that a failed size query leaves the variable alone.
  ULONG size = 36;
  EXPECT_FALSE(PrfQueryProfileSize(h, kApp, "WINPOS", &size));
  EXPECT_EQ(size, 36u);
  char buf[32] = "junk";
  // A missing key with no default returns 0 but still empties the buffer, so the old "junk" must
  // be gone.
  EXPECT_EQ(PrfQueryProfileString(h, kApp, "FONT", nullptr, buf, sizeof buf), 0u);
  EXPECT_STREQ(buf, "");
  // The count includes the terminator: 12 characters of the default plus 1 gives 13.
  EXPECT_EQ(PrfQueryProfileString(h, kApp, "FONT", "8.System VIO", buf, sizeof buf), 13u);
  EXPECT_STREQ(buf, "8.System VIO");

  ASSERT_TRUE(PrfWriteProfileString(h, kApp, "LDIR", "C:\\TMP"));
  // Opens by full path what was created by relative name, which shows that both lead to the same
  // file.
  EXPECT_EQ(text(open(ini_), "LDIR"), "C:\\TMP");
}

TEST_F(ProfileTest, OpenRefusesWhatIsNoProfileFile) {
  fs::create_directory(dir_ / "sub");
  // A plain blocking open of a FIFO waits for a peer, so an open that does not guard against this
  // would hang the test.
  ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  {
    std::ofstream big(dir_ / "big");
  }
  // 17u << 20 is 17,825,792 bytes, a size the open call refuses; resizing gets there without
  // writing any data.
  fs::resize_file(dir_ / "big", 17u << 20);  // sparse

  // Called directly because open() takes a std::string, which cannot be built from a null pointer.
  EXPECT_EQ(PrfOpenProfile(kAnchor, nullptr), NULLHANDLE);
  for (const std::string& path :
       {std::string(), (dir_ / "sub").string(), (dir_ / "sub/").string(),
        (dir_ / "none/KELMO.INI").string(), (dir_ / "fifo").string(), (dir_ / "big").string()}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(open(path), NULLHANDLE);
  }
  // A refused open must not create the missing directory on its way.
  EXPECT_FALSE(fs::exists(dir_ / "none"));
}

TEST_F(ProfileTest, ClosedOrUnknownHandleFailsEveryCall) {
  const HINI h = open(ini_);
  const HINI other = open(ini_);
  ASSERT_NE(h, NULLHANDLE);
  // Two opens of one file give two handles, so closing one can be told apart from closing the
  // other.
  ASSERT_NE(other, h);
  ASSERT_TRUE(PrfWriteProfileString(h, kApp, "LDIR", "C:\\A"));
  EXPECT_TRUE(PrfCloseProfile(h));
  EXPECT_FALSE(PrfCloseProfile(h));
  EXPECT_FALSE(PrfCloseProfile(NULLHANDLE));

  ULONG size = 0;
  char buf[16] = "keep";
  ULONG len = sizeof buf;
  EXPECT_FALSE(PrfQueryProfileSize(h, kApp, "LDIR", &size));
  EXPECT_FALSE(PrfQueryProfileData(h, kApp, "LDIR", buf, &len));
  // A dead handle differs from a missing key: neither the default nor an empty string is copied,
  // and the buffer keeps "keep".
  EXPECT_EQ(PrfQueryProfileString(h, kApp, "LDIR", "dflt", buf, sizeof buf), 0u);
  EXPECT_STREQ(buf, "keep");
  EXPECT_FALSE(PrfWriteProfileString(h, kApp, "LDIR", "C:\\B"));
  EXPECT_FALSE(PrfWriteProfileData(h, kApp, "X", buf, 4));
  // A handle opened later never takes the number of a closed one.
  EXPECT_NE(open(ini_), h);
  // The second handle still works, and it shows that the refused write of "C:\B" did not reach the
  // file.
  EXPECT_EQ(text(other, "LDIR"), "C:\\A");
}

TEST_F(ProfileTest, DataReadsBackByteForByte) {
  // Records of the sizes the settings use, together covering every byte value.
  std::vector<std::string> records;
  // Eight records of 36 rising bytes. The last starts at 252 and wraps past 255, ending at 31.
  for (int start = 0; start < 256; start += 36) {
    std::string r;
    for (int i = 0; i < 36; ++i) r += static_cast<char>((start + i) & 0xff);
    records.push_back(r);
  }
  // Thirteen records of 20 falling bytes, from 255 downwards; the last starts at 15 and wraps
  // below 0 to end at 252.
  for (int start = 0; start < 256; start += 20) {
    std::string r;
    for (int i = 0; i < 20; ++i) r += static_cast<char>((255 - start - i) & 0xff);
    records.push_back(r);
  }
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  records.push_back(all);
  // A value of length zero is still a value. Its data pointer is not null, which matters because a
  // null pointer would delete the key instead.
  records.push_back("");

  HINI h = open(ini_);
  for (size_t i = 0; i < records.size(); ++i) {
    const std::string key = "K" + std::to_string(i);
    ASSERT_TRUE(PrfWriteProfileData(h, kApp, key.c_str(), records[i].data(),
                                    static_cast<ULONG>(records[i].size())));
  }
  h = reopen();
  for (size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string key = "K" + std::to_string(i);
    // Starts at 999 so that the size 0 of the empty record has to be really stored.
    ULONG size = 999;
    ASSERT_TRUE(PrfQueryProfileSize(h, kApp, key.c_str(), &size));
    EXPECT_EQ(size, records[i].size());
    EXPECT_EQ(data(h, key.c_str()), records[i]);
  }
}

TEST_F(ProfileTest, DataBufferMustHoldTheWholeValue) {
  const HINI h = open(ini_);
  std::array<unsigned char, 36> swp{};
  for (size_t i = 0; i < swp.size(); ++i) swp[i] = static_cast<unsigned char>(0xa0 + i);
  ASSERT_TRUE(PrfWriteProfileData(h, kApp, "WINPOS", swp.data(), swp.size()));

  std::array<unsigned char, 40> buf;
  buf.fill(0x55);
  // One byte too few for the 36 stored: the read fails, yet len is raised to the size needed, so a
  // caller can retry with a larger buffer.
  ULONG len = 35;
  EXPECT_FALSE(PrfQueryProfileData(h, kApp, "WINPOS", buf.data(), &len));
  EXPECT_EQ(len, 36u);
  EXPECT_EQ(buf[0], 0x55) << "a failed read leaves the buffer alone";

  len = 36;
  EXPECT_FALSE(PrfQueryProfileData(h, kApp, "WINPOS", nullptr, &len));
  EXPECT_FALSE(PrfQueryProfileData(h, kApp, "WINPOS", buf.data(), nullptr));

  len = 40;
  ASSERT_TRUE(PrfQueryProfileData(h, kApp, "WINPOS", buf.data(), &len));
  EXPECT_EQ(len, 36u);
  EXPECT_EQ(std::memcmp(buf.data(), swp.data(), 36), 0);
  // The buffer has room for 40 bytes, but nothing past the 36 of the value may be touched.
  EXPECT_EQ(buf[36], 0x55);

  len = 40;
  EXPECT_FALSE(PrfQueryProfileData(h, kApp, "OPTIONS", buf.data(), &len));
  EXPECT_FALSE(PrfQueryProfileData(h, "OTHER", "WINPOS", buf.data(), &len));
  EXPECT_FALSE(PrfQueryProfileSize(h, kApp, "WINPOS", nullptr));
}

TEST_F(ProfileTest, TextReadsBackExactly) {
  // The 95 printable ASCII characters, from blank to tilde, including the quote and the backslash.
  std::string printable;
  for (int c = 0x20; c < 0x7f; ++c) printable += static_cast<char>(c);
  const std::vector<std::string> texts = {
      printable,
      "hex:0011ff",  // would read as data unquoted
      "HEX:12",
      "hex:",
      "\"quoted\"",
      "\"",
      " leading blank",
      "trailing blank ",
      "\ttab\t",
      "line\nbreak\r\nand \\n backslash-n",
      "ctrl \x01\x1f\x7f",
      "",
      "C:\\DIR\\SUB DIR\\",
      "=a=b",
      "[KELMO]",
      "; not a comment",
      "# nor this",
      "J\xC3\xB6rg \xFF\xFE",
      std::string(5000, 'w'),
  };
  HINI h = open(ini_);
  for (size_t i = 0; i < texts.size(); ++i) {
    const std::string key = "T" + std::to_string(i);
    ASSERT_TRUE(PrfWriteProfileString(h, kApp, key.c_str(), texts[i].c_str()));
  }
  h = reopen();
  for (size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string key = "T" + std::to_string(i);
    // Sized per text, since the 5000-character one would not fit the buffer in text(). The x
    // filling keeps a missing terminator from passing as an empty tail.
    std::vector<char> buf(texts[i].size() + 8, 'x');
    EXPECT_EQ(PrfQueryProfileString(h, kApp, key.c_str(), "dflt", buf.data(), buf.size()),
              texts[i].size() + 1);
    EXPECT_EQ(std::string(buf.data()), texts[i]);
    ULONG size = 0;
    ASSERT_TRUE(PrfQueryProfileSize(h, kApp, key.c_str(), &size));
    EXPECT_EQ(size, texts[i].size() + 1);
  }
}

TEST_F(ProfileTest, NamesThatNeedQuotingStayApart) {
  // Each pair is stored with its own index as value, so names that fell together would overwrite
  // each other. If blanks were trimmed, " pad " at index 3 would read back "4" from "pad".
  const std::vector<std::pair<std::string, std::string>> names = {
      {"A]B", "K=EY"}, {"A]B", "KEY"},   {kApp, "K=EY"},  {kApp, " pad "}, {kApp, "pad"},
      {kApp, "[x"},    {kApp, ";x"},     {kApp, "#x"},    {kApp, "\"q"},   {" KELMO", "a"},
      {"KELMO ", "a"}, {"[KELMO]", "a"}, {"new\nline", "a\tb"},
  };
  HINI h = open(ini_);
  for (size_t i = 0; i < names.size(); ++i)
    ASSERT_TRUE(PrfWriteProfileString(h, names[i].first.c_str(), names[i].second.c_str(),
                                      std::to_string(i).c_str()));
  h = reopen();
  for (size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(text(h, names[i].second.c_str(), names[i].first.c_str()), std::to_string(i));
  }
}

TEST_F(ProfileTest, FileHoldsSectionsTextAndHex) {
  const HINI h = open(ini_);
  const unsigned char opts[4] = {0x01, 0x00, 0xab, 0xff};
  ASSERT_TRUE(PrfWriteProfileData(h, kApp, "OPTIONS", const_cast<unsigned char*>(opts), 4));
  ASSERT_TRUE(PrfWriteProfileString(h, kApp, "LDIR", "C:\\A B"));
  ASSERT_TRUE(PrfWriteProfileString(h, kApp, "FONT", "hex:1"));
  ASSERT_TRUE(PrfWriteProfileString(h, "OTHER", "k=1", " v "));
  // Pins the exact file format. Sections and keys stand in the order first written, with a blank
  // line between sections. Quotes appear only where the bare form would be misread: text starting
  // with "hex:", outer blanks, or a key containing "=". The blank inside "C:\A B" needs none.
  EXPECT_EQ(slurp(ini_),
            "[KELMO]\n"
            "OPTIONS=hex:0100abff\n"
            "LDIR=C:\\A B\n"
            "FONT=\"hex:1\"\n"
            "\n"
            "[OTHER]\n"
            "\"k=1\"=\" v \"\n");
}

TEST_F(ProfileTest, DataAndTextReadAsTheOtherKind) {
  const HINI h = open(ini_);
  ASSERT_TRUE(PrfWriteProfileData(h, kApp, "ZERO", const_cast<char*>("AB\0CD"), 5));
  ASSERT_TRUE(PrfWriteProfileData(h, kApp, "PLAIN", const_cast<char*>("XYZ"), 3));
  ASSERT_TRUE(PrfWriteProfileString(h, kApp, "TEXT", "abc"));

  char buf[16];
  // Reading data as text stops at the first zero byte: "AB" plus the terminator makes 3, though
  // five bytes are stored.
  EXPECT_EQ(PrfQueryProfileString(h, kApp, "ZERO", nullptr, buf, sizeof buf), 3u);
  EXPECT_STREQ(buf, "AB");
  // Data without a zero byte gets a terminator added, so three bytes return 4.
  EXPECT_EQ(PrfQueryProfileString(h, kApp, "PLAIN", nullptr, buf, sizeof buf), 4u);
  EXPECT_STREQ(buf, "XYZ");
  // The length 4 deliberately takes in the literal's own terminator, since text read as data
  // includes it.
  EXPECT_EQ(data(h, "TEXT"), std::string("abc", 4));

  // Writing the other kind replaces the value and its kind.
  ASSERT_TRUE(PrfWriteProfileString(h, kApp, "ZERO", "now text"));
  EXPECT_EQ(data(h, "ZERO"), std::string("now text", 9));
  ASSERT_TRUE(PrfWriteProfileData(h, kApp, "TEXT", const_cast<char*>("\x01\x02"), 2));
  EXPECT_EQ(data(h, "TEXT"), "\x01\x02");
}

TEST_F(ProfileTest, StringIsCutToTheBuffer) {
  const HINI h = open(ini_);
  const std::string font40(40, 'F');
  ASSERT_TRUE(PrfWriteProfileString(h, kApp, "FONT", font40.c_str()));
  char buf[32];
  // The return value counts what was put into the buffer, not what is stored: 31 characters and
  // the terminator make 32. The full length has to come from PrfQueryProfileSize.
  EXPECT_EQ(PrfQueryProfileString(h, kApp, "FONT", nullptr, buf, sizeof buf), 32u);
  EXPECT_EQ(std::string(buf), font40.substr(0, 31));

  char one[1] = {'x'};
  // A one-byte buffer has room for the terminator alone, which still counts as 1; with size 0 or
  // no buffer the result is 0.
  EXPECT_EQ(PrfQueryProfileString(h, kApp, "FONT", nullptr, one, 1), 1u);
  EXPECT_EQ(one[0], '\0');
  EXPECT_EQ(PrfQueryProfileString(h, kApp, "FONT", nullptr, buf, 0), 0u);
  EXPECT_EQ(PrfQueryProfileString(h, kApp, "FONT", nullptr, nullptr, 32), 0u);

  char small[5];
  // The default is cut by the same rule: four characters and the terminator fill the five bytes.
  EXPECT_EQ(PrfQueryProfileString(h, kApp, "NONE", "8.System VIO", small, sizeof small), 5u);
  EXPECT_STREQ(small, "8.Sy");
}

TEST_F(ProfileTest, NoValueDeletesTheKey) {
  HINI h = open(ini_);
  ASSERT_TRUE(PrfWriteProfileString(h, kApp, "LDIR", "C:\\L"));
  ASSERT_TRUE(PrfWriteProfileString(h, kApp, "RDIR", "C:\\R"));
  ASSERT_TRUE(PrfWriteProfileData(h, kApp, "OPTIONS", const_cast<char*>("12345"), 5));
  ASSERT_TRUE(PrfWriteProfileString(h, "OTHER", "KEEP", "me"));

  EXPECT_TRUE(PrfWriteProfileString(h, kApp, "LDIR", nullptr));
  EXPECT_TRUE(PrfWriteProfileString(h, kApp, "LDIR", nullptr)) << "deleting again is no error";
  // The null pointer decides; the length of 5 beside it is ignored and the key is deleted.
  EXPECT_TRUE(PrfWriteProfileData(h, kApp, "OPTIONS", nullptr, 5));
  h = reopen();
  EXPECT_EQ(text(h, "LDIR"), "<missing>");
  EXPECT_EQ(data(h, "OPTIONS"), "<missing>");
  EXPECT_EQ(text(h, "RDIR"), "C:\\R");

  EXPECT_TRUE(PrfWriteProfileString(h, kApp, "RDIR", nullptr));
  EXPECT_EQ(slurp(ini_).find("[KELMO]"), std::string::npos) << "the last key takes its section";
  EXPECT_EQ(text(h, "KEEP", "OTHER"), "me");

  // Goes through all six pairings of these names. Even with a good application name, a null or
  // empty key is refused, so a null key does not work as a request to delete the section.
  for (PCSZ app : {static_cast<PCSZ>(nullptr), "", kApp})
    for (PCSZ key : {static_cast<PCSZ>(nullptr), ""})
      EXPECT_FALSE(PrfWriteProfileString(h, app, key, "v"));
  EXPECT_FALSE(PrfWriteProfileString(h, nullptr, "K", "v"));
}

TEST_F(ProfileTest, HandlesSeeAndKeepEachOthersWrites) {
  const HINI a = open(ini_);
  const HINI b = open(ini_);
  ASSERT_TRUE(PrfWriteProfileString(a, kApp, "LDIR", "C:\\A"));
  ASSERT_TRUE(PrfWriteProfileString(b, kApp, "RDIR", "C:\\B"));
  // Handle a was opened before b wrote, so reads must follow the file. Handle b must likewise have
  // kept a's key when it wrote its own.
  EXPECT_EQ(text(a, "RDIR"), "C:\\B");
  EXPECT_EQ(text(b, "LDIR"), "C:\\A");

  // An edit by another program is seen too, and a file deleted under an
  // open handle comes back with the next write.
  spit(ini_, "[KELMO]\nFONT=10.Courier\n");
  EXPECT_EQ(text(a, "FONT"), "10.Courier");
  fs::remove(ini_);
  ASSERT_TRUE(PrfWriteProfileString(a, kApp, "LDIR", "C:\\C"));
  EXPECT_EQ(text(b, "LDIR"), "C:\\C");
}

TEST_F(ProfileTest, ProgramsWritingAtOnceLoseNoKeys) {
  // Creates the file before any child starts, so the children compete over writes and not over its
  // creation.
  ASSERT_NE(open(ini_), NULLHANDLE);
  constexpr int kWriters = 4;
  constexpr int kRounds = 30;
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Each child opens its own handle, as a separate program would, and bypasses open() because
      // the fixture's list is of no use in a process that ends with _exit.
      const HINI c = PrfOpenProfile(kAnchor, ini_.c_str());
      const std::string key = "W" + std::to_string(w);
      bool ok = c != NULLHANDLE;
      // Each child rewrites just its own key. If one read the file before another's write and
      // replaced it afterwards, that other key would go back to an older value or vanish.
      for (int r = 0; r < kRounds && ok; ++r)
        ok = PrfWriteProfileString(c, kApp, key.c_str(), std::to_string(r).c_str());
      _exit(ok ? 0 : 1);
    }
    children.push_back(child);
  }
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const HINI h = reopen();
  // Each key must hold its last round, 29; an older number or "<missing>" means a write was lost.
  for (int w = 0; w < kWriters; ++w)
    EXPECT_EQ(text(h, ("W" + std::to_string(w)).c_str()), std::to_string(kRounds - 1)) << w;
}

TEST_F(ProfileTest, RewriteKeepsUnknownSectionsCommentsAndDamagedLines) {
  const std::string before =
      "; written by hand\n"
      "[OTHER]\n"
      "Colour=blue\n"
      "Blob=hex:00ff\n"
      "this line is damaged\n"
      "[KELMO]\n"
      "Unknown=yes\n"
      "LDIR=\"C:\\never closed\n"
      "[broken header\n"
      "Lost=1\n";
  spit(ini_, before);
  const HINI h = open(ini_);
  ASSERT_TRUE(PrfWriteProfileString(h, kApp, "FONT", "8.Helv"));
  const std::string after = slurp(ini_);
  // Looks for each piece anywhere in the file. The broken header and "Lost=1" are sought as one
  // piece because they must stay together: after a sound header, the key would suddenly become
  // readable.
  for (const char* line : {"; written by hand\n", "Colour=blue\n", "Blob=hex:00ff\n",
                           "this line is damaged\n", "Unknown=yes\n",
                           "LDIR=\"C:\\never closed\n", "[broken header\nLost=1\n",
                           "FONT=8.Helv\n"})
    EXPECT_NE(after.find(line), std::string::npos) << line << " in\n" << after;
  EXPECT_EQ(text(h, "Colour", "OTHER"), "blue");
  EXPECT_EQ(text(h, "Unknown"), "yes");
  // Unreadable is not the same as removed: the line with the unclosed quote is kept in the file,
  // but its key reads as missing.
  EXPECT_EQ(text(h, "LDIR"), "<missing>");
  EXPECT_EQ(text(h, "Lost"), "<missing>");
}

struct DamagedCase {
  const char* name;
  // A std::string and not a char pointer, because some contents hold zero bytes.
  std::string contents;
  std::vector<std::pair<const char*, std::string>> expected;  // key, text or <missing>
};

TEST_F(ProfileTest, DamagedFilesReadWhatIsSound) {
  std::string garbage;
  // Repeatable junk. As 131 is odd, any 256 steps in a row give every byte value once, including
  // newlines, brackets and zeros.
  for (int i = 0; i < 2000; ++i) garbage += static_cast<char>((i * 131 + 7) & 0xff);
  // The general rule is that a damaged line loses its own key and its neighbours stay readable,
  // while a damaged header also hides the keys below it until the next sound one. Of equal keys
  // the first wins. The explicit length 34 is 8 + 9 + 9 + 8 for the four lines; without it the
  // string would end at the zero byte. The long-line case makes no claim about LDIR, only that the
  // key after it survives.
  const std::vector<DamagedCase> cases = {
      {"empty", "", {{"LDIR", "<missing>"}}},
      {"bom and crlf", "\xEF\xBB\xBF[KELMO]\r\nLDIR=C:\\X\r\nFONT = 8.Helv \r\n",
       {{"LDIR", "C:\\X"}, {"FONT", "8.Helv"}}},
      {"cut in hex", "[KELMO]\nLDIR=C:\\X\nFONT=hex:414", {{"LDIR", "C:\\X"}, {"FONT", "<missing>"}}},
      {"bad hex digit", "[KELMO]\nFONT=hex:4g\nLDIR=C:\\X\n", {{"LDIR", "C:\\X"}, {"FONT", "<missing>"}}},
      {"cut in quotes", "[KELMO]\nRDIR=C:\\R\nLDIR=\" C:\\X", {{"RDIR", "C:\\R"}, {"LDIR", "<missing>"}}},
      {"cut in escape", "[KELMO]\nLDIR=\"a\\", {{"LDIR", "<missing>"}}},
      {"bad escapes", "[KELMO]\nA=\"\\q\"\nB=\"\\x4\"\nC=\"\\x00\"\nD=\"ok\\x41\"\nE=\"x\" y\n",
       {{"A", "<missing>"}, {"B", "<missing>"}, {"C", "<missing>"}, {"D", "okA"}, {"E", "<missing>"}}},
      {"cut before the end of a text", "[KELMO]\nFONT=8.Sys", {{"FONT", "8.Sys"}}},
      {"cut in a header", "[KELMO]\nLDIR=C:\\X\n[KEL", {{"LDIR", "C:\\X"}}},
      {"keys before any header", "LDIR=C:\\X\n[KELMO]\nRDIR=C:\\R\n",
       {{"LDIR", "<missing>"}, {"RDIR", "C:\\R"}}},
      {"damaged header hides its keys",
       "[KELMO]\nRDIR=C:\\R\n[KELMO\nLDIR=C:\\X\n[]\nFONT=f\n[KELMO]\nOPT=o\n",
       {{"RDIR", "C:\\R"}, {"LDIR", "<missing>"}, {"FONT", "<missing>"}, {"OPT", "o"}}},
      {"line without =", "[KELMO]\nLDIR\nRDIR=C:\\R\n", {{"LDIR", "<missing>"}, {"RDIR", "C:\\R"}}},
      {"control bytes and zero", std::string("[KELMO]\nLDIR=a\x01z\nRDIR=a\0z\nFONT=ok\n", 34),
       {{"LDIR", "<missing>"}, {"RDIR", "<missing>"}, {"FONT", "ok"}}},
      {"first of equal keys", "[KELMO]\nLDIR=first\nLDIR=second\n[KELMO]\nLDIR=third\n",
       {{"LDIR", "first"}}},
      {"garbage", garbage, {{"LDIR", "<missing>"}}},
      {"garbage after sound lines", "[KELMO]\nLDIR=C:\\X\n" + garbage, {{"LDIR", "C:\\X"}}},
      {"long line", "[KELMO]\nLDIR=" + std::string(300000, 'x') + "\nRDIR=r",
       {{"RDIR", "r"}}},
  };
  for (const DamagedCase& c : cases) {
    SCOPED_TRACE(c.name);
    spit(ini_, c.contents);
    HINI h = open(ini_);
    ASSERT_NE(h, NULLHANDLE);
    for (const auto& [key, want] : c.expected) EXPECT_EQ(text(h, key), want) << key;
    // Nothing sound is lost when the damaged file is written.
    ASSERT_TRUE(PrfWriteProfileString(h, kApp, "NEW", "n"));
    // The second pass reads the rewritten file through a new handle, so the sound keys must have
    // survived on disk.
    h = reopen();
    for (const auto& [key, want] : c.expected) EXPECT_EQ(text(h, key), want) << key;
    EXPECT_EQ(text(h, "NEW"), "n");
    PrfCloseProfile(h);
    handles_.clear();
  }
}

TEST_F(ProfileTest, FailedCommitLeavesTheOldFileWhole) {
  const HINI h = open(ini_);
  ASSERT_TRUE(PrfWriteProfileString(h, kApp, "LDIR", "C:\\OLD"));
  const std::string before = slurp(ini_);

  std::string seen;
  // Returning false makes the write fail once the temporary file is filled. The file has to be
  // read inside the hook, because it is gone when the call returns.
  testing_seam::set_commit_hook([&](const std::string& temp) {
    seen = slurp((dir_ / temp).string());
    return false;
  });
  EXPECT_FALSE(PrfWriteProfileString(h, kApp, "LDIR", "C:\\NEW"));
  testing_seam::set_commit_hook(nullptr);

  EXPECT_NE(seen.find("LDIR=C:\\NEW"), std::string::npos) << "the new contents were complete";
  EXPECT_EQ(slurp(ini_), before);
  EXPECT_TRUE(leftover_files().empty());
  // The handle must not go on serving the value whose write failed.
  EXPECT_EQ(text(h, "LDIR"), "C:\\OLD");
  EXPECT_TRUE(PrfWriteProfileString(h, kApp, "LDIR", "C:\\NEW"));
  EXPECT_EQ(text(h, "LDIR"), "C:\\NEW");
}

TEST_F(ProfileTest, WriterKilledBeforeRenameLeavesTheOldFileWhole) {
  std::string swp(36, '\0');
  // Multiples of 7 from 0 to 245, starting with a zero byte, so the record can only come back
  // whole if it is treated as data.
  for (size_t i = 0; i < swp.size(); ++i) swp[i] = static_cast<char>(i * 7);
  HINI h = open(ini_);
  ASSERT_TRUE(PrfWriteProfileData(h, kApp, "WINPOS", swp.data(), 36));
  ASSERT_TRUE(PrfWriteProfileString(h, kApp, "LDIR", "C:\\OLD"));
  const std::string before = slurp(ini_);

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Set in the child only. After the fork its memory is separate, so the parent's own writes run
    // without the hook. SIGKILL cannot be caught, so the child gets no chance to tidy up.
    testing_seam::set_commit_hook([](const std::string&) {
      raise(SIGKILL);
      return true;
    });
    const HINI c = PrfOpenProfile(kAnchor, ini_.c_str());
    PrfWriteProfileString(c, kApp, "LDIR", "C:\\NEW");
    _exit(0);  // not reached when the hook ran
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Shows that the hook really ran; a child that exited normally would make the checks below
  // meaningless.
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);

  EXPECT_EQ(slurp(ini_), before);
  EXPECT_EQ(leftover_files().size(), 1u) << "the dead writer's temporary file";
  h = reopen();
  EXPECT_EQ(data(h, "WINPOS"), swp);
  EXPECT_EQ(text(h, "LDIR"), "C:\\OLD");
  // The file left behind by the dead writer must not block later writes.
  ASSERT_TRUE(PrfWriteProfileString(h, kApp, "LDIR", "C:\\NEXT"));
  EXPECT_EQ(text(reopen(), "LDIR"), "C:\\NEXT");
}

TEST_F(ProfileTest, RewriteKeepsModeAndLinkAndRespectsReadOnly) {
  HINI h = open(ini_);
  ASSERT_TRUE(PrfWriteProfileString(h, kApp, "LDIR", "C:\\A"));
  // Mode 0640 must outlast a rewrite that goes through a temporary file, whose own mode could
  // otherwise take its place.
  fs::permissions(ini_, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_TRUE(PrfWriteProfileString(h, kApp, "LDIR", "C:\\B"));
  EXPECT_EQ(fs::status(ini_).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  const fs::path link = dir_ / "LINK.INI";
  fs::create_symlink("KELMO.INI", link);
  const HINI via_link = open(link.string());
  ASSERT_NE(via_link, NULLHANDLE);
  ASSERT_TRUE(PrfWriteProfileString(via_link, kApp, "LDIR", "C:\\C"));
  // Renaming over the path as given would turn the link into a regular file and leave KELMO.INI
  // with the old value; the write must go to the link's target.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(text(h, "LDIR"), "C:\\C");

  fs::permissions(ini_, fs::perms::owner_read | fs::perms::group_read);
  const std::string before = slurp(ini_);
  // The directory is still writable, so a rename alone would succeed; the write must be refused
  // because the file itself is read-only.
  EXPECT_FALSE(PrfWriteProfileString(h, kApp, "LDIR", "C:\\D"));
  EXPECT_EQ(slurp(ini_), before);
  EXPECT_EQ(text(h, "LDIR"), "C:\\C");
}

}  // namespace
