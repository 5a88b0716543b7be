/*
 * Checks the codec in both directions: the round trip of the byte values through UTF-8, fixed
 * samples, and the number of question marks for input that cannot be encoded.
 */
#include "platform/os/Win1252Codec.h"

#include <gtest/gtest.h>

namespace {

TEST(Win1252Codec, EveryByteRoundTripsThroughUtf8) {
  std::string all;
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(qd::Utf8ToWin1252Text(qd::Win1252ToUtf8Text(all)), all);
  EXPECT_EQ(qd::Win1252ToUtf8Text("\x80\xE9"), "\xE2\x82\xAC\xC3\xA9");
  EXPECT_EQ(qd::Win1252ToUtf16("\x80\xE9"), u"\u20AC\u00E9");
}

TEST(Win1252Codec, MalformedOrForeignUtf8BecomesQuestionMarks) {
  struct Case {
    std::string utf8;
    std::string ansi;
  };
  // Malformed input costs one mark per bad byte, but a well-formed character outside the code page
  // costs one mark in total.
  const Case cases[] = {
      {"\xC3", "?"},                    // cut short
      {"\xC3\x28", "?("},               // bad continuation
      {"\xC0\xAF", "??"},               // overlong '/'
      {"\xED\xA0\x80", "???"},          // surrogate
      {"\xE4\xB8\xAD", "?"},            // a character the code page lacks
      {"\xF0\x9F\x98\x80x", "?x"},
      {"\xFF", "?"},
  };
  for (const auto& c : cases) EXPECT_EQ(qd::Utf8ToWin1252Text(c.utf8), c.ansi) << c.utf8;
}

}  // namespace
