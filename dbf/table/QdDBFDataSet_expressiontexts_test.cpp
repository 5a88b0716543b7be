// Expression texts as the table and its indexes compile them: key and FOR texts an index
// cannot be built from are refused before the file is touched, each with its own message (a
// key whose width follows its value, a text its header field cannot hold, nesting beyond the
// one limit every compiled expression has), and a filter that holds no expression is none.
#include <gtest/gtest.h>

#include <string>

#include "dbf/table/QdDBFDataSet.h"
#include "dbf/table/QdDBFDataSet_index_testing.h"

using namespace qdtest;

namespace {

// NAME C(4), NUM N(6), DAY D, FLAG L, A C(1).
class NTXKeyTexts : public ::testing::Test {
 protected:
  void SetUp() override {
    t.Open({Desc32("NAME", 'C', 4), Desc32("NUM", 'N', 6), Desc32("DAY", 'D', 8),
            Desc32("FLAG", 'L', 1), Desc32("A", 'C', 1)},
           {" ABCD    12" "20240517" "T" "x", " WXYZ  1234" "20231231" "F" "y"});
  }

  // The message of a build of Key (and For) into k.ntx, which must stay as it was when the
  // build is refused.
  std::string Refusal(const std::string& Key, const std::string& For = {}) {
    const std::string file = t.dir.Path("k.ntx");
    WriteBytes(file, {'o', 'l', 'd'});
    auto* index = static_cast<TQdNTXIndex*>(t.table.Indexes()->Add("k" + std::to_string(++n_)));
    index->SetNTXFileName(file);
    const std::string message = MessageOf([&] {
      index->SetKeyExpresion(Key);
      index->SetForExpresion(For);
      qd::ntx::BuildIndex(*index, false, qd::ntx::kPreSorterBlockSize, false);
    });
    if (message != "(no exception)") {
      EXPECT_EQ(ReadBytes(file), (ByteVec{'o', 'l', 'd'})) << Key;
    }
    return message;
  }

  IndexedTable t;
  int n_ = 0;
};

std::string Nested(int Depth, const std::string& Inner) {
  return std::string(static_cast<std::size_t>(Depth), '(') + Inner +
         std::string(static_cast<std::size_t>(Depth), ')');
}

}  // namespace

TEST_F(NTXKeyTexts, AKeyWhoseWidthFollowsItsValueIsRefused) {
  const struct {
    const char* key;
    bool refused;
  } rows[] = {
      {"UPPER(NUM)", true},          {"LOWER(DAY)", true},
      {"NAME + UPPER(FLAG)", true},  {"ANSIUPPER(NUM + 1)", true},
      {"UPPER(NAME)", false},        {"UPPER(STR(NUM))", false},
      {"UPPER(DTOS(DAY)) + NAME", false}, {"UPPER(SUBSTR(NAME, 1, 2))", false},
  };
  for (const auto& r : rows)
    EXPECT_EQ(Refusal(r.key), r.refused ? "TQdNTXIndex.CreateIndex: Key expression \"" +
                                              std::string(r.key) + "\" has no fixed width"
                                        : "(no exception)")
        << r.key;
  // A key of no width at all keeps its own refusal.
  EXPECT_EQ(Refusal("TRIM(A)"), "TQdNTXIndex.CreateIndex: A key of 0 bytes does not fit an NTX page");
}

TEST_F(NTXKeyTexts, NestingHasOneLimitAndOneMessageWhereverAnExpressionIsCompiled) {
  // The whole expression is the first of the 256 levels, each parenthesis one more.
  EXPECT_EQ(Refusal(Nested(256, "A")), "Expression nested too deeply");
  EXPECT_EQ(Refusal("NAME", Nested(256, "FLAG")), "Expression nested too deeply");
  const auto filter = [&](const std::string& Text) {
    return MessageOf([&] {
      t.table.SetFiltered(false);
      t.table.SetFilter(Text);
      t.table.SetFiltered(true);
    });
  };
  EXPECT_EQ(filter(Nested(256, "FLAG")), "Expression nested too deeply");
  EXPECT_EQ(filter(Nested(255, "FLAG")), "(no exception)");
  EXPECT_EQ(RecNos(t.table), (std::vector<int>{1}));
  t.table.SetFiltered(false);
  t.table.SetFilter("");
  // 127 levels around a field fit the limit; what the header cannot hold is the text.
  EXPECT_EQ(Refusal(Nested(127, "A")), "(no exception)");
  EXPECT_EQ(Refusal(Nested(127, "NAME")),
            "TQdNTXIndex.CreateIndex: Key expression is longer than 255 characters");
  EXPECT_EQ(Refusal("NAME", Nested(127, "FLAG")),
            "TQdNTXIndex.CreateIndex: FOR expression is longer than 255 characters");
}

// A filter of blanks, or of a comment alone, is no condition: every record shows, as with an
// empty filter.
TEST(TableFilter, AFilterOfBlanksIsNoFilter) {
  IndexedTable t;
  t.Open({Desc32("NAME", 'C', 4)}, {" ABCD", " WXYZ", " EFGH"});
  for (const char* text : {"", "   ", " /* none */ ", "NAME = 'WXYZ'"}) {
    SCOPED_TRACE(std::string("'") + text + "'");
    t.table.SetFilter(text);
    t.table.SetFiltered(true);
    EXPECT_EQ(RecNos(t.table).size(), *text == 'N' ? 1u : 3u);
    t.table.SetFiltered(false);
  }
}
