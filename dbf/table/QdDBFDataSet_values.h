// The field codecs of a DBF table: between the bytes of one field in a record image and the
// native buffer of the field's platform data type (the forms listed in platform/db/Fields.h).
//
// A TFieldCodec is built once per field when the table opens and holds everything decoding
// depends on, the table's version included: the version captured at open decides, whatever
// DbfVersion is set to later. The codecs are free functions over byte spans; every access is
// bound-checked, none allocates, and a length read from the file (dbftString) is held within
// the field. Text is copied as stored: the OEM translation is the table's business.
//
// Results: DecodeField answers true when the field has a value and false when it is null (the
// native buffer may have been written all the same); an empty native buffer asks the null
// test alone, which by design differs from the value for some types (an N field holding
// "  abc" is not null by the test and reads as null). EncodeField raises ERangeError for a
// value the field cannot hold (a number wider than an N field, a negative value for an _NB
// kind, a value outside a small integer type) and writes nothing then.
#pragma once

#include <cstdint>

#include "dbf/table/QdDBFDataSet_format.h"
#include "platform/db/DBTypes.h"
#include "platform/rtl/Bytes.h"

class TQdDBFFieldDef;

namespace qd::dbf {

struct TFieldCodec {
  char Letter = 'C';
  TQdDBFType Ext = dbftUndefined;  // E fields only
  TFieldType Type = ftUnknown;     // the platform type chosen at open: the native form
  std::uint16_t Len = 0;
  std::uint16_t Dec = 0;
  std::uint32_t Width = 0;  // bytes in the record
  xBaseVersion Version = xUnknown;
  bool Binary = false;  // BinaryColumn
  bool TrimCType = false;
};

// The codec of a field definition read at open.
TFieldCodec CodecOf(const TQdDBFFieldDef& Def, TFieldType Type, xBaseVersion Version,
                    bool TrimCType);

// Reads Field (Width bytes) into Native; with Native empty only the null test runs. True: a
// value; false: null.
bool DecodeField(const TFieldCodec& Codec, qd::Bytes Field, qd::MutableBytes Native);
// The null test: true when the stored bytes say null (see the header comment).
bool FieldIsNull(const TFieldCodec& Codec, qd::Bytes Field);
// Writes the native value into Field; raises ERangeError, Field untouched, for a value the
// field cannot hold.
void EncodeField(const TFieldCodec& Codec, qd::MutableBytes Field, qd::Bytes Native);
// Writes the stored form of null (for a Visual FoxPro nullable field the table sets its null
// bit instead and calls this only for M, G and P).
void EncodeNull(const TFieldCodec& Codec, qd::MutableBytes Field);

// Memo kinds whose reference is a 4-byte block number (Visual FoxPro memo file, or _NB).
bool IsBlockReference(const TFieldCodec& Codec);
// Whether only the append may write the field (+, or a Visual FoxPro I with AutoIncrement).
bool IsAutoIncField(const TFieldCodec& Codec);

// The 48-bit real of the classic format and the 80-bit extended real, with a double.
double Real48ToDouble(qd::Bytes Six);
void DoubleToReal48(double Value, qd::MutableBytes Six);
double Extended80ToDouble(qd::Bytes Ten);
void DoubleToExtended80(double Value, qd::MutableBytes Ten);

// The Julian day number of 0001-01-01 less one: T fields store day numbers from it.
inline constexpr std::int64_t kJulianDayDelta = 1721425;

}  // namespace qd::dbf
