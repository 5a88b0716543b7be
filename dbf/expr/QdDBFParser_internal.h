// Helpers shared by the parser's source files (private to the unit): the type families of
// the platform's field types and the messages raised from more than one place.
#pragma once

#include <cstdint>

#include "dbf/expr/QdDBFParser.h"
#include "dbf/expr/QdDBFRecordKey.h"

namespace qdparser {

inline bool IsNumericType(TFieldType t) {
  switch (t) {
    case ftSmallint: case ftInteger: case ftWord: case ftFloat: case ftCurrency: case ftBCD:
    case ftAutoInc: case ftLargeint:
      return true;
    default:
      return false;
  }
}

inline bool IsTemporalType(TFieldType t) { return t == ftDate || t == ftTime || t == ftDateTime; }

inline bool IsStringType(TFieldType t) {
  return t == ftString || t == ftFixedChar || t == ftWideString || t == ftGuid;
}

inline bool IsBlobType(TFieldType t) {
  switch (t) {
    case ftBlob: case ftMemo: case ftGraphic: case ftFmtMemo: case ftParadoxOle: case ftDBaseOle:
    case ftTypedBinary: case ftOraBlob: case ftOraClob:
      return true;
    default:
      return false;
  }
}

inline bool IsBlobLikeType(TFieldType t) { return IsBlobType(t) || t == ftBytes; }

[[noreturn]] void TypeMismatch();

// The hash of a text key (see TextKeyHash).
inline std::int32_t StringHash(const AnsiString& key) {
  return qd::expr::TextKeyHash(key.data(), key.size());
}

// The number with Decimals decimals ("." as separator), right-aligned with blanks in Width
// characters, wider when the number needs more (the fixed-point text of keys and STR).
AnsiString FixedText(double value, int width, int decimals);

// Restores the table's TrimCType after a key-mode read, also when the read fails.
class TTrimCTypeOff {
 public:
  explicit TTrimCTypeOff(TQdDBFExprHost* host) : host_(host) {
    if (host_) {
      saved_ = host_->TrimCType();
      host_->SetTrimCType(false);
    }
  }
  ~TTrimCTypeOff() {
    if (host_) host_->SetTrimCType(saved_);
  }
  TTrimCTypeOff(const TTrimCTypeOff&) = delete;
  TTrimCTypeOff& operator=(const TTrimCTypeOff&) = delete;

 private:
  TQdDBFExprHost* host_;
  bool saved_ = false;
};

}  // namespace qdparser
