// The mask matcher.
#include "platform/rtl/Masks.h"

#include "platform/rtl/SysUtils.h"

// Compiles the mask into items once; Matches then walks them without changing them, so one TMask
// can test many texts. Letters are upper-cased here and text characters in Accepts, so both sides
// must fold the same way. Adjacent stars collapse: "**a**" becomes star, A, star.
TMask::TMask(std::string_view Mask) {
  for (std::size_t i = 0; i < Mask.size(); ++i) {
    const char c = Mask[i];
    if (c == '*') {
      if (items_.empty() || items_.back().kind != Item::AnyRun) items_.push_back(Item(Item::AnyRun));
    } else if (c == '?') {
      items_.push_back(Item(Item::AnyChar));
    } else if (c == '[') {
      Item set(Item::Set);
      std::size_t j = i + 1;
      if (j < Mask.size() && Mask[j] == '!') {
        set.negated = true;
        ++j;
      }
      bool closed = false;
      for (; j < Mask.size(); ++j) {
        // The first "]" closes the set even when nothing precedes it: "[]" accepts no character,
        // "[!]" accepts any one.
        if (Mask[j] == ']') {
          closed = true;
          break;
        }
        const char low = AnsiUpperChar(Mask[j]);
        char high = low;
        // A "-" just before "]" is an ordinary member, as in "[a-]".
        if (j + 2 < Mask.size() && Mask[j + 1] == '-' && Mask[j + 2] != ']') {
          high = AnsiUpperChar(Mask[j + 2]);
          j += 2;
        }
        set.ranges.emplace_back(low, high);
      }
      if (!closed)
        throw EMaskException(Format("'%s' is an invalid mask at (%d)", AnsiString(Mask), static_cast<int>(i + 1)));
      items_.push_back(std::move(set));
      // Leaves i on the "]", which the loop's own increment then skips.
      i = j;
    } else {
      Item literal(Item::Literal);
      literal.literal = AnsiUpperChar(c);
      items_.push_back(std::move(literal));
    }
  }
}

bool TMask::Item::Accepts(char c) const {
  switch (kind) {
    case Literal:
      return AnsiUpperChar(c) == literal;
    case AnyChar:
      return true;
    case Set: {
      // Compared unsigned because char may be signed, which would make accented letters negative.
      const auto u = static_cast<unsigned char>(AnsiUpperChar(c));
      bool in = false;
      for (const auto& [low, high] : ranges)
        if (u >= static_cast<unsigned char>(low) && u <= static_cast<unsigned char>(high)) in = true;
      return in != negated;
    }
    case AnyRun:
      break;
  }
  return false;
}

bool TMask::Matches(std::string_view Text) const {
  // The classic walk with one remembered star: back to the last "*" and let it take one more
  // character; each (item, character) pair is tried a bounded number of times.
  std::size_t item = 0, at = 0;
  std::size_t starItem = std::string_view::npos, starAt = 0;
  while (at < Text.size()) {
    if (item < items_.size() && items_[item].kind == Item::AnyRun) {
      starItem = item++;
      starAt = at;
    } else if (item < items_.size() && items_[item].Accepts(Text[at])) {
      ++item;
      ++at;
    } else if (starItem != std::string_view::npos) {
      // With "*.txt" on "a.b.txt", "b" fails against "t", so the star grows from "a" to "a." and
      // the "." item is tried again.
      item = starItem + 1;
      at = ++starAt;
    } else {
      return false;
    }
  }
  while (item < items_.size() && items_[item].kind == Item::AnyRun) ++item;
  return item == items_.size();
}
