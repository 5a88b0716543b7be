/*
 * These are the routines that match patterns, build key and date texts, cut and convert strings,
 * and wait for a lock. Most work on their arguments alone; only the hook read by WaitSeconds
 * outlives a call. The date texts go through IntToStrZero for the year and AppendTwo for the other
 * parts, which fixes their width. StrVal first cuts its text to a numeric prefix, then lets
 * LeadingNumber convert it. Out-of-range positions and counts are clamped before they become
 * unsigned, since a negative one would turn into a huge size.
 */
#include "dbf/base/QdDBFUtil.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>
#include <utility>

#include "platform/os/FileLock.h"
#include "platform/os/SysFile.h"
#include "platform/os/TempFile.h"
#include "platform/rtl/SysUtils.h"

bool WildcardMatch(std::string_view Pattern, std::string_view Source, char RunWildcard,
                   char OneWildcard) {
  if (auto end = Pattern.find('\0'); end != std::string_view::npos)
    Pattern = Pattern.substr(0, end);
  // The loop below would not run for an empty source, and the skipping of trailing runs would then
  // let "%%" match it.
  if (Source.empty()) return Pattern.size() == 1 && Pattern[0] == RunWildcard;

  // Greedy walk that remembers the last run wildcard: on a mismatch the run takes one more
  // source character and the rest of the pattern is tried again from there.
  constexpr auto none = std::string_view::npos;
  std::size_t p = 0, s = 0;
  std::size_t afterRun = none, runSource = 0;
  while (s < Source.size()) {
    // The run test comes before the literal comparison, so a run wildcard in the pattern stays a
    // wildcard even when the source holds the same character.
    if (p < Pattern.size() && Pattern[p] == RunWildcard) {
      afterRun = ++p;
      runSource = s;
    } else if (p < Pattern.size() && (Pattern[p] == OneWildcard || Pattern[p] == Source[s])) {
      ++p;
      ++s;
    } else if (afterRun != none) {
      // Only the latest run is retried: whatever an earlier run could gain by growing, the later
      // one can absorb. For "%ab" on "xabyab" the walk matches the first "ab", fails at "y",
      // resumes at source index 2 and ends on the second "ab".
      p = afterRun;
      s = ++runSource;
    } else {
      return false;
    }
  }
  while (p < Pattern.size() && Pattern[p] == RunWildcard) ++p;
  // The source is used up, so whatever pattern is left after trailing runs needs characters that
  // are not there: "ab%" matches "ab", "ab%c" does not.
  return p == Pattern.size();
}

bool LockFileRegion(int Handle, std::uint32_t Offset, std::uint32_t Length) {
  return LockFile(Handle, Offset, Length);
}

bool UnlockFileRegion(int Handle, std::uint32_t Offset, std::uint32_t Length) {
  return UnlockFile(Handle, Offset, Length);
}

// Applying it twice restores the key, as 92 - (92 - c) is c; the mask wraps bytes above 92, so 255
// becomes 93.
void NegateNumKey(AnsiString& S) {
  for (char& c : S) c = static_cast<char>((92 - static_cast<unsigned char>(c)) & 0xFF);
}

void ReplaceSpaces(AnsiString& S, char C) { std::replace(S.begin(), S.end(), ' ', C); }

namespace {

// Two digits of a calendar or clock part (0..99; the callers' parts are 0..59).
void AppendTwo(AnsiString& out, int v) {
  out += static_cast<char>('0' + v / 10 % 10);
  out += static_cast<char>('0' + v % 10);
}

}  // namespace

// The fixed width makes plain text order equal to date order for four-digit years. A time of day
// in Date does not show.
AnsiString DateToDTOS(TDateTime Date) {
  int y = 0, m = 0, d = 0;
  DecodeDate(Date, y, m, d);
  AnsiString out = IntToStrZero(y, 4);
  AppendTwo(out, m);
  AppendTwo(out, d);
  return out;
}

AnsiString DateTimeToDTTOS(TDateTime DateTime) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
  // Decoded together so that a time rounding up to midnight moves the date as well.
  DecodeDateTime(DateTime, y, mo, d, h, mi, s, ms);
  AnsiString out = IntToStrZero(y, 4);
  for (int part : {mo, d, h, mi, s}) AppendTwo(out, part);
  return out;
}

AnsiString TimeToTTOS(TDateTime Time) {
  int h = 0, m = 0, s = 0, ms = 0;
  DecodeTime(Time, h, m, s, ms);
  AnsiString out;
  for (int part : {h, m, s}) AppendTwo(out, part);
  return out;
}

AnsiString IntToStrZero(std::int32_t Value, int Width) {
  // Clamping comes before the cast, so a width of -3 acts as 0 and adds no padding.
  const auto width = static_cast<std::size_t>(std::clamp(Width, 0, 255));
  // Widened first because the lowest 32-bit value has no positive counterpart in 32 bits.
  const std::int64_t wide = Value;
  AnsiString text = UIntToStr(static_cast<std::uint64_t>(wide < 0 ? -wide : wide));
  // Must be taken before the zeros go in, as it tells whether text[0] is a spare zero or a real
  // digit. -123 at 4 turns "0123" into "-123"; at 3 there is no spare zero and the text grows to
  // four characters.
  const bool padded = text.size() < width;
  if (padded) text.insert(0, width - text.size(), '0');
  if (Value < 0) {
    if (padded)
      text[0] = '-';
    else
      text.insert(0, 1, '-');
  }
  return text;
}

AnsiString GetTmpFileName(const AnsiString& Folder) {
  AnsiString folder;
  if (Folder == "SYSTEM_TMP_PATH")
    folder = GetTempPath();
  else if (Folder.empty())
    folder = GetCurrentDir();
  else
    folder = Folder;
  return GetTempFileName(folder, "QdT");
}

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsSign(char c) { return c == '+' || c == '-' || c == '.'; }

// The value of the longest number at the start of T (sign, digits, point, digits, exponent),
// 0 when T does not start with one.
long double LeadingNumber(std::string_view t) {
  bool negative = false;
  // from_chars accepts a minus but no plus, so both signs are taken off here. A second sign then
  // fails the digit test and gives 0.
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    negative = t[0] == '-';
    t.remove_prefix(1);
  }
  // from_chars would also read "inf" and "nan"; a number here starts with a digit or a point.
  if (t.empty() || !(IsDigit(t[0]) || t[0] == '.')) return 0;
  long double value = 0;
  auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  (void)ptr;
  if (ec == std::errc::result_out_of_range)
    value = std::numeric_limits<long double>::infinity();
  else if (ec != std::errc())
    value = 0;
  return negative ? -value : value;
}

}  // namespace

long double StrVal(std::string_view S) {
  AnsiString t = Trim(S);
  std::size_t count = 0;
  while (count < t.size()) {
    const char c = t[count];
    if (!IsDigit(c) && !IsSign(c)) break;
    // A sign or point counts only with a digit right after it, so "7." is cut to "7".
    if (IsSign(c) && (count + 1 == t.size() || !IsDigit(t[count + 1]))) break;
    ++count;
  }
  // With a count of 0 the text stays whole, which lets "+.5" through: its plus is followed by a
  // point, yet LeadingNumber reads 0.5.
  if (count != 0 && count != t.size()) t.resize(count);
  return LeadingNumber(t);
}

AnsiString SubStr(std::string_view S, int Start, int Count) {
  if (Start > static_cast<int>(S.size())) return {};
  const auto from = static_cast<std::size_t>(std::max(Start, 1) - 1);
  const std::size_t n = Count < 1 ? std::string_view::npos : static_cast<std::size_t>(Count);
  return AnsiString(S.substr(from, n));
}

AnsiString Stuff(std::string_view S, int Start, int Count, std::string_view Insertion) {
  AnsiString text(S);
  if (Start >= 1 && Start <= static_cast<int>(text.size()) && Count > 0)
    text.erase(static_cast<std::size_t>(Start - 1), static_cast<std::size_t>(Count));
  // A Start beyond the end appends, and one below 1 inserts in front.
  const auto at = std::min(static_cast<std::size_t>(std::max(Start, 1) - 1), text.size());
  text.insert(at, Insertion);
  return text;
}

AnsiString StrTran(std::string_view Source, std::string_view Search, std::string_view Replace,
                   int Start, int Count) {
  if (Search.empty()) return AnsiString(Source);
  const int skip = std::max(Start, 1) - 1;
  AnsiString out;
  std::size_t from = 0;
  int seen = 0, replaced = 0;
  for (std::size_t at = Source.find(Search); at != std::string_view::npos;
       at = Source.find(Search, from)) {
    if (Count > 0 && replaced == Count) break;
    out.append(Source.substr(from, at - from));
    // The first Start - 1 hits are copied as they are and do not use up Count.
    if (seen++ < skip) {
      out.append(Search);
    } else {
      out.append(Replace);
      ++replaced;
    }
    from = at + Search.size();
  }
  out.append(Source.substr(from));
  return out;
}

std::int32_t SwapBytes32(qd::Bytes Buffer) {
  return static_cast<std::int32_t>(qd::LoadU32BE(Buffer));
}

std::int64_t SwapBytes64(qd::Bytes Buffer) {
  return static_cast<std::int64_t>(qd::LoadU64BE(Buffer));
}

namespace {

// A function-local static is built on first use, so a hook can be set even during static
// initialization elsewhere.
std::function<void()>& ProcessMessagesHook() {
  static std::function<void()> hook;
  return hook;
}

}  // namespace

void SetProcessMessagesHook(std::function<void()> Hook) { ProcessMessagesHook() = std::move(Hook); }

void WaitSeconds(bool ProcessMessages, double Seconds) {
  using Clock = std::chrono::steady_clock;
  if (!(Seconds > 0)) return;  // also NaN
  // Far beyond any wait the engine asks for; keeps the duration arithmetic in range.
  const double capped = std::min(Seconds, 1e9);
  const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(capped));
  // With messages to process, sleep in slices so that the window stays responsive.
  constexpr auto slice = std::chrono::milliseconds(10);
  for (auto now = Clock::now(); now < until; now = Clock::now()) {
    if (ProcessMessages && ProcessMessagesHook()) {
      ProcessMessagesHook()();
      // The clock is read again because the hook took time; if that passed the deadline, the
      // negative duration does not sleep.
      std::this_thread::sleep_for(std::min<Clock::duration>(until - Clock::now(), slice));
    } else {
      std::this_thread::sleep_for(until - now);
    }
  }
}

bool CheckEncodeDate(std::uint16_t Year, std::uint16_t Month, std::uint16_t Day, TDateTime& Date) {
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must be checked before it indexes kDays.
  if (Year < 1 || Year > 9999 || Month < 1 || Month > 12 || Day < 1) return false;
  const bool leap = (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0;
  const int monthDays = kDays[Month - 1] + (Month == 2 && leap ? 1 : 0);
  if (Day > monthDays) return false;
  int d = Day;
  for (int m = 1; m < Month; ++m) d += kDays[m - 1] + (m == 2 && leap ? 1 : 0);
  const int i = Year - 1;
  // Days of the full years before, plus the day of the year, shifted so that 1899-12-30 is 0:
  // 692770 + 474 - 18 + 4 + 364 - 693594.
  Date = static_cast<TDateTime>(i * 365 + i / 4 - i / 100 + i / 400 + d - 693594);
  return true;
}

bool IsAllBlank(qd::Bytes Buffer, int Length) {
  if (Length <= 0) return true;
  const auto n = static_cast<std::size_t>(Length);
  // Raises before the iterator below could be formed past the end of the buffer.
  qd::CheckByteRange(Buffer.size(), 0, n);
  return std::all_of(Buffer.begin(), Buffer.begin() + static_cast<std::ptrdiff_t>(n),
                     [](std::uint8_t b) { return b == ' '; });
}
