// TMask: the file-name style mask matcher that LIKE in a dataset filter uses.
//
// "*" matches any run of characters (none too), "?" exactly one, "[abc]" one of a set, "[a-z]"
// one of a range, "[!...]" one character not in the set; every other character matches itself,
// letters in either case (Windows-1252 case). A mask with an unclosed set is refused when the
// mask is made. Matching takes time O(mask length x text length), never more.
#pragma once

#include <string_view>
#include <vector>

#include "platform/rtl/AnsiString.h"
#include "platform/rtl/Exceptions.h"

QD_DECLARE_EXCEPTION(EMaskException, Exception);

class TMask {
 public:
  // "'%s' is an invalid mask at (%d)" for an unclosed set.
  explicit TMask(std::string_view Mask);
  bool Matches(std::string_view Text) const;

 private:
  struct Item {
    enum Kind { Literal, AnyChar, AnyRun, Set };
    explicit Item(Kind k) : kind(k) {}
    Kind kind;
    char literal = 0;                                    // upper-cased
    std::vector<std::pair<char, char>> ranges;           // of a set, upper-cased
    bool negated = false;
    bool Accepts(char c) const;
  };
  std::vector<Item> items_;
};
