// The filter-expression parser: the filter data of small expressions, read back by hand, and
// the texts it refuses.
#include "platform/db/ExprParser.h"

#include <gtest/gtest.h>

#include "platform/db/DataSet_testing.h"

using namespace exprdata;

namespace {

// One decoded node: two 32-bit words, then 16-bit operands. An operand that refers to another node
// is a byte offset from the start of the node area, not from the start of the data, so it can go
// straight back into Node as its at argument.
struct NodeView {
  std::uint32_t cls, op;
  std::vector<std::uint16_t> operands;
};

class ExprParserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = std::make_unique<qd::testing::MockDataSet>(qd::testing::IdNameFields());
    data_->Open();
  }
  std::vector<std::uint8_t> Compile(const char* text, TFilterOptions options = {}) {
    return TExprParser(data_.get(), text, options, {poExtSyntax}, "", IdentityFieldMap()).FilterData();
  }
  // The caller must know how many operands the node kind has, as nothing here checks the count;
  // too large a number reads on into the bytes that follow. Operand i sits at at + 8 + 2 * i.
  static NodeView Node(const std::vector<std::uint8_t>& d, std::size_t at, int operands) {
    const qd::Bytes nodes(d.data() + TExprParser::HeaderSize, d.size() - TExprParser::HeaderSize);
    NodeView v{qd::LoadU32LE(nodes, at), qd::LoadU32LE(nodes, at + 4), {}};
    for (int i = 0; i < operands; ++i) v.operands.push_back(qd::LoadU16LE(nodes, at + 8 + 2 * static_cast<std::size_t>(i)));
    return v;
  }
  // The header's word at byte 8 gives where the literals start, and at counts from there. The text
  // is read up to its zero byte.
  static std::string Literal(const std::vector<std::uint8_t>& d, std::size_t at) {
    return reinterpret_cast<const char*>(d.data() + qd::LoadU16LE(d, 8) + at);
  }
  // The parser gets only a raw pointer, so the fixture keeps the dataset alive; each test has its
  // own.
  std::unique_ptr<qd::testing::MockDataSet> data_;
};

}  // namespace

TEST_F(ExprParserTest, LayoutOfAComparison) {
  const auto d = Compile("ID = 12");
  EXPECT_EQ(qd::LoadU16LE(d, 0), 1);           // version
  EXPECT_EQ(qd::LoadU16LE(d, 2), d.size());    // total size
  EXPECT_EQ(qd::LoadU16LE(d, 4), 3);           // nodes
  // A node takes 8 bytes plus 2 per operand: 12 with two operands, 14 with three.
  EXPECT_EQ(qd::LoadU16LE(d, 6), 12 + 12 + 14);  // binary, field, constant
  // The literals follow the 10 header bytes and 38 node bytes, at 48.
  EXPECT_EQ(qd::LoadU16LE(d, 8), 10 + 38);
  const NodeView root = Node(d, 0, 2);
  EXPECT_EQ(root.cls, enBinary);
  EXPECT_EQ(root.op, coEQ);
  const NodeView field = Node(d, root.operands[0], 2);
  EXPECT_EQ(field.cls, enField);
  EXPECT_EQ(field.operands[0], 1);  // field number
  EXPECT_EQ(Literal(d, field.operands[1]), "ID");
  const NodeView constant = Node(d, root.operands[1], 3);
  EXPECT_EQ(constant.cls, enConst);
  EXPECT_EQ(constant.operands[0], ftInteger);
  EXPECT_EQ(constant.operands[1], 4);
}

TEST_F(ExprParserTest, OptionsMakeAStringComparisonAndPrecedenceHolds) {
  const auto d = Compile("name = 'ab*'", {foCaseInsensitive});
  const NodeView root = Node(d, 0, 4);
  EXPECT_EQ(root.cls, enCompare);
  EXPECT_EQ(root.operands[0], 1);  // case flag
  // The asterisk is not counted or stored: 'ab*' gives length 2 and the literal "ab".
  EXPECT_EQ(root.operands[1], 2);  // length compared
  EXPECT_EQ(Literal(d, Node(d, root.operands[3], 3).operands[2]), "ab");
  EXPECT_EQ(Node(Compile("name = 'ab*'", {foNoPartialCompare}), 0, 2).cls, enBinary);
  // OR binds loosest, then AND, then NOT; * before +.
  const auto p = Compile("ID = 1 or not ID = 2 and ID + 2 * 3 > 0");
  // Expected tree: (ID = 1) or ((not (ID = 2)) and ((ID + (2 * 3)) > 0)).
  const NodeView orNode = Node(p, 0, 2);
  EXPECT_EQ(orNode.op, coOR);
  const NodeView andNode = Node(p, orNode.operands[1], 2);
  EXPECT_EQ(andNode.op, coAND);
  EXPECT_EQ(Node(p, andNode.operands[0], 1).op, coNOT);
  const NodeView gt = Node(p, andNode.operands[1], 2);
  EXPECT_EQ(gt.op, coGT);
  const NodeView add = Node(p, gt.operands[0], 2);
  EXPECT_EQ(add.op, coADD);
  EXPECT_EQ(Node(p, add.operands[1], 2).op, coMUL);
}

TEST_F(ExprParserTest, RefusedTexts) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"NAME = 'x", "Missing right quote"},
      {"(ID = 1", "Missing right parenthesis"},
      {"[NAME = 1", "Missing right bracket"},
      {"ID =", "Unexpected end of expression"},
      {"ID = 1 2", "Syntax error in expression at position 8: 2"},
      {"ID # 1", "Syntax error in expression at position 4: # 1"},
      {"NOPE = 1", "Field 'NOPE' not found"},
      {"ID NOT = 1", "Syntax error in expression at position 8: = 1"},
  };
  // Positions in the messages count from 1, and the text quoted after them runs to the end of the
  // expression.
  for (const Case& c : cases) {
    try {
      Compile(c.text);
      // Reached only when Compile did not throw; the failure is not fatal, so the remaining cases
      // still run.
      ADD_FAILURE() << c.text << " accepted";
    } catch (const EDatabaseError& e) {
      EXPECT_EQ(e.Message(), c.message) << c.text;
    }
  }
  // The parentheses balance, so it is the depth of nesting that is refused here.
  std::string deep(300, '(');
  deep += "1" + std::string(300, ')');
  EXPECT_THROW(Compile(deep.c_str()), EDatabaseError);
}
