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

Variant TQdDBFExprParser::CallFunction(TDBFExprNode* Node) {
  const std::size_t argc = Node->Args.size();
  auto argNode = [Node](std::size_t i) { return Node->Args[i]; };
  auto text = [this, Node](std::size_t i) { return VarToStr(Arg(Node, i)); };
  auto integer = [this, Node](std::size_t i) { return Arg(Node, i).AsInteger(); };

  switch (Node->Function) {
    case efUpper: case efLower: case efAnsiUpper: case efAnsiLower: {
      const Variant v = Arg(Node, 0);
      Node->Width = argNode(0)->Width;
      Node->Decimals = 0;
      Node->DataSize = argNode(0)->DataSize;
      if (v.IsNull()) return Variant(PadText(argNode(0)->DataSize));
      const AnsiString s = VarToStr(v);
      switch (Node->Function) {
        case efUpper: return Variant(UpperCase(s));
        case efLower: return Variant(LowerCase(s));
        case efAnsiUpper: return Variant(AnsiUpperCase(s));
        default: return Variant(AnsiLowerCase(s));
      }
    }
    case efDtos: case efDttos: {
      const Variant v = Arg(Node, 0);
      const bool dttos = Node->Function == efDttos;
      Node->Width = Node->DataSize = dttos ? 14 : 8;
      Node->Decimals = 0;
      if (VarType(v) != varDate) return Variant(PadText(Node->Width));
      return Variant(dttos ? DateTimeToDTTOS(v.AsDateTime()) : DateToDTOS(v.AsDateTime()));
    }
    case efStr: {
      if (argc >= 4) return Variant(AnsiString());
      const Variant n = Arg(Node, 0);
      const TDBFExprNode* nn = argNode(0);
      if (n.IsNull() || argc == 1) {
        Node->Width = Node->DataSize = std::clamp(nn->Width, 0, MaxExprWidth);
        Node->Decimals = 0;
      }
      if (n.IsNull()) return Variant(NullText(Node->Width));
      int width = Node->Width;
      int decimals = nn->Decimals;
      if (argc >= 2) width = Node->Width = Node->DataSize = WidthArg(Node, Arg(Node, 1));
      if (argc == 3) decimals = WidthArg(Node, Arg(Node, 2));
      Node->Decimals = 0;
      return Variant(FixedText(n.AsDouble(), width, decimals));
    }
    case efVal: {
      const Variant v = Arg(Node, 0);
      Node->Width = std::min(argNode(0)->Width, 10);
      Node->DataSize = argNode(0)->Width;
      Node->Decimals = 0;
      return Variant(static_cast<double>(StrVal(VarToStr(v))));
    }
    case efStrZero: {
      if (argc >= 3) return Variant(AnsiString());
      const double n = Arg(Node, 0).AsDouble();
      const int width = argc == 2 ? WidthArg(Node, Arg(Node, 1)) : 10;
      Node->Width = Node->DataSize = width;
      Node->Decimals = 0;
      if (!std::isfinite(n)) qd::ThrowRangeError();
      const double whole = std::trunc(std::fabs(n));
      AnsiString digits = whole < 9.2e18 ? UIntToStr(static_cast<std::uint64_t>(whole))
                                         : FixedText(whole, 0, 0);
      // The sign goes in front of the padding zeros: STRZERO(-5, 4) is "-005".
      if (n <= -1.0) return Variant("-" + ZeroPadLeft(digits, width > 0 ? width - 1 : 0));
      return Variant(ZeroPadLeft(digits, static_cast<std::size_t>(width)));
    }
    case efSpace: {
      const int n = WidthArg(Node, Arg(Node, 0));
      Node->Width = Node->DataSize = n;
      Node->Decimals = 0;
      return Variant(PadText(n));
    }
    case efLeft: case efRight: {
      const AnsiString s = text(0);
      const int n = WidthArg(Node, Arg(Node, 1));
      Node->Width = Node->DataSize = n;
      Node->Decimals = 0;
      const std::size_t count = std::min(static_cast<std::size_t>(n), s.size());
      return Variant(Node->Function == efLeft ? s.substr(0, count) : s.substr(s.size() - count));
    }
    case efIf: case efIif: {
      const bool c = Arg(Node, 0).AsBoolean();
      const std::size_t chosen = c ? 1 : 2;
      Variant v = Arg(Node, chosen);
      Node->Width = argNode(chosen)->Width;
      Node->Decimals = argNode(chosen)->Decimals;
      return v;
    }
    case efSubStr: case efSubString: {
      CheckArgCount(Node, 2, 3,
                    "TQdDBFExprParser.Execute: Incorrect number of arguments in SUBSTR call.");
      const AnsiString s = text(0);
      const int start = integer(1);
      const int count = argc == 3 ? WidthArg(Node, Arg(Node, 2)) : 0;
      Node->Width = count;
      Node->Decimals = 0;
      return Variant(SubStr(s, start, count));
    }
    case efStuff: {
      CheckArgCount(Node, 3, 4,
                    "TQdDBFExprParser.Execute: Incorrect number of arguments in STUFF call.");
      const AnsiString s = text(0);
      const int start = integer(1);
      const int count = integer(2);
      const AnsiString ins = argc == 4 ? text(3) : AnsiString();
      AnsiString r = Stuff(s, start, count, ins);
      Node->Width = qd::CheckedCast<std::int32_t>(r.size());
      Node->Decimals = 0;
      return Variant(std::move(r));
    }
    case efStrTran: {
      CheckArgCount(Node, 2, 5,
                    "TQdDBFExprParser.Execute: Incorrect number of arguments in STRTRAN call.");
      const AnsiString s = text(0);
      const AnsiString search = text(1);
      const AnsiString repl = argc >= 3 ? text(2) : AnsiString();
      const int start = argc >= 4 ? integer(3) : 1;
      const int count = argc >= 5 ? integer(4) : 0;
      const std::size_t length = StrTranLength(s, search, repl.size(), start, count);
      if (length > s.size() && length > static_cast<std::size_t>(MaxExprWidth))
        throw Exception(Format(
            "TQdDBFExprParser.Execute: Result of STRTRAN call exceeds %d characters.",
            MaxExprWidth));
      AnsiString r = StrTran(s, search, repl, start, count);
      Node->Width = qd::CheckedCast<std::int32_t>(r.size());
      Node->Decimals = 0;
      return Variant(std::move(r));
    }
    case efAllTrim: case efTrimLeft: case efLTrim: case efTrimRight: case efRTrim: case efTrim: {
      const AnsiString s = text(0);
      AnsiString r;
      if (Node->Function == efAllTrim)
        r = Trim(s);
      else if (Node->Function == efTrimLeft || Node->Function == efLTrim)
        r = TrimLeft(s);
      else
        r = TrimRight(s);
      Node->Width = qd::CheckedCast<std::int32_t>(r.size());
      Node->Decimals = 0;
      return Variant(std::move(r));
    }
    case efYear: case efMonth: case efDay: {
      int y, m, d;
      DecodeDate(Arg(Node, 0).AsDateTime(), y, m, d);
      Node->Width = Node->Function == efYear ? 4 : 2;
      Node->Decimals = 0;
      const int part = Node->Function == efYear ? y : Node->Function == efMonth ? m : d;
      return Variant(static_cast<unsigned short>(part));
    }
    case efHour: case efMinute: case efSecond: {
      int h, n, s, ms;
      DecodeTime(Arg(Node, 0).AsDateTime(), h, n, s, ms);
      Node->Width = 2;
      Node->Decimals = 0;
      const int part = Node->Function == efHour ? h : Node->Function == efMinute ? n : s;
      return Variant(static_cast<unsigned short>(part));
    }
    case efGetDate:
      // Written without its text argument it gives the current date and time.
      if (argc == 0) return Variant::FromDateTime(Now());
      return Variant::FromDateTime(StrToDateTime(text(0)));
    case efDate: {
      const TDateTime d = Arg(Node, 0).AsDateTime();
      return Variant::FromDateTime(std::trunc(d));
    }
    case efTime: {
      const TDateTime d = Arg(Node, 0).AsDateTime();
      return Variant::FromDateTime(std::fabs(d - std::trunc(d)));
    }
    case efSum: case efMin: case efMax: case efAvg: case efCount: case efCountStar:
    case efNone:
      break;
  }
  return Variant();
}
