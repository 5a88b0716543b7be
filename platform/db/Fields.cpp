// TField: the common part of every field, the field list and the field factory.
#include <algorithm>

#include "platform/db/DBConsts.h"
#include "platform/db/DataSet.h"
#include "platform/db/Fields.h"
#include "platform/rtl/SysUtils.h"

using namespace dbconsts;

TField::TField(TComponent* AOwner) : TComponent(AOwner) {}

// Leaves whichever list holds the field: the parent's for a nested field, the dataset's otherwise.
// TFields::Clear and DetachAll null both pointers beforehand, so the destructor then touches no
// list.
TField::~TField() {
  if (parent_field_ != nullptr)
    parent_field_->Fields()->Remove(this);
  else if (data_set_ != nullptr)
    data_set_->Fields()->Remove(this);
}

// Gate for all data access: a field without a dataset throws an error naming the field instead of
// returning null.
TDataSet* TField::CheckDataSet() const {
  if (data_set_ == nullptr) DatabaseError(Format(SDataSetMissing, DisplayName()));
  return data_set_;
}

bool TField::GetData(qd::MutableBytes Buffer, bool NativeFormat) const {
  TDataSet* ds = CheckDataSet();
  return ds->GetFieldData(const_cast<TField*>(this), Buffer, NativeFormat);
}

void TField::SetData(qd::Bytes Buffer, bool NativeFormat) {
  TDataSet* ds = CheckDataSet();
  ds->SetFieldData(this, Buffer, NativeFormat);
}

// Reads with an empty buffer, which asks the dataset only whether there is a value; GetData
// answers false for null.
bool TField::GetIsNull() const { return !GetData({}); }

// Writing an empty buffer stands for null, the counterpart of the test in GetIsNull.
void TField::Clear() { SetData({}); }

// Runs the OnValidate handler while validating_ holds the proposed value. The guard clears
// validating_ afterwards even if the handler throws, and the exception goes on to the caller.
void TField::Validate(qd::Bytes Buffer) {
  if (!OnValidate) return;
  validating_ = Buffer;
  struct Reset {
    TField* f;
    ~Reset() { f->validating_ = {}; }
  } reset{this};
  OnValidate(this);
}

void TField::Change() {
  if (OnChange) OnChange(this);
}

void TField::SetSize(int Value) {
  // Only an attached field is restricted: its dataset must be closed. A field without a dataset
  // can be set up freely, which is what TFieldDef::CreateField relies on.
  if (data_set_ != nullptr) data_set_->CheckInactive();
  size_ = Value;
}

void TField::SetFieldName(const AnsiString& Value) {
  if (data_set_ != nullptr) data_set_->CheckInactive();
  field_name_ = Value;
}

// Joins the names from the outermost parent down, so field A inside NEST gives "NEST.A".
AnsiString TField::FullName() const {
  if (parent_field_ == nullptr) return field_name_;
  return parent_field_->FullName() + "." + field_name_;
}

// Position within the parent field's list for a nested field, within the dataset's list otherwise,
// and -1 when the field belongs to neither.
int TField::Index() const {
  if (parent_field_ != nullptr) return parent_field_->Fields()->IndexOf(this);
  if (data_set_ != nullptr) return data_set_->Fields()->IndexOf(this);
  return -1;
}

void TField::SetIndex(int Value) {
  if (data_set_ != nullptr) data_set_->Fields()->SetFieldIndex(this, Value);
}

void TField::SetFieldKind(TFieldKind Value) {
  if (data_set_ != nullptr) data_set_->CheckInactive();
  field_kind_ = Value;
}

bool TField::IsIndexField() const {
  return data_set_ != nullptr && data_set_->GetIsIndexField(const_cast<TField*>(this));
}

// A read-only or unattached field is never modifiable; otherwise the dataset decides.
bool TField::CanModify() const {
  if (read_only_ || data_set_ == nullptr) return false;
  return data_set_->CanModify();
}

void TField::SetDataSet(TDataSet* Value) {
  if (Value == data_set_) return;
  // Both datasets are checked before anything changes, so if either is open the exception leaves
  // the field where it was.
  if (data_set_ != nullptr) data_set_->CheckInactive();
  if (Value != nullptr) Value->CheckInactive();
  if (data_set_ != nullptr) data_set_->Fields()->Remove(this);
  // Remove does not reset the pointer of a field that has a parent, so it is cleared here. Add
  // then sets it again from the new list's dataset.
  data_set_ = nullptr;
  if (Value != nullptr) Value->Fields()->Add(this);
}

void TField::SetParentField(TObjectField* Value) {
  if (Value == parent_field_) return;
  if (parent_field_ != nullptr) parent_field_->Fields()->Remove(this);
  parent_field_ = Value;
  if (Value != nullptr) {
    // The dataset is taken from the parent before Add, because Add fills it in only when the
    // parent's list has a dataset of its own.
    data_set_ = Value->DataSet();
    Value->Fields()->Add(this);
  }
}

void TField::AccessError(const char* TypeName) const {
  DatabaseError(Format(SFieldAccessError, DisplayName(), TypeName));
}

void TField::RangeError(const AnsiString& Value, const AnsiString& Min, const AnsiString& Max) const {
  DatabaseError(Format(SFieldRangeError, Value, DisplayName(), Min, Max));
}

// The base class has no value form of its own: every access is refused.
AnsiString TField::GetAsString() const { return ClassName(); }
// AccessError ends in DatabaseError, which throws, so these getters need no return statement.
std::int32_t TField::GetAsInteger() const { AccessError("Integer"); }
double TField::GetAsFloat() const { AccessError("Float"); }
bool TField::GetAsBoolean() const { AccessError("Boolean"); }
TDateTime TField::GetAsDateTime() const { AccessError("DateTime"); }
std::int64_t TField::GetAsLargeInt() const { AccessError("LargeInt"); }
// Currency is routed through the float form, here and in SetAsCurrency, so a field type that
// supplies only the float accessors handles currency too. In the base class both end in the Float
// access error.
Currency TField::GetAsCurrency() const { return Currency::FromDouble(GetAsFloat()); }
Variant TField::GetAsVariant() const { AccessError("Variant"); }
void TField::SetAsString(const AnsiString&) { AccessError("String"); }
void TField::SetAsInteger(std::int32_t) { AccessError("Integer"); }
void TField::SetAsFloat(double) { AccessError("Float"); }
void TField::SetAsBoolean(bool) { AccessError("Boolean"); }
void TField::SetAsDateTime(TDateTime) { AccessError("DateTime"); }
void TField::SetAsLargeInt(std::int64_t) { AccessError("LargeInt"); }
void TField::SetAsCurrency(Currency Value) { SetAsFloat(Value.ToDouble()); }
void TField::SetVarValue(const Variant&) { AccessError("Variant"); }

// Null and Unassigned clear the field; anything else goes to the type's conversion.
void TField::SetAsVariant(const Variant& Value) {
  if (Value.IsNull() || Value.IsEmpty())
    Clear();
  else
    SetVarValue(Value);
}

// ---- TFields ---------------------------------------------------------------------------------

TFields::~TFields() { DetachAll(); }

// Valid indexes run from 0 to Count() - 1; anything else is reported as a list index error.
TField* TFields::Fields(int Index) const {
  if (Index < 0 || Index >= Count()) qd::ListIndexError(Index);
  return list_[static_cast<std::size_t>(Index)];
}

// Two passes, so a plain name match anywhere in the list beats a full-name match earlier in it.
// Both ignore case and take the first hit; null means not found, where FieldByName throws.
TField* TFields::FindField(const AnsiString& FieldName) const {
  for (TField* f : list_)
    if (SameText(f->FieldName(), FieldName)) return f;
  // Fields of object fields are found by their full name.
  for (TField* f : list_)
    if (SameText(f->FullName(), FieldName)) return f;
  return nullptr;
}

TField* TFields::FieldByName(const AnsiString& FieldName) const {
  TField* f = FindField(FieldName);
  if (f == nullptr) DatabaseError(Format(SFieldNotFound, FieldName));
  return f;
}

// Unlike FieldByName, an unknown number gives null rather than an exception.
TField* TFields::FieldByNumber(int FieldNo) const {
  for (TField* f : list_)
    if (f->FieldNo() == FieldNo) return f;
  return nullptr;
}

int TFields::IndexOf(const TField* Field) const {
  auto it = std::find(list_.begin(), list_.end(), Field);
  return it == list_.end() ? -1 : static_cast<int>(it - list_.begin());
}

// Adding a field twice has no effect. The list sets the field's dataset but not its parent, which
// SetParentField sets itself.
void TFields::Add(TField* Field) {
  if (IndexOf(Field) >= 0) return;
  list_.push_back(Field);
  if (data_set_ != nullptr) Field->data_set_ = data_set_;
}

// Unlinks without deleting, and ignores a field that is not in the list, so it is harmless to call
// from the destructor. A field with a parent keeps its dataset pointer.
void TFields::Remove(TField* Field) {
  auto it = std::find(list_.begin(), list_.end(), Field);
  if (it == list_.end()) return;
  list_.erase(it);
  if (Field->parent_field_ == nullptr) Field->data_set_ = nullptr;
}

void TFields::Clear() {
  while (!list_.empty()) {
    TField* f = list_.back();
    // The field leaves the list and loses both back pointers before it is deleted; otherwise its
    // destructor would call Remove on the list being emptied.
    list_.pop_back();
    f->data_set_ = nullptr;
    f->parent_field_ = nullptr;
    delete f;
  }
}

// Lets the fields go without deleting them. With the back pointers nulled, a field that outlives
// this list won't reach into it from its destructor.
void TFields::DetachAll() {
  for (TField* f : list_) {
    f->data_set_ = nullptr;
    f->parent_field_ = nullptr;
  }
  list_.clear();
}

void TFields::SetFieldIndex(TField* Field, int Value) {
  const int cur = IndexOf(Field);
  if (cur < 0) return;
  // Value is the final position. With A B C D, moving A to 2 first leaves B C D and then gives B C
  // A D. The limit uses the count before the erase, so 3 inserts at the end of the remaining
  // three. The early return above guarantees at least one field, which keeps the clamp range
  // valid.
  Value = std::clamp(Value, 0, Count() - 1);
  list_.erase(list_.begin() + cur);
  list_.insert(list_.begin() + Value, Field);
}

// ---- the factory -------------------------------------------------------------------------------

TField* CreateFieldOfType(TFieldType DataType, TComponent* Owner) {
  // Several types share a class, so those cases also store the exact type or a flag in the new
  // field; otherwise a fixed-char field, for example, would look like a plain string. Name, size
  // and dataset are left to the caller.
  switch (DataType) {
    case ftUnknown:
      // No field at all, which callers must expect: TFieldDef::CreateField passes the null on.
      return nullptr;
    case ftString:
      return new TStringField(Owner);
    case ftFixedChar: {
      auto* f = new TStringField(Owner);
      f->SetFixedChar(true);
      return f;
    }
    case ftGuid: {
      auto* f = new TStringField(Owner);
      f->SetDataType(ftGuid);
      f->SetSize(38);
      return f;
    }
    case ftWideString:
      return new TWideStringField(Owner);
    case ftSmallint:
      return new TSmallintField(Owner);
    case ftInteger:
      return new TIntegerField(Owner);
    case ftWord:
      return new TWordField(Owner);
    case ftAutoInc:
      return new TAutoIncField(Owner);
    case ftLargeint:
      return new TLargeintField(Owner);
    case ftBoolean:
      return new TBooleanField(Owner);
    case ftFloat:
      return new TFloatField(Owner);
    case ftCurrency:
      return new TCurrencyField(Owner);
    case ftBCD:
      return new TBCDField(Owner);
    case ftFMTBcd: {
      auto* f = new TBCDField(Owner);
      f->SetDataType(ftFMTBcd);
      return f;
    }
    case ftDate:
      return new TDateField(Owner);
    case ftTime:
      return new TTimeField(Owner);
    case ftDateTime:
      return new TDateTimeField(Owner);
    case ftBytes:
      return new TBytesField(Owner);
    case ftVarBytes:
      return new TVarBytesField(Owner);
    case ftMemo:
    case ftFmtMemo:
    case ftOraClob: {
      auto* f = new TMemoField(Owner);
      f->SetBlobType(DataType);
      return f;
    }
    case ftGraphic:
      return new TGraphicField(Owner);
    case ftBlob:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
    case ftOraBlob: {
      auto* f = new TBlobField(Owner);
      f->SetBlobType(DataType);
      return f;
    }
    case ftDataSet:
      return new TDataSetField(Owner);
    default:
      // Types without a case of their own still get a field, which is told the type it stands for.
      return new TRawDataField(Owner, DataType);
  }
}

const char* FieldTypeName(TFieldType DataType) {
  // Indexed by the numeric value of TFieldType, so the order must match the enum and a new type
  // needs its name at the same position. The table covers 0 ("Unknown") to 37 ("FMTBcd").
  static const char* const kNames[] = {
      "Unknown",   "String",     "SmallInt",  "Integer",     "Word",      "Boolean",
      "Float",     "Currency",   "BCD",       "Date",        "Time",      "DateTime",
      "Bytes",     "VarBytes",   "AutoInc",   "Blob",        "Memo",      "Graphic",
      "FmtMemo",   "ParadoxOle", "dBaseOle",  "TypedBinary", "Cursor",    "FixedChar",
      "WideString", "LargeInt",  "ADT",       "Array",       "Reference", "DataSet",
      "OraBlob",   "OraClob",    "Variant",   "Interface",   "IDispatch", "Guid",
      "TimeStamp", "FMTBcd"};
  const int i = static_cast<int>(DataType);
  // A value outside the table, such as -1 or 38, gives "Unknown" instead of reading past the
  // array.
  if (i < 0 || i >= static_cast<int>(std::size(kNames))) return "Unknown";
  return kNames[i];
}
