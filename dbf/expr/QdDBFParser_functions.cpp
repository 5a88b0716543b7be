// The functions of the expression language. Arguments are evaluated only when read, in
// order. Each call also sets its node's key width, decimals and size, which STR and the key
// builder read.
//
// Widths and counts that make text (SPACE, STR, STRZERO, LEFT, RIGHT, SUBSTR) are limited to
// MaxExprWidth; a larger one is refused rather than allocated. STRTRAN, whose result can be
// many times longer than its arguments, may not make a text longer than MaxExprWidth either.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "dbf/expr/QdDBFParser.h"
#include "dbf/expr/QdDBFParser_internal.h"
#include "dbf/base/QdDBFUtil.h"
#include "platform/rtl/CheckedInt.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/SysUtils.h"

using namespace qdparser;

namespace {

AnsiString FunctionName(const TDBFExprNode* node) { return UpperCase(node->Data.AsString()); }

void CheckArgCount(const TDBFExprNode* node, std::size_t low, std::size_t high,
                   const char* message) {
  const std::size_t n = node->Args.size();
  if (n < low || n > high) throw Exception(message);
}

// A width or count argument, refused beyond MaxExprWidth; negative counts give nothing.
int WidthArg(const TDBFExprNode* node, const Variant& v) {
  const std::int32_t n = v.AsInteger();
  if (n > MaxExprWidth)
    throw Exception(Format("TQdDBFExprParser.Execute: Width %d in %s call exceeds %d.", n,
                           FunctionName(node), MaxExprWidth));
  return std::max(n, 0);
}

// The length of StrTran's result, found before it is built: occurrences are counted as
// StrTran finds them (left to right, no overlaps), the first Start - 1 kept, then Count
// replaced (all for Count 0 or less).
std::size_t StrTranLength(std::string_view s, std::string_view search, std::size_t replLength,
                          int start, int count) {
  if (search.empty()) return s.size();
  std::size_t found = 0;
  for (std::size_t at = s.find(search); at != std::string_view::npos;
       at = s.find(search, at + search.size()))
    ++found;
  const std::size_t skip = static_cast<std::size_t>(std::max(start, 1) - 1);
  std::size_t replaced = found > skip ? found - skip : 0;
  if (count > 0) replaced = std::min(replaced, static_cast<std::size_t>(count));
  return s.size() - replaced * search.size() + replaced * replLength;
}

AnsiString ZeroPadLeft(AnsiString digits, std::size_t width) {
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return digits;
}

}  // namespace

namespace qdparser {

AnsiString FixedText(double value, int width, int decimals) {
  decimals = std::clamp(decimals, 0, MaxExprWidth);
  AnsiString text;
  if (std::isfinite(value) && std::fabs(value) >= 1e15) {
    // Beyond the precise decimal range: the exact expansion of the binary value.
    const int n = std::snprintf(nullptr, 0, "%.*f", std::min(decimals, 18), value);
    text.resize(static_cast<std::size_t>(n) + 1);
    std::snprintf(text.data(), text.size(), "%.*f", std::min(decimals, 18), value);
    text.resize(static_cast<std::size_t>(n));
  } else {
    text = FloatToStrF(value, ffFixed, 18, std::min(decimals, 18), InvariantFormatSettings());
  }
  if (decimals > 18 && std::isfinite(value)) text.append(static_cast<std::size_t>(decimals - 18), '0');
  if (width > 0 && text.size() < static_cast<std::size_t>(width))
    text.insert(0, static_cast<std::size_t>(width) - text.size(), ' ');
  return text;
}

}  // namespace qdparser

Variant TQdDBFExprParser::Arg(TDBFExprNode* Node, std::size_t Index) {
  if (Index >= Node->Args.size())
    throw Exception(Format("TQdDBFExprParser.Execute: Too few arguments in %s call.",
                           FunctionName(Node)));
  return Execute(Node->Args[Index]);
}

// One handler per family of functions, each setting its node's key width, decimals and size
// beside its evaluation. A handler reads the parser's state through the parser's private
// members, so the families are static members of this friend.
struct TQdExprFunctions {
  using TParser = TQdDBFExprParser;

  static const TDBFExprNode* ArgNode(const TDBFExprNode* n, std::size_t i) { return n->Args[i]; }
  static AnsiString Text(TParser& p, TDBFExprNode* n, std::size_t i) {
    return VarToStr(p.Arg(n, i));
  }
  static std::int32_t Integer(TParser& p, TDBFExprNode* n, std::size_t i) {
    return p.Arg(n, i).AsInteger();
  }
  // The width and size of a text of Width characters, without decimals.
  static void SetText(TDBFExprNode* n, std::int32_t Width) {
    n->Width = n->DataSize = Width;
    n->Decimals = 0;
  }

  // UPPER, LOWER, ANSIUPPER, ANSILOWER: the width and size of the argument; Null gives the
  // argument's size in padding.
  static Variant Case(TParser& p, TDBFExprNode* n) {
    const Variant v = p.Arg(n, 0);
    n->Width = ArgNode(n, 0)->Width;
    n->Decimals = 0;
    n->DataSize = ArgNode(n, 0)->DataSize;
    if (v.IsNull()) return Variant(p.PadText(ArgNode(n, 0)->DataSize));
    const AnsiString s = VarToStr(v);
    switch (n->Function) {
      case efUpper: return Variant(UpperCase(s));
      case efLower: return Variant(LowerCase(s));
      case efAnsiUpper: return Variant(AnsiUpperCase(s));
      default: return Variant(AnsiLowerCase(s));
    }
  }

  // DTOS 8, DTTOS 14 characters; what is no date-time gives that many pad characters.
  static Variant DateText(TParser& p, TDBFExprNode* n) {
    const Variant v = p.Arg(n, 0);
    const bool dttos = n->Function == efDttos;
    SetText(n, dttos ? 14 : 8);
    if (VarType(v) != varDate) return Variant(p.PadText(n->Width));
    return Variant(dttos ? DateTimeToDTTOS(v.AsDateTime()) : DateToDTOS(v.AsDateTime()));
  }

  // STR: the width of the number's node with one argument (or a Null number), the width
  // argument with two or three; four or more leave the node and give the empty text.
  static Variant Str(TParser& p, TDBFExprNode* n) {
    const std::size_t argc = n->Args.size();
    if (argc >= 4) return Variant(AnsiString());
    const Variant v = p.Arg(n, 0);
    const TDBFExprNode* nn = ArgNode(n, 0);
    if (v.IsNull() || argc == 1) SetText(n, std::clamp(nn->Width, 0, MaxExprWidth));
    if (v.IsNull()) return Variant(p.NullText(n->Width));
    int width = n->Width;
    int decimals = nn->Decimals;
    if (argc >= 2) width = n->Width = n->DataSize = WidthArg(n, p.Arg(n, 1));
    if (argc == 3) decimals = WidthArg(n, p.Arg(n, 2));
    n->Decimals = 0;
    return Variant(FixedText(v.AsDouble(), width, decimals));
  }

  // VAL: the smaller of the argument's width and 10; the size is the argument's width.
  static Variant Val(TParser& p, TDBFExprNode* n) {
    const Variant v = p.Arg(n, 0);
    n->Width = std::min(ArgNode(n, 0)->Width, 10);
    n->DataSize = ArgNode(n, 0)->Width;
    n->Decimals = 0;
    return Variant(static_cast<double>(StrVal(VarToStr(v))));
  }

  // STRZERO: 10 characters, or the width argument; three or more arguments give empty.
  static Variant StrZero(TParser& p, TDBFExprNode* n) {
    const std::size_t argc = n->Args.size();
    if (argc >= 3) return Variant(AnsiString());
    const double v = p.Arg(n, 0).AsDouble();
    const int width = argc == 2 ? WidthArg(n, p.Arg(n, 1)) : 10;
    SetText(n, width);
    if (!std::isfinite(v)) qd::ThrowRangeError();
    const double whole = std::trunc(std::fabs(v));
    AnsiString digits = whole < 9.2e18 ? UIntToStr(static_cast<std::uint64_t>(whole))
                                       : FixedText(whole, 0, 0);
    // The sign goes in front of the padding zeros: STRZERO(-5, 4) is "-005".
    if (v <= -1.0) return Variant("-" + ZeroPadLeft(digits, width > 0 ? width - 1 : 0));
    return Variant(ZeroPadLeft(digits, static_cast<std::size_t>(width)));
  }

  // SPACE: the count.
  static Variant Space(TParser& p, TDBFExprNode* n) {
    const int count = WidthArg(n, p.Arg(n, 0));
    SetText(n, count);
    return Variant(p.PadText(count));
  }

  // LEFT, RIGHT: the count.
  static Variant LeftRight(TParser& p, TDBFExprNode* n) {
    const AnsiString s = Text(p, n, 0);
    const int count = WidthArg(n, p.Arg(n, 1));
    SetText(n, count);
    const std::size_t c = std::min(static_cast<std::size_t>(count), s.size());
    return Variant(n->Function == efLeft ? s.substr(0, c) : s.substr(s.size() - c));
  }

  // IF, IIF: the width and decimals of the chosen argument, which alone is evaluated.
  static Variant If(TParser& p, TDBFExprNode* n) {
    const std::size_t chosen = p.Arg(n, 0).AsBoolean() ? 1 : 2;
    Variant v = p.Arg(n, chosen);
    n->Width = ArgNode(n, chosen)->Width;
    n->Decimals = ArgNode(n, chosen)->Decimals;
    return v;
  }

  // SUBSTR, SUBSTRING: the count, 0 with two arguments; the size stays.
  static Variant SubString(TParser& p, TDBFExprNode* n) {
    CheckArgCount(n, 2, 3,
                  "TQdDBFExprParser.Execute: Incorrect number of arguments in SUBSTR call.");
    const AnsiString s = Text(p, n, 0);
    const int start = Integer(p, n, 1);
    const int count = n->Args.size() == 3 ? WidthArg(n, p.Arg(n, 2)) : 0;
    n->Width = count;
    n->Decimals = 0;
    return Variant(SubStr(s, start, count));
  }

  // The functions whose width is the length of their result (the size stays).
  static Variant Result(TDBFExprNode* n, AnsiString r) {
    n->Width = qd::CheckedCast<std::int32_t>(r.size());
    n->Decimals = 0;
    return Variant(std::move(r));
  }

  static Variant Stuff(TParser& p, TDBFExprNode* n) {
    CheckArgCount(n, 3, 4,
                  "TQdDBFExprParser.Execute: Incorrect number of arguments in STUFF call.");
    const AnsiString s = Text(p, n, 0);
    const int start = Integer(p, n, 1);
    const int count = Integer(p, n, 2);
    const AnsiString ins = n->Args.size() == 4 ? Text(p, n, 3) : AnsiString();
    return Result(n, ::Stuff(s, start, count, ins));
  }

  static Variant StrTran(TParser& p, TDBFExprNode* n) {
    CheckArgCount(n, 2, 5,
                  "TQdDBFExprParser.Execute: Incorrect number of arguments in STRTRAN call.");
    const std::size_t argc = n->Args.size();
    const AnsiString s = Text(p, n, 0);
    const AnsiString search = Text(p, n, 1);
    const AnsiString repl = argc >= 3 ? Text(p, n, 2) : AnsiString();
    const int start = argc >= 4 ? Integer(p, n, 3) : 1;
    const int count = argc >= 5 ? Integer(p, n, 4) : 0;
    const std::size_t length = StrTranLength(s, search, repl.size(), start, count);
    if (length > s.size() && length > static_cast<std::size_t>(MaxExprWidth))
      throw Exception(Format(
          "TQdDBFExprParser.Execute: Result of STRTRAN call exceeds %d characters.",
          MaxExprWidth));
    return Result(n, ::StrTran(s, search, repl, start, count));
  }

  static Variant Trim(TParser& p, TDBFExprNode* n) {
    const AnsiString s = Text(p, n, 0);
    switch (n->Function) {
      case efAllTrim: return Result(n, ::Trim(s));
      case efTrimLeft: case efLTrim: return Result(n, TrimLeft(s));
      default: return Result(n, TrimRight(s));
    }
  }

  // YEAR 4, MONTH and DAY 2 characters; the size stays.
  static Variant DatePart(TParser& p, TDBFExprNode* n) {
    int y, m, d;
    DecodeDate(p.Arg(n, 0).AsDateTime(), y, m, d);
    n->Width = n->Function == efYear ? 4 : 2;
    n->Decimals = 0;
    const int part = n->Function == efYear ? y : n->Function == efMonth ? m : d;
    return Variant(static_cast<unsigned short>(part));
  }

  // HOUR, MINUTE, SECOND: 2 characters; the size stays.
  static Variant TimePart(TParser& p, TDBFExprNode* n) {
    int h, mi, sec, ms;
    DecodeTime(p.Arg(n, 0).AsDateTime(), h, mi, sec, ms);
    n->Width = 2;
    n->Decimals = 0;
    const int part = n->Function == efHour ? h : n->Function == efMinute ? mi : sec;
    return Variant(static_cast<unsigned short>(part));
  }

  // GETDATE, DATE, TIME leave the key attributes as they are.
  static Variant GetDate(TParser& p, TDBFExprNode* n) {
    // Written without its text argument it gives the current date and time.
    if (n->Args.empty()) return Variant::FromDateTime(Now());
    return Variant::FromDateTime(StrToDateTime(Text(p, n, 0)));
  }
  static Variant Date(TParser& p, TDBFExprNode* n) {
    return Variant::FromDateTime(std::trunc(p.Arg(n, 0).AsDateTime()));
  }
  static Variant Time(TParser& p, TDBFExprNode* n) {
    const TDateTime d = p.Arg(n, 0).AsDateTime();
    return Variant::FromDateTime(std::fabs(d - std::trunc(d)));
  }

  // The aggregates are accepted by the parser; evaluated they give the empty value.
  static Variant Aggregate(TParser&, TDBFExprNode*) { return Variant(); }

  using THandler = Variant (*)(TParser&, TDBFExprNode*);
  // By TQdExprFunction, in its order.
  static constexpr THandler kHandlers[] = {
      Aggregate,                                 // efNone
      Case, Case, Case, Case,                    // efUpper .. efAnsiLower
      DateText, DateText,                        // efDtos, efDttos
      Str, Val, StrZero, Space, LeftRight, LeftRight, If, If,
      SubString, SubString, Stuff, StrTran,
      Trim, Trim, Trim, Trim, Trim, Trim,        // efAllTrim .. efTrim
      DatePart, DatePart, DatePart,              // efYear, efMonth, efDay
      TimePart, TimePart, TimePart,              // efHour, efMinute, efSecond
      GetDate, Date, Time,
      Aggregate, Aggregate, Aggregate, Aggregate, Aggregate, Aggregate,  // efSum .. efCountStar
  };
  static_assert(std::size(kHandlers) == efCountStar + 1);
};

Variant TQdDBFExprParser::CallFunction(TDBFExprNode* Node) {
  return TQdExprFunctions::kHandlers[Node->Function](*this, Node);
}
