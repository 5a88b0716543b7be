// The DBF field definitions of a table: the descriptor record FIELD_REC, the definition
// TQdDBFFieldDef built around it, and the collection TQdDBFFieldDefs.
//
// FIELD_REC keeps both descriptor forms (32 bytes; 48 bytes for xBaseV and xBaseVII) side by
// side: readers read the form of the current version, writers write both, so a definition can
// change version without losing anything. A definition owns its FIELD_REC, its TFieldFlag and
// its nested list (the fields of a nested table); a list is owned by the table (top level) or
// by the parent definition. The platform field definition made for a field at open is not
// owned: the dataset's TFieldDefs hold it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "dbf/table/QdDBFDataSet_format.h"
#include "dbf/base/QdDBFPrx.h"
#include "platform/db/Classes.h"

class TFieldDef;
class TQdDBFFieldDefs;

class FIELD_REC : public TObject {
 public:
  explicit FIELD_REC(xBaseVersion Version) { SetDbfVersion(Version); }

  xBaseVersion DbfVersion() const { return version_; }
  // Selects the form readers see; the size follows (32 or 48).
  void SetDbfVersion(xBaseVersion Version);
  std::size_t Size() const { return size_; }
  bool Long() const { return size_ == 48; }

  // The bytes of the current form (what is written to the file) and of each form.
  qd::MutableBytes Current() { return Long() ? qd::MutableBytes(rec48_) : qd::MutableBytes(rec32_); }
  qd::Bytes Current() const { return Long() ? qd::Bytes(rec48_) : qd::Bytes(rec32_); }
  qd::Bytes Short32() const { return rec32_; }
  qd::Bytes Long48() const { return rec48_; }
  // Loads the current form from a descriptor image of Size() bytes and carries its elements
  // into the other form, so that a later change of form keeps the definition whole.
  void Load(qd::Bytes Image);

  // The name field up to its first zero byte.
  AnsiString Name() const;
  // Both forms, cut to 10 and 31 characters, the rest zero.
  void SetName(const AnsiString& Value);
  char FieldType() const;
  void SetFieldType(char Value);
  std::uint8_t ExtTypeByte() const;
  void SetExtTypeByte(std::uint8_t Value);
  std::uint8_t Length() const;
  std::uint8_t Decimals() const;
  void SetLengthBytes(std::uint8_t Length, std::uint8_t Decimals);
  // The length and decimals bytes read as one 16-bit number (character-like types).
  std::uint16_t Length16() const;
  void SetLength16(std::uint16_t Value);
  std::uint8_t Flags() const;
  void SetFlags(std::uint8_t Value);
  std::uint32_t AutoIncNext() const;
  void SetAutoIncNext(std::uint32_t Value);
  // The 48-byte form has no step of its own (it is always 1 there); its byte stays 0.
  void SetAutoIncStep(std::uint8_t Value);
  void SetValue32(std::uint32_t Value);

 private:
  std::array<std::uint8_t, 32> rec32_{};
  std::array<std::uint8_t, 48> rec48_{};
  xBaseVersion version_ = xUnknown;
  std::size_t size_ = 32;
};

class TQdDBFFieldDef : public TCollectionItem {
 public:
  explicit TQdDBFFieldDef(TCollection* Collection);
  ~TQdDBFFieldDef() override;

  AnsiString Name() const { return GetDisplayName(); }
  void SetName(const AnsiString& Value) { SetDisplayName(Value); }
  void SetDisplayName(const AnsiString& Value) override;
  char field_type() const { return rec_->FieldType(); }
  void Setfield_type(char Value) { rec_->SetFieldType(Value); }
  // The low seven bits of the descriptor's extended-type byte.
  TQdDBFType extend_type() const { return static_cast<TQdDBFType>(rec_->ExtTypeByte() & 0x7F); }
  void Setextend_type(TQdDBFType Value) { rec_->SetExtTypeByte(Value); }
  std::uint16_t len() const { return len_; }
  void Setlen(std::uint16_t Value) { len_ = Value; }
  std::uint16_t dec() const { return dec_; }
  void Setdec(std::uint16_t Value) { dec_ = Value; }
  TFieldFlag* FieldFlag() const { return field_flag_.get(); }
  void SetFieldFlag(TFieldFlag* Value) { field_flag_->SetFieldFlag(Value->FieldFlag()); }
  std::int32_t Tag() const { return tag_; }
  void SetTag(std::int32_t Value) { tag_ = Value; }
  // The field's first byte in the record (the deletion flag is byte 0).
  std::uint32_t Offset() const { return offset_; }
  // The file offset of the field's descriptor.
  std::uint32_t OffsetHD() const { return offset_hd_; }
  TQdDBFFieldDefs* DBFFieldDefs() const { return nested_.get(); }
  FIELD_REC* FieldRec() const { return rec_.get(); }

  // Set by the reader of a file.
  void SetOffset(std::uint32_t Value) { offset_ = Value; }
  void SetOffsetHD(std::uint32_t Value) { offset_hd_ = Value; }
  // The bytes the field takes in the record, by the open-side rules; set by the reader.
  std::uint32_t Width() const { return width_; }
  void SetWidth(std::uint32_t Value) { width_ = Value; }
  // Visual FoxPro null bit: index among the nullable fields, byte of _NULLFLAGS, mask.
  // NullIndex is -1 for a field without one.
  int NullIndex() const { return null_index_; }
  int NullByte() const { return null_index_ < 0 ? -1 : null_index_ / 8; }
  std::uint8_t NullMask() const {
    return null_index_ < 0 ? 0 : static_cast<std::uint8_t>(1u << (null_index_ % 8));
  }
  void SetNullIndex(int Value) { null_index_ = Value; }
  // The platform definition made for this field at open (none for nested fields).
  TFieldDef* PlatformDef() const { return platform_def_; }
  void SetPlatformDef(TFieldDef* Value) { platform_def_ = Value; }
  // Where the open table keeps this field's codec, so that a field read finds it without a
  // search; the table checks the slot before it trusts it.
  std::size_t CodecSlot() const { return codec_slot_; }
  void SetCodecSlot(std::size_t Value) const { codec_slot_ = Value; }

  // True when the names are equal (case-sensitive) and the nested lists pairwise equal.
  virtual bool IsEqual(const TQdDBFFieldDef* Other) const;
  // The field's width for creation (type and, for E, extended type, of the descriptor's
  // version); "Field_type incarect!" or "Extend_type incarect!" for other types, the
  // platform's range error above 65535.
  std::uint32_t FieldSize() const;
  // Writes the descriptor's length and decimals bytes for the type and returns it.
  FIELD_REC* BuildFieldRec();
  // Takes Source's whole state, both descriptor forms, flags, Tag and nested list included;
  // this item and its nested items keep their identity.
  void CopyFrom(const TQdDBFFieldDef& Source);

  void DefineProperties(TFiler* Filer) override;

 protected:
  AnsiString GetDisplayName() const override { return rec_->Name(); }
  void AssignTo(TPersistent* Dest) override;

 private:
  std::unique_ptr<TFieldFlag> field_flag_;
  std::int32_t tag_ = 0;
  std::uint32_t offset_ = 0;
  std::uint32_t offset_hd_ = 0;
  std::unique_ptr<FIELD_REC> rec_;
  std::uint16_t dec_ = 0;
  std::uint16_t len_ = 0;
  std::unique_ptr<TQdDBFFieldDefs> nested_;
  int null_index_ = -1;
  std::uint32_t width_ = 0;
  TFieldDef* platform_def_ = nullptr;
  mutable std::size_t codec_slot_ = static_cast<std::size_t>(-1);
};

class TQdDBFFieldDefs : public TOwnedCollection {
 public:
  // Owner: the table for its top-level list, the parent definition for a nested one.
  TQdDBFFieldDefs(TPersistent* Owner, xBaseVersion Version = xBaseIII);

  TQdDBFFieldDef* Add() { return static_cast<TQdDBFFieldDef*>(TCollection::Add()); }
  TQdDBFFieldDef* Items(int Index) const {
    return static_cast<TQdDBFFieldDef*>(TCollection::Items(Index));
  }
  // The first definition whose name equals Name ignoring case, depth first; none if absent.
  TQdDBFFieldDef* FindByName(const AnsiString& Name) const;
  bool IsEqual(const TQdDBFFieldDefs* Other) const;
  // Takes Source's whole state item for item: items are added or removed at the end, the
  // others keep their identity (work on a copy, then adopt it).
  void CopyFrom(const TQdDBFFieldDefs& Source);

  xBaseVersion DbfVersion() const { return version_; }
  // The version and the descriptor form of every definition, nested lists included.
  void SetDbfVersion(xBaseVersion Version);

  bool HasAutoInc() const { return has_auto_inc_; }
  void SetHasAutoInc(bool Value) { has_auto_inc_ = Value; }
  std::uint32_t NullFlagsOffset() const { return null_flags_offset_; }
  std::uint32_t NullFlagsWidth() const { return null_flags_width_; }
  void SetNullFlags(std::uint32_t Offset, std::uint32_t Width) {
    null_flags_offset_ = Offset;
    null_flags_width_ = Width;
  }

 private:
  xBaseVersion version_;
  bool has_auto_inc_ = false;
  std::uint32_t null_flags_offset_ = 0;
  std::uint32_t null_flags_width_ = 0;
};
