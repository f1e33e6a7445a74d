// Faults the fuzzers in fuzz/ found, kept as tests. A disabled test names a
// fault not yet fixed in the code it tests.
#include <gtest/gtest.h>

#include "hostile_util.h"
#include "prfcalls.h"

namespace {

using hostile::Drive;
using hostile::Listing;

// Fault: the search's "*.*" takes a "*" at the start of a name literally, so
// such a file is never listed and cannot be compared, copied or deleted.
TEST(FuzzRegressions, DISABLED_ANameBeginningWithAStarIsListed) {
  Drive drive;
  ASSERT_TRUE(drive.ok());
  ASSERT_TRUE(drive.mkdir("s"));
  for (const char* name : {"*", "*star", "*.txt", "a*", "plain"}) {
    ASSERT_TRUE(drive.write(std::string("s/") + name, name));
  }
  Listing l;
  ASSERT_EQ(l.scan("H:\\s"), 1);
  EXPECT_EQ(l.names(), (std::vector<std::string>{"*", "*.txt", "*star", "a*", "plain"}));
}

// Fault: a line the profile cannot read ("KEY=value" followed by two carriage
// returns) loses one carriage return each time the profile is rewritten, until
// it reads as a setting nobody wrote.
TEST(FuzzRegressions, DISABLED_AnUnreadableProfileLineStaysAsItWasWhenAnotherKeyIsWritten) {
  Drive drive;
  ASSERT_TRUE(drive.ok());
  const std::string path = drive.host("KELMO.INI");
  const std::string damaged = "RDIR=C:\\OLD\r\r\n";
  ASSERT_TRUE(hostile::put(path, "[KELMO]\n" + damaged));
  HINI h = PrfOpenProfile(0, path.c_str());
  ASSERT_NE(h, 0u);
  char text[261];
  ASSERT_EQ(PrfQueryProfileString(h, "KELMO", "RDIR", nullptr, text, sizeof text), 0u);
  ASSERT_EQ(PrfWriteProfileString(h, "KELMO", "LDIR", "C:\\A"), TRUE);
  EXPECT_EQ(PrfQueryProfileString(h, "KELMO", "RDIR", nullptr, text, sizeof text), 0u);
  ASSERT_EQ(PrfWriteProfileString(h, "KELMO", "FONT", "8.Courier"), TRUE);
  EXPECT_EQ(PrfQueryProfileString(h, "KELMO", "RDIR", nullptr, text, sizeof text), 0u);
  EXPECT_NE(hostile::get(path).find(damaged), std::string::npos);
  PrfCloseProfile(h);
}

// Fault: a profile that starts with two byte order marks loses the second one
// on a rewrite, so a damaged header behind it becomes sound and the lines under
// it turn into settings nobody wrote.
TEST(FuzzRegressions, DISABLED_ADamagedHeaderBehindAByteOrderMarkStaysDamagedWhenAnotherKeyIsWritten) {
  Drive drive;
  ASSERT_TRUE(drive.ok());
  const std::string path = drive.host("KELMO.INI");
  const std::string damaged = "\xEF\xBB\xBF[KELMO]\nLDIR=C:\\GHOST\n";
  ASSERT_TRUE(hostile::put(path, "\xEF\xBB\xBF" + damaged));
  HINI h = PrfOpenProfile(0, path.c_str());
  ASSERT_NE(h, 0u);
  char text[261];
  ASSERT_EQ(PrfQueryProfileString(h, "KELMO", "LDIR", nullptr, text, sizeof text), 0u);
  ASSERT_EQ(PrfWriteProfileString(h, "KELMO", "FONT", "8.Courier"), TRUE);
  EXPECT_EQ(PrfQueryProfileString(h, "KELMO", "LDIR", nullptr, text, sizeof text), 0u);
  EXPECT_EQ(hostile::get(path).rfind("\xEF\xBB\xBF" + damaged, 0), 0u);
  PrfCloseProfile(h);
}

}  // namespace
