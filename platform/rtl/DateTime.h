// TDateTime and the calendar routines of the run-time layer.
//
// TDateTime is a double: whole days since 1899-12-30 (day 0) and the time of day as the
// fraction. Days before day 0 are negative and their fraction still counts forward from
// midnight as an absolute value: -1.25 is 1899-12-29 06:00. The calendar is the proleptic
// Gregorian one over the years 1 to 9999, so valid dates run from -693593 (0001-01-01) to
// 2958465 (9999-12-31); encoding outside it raises EConvertError, decoding a value outside it
// (or NaN) raises EConvertError too, never garbage.
//
// TTimeStamp is the other form of a moment: Time in milliseconds since midnight, Date in days
// where 0001-01-01 is day 1 (so day 693594 is 1899-12-30). The native date-time buffers of the
// database layer hold TimeStampToMSecs.
//
// The clock: Date(), Time() and Now() read the local wall clock through a provider that tests
// fix with SetNowProvider; the texts follow the short date and long time patterns of a
// TFormatSettings (FormatSettings.h).
#pragma once

#include <cstdint>
#include <functional>

#include "platform/rtl/AnsiString.h"
#include "platform/rtl/FormatSettings.h"

using TDateTime = double;

inline constexpr std::int32_t HoursPerDay = 24;
inline constexpr std::int32_t MinsPerDay = 24 * 60;
inline constexpr std::int32_t SecsPerDay = 24 * 60 * 60;
inline constexpr std::int32_t MSecsPerDay = SecsPerDay * 1000;
// TTimeStamp.Date of day 0 of TDateTime (1899-12-30).
inline constexpr std::int32_t DateDelta = 693594;
// The valid day range of TDateTime.
inline constexpr double MinDateTime = -693593.0;          // 0001-01-01 00:00
inline constexpr double MaxDateTime = 2958465.99999999;  // 9999-12-31 23:59:59.999

struct TTimeStamp {
  std::int32_t Time = 0;  // milliseconds since midnight, 0 .. MSecsPerDay - 1
  std::int32_t Date = 0;  // days, 0001-01-01 = 1
  bool operator==(const TTimeStamp&) const = default;
};

bool IsLeapYear(int year);
// Days of the month (1..12) in the year; 0 for a month outside 1..12.
int DaysInMonth(int year, int month);

// Year 1..9999, month 1..12, day 1..DaysInMonth. Try* give false and leave the out value alone.
bool TryEncodeDate(int year, int month, int day, TDateTime& date);
TDateTime EncodeDate(int year, int month, int day);  // EConvertError when invalid
// Hour 0..23, minute 0..59, second 0..59, msec 0..999; the fraction of a day.
bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& time);
TDateTime EncodeTime(int hour, int min, int sec, int msec);  // EConvertError when invalid

// The parts of a moment; EConvertError when the value lies outside MinDateTime..MaxDateTime.
// Milliseconds are rounded to the nearest, as the time stamp does.
void DecodeDate(TDateTime date, int& year, int& month, int& day);
void DecodeTime(TDateTime time, int& hour, int& min, int& sec, int& msec);
void DecodeDateTime(TDateTime dt, int& year, int& month, int& day, int& hour, int& min, int& sec,
                    int& msec);
// 1 = Sunday .. 7 = Saturday.
int DayOfWeek(TDateTime date);

// Conversions with TTimeStamp; EConvertError for a moment or stamp outside the calendar.
TTimeStamp DateTimeToTimeStamp(TDateTime dt);
TDateTime TimeStampToDateTime(const TTimeStamp& ts);
TTimeStamp MSecsToTimeStamp(double msecs);
double TimeStampToMSecs(const TTimeStamp& ts);

// The clock. The provider returns the local date and time; an empty function restores the
// system clock.
using TNowProvider = std::function<TDateTime()>;
void SetNowProvider(TNowProvider provider);

// The clock stopped at one moment while this lives, the system clock again afterwards.
class TFixedClock {
 public:
  explicit TFixedClock(TDateTime Moment) {
    SetNowProvider([Moment] { return Moment; });
  }
  ~TFixedClock() { SetNowProvider(nullptr); }
  TFixedClock(const TFixedClock&) = delete;
  TFixedClock& operator=(const TFixedClock&) = delete;
};
TDateTime Now();
TDateTime Date();  // Now() without its time
TDateTime Time();  // the time of Now() on day 0

// Texts. FormatDateTime understands: d dd (day), m mm (month; minutes right after h or hh),
// yy yyyy, h hh, n nn, s ss, z zzz, "/" (DateSeparator), ":" (TimeSeparator), "c" (short date
// and long time), 'text' and "text" copied; other characters are copied. Letters are matched
// without regard to case.
AnsiString FormatDateTime(std::string_view format, TDateTime dt,
                          const TFormatSettings& fs = FormatSettings());
AnsiString DateToStr(TDateTime dt, const TFormatSettings& fs = FormatSettings());
AnsiString TimeToStr(TDateTime dt, const TFormatSettings& fs = FormatSettings());
// Short date, a blank and long time, always both.
AnsiString DateTimeToStr(TDateTime dt, const TFormatSettings& fs = FormatSettings());

// Reading texts. A date is three numbers (or two: day and month in the pattern's order of the
// current year) separated by DateSeparator in the order of ShortDateFormat, with blanks allowed
// around; a year of one or two digits falls in the century window. A time is h:n[:s[.zzz]]
// with TimeSeparator (the milliseconds after "." or DecimalSeparator), optionally followed by
// AM or PM; an hour alone is no time. A date-time is a date, optionally
// followed by blanks and a time; StrToDateTime also accepts a time alone.
// The plain forms raise EConvertError "'%s' is not a valid date" / "... time" /
// "... date and time".
bool TryStrToDate(std::string_view s, TDateTime& value, const TFormatSettings& fs = FormatSettings());
bool TryStrToTime(std::string_view s, TDateTime& value, const TFormatSettings& fs = FormatSettings());
bool TryStrToDateTime(std::string_view s, TDateTime& value,
                      const TFormatSettings& fs = FormatSettings());
TDateTime StrToDate(std::string_view s, const TFormatSettings& fs = FormatSettings());
TDateTime StrToTime(std::string_view s, const TFormatSettings& fs = FormatSettings());
TDateTime StrToDateTime(std::string_view s, const TFormatSettings& fs = FormatSettings());
