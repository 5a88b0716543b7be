// TExprParser: the database framework's filter-expression parser. It compiles the text of a
// dataset filter ("Name = 'X' and Qty + 1 > 5") into filter data, a byte form that an engine
// evaluates node by node over the record under test. Names are checked against the dataset's
// fields when the text is compiled; evaluation is the engine's.
//
// Syntax (case-insensitive keywords): OR, AND, NOT; comparisons = <> < > <= >=; [NOT] LIKE;
// [NOT] IN (list); IS [NOT] NULL; + - * / and MOD; unary minus; parentheses; names plain,
// [bracketed] or "double-quoted"; 'texts' ('' is a quote); numbers; TRUE, FALSE;
// functions NAME(arguments). UPPER(x) and LOWER(x) of one argument are unary operators.
// With foCaseInsensitive, or with a text constant ending in "*" unless foNoPartialCompare is
// given, = and <> between a field and a text constant compile to a string comparison with
// options (the flag and the length compared).
//
// Filter data, little-endian: a header of five 16-bit values (version 1, total size, node
// count, node area size, offset of the literal area from the start), then the node area, then
// the literal area. The root is the first node. A node is its class (32-bit), its operator
// (32-bit) and 16-bit operands, node operands as offsets from the start of the node area
// (NoNode for none), literal operands as offsets into the literal area:
//   enUnary    child                       enBinary  left, right
//   enCompare  case flag, length, left, right
//   enField    field number, name          enConst   field type, size, data
//   enFunc     name, argument list         enListElem element, next list node
// Names are zero-ended texts. Constant data: texts zero-ended, integers 32-bit, floats 64-bit,
// Booleans 16-bit.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/db/DBTypes.h"
#include "platform/rtl/AnsiString.h"
#include "platform/rtl/Bytes.h"

class TDataSet;

// The node classes and operators of the filter data, in a namespace of their own: the DBF
// engine's expression parser has names of its own for its codes.
namespace exprdata {

enum TExprNodeClass : std::uint32_t {
  enUnary = 1,
  enBinary = 2,
  enCompare = 3,
  enField = 4,
  enConst = 5,
  enFunc = 10,
  enListElem = 11
};

enum TCANOperator : std::uint32_t {
  coISBLANK = 1,
  coNOTBLANK = 2,
  coEQ = 3,
  coNE = 4,
  coGT = 5,
  coLT = 6,
  coGE = 7,
  coLE = 8,
  coNOT = 9,
  coAND = 10,
  coOR = 11,
  coFIELD2 = 13,
  coCONST2 = 14,
  coMINUS = 15,
  coADD = 16,
  coSUB = 17,
  coMUL = 18,
  coDIV = 19,
  coMOD = 20,
  coREM = 21,
  coLIKE = 30,
  coIN = 31,
  coUPPER = 33,
  coLOWER = 34,
  coFUNC2 = 35,
  coLISTELEM2 = 36
};

}  // namespace exprdata

enum TParserOption { poExtSyntax, poAggregate, poDefaultExpr, poUseOrigNames, poFieldNameGiven, poFieldDepend };
using TParserOptions = qd::EnumSet<TParserOption>;

// The type in which the parser encodes a field or constant of each field type.
using TFieldMap = std::array<TFieldType, static_cast<std::size_t>(ftFMTBcd) + 1>;
// Every type to itself.
TFieldMap IdentityFieldMap();

class TExprParser {
 public:
  static constexpr int HeaderSize = 10;
  static constexpr std::uint16_t NoNode = 0xFFFF;

  // Compiles Text; syntax errors and unknown fields raise EDatabaseError.
  TExprParser(TDataSet* DataSet, const AnsiString& Text, TFilterOptions FilterOptions,
              TParserOptions ParserOptions, const AnsiString& FieldName, const TFieldMap& FieldMap);

  const std::vector<std::uint8_t>& FilterData() const { return data_; }
  int DataSize() const { return static_cast<int>(data_.size()); }
  const AnsiString& Text() const { return text_; }

 private:
  AnsiString text_;
  std::vector<std::uint8_t> data_;
};
