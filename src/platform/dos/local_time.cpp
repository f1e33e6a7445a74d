/*
 * Turns instants into local calendar fields by arithmetic wherever one offset holds for a whole
 * UTC hour, and through localtime_r elsewhere. convert() floors the instant to its hour and slot()
 * picks the one entry that hour may occupy; when the entry holds another hour, uniform_hour()
 * probes the new one and the entry is overwritten.
 */
#include "local_time.h"

#include <ctime>
#include <new>

namespace dos {
namespace {

// Rounds down where / truncates toward zero, so instants before 1970 get the right hour and day:
// -1 over 3600 gives -1, not 0.
int64_t floor_div(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// The proleptic Gregorian date of a count of days since 1970-01-01.
void civil_from_days(int64_t days, int& year, int& month, int& day) {
  // Counts from 0000-03-01, so that a leap day ends its year. Day 0 becomes 719468: era 4, yoe
  // 369, doy 306, mp 10, which is 1 January, and the month <= 2 correction makes the year 1970.
  days += 719468;
  const int64_t era = floor_div(days, 146097);
  const int64_t doe = days - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

void fields_of(int64_t local, LocalFields& out) {
  const int64_t days = floor_div(local, 86400);
  const int64_t secs = local - days * 86400;
  civil_from_days(days, out.year, out.month, out.day);
  out.hour = static_cast<int>(secs / 3600);
  out.minute = static_cast<int>(secs / 60 % 60);
  out.second = static_cast<int>(secs % 60);
}

bool system_fields(int64_t t, LocalFields& out, long* offset) {
  const time_t tt = static_cast<time_t>(t);
  struct tm tm;
  if (static_cast<int64_t>(tt) != t || localtime_r(&tt, &tm) == nullptr) return false;
  out.year = tm.tm_year + 1900;
  out.month = tm.tm_mon + 1;
  out.day = tm.tm_mday;
  out.hour = tm.tm_hour;
  out.minute = tm.tm_min;
  out.second = tm.tm_sec;
  if (offset) *offset = tm.tm_gmtoff;
  return true;
}

bool same(const LocalFields& a, const LocalFields& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour && a.minute == b.minute &&
         a.second == b.second;
}

// Whether every instant of the hour has the offset, and its fields follow.
bool uniform_hour(int64_t hour, long& offset) {
  // Keeps start and end below from overflowing.
  if (hour > INT64_MAX / 3600 - 1 || hour < INT64_MIN / 3600 + 1) return false;
  const int64_t start = hour * 3600;
  const int64_t end = start + 3599;
  LocalFields a, b, computed;
  long end_offset = 0;
  if (!system_fields(start, a, &offset) || !system_fields(end, b, &end_offset) || offset != end_offset) return false;
  if (offset < -86400 || offset > 86400) return false;
  // Equal offsets are not enough: where the zone counts leap seconds, the fields differ from the
  // computed ones and the hour is refused.
  fields_of(start + offset, computed);
  if (!same(a, computed)) return false;
  fields_of(end + offset, computed);
  return same(b, computed);
}

}  // namespace

LocalClock::LocalClock() {
  for (Hour& h : small_) h.hour = kNone;
}

LocalClock::~LocalClock() = default;

LocalClock::Hour& LocalClock::slot(int64_t hour) {
  // Unsigned, so hours before 1970 still give an index within the table.
  const auto index = static_cast<uint64_t>(hour);
  if (!large_ && ++conversions_ >= kLargeFrom) {
    // If allocation fails, the small table stays in use.
    large_.reset(new (std::nothrow) Hour[kLarge]);
    if (large_) {
      for (unsigned i = 0; i < kLarge; ++i) large_[i].hour = kNone;
    } else {
      conversions_ = 0;  // tried again later
    }
  }
  return large_ ? large_[index % kLarge] : small_[index % kSmall];
}

bool LocalClock::convert(int64_t t, LocalFields& out) {
  const int64_t hour = floor_div(t, 3600);
  Hour& h = slot(hour);
  if (h.hour != hour) {
    long offset = 0;
    h.uniform = uniform_hour(hour, offset);
    h.offset = static_cast<int32_t>(offset);
    h.hour = hour;
    if (h.uniform) {
      LocalFields start;
      fields_of(hour * 3600 + offset, start);
      h.start_second = start.hour * 3600 + start.minute * 60 + start.second;
      h.year = start.year;
      h.month = static_cast<int8_t>(start.month);
      h.day = static_cast<int8_t>(start.day);
    }
  }
  // The refusal is cached too, so such an hour is not probed again.
  if (!h.uniform) return system_fields(t, out, nullptr);
  const auto second = static_cast<int32_t>(t - hour * 3600) + h.start_second;
  // With an offset of 5:30 an hour can start at 23:30, second 84600; 1800 seconds later the sum is
  // 86400 and the cached date no longer applies.
  if (second >= 86400) {
    fields_of(t + h.offset, out);  // past local midnight within the hour
    return true;
  }
  out.year = h.year;
  out.month = h.month;
  out.day = h.day;
  out.hour = second / 3600;
  out.minute = second / 60 % 60;
  out.second = second % 60;
  return true;
}

}  // namespace dos
