/*
 * Checks how locale texts become a TFormatSettings, and that the process-wide settings can be
 * changed and put back. The table test passes radix, thousands, date and time texts straight to
 * qd::FormatSettingsFromLocaleData; the other test edits the shared settings inside the scope of a
 * guard.
 */
#include "platform/rtl/FormatSettings.h"

#include <gtest/gtest.h>

namespace {

TEST(FormatSettings, LocaleDataTable) {
  struct Case {
    const char *radix, *thousands, *date, *time;
    // Each separator is a single char, so a multi-byte thousands text is not kept as it is: the
    // UTF-8 bytes C2 A0 become A0, and E2 80 AF becomes '.'.
    char dec, tho, dateSep, timeSep;
    const char *shortDate, *longTime;
  } cases[] = {
      {",", ".", "%d/%m/%Y", "%H:%M:%S", ',', '.', '/', ':', "dd/mm/yyyy", "hh:nn:ss"},  // pt_BR
      {".", ",", "%m/%d/%Y", "%r", '.', ',', '/', ':', "mm/dd/yyyy", "hh:nn:ss"},         // en_US
      {".", "", "%m/%d/%y", "%H:%M:%S", '.', ',', '/', ':', "mm/dd/yy", "hh:nn:ss"},       // C
      {",", ".", "%d.%m.%Y", "%T", ',', '.', '.', ':', "dd/mm/yyyy", "hh:nn:ss"},           // de_DE
      {",", "\xE2\x80\xAF", "%d/%m/%Y", "%H:%M:%S", ',', '.', '/', ':', "dd/mm/yyyy", "hh:nn:ss"},  // narrow no-break space
      {",", "\xC2\xA0", "%F", "%Hh%M", ',', '\xA0', '-', ':', "yyyy/mm/dd", "hh'h'nn"},  // letters are quoted
      {"", "", "", "", '.', ',', '/', ':', "mm/dd/yyyy", "hh:nn:ss"},                      // nothing known
  };
  for (const auto& c : cases) {
    const TFormatSettings fs = qd::FormatSettingsFromLocaleData(c.radix, c.thousands, c.date, c.time);
    EXPECT_EQ(fs.DecimalSeparator, c.dec) << c.date;
    EXPECT_EQ(fs.ThousandSeparator, c.tho) << c.date;
    EXPECT_EQ(fs.DateSeparator, c.dateSep) << c.date;
    EXPECT_EQ(fs.TimeSeparator, c.timeSep) << c.time;
    EXPECT_EQ(fs.ShortDateFormat, c.shortDate) << c.date;
    EXPECT_EQ(fs.LongTimeFormat, c.longTime) << c.time;
  }
}

TEST(FormatSettings, ProcessWideSettingsAreReplaceableAndRestored) {
  // Must be a copy: FormatSettings() refers to the shared object, so a reference would follow the
  // changes below and the last two checks would compare it with itself.
  const TFormatSettings before = FormatSettings();
  {
    TFormatSettingsGuard guard;
    SetFormatSettingsPtBR();
    EXPECT_EQ(FormatSettings().DecimalSeparator, ',');
    EXPECT_EQ(FormatSettings().ShortDateFormat, "dd/mm/yyyy");
    FormatSettings().DecimalSeparator = '#';
    EXPECT_EQ(FormatSettings().DecimalSeparator, '#');
  }
  // The guard has gone out of scope here, so both the preset and the '#' must be undone.
  EXPECT_EQ(FormatSettings().DecimalSeparator, before.DecimalSeparator);
  EXPECT_EQ(FormatSettings().ShortDateFormat, before.ShortDateFormat);
}

}  // namespace
