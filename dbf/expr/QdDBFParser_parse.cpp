// The node factory and the recursive-descent parser of xBase expressions.
//
// Levels, lowest precedence first: OR, AND, NOT (one), relation (one comparison), sum,
// product, primary. Types are decided as nodes are made, so type errors are found at parse
// time; constants compared with a field take the field's type and are converted when used.
#include <algorithm>

#include "dbf/expr/QdDBFParser.h"
#include "dbf/expr/QdDBFParser_internal.h"
#include "dbf/expr/QdDBFParser_lexer.h"
#include "platform/db/DBConsts.h"
#include "platform/db/DataSet.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/FormatSettings.h"
#include "platform/rtl/SysUtils.h"

using namespace qdparser;

void qdparser::TypeMismatch() { DatabaseError("Type mismatch in expression"); }

namespace {

struct TFunctionName {
  const char* name;
  TQdExprFunction function;
};

// Spellings that look like synonyms, such as IF and IIF or SUBSTR and SUBSTRING, have codes of
// their own. COUNT(*) has no entry; ParseFunction turns COUNT into it when a "*" follows the
// parenthesis.
constexpr TFunctionName kFunctions[] = {
    {"UPPER", efUpper},       {"LOWER", efLower},         {"ANSIUPPER", efAnsiUpper},
    {"ANSILOWER", efAnsiLower}, {"DTOS", efDtos},         {"DTTOS", efDttos},
    {"STR", efStr},           {"VAL", efVal},             {"STRZERO", efStrZero},
    {"SPACE", efSpace},       {"LEFT", efLeft},           {"RIGHT", efRight},
    {"IF", efIf},             {"IIF", efIif},             {"SUBSTR", efSubStr},
    {"SUBSTRING", efSubString}, {"STUFF", efStuff},       {"STRTRAN", efStrTran},
    {"ALLTRIM", efAllTrim},   {"TRIMLEFT", efTrimLeft},   {"LTRIM", efLTrim},
    {"TRIMRIGHT", efTrimRight}, {"RTRIM", efRTrim},       {"TRIM", efTrim},
    {"YEAR", efYear},         {"MONTH", efMonth},         {"DAY", efDay},
    {"HOUR", efHour},         {"MINUTE", efMinute},       {"SECOND", efSecond},
    {"GETDATE", efGetDate},   {"DATE", efDate},           {"TIME", efTime},
    {"SUM", efSum},           {"MIN", efMin},             {"MAX", efMax},
    {"AVG", efAvg},           {"COUNT", efCount},
};
// A name added to or removed from the table needs this number changed with it, or the build stops.
static_assert(std::size(kFunctions) == 38);

// Ignores case. efNone tells ParsePrimary to go on and treat the word as a constant or a field.
TQdExprFunction LookupFunction(const AnsiString& name) {
  for (const auto& f : kFunctions)
    if (SameText(name, f.name)) return f.function;
  return efNone;
}

[[noreturn]] void NestedTooDeeply() { DatabaseError("Expression nested too deeply"); }

// Both arithmetic levels need ExtendedSyntax.
void CheckArithmetic(TQdParserOptions options) {
  // Called when an operator is met, so the sign inside a literal such as "-1" passes without the
  // option.
  if (!(options & ExtendedSyntax)) DatabaseError("Arithmetic in filter expressions not supported");
}

// After the expression: nothing may follow it.
void CheckTerminated(const TQdDBFExprLexer& lexer) {
  if (lexer.Token() != etEnd) DatabaseError("Filter expression incorrectly terminated");
}

// A leaf has height 1 and any other node one more than its tallest child, so A + 1 has height 2.
// This limit catches what TDepthGuard cannot: "1+1+1+..." is parsed in a loop without recursion,
// yet its tree grows one level deeper on the left with each term.
void SetHeight(TDBFExprNode* node) {
  int h = 0;
  if (node->Left) h = std::max(h, node->Left->Height);
  if (node->Right) h = std::max(h, node->Right->Height);
  for (const TDBFExprNode* a : node->Args) h = std::max(h, a->Height);
  node->Height = h + 1;
  if (node->Height > MaxExprDepth) NestedTooDeeply();
}

// Scope of a node from its operands: record beside aggregate is refused.
void SetScope(TDBFExprNode* node) {
  const TDBFExprNode* l = node->Left;
  const TDBFExprNode* r = node->Right;
  // A leaf has no operands to judge by and keeps the scope its creator gives it.
  if (!l && !r) return;
  if (l && !r) {
    node->Scope = l->Scope;
    return;
  }
  if (!l) {
    node->Scope = r->Scope;
    return;
  }
  // SUM(A) + B is refused, because one operand has a value for a group of records and the other a
  // value for each record. A constant goes with either, so SUM(A) + 1 is an aggregate.
  if ((l->Scope == esRecord && r->Scope == esAggregate) ||
      (l->Scope == esAggregate && r->Scope == esRecord))
    DatabaseError("Operation cannot mix aggregate value with record-varying value");
  if (l->Scope == esConst && r->Scope == esConst)
    node->Scope = esConst;
  else if (l->Scope == esAggregate || r->Scope == esAggregate)
    node->Scope = esAggregate;
  else
    node->Scope = esRecord;
}

// Counts the ParseOr calls that are open at once. Parentheses, function arguments and IN items all
// come back through ParseOr, so this bounds the parser's recursion before the stack runs out.
class TDepthGuard {
 public:
  explicit TDepthGuard(int& depth) : depth_(depth) {
    if (++depth_ > MaxExprDepth) {
      // The destructor does not run for an object whose constructor throws, so the count has to be
      // taken back here.
      --depth_;
      NestedTooDeeply();
    }
  }
  ~TDepthGuard() { --depth_; }
  // A copy would lower the shared counter a second time when destroyed.
  TDepthGuard(const TDepthGuard&) = delete;
  TDepthGuard& operator=(const TDepthGuard&) = delete;

 private:
  int& depth_;
};

}  // namespace

// ---- TQdDBFFilterExpr ----------------------------------------------------------------------

TQdDBFFilterExpr::TQdDBFFilterExpr(TDataSet* DataSet, TFilterOptions Options,
                                   TQdParserOptions ParserOptions, const AnsiString& FieldName,
                                   const TQdDepFields& DepFields, const TQdFieldMap& FieldMap)
    : dataset_(DataSet),
      field_map_(FieldMap),
      options_(Options),
      parser_options_(ParserOptions),
      field_name_(FieldName),
      dep_fields_(DepFields) {}

TQdDBFFilterExpr::~TQdDBFFilterExpr() = default;

TField* TQdDBFFilterExpr::FieldByName(const AnsiString& Name) const {
  // Names are looked up in upper case, so "code" finds CODE. Without a dataset every name fails
  // with the same "not found" error, which shows the name as the caller gave it.
  TField* field = dataset_ ? dataset_->FindField(UpperCase(Name)) : nullptr;
  if (!field) DatabaseError(Format(dbconsts::SFieldNotFound, Name));
  return field;
}

// Creates a node and keeps ownership of it in nodes_; Left, Right and the returned pointer are
// plain links that stay valid until this object is destroyed. Nodes must therefore link only to
// nodes of the same owner. If the field lookup or the height check throws, the unfinished node is
// freed by its unique_ptr.
TDBFExprNode* TQdDBFFilterExpr::NewNode(TExprNodeKind Kind, TCANOperator Operator,
                                        const Variant& Data, TDBFExprNode* Left,
                                        TDBFExprNode* Right) {
  auto node = std::make_unique<TDBFExprNode>();
  node->Kind = Kind;
  node->Operator = Operator;
  node->Data = Data;
  node->Left = Left;
  node->Right = Right;
  // The field is resolved while parsing, so an unknown name fails at once and the typing rules can
  // rely on the field's type.
  if (Kind == enField) {
    node->Field = FieldByName(Data.AsString());
    node->DataType = node->Field->DataType();
    node->DataSize = node->Field->Size();
  }
  // Args is still empty at this point. Whoever fills it must call SetHeight again, as
  // ParseRelation and ParseFunction do.
  SetHeight(node.get());
  nodes_.push_back(std::move(node));
  return nodes_.back().get();
}

// ---- TQdDBFExprParser: entry points --------------------------------------------------------

TQdDBFExprParser::TQdDBFExprParser(TDataSet* DataSet, const AnsiString& Text,
                                   TFilterOptions Options, TQdParserOptions ParserOptions,
                                   const AnsiString& FieldName, const TQdDepFields& DepFields,
                                   const TQdFieldMap& FieldMap)
    : TQdDBFFilterExpr(DataSet, Options, ParserOptions, FieldName, DepFields, FieldMap),
      host_(dynamic_cast<TQdDBFExprHost*>(DataSet)),
      expr_(std::make_unique<TQdDBFFilterExpr>(DataSet, Options, ParserOptions, FieldName,
                                               DepFields, FieldMap)),
      field_map_(FieldMap),
      lexer_(std::make_unique<TQdDBFExprLexer>()),
      true_word_("True"),
      false_word_("False"),
      dataset_(DataSet),
      dep_fields_(DepFields) {
  // An empty text leaves the parser without a tree until one of the two parse methods is called.
  // Any other text is taken as a filter, with that method's checks and errors.
  if (!Text.empty()) ParseFilterText(Text, Options, ParserOptions, FieldName);
}

TQdDBFExprParser::~TQdDBFExprParser() = default;

void TQdDBFExprParser::NextToken() { lexer_->NextToken(); }

// Message is one of the "... expected but %s found" texts; %s is the token met.
void TQdDBFExprParser::Expected(const char* Message) const {
  DatabaseError(Format(Message, lexer_->TokenForMessage()));
}

// Steps shared by both entry points: a new tree owner, the text read to its end.
void TQdDBFExprParser::Parse(const AnsiString& Text, TFilterOptions Options,
                             TQdParserOptions ParserOptions, const AnsiString& FieldName) {
  // Cleared before the tree it points into is freed. It is set again only at the end of a
  // successful parse, so after an exception it is null and not a dangling pointer.
  root_ = nullptr;
  text_plan_ = TTextKeyPlan::Unknown;
  values_text_plan_ = TTextKeyPlan::Unknown;
  text_fields_.clear();
  record_plan_ = {};
  parser_options_ = ParserOptions;
  // Frees the old tree before the new owner is made, so the two never exist together.
  expr_.reset();
  expr_ = std::make_unique<TQdDBFFilterExpr>(dataset_, Options, ParserOptions, FieldName,
                                             dep_fields_, field_map_);
  lexer_ = std::make_unique<TQdDBFExprLexer>(Text);
  field_name_ = FieldName;
  depth_ = 0;
  // Reads the first token. The grammar methods expect their first token to be current already and
  // leave the first one they do not use as the current token; ParseFunction and ParseList differ
  // and stop at the ")".
  NextToken();
}

void TQdDBFExprParser::ParseFilterText(const AnsiString& Text, TFilterOptions Options,
                                       TQdParserOptions ParserOptions,
                                       const AnsiString& FieldName) {
  Parse(Text, Options, ParserOptions, FieldName);
  // A text that is empty or holds only blanks and a comment gives no tree and no error; the method
  // then returns below with root_ still null.
  TDBFExprNode* root = lexer_->Token() == etEnd ? nullptr : ParseOr();
  value_is_last_key_ = false;
  last_value_ = Null();
  if (!root) return;
  // The grammar stops at the first token it cannot use. In "a b" that is b, and without this test
  // it would be ignored.
  CheckTerminated(*lexer_);
  const bool aggregate = (ParserOptions & AggregateExpr) != 0;
  if (aggregate && root->Scope != esAggregate)
    DatabaseError("Expression is not an aggregate expression");
  if (!aggregate && root->Scope == esAggregate)
    DatabaseError("Aggregate expressions not allowed in filters");
  // The assignment is built before the boolean test below, which is skipped for defaults and
  // aggregates because their values may be of any type.
  if (ParserOptions & DefaultExpr) root = MakeDefault(root);
  if (!aggregate && !(ParserOptions & DefaultExpr) && root->DataType != ftBoolean)
    DatabaseError("Incorrectly formed filter expression");
  // Evaluates once before the tree is published, so an expression that compiles but cannot be
  // evaluated makes the parse fail and leaves root_ null.
  last_value_ = Execute(root);
  root_ = root;
}

// Accepts a result of any type and scope and evaluates nothing; syntax and type errors from
// building the tree are still thrown. DefaultExpr adds no assignment on this path.
void TQdDBFExprParser::ParseIndexText(const AnsiString& Text, TFilterOptions Options,
                                      TQdParserOptions ParserOptions,
                                      const AnsiString& FieldName) {
  Parse(Text, Options, ParserOptions, FieldName);
  TDBFExprNode* root = lexer_->Token() == etEnd ? nullptr : ParseOr();
  if (root) CheckTerminated(*lexer_);
  root_ = root;
}

// A field default: the expression's value is assigned to the field named with the text.
TDBFExprNode* TQdDBFExprParser::MakeDefault(TDBFExprNode* Root) {
  // field_name_ is the name given to the current parse, stored by Parse. An unknown name fails
  // here as it would inside the expression.
  TDBFExprNode* field = expr_->NewNode(enField, coASSIGN, Variant(field_name_), nullptr, nullptr);
  const TFieldType ft = field->DataType;
  // A text given for a date, time or boolean field takes the field's type before the test below,
  // which would otherwise refuse the pair.
  if (IsStringType(Root->DataType) && (IsTemporalType(ft) || ft == ftBoolean))
    Root->DataType = ft;
  const TFieldType rt = Root->DataType;
  // The two types need only belong to the same family, so an integer field accepts a float value,
  // while a number for a text field is a type mismatch.
  const bool compatible = (IsTemporalType(rt) && IsTemporalType(ft)) ||
                          (IsNumericType(rt) && IsNumericType(ft)) ||
                          (IsStringType(rt) && IsStringType(ft)) ||
                          (rt == ftBoolean && ft == ftBoolean);
  if (!compatible) TypeMismatch();
  // The value is the left operand and the field the right one, the reverse of how an assignment is
  // usually written.
  TDBFExprNode* node = MakeOperator(coASSIGN, Root, field);
  node->DataType = ft;
  return node;
}

// ---- grammar -------------------------------------------------------------------------------

TDBFExprNode* TQdDBFExprParser::MakeOperator(TCANOperator Operator, TDBFExprNode* Left,
                                             TDBFExprNode* Right) {
  // Sets links, height and scope but not the result type, which each caller fills in afterwards.
  // The operands must be complete, because scope and height are read from them here.
  TDBFExprNode* node = expr_->NewNode(enOperator, Operator, Variant(), Left, Right);
  SetScope(node);
  return node;
}

TDBFExprNode* TQdDBFExprParser::ParseOr() {
  // ParseAnd and the levels below need no guard, since nested expressions enter again only through
  // this method.
  TDepthGuard guard(depth_);
  TDBFExprNode* left = ParseAnd();
  // Each round makes the tree so far the left operand, so "a OR b OR c" becomes (a OR b) OR c. As
  // ParseAnd has already taken any AND, "a OR b AND c" becomes a OR (b AND c).
  while (lexer_->IsSymbol("OR")) {
    NextToken();
    TDBFExprNode* right = ParseAnd();
    left = MakeOperator(coOR, left, right);
    left->DataType = ftBoolean;
  }
  return left;
}

TDBFExprNode* TQdDBFExprParser::ParseAnd() {
  TDBFExprNode* left = ParseNot();
  while (lexer_->IsSymbol("AND")) {
    NextToken();
    TDBFExprNode* right = ParseNot();
    left = MakeOperator(coAND, left, right);
    left->DataType = ftBoolean;
  }
  return left;
}

TDBFExprNode* TQdDBFExprParser::ParseNot() {
  if (!lexer_->IsSymbol("NOT")) return ParseRelation();
  NextToken();
  // The operand is one whole relation: "NOT a = 1" negates the comparison, and "NOT a AND b" means
  // (NOT a) AND b. A second NOT reaches ParsePrimary, which refuses it.
  TDBFExprNode* operand = ParseRelation();
  TDBFExprNode* node = MakeOperator(coNOT, operand, nullptr);
  node->DataType = ftBoolean;
  return node;
}

// Takes at most one comparison. In "a = b = c" the second "=" is left as the current token, and
// the caller reports it as an error.
TDBFExprNode* TQdDBFExprParser::ParseRelation() {
  TDBFExprNode* left = ParseSum();
  TCANOperator op;
  // Every case that breaks has set op; the others return, so op has a value below the switch.
  switch (lexer_->Token()) {
    case etEQ: op = coEQ; break;
    case etNE: op = coNE; break;
    case etGE: op = coGE; break;
    case etLE: op = coLE; break;
    case etGT: op = coGT; break;
    case etLT: op = coLT; break;
    case etLIKE: op = coLIKE; break;
    case etISNULL:
    case etISNOTNULL: {
      const TCANOperator test = lexer_->Token() == etISNULL ? coISBLANK : coNOTBLANK;
      NextToken();
      TDBFExprNode* node = MakeOperator(test, left, nullptr);
      node->DataType = ftBoolean;
      return node;
    }
    case etIN: {
      NextToken();
      if (lexer_->Token() != etLParen) Expected("'(' expected but %s found");
      NextToken();
      // Tested here because ParseList expects at least one item and would report a missing
      // expression instead.
      if (lexer_->Token() == etRParen) DatabaseError("IN predicate list may not be empty");
      TDBFExprNode* node = MakeOperator(coIN, left, nullptr);
      node->DataType = ftBoolean;
      ParseList(node->Args);
      // ParseList stops at the ")", which has to be consumed before the caller goes on.
      NextToken();
      // The node was measured while its list was empty; now the items count as well.
      SetHeight(node);
      // Gives the items the tested value's date or time type, so that quoted dates in the list are
      // compared as dates and not as texts.
      if (IsTemporalType(left->DataType))
        for (TDBFExprNode* item : node->Args) item->DataType = left->DataType;
      return node;
    }
    default:
      return left;
  }
  NextToken();
  TDBFExprNode* right = ParseSum();
  TDBFExprNode* node = MakeOperator(op, left, right);
  TypeRelation(node);
  node->DataType = ftBoolean;
  return node;
}

// The order of the rules matters: a constant first takes its field's type, then LIKE on a blob is
// let through, then other blob operands are refused, and last a text beside a date or time takes
// that type.
void TQdDBFExprParser::TypeRelation(TDBFExprNode* Node) {
  TDBFExprNode* l = Node->Left;
  TDBFExprNode* r = Node->Right;
  // A constant takes the type of the field it is compared with, except a number literal
  // beside a text field: the text is then read as a number when compared, not the number
  // compared as a text.
  const auto retype = [](const TDBFExprNode* field, TDBFExprNode* constant) {
    // Number literals keep their digits as a string with type ftFloat, which tells them from other
    // constants. So in "code > 5" the literal stays a number, while in "code > '5'" the constant
    // takes the text field's type.
    const bool numberLiteral = constant->DataType == ftFloat && VarIsStr(constant->Data);
    if (numberLiteral && IsStringType(field->DataType)) return;
    constant->DataType = field->DataType;
    constant->DataSize = field->DataSize;
  };
  // Applies only to one field and one constant, in either order. Two fields, or a computed value,
  // go straight to the rules below.
  if (l->Kind == enField && r->Kind == enConst)
    retype(l, r);
  else if (r->Kind == enField && l->Kind == enConst)
    retype(r, l);
  if (IsBlobType(l->DataType) && Node->Operator == coLIKE) {
    // The constant has just been given the blob's type and is turned back into a text, because it
    // is the pattern.
    if (r->Kind == enConst) r->DataType = ftString;
    return;
  }
  if (IsBlobLikeType(l->DataType) || IsBlobLikeType(r->DataType)) TypeMismatch();
  // Reaches the pairs without a plain field, such as GETDATE() compared with a quoted date: the
  // text side is then treated as a date.
  if (IsTemporalType(l->DataType) && IsStringType(r->DataType))
    r->DataType = l->DataType;
  else if (IsTemporalType(r->DataType) && IsStringType(l->DataType))
    l->DataType = r->DataType;
}

TDBFExprNode* TQdDBFExprParser::ParseSum() {
  TDBFExprNode* left = ParseProduct();
  // Operators of one level group from the left: "10-2-3" is (10-2)-3 = 5. ParseProduct has already
  // taken any "*" and "/", so "a*2+1" is (a*2)+1.
  while (lexer_->Token() == etADD || lexer_->Token() == etSUB) {
    // Tested before the operator is consumed, so without ExtendedSyntax the first "+" or "-" ends
    // the parse, whatever follows it.
    CheckArithmetic(parser_options_);
    const TCANOperator op = lexer_->Token() == etADD ? coADD : coSUB;
    NextToken();
    TDBFExprNode* right = ParseProduct();
    left = MakeOperator(op, left, right);
    TypeArithmetic(left);
  }
  return left;
}

TDBFExprNode* TQdDBFExprParser::ParseProduct() {
  TDBFExprNode* left = ParsePrimary();
  while (lexer_->Token() == etMUL || lexer_->Token() == etDIV) {
    CheckArithmetic(parser_options_);
    const TCANOperator op = lexer_->Token() == etMUL ? coMUL : coDIV;
    NextToken();
    TDBFExprNode* right = ParsePrimary();
    left = MakeOperator(op, left, right);
    TypeArithmetic(left);
  }
  return left;
}

// Decides the result type from the two operand types. Two numbers give a float even when both are
// integers, "+" joins two texts, a date plus or minus a number moves the date, and the difference
// of two dates is a number. A number in front of a date is a mismatch.
void TQdDBFExprParser::TypeArithmetic(TDBFExprNode* Node) {
  TDBFExprNode* l = Node->Left;
  TDBFExprNode* r = Node->Right;
  const TFieldType lt = l->DataType;
  const TFieldType rt = r->DataType;
  const TCANOperator op = Node->Operator;
  if (IsNumericType(lt) && IsNumericType(rt)) {
    Node->DataType = ftFloat;
  } else if (IsStringType(lt) && IsStringType(rt) && op == coADD) {
    Node->DataType = ftString;
  } else if (IsTemporalType(lt) && IsNumericType(rt) && op == coADD) {
    Node->DataType = ftDateTime;
  } else if (IsTemporalType(lt) && IsNumericType(rt) && op == coSUB) {
    Node->DataType = lt;
  } else if (IsTemporalType(lt) && IsTemporalType(rt) && op == coSUB) {
    Node->DataType = ftFloat;
  } else if (IsStringType(lt) && IsTemporalType(rt) && op == coSUB) {
    // In a text minus a date, the text is marked with the date's type, so that the difference is
    // taken between two dates.
    l->DataType = rt;
    Node->DataType = ftFloat;
  } else if (IsStringType(lt) && IsNumericType(rt) && l->Kind == enConst) {
    l->DataType = ftDateTime;
  } else {
    TypeMismatch();
  }
}

// Each case must leave the lexer on the last token of its operand, since the NextToken at the end
// steps past it. That is why ParseFunction returns at the ")" instead of behind it.
TDBFExprNode* TQdDBFExprParser::ParsePrimary() {
  TDBFExprNode* node = nullptr;
  switch (lexer_->Token()) {
    case etSymbol: {
      // NOT takes one relation; a second NOT where its operand should stand is no field.
      if (lexer_->IsSymbol("NOT")) Expected("Expression expected but %s found");
      // A copy, not a reference: TokenString refers to the lexer's own buffer, which
      // ParseFunction's first NextToken would clear.
      const AnsiString word = lexer_->TokenString();
      TQdExprFunction function = efNone;
      // A word is a function only with ExtendedSyntax and a "(" after it, so a field named DATE
      // can still be used by its bare name.
      if ((parser_options_ & ExtendedSyntax) && lexer_->NextIsLParen())
        function = LookupFunction(word);
      if (function != efNone) {
        node = ParseFunction(function, word);
      } else if (SameText(word, "NULL")) {
        node = expr_->NewNode(enConst, coEQ, Null(), nullptr, nullptr);
        node->Scope = esConst;
      } else if (SameText(word, true_word_) || SameText(word, false_word_)) {
        node = expr_->NewNode(enConst, coEQ, Variant(SameText(word, true_word_)), nullptr,
                              nullptr);
        node->DataType = ftBoolean;
        node->Scope = esConst;
      } else {
        node = expr_->NewNode(enField, coEQ, Variant(word), nullptr, nullptr);
      }
      break;
    }
    case etName:
      // A bracketed name is always a field; it is never tested as a function, NULL, TRUE or FALSE.
      node = expr_->NewNode(enField, coEQ, Variant(lexer_->TokenString()), nullptr, nullptr);
      break;
    case etLiteral: {
      AnsiString text = lexer_->TokenString();
      TFieldType type = ftString;
      if (lexer_->LiteralKind() == elNumber) {
        // The literal stays text and is converted when used, so its point must become the
        // separator in force: with a comma set, 12.5 is stored as "12,5".
        const char separator = FormatSettings().DecimalSeparator;
        if (separator != '.')
          if (auto dot = text.find('.'); dot != AnsiString::npos) text[dot] = separator;
        type = ftFloat;
      }
      node = expr_->NewNode(enConst, coEQ, Variant(std::move(text)), nullptr, nullptr);
      node->DataType = type;
      node->Scope = esConst;
      break;
    }
    case etLParen:
      NextToken();
      // Parentheses make no node of their own; they only restart the grammar at its lowest level,
      // so "(a OR b) AND c" keeps the OR together.
      node = ParseOr();
      if (lexer_->Token() != etRParen) Expected("')' expected but %s found");
      break;
    default:
      Expected("Expression expected but %s found");
  }
  NextToken();
  return node;
}

// At the function's name; returns at the closing ")".
TDBFExprNode* TQdDBFExprParser::ParseFunction(TQdExprFunction Function, const AnsiString& Name) {
  // ParsePrimary has already seen that a "(" follows, so it is stepped over without a test. The
  // second call moves to the first argument or to the ")".
  NextToken();  // "("
  NextToken();
  AnsiString name = Name;
  // The lexer has no special token for this star and delivers it as multiplication. Elsewhere a
  // "*" at the start of an argument fails in ParsePrimary.
  if (Function == efCount && lexer_->Token() == etMUL) {
    Function = efCountStar;
    name = "COUNT(*)";
    NextToken();
  }
  TDBFExprNode* node = expr_->NewNode(enFunc, coEQ, Variant(name), nullptr, nullptr);
  node->Function = Function;
  if (lexer_->Token() != etRParen) ParseList(node->Args);
  // Must follow ParseList, as must TypeFunction, which takes type and scope from the first
  // argument.
  SetHeight(node);
  TypeFunction(node);
  return node;
}

// Items separated by ","; a "," right before ")" is allowed. Ends at the ")".
void TQdDBFExprParser::ParseList(std::vector<TDBFExprNode*>& Items) {
  for (;;) {
    // Each item is a full expression. "(1,2,)" gives two items, while "(,1)" fails because an item
    // is expected before the comma.
    Items.push_back(ParseOr());
    if (lexer_->Token() == etRParen) return;
    if (lexer_->Token() != etComma) Expected("')' or ',' expected but %s found");
    NextToken();
    if (lexer_->Token() == etRParen) return;
  }
}

void TQdDBFExprParser::TypeFunction(TDBFExprNode* Node) {
  Node->DataType = ftString;
  const TQdExprFunction f = Node->Function;
  // Only COUNT(*) and GETDATE may stand without arguments. The test also ensures that Args[0]
  // exists for MIN and MAX below.
  if (Node->Args.empty() && f != efCountStar && f != efGetDate) TypeMismatch();
  // The first argument sets the scope, so UPPER(name) varies with the record as name does. The
  // aggregates and GETDATE replace it below.
  if (!Node->Args.empty()) Node->Scope = Node->Args[0]->Scope;
  switch (f) {
    case efSum:
    case efAvg:
      Node->DataType = ftFloat;
      Node->Scope = esAggregate;
      break;
    case efMin:
    case efMax:
      // The smallest or largest value has the type of the values compared, so MIN of a date field
      // is a date.
      Node->DataType = Node->Args[0]->DataType;
      Node->Scope = esAggregate;
      break;
    case efCount:
    case efCountStar:
      Node->DataType = ftInteger;
      Node->Scope = esAggregate;
      break;
    case efYear: case efMonth: case efDay: case efHour: case efMinute: case efSecond:
      Node->DataType = ftInteger;
      break;
    case efGetDate:
      Node->DataType = ftDateTime;
      Node->Scope = esConst;
      break;
    case efDate: Node->DataType = ftDate; break;
    case efTime: Node->DataType = ftTime; break;
    default: break;
  }
}
