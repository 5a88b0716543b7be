// QdDBFParser: the xBase expression engine of the DBF tables and NTX indexes.
//
// TQdDBFExprParser compiles a filter, index key or FOR text over a dataset's fields into a
// tree of TDBFExprNode, evaluates it over the dataset's current record, and turns the value
// into a fixed-width index key with a 4-byte hash. Field names are bound to the dataset's
// TField objects when the tree is built; the tree refers to them, so it must not outlive the
// dataset's fields (a table reparses after it reopens).
//
// Ownership: a TQdDBFFilterExpr owns every node it made, and the parser owns exactly one
// TQdDBFFilterExpr, the current tree's. A parse replaces it; a failed parse leaves no tree.
// Nodes are never freed one by one.
//
// Bounds: the nesting of the text and the height of the tree are limited (MaxExprDepth), so
// neither parsing nor evaluation recurses without bound; widths that functions are asked to
// produce, and the text that STRTRAN makes longer, are limited to MaxExprWidth characters.
// Every failure is an exception; bad text never reads out of bounds.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "dbf/expr/QdDBFRecordKey.h"
#include "platform/db/DBTypes.h"
#include "platform/rtl/AnsiString.h"
#include "platform/rtl/Object.h"
#include "platform/rtl/Variant.h"

class TDataSet;
class TField;
class TFields;
class TQdDBFExprLexer;
struct TQdExprFunctions;

// What the expression engine needs of a DBF table beyond the dataset interface: the
// descriptor facts of a field for key widths, and the TrimCType switch, which key mode turns
// off while it reads a field. The table implements it; the parser finds it on its dataset by
// dynamic_cast. Over a dataset that lacks it, every key attribute is the field's Size and
// there are no decimals.
class TQdDBFExprHost {
 public:
  virtual ~TQdDBFExprHost() = default;
  virtual int FieldLength(TField* Field) = 0;    // the descriptor's length
  virtual int FieldDecimals(TField* Field) = 0;  // the descriptor's decimals
  virtual int FieldDataSize(TField* Field) = 0;  // the value's width in the record
  virtual bool TrimCType() const = 0;
  virtual void SetTrimCType(bool Value) = 0;
  // The bytes a read of the text field Field over the record that field access reads now
  // hands over with TrimCType off, before the string field cuts them at a zero byte and
  // translates them: true, and Text the field's stored bytes, when the host's read of that
  // field is exactly that copy; false for any other read (not a plain text field of this
  // host, a calculated or lookup field, a field that can be null, no record), which the
  // caller then makes the usual way. Lets the key evaluator read such fields without a copy.
  virtual bool FieldStoredText(TField* Field, std::span<const std::uint8_t>& Text) {
    (void)Field;
    (void)Text;
    return false;
  }
  // For a reader that copies such bytes itself, record after record: where the bytes that
  // FieldStoredText hands over for Field lie in every record image StoredRecordImage gives
  // (Offset and Width, within the image), and the layout (a stamp of the host's) for which
  // that holds. False for a field FieldStoredText does not hand over, and while the host
  // changes any stored bytes before a reader sees them (translates its texts, ciphers its
  // records): such a key is read the usual way.
  virtual bool FieldStoredRange(TField* Field, std::size_t& Offset, std::size_t& Width,
                                std::uint64_t& Layout) {
    (void)Field;
    (void)Offset;
    (void)Width;
    (void)Layout;
    return false;
  }
  // The record image FieldStoredText reads now, while the ranges of FieldStoredRange still
  // hold for it (the host's layout is still Layout: not opened again, no translation or
  // cipher switched on since); empty otherwise, and when there is no record.
  virtual std::span<const std::uint8_t> StoredRecordImage(std::uint64_t Layout) {
    (void)Layout;
    return {};
  }
};

// Parser options, one byte of bits.
enum TQdParserOption : std::uint8_t {
  ExtendedSyntax = 1,  // arithmetic and function calls
  AggregateExpr = 2,   // the root must be an aggregate
  DefaultExpr = 4,     // a field default: the value is assigned to the named field
};
using TQdParserOptions = std::uint8_t;

// One byte per platform field type; carried for the caller, not used here.
using TQdFieldMap = std::array<std::uint8_t, 38>;
// The dependent-field set; carried for the caller, not used here.
using TQdDepFields = std::vector<bool>;

inline constexpr int MaxExprDepth = 256;
inline constexpr int MaxExprWidth = 65535;

enum TExprNodeKind { enField, enConst, enOperator, enFunc };

enum TCANOperator {
  coISBLANK,   // IS NULL
  coNOTBLANK,  // IS NOT NULL
  coEQ,
  coNE,
  coGT,
  coLT,
  coGE,
  coLE,
  coNOT,
  coAND,
  coOR,
  coADD,
  coSUB,
  coMUL,
  coDIV,
  coLIKE,
  coIN,
  coASSIGN,
};

enum TExprScope { esRecord, esAggregate, esConst };

// The functions of the language, resolved from the name when the call is parsed.
enum TQdExprFunction : std::uint8_t {
  efNone,
  efUpper, efLower, efAnsiUpper, efAnsiLower,
  efDtos, efDttos, efStr, efVal, efStrZero, efSpace, efLeft, efRight, efIf, efIif,
  efSubStr, efSubString, efStuff, efStrTran,
  efAllTrim, efTrimLeft, efLTrim, efTrimRight, efRTrim, efTrim,
  efYear, efMonth, efDay, efHour, efMinute, efSecond,
  efGetDate, efDate, efTime,
  efSum, efMin, efMax, efAvg, efCount, efCountStar,
};

struct TDBFExprNode {
  TExprNodeKind Kind = enConst;
  TCANOperator Operator = coEQ;
  // Constant: the value (a number literal keeps its text); field: the name as written;
  // function: the name as written ("COUNT(*)" for count of rows).
  Variant Data;
  TDBFExprNode* Left = nullptr;
  TDBFExprNode* Right = nullptr;
  TFieldType DataType = ftUnknown;  // parse-time type
  // Key attributes: data size, width and decimals (set while keys are evaluated).
  std::int32_t DataSize = 0;
  std::int32_t Width = 0;
  std::int32_t Decimals = 0;
  std::vector<TDBFExprNode*> Args;  // function arguments, or the IN list
  TExprScope Scope = esRecord;
  TField* Field = nullptr;  // bound field of a field node
  TQdExprFunction Function = efNone;
  int Height = 1;  // 1 + the height of the tallest operand; bounded by MaxExprDepth
};

// Node factory and owner of one tree, with the settings it was compiled with.
class TQdDBFFilterExpr : public TObject {
 public:
  TQdDBFFilterExpr(TDataSet* DataSet, TFilterOptions Options, TQdParserOptions ParserOptions,
                   const AnsiString& FieldName, const TQdDepFields& DepFields,
                   const TQdFieldMap& FieldMap);
  ~TQdDBFFilterExpr() override;

  // Makes a node owned by this object. A field node is bound to the dataset's field of that
  // name ("Field '%s' not found" otherwise) and takes its type and size.
  TDBFExprNode* NewNode(TExprNodeKind Kind, TCANOperator Operator, const Variant& Data,
                        TDBFExprNode* Left, TDBFExprNode* Right);
  TField* FieldByName(const AnsiString& Name) const;

  TDataSet* DataSet() const { return dataset_; }
  TFilterOptions Options() const { return options_; }
  TQdParserOptions ParserOptions() const { return parser_options_; }
  const AnsiString& FieldName() const { return field_name_; }
  std::size_t NodeCount() const { return nodes_.size(); }

 private:
  TDataSet* dataset_;
  TQdFieldMap field_map_;
  TFilterOptions options_;
  TQdParserOptions parser_options_;
  std::vector<std::unique_ptr<TDBFExprNode>> nodes_;
  AnsiString field_name_;
  TQdDepFields dep_fields_;
};

class TQdDBFExprParser : public TQdDBFFilterExpr {
 public:
  // Compiles Text at once when it is not empty (as ParseFilterText).
  TQdDBFExprParser(TDataSet* DataSet, const AnsiString& Text = {}, TFilterOptions Options = {},
                   TQdParserOptions ParserOptions = ExtendedSyntax,
                   const AnsiString& FieldName = {}, const TQdDepFields& DepFields = {},
                   const TQdFieldMap& FieldMap = {});
  ~TQdDBFExprParser() override;
  TQdDBFExprParser(const TQdDBFExprParser&) = delete;
  TQdDBFExprParser& operator=(const TQdDBFExprParser&) = delete;

  // A filter: the value must be Boolean (unless AggregateExpr or DefaultExpr); the new tree
  // is evaluated once over the current record into LastValue.
  void ParseFilterText(const AnsiString& Text, TFilterOptions Options,
                       TQdParserOptions ParserOptions, const AnsiString& FieldName = {});
  // A key or FOR expression: any type, no evaluation.
  void ParseIndexText(const AnsiString& Text, TFilterOptions Options,
                      TQdParserOptions ParserOptions, const AnsiString& FieldName = {});

  // The value of the tree over the current record (Null without a tree); kept in LastValue.
  Variant Evaluate();
  Variant Execute(TDBFExprNode* Node);

  // The key of the current record, and its hash in KeyHash.
  void EvaluateKey(AnsiString& Key);
  // The same, handing the key over as LastKey (valid until the parser evaluates again)
  // rather than as a copy.
  const AnsiString& EvaluateKey();
  // The key with the ";"-separated fields taking Values (an array, or one value for the
  // first listed field).
  void EvaluateKeyFromValues(const AnsiString& FieldNames, const Variant& Values, char PadChar,
                             AnsiString& Key);

  // How many of the key's fields, from the first on, FieldNames names; FieldCount := the
  // number of field references of the key.
  int CountKeyFields(const AnsiString& FieldNames, int& FieldCount) const;
  // CountKeyFields and EvaluateKeyFromValues over GetKeyFieldNames (a seek naming no fields),
  // with what depends on the tree and the field names alone worked out once and kept while
  // the key's field names and the dataset's fields up to those found stay the same.
  int CountOwnKeyFields();
  void EvaluateKeyFromOwnValues(const Variant& Values, char PadChar, AnsiString& Key);
  // A seek naming no fields whose values are all texts (Texts[i] the i-th value), over a key
  // of plain text fields joined by "+": the key is partial when PartialKey is or fewer texts
  // come than CountOwnKeyFields (Partial), and Key, the hash, the last value and the node
  // widths are what EvaluateKeyFromOwnValues gives for their variants in that mode with
  // blanks for padding, written from the texts without variants. Gives CountOwnKeyFields (no
  // key made when 0), or -1 with nothing changed for any other key: the caller then takes
  // the general way.
  int TextKeyFromOwnValues(std::span<const std::string_view> Texts, bool PartialKey,
                           AnsiString& Key, bool& Partial);
  // The plan that copies the key of a record straight from the record's bytes (see
  // QdDBFRecordKey.h), made with the first full key over a host that stores the key's
  // fields as they are (FieldStoredRange); the parser's own keys then go through it. Given
  // only while it holds for the record image the host reads now (its layout unchanged, a
  // record there): none for any other key, which is evaluated the general way.
  const TQdRecordKeyPlan* RecordKeyPlan() const;
  // The key's field names, upper case, each followed by ";".
  AnsiString GetKeyFieldNames() const;
  int KeyWidth() const;
  int KeyDecimals() const;
  // False when the width of the key's text follows the value rather than the expression: a
  // case function (UPPER, LOWER, ANSIUPPER, ANSILOWER) over what is not a text, whose text
  // (a number's digits, a date's or a logical's words) has no fixed width.
  bool KeyWidthKnown() const;

  TDBFExprNode* Root() const { return root_; }
  bool KeyMode() const { return key_mode_; }
  void SetKeyMode(bool Value) { key_mode_ = Value; }
  bool PartialKey() const { return partial_key_; }
  void SetPartialKey(bool Value) { partial_key_ = Value; }
  char PadChar() const { return pad_char_; }
  const Variant& LastValue() const {
    // A text key leaves its value as the key itself, made a variant only when asked for.
    if (value_is_last_key_) {
      last_value_ = Variant(last_key_);
      value_is_last_key_ = false;
    }
    return last_value_;
  }
  int LastKeyType() const { return last_key_type_; }
  const AnsiString& LastKey() const { return last_key_; }
  std::int32_t KeyHash() const { return key_hash_; }
  // True when the last key was a number whose text is wider than the key: its key is then
  // the zeros that stand for every such number in the file, not the number, so a seek for
  // it must find nothing.
  bool KeyOverflow() const { return key_overflow_; }

 private:
  friend struct TQdExprFunctions;  // the function handlers (QdDBFParser_functions.cpp)

  void Parse(const AnsiString& Text, TFilterOptions Options, TQdParserOptions ParserOptions,
             const AnsiString& FieldName);
  void NextToken();
  [[noreturn]] void Expected(const char* Message) const;
  TDBFExprNode* ParseOr();
  TDBFExprNode* ParseAnd();
  TDBFExprNode* ParseNot();
  TDBFExprNode* ParseRelation();
  TDBFExprNode* ParseSum();
  TDBFExprNode* ParseProduct();
  TDBFExprNode* ParsePrimary();
  TDBFExprNode* ParseFunction(TQdExprFunction Function, const AnsiString& Name);
  void ParseList(std::vector<TDBFExprNode*>& Items);
  TDBFExprNode* MakeOperator(TCANOperator Operator, TDBFExprNode* Left, TDBFExprNode* Right);
  void TypeRelation(TDBFExprNode* Node);
  void TypeArithmetic(TDBFExprNode* Node);
  void TypeFunction(TDBFExprNode* Node);
  TDBFExprNode* MakeDefault(TDBFExprNode* Root);

  // Evaluation (QdDBFParser_eval.cpp, QdDBFParser_functions.cpp, QdDBFParser_keys.cpp).
  Variant ConstValue(const TDBFExprNode* Node) const;
  Variant FieldValue(TDBFExprNode* Node);
  Variant ValueFromSupplied(TDBFExprNode* Node) const;
  void KeyFieldRules(TDBFExprNode* Node, Variant& Value) const;
  Variant Compare(TDBFExprNode* Node);
  Variant Arithmetic(TDBFExprNode* Node);
  bool Equal(const Variant& L, const Variant& R) const;
  bool PartialEqual(const Variant& L, const Variant& R) const;
  Variant CallFunction(TDBFExprNode* Node);
  Variant Arg(TDBFExprNode* Node, std::size_t Index);
  AnsiString PadText(int Count) const;
  AnsiString NullText(int Size) const;
  AnsiString MakeKey(const Variant& Value, const TDBFExprNode* Root);
  // Keys of text fields joined by "+" (the common compound key, or one text field) are read
  // from the record image or field by field, without the variants of the general evaluation,
  // once a general evaluation has given the nodes their key widths (QdDBFParser_textkey.cpp).
  enum class TTextKeyPlan : std::uint8_t { Unknown, Ready, None };
  void PlanTextKey();
  // Into last_key_, with the hash and the last value as EvaluateKey leaves them: from the
  // record image when it can (RecordKey), else field by field (TextKeyFromFields).
  void TextKey();
  void TextKeyFromFields();
  bool StoredText(const TDBFExprNode* Node, bool Translates, std::string_view& Text) const;
  void FinishTextKey();
  // The text key copied from the record image through record_plan_; false, nothing
  // changed, when the host has no image of the planned layout.
  void PlanRecordKey();
  bool RecordKey();
  // The own key fields' plan: false when it no longer holds (made afresh then).
  bool OwnKeyNamesHold() const;
  bool OwnKeyListHolds() const;
  // GetFieldList of the own key names, kept while OwnKeyListHolds.
  const std::vector<TField*>& OwnKeyList();
  // TextKeyFromOwnValues below one node: its text appended to Key, its widths set.
  void TextKeyNode(TDBFExprNode* Node, std::span<const std::string_view> Texts, AnsiString& Key);
  // Values mode over the fields FillList puts in value_fields_, for one key.
  template <typename FillList>
  void KeyFromValues(const Variant& Values, char PadChar, AnsiString& Key, FillList&& Fill);

  TQdDBFExprHost* host_ = nullptr;
  std::unique_ptr<TQdDBFFilterExpr> expr_;  // owner of the current tree
  TQdFieldMap field_map_{};
  std::unique_ptr<TQdDBFExprLexer> lexer_;
  AnsiString true_word_;
  AnsiString false_word_;
  TQdParserOptions parser_options_ = 0;
  AnsiString field_name_;
  TDataSet* dataset_;
  TQdDepFields dep_fields_;
  int depth_ = 0;

  bool key_mode_ = false;
  bool partial_key_ = false;
  bool values_mode_ = false;
  std::vector<TField*> value_fields_;
  Variant values_;
  char pad_char_ = ' ';
  TDBFExprNode* root_ = nullptr;
  mutable Variant last_value_;
  mutable bool value_is_last_key_ = false;  // last_value_ stands for Variant(last_key_)
  int last_key_type_ = 0;
  AnsiString last_key_;
  std::int32_t key_hash_ = 0;
  bool key_overflow_ = false;
  TTextKeyPlan text_plan_ = TTextKeyPlan::Unknown;
  std::vector<TDBFExprNode*> text_fields_;
  std::vector<std::string_view> text_parts_;  // each field's text of the key under way
  AnsiString field_text_;  // TextKey's field text and key under way, kept to reuse storage
  AnsiString key_text_;
  TQdRecordKeyPlan record_plan_;  // empty: none
  // The plan of a seek naming no fields. GetKeyFieldNames and CountKeyFields follow the names
  // of the key's field nodes in order; GetFieldList of those names follows the dataset's
  // fields up to the last one found, with their names (each name is found by its field name,
  // so the first field of that name wins), as the fields list keeps them.
  struct TOwnKeyPlan {
    bool names_ready = false;
    std::vector<AnsiString> node_names;  // each field node's field name, in key order
    AnsiString names;                    // GetKeyFieldNames
    int leading = 0;                     // CountKeyFields of names
    bool list_ready = false;
    const TFields* fields = nullptr;     // the dataset's fields list it was found in
    std::vector<TField*> prefix;         // that list up to the last field found
    std::vector<AnsiString> prefix_names;
    std::vector<TField*> listed;         // GetFieldList of names
  };
  TOwnKeyPlan own_plan_;
  // Whether the tree is plain text fields joined by "+" (TextKeyFromOwnValues), found once
  // per tree.
  TTextKeyPlan values_text_plan_ = TTextKeyPlan::Unknown;
};

// A key made exactly KeySize characters long for storing in an index: blanks added on the
// right, or the rest cut. Seek keys that are partial are used as they are, not through this.
AnsiString FitKeyToSize(const AnsiString& Key, std::size_t KeySize);
