#include "local_time.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <vector>

namespace {

// Switches the process's zone for one test and back.
class ZoneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    had_tz_ = tz != nullptr;
    if (had_tz_) old_tz_ = tz;
  }
  void TearDown() override {
    if (had_tz_) {
      setenv("TZ", old_tz_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  static void use_zone(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
  }

 private:
  bool had_tz_ = false;
  std::string old_tz_;
};

// The clock's answer for t against localtime_r's.
::testing::AssertionResult same_as_system(dos::LocalClock& clock, int64_t t) {
  dos::LocalFields got{};
  const bool converted = clock.convert(t, got);
  const time_t tt = static_cast<time_t>(t);
  struct tm want;
  const bool system = localtime_r(&tt, &want) != nullptr;
  if (converted != system) {
    return ::testing::AssertionFailure() << "at " << t << ": clock " << converted << ", localtime_r " << system;
  }
  if (!system) return ::testing::AssertionSuccess();
  if (got.year != want.tm_year + 1900 || got.month != want.tm_mon + 1 || got.day != want.tm_mday ||
      got.hour != want.tm_hour || got.minute != want.tm_min || got.second != want.tm_sec) {
    return ::testing::AssertionFailure()
           << "at " << t << ": clock " << got.year << "-" << got.month << "-" << got.day << " " << got.hour << ":"
           << got.minute << ":" << got.second << ", localtime_r " << want.tm_year + 1900 << "-" << want.tm_mon + 1
           << "-" << want.tm_mday << " " << want.tm_hour << ":" << want.tm_min << ":" << want.tm_sec;
  }
  return ::testing::AssertionSuccess();
}

// Instants a listing meets, and those where a zone is hardest: every few
// minutes of two years that hold transitions, each side of every hour of
// them, and instants spread from before 1900 to far ahead.
std::vector<int64_t> instants() {
  std::vector<int64_t> out;
  const int64_t from = 1679000000;  // March 2023
  for (int64_t t = from; t < from + 2LL * 366 * 86400; t += 397) out.push_back(t);
  for (int64_t hour = from / 3600; hour < (from + 366LL * 86400) / 3600; ++hour) {
    out.push_back(hour * 3600 - 1);
    out.push_back(hour * 3600);
    out.push_back(hour * 3600 + 1799);
    out.push_back(hour * 3600 + 3599);
  }
  std::mt19937_64 random(7);
  for (int i = 0; i < 20000; ++i) {
    out.push_back(static_cast<int64_t>(random() % (6000000000ULL)) - 2500000000LL);  // 1890 to 2110
  }
  for (int64_t t : {int64_t{0}, int64_t{-1}, int64_t{86399}, int64_t{-2208988800}, int64_t{253402300799},
                    int64_t{253402300800}, int64_t{67767976233316800}, int64_t{INT64_MAX}, int64_t{INT64_MIN},
                    int64_t{INT64_MAX / 3600 * 3600}, int64_t{-67768040609740800}}) {
    out.push_back(t);
  }
  return out;
}

TEST_F(ZoneTest, ClockAgreesWithLocaltimeInEveryKindOfZone) {
  const char* zones[] = {"UTC",
                         "Europe/Berlin",
                         "America/New_York",
                         "Asia/Kathmandu",        // +5:45
                         "Australia/Lord_Howe",   // half an hour of daylight saving
                         "Pacific/Chatham",       // +12:45 / +13:45
                         "America/St_Johns",      // -3:30
                         "Africa/Casablanca",     // daylight saving suspended each Ramadan
                         "Europe/Dublin",         // negative daylight saving
                         "Pacific/Apia",          // skipped a day
                         "right/UTC",             // leap seconds, where installed
                         "XYZ-5:45ABC,M3.5.0/2,M10.5.0/3",
                         "no/such/zone"};
  const std::vector<int64_t> all = instants();
  for (const char* zone : zones) {
    use_zone(zone);
    dos::LocalClock clock;  // one per zone: the clock keeps offsets
    int failures = 0;
    for (int64_t t : all) {
      ::testing::AssertionResult r = same_as_system(clock, t);
      if (!r && ++failures <= 5) ADD_FAILURE() << zone << ": " << r.message();
    }
    EXPECT_EQ(failures, 0) << zone;
  }
}

// The same hour asked for again and again, and instants in an order unrelated
// to time, give what they gave the first time (the clock's tables fill up).
TEST_F(ZoneTest, RepeatedAndScatteredInstantsStayRight) {
  use_zone("Europe/Berlin");
  dos::LocalClock clock;
  std::mt19937_64 random(11);
  const int64_t from = 1700000000;
  for (int i = 0; i < 200000; ++i) {
    const int64_t t = from + static_cast<int64_t>(random() % (3ULL * 365 * 86400));
    ASSERT_TRUE(same_as_system(clock, t));
  }
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(same_as_system(clock, 1711846800 + i));  // across 31 March 2024, 3:00
}

}  // namespace
