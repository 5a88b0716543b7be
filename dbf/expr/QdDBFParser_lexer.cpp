// The tokenizer of xBase expressions: blanks, one comment, then one token.
#include "dbf/expr/QdDBFParser_lexer.h"

#include "platform/rtl/Exceptions.h"

namespace {

// Bytes 1 to 32 are blanks, so tabs and line ends separate tokens just as a space does. A zero
// byte is not one: inside the text it falls through NextToken to InvalidCharacter.
bool IsBlank(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b >= 1 && b <= 32;
}

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Bytes 129..254 may start a word (accented letters of the code page) but not continue one.
bool IsWordStart(char c) {
  // Where char is signed, an accented letter such as byte 201 is negative, and without the cast
  // the range test would miss it.
  const auto b = static_cast<unsigned char>(c);
  return IsLetter(c) || c == '_' || (b >= 129 && b <= 254);
}

bool IsWordChar(char c) {
  return IsLetter(c) || IsDigit(c) || c == '_' || c == '.' || c == '[' || c == ']';
}

bool IsExponentMark(char c) { return c == 'E' || c == 'e'; }

bool IsNumberChar(char c) { return IsDigit(c) || c == '.' || IsExponentMark(c); }

[[noreturn]] void InvalidCharacter(const AnsiString& found) {
  DatabaseError("Invalid filter expression character: '" + found + "'");
}

}  // namespace

TQdDBFExprLexer::TQdDBFExprLexer(AnsiString text) : text_(std::move(text)) {}

void TQdDBFExprLexer::SkipBlanks() {
  while (!AtEnd(pos_) && IsBlank(text_[pos_])) ++pos_;
}

// Called at "/*". The comment ends at its first "*", which must be followed by "/".
void TQdDBFExprLexer::SkipComment() {
  std::size_t star = text_.find('*', pos_ + 2);
  if (star == AnsiString::npos) {
    pos_ = text_.size();
    InvalidCharacter({});
  }
  pos_ = star;
  if (At(star + 1) != '/') InvalidCharacter("*");
  pos_ = star + 2;
}

void TQdDBFExprLexer::NextToken() {
  // Saved before token_ changes, because the "-" case below asks what stood in front of it.
  previous_ = token_;
  token_string_.clear();

  SkipBlanks();
  if (At(pos_) == '/' && At(pos_ + 1) == '*') {
    SkipComment();
    SkipBlanks();
  }

  // Set after blanks and comment, so that TokenForMessage shows the token alone.
  token_start_ = pos_;
  if (AtEnd(pos_)) {
    token_ = etEnd;
    return;
  }
  const char c = text_[pos_];
  auto single = [this](TExprToken t) {
    ++pos_;
    token_ = t;
  };
  switch (c) {
    case '(': return single(etLParen);
    case ')': return single(etRParen);
    case ',': return single(etComma);
    case '+': return single(etADD);
    case '*': return single(etMUL);
    case '/': return single(etDIV);
    case '=': return single(etEQ);
    case '<':
      ++pos_;
      if (At(pos_) == '=') {
        ++pos_;
        token_ = etLE;
      } else if (At(pos_) == '>') {
        ++pos_;
        token_ = etNE;
      } else {
        token_ = etLT;
      }
      return;
    case '>':
      ++pos_;
      if (At(pos_) == '=') {
        ++pos_;
        token_ = etGE;
      } else {
        token_ = etGT;
      }
      return;
    case '!':
      ++pos_;
      token_ = etSymbol;
      token_string_ = "NOT";
      return;
    case '\'':
    case '"': return ReadString(c);
    case '[': return ReadName();
    case '-':
      // In "x-1" the previous token is a symbol and "-" is etSUB; in "(-1" it is etLParen and "-1"
      // becomes one literal. Words such as AND are symbols too and count as operands here.
      if (previous_ == etLiteral || previous_ == etName || previous_ == etSymbol ||
          previous_ == etRParen)
        return single(etSUB);
      return ReadNumber();
    case '.': return ReadDottedWord();
    default: break;
  }
  if (IsDigit(c)) return ReadNumber();
  if (IsWordStart(c)) return ReadWord();
  InvalidCharacter(AnsiString(1, c));
}

void TQdDBFExprLexer::ReadString(char quote) {
  ++pos_;
  for (;;) {
    if (AtEnd(pos_)) DatabaseError("Unterminated string constant");
    const char c = text_[pos_];
    if (c == quote) {
      // A quote followed by the same quote is text: both are stepped over and one is kept, so
      // 'It''s' gives It's. The other kind of quote needs no doubling.
      if (At(pos_ + 1) != quote) {
        ++pos_;
        break;
      }
      pos_ += 2;
    } else {
      ++pos_;
    }
    token_string_ += c;
  }
  token_ = etLiteral;
  literal_kind_ = elString;
}

void TQdDBFExprLexer::ReadName() {
  const std::size_t close = text_.find(']', pos_ + 1);
  if (close == AnsiString::npos) DatabaseError("Unterminated field name");
  // For "[my field]" at position 0 the bracket closes at 9, and the 8 characters from position 1
  // are the name.
  token_string_ = text_.substr(pos_ + 1, close - pos_ - 1);
  pos_ = close + 1;
  token_ = etName;
}

// The token's first character and every following one that `more` accepts.
void TQdDBFExprLexer::TakeWhile(bool (*more)(char)) {
  // The first character is taken untested, since an accented letter may start a word but would
  // fail IsWordChar.
  std::size_t end = pos_ + 1;
  while (!AtEnd(end) && more(text_[end])) ++end;
  token_string_ = text_.substr(pos_, end - pos_);
  pos_ = end;
}

// Digits, points and exponent marks; a sign only right after the exponent mark, so that
// -12.5E+3 is one literal while 1+1 and 1-2 are sums.
void TQdDBFExprLexer::ReadNumber() {
  std::size_t end = pos_ + 1;
  while (!AtEnd(end)) {
    const char c = text_[end];
    // text_[end - 1] exists because end starts one past the token's first character. In "1E-2+3"
    // the "-" follows E and is taken; the "+" follows 2 and ends the literal.
    const bool sign = (c == '+' || c == '-') && IsExponentMark(text_[end - 1]);
    if (!sign && !IsNumberChar(c)) break;
    ++end;
  }
  token_string_ = text_.substr(pos_, end - pos_);
  pos_ = end;
  token_ = etLiteral;
  literal_kind_ = elNumber;
}

void TQdDBFExprLexer::ReadWord() {
  TakeWhile(IsWordChar);
  token_ = etSymbol;
  if (SameText(token_string_, "LIKE"))
    token_ = etLIKE;
  else if (SameText(token_string_, "IN"))
    token_ = etIN;
  else if (SameText(token_string_, "IS"))
    ReadIsPredicate();
}

// After IS: NULL, or NOT and NULL, each after optional blanks.
void TQdDBFExprLexer::ReadIsPredicate() {
  // The words after IS are consumed into the same token, so the parser meets IS NULL or IS NOT
  // NULL as one postfix operator.
  AnsiString word = ReadLettersAfterBlanks();
  if (SameText(word, "NULL")) {
    token_ = etISNULL;
    return;
  }
  if (SameText(word, "NOT") && SameText(ReadLettersAfterBlanks(), "NULL")) {
    token_ = etISNOTNULL;
    return;
  }
  DatabaseError("Invalid use of keyword");
}

AnsiString TQdDBFExprLexer::ReadLettersAfterBlanks() {
  SkipBlanks();
  // Only letters are taken, so "NULL)" leaves the ")" for the next token.
  const std::size_t begin = pos_;
  while (!AtEnd(pos_) && IsLetter(text_[pos_])) ++pos_;
  return text_.substr(begin, pos_ - begin);
}

void TQdDBFExprLexer::ReadDottedWord() {
  // Points are word characters, so two dotted words need a blank between them. A word missing from
  // the table keeps its spelling: ".5" stays the symbol ".5".
  TakeWhile(IsWordChar);
  token_ = etSymbol;
  static constexpr struct {
    const char* dotted;
    const char* word;
  } kDotted[] = {{".T.", "TRUE"}, {".F.", "FALSE"}, {".AND.", "AND"},
                 {".OR.", "OR"},  {".NOT.", "NOT"}, {".XOR.", "XOR"}};
  for (const auto& d : kDotted) {
    if (SameText(token_string_, d.dotted)) {
      token_string_ = d.word;
      break;
    }
  }
}

AnsiString TQdDBFExprLexer::TokenForMessage() const {
  if (token_ == etEnd) return "nothing";
  return "'" + text_.substr(token_start_, pos_ - token_start_) + "'";
}

bool TQdDBFExprLexer::NextIsLParen() const {
  // Works on a copy of pos_, so the lexer does not move. Blanks are passed over, a comment is not.
  std::size_t i = pos_;
  while (!AtEnd(i) && IsBlank(text_[i])) ++i;
  return At(i) == '(';
}

bool TQdDBFExprLexer::IsSymbol(const char* word) const {
  // The token test keeps the string 'NOT' and the name [NOT] from being taken for the operator.
  return token_ == etSymbol && SameText(token_string_, word);
}
