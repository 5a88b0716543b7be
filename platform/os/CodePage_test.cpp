/*
 * Checks the code page translation with known byte pairs and with rules that must hold over the
 * whole byte range. The pairs fix the values in both directions, the loops cover ASCII and the
 * round trip, and the last test covers the buffer form's in-place use and length check.
 */
#include "platform/os/CodePage.h"

#include <gtest/gtest.h>

#include <array>

namespace {

struct Pair {
  unsigned char ansi;
  unsigned char oem;
  const char* what;
};

// Windows-1252 against code page 850.
const Pair kPairs[] = {
    {0xE9, 0x82, "e acute"},   {0xC9, 0x90, "E acute"},   {0xE7, 0x87, "c cedilla"},
    {0xC7, 0x80, "C cedilla"}, {0xE3, 0xC6, "a tilde"},   {0xC3, 0xC7, "A tilde"},
    {0xF5, 0xE4, "o tilde"},   {0xE1, 0xA0, "a acute"},   {0xFA, 0xA3, "u acute"},
    {0xEA, 0x88, "e circumflex"}, {0xF4, 0x93, "o circumflex"}, {0xFC, 0x81, "u diaeresis"},
    {0xDF, 0xE1, "sharp s"},   {0xBA, 0xA7, "masculine ordinal"}, {0xAA, 0xA6, "feminine ordinal"},
};

TEST(CodePage, AccentedLettersRoundTrip) {
  for (const auto& p : kPairs) {
    EXPECT_EQ(static_cast<unsigned char>(AnsiToOemChar(static_cast<char>(p.ansi))), p.oem) << p.what;
    EXPECT_EQ(static_cast<unsigned char>(OemToAnsiChar(static_cast<char>(p.oem))), p.ansi) << p.what;
  }
  // The escapes are Windows-1252 bytes; 0xED is not among the pairs above, so the round trip
  // covers it as well.
  const AnsiString text = "Condom\xEDnio S\xC3O Jo\xE3o \xC7\xE9u";
  EXPECT_EQ(OemToAnsi(AnsiToOem(text)), text);
}

TEST(CodePage, AsciiStaysAndMissingCharactersBecomeQuestionMarks) {
  for (int b = 0; b < 128; ++b)
    EXPECT_EQ(AnsiToOemChar(static_cast<char>(b)), static_cast<char>(b)) << b;
  EXPECT_EQ(AnsiToOemChar('\x80'), '?');  // euro sign
  EXPECT_EQ(OemToAnsiChar('\xC4'), '?');  // box drawing
  // Every character that has a counterpart comes back as it was.
  for (int b = 128; b < 256; ++b) {
    const char oem = AnsiToOemChar(static_cast<char>(b));
    // The real question mark is 0x3F, below this loop's range, so '?' here means that there is no
    // counterpart and nothing to translate back.
    if (oem != '?') {
      EXPECT_EQ(static_cast<unsigned char>(OemToAnsiChar(oem)), b) << b;
    }
  }
}

TEST(CodePage, BuffersInPlaceAndTooShortDestination) {
  std::array<char, 3> buf = {'\xE9', 'a', '\xC7'};
  // The same array is source and destination: 0xE9 becomes 0x82, 'a' stays and 0xC7 becomes 0x80.
  ASSERT_TRUE(AnsiToOemBuff(buf, buf));
  EXPECT_EQ(buf, (std::array<char, 3>{'\x82', 'a', '\x80'}));
  ASSERT_TRUE(OemToAnsiBuff(buf, buf));
  EXPECT_EQ(buf, (std::array<char, 3>{'\xE9', 'a', '\xC7'}));
  std::array<char, 2> small = {'x', 'y'};
  EXPECT_FALSE(AnsiToOemBuff(buf, small));
  // Not even the two bytes that would have fitted are written.
  EXPECT_EQ(small, (std::array<char, 2>{'x', 'y'}));
}

}  // namespace
