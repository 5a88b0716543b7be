// TQdDBFExprLexer: the tokenizer of xBase filter and index expressions (private to the unit).
//
// It reads one token at a time from a text it copies in. Besides the operators of the
// database filter syntax it knows the xBase forms: dotted words (.T., .AND., ...), "!" for
// NOT, double-quoted strings, one /* comment */ before a token. A "-" is the minus operator
// only after an operand-like token (literal, name, symbol, ")"); anywhere else it starts a
// number literal, so "-1" at the start is one literal. A number literal takes a sign only
// right after its exponent mark: "-12.5E+3" is one literal, "1-2" a subtraction.
//
// Invariants: Pos() never passes the end of the text; TokenStart() <= Pos(). Every failure
// is a database error (DatabaseError) and leaves the lexer where it failed.
#pragma once

#include <cstddef>

#include "platform/rtl/AnsiString.h"

enum TExprToken {
  etEnd,
  etSymbol,
  etName,
  etLiteral,
  etLParen,
  etRParen,
  etEQ,
  etNE,
  etGE,
  etLE,
  etGT,
  etLT,
  etADD,
  etSUB,
  etMUL,
  etDIV,
  etComma,
  etLIKE,
  etISNULL,
  etISNOTNULL,
  etIN,
};

enum TExprLiteral { elString, elNumber };

class TQdDBFExprLexer {
 public:
  explicit TQdDBFExprLexer(AnsiString text = {});

  // Reads the next token; the one read before becomes PreviousToken().
  void NextToken();

  TExprToken Token() const { return token_; }
  TExprToken PreviousToken() const { return previous_; }
  // The token's value: a symbol's word (dotted words and "!" already turned into TRUE, AND,
  // NOT, ...), a name without its brackets, a string literal without quotes and with doubled
  // quotes made single, a number literal's characters.
  const AnsiString& TokenString() const { return token_string_; }
  TExprLiteral LiteralKind() const { return literal_kind_; }

  // The token as written, quoted for a message: 'text', or "nothing" at the end of the text.
  AnsiString TokenForMessage() const;
  // True when the next character after blanks is "(": decides a function call.
  bool NextIsLParen() const;
  // True when the current token is a symbol whose word equals `word` regardless of case.
  bool IsSymbol(const char* word) const;

  std::size_t Pos() const { return pos_; }
  std::size_t TokenStart() const { return token_start_; }

 private:
  char At(std::size_t i) const { return i < text_.size() ? text_[i] : '\0'; }
  bool AtEnd(std::size_t i) const { return i >= text_.size(); }
  void SkipBlanks();
  void SkipComment();
  void TakeWhile(bool (*more)(char));
  void ReadString(char quote);
  void ReadName();
  void ReadNumber();
  void ReadWord();
  void ReadDottedWord();
  void ReadIsPredicate();
  AnsiString ReadLettersAfterBlanks();

  AnsiString text_;
  std::size_t pos_ = 0;
  std::size_t token_start_ = 0;
  AnsiString token_string_;
  TExprToken token_ = etEnd;
  TExprToken previous_ = etEnd;
  TExprLiteral literal_kind_ = elString;
};
