// Field objects: the typed view of one column of a dataset's current record.
//
// A field reads its value from its dataset with GetFieldData and writes it with SetFieldData;
// the dataset picks the record buffer by its state. Between the two travels the field's
// *native buffer*, whose form is fixed per data type and written by every engine:
//
//   ftString, ftFixedChar, ftGuid  Size + 1 bytes: Windows-1252 text ended by a zero byte
//   ftSmallint                     2 bytes, signed, little-endian
//   ftWord                         2 bytes, unsigned
//   ftInteger, ftAutoInc           4 bytes, signed
//   ftLargeint                     8 bytes, signed
//   ftBoolean                      2 bytes: 0 False, anything else True (written as 0xFFFF)
//   ftFloat, ftCurrency            8 bytes: an IEEE double
//   ftBCD, ftFMTBcd                34 bytes: the decimal record of Bcd.h
//   ftDate                         4 bytes, signed: day number, 0001-01-01 = day 1
//   ftTime                         4 bytes, signed: milliseconds since midnight
//   ftDateTime                     8 bytes: a double of milliseconds, day number * 86400000
//                                  plus the milliseconds of the day (TimeStampToMSecs)
//   ftBytes                        Size bytes
//   ftVarBytes                     2 bytes of length (little-endian), then Size bytes
//   ftWideString                   the engine's own form, DataSize = (Size + 2) * 2 bytes:
//                                  room for a 4-byte length and Size units (see below)
//   blobs, memos, ftDataSet        the engine's reference bytes; values go through
//                                  CreateBlobStream or the nested dataset
// All integers and doubles are little-endian, read and written through platform/rtl/Bytes.h.
//
// Non-native forms, made by TDataSet::DataConvert after GetFieldData (and before
// SetFieldData when writing): date, time and date-time fields use a TDateTime double (days
// since 1899-12-30); BCD fields a Currency (8 bytes, the scaled int64); wide strings UTF-16LE
// code units ended by a zero unit, within DataSize bytes. Every other type has one form.
//
// Lifetime: a field is a component. Default fields are owned by their dataset (made by
// CreateFields at open, destroyed at close); persistent fields are owned by whoever created
// them and only listed in the dataset. A field leaves its dataset's list when destroyed, and
// a dataset that goes away first detaches its fields.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/db/Classes.h"
#include "platform/db/DBTypes.h"
#include "platform/rtl/Bytes.h"
#include "platform/rtl/Currency.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Variant.h"

class TDataSet;
class TFields;
class TObjectField;

class TField : public TComponent {
 public:
  explicit TField(TComponent* AOwner);
  ~TField() override;

  // ---- values ----
  AnsiString AsString() const { return GetAsString(); }
  virtual void SetAsString(const AnsiString& Value);
  std::int32_t AsInteger() const { return GetAsInteger(); }
  virtual void SetAsInteger(std::int32_t Value);
  double AsFloat() const { return GetAsFloat(); }
  virtual void SetAsFloat(double Value);
  bool AsBoolean() const { return GetAsBoolean(); }
  virtual void SetAsBoolean(bool Value);
  TDateTime AsDateTime() const { return GetAsDateTime(); }
  virtual void SetAsDateTime(TDateTime Value);
  std::int64_t AsLargeInt() const { return GetAsLargeInt(); }
  virtual void SetAsLargeInt(std::int64_t Value);
  Currency AsCurrency() const { return GetAsCurrency(); }
  virtual void SetAsCurrency(Currency Value);
  // Null when the field has no value.
  Variant AsVariant() const { return GetAsVariant(); }
  void SetAsVariant(const Variant& Value);
  Variant Value() const { return GetAsVariant(); }
  void SetValue(const Variant& Value) { SetAsVariant(Value); }

  // True when the dataset has no value for the field (GetFieldData without a buffer).
  bool IsNull() const { return GetIsNull(); }
  virtual void Clear();

  // The raw value: reads into Buffer (DataSize bytes, or the non-native size when
  // NativeFormat is false); False when the field is null or has no dataset record.
  bool GetData(qd::MutableBytes Buffer, bool NativeFormat = true) const;
  // Writes Buffer as the value; an empty Buffer writes null.
  void SetData(qd::Bytes Buffer, bool NativeFormat = true);

  // ---- description ----
  TFieldType DataType() const { return data_type_; }
  int DataSize() const { return GetDataSize(); }
  int Size() const { return size_; }
  virtual void SetSize(int Value);
  const AnsiString& FieldName() const { return field_name_; }
  void SetFieldName(const AnsiString& Value);
  // The name within its parents: "Parent.Child" for fields of an object field.
  AnsiString FullName() const;
  const AnsiString& DisplayLabel() const { return display_label_; }
  void SetDisplayLabel(const AnsiString& Value) { display_label_ = Value; }
  // DisplayLabel when set, else FieldName.
  AnsiString DisplayName() const { return display_label_.empty() ? field_name_ : display_label_; }
  int FieldNo() const { return field_no_; }
  int Index() const;
  void SetIndex(int Value);
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool Value) { read_only_ = Value; }
  bool Required() const { return required_; }
  void SetRequired(bool Value) { required_ = Value; }
  TFieldKind FieldKind() const { return field_kind_; }
  void SetFieldKind(TFieldKind Value);
  bool Calculated() const { return field_kind_ == fkCalculated; }
  void SetCalculated(bool Value) { SetFieldKind(Value ? fkCalculated : fkData); }
  bool Lookup() const { return field_kind_ == fkLookup; }
  void SetLookup(bool Value) { SetFieldKind(Value ? fkLookup : fkData); }
  // Position of a calculated or lookup field in the record's calculated-fields area: one
  // byte of null flag, then DataSize bytes. Set by TDataSet::BindFields.
  int Offset() const { return offset_; }
  virtual bool IsBlob() const { return false; }
  bool IsIndexField() const;
  bool CanModify() const;
  const AnsiString& DefaultExpression() const { return default_expression_; }
  void SetDefaultExpression(const AnsiString& Value) { default_expression_ = Value; }
  bool Visible() const { return visible_; }
  void SetVisible(bool Value) { visible_ = Value; }

  // Lookup fields: KeyFields of this dataset are searched as LookupKeyFields in LookupDataSet,
  // whose LookupResultField gives the value.
  const AnsiString& KeyFields() const { return key_fields_; }
  void SetKeyFields(const AnsiString& Value) { key_fields_ = Value; }
  TDataSet* LookupDataSet() const { return lookup_data_set_; }
  void SetLookupDataSet(TDataSet* Value) { lookup_data_set_ = Value; }
  const AnsiString& LookupKeyFields() const { return lookup_key_fields_; }
  void SetLookupKeyFields(const AnsiString& Value) { lookup_key_fields_ = Value; }
  const AnsiString& LookupResultField() const { return lookup_result_field_; }
  void SetLookupResultField(const AnsiString& Value) { lookup_result_field_ = Value; }

  TDataSet* DataSet() const { return data_set_; }
  // Joins Value's field list (leaving the former dataset's); closed datasets only.
  void SetDataSet(TDataSet* Value);
  TObjectField* ParentField() const { return parent_field_; }
  void SetParentField(TObjectField* Value);

  // Validation of a value about to be written (Buffer empty for null): OnValidate, which may
  // raise to refuse it. Engines call it from SetFieldData.
  void Validate(qd::Bytes Buffer);
  std::function<void(TField*)> OnValidate;
  // After the value changed (the dataset's field-change event).
  std::function<void(TField*)> OnChange;
  void Change();

  // Engines and BindFields set these.
  void SetFieldNo(int Value) { field_no_ = Value; }
  void SetOffset(int Value) { offset_ = Value; }
  // The bytes a validating OnValidate handler sees, valid only during the handler.
  qd::Bytes ValidatingBuffer() const { return validating_; }

 protected:
  virtual AnsiString GetAsString() const;
  virtual std::int32_t GetAsInteger() const;
  virtual double GetAsFloat() const;
  virtual bool GetAsBoolean() const;
  virtual TDateTime GetAsDateTime() const;
  virtual std::int64_t GetAsLargeInt() const;
  virtual Currency GetAsCurrency() const;
  virtual Variant GetAsVariant() const;
  virtual void SetVarValue(const Variant& Value);
  virtual bool GetIsNull() const;
  virtual int GetDataSize() const { return 0; }
  void SetDataType(TFieldType Value) { data_type_ = Value; }
  friend TField* CreateFieldOfType(TFieldType DataType, TComponent* Owner);
  // "Cannot access field '%s' as type %s".
  [[noreturn]] void AccessError(const char* TypeName) const;
  [[noreturn]] void RangeError(const AnsiString& Value, const AnsiString& Min,
                               const AnsiString& Max) const;
  TDataSet* CheckDataSet() const;

 private:
  friend class TFields;
  TDataSet* data_set_ = nullptr;
  TObjectField* parent_field_ = nullptr;
  TFieldType data_type_ = ftUnknown;
  int size_ = 0;
  int field_no_ = 0;
  int offset_ = 0;
  AnsiString field_name_;
  AnsiString display_label_;
  AnsiString default_expression_;
  AnsiString key_fields_, lookup_key_fields_, lookup_result_field_;
  TDataSet* lookup_data_set_ = nullptr;
  TFieldKind field_kind_ = fkData;
  bool read_only_ = false;
  bool required_ = false;
  bool visible_ = true;
  qd::Bytes validating_;
};

// The ordered field list of a dataset (or of an object field). Does not own the fields.
class TFields : public TObject {
 public:
  explicit TFields(TDataSet* DataSet) : data_set_(DataSet) {}
  ~TFields() override;
  TFields(const TFields&) = delete;
  TFields& operator=(const TFields&) = delete;

  int Count() const { return static_cast<int>(list_.size()); }
  TField* Fields(int Index) const;
  TField* operator[](int Index) const { return Fields(Index); }
  // Names compare without ASCII case; FieldByName raises "Field '%s' not found".
  TField* FindField(const AnsiString& FieldName) const;
  TField* FieldByName(const AnsiString& FieldName) const;
  TField* FieldByNumber(int FieldNo) const;
  int IndexOf(const TField* Field) const;
  void Add(TField* Field);
  void Remove(TField* Field);
  // Destroys the fields (each leaves the list as it goes).
  void Clear();
  TDataSet* DataSet() const { return data_set_; }
  void SetFieldIndex(TField* Field, int Value);
  // Lets the fields go without destroying them (the dataset is going away).
  void DetachAll();

 private:
  TDataSet* data_set_;
  std::vector<TField*> list_;
};

// ---- strings --------------------------------------------------------------------------------

class TStringField : public TField {
 public:
  explicit TStringField(TComponent* AOwner);
  void SetAsString(const AnsiString& Value) override;
  void SetAsInteger(std::int32_t Value) override;
  void SetAsFloat(double Value) override;
  void SetAsBoolean(bool Value) override;
  void SetAsDateTime(TDateTime Value) override;
  void SetAsLargeInt(std::int64_t Value) override;
  void SetAsCurrency(Currency Value) override;
  // Text passes through the dataset's Translate (to and from the OEM form) when on.
  bool Transliterate() const { return transliterate_; }
  void SetTransliterate(bool Value) { transliterate_ = Value; }
  bool FixedChar() const { return DataType() == ftFixedChar; }
  void SetFixedChar(bool Value);
  // The text, or False when the field is null.
  bool GetValue(AnsiString& Value) const;

 protected:
  AnsiString GetAsString() const override;
  std::int32_t GetAsInteger() const override;
  double GetAsFloat() const override;
  bool GetAsBoolean() const override;
  TDateTime GetAsDateTime() const override;
  std::int64_t GetAsLargeInt() const override;
  Currency GetAsCurrency() const override;
  Variant GetAsVariant() const override;
  void SetVarValue(const Variant& Value) override;
  int GetDataSize() const override { return Size() + 1; }

 private:
  bool transliterate_ = true;
};

class TWideStringField : public TStringField {
 public:
  explicit TWideStringField(TComponent* AOwner);
  void SetAsString(const AnsiString& Value) override;
  WideString Value16() const;
  void SetValue16(const WideString& Value);

 protected:
  AnsiString GetAsString() const override;
  Variant GetAsVariant() const override;
  void SetVarValue(const Variant& Value) override;
  // An engine may keep the length in front of the units, so the native buffer has room for
  // it beside Size units; the non-native form needs only Size units and a zero unit.
  int GetDataSize() const override { return (Size() + 2) * 2; }
};

// ---- numbers --------------------------------------------------------------------------------

class TNumericField : public TField {
 public:
  explicit TNumericField(TComponent* AOwner) : TField(AOwner) {}
};

class TIntegerField : public TNumericField {
 public:
  explicit TIntegerField(TComponent* AOwner);
  void SetAsString(const AnsiString& Value) override;
  void SetAsInteger(std::int32_t Value) override;
  void SetAsFloat(double Value) override;
  void SetAsLargeInt(std::int64_t Value) override;
  void SetAsCurrency(Currency Value) override;
  // 0 and 0: the type's own range only.
  std::int32_t MinValue() const { return min_value_; }
  void SetMinValue(std::int32_t Value) { min_value_ = Value; }
  std::int32_t MaxValue() const { return max_value_; }
  void SetMaxValue(std::int32_t Value) { max_value_ = Value; }
  bool GetValue(std::int64_t& Value) const;

 protected:
  AnsiString GetAsString() const override;
  std::int32_t GetAsInteger() const override;
  double GetAsFloat() const override;
  std::int64_t GetAsLargeInt() const override;
  Currency GetAsCurrency() const override;
  Variant GetAsVariant() const override;
  void SetVarValue(const Variant& Value) override;
  int GetDataSize() const override { return 4; }
  void CheckRange(std::int64_t Value) const;
  // The value range of the native form.
  std::int64_t min_range_ = INT32_MIN;
  std::int64_t max_range_ = INT32_MAX;

 private:
  std::int32_t min_value_ = 0;
  std::int32_t max_value_ = 0;
};

class TSmallintField : public TIntegerField {
 public:
  explicit TSmallintField(TComponent* AOwner);

 protected:
  int GetDataSize() const override { return 2; }
};

class TWordField : public TIntegerField {
 public:
  explicit TWordField(TComponent* AOwner);

 protected:
  int GetDataSize() const override { return 2; }
};

class TAutoIncField : public TIntegerField {
 public:
  explicit TAutoIncField(TComponent* AOwner);
};

class TLargeintField : public TNumericField {
 public:
  explicit TLargeintField(TComponent* AOwner);
  void SetAsString(const AnsiString& Value) override;
  void SetAsInteger(std::int32_t Value) override;
  void SetAsFloat(double Value) override;
  void SetAsLargeInt(std::int64_t Value) override;
  void SetAsCurrency(Currency Value) override;
  bool GetValue(std::int64_t& Value) const;

 protected:
  AnsiString GetAsString() const override;
  std::int32_t GetAsInteger() const override;
  double GetAsFloat() const override;
  std::int64_t GetAsLargeInt() const override;
  Currency GetAsCurrency() const override;
  Variant GetAsVariant() const override;
  void SetVarValue(const Variant& Value) override;
  int GetDataSize() const override { return 8; }
};

class TFloatField : public TNumericField {
 public:
  explicit TFloatField(TComponent* AOwner);
  void SetAsString(const AnsiString& Value) override;
  void SetAsInteger(std::int32_t Value) override;
  void SetAsFloat(double Value) override;
  void SetAsLargeInt(std::int64_t Value) override;
  void SetAsCurrency(Currency Value) override;
  // Significant digits of the text form (15).
  int Precision() const { return precision_; }
  void SetPrecision(int Value) { precision_ = Value; }
  bool GetValue(double& Value) const;

 protected:
  AnsiString GetAsString() const override;
  std::int32_t GetAsInteger() const override;
  double GetAsFloat() const override;
  std::int64_t GetAsLargeInt() const override;
  Currency GetAsCurrency() const override;
  Variant GetAsVariant() const override;
  void SetVarValue(const Variant& Value) override;
  int GetDataSize() const override { return 8; }

 private:
  int precision_ = 15;
};

class TCurrencyField : public TFloatField {
 public:
  explicit TCurrencyField(TComponent* AOwner);
};

// Size is the number of decimals, Precision the number of digits (0: up to 32).
class TBCDField : public TNumericField {
 public:
  explicit TBCDField(TComponent* AOwner);
  void SetAsString(const AnsiString& Value) override;
  void SetAsInteger(std::int32_t Value) override;
  void SetAsFloat(double Value) override;
  void SetAsLargeInt(std::int64_t Value) override;
  void SetAsCurrency(Currency Value) override;
  int Precision() const { return precision_; }
  void SetPrecision(int Value) { precision_ = Value; }
  bool GetValue(Currency& Value) const;

 protected:
  AnsiString GetAsString() const override;
  std::int32_t GetAsInteger() const override;
  double GetAsFloat() const override;
  std::int64_t GetAsLargeInt() const override;
  Currency GetAsCurrency() const override;
  Variant GetAsVariant() const override;
  void SetVarValue(const Variant& Value) override;
  int GetDataSize() const override { return 34; }

 private:
  int precision_ = 0;
};

// ---- Boolean, dates ------------------------------------------------------------------------

class TBooleanField : public TField {
 public:
  explicit TBooleanField(TComponent* AOwner);
  // Accepts "True" and "False" or a beginning of them ("T", "fa"), without regard to case;
  // "" writes null.
  void SetAsString(const AnsiString& Value) override;
  void SetAsBoolean(bool Value) override;
  bool GetValue(bool& Value) const;

 protected:
  AnsiString GetAsString() const override;
  bool GetAsBoolean() const override;
  Variant GetAsVariant() const override;
  void SetVarValue(const Variant& Value) override;
  int GetDataSize() const override { return 2; }
};

class TDateTimeField : public TField {
 public:
  explicit TDateTimeField(TComponent* AOwner);
  void SetAsString(const AnsiString& Value) override;
  void SetAsDateTime(TDateTime Value) override;
  void SetAsFloat(double Value) override { SetAsDateTime(Value); }
  bool GetValue(TDateTime& Value) const;

 protected:
  AnsiString GetAsString() const override;
  TDateTime GetAsDateTime() const override;
  double GetAsFloat() const override;
  Variant GetAsVariant() const override;
  void SetVarValue(const Variant& Value) override;
  int GetDataSize() const override { return 8; }
};

class TDateField : public TDateTimeField {
 public:
  explicit TDateField(TComponent* AOwner);

 protected:
  AnsiString GetAsString() const override;
  int GetDataSize() const override { return 4; }
};

class TTimeField : public TDateTimeField {
 public:
  explicit TTimeField(TComponent* AOwner);

 protected:
  AnsiString GetAsString() const override;
  int GetDataSize() const override { return 4; }
};

// ---- bytes and blobs -----------------------------------------------------------------------

// AsString and the variant give the bytes as they are.
class TBinaryField : public TField {
 public:
  explicit TBinaryField(TComponent* AOwner) : TField(AOwner) {}
  void SetAsString(const AnsiString& Value) override;

 protected:
  AnsiString GetAsString() const override;
  Variant GetAsVariant() const override;
  void SetVarValue(const Variant& Value) override;
};

class TBytesField : public TBinaryField {
 public:
  explicit TBytesField(TComponent* AOwner);

 protected:
  int GetDataSize() const override { return Size(); }
};

class TVarBytesField : public TBinaryField {
 public:
  explicit TVarBytesField(TComponent* AOwner);

 protected:
  int GetDataSize() const override { return Size() + 2; }
};

// Values move through the dataset's blob stream (CreateBlobStream); a dataset without one
// refuses with an EDatabaseError.
class TBlobField : public TField {
 public:
  explicit TBlobField(TComponent* AOwner);
  bool IsBlob() const override { return true; }
  void SetAsString(const AnsiString& Value) override;
  void Clear() override;
  void LoadFromStream(TStream& Stream);
  void SaveToStream(TStream& Stream) const;
  std::int64_t BlobSize() const;
  bool Modified() const { return modified_; }
  void SetModified(bool Value) { modified_ = Value; }
  bool Transliterate() const { return transliterate_; }
  void SetTransliterate(bool Value) { transliterate_ = Value; }
  // Narrows the class to a blob kind: ftBlob, ftMemo, ftGraphic, ftFmtMemo, ftParadoxOle,
  // ftDBaseOle, ftTypedBinary, ftOraBlob, ftOraClob.
  void SetBlobType(TFieldType Value) { SetDataType(Value); }

 protected:
  AnsiString GetAsString() const override;
  Variant GetAsVariant() const override;
  void SetVarValue(const Variant& Value) override;

 private:
  bool modified_ = false;
  bool transliterate_ = false;
};

class TMemoField : public TBlobField {
 public:
  explicit TMemoField(TComponent* AOwner);
};

class TGraphicField : public TBlobField {
 public:
  explicit TGraphicField(TComponent* AOwner);
};

// ---- structured ----------------------------------------------------------------------------

// A field with fields of its own.
class TObjectField : public TField {
 public:
  explicit TObjectField(TComponent* AOwner);
  ~TObjectField() override;
  TFields* Fields() const { return fields_.get(); }

 private:
  std::unique_ptr<TFields> fields_;
};

// A nested table: its value is a dataset of its own, made on first use by the owning
// dataset's NestedDataSetClass and owned by this field.
class TDataSetField : public TObjectField {
 public:
  explicit TDataSetField(TComponent* AOwner);
  ~TDataSetField() override;
  TDataSet* NestedDataSet();
  // Attaches a dataset made elsewhere (it is not owned).
  void AssignNestedDataSet(TDataSet* Value);

 protected:
  AnsiString GetAsString() const override;
  Variant GetAsVariant() const override;

 private:
  TDataSet* nested_ = nullptr;
  bool owns_nested_ = false;
};

// The field of every other type (ftCursor, ftADT, ftArray, ftReference, ftVariant,
// ftInterface, ftIDispatch, ftTimeStamp): Size raw bytes, no conversions.
class TRawDataField : public TBinaryField {
 public:
  TRawDataField(TComponent* AOwner, TFieldType DataType);

 protected:
  int GetDataSize() const override { return Size(); }
};

// A new field of the class the framework uses for this type, owned by Owner (by the caller
// when Owner is none); none for ftUnknown.
TField* CreateFieldOfType(TFieldType DataType, TComponent* Owner);
// The name used in messages for a data type ("String", "Integer", ...).
const char* FieldTypeName(TFieldType DataType);
