// Feeds arbitrary text to the readers of the run-time layer: number, date and Unicode texts
// and the Variant conversions built on them. None may crash, read out of bounds or raise
// anything but its documented conversion errors.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/rtl/DateTime.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/Variant.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const TFormatSettings br = PtBRFormatSettings();
  std::int32_t i32;
  std::int64_t i64;
  double d;
  TDateTime dt;
  (void)TryStrToInt(text, i32);
  (void)TryStrToInt64(text, i64);
  if (TryStrToFloat(text, d, br)) (void)FloatToStrF(d, ffNumber, 15, 2, br);
  (void)TryStrToDate(text, dt, br);
  (void)TryStrToTime(text, dt, br);
  if (TryStrToDateTime(text, dt, br)) (void)DateTimeToStr(dt, br);
  (void)Utf16ToUtf8(Utf8ToUtf16(text));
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
