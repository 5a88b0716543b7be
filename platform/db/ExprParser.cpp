// The filter-expression parser: a lexer, a recursive-descent grammar building a small tree,
// and the writer of the filter data.
#include "platform/db/ExprParser.h"

#include <bit>
#include <cmath>
#include <limits>
#include <memory>

#include "platform/db/DBConsts.h"
#include "platform/db/DataSet.h"
#include "platform/rtl/CheckedInt.h"
#include "platform/rtl/SysUtils.h"

// Turns filter text into filter data in two passes. Constructing the Parser reads the first token;
// ParseAll then descends from Or to Primary, each level pulling tokens through Next and adding
// nodes to one shared vector, and answers the root's index. The TExprParser constructor walks the
// tree from that root, fixes the offset of each node it reaches, and only then writes the nodes,
// gathering names and constants in a literal area on the way. Syntax errors go through
// DatabaseError. IdentityFieldMap supplies a map that leaves the types of constants as they are.
TFieldMap IdentityFieldMap() {
  TFieldMap map{};
  for (std::size_t i = 0; i < map.size(); ++i) map[i] = static_cast<TFieldType>(i);
  return map;
}

using namespace exprdata;

namespace {

enum class Tok { End, Number, Text, Name, Symbol };

struct Token {
  Tok kind = Tok::End;
  AnsiString text;  // the symbol, the name, the text's value or the number's digits
  // Offset of the token's first character, an opening quote or bracket included; IsKeyword and
  // Primary look at that character to tell a delimited name from a plain one.
  std::size_t at = 0;
};

// A node of the tree before it is written; operands that are nodes are indices into the tree.
struct Node {
  Node(TExprNodeClass c, TCANOperator o, std::vector<int> ch) : cls(c), op(o), children(std::move(ch)) {}
  TExprNodeClass cls;
  TCANOperator op;
  // A child of -1 means no node and is written as NoNode: the end of a list, or an empty argument
  // or IN list.
  std::vector<int> children;          // node operands
  // A length of 0 is stored when the constant had no trailing "*" to strip.
  std::uint16_t caseFlag = 0, length = 0;  // enCompare
  AnsiString name;                    // enField, enFunc
  int fieldNo = 0;
  TFieldType type = ftUnknown;        // enConst
  std::vector<std::uint8_t> value;    // enConst data
};

// Works with one token of lookahead: a grammar method starts with token_ on the first token of its
// construct and returns with token_ on the first token after it. A new rule must keep to this, or
// its callers will test the wrong token.
class Parser {
 public:
  Parser(TDataSet* DataSet, const AnsiString& Text, TFilterOptions Options, const TFieldMap& Map)
      : data_set_(DataSet), text_(Text), options_(Options), map_(Map) {
    Next();
  }

  std::vector<Node>& Nodes() { return nodes_; }

  int ParseAll() {
    const int root = Or();
    // The grammar stops at the first token it cannot use, so leftovers are caught here: in "A = 1
    // = 2" the comparison ends after 1 and the second "=" is reported.
    if (token_.kind != Tok::End) Unexpected();
    return root;
  }

 private:
  // ---- lexer ----
  void Next() {
    const std::string_view s = text_;
    while (pos_ < s.size() && static_cast<unsigned char>(s[pos_]) <= ' ') ++pos_;
    // The fresh token has kind End, so returning at the end of the text needs no further marking.
    token_ = Token{};
    token_.at = pos_;
    if (pos_ >= s.size()) return;
    const char c = s[pos_];
    if (c == '\'') {
      token_.kind = Tok::Text;
      for (++pos_;; ++pos_) {
        if (pos_ >= s.size()) DatabaseError("Missing right quote");
        if (s[pos_] == '\'') {
          // A doubled quote adds one quote and the text goes on: 'it''s' yields it's. A single
          // quote ends it.
          if (pos_ + 1 < s.size() && s[pos_ + 1] == '\'') {
            token_.text += '\'';
            ++pos_;
            continue;
          }
          ++pos_;
          break;
        }
        token_.text += s[pos_];
      }
    } else if (c == '[' || c == '"') {
      const char close = c == '[' ? ']' : '"';
      // The first closing character ends the name; unlike in texts, doubling it has no meaning.
      const std::size_t end = s.find(close, pos_ + 1);
      if (end == std::string_view::npos) DatabaseError(c == '[' ? "Missing right bracket" : "Missing right quote");
      token_.kind = Tok::Name;
      token_.text = AnsiString(s.substr(pos_ + 1, end - pos_ - 1));
      pos_ = end + 1;
    } else if ((c >= '0' && c <= '9') || (c == '.' && pos_ + 1 < s.size() && s[pos_ + 1] >= '0' && s[pos_ + 1] <= '9')) {
      token_.kind = Tok::Number;
      const std::size_t start = pos_;
      while (pos_ < s.size() && ((s[pos_] >= '0' && s[pos_] <= '9') || s[pos_] == '.')) ++pos_;
      // The scan is loose: "1.2.3" or "1e" is taken as one token, and the conversion in Primary
      // judges it.
      if (pos_ < s.size() && (s[pos_] == 'e' || s[pos_] == 'E')) {
        ++pos_;
        if (pos_ < s.size() && (s[pos_] == '+' || s[pos_] == '-')) ++pos_;
        while (pos_ < s.size() && s[pos_] >= '0' && s[pos_] <= '9') ++pos_;
      }
      token_.text = AnsiString(s.substr(start, pos_ - start));
    } else if (IsNameChar(c, true)) {
      token_.kind = Tok::Name;
      const std::size_t start = pos_;
      while (pos_ < s.size() && IsNameChar(s[pos_], false)) ++pos_;
      token_.text = AnsiString(s.substr(start, pos_ - start));
    } else {
      // The kind is set before the character is checked, because Unexpected would report an End
      // token as the end of the expression.
      token_.kind = Tok::Symbol;
      static constexpr std::string_view twos[] = {"<>", "<=", ">=", "!="};
      // Two-character symbols are tried first, otherwise "<=" would be split into "<" and "=".
      // "!=" is stored as "<>", so the grammar has one spelling to handle.
      for (std::string_view two : twos) {
        if (s.substr(pos_, 2) == two) {
          token_.text = AnsiString(two == "!=" ? "<>" : two);
          pos_ += 2;
          return;
        }
      }
      if (std::string_view("=<>+-*/(),").find(c) == std::string_view::npos) Unexpected();
      token_.text = AnsiString(1, c);
      ++pos_;
    }
  }

  static bool IsNameChar(char c, bool first) {
    // The cast matters where char is signed: bytes from 0x80 up would be negative and fail the
    // test that admits them to names. A dot or digit may follow the first character, so "A.B1" is
    // one name.
    const auto u = static_cast<unsigned char>(c);
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || u >= 0x80 ||
           (!first && ((c >= '0' && c <= '9') || c == '.'));
  }

  // A [bracketed] or "quoted" name is never a keyword.
  bool IsKeyword(const char* word) const {
    return token_.kind == Tok::Name && text_[token_.at] != '[' && text_[token_.at] != '"' &&
           SameText(token_.text, word);
  }
  bool IsSymbol(const char* symbol) const { return token_.kind == Tok::Symbol && token_.text == symbol; }

  [[noreturn]] void Unexpected() const {
    if (token_.kind == Tok::End) DatabaseError("Unexpected end of expression");
    const std::string_view s = text_;
    // Positions are reported from 1, with at most 20 characters of the text from the offending
    // token on.
    DatabaseError(Format("Syntax error in expression at position %d: %s", static_cast<int>(token_.at + 1),
                         AnsiString(s.substr(token_.at, 20))));
  }

  void Expect(const char* symbol) {
    if (!IsSymbol(symbol)) {
      if (std::string_view(symbol) == ")") {
        if (token_.kind == Tok::End) DatabaseError("Missing right parenthesis");
      }
      Unexpected();
    }
    Next();
  }

  // ---- tree ----
  int Add(Node n) {
    // Nodes are referred to by index because growing the vector can move them; a reference into
    // nodes_ must not be used after Add.
    nodes_.push_back(std::move(n));
    return static_cast<int>(nodes_.size()) - 1;
  }
  int Unary(TCANOperator op, int child) { return Add(Node(enUnary, op, {child})); }
  int Binary(TCANOperator op, int l, int r) { return Add(Node(enBinary, op, {l, r})); }

  // ---- grammar ----
  int Or() {
    int left = And();
    // The loop makes equal operators group to the left: "a OR b OR c" becomes (a OR b) OR c. And,
    // Additive and Multiplicative work the same way.
    while (IsKeyword("OR")) {
      Next();
      left = Binary(coOR, left, And());
    }
    return left;
  }

  int And() {
    int left = Not();
    while (IsKeyword("AND")) {
      Next();
      left = Binary(coAND, left, Not());
    }
    return left;
  }

  int Not() {
    // NOT takes in a whole comparison but stops before AND: "NOT A = 1 AND B" is (NOT (A = 1)) AND
    // B.
    if (IsKeyword("NOT")) {
      Next();
      return Unary(coNOT, Not());
    }
    return Comparison();
  }

  int Comparison() {
    const int left = Additive();
    static constexpr std::pair<const char*, TCANOperator> comparisons[] = {
        {"=", coEQ}, {"<>", coNE}, {">", coGT}, {"<", coLT}, {">=", coGE}, {"<=", coLE}};
    for (const auto& [symbol, op] : comparisons) {
      if (IsSymbol(symbol)) {
        Next();
        return Compare(op, left, Additive());
      }
    }
    bool negated = false;
    if (IsKeyword("NOT")) {
      Next();
      negated = true;
      // After an operand, NOT can only introduce LIKE or IN; the negation is then a coNOT node
      // around the finished test.
      if (!IsKeyword("LIKE") && !IsKeyword("IN")) Unexpected();
    }
    if (IsKeyword("LIKE")) {
      Next();
      const int like = Binary(coLIKE, left, Additive());
      return negated ? Unary(coNOT, like) : like;
    }
    if (IsKeyword("IN")) {
      Next();
      Expect("(");
      const int list = List();
      Expect(")");
      const int in = Binary(coIN, left, list);
      return negated ? Unary(coNOT, in) : in;
    }
    if (IsKeyword("IS")) {
      Next();
      bool isNot = false;
      if (IsKeyword("NOT")) {
        Next();
        isNot = true;
      }
      if (!IsKeyword("NULL")) Unexpected();
      Next();
      // IS NOT NULL has an operator of its own rather than a coNOT around coISBLANK.
      return Unary(isNot ? coNOTBLANK : coISBLANK, left);
    }
    return left;
  }

  // = and <> between a text field and a text constant honour the filter options.
  int Compare(TCANOperator op, int left, int right) {
    if (op == coEQ || op == coNE) {
      int field = left, constant = right;
      // The constant may stand on either side. The swap only affects which node is examined; the
      // node built below keeps the operands in source order.
      if (nodes_[static_cast<std::size_t>(field)].cls != enField) std::swap(field, constant);
      const Node& f = nodes_[static_cast<std::size_t>(field)];
      Node& c = nodes_[static_cast<std::size_t>(constant)];
      // Constant stores the mapped type, so the test must go through the map as well; plain
      // ftString would miss text constants under a map that changes it.
      if (f.cls == enField && c.cls == enConst && c.type == map_[ftString] && IsTextField(f.name)) {
        AnsiString value(reinterpret_cast<const char*>(c.value.data()));
        const bool partial = !options_.Contains(foNoPartialCompare) && !value.empty() && value.back() == '*';
        const bool caseless = options_.Contains(foCaseInsensitive);
        if (partial || caseless) {
          if (partial) {
            // The star is removed from the constant itself and the ending zero put back. With
            // partial comparison allowed, Name = 'Ab*' stores "Ab" with its zero and a length of
            // 2.
            value.pop_back();
            c.value.assign(value.begin(), value.end());
            c.value.push_back(0);
          }
          Node n(enCompare, op, {left, right});
          n.caseFlag = caseless ? 1 : 0;
          n.length = partial ? qd::CheckedCast<std::uint16_t>(value.size()) : 0;
          return Add(std::move(n));
        }
      }
    }
    return Binary(op, left, right);
  }

  bool IsTextField(const AnsiString& name) const {
    const TField* field = data_set_->FindField(name);
    if (field == nullptr) return false;
    // This is the dataset's own field type, not the mapped one.
    const TFieldType type = field->DataType();
    return type == ftString || type == ftFixedChar || type == ftWideString || type == ftMemo;
  }

  int Additive() {
    int left = Multiplicative();
    for (;;) {
      if (IsSymbol("+")) {
        Next();
        left = Binary(coADD, left, Multiplicative());
      } else if (IsSymbol("-")) {
        Next();
        left = Binary(coSUB, left, Multiplicative());
      } else {
        return left;
      }
    }
  }

  int Multiplicative() {
    int left = Negation();
    for (;;) {
      if (IsSymbol("*")) {
        Next();
        left = Binary(coMUL, left, Negation());
      } else if (IsSymbol("/")) {
        Next();
        left = Binary(coDIV, left, Negation());
      } else if (IsKeyword("MOD")) {
        Next();
        left = Binary(coMOD, left, Negation());
      } else {
        return left;
      }
    }
  }

  int Negation() {
    if (IsSymbol("-")) {
      Next();
      // The sign binds tighter than "*", and no negative constant is made: "-2 * 3" is (minus 2) *
      // 3. A unary plus leaves no node.
      return Unary(coMINUS, Negation());
    }
    if (IsSymbol("+")) {
      Next();
      return Negation();
    }
    return Primary();
  }

  // Elements chained by list nodes; the first list node is answered.
  int List() {
    std::vector<int> elements;
    if (!IsSymbol(")")) {
      elements.push_back(Or());
      while (IsSymbol(",")) {
        Next();
        elements.push_back(Or());
      }
    }
    int next = -1;
    // Built from the back, so that each list node can be given the index of the one after it. For
    // (1, 2, 3) the node of 3 is added first with next -1, and the node of 1 is answered; an empty
    // list answers -1.
    for (auto it = elements.rbegin(); it != elements.rend(); ++it) {
      Node n(enListElem, coLISTELEM2, {*it, next});
      next = Add(std::move(n));
    }
    return next;
  }

  int Constant(TFieldType type, std::vector<std::uint8_t> value) {
    Node n(enConst, coCONST2, {});
    n.type = map_[static_cast<std::size_t>(type)];
    n.value = std::move(value);
    return Add(std::move(n));
  }

  template <typename T>
  static std::vector<std::uint8_t> LittleEndian(T v) {
    std::vector<std::uint8_t> b(sizeof(T));
    qd::StoreLE<T>(b, 0, v);
    return b;
  }

  int Primary() {
    // Counts Primary calls that are still open, which parentheses and function arguments nest. 199
    // pairs of parentheses around a name reach depth 200 and pass; one more pair raises. The guard
    // below lowers the count on every return.
    if (++depth_ > 200) DatabaseError("Expression too complex");
    struct Depth {
      int& d;
      ~Depth() { --d; }
    } depth{depth_};
    if (IsSymbol("(")) {
      Next();
      const int inner = Or();
      Expect(")");
      return inner;
    }
    if (token_.kind == Tok::Text) {
      std::vector<std::uint8_t> bytes(token_.text.begin(), token_.text.end());
      bytes.push_back(0);
      Next();
      return Constant(ftString, std::move(bytes));
    }
    if (token_.kind == Tok::Number) {
      // Copied before Next, which replaces token_.
      const AnsiString digits = token_.text;
      Next();
      double value = 0;
      // The invariant settings match the lexer, which accepts only "." as the decimal separator,
      // whatever the locale.
      if (!TryStrToFloat(digits, value, InvariantFormatSettings()) || !std::isfinite(value))
        DatabaseError(Format("Invalid number in expression: %s", digits));
      // Only digits alone within the 32-bit range make an integer: 2147483647 does, while
      // 2147483648 and "2.0" become floats. The sign is not part of the number, so -2147483648 is
      // a minus over a float.
      if (digits.find_first_of(".eE") == AnsiString::npos && value >= std::numeric_limits<std::int32_t>::min() &&
          value <= std::numeric_limits<std::int32_t>::max())
        return Constant(ftInteger, LittleEndian(static_cast<std::int32_t>(value)));
      return Constant(ftFloat, LittleEndian(std::bit_cast<std::uint64_t>(value)));
    }
    if (token_.kind == Tok::Name) {
      // Must be read before Next moves token_.at. A delimited name skips the TRUE, FALSE and
      // function cases, so [TRUE] is looked up as a field.
      const bool plain = text_[token_.at] != '[' && text_[token_.at] != '"';
      AnsiString name = token_.text;
      Next();
      if (plain && (SameText(name, "TRUE") || SameText(name, "FALSE")))
        return Constant(ftBoolean, LittleEndian<std::uint16_t>(SameText(name, "TRUE") ? 1 : 0));
      if (plain && IsSymbol("(")) {
        Next();
        const int args = List();
        Expect(")");
        // Exactly one argument: there is a first list node and its next link is empty. UPPER or
        // LOWER with any other count becomes an ordinary function node.
        const bool single = args >= 0 && nodes_[static_cast<std::size_t>(args)].children[1] < 0;
        // The operator takes the argument itself as its child. The list node stays in nodes_ with
        // nothing pointing to it, and the writer, which follows children from the root, passes it
        // by.
        if (single && (SameText(name, "UPPER") || SameText(name, "LOWER")))
          return Unary(SameText(name, "UPPER") ? coUPPER : coLOWER, nodes_[static_cast<std::size_t>(args)].children[0]);
        Node n(enFunc, coFUNC2, {args});
        n.name = name;
        return Add(std::move(n));
      }
      const TField* field = data_set_->FindField(name);
      if (field == nullptr) DatabaseError(Format(dbconsts::SFieldNotFound, name));
      Node n(enField, coFIELD2, {});
      // The node carries the field's own name, not the spelling in the filter text.
      n.name = field->FieldName();
      n.fieldNo = field->FieldNo();
      return Add(std::move(n));
    }
    Unexpected();
  }

  TDataSet* data_set_;
  AnsiString text_;
  TFilterOptions options_;
  TFieldMap map_;
  // Offset just past the current token, where Next resumes.
  std::size_t pos_ = 0;
  Token token_;
  int depth_ = 0;
  std::vector<Node> nodes_;
};

std::uint16_t Small(std::size_t v) {
  // 0xFFFF is NoNode, so the largest value that can be stored is 65534. As the total size passes
  // through here too, that is also the limit for the whole filter data in bytes.
  if (v >= TExprParser::NoNode) DatabaseError("Expression too complex");
  return static_cast<std::uint16_t>(v);
}

int OperandCount(const Node& n) {
  // Must agree with the operands the constructor writes for each class, since node sizes are
  // computed from it; a mismatch would make nodes overlap or leave gaps.
  switch (n.cls) {
    case enUnary:
      return 1;
    case enCompare:
      return 4;
    case enConst:
      return 3;
    default:
      return 2;
  }
}

}  // namespace

TExprParser::TExprParser(TDataSet* DataSet, const AnsiString& Text, TFilterOptions FilterOptions,
                         TParserOptions, const AnsiString&, const TFieldMap& FieldMap)
    : text_(Text) {
  Parser parser(DataSet, Text, FilterOptions, FieldMap);
  const int root = parser.ParseAll();
  std::vector<Node>& nodes = parser.Nodes();
  // Offsets in pre-order from the root, so that the root is the first node.
  std::vector<std::size_t> offsetOf(nodes.size(), 0);
  // Children are pushed in reverse so that the left one is popped, and so laid out, first. The
  // root's index in nodes is normally not 0, as operands are added before their operators.
  std::vector<int> order;
  std::vector<int> pending{root};
  while (!pending.empty()) {
    const int n = pending.back();
    pending.pop_back();
    order.push_back(n);
    const auto& children = nodes[static_cast<std::size_t>(n)].children;
    for (auto it = children.rbegin(); it != children.rend(); ++it)
      if (*it >= 0) pending.push_back(*it);
  }
  std::size_t nodeArea = 0;
  // All offsets are settled before any node is written, because a parent precedes its children and
  // needs their positions. For "Qty + 1 > 5" the nodes are ">" at 0, "+" at 12, Qty at 24, 1 at 36
  // and 5 at 50, in an area of 64 bytes.
  for (int n : order) {
    offsetOf[static_cast<std::size_t>(n)] = nodeArea;
    nodeArea += 8 + 2 * static_cast<std::size_t>(OperandCount(nodes[static_cast<std::size_t>(n)]));
  }
  std::vector<std::uint8_t> literals;
  auto literal = [&literals](const std::vector<std::uint8_t>& bytes) {
    // The offset is taken before the bytes are appended, so it marks their start. Equal names or
    // constants are stored again each time.
    const std::uint16_t at = Small(literals.size());
    literals.insert(literals.end(), bytes.begin(), bytes.end());
    return at;
  };
  auto text = [&literal](const AnsiString& s) {
    std::vector<std::uint8_t> bytes(s.begin(), s.end());
    bytes.push_back(0);
    return literal(bytes);
  };
  std::vector<std::uint8_t> area(nodeArea, 0);
  auto child = [&](int n) { return n < 0 ? NoNode : Small(offsetOf[static_cast<std::size_t>(n)]); };
  for (int index : order) {
    const Node& n = nodes[static_cast<std::size_t>(index)];
    const std::size_t at = offsetOf[static_cast<std::size_t>(index)];
    qd::StoreLE<std::uint32_t>(area, at, n.cls);
    qd::StoreLE<std::uint32_t>(area, at + 4, n.op);
    std::vector<std::uint16_t> operands;
    switch (n.cls) {
      case enCompare:
        operands = {n.caseFlag, n.length, child(n.children[0]), child(n.children[1])};
        break;
      case enField:
        // A negative field number is written as 0; converted to an unsigned size it would be huge
        // and Small would raise.
        operands = {Small(static_cast<std::size_t>(std::max(n.fieldNo, 0))), text(n.name)};
        break;
      case enConst:
        // The size counts a text's ending zero: 'Ab' has size 3.
        operands = {static_cast<std::uint16_t>(n.type), Small(n.value.size()), literal(n.value)};
        break;
      case enFunc:
        operands = {text(n.name), child(n.children[0])};
        break;
      // Unary, binary and list nodes hold nothing but child offsets, written in the order of
      // children.
      default:
        for (int c : n.children) operands.push_back(child(c));
        break;
    }
    for (std::size_t i = 0; i < operands.size(); ++i) qd::StoreLE<std::uint16_t>(area, at + 8 + 2 * i, operands[i]);
  }
  // Unlike the offsets inside nodes, this one counts from the start of the data. For "Qty + 1 > 5"
  // it is 10 + 64 = 74, and 12 bytes of literals ("Qty" with its zero and two integers) bring the
  // total to 86.
  const std::size_t literalStart = HeaderSize + nodeArea;
  const std::size_t total = literalStart + literals.size();
  data_.assign(HeaderSize, 0);
  qd::StoreLE<std::uint16_t>(data_, 0, 1);
  qd::StoreLE<std::uint16_t>(data_, 2, Small(total));
  qd::StoreLE<std::uint16_t>(data_, 4, Small(order.size()));
  qd::StoreLE<std::uint16_t>(data_, 6, Small(nodeArea));
  qd::StoreLE<std::uint16_t>(data_, 8, Small(literalStart));
  data_.insert(data_.end(), area.begin(), area.end());
  data_.insert(data_.end(), literals.begin(), literals.end());
}
