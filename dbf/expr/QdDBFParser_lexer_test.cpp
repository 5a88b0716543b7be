/*
 * Runs texts through TQdDBFExprLexer to their end and compares the tokens, or the message of the
 * first failure, with tables of expected results. Lex drives the token loop and LexError wraps it
 * to turn the exception into text, so a new case in the two large tests is just a new row. The
 * last test calls the lexer directly, because it looks at TokenForMessage, which the token list
 * does not carry.
 */
#include "dbf/expr/QdDBFParser_lexer.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/rtl/Exceptions.h"

namespace {

// The literal kind is not kept, so the string '5' and the number 5 would compare equal here.
struct TTok {
  TExprToken token;
  AnsiString text;
  bool operator==(const TTok&) const = default;
};

std::vector<TTok> Lex(const AnsiString& text) {
  TQdDBFExprLexer lexer(text);
  std::vector<TTok> tokens;
  for (;;) {
    lexer.NextToken();
    if (lexer.Token() == etEnd) return tokens;
    // Keyword tokens fill TokenString as well (LIKE holds the word as typed), so the text is
    // recorded only where it is the token's value.
    const bool hasText = lexer.Token() == etSymbol || lexer.Token() == etName ||
                         lexer.Token() == etLiteral;
    tokens.push_back({lexer.Token(), hasText ? lexer.TokenString() : AnsiString()});
  }
}

// Tokens read before the failure are dropped. "no error" equals none of the expected messages, so
// a text that lexes to its end fails its row.
AnsiString LexError(const AnsiString& text) {
  try {
    Lex(text);
  } catch (const EDatabaseError& e) {
    return e.Message();
  }
  return "no error";
}

TEST(QdDBFParserLexer, TokensOfTexts) {
  const struct {
    const char* text;
    std::vector<TTok> tokens;
  } cases[] = {
      {"", {}},
      {" \t\r\n", {}},
      {"a=b", {{etSymbol, "a"}, {etEQ, ""}, {etSymbol, "b"}}},
      {"( ) , + * / = <> <= >= < >",
       {{etLParen, ""}, {etRParen, ""}, {etComma, ""}, {etADD, ""}, {etMUL, ""}, {etDIV, ""},
        {etEQ, ""}, {etNE, ""}, {etLE, ""}, {etGE, ""}, {etLT, ""}, {etGT, ""}}},
      {"!a", {{etSymbol, "NOT"}, {etSymbol, "a"}}},
      {"'It''s'", {{etLiteral, "It's"}}},
      {"\"a\"\"b\"", {{etLiteral, "a\"b"}}},
      {"'say \"hi\"'", {{etLiteral, "say \"hi\""}}},
      {"[my field]", {{etName, "my field"}}},
      {"x - 1", {{etSymbol, "x"}, {etSUB, ""}, {etLiteral, "1"}}},
      {"x-1", {{etSymbol, "x"}, {etSUB, ""}, {etLiteral, "1"}}},
      {"(x)-1", {{etLParen, ""}, {etSymbol, "x"}, {etRParen, ""}, {etSUB, ""}, {etLiteral, "1"}}},
      {"-1", {{etLiteral, "-1"}}},
      {"(-1", {{etLParen, ""}, {etLiteral, "-1"}}},
      {"1-2", {{etLiteral, "1"}, {etSUB, ""}, {etLiteral, "2"}}},
      {"1+2", {{etLiteral, "1"}, {etADD, ""}, {etLiteral, "2"}}},
      {"1E-2+3", {{etLiteral, "1E-2"}, {etADD, ""}, {etLiteral, "3"}}},
      {"-12.5E+3", {{etLiteral, "-12.5E+3"}}},
      {"- x", {{etLiteral, "-"}, {etSymbol, "x"}}},
      {"a AND -1", {{etSymbol, "a"}, {etSymbol, "AND"}, {etSUB, ""}, {etLiteral, "1"}}},
      {".t. .F. .and. .OR. .Not. .xor.",
       {{etSymbol, "TRUE"}, {etSymbol, "FALSE"}, {etSymbol, "AND"}, {etSymbol, "OR"},
        {etSymbol, "NOT"}, {etSymbol, "XOR"}}},
      {".5", {{etSymbol, ".5"}}},
      {"a.b[1]_x", {{etSymbol, "a.b[1]_x"}}},
      {"x like 'a%'", {{etSymbol, "x"}, {etLIKE, ""}, {etLiteral, "a%"}}},
      {"x In (1)", {{etSymbol, "x"}, {etIN, ""}, {etLParen, ""}, {etLiteral, "1"}, {etRParen, ""}}},
      {"x is null", {{etSymbol, "x"}, {etISNULL, ""}}},
      {"x IS  NOT   NULL", {{etSymbol, "x"}, {etISNOTNULL, ""}}},
      {"/* note */ a", {{etSymbol, "a"}}},
      {"/**/a", {{etSymbol, "a"}}},
      {"/* one */ /* two */",
       {{etDIV, ""}, {etMUL, ""}, {etSymbol, "two"}, {etMUL, ""}, {etDIV, ""}}},
      {"\xC9tat", {{etSymbol, "\xC9tat"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(Lex(c.text), c.tokens) << c.text;
}

TEST(QdDBFParserLexer, LongStringLiteralIsKeptWhole) {
  // ReadString appends one character at a time without a length limit, so all 300 characters must
  // come back.
  const AnsiString body(300, 'x');
  EXPECT_EQ(Lex("'" + body + "'"), (std::vector<TTok>{{etLiteral, body}}));
}

TEST(QdDBFParserLexer, Errors) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"'abc", "Unterminated string constant"},
      {"\"abc'", "Unterminated string constant"},
      {"'It''", "Unterminated string constant"},
      {"[abc", "Unterminated field name"},
      {"x IS NUL", "Invalid use of keyword"},
      {"x IS NOT 5", "Invalid use of keyword"},
      {"x IS", "Invalid use of keyword"},
      {"a : b", "Invalid filter expression character: ':'"},
      {";", "Invalid filter expression character: ';'"},
      {"?", "Invalid filter expression character: '?'"},
      {"&", "Invalid filter expression character: '&'"},
      {"\xFF", "Invalid filter expression character: '\xFF'"},
      {"/* a*b */", "Invalid filter expression character: '*'"},
      {"/* never closed", "Invalid filter expression character: ''"},
      {"/*/", "Invalid filter expression character: ''"},
  };
  for (const auto& c : cases) EXPECT_EQ(LexError(c.text), c.message) << c.text;
}

TEST(QdDBFParserLexer, TokenForMessageQuotesTheTextAsWritten) {
  // The token covers positions 2 to 7. The message puts those six characters, doubled quote
  // included, inside a further pair of quotes.
  TQdDBFExprLexer lexer("  'a''b'  ");
  lexer.NextToken();
  EXPECT_EQ(lexer.TokenForMessage(), "''a''b''");
  // Skips the trailing blanks and reaches the end, where there is no text to quote.
  lexer.NextToken();
  EXPECT_EQ(lexer.TokenForMessage(), "nothing");
}

}  // namespace
