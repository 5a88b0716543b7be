/*
 * Checks each routine against tables of inputs and expected results, with the boundary cases next
 * to the ordinary ones. The matcher is also compared with a separate reference on random texts.
 * Tests that need files use a fixture that makes its own folder and removes it with its contents
 * afterwards. The wait test changes the process-wide hook and has to put it back.
 */
#include "dbf/base/QdDBFUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "dbf/base/QdDBFUtil_testing.h"
#include "platform/os/SysFile.h"
#include "platform/os/TempFile.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Exceptions.h"

namespace {

TEST(QdDBFUtil, WildcardMatch) {
  struct Case {
    const char* pattern;
    const char* source;
    bool match;
  };
  // In "%ab%cd" on "abxabcd" the first run takes nothing and the second takes "xab". "%%" on an
  // empty source is false although "%" is true, a special rule of the matcher.
  const Case cases[] = {
      {"a_c", "abc", true},
      {"a%", "abc", true},
      {"%c", "abc", true},
      {"%b%", "abc", true},
      {"ab", "abc", false},
      {"abcd", "abc", false},
      {"", "abc", false},
      {"%", "abc", true},
      {"abc%", "abcdef", true},
      {"abc%", "abxdef", false},
      {"%", "", true},
      {"", "", false},
      {"%%", "", false},
      {"_", "", false},
      // A later segment moves an earlier one on.
      {"%ab", "xabyab", true},
      {"%ab%cd", "abxabcd", true},
      {"%a_c", "abcaxc", true},
      {"%ab", "xabyac", false},
      {"ab%c", "ab", false},
      {"ab%", "ab", true},
      {"a%%c", "abc", true},
      {"___", "abc", true},
      {"____", "abc", false},
      {"%_", "a", true},
      {"A%", "abc", false},  // exact bytes, no case folding
  };
  for (const Case& c : cases)
    EXPECT_EQ(WildcardMatch(c.pattern, c.source, '%', '_'), c.match)
        << "pattern '" << c.pattern << "' source '" << c.source << "'";
}

using qdtest::ReferenceMatch;

TEST(QdDBFUtil, WildcardMatchAgreesWithTheReferenceOnRandomTexts) {
  // The fixed seed and the direct use of rng(), without a library distribution, give the same
  // texts on every run, so a failure can be repeated.
  std::mt19937 rng(20240305);
  // Two letters and two wildcards make matches, near misses and retries of a run frequent; a wide
  // alphabet would yield mostly plain mismatches.
  const std::string patternChars = "ab%_";
  auto text = [&](const std::string& alphabet, int maxLength) {
    // Lengths run from 0 to maxLength, so empty patterns and empty sources come up too.
    std::string t(rng() % (maxLength + 1), ' ');
    for (char& c : t) c = alphabet[rng() % alphabet.size()];
    return t;
  };
  for (int i = 0; i < 20000; ++i) {
    const std::string pattern = text(patternChars, 8);
    const std::string source = text("ab", 9);
    ASSERT_EQ(WildcardMatch(pattern, source, '%', '_'), ReferenceMatch(pattern, source))
        << "pattern '" << pattern << "' source '" << source << "'";
  }
}

TEST(QdDBFUtil, WildcardMatchPatternEndsAtItsZeroByte) {
  // The explicit length 5 carries the zero byte and "zz" into the call; a plain literal would
  // already end at the zero, and the cut would go untested.
  EXPECT_TRUE(WildcardMatch(std::string_view("ab\0zz", 5), "ab", '%', '_'));
  EXPECT_TRUE(WildcardMatch("*b?", "abc", '*', '?'));
}

TEST(QdDBFUtil, IntToStrZero) {
  struct Case {
    std::int32_t value;
    int width;
    const char* text;
  };
  // -123 is tried at 3, 4 and 5: no padding zero to replace, exactly one, and one more than the
  // sign needs. The lowest 32-bit value checks that taking the magnitude does not overflow.
  const Case cases[] = {
      {7, 4, "0007"},      {0, 1, "0"},       {12345, 3, "12345"}, {2024, 4, "2024"},
      {-5, 3, "-05"},      {-123, 3, "-123"}, {-123, 4, "-123"},   {-123, 5, "-0123"},
      {-5, 1, "-5"},       {0, 0, "0"},       {5, -3, "5"},
      {std::numeric_limits<std::int32_t>::min(), 1, "-2147483648"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IntToStrZero(c.value, c.width), c.text) << c.value << " at " << c.width;
  // A width above 255 is cut to 255 instead of being refused.
  EXPECT_EQ(IntToStrZero(1, 300).size(), 255u);
}

TEST(QdDBFUtil, DateAndTimeTexts) {
  const TDateTime day = EncodeDate(2024, 3, 5);
  const TDateTime time = EncodeTime(9, 7, 5, 0);
  EXPECT_EQ(DateToDTOS(day), "20240305");
  // The time of day is a fraction of the day and must not change the date text.
  EXPECT_EQ(DateToDTOS(day + time), "20240305");
  EXPECT_EQ(DateToDTOS(EncodeDate(1, 1, 1)), "00010101");
  EXPECT_EQ(TimeToTTOS(time), "090705");
  EXPECT_EQ(TimeToTTOS(EncodeTime(23, 59, 59, 999)), "235959");
  // 900 milliseconds are dropped, not rounded: the seconds stay 05.
  EXPECT_EQ(DateTimeToDTTOS(day + EncodeTime(9, 7, 5, 900)), "20240305090705");
  EXPECT_EQ(DateTimeToDTTOS(EncodeDate(1999, 12, 31) + EncodeTime(23, 59, 59, 0)),
            "19991231235959");
  // A billion days is millions of years past the year 9999.
  EXPECT_THROW(DateToDTOS(1e9), EConvertError);
}

TEST(QdDBFUtil, NegateNumKeyAndReplaceSpaces) {
  AnsiString digits = "0123456789";
  NegateNumKey(digits);
  // "0" is 48 and gives 44, "9" is 57 and gives 35: a larger digit yields a smaller byte, which is
  // what reverses the order.
  for (int d = 0; d < 10; ++d) EXPECT_EQ(static_cast<unsigned char>(digits[d]), 44 - d) << d;

  AnsiString key = "  -1.5";
  NegateNumKey(key);
  // Blank 32 becomes 60 "<", "-" 45 becomes 47 "/", "1" 49 becomes 43 "+", and "." 46 maps to
  // itself.
  EXPECT_EQ(key, "<</+.'");
  AnsiString high = "\xFF";
  NegateNumKey(high);
  EXPECT_EQ(static_cast<unsigned char>(high[0]), (92 - 255) & 0xFF);

  AnsiString padded = "  42";
  ReplaceSpaces(padded, '0');
  EXPECT_EQ(padded, "0042");
  // The negative key of the index engine: zero-filled, then negated.
  NegateNumKey(padded);
  // "0" gives ",", "4" (52) gives 40 "(" and "2" (50) gives 42 "*".
  EXPECT_EQ(padded, ",,(*");
}

TEST(QdDBFUtil, CheckEncodeDate) {
  struct Case {
    std::uint16_t y, m, d;
    bool valid;
  };
  // 1900 and 2000 separate the two century rules for leap years. The 65535 row must be rejected
  // before its month is used as an index.
  const Case cases[] = {
      {2023, 2, 29, false}, {2024, 2, 29, true},  {1900, 2, 29, false}, {2000, 2, 29, true},
      {0, 1, 1, false},     {2024, 0, 1, false},  {2024, 13, 1, false}, {2024, 1, 0, false},
      {2024, 4, 31, false}, {2024, 12, 31, true}, {1, 1, 1, true},      {9999, 12, 31, true},
      {10000, 1, 1, false}, {65535, 65535, 65535, false},
  };
  for (const Case& c : cases) {
    // A value none of the valid rows produces, so a write to the output on failure would show.
    TDateTime date = -12345.0;
    EXPECT_EQ(CheckEncodeDate(c.y, c.m, c.d, date), c.valid) << c.y << "-" << c.m << "-" << c.d;
    if (c.valid)
      EXPECT_EQ(date, EncodeDate(c.y, c.m, c.d)) << c.y << "-" << c.m << "-" << c.d;
    else
      EXPECT_EQ(date, -12345.0) << "untouched";
  }
  TDateTime epoch = 0;
  // Day zero of TDateTime, which pins the constant offset independently of EncodeDate.
  ASSERT_TRUE(CheckEncodeDate(1899, 12, 30, epoch));
  EXPECT_EQ(epoch, 0.0);
}

TEST(QdDBFUtil, IsAllBlank) {
  const std::vector<std::uint8_t> bytes = {' ', ' ', 'x'};
  EXPECT_TRUE(IsAllBlank(bytes, 0));
  EXPECT_TRUE(IsAllBlank(bytes, -4));
  // The "x" lies just past the two bytes asked for and must not count.
  EXPECT_TRUE(IsAllBlank(bytes, 2));
  EXPECT_FALSE(IsAllBlank(bytes, 3));
  EXPECT_TRUE(IsAllBlank({}, 0));
  // One byte more than the buffer holds raises an error, although the "x" alone would already
  // decide the answer.
  EXPECT_THROW(IsAllBlank(bytes, 4), ERangeError);
  const std::vector<std::uint8_t> zeros = {0, 0};
  // A blank is the space character only; zero bytes are data.
  EXPECT_FALSE(IsAllBlank(zeros, 2));
}

TEST(QdDBFUtil, SubStr) {
  struct Case {
    const char* s;
    int start, count;
    const char* result;
  };
  // Start 0 is treated as 1 and does not shorten the count, hence "ab" for 0 and 2. A count past
  // the end just stops there, and Start one past the last character already gives "".
  const Case cases[] = {
      {"abcdef", 3, 0, "cdef"}, {"abc", 5, 1, ""},      {"abcdef", 2, 3, "bcd"},
      {"abcdef", 5, 10, "ef"},  {"abcdef", 3, -1, "cdef"}, {"abcdef", 0, 2, "ab"},
      {"abc", 3, 1, "c"},       {"abc", 4, 1, ""},      {"", 1, 1, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SubStr(c.s, c.start, c.count), c.result) << c.s << " " << c.start << " " << c.count;
}

TEST(QdDBFUtil, Stuff) {
  struct Case {
    const char* s;
    int start, count;
    const char* insertion;
    const char* result;
  };
  // Starts 4 and 9 on "abc" both append. Start 0 inserts in front and deletes nothing, even with a
  // count of 2.
  const Case cases[] = {
      {"abcdef", 2, 3, "XY", "aXYef"}, {"abcdef", 2, 0, "XY", "aXYbcdef"},
      {"abcdef", 2, -1, "XY", "aXYbcdef"}, {"abcdef", 5, 10, "", "abcd"},
      {"abc", 4, 2, "XY", "abcXY"},     {"abc", 9, 2, "XY", "abcXY"},
      {"abc", 0, 2, "XY", "XYabc"},     {"", 1, 1, "XY", "XY"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Stuff(c.s, c.start, c.count, c.insertion), c.result)
        << c.s << " " << c.start << " " << c.count;
}

TEST(QdDBFUtil, StrTran) {
  struct Case {
    const char *source, *search, *replace;
    int start, count;
    const char* result;
  };
  // "aaa" with "a" to "aa" gives six letters because the search resumes after the matched source
  // text, not in the replacement. "aaaa" with "aa" finds two matches, not three, since matches do
  // not overlap.
  const Case cases[] = {
      {"a.b.c.d", ".", "--", 2, 2, "a.b--c--d"},
      {"aaa", "a", "aa", 1, 0, "aaaaaa"},
      {"a.b.c.d", ".", "", 0, 0, "abcd"},
      {"a.b.c.d", ".", "-", 1, 1, "a-b.c.d"},
      {"a.b.c.d", ".", "-", 3, -1, "a.b.c-d"},
      {"a.b.c.d", ".", "-", 4, 0, "a.b.c.d"},  // fewer occurrences than Start
      {"abc", "x", "y", 1, 0, "abc"},
      {"abc", "", "y", 1, 0, "abc"},  // empty search
      {"aaaa", "aa", "b", 1, 0, "bb"},
      {"", "a", "b", 1, 0, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(StrTran(c.source, c.search, c.replace, c.start, c.count), c.result)
        << c.source << " '" << c.search << "' " << c.start << " " << c.count;
}

TEST(QdDBFUtil, StrVal) {
  struct Case {
    const char* text;
    long double value;
  };
  // "1.2.3" and "1-2" pass the prefix scan whole, and the conversion then stops at the second
  // point or sign. "1e5" is 1 because the scan ends at the "e".
  const Case cases[] = {
      {"+.5", 0.5L},   {"12abc", 12.0L}, {"  -3.5 kg  ", -3.5L}, {"abc", 0.0L},
      {"", 0.0L},      {"42", 42.0L},    {"-", 0.0L},            {".", 0.0L},
      {"1.2.3", 1.2L}, {"7.", 7.0L},     {"1e5", 1.0L},          {"nan", 0.0L},
      {"-inf", 0.0L},  {"-0.25", -0.25L}, {"+3", 3.0L},          {"1-2", 1.0L},
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(static_cast<double>(StrVal(c.text)), static_cast<double>(c.value))
        << "'" << c.text << "'";
}

TEST(QdDBFUtil, SwapBytes) {
  const std::vector<std::uint8_t> four = {0x12, 0x34, 0x56, 0x78};
  const std::vector<std::uint8_t> minusTwo = {0xFF, 0xFF, 0xFF, 0xFE};
  const std::vector<std::uint8_t> eight = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
  const std::vector<std::uint8_t> minusOne(8, 0xFF);
  EXPECT_EQ(SwapBytes32(four), 0x12345678);
  EXPECT_EQ(SwapBytes32(minusTwo), -2);
  EXPECT_EQ(SwapBytes32(eight), 0x01020304);  // the first four bytes
  EXPECT_EQ(SwapBytes64(eight), 0x0102030405060708LL);
  EXPECT_EQ(SwapBytes64(minusOne), -1);
  // One byte short must raise instead of reading past the span.
  EXPECT_THROW(SwapBytes32(std::span(four).first(3)), ERangeError);
  EXPECT_THROW(SwapBytes64(four), ERangeError);
}

TEST(QdDBFUtil, WaitSecondsRunsTheHookOnlyWhenAsked) {
  int calls = 0;
  SetProcessMessagesHook([&] { ++calls; });
  WaitSeconds(false, 0.002);
  EXPECT_EQ(calls, 0);
  WaitSeconds(true, 0.002);
  // A lower bound only, since the number of slices depends on scheduling; the first pass runs the
  // hook before it sleeps.
  EXPECT_GE(calls, 1);
  // The hook refers to the local calls, so it has to go before this test returns; a later wait in
  // the process would otherwise write to a dead variable.
  SetProcessMessagesHook(nullptr);
  WaitSeconds(true, 0.001);  // no hook set: just waits
  // Zero, negative and NaN return before the clock is read.
  for (double nothing : {0.0, -1.0, std::nan("")}) WaitSeconds(true, nothing);
}

class QdDBFUtilTmp : public ::testing::Test {
 protected:
  void SetUp() override {
    // The marker file reserves a unique name from which the folder name is derived; it is removed
    // only after the folder exists.
    const AnsiString marker = GetTempFileName(GetTempPath(), "QdUtilTest");
    ASSERT_FALSE(marker.empty());
    // The blanks check that a path with spaces is used whole, not cut at the first one.
    folder_ = marker + " dir with blanks";
    std::filesystem::create_directory(folder_);
    std::filesystem::remove(marker);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::string folder_;
};

TEST_F(QdDBFUtilTmp, GetTmpFileNameCreatesAPrivateEmptyFileInTheWholeFolder) {
  // With and without a trailing separator the file must land in the same folder.
  for (const std::string& folder : {folder_, folder_ + "/"}) {
    const AnsiString name = GetTmpFileName(folder);
    ASSERT_FALSE(name.empty()) << folder;
    const std::filesystem::path path(name);
    // Compares the directories themselves, because the two spellings of the folder may give
    // different path texts.
    EXPECT_TRUE(std::filesystem::equivalent(path.parent_path(), folder_)) << name;
    EXPECT_EQ(path.filename().string().rfind("QdT", 0), 0u) << name;
    EXPECT_TRUE(std::filesystem::is_regular_file(path));
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
    const auto perms = std::filesystem::status(path).permissions();
    EXPECT_EQ(perms & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
  const AnsiString a = GetTmpFileName(folder_);
  const AnsiString b = GetTmpFileName(folder_);
  // The first file still exists when the second is requested, so the names cannot be equal.
  EXPECT_NE(a, b);
}

TEST_F(QdDBFUtilTmp, GetTmpFileNameInTheSystemFolderAndFailure) {
  const AnsiString name = GetTmpFileName("SYSTEM_TMP_PATH");
  ASSERT_FALSE(name.empty());
  EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::path(name).parent_path(),
                                          std::filesystem::path(GetTempPath())));
  // This file lies outside the fixture's folder, so TearDown would not remove it; the same goes
  // for the one in the current directory below.
  std::filesystem::remove(name);

  // A folder that does not exist gives an empty name, not an exception.
  EXPECT_EQ(GetTmpFileName(folder_ + "/missing/deeper"), "");

  const AnsiString here = GetTmpFileName("");
  ASSERT_FALSE(here.empty());
  EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::path(here).parent_path(),
                                          std::filesystem::current_path()));
  std::filesystem::remove(here);
}

TEST_F(QdDBFUtilTmp, FileRegionLocksAnswerWithoutRaising) {
  EXPECT_FALSE(LockFileRegion(-1, 0, 1));
  EXPECT_FALSE(UnlockFileRegion(-1, 0, 1));
  const AnsiString name = GetTmpFileName(folder_);
  THandleGuard first(FileOpen(name, fmOpenReadWrite | fmShareDenyNone));
  // A second open of the same file gives a separate lock owner within one process, which the
  // conflict below relies on.
  THandleGuard second(FileOpen(name, fmOpenReadWrite | fmShareDenyNone));
  ASSERT_GT(first.Get(), 0);
  ASSERT_GT(second.Get(), 0);
  // Offset plus length is exactly 2^32, one more than 32 bits can hold, so the end of the range
  // must not wrap to 0.
  ASSERT_TRUE(LockFileRegion(first.Get(), 0xFFFFFFF0u, 16));
  // This is the last byte of the locked range; a wrapped or shortened range would let the second
  // handle have it.
  EXPECT_FALSE(LockFileRegion(second.Get(), 0xFFFFFFFFu, 1));
  EXPECT_TRUE(UnlockFileRegion(first.Get(), 0xFFFFFFF0u, 16));
  EXPECT_TRUE(LockFileRegion(second.Get(), 0xFFFFFFFFu, 1));
}

}  // namespace
