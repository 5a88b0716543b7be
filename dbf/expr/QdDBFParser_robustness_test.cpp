// The fuzz target's body over a fixed corpus and seeded random texts, so that every plain
// test run also checks that no text crashes the engine, escapes as a foreign exception or
// compiles to another key width the second time.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "dbf/expr/QdDBFParser_testing.h"

namespace {

// FuzzExpression takes the mode from the first byte and the text from the rest, and returns ""
// when its checks hold. The mode is printed as int because a uint8_t would be streamed as a
// character.
void RunText(std::uint8_t mode, const AnsiString& text) {
  std::vector<std::uint8_t> bytes{mode};
  bytes.insert(bytes.end(), text.begin(), text.end());
  EXPECT_EQ(qdtest::FuzzExpression(bytes.data(), bytes.size()), "") << int{mode} << " " << text;
}

// CompileAndEvaluate sets B to 0 and BIG to INT64_MIN, so seeds such as "a / b" and "big * big *
// big" meet division by zero and values far outside the integer range.
TEST(QdDBFParserRobustness, SeedTextsInEveryMode) {
  const char* seeds[] = {
      "apolice+item", "UPPER(name) + DTOS(born)", "a = 1 OR b / 0 = 1", "name = 'SMI*'",
      "STRZERO(big, 30)", "STR(qty, 20, 18)", "big * big * big", "SPACE(65535) + SPACE(65535)",
      "IIF(flag, a, name)", "SUBSTR(name, -5, 3)", "STUFF(name, 100, -3, 'x')",
      "STRTRAN(name, '', 'x', -1, -1)", "a IN (1, 2,)", "count(*)", "GETDATE()",
      "YEAR(big)", "DTOS(born - 1e300)", "LEFT(name, -2147483648)", "born + 1e308",
      "STR(1e308, 40, 5)", "STR(-1e-308, 5, 3)", "a / b", "VAL('1e999')", "n5 + big",
      "MIN(name) + 'x'", "/* x */ a", "[", "'", "((((", "a IS NOT NULL AND !flag",
      "STRTRAN(STRTRAN(SPACE(65535), ' ', SPACE(65535)), ' ', SPACE(65535))",
      "STRTRAN(SPACE(65535), '', SPACE(65535))", "SUM(a) > 0", "1 + 2", "'x'", "flag",
  };
  // The mode counter is an int: a uint8_t would wrap from 255 to 0 and the loop would not end.
  for (const char* s : seeds)
    for (int mode = 0; mode < 256; ++mode) RunText(static_cast<std::uint8_t>(mode), s);
}

// Whole tokens get past the scanner more often than random bytes do. Function names carry their
// opening parenthesis, so unclosed calls are common.
TEST(QdDBFParserRobustness, RandomTokenSequences) {
  const char* pieces[] = {"a",  "b",  "name", "born", "big",   "qty", "flag", "memo", "1",
                          "-1", "0",  "1e9",  "'x'",  "\"y*\"", "(",   ")",    ",",    "+",
                          "-",  "*",  "/",    "=",    "<>",    "<",   ">=",   "AND",  "OR",
                          "NOT", "!", "IN",   "LIKE", "IS NULL", ".T.", "NULL", "UPPER(",
                          "STR(", "STRZERO(", "IIF(", "SUBSTR(", "DTOS(", "SPACE(", "LEFT(",
                          "VAL(", "SUM(", "YEAR(", "DATE(", "TIME(", "STUFF(", "STRTRAN("};
  // The fixed seed repeats the same texts on each run with the same standard library, so a failure
  // can be reproduced.
  std::mt19937 rng(20240305);
  std::uniform_int_distribution<std::size_t> piece(0, std::size(pieces) - 1);
  std::uniform_int_distribution<int> length(1, 12);
  std::uniform_int_distribution<int> mode(0, 255);
  for (int i = 0; i < 20000; ++i) {
    AnsiString text;
    for (int n = length(rng); n > 0; --n) {
      text += pieces[piece(rng)];
      // The blank keeps neighbours apart; without it "a" and "b" would merge into the name "ab".
      text += ' ';
    }
    RunText(static_cast<std::uint8_t>(mode(rng)), text);
  }
}

TEST(QdDBFParserRobustness, RandomBytes) {
  std::mt19937 rng(7);
  // The distribution works on int because the standard does not allow a byte type there.
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> length(0, 40);
  for (int i = 0; i < 5000; ++i) {
    // The length includes the mode byte, so 0 and 1 both give an empty text.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length(rng)));
    for (auto& b : bytes) b = static_cast<std::uint8_t>(byte(rng));
    EXPECT_EQ(qdtest::FuzzExpression(bytes.data(), bytes.size()), "");
  }
}

}  // namespace
