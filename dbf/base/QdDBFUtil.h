// Free routines shared by the DBF table engine, its expression evaluator and the index engine:
// the LIKE pattern matcher, byte-range locks on a handle, key-string transforms, xBase date and
// number texts, the temporary-file namer, the string functions behind VAL, SUBSTR, STUFF and
// STRTRAN, and the small helpers of the table unit (byte-order swaps, the wait between lock
// attempts, the date check of date fields and the all-blank test of field bytes).
//
// None keeps state except the hook that WaitSeconds may run. String positions are 1-based, as
// in the expression language. All are reentrant but WaitSeconds with ProcessMessages true.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "platform/rtl/AnsiString.h"
#include "platform/rtl/Bytes.h"
#include "platform/rtl/DateTime.h"

// True when Source matches Pattern. RunWildcard matches any run of characters (none too),
// OneWildcard exactly one; every other character matches only itself (exact bytes; folding
// case is the caller's business). The pattern ends at its first zero byte. An empty source
// matches only the pattern made of one RunWildcard; an empty pattern matches no source.
bool WildcardMatch(std::string_view Pattern, std::string_view Source, char RunWildcard,
                   char OneWildcard);

// The system's lock and unlock of one byte range of an open handle; false when refused.
bool LockFileRegion(int Handle, std::uint32_t Offset, std::uint32_t Length);
bool UnlockFileRegion(int Handle, std::uint32_t Offset, std::uint32_t Length);

// Every byte c becomes (92 - c) mod 256, so that negative numeric keys sort in reverse:
// "0".."9" become ",".."#", a blank "<", "." stays, "-" becomes "/".
void NegateNumKey(AnsiString& S);
// Every blank becomes C.
void ReplaceSpaces(AnsiString& S, char C);

// YYYYMMDD, YYYYMMDDHHMMSS (milliseconds dropped) and HHMMSS. A value outside the calendar
// raises EConvertError.
AnsiString DateToDTOS(TDateTime Date);
AnsiString DateTimeToDTTOS(TDateTime DateTime);
AnsiString TimeToTTOS(TDateTime Time);

// The digits of |Value| left-padded with "0" to Width (at most 255). A negative value puts its
// "-" in place of a padding zero when there is one, else in front: -5 at 3 is "-05", -123 at 3
// is "-123".
AnsiString IntToStrZero(std::int32_t Value, int Width);

// Creates a new empty file named "QdT..." in Folder and returns its full name; "" when it
// cannot be created. Folder "SYSTEM_TMP_PATH" is the system's temporary folder, "" the current
// directory. The file is created exclusively, readable and writable by its owner only; the
// caller owns it and deletes it.
AnsiString GetTmpFileName(const AnsiString& Folder);

// The value of the leading number of S (blanks around ignored): "12abc" is 12, " -3.5 kg" is
// -3.5; a text without one is converted whole, which gives 0 for a text that does not start
// like a number. Never raises.
long double StrVal(std::string_view S);

// Count characters of S from Start; Count below 1 means to the end; "" when Start is beyond S.
AnsiString SubStr(std::string_view S, int Start, int Count);
// S with Count characters deleted at Start (none for Count 0 or less) and Insertion put there.
AnsiString Stuff(std::string_view S, int Start, int Count, std::string_view Insertion);
// Source with occurrences of Search replaced by Replace, left to right without rescanning what
// was put in: the first Start - 1 occurrences stay, then Count are replaced (all for Count 0 or
// less). An empty Search gives Source.
AnsiString StrTran(std::string_view Source, std::string_view Search, std::string_view Replace,
                   int Start, int Count);

// The signed value of the first 4 or 8 bytes read big-endian; ERangeError when shorter.
std::int32_t SwapBytes32(qd::Bytes Buffer);
std::int64_t SwapBytes64(qd::Bytes Buffer);

// Returns once at least Seconds have passed on a monotonic clock, sleeping meanwhile. With
// ProcessMessages true the hook set by SetProcessMessagesHook (none by default) runs while
// waiting.
void WaitSeconds(bool ProcessMessages, double Seconds);
void SetProcessMessagesHook(std::function<void()> Hook);

// True and the date value when Year 1..9999, Month 1..12 and Day 1..days of that month form a
// date; otherwise false and Date untouched. Never raises.
bool CheckEncodeDate(std::uint16_t Year, std::uint16_t Month, std::uint16_t Day, TDateTime& Date);

// True when Length is 0 or less or each of the first Length bytes of Buffer is a blank;
// ERangeError when Buffer is shorter than Length.
bool IsAllBlank(qd::Bytes Buffer, int Length);
