// The settings profile under hostile conditions: the file changes into
// something else after it was opened, its folder may not be written, and it
// holds bytes no writer of ours would make. No write ever damages what is there.
#include <gtest/gtest.h>

#include "hostile_util.h"
#include "prfcalls.h"

namespace {

using hostile::Drive;

class ProfileFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(drive.ok());
    path = drive.host("KELMO.INI");
    ASSERT_TRUE(hostile::put(path, "[KELMO]\nLDIR=C:\\OLD\n"));
  }
  std::string text(HINI h, const char* key) {
    char buf[300];
    return PrfQueryProfileString(h, "KELMO", key, nullptr, buf, sizeof buf) ? buf : "<none>";
  }
  Drive drive;
  std::string path;
};

// Swapped after the open for what the manager refuses to open: the write
// fails quickly and what stands there stays as it is.
TEST_F(ProfileFaults, AFileThatTurnedIntoSomethingElseIsNeverWritten) {
  const struct {
    const char* what;
    void (*swap)(const std::string& path);
  } cases[] = {
      {"grown past 16 MiB",
       [](const std::string& p) { ASSERT_EQ(truncate(p.c_str(), 17 << 20), 0); }},
      {"a named pipe",
       [](const std::string& p) {
         ASSERT_EQ(unlink(p.c_str()), 0);
         ASSERT_EQ(mkfifo(p.c_str(), 0644), 0);
       }},
      {"a directory",
       [](const std::string& p) {
         ASSERT_EQ(unlink(p.c_str()), 0);
         ASSERT_EQ(mkdir(p.c_str(), 0755), 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(hostile::put(path, "[KELMO]\nLDIR=C:\\OLD\n"));
    HINI h = PrfOpenProfile(0, path.c_str());
    ASSERT_NE(h, 0u);
    c.swap(path);
    auto before = drive.picture();
    EXPECT_EQ(PrfWriteProfileString(h, "KELMO", "RDIR", "C:\\NEW"), FALSE);
    EXPECT_EQ(PrfWriteProfileString(h, "KELMO", "LDIR", nullptr), FALSE);
    EXPECT_EQ(text(h, "LDIR"), "<none>");
    EXPECT_EQ(drive.picture(), before);
    PrfCloseProfile(h);
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
}

TEST_F(ProfileFaults, AFolderTheUserCannotWriteKeepsTheProfileWhole) {
  drive.open_up();
  ASSERT_EQ(chmod(path.c_str(), 0666), 0);
  ASSERT_EQ(chmod(drive.root().c_str(), 0555), 0);
  auto before = drive.picture();
  const std::string p = path;
  int rc = hostile::as_unprivileged([p] {
    HINI h = PrfOpenProfile(0, p.c_str());
    if (!h) return 1;
    if (PrfWriteProfileString(h, "KELMO", "LDIR", "C:\\NEW")) return 2;
    char buf[32];
    if (PrfQueryProfileString(h, "KELMO", "LDIR", nullptr, buf, sizeof buf) == 0) return 3;
    if (std::strcmp(buf, "C:\\OLD") != 0) return 4;
    // A profile missing from such a folder cannot be made: the open says so.
    if (PrfOpenProfile(0, (p + ".NEW").c_str()) != 0) return 5;
    return 0;
  });
  chmod(drive.root().c_str(), 0777);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(drive.picture(), before);
}

TEST_F(ProfileFaults, BytesNoWriterMadeSurviveARewriteLineForLine) {
  const std::string garbage_head = std::string("\x00\x01\xff garbage", 11);
  const std::string garbage_in_section = std::string("LDIR\x00=C:\\NUL", 11);
  const std::string file = garbage_head + "\n[KELMO]\n" + garbage_in_section +
                           "\nLDIR=C:\\OLD\nnot a setting\n[KELMO\nRDIR=C:\\UNDER-A-BAD-HEADER\n";
  ASSERT_TRUE(hostile::put(path, file));
  HINI h = PrfOpenProfile(0, path.c_str());
  ASSERT_NE(h, 0u);
  EXPECT_EQ(text(h, "LDIR"), "C:\\OLD");
  EXPECT_EQ(text(h, "RDIR"), "<none>");
  ASSERT_EQ(PrfWriteProfileString(h, "KELMO", "FONT", "8.Courier"), TRUE);
  ASSERT_EQ(PrfWriteProfileString(h, "KELMO", "LDIR", "C:\\NEW"), TRUE);
  EXPECT_EQ(text(h, "LDIR"), "C:\\NEW");
  EXPECT_EQ(text(h, "FONT"), "8.Courier");
  EXPECT_EQ(text(h, "RDIR"), "<none>");
  const std::string now = hostile::get(path);
  for (const std::string& line : {garbage_head, garbage_in_section, std::string("not a setting"),
                                  std::string("[KELMO"), std::string("RDIR=C:\\UNDER-A-BAD-HEADER")}) {
    EXPECT_NE(now.find(line + "\n"), std::string::npos) << line;
  }
  PrfCloseProfile(h);
}

}  // namespace
