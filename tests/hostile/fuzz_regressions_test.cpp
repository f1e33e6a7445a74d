// Faults the fuzzers in fuzz/ found, kept as tests.
#include <gtest/gtest.h>

#include "hostile_util.h"
#include "prfcalls.h"

namespace {

using hostile::Drive;
using hostile::Listing;

// A "*" in a name is an ordinary character: "*.*" lists such files too, so
// they can be compared, copied and deleted like any other.
TEST(FuzzRegressions, ANameBeginningWithAStarIsListed) {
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

// A line the profile cannot read ("KEY=value" followed by two carriage
// returns) goes back exactly as read on every rewrite, so it never turns into a
// setting nobody wrote.
TEST(FuzzRegressions, AnUnreadableProfileLineStaysAsItWasWhenAnotherKeyIsWritten) {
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

// A profile that starts with two byte order marks keeps both on a rewrite, so
// a damaged header behind them never becomes sound.
TEST(FuzzRegressions, ADamagedHeaderBehindAByteOrderMarkStaysDamagedWhenAnotherKeyIsWritten) {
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
