// TFormatSettings: the separators and date/time patterns that number and date texts use.
//
// One process-wide instance, FormatSettings(), is filled from the system locale (LC_NUMERIC,
// LC_TIME) the first time it is asked for; code reads it, tests replace it (assign a struct or
// call SetFormatSettingsPtBR()). Every conversion routine that depends on the locale takes a
// settings object as its last argument, defaulting to the process-wide one, so a caller that
// needs fixed separators (the DBF numeric fields always use ".") passes
// InvariantFormatSettings() instead of changing the global. Not thread-safe by design: the
// system runs on one thread, and tests change it between cases.
#pragma once

#include "platform/rtl/AnsiString.h"

struct TFormatSettings {
  char DecimalSeparator = '.';
  char ThousandSeparator = ',';
  char DateSeparator = '/';
  char TimeSeparator = ':';
  // Date and time patterns (see FormatDateTime in DateTime.h): d dd m mm yy yyyy h hh n nn s ss
  // z zzz; "/" and ":" stand for DateSeparator and TimeSeparator; quoted text is copied.
  AnsiString ShortDateFormat = "mm/dd/yyyy";
  AnsiString LongTimeFormat = "hh:nn:ss";
  AnsiString ShortTimeFormat = "hh:nn";
  // Two-digit years read by StrToDate fall in the 100 years ending this many years after now.
  int TwoDigitYearCenturyWindow = 50;
};

// The process-wide settings, mutable. Filled from the system locale on first use.
TFormatSettings& FormatSettings();

// The settings of the system locale, read afresh (LC_NUMERIC and LC_TIME of the environment).
TFormatSettings SystemFormatSettings();

namespace qd {
// The settings that the locale data give: the radix and thousands texts and the strftime
// patterns of date and time (as nl_langinfo reports them, in the locale's code set; UTF-8 is
// taken to Windows-1252). A separator that is not one Windows-1252 character falls back to
// "." / ",". SystemFormatSettings() is this over the environment's locale.
TFormatSettings FormatSettingsFromLocaleData(const char* radix, const char* thousands,
                                             const char* dateFormat, const char* timeFormat);
}  // namespace qd

// Fixed settings: "." decimal, "," thousands, ISO-like date "yyyy/mm/dd", time "hh:nn:ss".
// One constant instance, so that hot paths (the DBF numeric fields) pass it without copying.
const TFormatSettings& InvariantFormatSettings();

// Brazilian Portuguese: decimal ",", thousands ".", "dd/mm/yyyy", "hh:nn:ss", "hh:nn".
TFormatSettings PtBRFormatSettings();
// Makes the process-wide settings pt-BR (for tests and for a program that wants them fixed).
void SetFormatSettingsPtBR();

// Saves the process-wide settings and restores them when it goes out of scope; used where a
// setting is changed for one call only and by tests.
class TFormatSettingsGuard {
 public:
  TFormatSettingsGuard() : saved_(FormatSettings()) {}
  explicit TFormatSettingsGuard(const TFormatSettings& replacement) : saved_(FormatSettings()) {
    FormatSettings() = replacement;
  }
  TFormatSettingsGuard(const TFormatSettingsGuard&) = delete;
  TFormatSettingsGuard& operator=(const TFormatSettingsGuard&) = delete;
  ~TFormatSettingsGuard() { FormatSettings() = saved_; }

 private:
  TFormatSettings saved_;
};
