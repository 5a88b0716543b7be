/*
 * Checks date arithmetic, time stamps, the replaceable clock and the text conversions. A moment is
 * a double that counts days from 1899-12-30 as day 0, with the time of day in its fraction. Most
 * tests run a table of cases through a conversion and, where one exists, back again. The Try forms
 * are held to leaving their output untouched on failure, and the throwing forms to raising
 * EConvertError. Tests that depend on the current date pin it with FixedClock for their scope.
 */
#include "platform/rtl/DateTime.h"

#include <cmath>

#include <gtest/gtest.h>

#include "platform/rtl/Exceptions.h"

namespace {

using FixedClock = TFixedClock;

// The valid range runs from 0001-01-01 (-693593) to 9999-12-31 (2958465). 1900 is not a leap year,
// so February 28 is 60 and March 1 is 61, with no number between them. In the rejected rows the
// value column is a filler that no check reads.
TEST(DateTime, EncodeDateAtTheEdgesOfTheCalendar) {
  struct Case {
    int y, m, d;
    bool valid;
    double value;
  } cases[] = {
      {1, 1, 1, true, -693593},   {1899, 12, 30, true, 0},   {1899, 12, 31, true, 1},
      {1900, 1, 1, true, 2},      {1900, 2, 28, true, 60},   {1900, 3, 1, true, 61},
      {2000, 2, 29, true, 36585}, {2024, 2, 29, true, 45351}, {2024, 3, 1, true, 45352},
      {9999, 12, 31, true, 2958465},
      {0, 1, 1, false, 0},        {10000, 1, 1, false, 0},   {-1, 1, 1, false, 0},
      {1900, 2, 29, false, 0},    {2023, 2, 29, false, 0},   {2100, 2, 29, false, 0},
      {2024, 0, 1, false, 0},     {2024, 13, 1, false, 0},   {2024, 4, 31, false, 0},
      {2024, 1, 0, false, 0},     {2024, 1, 32, false, 0},
  };
  for (const auto& c : cases) {
    // A start value that no row expects, so a failed call that still wrote its output would show.
    TDateTime d = 12345;
    EXPECT_EQ(TryEncodeDate(c.y, c.m, c.d, d), c.valid) << c.y << "-" << c.m << "-" << c.d;
    if (c.valid) {
      EXPECT_EQ(d, c.value) << c.y << "-" << c.m << "-" << c.d;
      EXPECT_EQ(EncodeDate(c.y, c.m, c.d), c.value);
    } else {
      EXPECT_EQ(d, 12345) << "left alone";
      EXPECT_THROW(EncodeDate(c.y, c.m, c.d), EConvertError);
    }
  }
}

TEST(DateTime, LeapYearsAndMonthLengths) {
  EXPECT_TRUE(IsLeapYear(2024));
  EXPECT_TRUE(IsLeapYear(2000));
  EXPECT_FALSE(IsLeapYear(1900));
  EXPECT_FALSE(IsLeapYear(2023));
  EXPECT_EQ(DaysInMonth(2024, 2), 29);
  EXPECT_EQ(DaysInMonth(2023, 2), 28);
  EXPECT_EQ(DaysInMonth(2023, 12), 31);
  EXPECT_EQ(DaysInMonth(2023, 4), 30);
  // A month outside 1 to 12 gives 0 days rather than an exception.
  EXPECT_EQ(DaysInMonth(2023, 13), 0);
}

// The expected date is stepped by hand beside the day number, with DaysInMonth as its only help,
// so an error in DecodeDate's arithmetic cannot hide in a matching error of EncodeDate.
TEST(DateTime, DecodeDateAgreesWithACalendarWalkOverEveryDay) {
  int y = 1, m = 1, d = 1;
  for (int day = -693593; day <= 2958465; ++day) {
    int yy, mm, dd;
    DecodeDate(day, yy, mm, dd);
    // ASSERT stops at the first mismatch; the loop covers 3652059 days, and one slip could
    // otherwise report a failure for each day after it.
    ASSERT_TRUE(yy == y && mm == m && dd == d) << day << ": " << yy << "-" << mm << "-" << dd;
    if (++d > DaysInMonth(y, m)) {
      d = 1;
      if (++m > 12) m = 1, ++y;
    }
  }
  // The step after 9999-12-31 carries into year 10000, which shows that the walk and the day range
  // end together.
  EXPECT_EQ(y, 10000);
}

TEST(DateTime, DecodeOutsideTheCalendarRaises) {
  int y, m, d;
  // The two smallest offenders are one day beyond each end of the calendar; the others cover huge
  // values, not-a-number and infinity.
  for (double bad : {-693594.0, 2958466.0, 1e12, -1e12, std::nan(""), HUGE_VAL})
    EXPECT_THROW(DecodeDate(bad, y, m, d), EConvertError) << bad;
  // The whole part, -693593, picks the day and the size of the fraction gives the time, so this
  // value still lies in the first day although it is below -693593.
  EXPECT_NO_THROW(DecodeDate(-693593.5, y, m, d));  // 0001-01-01 12:00
  EXPECT_EQ(y * 10000 + m * 100 + d, 10101);
}

TEST(DateTime, EncodeAndDecodeTime) {
  EXPECT_EQ(EncodeTime(12, 0, 0, 0), 0.5);
  EXPECT_EQ(EncodeTime(0, 0, 0, 0), 0.0);
  TDateTime t;
  // Each call puts one field just past its range: hours end at 23, minutes and seconds at 59,
  // milliseconds at 999.
  EXPECT_FALSE(TryEncodeTime(24, 0, 0, 0, t));
  EXPECT_FALSE(TryEncodeTime(0, 60, 0, 0, t));
  EXPECT_FALSE(TryEncodeTime(0, 0, 60, 0, t));
  EXPECT_FALSE(TryEncodeTime(0, 0, 0, 1000, t));
  EXPECT_FALSE(TryEncodeTime(-1, 0, 0, 0, t));
  EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);
  int h, n, s, ms;
  DecodeTime(EncodeTime(23, 59, 59, 999), h, n, s, ms);
  // Packs the four fields into one number as hhnnsszzz, so one comparison checks them all:
  // 23:59:59.999 becomes 235959999.
  EXPECT_EQ(h * 10000000 + n * 100000 + s * 1000 + ms, 235959999);
  DecodeTime(45351 + EncodeTime(9, 7, 5, 3), h, n, s, ms);
  EXPECT_EQ(h * 10000000 + n * 100000 + s * 1000 + ms, 90705003);
  // A moment a hair before midnight rounds to the next day's 00:00:00.000.
  int y, m, d;
  // The missing 0.0000000001 day is about 9 microseconds, less than half a millisecond, so the
  // time rounds up and the date must move from February 29 to March 1.
  DecodeDateTime(45351.9999999999, y, m, d, h, n, s, ms);
  EXPECT_EQ(y * 10000 + m * 100 + d, 20240301);
  EXPECT_EQ(h + n + s + ms, 0);
  // Days of the week count from Sunday as 1, which makes Monday 2 and Thursday 5.
  EXPECT_EQ(DayOfWeek(45351), 5);  // 2024-02-29 was a Thursday
  EXPECT_EQ(DayOfWeek(-693593), 2);  // 0001-01-01 a Monday
}

// A time stamp holds milliseconds since midnight and a day number in which 0001-01-01 is 1, so
// Date is the whole day plus 693594. For -1.25 that gives -1 + 693594 = 693593, and the quarter
// day gives 21600000 ms.
TEST(DateTime, TimeStampsTable) {
  struct Case {
    double dt;
    std::int32_t time, date;
  } cases[] = {
      {0, 0, 693594},
      {-693593, 0, 1},
      {2958465.5, 43200000, 3652059},
      {1.5, 43200000, 693595},
      {-1.25, 21600000, 693593},  // 1899-12-29 06:00: the fraction counts forward
      {45351 + 1.0 / 86400000 * 123, 123, 693594 + 45351},
  };
  for (const auto& c : cases) {
    const TTimeStamp ts = DateTimeToTimeStamp(c.dt);
    EXPECT_EQ(ts.Time, c.time) << c.dt;
    EXPECT_EQ(ts.Date, c.date) << c.dt;
    EXPECT_NEAR(TimeStampToDateTime(ts), c.dt, 1e-9) << c.dt;
    const double ms = TimeStampToMSecs(ts);
    // The single millisecond count is Date * 86400000 + Time, small enough for a double to hold
    // exactly, hence the exact comparison.
    EXPECT_EQ(ms, static_cast<double>(c.date) * 86400000 + c.time);
    EXPECT_EQ(MSecsToTimeStamp(ms), ts) << c.dt;
  }
  // The initializers give Time first and Date second. Rejected are day 0, a negative time, a time
  // of a full 86400000 ms, and the day after 9999-12-31.
  for (TTimeStamp bad : {TTimeStamp{0, 0}, TTimeStamp{-1, 1}, TTimeStamp{86400000, 1}, TTimeStamp{0, 3652060}})
    EXPECT_THROW(TimeStampToDateTime(bad), EConvertError) << bad.Date << "." << bad.Time;
  for (double bad : {-1.0, std::nan(""), 1e300, 3652060.0 * 86400000})
    EXPECT_THROW(MSecsToTimeStamp(bad), EConvertError) << bad;
  for (double bad : {-693594.0, 2958466.0, std::nan("")})
    EXPECT_THROW(DateTimeToTimeStamp(bad), EConvertError) << bad;
}

// A time a hair before midnight rounds to the next day's 00:00 before day 0 as after it
// (there the fraction counts forward too, so the next day is the one nearer day 0).
TEST(DateTime, RoundingToMidnightCarriesIntoTheNextDayOnBothSidesOfDayZero) {
  // Day -5 is 1899-12-25, so -5.9999999999 is almost midnight at the end of that day and must give
  // December 26, which is day -4, not -6.
  const struct {
    double dt;
    int ymd;
  } cases[] = {{45351.9999999999, 20240301}, {-5.9999999999, 18991226}, {-0.9999999999, 18991231},
               {-5.5, 18991225}};
  for (const auto& c : cases) {
    int y, m, d, h, n, s, ms;
    DecodeDateTime(c.dt, y, m, d, h, n, s, ms);
    EXPECT_EQ(y * 10000 + m * 100 + d, c.ymd) << c.dt;
    // -5.5 is the control row: noon needs no carry, so its day stays and its time packs to
    // 120000000.
    EXPECT_EQ(h * 10000000 + n * 100000 + s * 1000 + ms, c.dt == -5.5 ? 120000000 : 0) << c.dt;
  }
  // The carry must reach the time stamp too: day -4 + 693594 = 693590, with the time back at 0.
  EXPECT_EQ(DateTimeToTimeStamp(-5.9999999999), (TTimeStamp{0, 693590}));
}

TEST(DateTime, ClockCanBeFixed) {
  const TDateTime moment = EncodeDate(2024, 3, 5) + EncodeTime(14, 7, 9, 0);
  {
    // The inner block ends the clock's life before the last check, which needs the system clock
    // again.
    FixedClock clock(moment);
    EXPECT_EQ(Now(), moment);
    EXPECT_EQ(Date(), EncodeDate(2024, 3, 5));
    // Compared with a tolerance because taking the day part off a large double leaves a small
    // rounding error in the fraction.
    EXPECT_NEAR(Time(), EncodeTime(14, 7, 9, 0), 1e-9);
  }
  // Back on the system clock: some day after this code was written.
  EXPECT_GT(Now(), EncodeDate(2020, 1, 1));
}

TEST(DateTime, TextsFollowTheSettings) {
  const TFormatSettings br = PtBRFormatSettings();
  const TDateTime moment = EncodeDate(2024, 3, 5) + EncodeTime(14, 7, 9, 45);
  EXPECT_EQ(DateToStr(moment, br), "05/03/2024");
  EXPECT_EQ(TimeToStr(moment, br), "14:07:09");
  EXPECT_EQ(DateTimeToStr(moment, br), "05/03/2024 14:07:09");
  // DateTimeToStr writes the time even at midnight, unlike the "c" pattern, which leaves it out.
  EXPECT_EQ(DateTimeToStr(EncodeDate(2024, 3, 5), br), "05/03/2024 00:00:00");
  EXPECT_EQ(DateToStr(-693593, br), "01/01/0001");
  EXPECT_EQ(DateToStr(2958465, br), "31/12/9999");
  TFormatSettings dashed = br;
  // Separators that differ from the pattern characters prove that "/" and ":" are replaced and not
  // copied.
  dashed.DateSeparator = '-';
  dashed.TimeSeparator = '.';
  struct Case {
    const char* format;
    const char* text;
  } cases[] = {
      {"yyyy/mm/dd hh:nn:ss.zzz", "2024-03-05 14.07.09.045"},
      {"d/m/yy", "5-3-24"},
      {"hh:mm", "14.07"},  // m after an hour is minutes
      {"h:n:s z", "14.7.9 45"},
      {"'dd' \"yyyy\" dd", "dd yyyy 05"},
      {"DD/MM/YYYY", "05-03-2024"},
      {"c", "05-03-2024 14.07.09"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDateTime(c.format, moment, dashed), c.text) << c.format;
  EXPECT_EQ(FormatDateTime("c", EncodeDate(2024, 3, 5), dashed), "05-03-2024");
}

TEST(DateTime, ReadingTextsTable) {
  // Dates without a year and two-digit years are completed from the current year, so it is pinned
  // to 2026 to keep the expected values fixed.
  FixedClock clock(EncodeDate(2026, 6, 1));
  const TFormatSettings br = PtBRFormatSettings();
  TFormatSettings iso = br;
  // The order of the parts comes from this pattern, while the character between them comes from
  // DateSeparator; the row with this setting needs both.
  iso.ShortDateFormat = "yyyy/mm/dd";
  iso.DateSeparator = '-';
  enum Kind { kDate, kTime, kDateTime };
  struct Case {
    Kind kind;
    const TFormatSettings* fs;
    const char* text;
    bool ok;
    double value;
  } cases[] = {
      {kDate, &br, "05/03/2024", true, EncodeDate(2024, 3, 5)},
      {kDate, &br, " 5 / 3 / 2024 ", true, EncodeDate(2024, 3, 5)},
      {kDate, &br, "29/02/2024", true, EncodeDate(2024, 2, 29)},
      {kDate, &br, "29/02/2023", false, 0},
      {kDate, &br, "05/03", true, EncodeDate(2026, 3, 5)},  // this year
      {kDate, &br, "05/03/24", true, EncodeDate(2024, 3, 5)},
      {kDate, &br, "05/03/80", true, EncodeDate(1980, 3, 5)},  // window of 50 years back from 2026
      {kDate, &br, "05/03/0024", true, EncodeDate(24, 3, 5)},  // four digits are a year as written
      {kDate, &br, "2024-03-05", false, 0},
      {kDate, &br, "05/03/2024x", false, 0},
      {kDate, &br, "", false, 0},
      {kDate, &br, "5", false, 0},
      {kDate, &br, "99999999999/1/1", false, 0},
      {kDate, &iso, "2024-03-05", true, EncodeDate(2024, 3, 5)},
      {kTime, &br, "10:20", true, EncodeTime(10, 20, 0, 0)},
      {kTime, &br, "10:20:30", true, EncodeTime(10, 20, 30, 0)},
      {kTime, &br, "10:20:30,5", true, EncodeTime(10, 20, 30, 500)},
      {kTime, &br, "1:05 PM", true, EncodeTime(13, 5, 0, 0)},
      {kTime, &br, "12:05 am", true, EncodeTime(0, 5, 0, 0)},
      {kTime, &br, "25:00", false, 0},
      {kTime, &br, "10", false, 0},
      {kTime, &br, "10:", false, 0},
      {kDateTime, &br, "05/03/2024 10:20:30", true, EncodeDate(2024, 3, 5) + EncodeTime(10, 20, 30, 0)},
      {kDateTime, &br, "05/03/2024", true, EncodeDate(2024, 3, 5)},
      {kDateTime, &br, "10:20", true, EncodeTime(10, 20, 0, 0)},
      {kDateTime, &br, "05/03/2024 99:00", false, 0},
      {kDateTime, &br, "junk", false, 0},
  };
  for (const auto& c : cases) {
    // Shows whether a rejected text left the output alone, as no row expects -7.
    TDateTime v = -7;
    const bool ok = c.kind == kDate   ? TryStrToDate(c.text, v, *c.fs)
                    : c.kind == kTime ? TryStrToTime(c.text, v, *c.fs)
                                      : TryStrToDateTime(c.text, v, *c.fs);
    EXPECT_EQ(ok, c.ok) << c.text;
    if (c.ok) {
      EXPECT_NEAR(v, c.value, 1e-9) << c.text;
    } else {
      EXPECT_EQ(v, -7) << c.text;
    }
  }
  try {
    StrToDate("31/02/2024", br);
    // Reached only when StrToDate did not throw.
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'31/02/2024' is not a valid date");
  }
  EXPECT_THROW(StrToTime("x", br), EConvertError);
  EXPECT_THROW(StrToDateTime("x", br), EConvertError);
}

}  // namespace
