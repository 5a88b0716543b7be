/*
 * Pins down the single-byte string layer with tables of literal inputs and expected results:
 * conversions between UTF-8, UTF-16 and Windows-1252, then trimming, case mapping and comparison.
 * A loop runs the rows of a table and streams the input into the failure message, so the failing
 * row can be found. The tests share no state. Code-page bytes are written as hex escapes, because
 * a letter typed into this source would stand for its UTF-8 bytes.
 */
#include "platform/rtl/AnsiString.h"

#include <gtest/gtest.h>

namespace {

// The number of question marks matters: a well-formed character outside the page gives one
// whatever its byte length, while the overlong form and the encoded surrogate give one per byte.
TEST(AnsiString, Win1252MapsUtf8LiteralsToCodePageBytes) {
  struct Case {
    const char* utf8;
    std::string ansi;
  } cases[] = {
      {"abc", "abc"},
      {"ç", "\xE7"},
      {"Ç", "\xC7"},
      {"Condomínio", "Condom\xEDnio"},
      {"Prêmios", "Pr\xEAmios"},
      {"€", "\x80"},
      {"Œ", "\x8C"},
      {"Ÿ", "\x9F"},
      {"™", "\x99"},
      {"中", "?"},               // outside the code page
      {"😀", "?"},               // four-byte sequence, one character
      {"\xC3", "?"},             // truncated sequence
      {"\xC0\xAF", "??"},        // overlong form
      {"\xED\xA0\x80", "???"},   // encoded surrogate
  };
  for (const auto& c : cases) EXPECT_EQ(Win1252(c.utf8), c.ansi) << c.utf8;
}

TEST(AnsiString, EveryByteSurvivesTheTripThroughUtf8AndUtf16) {
  std::string all;
  // Appending one byte at a time keeps 0x00 in the string, where a C string literal would end at
  // it.
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  // The trip covers even the five byte values that Windows-1252 leaves unassigned, so those need a
  // reversible mapping too.
  EXPECT_EQ(Win1252(Win1252ToUtf8(all)), all);
  EXPECT_EQ(Utf16ToWin1252(Win1252ToUtf16(all)), all);
  EXPECT_EQ(Win1252ToUtf8("\x80\xE7"), "€ç");
  EXPECT_EQ(Win1252ToUtf16("\x80"), u"\u20AC");
}

TEST(AnsiString, Utf8AndUtf16ConvertWithReplacementOfBadInput) {
  EXPECT_EQ(Utf8ToUtf16("aç€😀"), u"aç€😀");
  EXPECT_EQ(Utf16ToUtf8(u"aç€😀"), "aç€😀");
  // The literal is split because a hex escape swallows all hex digits after it, and b is one.
  EXPECT_EQ(Utf8ToUtf16("a\xFF" "b"), u"a\uFFFDb");
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
  EXPECT_EQ(Utf16ToWin1252(u"x😀y"), "x?y");
}

// Where char is signed, 0xA0 is negative and a signed comparison with 32 would trim it; that row
// keeps the comparison unsigned.
TEST(AnsiString, TrimRemovesCodes32AndBelowOnly) {
  struct Case {
    std::string in, both, left, right;
  } cases[] = {
      {"", "", "", ""},
      {"   ", "", "", ""},
      {" \t\r\nab c\x01 ", "ab c", "ab c\x01 ", " \t\r\nab c"},
      {"\xA0x\xA0", "\xA0x\xA0", "\xA0x\xA0", "\xA0x\xA0"},  // no-break space is a character
      {std::string("\0a\0", 3), "a", std::string("a\0", 2), std::string("\0a", 2)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Trim(c.in), c.both) << c.in;
    EXPECT_EQ(TrimView(c.in), c.both) << c.in;
    EXPECT_EQ(TrimLeft(c.in), c.left) << c.in;
    EXPECT_EQ(TrimRight(c.in), c.right) << c.in;
  }
}

// No single offset pairs all letters: E7 and C7 lie 0x20 apart, 9A and 8A only 0x10, and FF pairs
// with 9F. The plain functions must leave all of these alone.
TEST(AnsiString, CaseMappings) {
  struct Case {
    std::string in, upper, lower, ansiUpper, ansiLower;
  } cases[] = {
      {"abcXYZ09", "ABCXYZ09", "abcxyz09", "ABCXYZ09", "abcxyz09"},
      {"\xE7\xC7", "\xE7\xC7", "\xE7\xC7", "\xC7\xC7", "\xE7\xE7"},  // c cedilla
      {"\xE0\xFE\xC0\xDE", "\xE0\xFE\xC0\xDE", "\xE0\xFE\xC0\xDE", "\xC0\xDE\xC0\xDE", "\xE0\xFE\xE0\xFE"},
      {"\xF7\xD7", "\xF7\xD7", "\xF7\xD7", "\xF7\xD7", "\xF7\xD7"},  // division and multiplication signs
      {"\xDF\xB5", "\xDF\xB5", "\xDF\xB5", "\xDF\xB5", "\xDF\xB5"},  // sharp s and micro have no pair
      {"\x9A\x9C\x9E\xFF", "\x9A\x9C\x9E\xFF", "\x9A\x9C\x9E\xFF", "\x8A\x8C\x8E\x9F", "\x9A\x9C\x9E\xFF"},
      {"\x8A\x8C\x8E\x9F", "\x8A\x8C\x8E\x9F", "\x8A\x8C\x8E\x9F", "\x8A\x8C\x8E\x9F", "\x9A\x9C\x9E\xFF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UpperCase(c.in), c.upper) << Win1252ToUtf8(c.in);
    EXPECT_EQ(LowerCase(c.in), c.lower) << Win1252ToUtf8(c.in);
    EXPECT_EQ(AnsiUpperCase(c.in), c.ansiUpper) << Win1252ToUtf8(c.in);
    EXPECT_EQ(AnsiLowerCase(c.in), c.ansiLower) << Win1252ToUtf8(c.in);
  }
  EXPECT_EQ(AnsiUpperChar('\xE7'), '\xC7');
  EXPECT_EQ(AnsiLowerChar('\xC7'), '\xE7');
}

int Sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

// SameText has no column of its own because it must hold exactly when text is 0.
TEST(AnsiString, Comparisons) {
  struct Case {
    std::string a, b;
    int str, text;
  } cases[] = {
      {"", "", 0, 0},
      {"a", "", 1, 1},
      {"abc", "abd", -1, -1},
      {"ABC", "abc", -1, 0},
      {"ab", "abc", -1, -1},
      {"\xE7", "z", 1, 1},        // bytes are unsigned
      {"\xE7", "\xC7", 1, 1},     // case-insensitivity is ASCII only
      {"a_", "A_", 1, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Sign(CompareStr(c.a, c.b)), c.str) << c.a << " / " << c.b;
    EXPECT_EQ(Sign(CompareText(c.a, c.b)), c.text) << c.a << " / " << c.b;
    EXPECT_EQ(SameText(c.a, c.b), c.text == 0) << c.a << " / " << c.b;
  }
}

}  // namespace

namespace {

// File names come back from the system as UTF-8 of any quality.
TEST(AnsiString, MalformedOrForeignUtf8BecomesQuestionMarks) {
  struct Case {
    std::string utf8;
    std::string ansi;
  };
  const Case cases[] = {
      {"\xC3", "?"},                    // cut short
      {"\xC3\x28", "?("},               // bad continuation
      {"\xE4\xB8\xAD", "?"},            // a character the code page lacks
      {"\xF0\x9F\x98\x80x", "?x"},
      {"\xFF", "?"},
  };
  // In C3 28 only the lead byte is lost: 28 is no continuation, so it is read again as the
  // parenthesis it is.
  for (const auto& c : cases) EXPECT_EQ(Win1252(c.utf8), c.ansi) << c.utf8;
  // Overlong forms and surrogates never decode to a character.
  for (const char* bad : {"\xC0\xAF", "\xED\xA0\x80"}) {
    const AnsiString got = Win1252(bad);
    // C0 AF is the overlong spelling of '/', so a lenient decoder would put a path separator into
    // a file name here.
    EXPECT_EQ(got.find('/'), AnsiString::npos);
    EXPECT_EQ(got.find_first_not_of('?'), AnsiString::npos) << got;
  }
}

}  // namespace
