// The local time of many instants, as localtime_r gives it, for listings: the
// zone's offset is looked up once per hour of UTC, and the calendar fields are
// computed from it. An hour in which the offset changes, or whose fields do
// not follow from the offset alone (a zone with leap seconds), is left to
// localtime_r for each instant. One clock per thread and listing.
#pragma once

#include <cstdint>
#include <memory>

namespace dos {

struct LocalFields {
  int year;    // e.g. 2024
  int month;   // 1-12
  int day;     // 1-31
  int hour;    // 0-23
  int minute;  // 0-59
  int second;  // 0-60
};

class LocalClock {
 public:
  LocalClock();
  ~LocalClock();
  LocalClock(const LocalClock&) = delete;
  LocalClock& operator=(const LocalClock&) = delete;

  // false where localtime_r fails for t (or t is no time_t).
  bool convert(int64_t t, LocalFields& out);

 private:
  struct Hour {
    int64_t hour;  // seconds / 3600, floored; kNone when the slot is empty
    int32_t offset;
    int32_t start_second;  // of the local day, at the hour's start
    int32_t year;          // the local date at the hour's start
    int8_t month;
    int8_t day;
    bool uniform;  // one offset for the whole hour, and the fields follow from it
  };
  static constexpr int64_t kNone = INT64_MIN;
  static constexpr unsigned kSmall = 64;
  static constexpr unsigned kLarge = 16384;  // a little under two years of hours
  static constexpr unsigned kLargeFrom = 2048;  // conversions before the large table pays

  Hour& slot(int64_t hour);

  Hour small_[kSmall];
  std::unique_ptr<Hour[]> large_;
  unsigned conversions_ = 0;
};

}  // namespace dos
