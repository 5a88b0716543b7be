// The calendar, time stamps and the clock.
#include "platform/rtl/DateTime.h"

#include <time.h>

#include <cmath>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/SysUtils.h"

namespace {

constexpr std::int32_t kMaxTimeStampDate = 3652059;  // 9999-12-31
// Entry m counts the days before month m + 1, with the second row for leap years. The thirteenth
// entry, the length of the year, lets December be handled like the other months.
constexpr int kCumulativeDays[2][13] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366}};

[[noreturn]] void ThrowBadDateValue(double dt) {
  throw EConvertError("'" + FloatToStr(dt) + "' is not a valid date value");
}

[[noreturn]] void ThrowBadTimeStamp(const AnsiString& text) {
  throw EConvertError("'" + text + "' is not a valid timestamp");
}

// A function-local static is built on first use, so a provider can be set even during the static
// initialisation of another source file.
TNowProvider& Provider() {
  static TNowProvider provider;
  return provider;
}

TDateTime SystemNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  const time_t seconds = ts.tv_sec;
  localtime_r(&seconds, &local);
  TDateTime date = 0, time = 0;
  TryEncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, date);
  // A leap second (tm_sec 60) is held at 59.
  TryEncodeTime(local.tm_hour, local.tm_min, local.tm_sec > 59 ? 59 : local.tm_sec,
                static_cast<int>(ts.tv_nsec / 1000000), time);
  // Plain addition is right from day 0 on; for earlier days the time has to be subtracted, as
  // TimeStampToDateTime does.
  return date + time;
}

// Year, month, day of a time-stamp day number (1 = 0001-01-01).
void DayNumberToDate(std::int32_t dayNumber, int& year, int& month, int& day) {
  // Counting from zero lets the divisions peel off whole cycles of 400, 100, 4 and 1 years, each
  // step working on the days the previous one left.
  std::int32_t t = dayNumber - 1;
  int y = 1;
  y += 400 * (t / 146097);
  t %= 146097;
  int centuries = t / 36524;
  // A 400-year cycle is one day longer than four times 36524, so its last day, t = 146096, divides
  // to 4 and would land in the next cycle.
  if (centuries == 4) centuries = 3;  // the last day of a 400-year cycle
  y += 100 * centuries;
  t -= centuries * 36524;
  y += 4 * (t / 1461);
  t %= 1461;
  int years = t / 365;
  if (years == 4) years = 3;  // the last day of a 4-year cycle
  y += years;
  t -= years * 365;
  const int leap = IsLeapYear(y) ? 1 : 0;
  int m = 1;
  while (t >= kCumulativeDays[leap][m]) ++m;
  year = y;
  month = m;
  // For t = 59 in a leap year the search stops at m = 2, because 60 days precede March, and the
  // day is 59 - 31 + 1 = 29.
  day = t - kCumulativeDays[leap][m - 1] + 1;
}

}  // namespace

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysInMonth(int year, int month) {
  // Besides giving the documented 0, this keeps the table index in range.
  if (month < 1 || month > 12) return 0;
  const int leap = IsLeapYear(year) ? 1 : 0;
  return kCumulativeDays[leap][month] - kCumulativeDays[leap][month - 1];
}

bool TryEncodeDate(int year, int month, int day, TDateTime& date) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
    return false;
  const int i = year - 1;
  const int d = kCumulativeDays[IsLeapYear(year) ? 1 : 0][month - 1] + day;
  // The i full years before this one contribute 365 days each plus their leap days. For
  // 1899-12-30, i is 1898 and 692770 + 474 - 18 + 4 + 364 = 693594, which minus DateDelta is day
  // 0.
  date = static_cast<double>(i * 365 + i / 4 - i / 100 + i / 400 + d - DateDelta);
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime d;
  if (!TryEncodeDate(year, month, day, d)) throw EConvertError("Invalid argument to date encode");
  return d;
}

bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& time) {
  if (hour < 0 || hour > 23 || min < 0 || min > 59 || sec < 0 || sec > 59 || msec < 0 || msec > 999)
    return false;
  // The count reaches at most 86399999, which fits an int; the double divisor then keeps the
  // fraction, so 06:00 gives 0.25.
  time = (((hour * 60 + min) * 60 + sec) * 1000 + msec) / static_cast<double>(MSecsPerDay);
  return true;
}

TDateTime EncodeTime(int hour, int min, int sec, int msec) {
  TDateTime t;
  if (!TryEncodeTime(hour, min, sec, msec, t)) throw EConvertError("Invalid argument to time encode");
  return t;
}

TTimeStamp DateTimeToTimeStamp(TDateTime dt) {
  // The negated form also refuses NaN, which fails both comparisons. The lower limit lies a day
  // below MinDateTime because times on the first day run away from zero: -693593.25 is 06:00 on
  // 0001-01-01.
  if (!(dt > MinDateTime - 1.0 && dt < MaxDateTime + 1e-6)) ThrowBadDateValue(dt);
  // Day and time apart: before day 0 the fraction still counts forward from midnight, so a
  // time that rounds up to 24:00 carries into the following day on either side of day 0.
  const double day = std::trunc(dt);
  // For -1.25 the day is -1 and the distance 0.25 gives 21600000 ms, 06:00 on 1899-12-29.
  auto ms = static_cast<std::int64_t>(std::llround(std::fabs(dt - day) * MSecsPerDay));
  auto date = static_cast<std::int64_t>(day) + DateDelta;
  if (ms == MSecsPerDay) {
    ms = 0;
    ++date;
  }
  // Rounding to the millisecond can carry the last moment of the calendar past its end.
  if (date < 1 || date > kMaxTimeStampDate) ThrowBadDateValue(dt);
  TTimeStamp ts;
  ts.Date = static_cast<std::int32_t>(date);
  ts.Time = static_cast<std::int32_t>(ms);
  return ts;
}

TDateTime TimeStampToDateTime(const TTimeStamp& ts) {
  if (ts.Date < 1 || ts.Date > kMaxTimeStampDate || ts.Time < 0 || ts.Time >= MSecsPerDay)
    ThrowBadTimeStamp(IntToStr(ts.Date) + "." + IntToStr(ts.Time));
  const double days = ts.Date - DateDelta;
  const double fraction = ts.Time / static_cast<double>(MSecsPerDay);
  // Day -1 at 06:00 must become -1.25; adding would give -0.75, which reads back as 18:00 on day
  // 0.
  return days >= 0 ? days + fraction : days - fraction;
}

TTimeStamp MSecsToTimeStamp(double msecs) {
  // Beyond the last day of the calendar no stamp exists; such a value is a damaged one.
  constexpr double limit = (kMaxTimeStampDate + 1.0) * MSecsPerDay;
  // Negated so that NaN is refused before the cast to an integer.
  if (!(msecs >= 0 && msecs < limit)) ThrowBadTimeStamp(FloatToStr(msecs));
  // Part of a millisecond is cut off here, not rounded.
  const auto ms = static_cast<std::int64_t>(msecs);
  TTimeStamp ts;
  ts.Date = static_cast<std::int32_t>(ms / MSecsPerDay);
  ts.Time = static_cast<std::int32_t>(ms % MSecsPerDay);
  return ts;
}

double TimeStampToMSecs(const TTimeStamp& ts) {
  // The product is formed in double, as 32 bits would overflow from day 25 on. Within the calendar
  // it stays far below 2 to the 53rd and is therefore exact.
  return static_cast<double>(ts.Date) * MSecsPerDay + ts.Time;
}

void DecodeDate(TDateTime date, int& year, int& month, int& day) {
  // Going through the time stamp keeps this in step with DecodeTime: a time that rounds up to
  // 24:00 also moves the date.
  DayNumberToDate(DateTimeToTimeStamp(date).Date, year, month, day);
}

void DecodeTime(TDateTime time, int& hour, int& min, int& sec, int& msec) {
  std::int32_t t = DateTimeToTimeStamp(time).Time;
  msec = t % 1000;
  t /= 1000;
  sec = t % 60;
  t /= 60;
  min = t % 60;
  hour = t / 60;
}

void DecodeDateTime(TDateTime dt, int& year, int& month, int& day, int& hour, int& min, int& sec,
                    int& msec) {
  DecodeDate(dt, year, month, day);
  DecodeTime(dt, hour, min, sec, msec);
}

// Day 1 is a Monday, so multiples of 7 are Sundays: 693594 % 7 is 6, which makes 1899-12-30 a
// Saturday, 7.
int DayOfWeek(TDateTime date) { return DateTimeToTimeStamp(date).Date % 7 + 1; }

void SetNowProvider(TNowProvider provider) { Provider() = std::move(provider); }

TDateTime Now() { return Provider() ? Provider()() : SystemNow(); }

// Truncation, not floor, because the time of a negative value points away from zero: -1.25 belongs
// to day -1.
TDateTime Date() { return std::trunc(Now()); }

TDateTime Time() {
  // The clock is read once, so the day taken off belongs to the same moment even around midnight.
  const TDateTime now = Now();
  return std::fabs(now - std::trunc(now));
}
