// Date and time texts: FormatDateTime and the StrToDate family.
#include <cmath>

#include "platform/rtl/DateTime.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/SysUtils.h"

namespace {

// Folds ASCII letters only; other bytes, accented Windows-1252 letters among them, pass unchanged
// whatever the locale.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Adds zeros in front up to the width and never cuts: 5 at width 2 gives "05", 45 at width 1 stays
// "45".
AnsiString Padded(int value, std::size_t width) {
  AnsiString s = IntToStr(value);
  if (s.size() < width) s.insert(0, width - s.size(), '0');
  return s;
}

struct Parts {
  int year, month, day, hour, min, sec, msec;
};

// Walks the pattern in runs of the same letter, ignoring case; the run's length picks the padding.
// It calls itself for "c" with the settings' own patterns, and depth marks that inner level.
void FormatInto(AnsiString& out, std::string_view f, const Parts& p, TDateTime dt,
                const TFormatSettings& fs, int depth) {
  bool afterHour = false;  // "m" right after an hour means minutes
  for (std::size_t i = 0; i < f.size();) {
    const char c = Lower(f[i]);
    std::size_t run = 1;
    while (i + run < f.size() && Lower(f[i + run]) == c) ++run;
    switch (c) {
      case '"':
      case '\'': {
        // Only the same kind of quote closes the text, so the other kind can stand inside it.
        // Without a closing quote the rest of the pattern is copied.
        const std::size_t end = f.find(f[i], i + 1);
        const std::size_t stop = end == std::string_view::npos ? f.size() : end;
        out.append(f.substr(i + 1, stop - i - 1));
        i = end == std::string_view::npos ? f.size() : end + 1;
        // Skips the code after the switch: i is already past the quote, and afterHour keeps its
        // value, so in "hh'h'mm" the mm still means minutes.
        continue;
      }
      case 'd': out += Padded(p.day, run >= 2 ? 2 : 1); break;
      case 'm':
        out += afterHour ? Padded(p.min, run >= 2 ? 2 : 1) : Padded(p.month, run >= 2 ? 2 : 1);
        break;
      // One or two letters give the last two digits, 2024 as "24"; three or more give at least
      // four, year 1 as "0001".
      case 'y': out += run <= 2 ? Padded(p.year % 100, 2) : Padded(p.year, 4); break;
      case 'h': out += Padded(p.hour, run >= 2 ? 2 : 1); break;
      case 'n': out += Padded(p.min, run >= 2 ? 2 : 1); break;
      case 's': out += Padded(p.sec, run >= 2 ? 2 : 1); break;
      case 'z': out += Padded(p.msec, run >= 3 ? 3 : 1); break;
      case '/': out.append(run, fs.DateSeparator); break;
      case ':': out.append(run, fs.TimeSeparator); break;
      case 'c':
        // At the inner level "c" writes nothing, which stops endless recursion if a settings
        // pattern itself contains "c".
        if (depth == 0) {
          FormatInto(out, fs.ShortDateFormat, p, dt, fs, 1);
          if (p.hour != 0 || p.min != 0 || p.sec != 0 || p.msec != 0) {
            out += ' ';
            FormatInto(out, fs.LongTimeFormat, p, dt, fs, 1);
          }
        }
        break;
      default: out.append(f.substr(i, run)); break;
    }
    // Blanks and separators keep the hour in mind, so "hh:mm" gives minutes; any other directive
    // or literal clears it, so mm is the month again.
    if (c == 'h') afterHour = true;
    else if (c != ' ' && c != ':' && c != '/') afterHour = false;
    i += run;
  }
}

// A cursor over the text being read.
struct Reader {
  std::string_view s;
  std::size_t i = 0;
  void SkipBlanks() {
    while (i < s.size() && s[i] == ' ') ++i;
  }
  bool AtEnd() const { return i == s.size(); }
  // Up to 9 digits; digits gives how many were read.
  bool Number(int& value, int& digits) {
    value = 0;
    digits = 0;
    // Nine digits always fit an int. If a tenth follows, the return below reports failure instead
    // of a cut number.
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && digits < 9) {
      value = value * 10 + (s[i++] - '0');
      ++digits;
    }
    return digits > 0 && !(i < s.size() && s[i] >= '0' && s[i] <= '9');
  }
  // Blanks before the character are consumed even when it does not match; after a match those
  // behind it go too, which is how " 5 / 3 / 2024 " is read.
  bool Char(char c) {
    SkipBlanks();
    if (i < s.size() && s[i] == c) {
      ++i;
      SkipBlanks();
      return true;
    }
    return false;
  }
};

int CurrentYear() {
  int y, m, d;
  DecodeDate(Date(), y, m, d);
  return y;
}

// Leaves the cursor right behind the date and does not demand the end of the text, so
// TryStrToDateTime can read a time from there.
bool ReadDate(Reader& r, TDateTime& value, const TFormatSettings& fs) {
  // The order of the parts is the order of their letters in the short date pattern.
  char order[3] = {'m', 'd', 'y'};
  int found = 0;
  for (char c : fs.ShortDateFormat) {
    c = Lower(c);
    if ((c == 'd' || c == 'm' || c == 'y') && found < 3) {
      bool seen = false;
      // Only the first of each letter counts, so "dd/mm/yyyy" gives d, m, y.
      for (int k = 0; k < found; ++k) seen = seen || order[k] == c;
      if (!seen) order[found++] = c;
    }
  }
  if (found != 3) order[0] = 'm', order[1] = 'd', order[2] = 'y';
  r.SkipBlanks();
  int n[3], digits[3], count = 0;
  if (!r.Number(n[0], digits[0])) return false;
  count = 1;
  while (count < 3) {
    const std::size_t save = r.i;
    if (!r.Char(fs.DateSeparator)) break;
    if (!r.Number(n[count], digits[count])) {
      r.i = save;
      return false;
    }
    ++count;
  }
  // One number is no date. "10:20" also stops here when ":" is not the date separator, and
  // TryStrToDateTime then tries it as a time.
  if (count < 2) return false;
  int year = 0, month = 0, day = 0, yearDigits = 4;
  if (count == 3) {
    for (int k = 0; k < 3; ++k) {
      if (order[k] == 'y') year = n[k], yearDigits = digits[k];
      if (order[k] == 'm') month = n[k];
      if (order[k] == 'd') day = n[k];
    }
  } else {
    // Day and month of the current year, in the pattern's order without the year.
    int k = 0;
    for (char c : order) {
      if (c == 'y') continue;
      (c == 'm' ? month : day) = n[k++];
    }
    year = CurrentYear();
  }
  // The digits typed decide, not the value: "0024" stays year 24. With 2026 and a window of 50,
  // base is 1976; 24 becomes 1924, which is below base, so 2024, while 80 becomes 1980 and stays.
  if (yearDigits <= 2 && count == 3) {
    const int base = CurrentYear() - fs.TwoDigitYearCenturyWindow;
    year += base / 100 * 100;
    if (fs.TwoDigitYearCenturyWindow > 0 && year < base) year += 100;
  }
  // Month and day have not been range-checked before this; TryEncodeDate rejects dates such as
  // 29/02/2023.
  return TryEncodeDate(year, month, day, value);
}

// Needs hours and minutes; seconds, a fraction and am/pm are optional. On success trailing blanks
// are consumed as well, so callers can test AtEnd directly.
bool ReadTime(Reader& r, TDateTime& value, const TFormatSettings& fs) {
  r.SkipBlanks();
  int h, m = 0, s = 0, ms = 0, digits;
  if (!r.Number(h, digits)) return false;
  if (!r.Char(fs.TimeSeparator) || !r.Number(m, digits)) return false;
  if (r.Char(fs.TimeSeparator)) {
    if (!r.Number(s, digits)) return false;
    if (r.i < r.s.size() && (r.s[r.i] == '.' || r.s[r.i] == fs.DecimalSeparator)) {
      ++r.i;
      if (!r.Number(ms, digits) || digits > 3) return false;
      // Scales the fraction to milliseconds: ",5" is read as 5 with one digit and becomes 500.
      for (; digits < 3; ++digits) ms *= 10;
    }
  }
  r.SkipBlanks();
  if (r.s.size() - r.i >= 2) {
    const char a = Lower(r.s[r.i]), b = Lower(r.s[r.i + 1]);
    if ((a == 'a' || a == 'p') && b == 'm') {
      // With am or pm the hour must be 1 to 12. 12 am becomes 0, 12 pm stays 12, and 1 pm becomes
      // 13.
      if (h < 1 || h > 12) return false;
      if (a == 'a' && h == 12) h = 0;
      if (a == 'p' && h != 12) h += 12;
      r.i += 2;
      r.SkipBlanks();
    }
  }
  return TryEncodeTime(h, m, s, ms, value);
}

}  // namespace

AnsiString FormatDateTime(std::string_view format, TDateTime dt, const TFormatSettings& fs) {
  Parts p{};
  DecodeDateTime(dt, p.year, p.month, p.day, p.hour, p.min, p.sec, p.msec);
  AnsiString out;
  FormatInto(out, format, p, dt, fs, 0);
  return out;
}

AnsiString DateToStr(TDateTime dt, const TFormatSettings& fs) {
  return FormatDateTime(fs.ShortDateFormat, dt, fs);
}

AnsiString TimeToStr(TDateTime dt, const TFormatSettings& fs) {
  return FormatDateTime(fs.LongTimeFormat, dt, fs);
}

AnsiString DateTimeToStr(TDateTime dt, const TFormatSettings& fs) {
  return DateToStr(dt, fs) + " " + TimeToStr(dt, fs);
}

// Reads into a local and assigns only once the whole text is used up, so value is unchanged on
// failure.
bool TryStrToDate(std::string_view s, TDateTime& value, const TFormatSettings& fs) {
  Reader r{s};
  TDateTime v;
  if (!ReadDate(r, v, fs)) return false;
  r.SkipBlanks();
  if (!r.AtEnd()) return false;
  value = v;
  return true;
}

bool TryStrToTime(std::string_view s, TDateTime& value, const TFormatSettings& fs) {
  Reader r{s};
  TDateTime v;
  if (!ReadTime(r, v, fs) || !r.AtEnd()) return false;
  value = v;
  return true;
}

bool TryStrToDateTime(std::string_view s, TDateTime& value, const TFormatSettings& fs) {
  Reader r{s};
  TDateTime date;
  // Once a date has been read, a bad remainder fails the whole text; only a text with no valid
  // date at its start is tried as a time alone.
  if (ReadDate(r, date, fs)) {
    r.SkipBlanks();
    if (r.AtEnd()) {
      value = date;
      return true;
    }
    TDateTime time;
    if (!ReadTime(r, time, fs) || !r.AtEnd()) return false;
    // Before day 0 the fraction still counts forward in time, so it is added to the magnitude:
    // 1899-12-29 06:00 is -1 - 0.25 = -1.25.
    value = date < 0 ? date - time : date + time;
    return true;
  }
  return TryStrToTime(s, value, fs);
}

TDateTime StrToDate(std::string_view s, const TFormatSettings& fs) {
  TDateTime v;
  if (!TryStrToDate(s, v, fs)) throw EConvertError("'" + AnsiString(s) + "' is not a valid date");
  return v;
}

TDateTime StrToTime(std::string_view s, const TFormatSettings& fs) {
  TDateTime v;
  if (!TryStrToTime(s, v, fs)) throw EConvertError("'" + AnsiString(s) + "' is not a valid time");
  return v;
}

TDateTime StrToDateTime(std::string_view s, const TFormatSettings& fs) {
  TDateTime v;
  if (!TryStrToDateTime(s, v, fs))
    throw EConvertError("'" + AnsiString(s) + "' is not a valid date and time");
  return v;
}
