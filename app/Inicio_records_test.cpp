/*
 * Tests the date and length checks and the combination counters through the form's own methods.
 * The harness supplies a clock that can be set, so the year limit gives the same result on any
 * day, and it collects message boxes for comparison. The counters are globals shared by all tests,
 * so those that count call ResetCombinations first.
 */
#include <gtest/gtest.h>

#include "app/Inicio_testing.h"

namespace {

using qd::testing::WindowHarness;

TEST(RecordTests, DataValidaAgainstAFixedClock) {
  WindowHarness h;  // today is 21/12/2026
  // The box flag separates the two kinds of refusal: 20230230 reaches the calendar and shows a
  // message, 20320101 is beyond 2026 + 5 and does not. One literal is split after \xB0 because a
  // hex escape would swallow the digits that follow.
  struct Case {
    const char* value;
    bool valid;
    bool box;
  } cases[] = {
      {"20240229", true, false},   {"20230229", false, true},  {"20230230", false, true},
      {"20231301", false, true},   {"20230001", false, true},  {"20230100", false, true},
      {"18991231", false, false},  {"19000101", true, false},  {"20311231", true, false},
      {"20320101", false, false},  {"        ", false, false}, {"2023 101", false, false},
      {"+2023101", false, false},  {"2023-1-1", false, false}, {"2023", false, false},
      {"202301", false, false},    {"", false, false},         {"20230115xyz", true, false},
      {"00000000", false, false},  {"2023021", true, false},   {"2023023", true, false},
      {"20232", false, false},     {"2023130", false, true},
      // Bytes just beside the digits, at each end of the eight.
      {"2023010:", false, false},  {"/0230101", false, false}, {"2023\xB0" "101", false, false},
      {"20230109", true, false},   {"99991231", false, false}, {"2023010\x39", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // Drops the box of the previous row, which would otherwise be counted again.
    h.requests.clear();
    EXPECT_EQ(h.form->DataValida(c.value), c.valid);
    auto boxes = h.Boxes();
    if (c.box) {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0], Win1252("Data Inválida : ") + c.value);
    } else {
      EXPECT_TRUE(boxes.empty());
    }
  }
}

TEST(RecordTests, TheYearLimitMovesWithTheClock) {
  WindowHarness h;
  EXPECT_FALSE(h.form->DataValida("20350101"));  // 2026 + 9
  h.SetClock(EncodeDate(2030, 1, 1));
  EXPECT_TRUE(h.form->DataValida("20350101"));   // this year + 5
  EXPECT_FALSE(h.form->DataValida("20360101"));  // this year + 6
  // The clock goes back by one day here, so the remembered year must be renewed on any change of
  // date, not only on a later one.
  h.SetClock(EncodeDate(2029, 12, 31));
  EXPECT_FALSE(h.form->DataValida("20350101"));  // the day before, a year less
}

TEST(RecordTests, TamanhoExatoTrimsBeforeCounting) {
  WindowHarness h;
  EXPECT_TRUE(h.form->TamanhoExato("  abc \t", 3));
  EXPECT_FALSE(h.form->TamanhoExato("abcd", 3));
  // Nothing is left after trimming, so the length is 0.
  EXPECT_TRUE(h.form->TamanhoExato("   ", 0));
  EXPECT_TRUE(h.form->TamanhoExato("", 0));
}

TEST(RecordTests, EachCombinationAndItsNearMisses) {
  WindowHarness h;
  struct Case {
    int tipo, classe, cobertura, k;  // k 0: no counter
  } cases[] = {
      {1, 0, 170, 1},   {2, 3, 170, 0},   {1, 7, 180, 2},   {2, 3, 180, 2},  {2, 4, 180, 0},
      {3, 3, 180, 0},   {1, 0, 210, 3},   {2, 3, 290, 4},   {1, 0, 360, 5},  {2, 3, 630, 6},
      {1, 0, 640, 7},   {2, 3, 640, 0},   {1, 0, 670, 8},   {2, 3, 790, 9},  {1, 0, 800, 10},
      {3, 0, 800, 10},  {2, 3, 800, 0},   {1, 0, 810, 11},  {2, 3, 890, 12}, {1, 0, 910, 13},
      {2, 3, 920, 14},  {1, 0, 860, 15},  {2, 3, 860, 0},   {1, 0, 870, 16}, {2, 0, 930, 17},
      {3, 0, 930, 17},  {1, 0, 930, 0},   {1, 0, 1060, 18}, {2, 3, 1060, 18}, {2, 99, 1060, 0},
      {1, 99, 9999, 0}, {0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.tipo << "/" << c.classe << "/" << c.cobertura);
    // Without this, each row would add to the counts of the rows before it.
    ResetCombinations();
    h.form->ContaRiscos(c.tipo, c.classe, c.cobertura);
    h.form->ContaSinistros(c.tipo, c.classe, c.cobertura);
    // The second claims call makes the expected counts differ, 1 for risks and 2 for claims, so
    // mixed-up arrays would show.
    h.form->ContaSinistros(c.tipo, c.classe, c.cobertura);
    // All slots are read, which also proves that no other counter moved.
    for (int k = 1; k <= 18; ++k) {
      EXPECT_EQ(ContRiscos[k], k == c.k ? 1 : 0) << "risks counter " << k;
      EXPECT_EQ(ContSinistros[k], k == c.k ? 2 : 0) << "claims counter " << k;
    }
  }
  EXPECT_EQ(Criticas[1], "Tipo=1; Cobertura=170");
  EXPECT_EQ(Criticas[18], "(Tipo=1,2;Classe=*,03);Cob=1060");
  EXPECT_THROW(ContRiscos[0], ERangeError);
  EXPECT_THROW(ContRiscos[19], ERangeError);
}

TEST(RecordTests, ACounterRaisesInsteadOfWrapping) {
  WindowHarness h;
  ResetCombinations();
  // The largest 32-bit value: one more has to raise, and the counter must still hold it
  // afterwards.
  ContRiscos[1] = 2147483647;
  EXPECT_THROW(h.form->ContaRiscos(1, 0, 170), EIntOverflow);
  EXPECT_EQ(ContRiscos[1], 2147483647);
}

}  // namespace
