// Feeds arbitrary text to the readers of the run-time layer: number, date and Unicode texts
// and the Variant conversions built on them. None may crash, read out of bounds or raise
// anything but its documented conversion errors; and what a reader accepts comes back from
// its writer: an integer read as 32 bits reads the same as 64 bits and again from IntToStr, a
// date reads again from DateToStr as the same day, and the Unicode round trip is stable after
// its first pass.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/rtl/DateTime.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/Variant.h"

namespace {

void Check(bool Holds) {
  if (!Holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const TFormatSettings br = PtBRFormatSettings();
  std::int32_t i32;
  std::int64_t i64;
  double d;
  TDateTime dt;
  if (TryStrToInt(text, i32)) {
    Check(TryStrToInt64(text, i64) && i64 == i32);
    std::int32_t again = 0;
    Check(TryStrToInt(IntToStr(i32), again) && again == i32);
  }
  (void)TryStrToInt64(text, i64);
  if (TryStrToFloat(text, d, br)) (void)FloatToStrF(d, ffNumber, 15, 2, br);
  if (TryStrToDate(text, dt, br)) {
    TDateTime again = 0;
    Check(TryStrToDate(DateToStr(dt, br), again, br) && static_cast<long long>(again) ==
                                                            static_cast<long long>(dt));
  }
  (void)TryStrToTime(text, dt, br);
  if (TryStrToDateTime(text, dt, br)) (void)DateTimeToStr(dt, br);
  const AnsiString once = Utf16ToUtf8(Utf8ToUtf16(text));
  Check(Utf16ToUtf8(Utf8ToUtf16(once)) == once);
  (void)Win1252(text);
  try {
    const Variant v{AnsiString(text)};
    (void)(v == Variant(1));
  } catch (const EVariantTypeCastError&) {
  }
  try {
    (void)Format(text, 1, "s", 2.5);
  } catch (const EConvertError&) {
  }
  return 0;
}
