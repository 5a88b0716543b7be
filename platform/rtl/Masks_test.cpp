// The mask matcher: wildcards, sets, case, and refused masks.
#include "platform/rtl/Masks.h"

#include <gtest/gtest.h>

// Runs mask and text pairs through a fresh TMask each, then checks that a malformed mask throws
// from the constructor. The rows pair accepted texts with near misses, and a failing row prints
// its mask and text without stopping the others.
TEST(Masks, MatchesTable) {
  struct Case {
    const char* mask;
    const char* text;
    bool matches;
  };
  // "%" is an ordinary character here. The last row has no "b" to find, so it exercises repeated
  // backtracking.
  const Case cases[] = {
      {"AB*", "ABC", true},       {"AB*", "AB", true},         {"AB*", "XAB", false},
      {"ab*", "ABZ", true},       {"AB%", "AB%", true},        {"AB%", "ABC", false},
      {"*", "", true},            {"", "", true},              {"", "A", false},
      {"?", "", false},           {"?", "A", true},            {"A?C", "ABC", true},
      {"A?C", "AC", false},       {"*B*", "ABC", true},        {"*B*", "AC", false},
      {"*.txt", "a.b.txt", true}, {"*.txt", "a.txt.bak", false}, {"[AB]*", "Bola", true},
      {"[AB]*", "Casa", false},   {"[a-c]x", "Bx", true},      {"[a-c]x", "dx", false},
      {"[!a-c]x", "dx", true},    {"[!a-c]x", "ax", false},    {"\xE9*", "\xC9t\xE9", true},
      {"**a**", "a", true},       {"*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
  };
  for (const Case& c : cases) EXPECT_EQ(TMask(c.mask).Matches(c.text), c.matches) << c.mask << " ~ " << c.text;
}

TEST(Masks, UnclosedSetIsRefused) {
  try {
    TMask mask("AB[cd");
    FAIL() << "accepted";
  } catch (const EMaskException& e) {
    // The position counts from 1 and points at the opening "[", not at the end of the mask.
    EXPECT_EQ(e.Message(), "'AB[cd' is an invalid mask at (3)");
  }
}
