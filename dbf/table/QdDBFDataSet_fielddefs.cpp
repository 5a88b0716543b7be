/*
 * Keeps a DBF table's field definitions and the header descriptor behind each one, in a 32-byte
 * and a 48-byte form side by side. The list passes its version down to its definitions, and each
 * definition passes it on to its record, which then picks the form that readers see. Name, type
 * and flags live in the record itself, while length and decimals are held beside it and reach it
 * only through BuildFieldRec, so that call must come before the descriptor bytes are used. A
 * definition owns a nested list of the same kind, so search, comparison, copying and version
 * changes all recurse.
 */
#include "dbf/table/QdDBFDataSet_fielddefs.h"

#include <algorithm>

#include "platform/rtl/CheckedInt.h"
#include "platform/rtl/Exceptions.h"

using namespace qd::dbf;

namespace {

// A name that fills the field without a zero byte is taken whole, since the search then ends at
// the field's end.
AnsiString NameField(qd::Bytes field) {
  const auto end = std::find(field.begin(), field.end(), std::uint8_t{0});
  return AnsiString(field.begin(), end);
}

// Clears the whole field first, so a short name leaves no tail of a longer one. The field must be
// at least maxChars long: the loop does not check it.
void PutName(qd::MutableBytes field, const AnsiString& value, std::size_t maxChars) {
  std::fill(field.begin(), field.end(), std::uint8_t{0});
  const std::size_t n = std::min(value.size(), maxChars);
  for (std::size_t i = 0; i < n; ++i) field[i] = static_cast<std::uint8_t>(value[i]);
}

[[noreturn]] void RaiseFieldType() { throw Exception("Field_type incarect!"); }
[[noreturn]] void RaiseExtendType() { throw Exception("Extend_type incarect!"); }

bool IsVfp(xBaseVersion v) { return v == xVisualFoxPro; }

}  // namespace

// ---- FIELD_REC ---------------------------------------------------------------------------

void FIELD_REC::SetDbfVersion(xBaseVersion Version) {
  // The descriptor bytes stay as they are. Both forms already hold the name, type and length, so
  // the definition survives a switch between them.
  version_ = Version;
  size_ = DescriptorSize(Version);
}

// Needs the version set beforehand, because it decides how many bytes are taken and which form
// receives them. Bytes of Image beyond that size are ignored.
void FIELD_REC::Load(qd::Bytes Image) {
  qd::CheckByteRange(Image.size(), 0, size_);
  auto dst = Current();
  std::copy_n(Image.begin(), size_, dst.begin());
  // Readers read the current form and writers write both: writing back what was read gives
  // the other form the same definition.
  SetName(Name());
  // Length and decimals travel as two separate bytes, which also carries a 16-bit length across
  // unchanged.
  SetFieldType(FieldType());
  SetExtTypeByte(ExtTypeByte());
  SetLengthBytes(Length(), Decimals());
  SetFlags(Flags());
  SetAutoIncNext(AutoIncNext());
}

AnsiString FIELD_REC::Name() const {
  return Long() ? NameField(qd::Bytes(rec48_).subspan(d48::kName, d48::kNameSize))
                : NameField(qd::Bytes(rec32_).subspan(d32::kName, d32::kNameSize));
}

// The forms can end up with different names: "CUSTOMERNAME" is whole in the 48-byte form but
// "CUSTOMERNA" in the 32-byte one, and Name answers from the current form.
void FIELD_REC::SetName(const AnsiString& Value) {
  // Each form keeps at least one zero byte after the name.
  PutName(qd::MutableBytes(rec32_).subspan(d32::kName, d32::kNameSize), Value, 10);
  PutName(qd::MutableBytes(rec48_).subspan(d48::kName, d48::kNameSize), Value, 31);
}

char FIELD_REC::FieldType() const {
  return static_cast<char>(Long() ? rec48_[d48::kType] : rec32_[d32::kType]);
}

void FIELD_REC::SetFieldType(char Value) {
  rec32_[d32::kType] = static_cast<std::uint8_t>(Value);
  rec48_[d48::kType] = static_cast<std::uint8_t>(Value);
}

std::uint8_t FIELD_REC::ExtTypeByte() const {
  return Long() ? rec48_[d48::kExtType] : rec32_[d32::kExtType];
}

void FIELD_REC::SetExtTypeByte(std::uint8_t Value) {
  rec32_[d32::kExtType] = Value;
  rec48_[d48::kExtType] = Value;
}

std::uint8_t FIELD_REC::Length() const { return Long() ? rec48_[d48::kLength] : rec32_[d32::kLength]; }

std::uint8_t FIELD_REC::Decimals() const {
  return Long() ? rec48_[d48::kDecimals] : rec32_[d32::kDecimals];
}

void FIELD_REC::SetLengthBytes(std::uint8_t Length, std::uint8_t Decimals) {
  rec32_[d32::kLength] = Length;
  rec32_[d32::kDecimals] = Decimals;
  rec48_[d48::kLength] = Length;
  rec48_[d48::kDecimals] = Decimals;
}

std::uint16_t FIELD_REC::Length16() const {
  return Long() ? qd::LoadU16LE(rec48_, d48::kLength) : qd::LoadU16LE(rec32_, d32::kLength);
}

// The length's high byte takes the place of the decimals: 300 (0x012C) is stored as 2C 01, so
// Decimals would then read 1.
void FIELD_REC::SetLength16(std::uint16_t Value) {
  qd::StoreLE<std::uint16_t>(rec32_, d32::kLength, Value);
  qd::StoreLE<std::uint16_t>(rec48_, d48::kLength, Value);
}

std::uint8_t FIELD_REC::Flags() const { return Long() ? rec48_[d48::kFlags] : rec32_[d32::kFlags]; }

void FIELD_REC::SetFlags(std::uint8_t Value) {
  rec32_[d32::kFlags] = Value;
  rec48_[d48::kFlags] = Value;
}

std::uint32_t FIELD_REC::AutoIncNext() const {
  return Long() ? qd::LoadU32LE(rec48_, d48::kAutoNext) : qd::LoadU32LE(rec32_, d32::kAutoNext);
}

void FIELD_REC::SetAutoIncNext(std::uint32_t Value) {
  qd::StoreLE<std::uint32_t>(rec32_, d32::kAutoNext, Value);
  qd::StoreLE<std::uint32_t>(rec48_, d48::kAutoNext, Value);
}

// Goes into the 32-byte form alone; the 48-byte form is not touched.
void FIELD_REC::SetAutoIncStep(std::uint8_t Value) { rec32_[d32::kAutoStep] = Value; }

void FIELD_REC::SetValue32(std::uint32_t Value) {
  qd::StoreLE<std::uint32_t>(rec32_, d32::kValue, Value);
  qd::StoreLE<std::uint32_t>(rec48_, d48::kValue, Value);
}

// ---- TQdDBFFieldDef ----------------------------------------------------------------------

namespace {
// A null collection, or one of another class, fails the cast and gives dBASE III.
xBaseVersion VersionOf(TCollection* c) {
  auto* defs = dynamic_cast<TQdDBFFieldDefs*>(c);
  return defs != nullptr ? defs->DbfVersion() : xBaseIII;
}
}  // namespace

// The nested list starts empty, so building a definition does not recurse further.
TQdDBFFieldDef::TQdDBFFieldDef(TCollection* Collection)
    : TCollectionItem(Collection),
      field_flag_(std::make_unique<TFieldFlag>()),
      rec_(std::make_unique<FIELD_REC>(VersionOf(Collection))),
      nested_(std::make_unique<TQdDBFFieldDefs>(this, VersionOf(Collection))) {}

TQdDBFFieldDef::~TQdDBFFieldDef() = default;

void TQdDBFFieldDef::SetDisplayName(const AnsiString& Value) {
  rec_->SetName(Value);
  TCollectionItem::SetDisplayName(Value);
}

// Hands over the definition but not the flags, autoincrement value, tag or null index, which the
// target keeps as its own; CopyFrom takes those too.
void TQdDBFFieldDef::AssignTo(TPersistent* Dest) {
  auto* d = dynamic_cast<TQdDBFFieldDef*>(Dest);
  if (d == nullptr) throw EInvalidCast("Invalid class typecast");
  d->SetName(Name());
  d->Setfield_type(field_type());
  d->Setextend_type(extend_type());
  d->len_ = len_;
  d->dec_ = dec_;
  d->offset_ = offset_;
  d->offset_hd_ = offset_hd_;
  d->nested_->Assign(nested_.get());
}

// Compares names case-sensitively, then the nested lists; type, length and offsets do not count.
bool TQdDBFFieldDef::IsEqual(const TQdDBFFieldDef* Other) const {
  return Other != nullptr && Name() == Other->Name() && nested_->IsEqual(Other->nested_.get());
}

// Copies the contents of the owned objects, not the pointers, so the two definitions share
// nothing. The version comes along inside the record.
void TQdDBFFieldDef::CopyFrom(const TQdDBFFieldDef& Source) {
  if (&Source == this) return;
  *field_flag_ = *Source.field_flag_;
  tag_ = Source.tag_;
  offset_ = Source.offset_;
  offset_hd_ = Source.offset_hd_;
  *rec_ = *Source.rec_;
  dec_ = Source.dec_;
  len_ = Source.len_;
  nested_->CopyFrom(*Source.nested_);
  null_index_ = Source.null_index_;
  width_ = Source.width_;
  platform_def_ = Source.platform_def_;
}

void TQdDBFFieldDef::DefineProperties(TFiler* Filer) {
  TCollectionItem::DefineProperties(Filer);
  // With an ancestor, only a nested list that differs from the ancestor's is data to stream;
  // without one, any nested definition is.
  const auto* ancestor = dynamic_cast<const TQdDBFFieldDef*>(Filer->Ancestor());
  const bool has_data = ancestor != nullptr ? !nested_->IsEqual(ancestor->nested_.get())
                                            : nested_->Count() > 0;
  // The platform's reader and writer do not stream collections yet: until they do, a filer
  // that calls these gets an error instead of a nested list silently lost.
  Filer->DefineProperty(
      "DBFFieldDefs",
      [](TReader&) {
        throw EReadError(
            "TQdDBFFieldDef: \"DBFFieldDefs\" is read by the form storage's collection reader");
      },
      [](TWriter&) {
        throw EWriteError(
            "TQdDBFFieldDef: \"DBFFieldDefs\" is written by the form storage's collection "
            "writer");
      },
      has_data);
}

// The width in the record follows the type letter, not always the stored length: 'T' is 8 bytes
// even with a length of 0.
std::uint32_t TQdDBFFieldDef::FieldSize() const {
  const xBaseVersion v = rec_->DbfVersion();
  std::uint32_t width = 0;
  switch (field_type()) {
    case 'C': case 'N': case 'F': case '0': width = len_; break;
    case 'D': case 'T': case 'Y': case 'O': case '@': width = 8; break;
    case 'L': width = 1; break;
    // A memo reference takes 4 bytes in Visual FoxPro and 10 elsewhere; 'B' below is an 8-byte
    // double there and a reference elsewhere.
    case 'M': case 'G': case 'P': width = IsVfp(v) ? 4 : 10; break;
    case 'B': width = IsVfp(v) ? 8 : 10; break;
    case 'I': case '+': width = 4; break;
    case 'E':
      width = ExtendedWidth(extend_type(), len_, IsVfp(v));
      // A width of 0 stands for an extended type that has none.
      if (width == 0) RaiseExtendType();
      break;
    default: RaiseFieldType();
  }
  return qd::CheckedCast<std::uint16_t>(width);
}

// Refreshes only the length bytes. The returned record still belongs to this definition and must
// not outlive it.
FIELD_REC* TQdDBFFieldDef::BuildFieldRec() {
  const bool vfp = IsVfp(rec_->DbfVersion());
  // These types have one byte each for length and decimals; a plain cast would turn a length of
  // 300 into 44.
  const auto byteOf = [](std::uint16_t v) { return qd::CheckedCast<std::uint8_t>(v); };
  switch (field_type()) {
    case 'C': case '0': rec_->SetLength16(len_); break;
    case 'N': case 'F': case 'Y': rec_->SetLengthBytes(byteOf(len_), byteOf(dec_)); break;
    case 'D': rec_->SetLengthBytes(8, 0); break;
    case 'L': rec_->SetLengthBytes(1, 0); break;
    case 'M': case 'B': case 'G': case 'P': rec_->SetLengthBytes(vfp ? 0 : 10, 0); break;
    case 'T': case 'I': case '+': case 'O': case '@': rec_->SetLengthBytes(0, 0); break;
    case 'E': {
      const TQdDBFType ext = extend_type();
      if (IsLengthTyped(ext))
        rec_->SetLength16(len_);
      else if (ext == dbftCurrency_N || ext == dbftBCD || ext == dbftCurrency_NB)
        rec_->SetLengthBytes(byteOf(len_), byteOf(dec_));
      else
        rec_->SetLengthBytes(0, 0);
      break;
    }
    default: RaiseFieldType();
  }
  return rec_.get();
}

// ---- TQdDBFFieldDefs ---------------------------------------------------------------------

TQdDBFFieldDefs::TQdDBFFieldDefs(TPersistent* Owner, xBaseVersion Version)
    : TOwnedCollection(Owner, TCollection::ItemClassOf<TQdDBFFieldDef>()), version_(Version) {}

// Searches depth first, ignoring case: a definition's nested list comes before its next sibling,
// and the first match wins. Names are compared as the current form holds them, so a name cut to 10
// characters is not found by its full text.
TQdDBFFieldDef* TQdDBFFieldDefs::FindByName(const AnsiString& Name) const {
  for (int i = 0; i < Count(); ++i) {
    TQdDBFFieldDef* d = Items(i);
    if (SameText(d->Name(), Name)) return d;
    if (TQdDBFFieldDef* inner = d->DBFFieldDefs()->FindByName(Name)) return inner;
  }
  return nullptr;
}

// Position counts: the same definitions in another order are not equal. Two empty lists are.
bool TQdDBFFieldDefs::IsEqual(const TQdDBFFieldDefs* Other) const {
  if (Other == nullptr || Other->Count() != Count()) return false;
  for (int i = 0; i < Count(); ++i)
    if (!Items(i)->IsEqual(Other->Items(i))) return false;
  return true;
}

// Reuses the items already here, trimming or adding at the end, so pointers to the remaining ones
// stay valid. Going from 5 to 3 deletes index 4, then 3.
void TQdDBFFieldDefs::CopyFrom(const TQdDBFFieldDefs& Source) {
  if (&Source == this) return;
  version_ = Source.version_;
  has_auto_inc_ = Source.has_auto_inc_;
  null_flags_offset_ = Source.null_flags_offset_;
  null_flags_width_ = Source.null_flags_width_;
  while (Count() > Source.Count()) Delete(Count() - 1);
  while (Count() < Source.Count()) Add();
  for (int i = 0; i < Count(); ++i) Items(i)->CopyFrom(*Source.Items(i));
}

// Each record must follow the list, because FieldSize asks the record for the version: an 'M'
// field goes from 10 to 4 bytes on a switch to Visual FoxPro. Offsets already stored are not
// recomputed here.
void TQdDBFFieldDefs::SetDbfVersion(xBaseVersion Version) {
  version_ = Version;
  for (int i = 0; i < Count(); ++i) {
    Items(i)->FieldRec()->SetDbfVersion(Version);
    Items(i)->DBFFieldDefs()->SetDbfVersion(Version);
  }
}
