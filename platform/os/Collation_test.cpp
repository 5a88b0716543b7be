#include "platform/os/Collation.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

struct Order {
  const char* a;  // Windows-1252
  const char* b;
  int result;     // CompareStringA's 1, 2 or 3
};

const Order kCaseSensitive[] = {
    {"abc", "abd", CSTR_LESS_THAN},
    {"a", "B", CSTR_LESS_THAN},            // letters first, case after
    {"B", "a", CSTR_GREATER_THAN},
    {"a", "A", CSTR_LESS_THAN},
    {"e", "\xE9", CSTR_LESS_THAN},         // e before e acute ...
    {"\xE9", "f", CSTR_LESS_THAN},         // ... and e acute before f
    {"Cao", "\xC7\xE3o", CSTR_LESS_THAN},
    {"\xC7\xE3o", "Cbo", CSTR_LESS_THAN},
    {"", "a", CSTR_LESS_THAN},
    {"10", "9", CSTR_LESS_THAN},
    {"same", "same", CSTR_EQUAL},
    {"", "", CSTR_EQUAL},
    // The collation ignores control characters; the bytes still tell the texts apart.
    {"a\x01" "b", "ab", CSTR_LESS_THAN},
    {"ab", "a\x01" "b", CSTR_GREATER_THAN},
    {"a\x7F", "a", CSTR_GREATER_THAN},
    {"x\x81", "x\x8D", CSTR_LESS_THAN},
};

const Order kIgnoreCase[] = {
    {"abc", "ABC", CSTR_EQUAL},
    {"\xE9t\xE9", "\xC9T\xC9", CSTR_EQUAL},
    {"abc", "ABD", CSTR_LESS_THAN},
    {"e", "\xC9", CSTR_LESS_THAN},         // accents still count
    {"a\x01", "A", CSTR_GREATER_THAN},
    {"Z", "a", CSTR_GREATER_THAN},
};

TEST(Collation, DefaultLocaleOrderAndEqualOnlyForEqualBytes) {
  for (std::uint32_t locale : {LOCALE_USER_DEFAULT, 1046u}) {
    for (const auto& c : kCaseSensitive)
      EXPECT_EQ(CompareStringA(locale, 0, c.a, c.b), c.result)
          << locale << ": " << c.a << " vs " << c.b;
  }
}

TEST(Collation, IgnoreCase) {
  for (std::uint32_t locale : {LOCALE_USER_DEFAULT, 1046u}) {
    for (const auto& c : kIgnoreCase)
      EXPECT_EQ(CompareStringA(locale, NORM_IGNORECASE, c.a, c.b), c.result)
          << locale << ": " << c.a << " vs " << c.b;
  }
}

TEST(Collation, WideFormAndShortForm) {
  EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, 0, u"\u00E9", u"f"), CSTR_LESS_THAN);
  EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, 0, u"a\u0001", u"a"), CSTR_GREATER_THAN);
  EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, u"\u00C9", u"\u00E9"), CSTR_EQUAL);
  EXPECT_EQ(LocaleCompare("a", "B"), -1);
  EXPECT_EQ(LocaleCompare("abc", "ABC", true), 0);
  EXPECT_EQ(LocaleCompare("abc", "ABC"), -1);
}

// Identical texts are answered without the collation: an unknown locale must still answer 0,
// whichever locale was asked before it.
TEST(Collation, UnknownLocaleAnswersZero) {
  EXPECT_EQ(CompareStringA(0xFFFFFu, 0, "a", "b"), 0);
  EXPECT_EQ(CompareStringW(0xFFFFFu, 0, u"a", u"b"), 0);
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(CompareStringA(LOCALE_USER_DEFAULT, 0, "same", "same"), CSTR_EQUAL);
    EXPECT_EQ(CompareStringA(0xFFFFFu, 0, "same", "same"), 0);
    EXPECT_EQ(CompareStringW(0xFFFFFu, NORM_IGNORECASE, u"same", u"same"), 0);
    EXPECT_EQ(CompareStringA(1046u, NORM_IGNORECASE, "same", "SAME"), CSTR_EQUAL);
  }
}

// Short texts are widened on the stack, long ones on the heap: both give the order of the
// wide form, the bytes 0x80..0x9F included.
TEST(Collation, NarrowTextsOrderAsTheirWideForm) {
  const std::string tail(70, 'x');
  const std::pair<std::string, std::string> cases[] = {
      {"abc", "abd"},
      {"", "E"},  // euro sign
      {"" "a", "Sa"},  // S caron
      {"", "oe"},
      {tail + "a", tail + "b"},
      {tail + "é", tail + "f"},
      {"a" + tail, "B" + tail},
      {std::string(64, 'q') + "a", std::string(64, 'q') + "B"},
  };
  for (const auto& [a, b] : cases) {
    SCOPED_TRACE(a + " vs " + b);
    for (std::uint32_t flags : {0u, NORM_IGNORECASE}) {
      const int wide = CompareStringW(LOCALE_USER_DEFAULT, flags, Win1252ToUtf16(a), Win1252ToUtf16(b));
      EXPECT_EQ(CompareStringA(LOCALE_USER_DEFAULT, flags, a, b), wide);
      EXPECT_EQ(CompareStringA(LOCALE_USER_DEFAULT, flags, b, a), 4 - wide);
    }
  }
}

}  // namespace
