// Opening and closing a DBF table: header, version, buffers, field definitions, indexes.
//
// The header region (header length bytes, never more than the file holds) is read once into
// memory and every descriptor is decoded from that image through bound-checked loads, so a
// damaged header cannot make the open read outside what the file contains.
#include <algorithm>

#include "dbf/table/QdDBFDataSet.h"
#include "dbf/table/QdDBFDataSet_reader.h"
#include "dbf/base/QdDBFMemMgr.h"
#include "dbf/index/QdDBFNTX.h"
#include "platform/db/FieldDefs.h"
#include "platform/os/SysFile.h"
#include "platform/rtl/CheckedInt.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/SysUtils.h"

using namespace qd::dbf;

namespace {

// What the open makes of one descriptor: the platform type, size and precision, the bytes in
// the record, and the definition's len and dec. Known is false for a type this engine does not
// read (no platform field; its length byte is stepped over).
struct TFieldShape {
  bool Known = true;
  TFieldType Type = ftUnknown;
  int Size = 0;
  int Precision = 0;
  std::uint32_t Width = 0;
  std::uint16_t Len = 0;
  std::uint16_t Dec = 0;
};

TFieldShape Shape(TFieldType type, std::uint32_t width, std::uint16_t len, std::uint16_t dec,
                  int size = 0, int precision = 0) {
  return {true, type, size, precision, width, len, dec};
}

TFieldShape ExtendedShape(TQdDBFType ext, std::uint16_t len16, bool vfpMemo) {
  const std::uint32_t w = ExtendedWidth(ext, len16, vfpMemo);
  switch (ext) {
    case dbftS1: case dbftS1_N: return Shape(ftSmallint, w, 4, 0);
    case dbftU1: case dbftU1_N: return Shape(ftWord, w, 4, 0);
    case dbftU1_NB: return Shape(ftWord, w, 3, 0);
    case dbftS2: case dbftS2_N: return Shape(ftSmallint, w, 6, 0);
    case dbftU2: case dbftU2_N: return Shape(ftWord, w, 6, 0);
    case dbftU2_NB: return Shape(ftWord, w, 5, 0);
    case dbftS4: case dbftS4_N: case dbftU4: case dbftU4_N: return Shape(ftInteger, w, 11, 0);
    case dbftU4_NB: return Shape(ftInteger, w, 10, 0);
    case dbftS8: case dbftS8_N: return Shape(ftLargeint, w, 21, 0);
    case dbftR4: case dbftR4_N: case dbftR4_NB: return Shape(ftFloat, w, 18, 8);
    case dbftR6: case dbftR6_N: case dbftR6_NB: return Shape(ftFloat, w, 26, 12);
    case dbftR8: case dbftR8_N: case dbftR8_NB: return Shape(ftFloat, w, 34, 16);
    case dbftR10: case dbftR10_N: return Shape(ftFloat, w, 42, 20);
    case dbftD1: case dbftD1_N: case dbftD1_NB:
    case dbftD2: case dbftD2_N: case dbftD2_NB:
    case dbftD3: case dbftD3_N: case dbftD3_NB: return Shape(ftDateTime, w, 8, 0);
    case dbftDate: case dbftDate_N: case dbftDate_NB: return Shape(ftDate, w, 8, 0);
    case dbftTime: case dbftTime_N: case dbftTime_NB: return Shape(ftTime, w, 6, 0);
    case dbftCurrency: case dbftCurrency_N: case dbftCurrency_NB: return Shape(ftCurrency, w, 25, 4);
    case dbftBCD: return Shape(ftBCD, w, 25, 4);
    case dbftString: case dbftString_N: return Shape(ftString, w, len16, 0, len16);
    case dbftFixedChar: return Shape(ftFixedChar, w, len16, 0, len16);
    case dbftWideString: return Shape(ftWideString, w, len16, 0, len16);
    case dbftClob: case dbftFmtMemo: case dbftClob_NB: case dbftFmtMemo_NB:
      return Shape(ftMemo, w, static_cast<std::uint16_t>(w), 0);
    case dbftBlob: case dbftGraphic: case dbftBlob_NB: case dbftGraphic_NB:
      return Shape(ftBlob, w, static_cast<std::uint16_t>(w), 0);
    case dbftDBFDataSet: case dbftDBFDataSet_NB:
      return Shape(ftDataSet, w, static_cast<std::uint16_t>(w), 0);
    default: return {false};
  }
}

// The field-type mapping of the open path, with its version checks.
TFieldShape MapField(const FIELD_REC& rec, const TFieldFlag& flags, xBaseVersion version,
                     xBaseVersion lobVersion) {
  const bool vfp = version == xVisualFoxPro;
  const std::uint8_t length = rec.Length();
  const std::uint8_t decimals = rec.Decimals();
  const std::uint16_t len16 = rec.Length16();
  const char letter = rec.FieldType();
  switch (letter) {
    case 'C':
      return Shape(vfp && flags.BinaryColumn() ? ftBytes : ftString, len16, len16, 0, len16);
    case 'N':
    case 'F':
      if (decimals != 0) return Shape(ftFloat, length, length, decimals, 0, decimals);
      return Shape(length >= 10 ? ftLargeint : ftInteger, length, length, 0);
    case 'D': return Shape(ftDate, 8, 8, 0);
    case 'L': return Shape(ftBoolean, 1, 1, 0);
    case 'M':
      if (vfp) return Shape(flags.BinaryColumn() ? ftBlob : ftMemo, 4, 4, 0);
      return Shape(ftMemo, 10, 10, 0);
    case 'B':
    case 'G':
      if (version < xBaseIV)
        throw Exception(
            "TQdSmartDBF.HiddenInitFieldDefs: DBF Version must be greater then xBaseIII for "
            "field type \"B\" and \"G\"!");
      if (letter == 'B') return vfp ? Shape(ftFloat, 8, 34, 16) : Shape(ftBlob, 10, 10, 0);
      return vfp ? Shape(ftParadoxOle, 4, 4, 0) : Shape(ftGraphic, 10, 10, 0);
    case 'P':
      if (version < xFoxPro)
        throw Exception(
            "TQdSmartDBF.HiddenInitFieldDefs: DBF Version must be xFoxPro or greater for field "
            "type \"P\"!");
      return Shape(ftGraphic, vfp ? 4 : 10, vfp ? 4 : 10, 0);
    case 'T':
      if (version < xVisualFoxPro)
        throw Exception(
            "TQdSmartDBF.HiddenInitFieldDefs: DBF Version must be xVisualFoxPro or greater for "
            "field type \"T\"!");
      return Shape(ftDateTime, 8, 8, 0);
    case 'Y':
      if (version < xVisualFoxPro)
        throw Exception(
            "TQdSmartDBF.HiddenInitFieldDefs: DBF Version must be xVisualFoxPro or greater for "
            "field type \"Y\"!");
      return Shape(ftCurrency, 8, 25, 4);
    case '+':
    case 'I':
    case 'O':
    case '@':
      if (version != xBaseVII && version != xVisualFoxPro)
        throw Exception(
            "TQdSmartDBF.HiddenInitFieldDefs: DBF Version must be greater then xBaseV for field "
            "type \"+\", \"I\", \"O\" and \"@\"!");
      if (letter == '+') return Shape(ftAutoInc, 4, 11, 0);
      if (letter == 'I')
        return Shape(vfp && flags.AutoIncrement() ? ftAutoInc : ftInteger, 4, 11, 0);
      if (letter == 'O') return Shape(ftFloat, 8, 21, 0);
      return Shape(ftDateTime, 8, 8, 0);
    case '0': return Shape(ftBytes, len16, len16, 0, len16);
    case 'E': {
      TFieldShape s = ExtendedShape(static_cast<TQdDBFType>(rec.ExtTypeByte() & 0x7F), len16,
                                    lobVersion == xVisualFoxPro);
      if (s.Known) return s;
      break;
    }
    default: break;
  }
  TFieldShape unknown{false};
  unknown.Width = length;
  unknown.Len = length;
  return unknown;
}

AnsiString Quoted(const AnsiString& s) { return "\"" + s + "\""; }

// The record width of a type whose width the format fixes, taken from the length its
// descriptor stores, so that the record offsets are the ones other readers use. The type's own
// width is accepted, and 0, which earlier files of this engine hold for some types; a memo
// reference may be 4 bytes (binary) or 10 (text digits). Returns false for a length the type
// cannot have.
bool WidthFromDescriptor(TFieldShape& shape, char letter, std::uint8_t length) {
  const bool reference = shape.Type != ftFloat && (letter == 'M' || letter == 'G' ||
                                                   letter == 'P' || letter == 'B');
  switch (letter) {
    case 'M': case 'G': case 'P': case 'B':
    case 'D': case 'L': case 'T': case 'Y': case 'I': case '+': case 'O': case '@': break;
    default: return true;
  }
  if (length == 0) return true;
  const bool fits = reference ? length == 4 || length == 10 : length == shape.Width;
  if (!fits) return false;
  shape.Width = length;
  if (reference) shape.Len = length;
  return true;
}

}  // namespace

namespace qd::dbf {

void ReadDescriptorList(const TDescriptorReadContext& Ctx, qd::Bytes Image,
                        TQdDBFFieldDefs* List, const AnsiString& Prefix,
                        std::uint32_t& HeaderOffset, std::uint32_t RecordOffset, int Depth) {
  const auto damaged = [&Ctx](const AnsiString& why) { RaiseDamaged(Ctx.FileName, why); };
  const xBaseVersion version = Ctx.Version;
  const std::size_t dsize = DescriptorSize(version);
  const std::size_t name_size = dsize == 48 ? d48::kNameSize : d32::kNameSize;
  const bool make_defs = Ctx.PlatformDefs != nullptr && Depth == 0;
  int nullable = 0;
  for (;;) {
    if (HeaderOffset >= Image.size()) damaged("the field list has no terminator");
    if (Image[HeaderOffset] == kTerminator) {
      // A nested list ends with a whole terminator record, the top level with one byte.
      if (Depth > 0) {
        if (HeaderOffset + dsize > Image.size()) damaged("the field list has no terminator");
        HeaderOffset += static_cast<std::uint32_t>(dsize);
      } else {
        HeaderOffset += 1;
      }
      return;
    }
    if (HeaderOffset + dsize > Image.size()) damaged("the field list has no terminator");
    const qd::Bytes desc = Image.subspan(HeaderOffset, dsize);
    if (std::find(desc.begin(), desc.begin() + name_size, 0) == desc.begin() + name_size)
      damaged("a field name has no terminating zero");

    TQdDBFFieldDef* def = List->Add();
    def->FieldRec()->SetDbfVersion(version);
    def->FieldRec()->Load(desc);
    def->FieldFlag()->SetFieldFlag(def->FieldRec()->Flags());

    std::array<std::uint8_t, 32> raw{};
    std::copy_n(desc.begin(), name_size, raw.begin());
    if (Ctx.FromOem) Ctx.FromOem(raw.data(), static_cast<int>(name_size));
    const AnsiString name =
        UpperCase(Trim(AnsiString(raw.begin(), std::find(raw.begin(), raw.begin() + name_size, 0))));
    def->SetName(name);
    if (def->field_type() != 'E') def->Setextend_type(dbftUndefined);
    def->SetOffset(RecordOffset);
    def->SetOffsetHD(HeaderOffset);

    if (version == xVisualFoxPro && def->FieldFlag()->CanStoreNull()) def->SetNullIndex(nullable++);

    TFieldShape shape = MapField(*def->FieldRec(), *def->FieldFlag(), version, Ctx.LobVersion);
    if (shape.Known && !WidthFromDescriptor(shape, def->field_type(), def->FieldRec()->Length()))
      damaged("field \"" + name + "\" of type " + AnsiString(1, def->field_type()) +
              " has length " + IntToStr(def->FieldRec()->Length()));
    def->Setlen(shape.Len);
    def->Setdec(shape.Dec);
    def->SetWidth(shape.Width);
    if (Depth == 0 && static_cast<std::uint64_t>(RecordOffset) + shape.Width > Ctx.RecordLength)
      damaged("field \"" + name + "\" overruns the record length " + IntToStr(Ctx.RecordLength));

    // Nested fields get no platform definition: their dataset field describes them.
    if (make_defs) {
      TFieldDef* platform = Ctx.PlatformDefs->AddFieldDef();
      platform->SetName(Prefix + name);
      platform->SetRequired(false);
      platform->SetDataType(shape.Known ? shape.Type : ftUnknown);
      platform->SetSize(shape.Size);
      platform->SetPrecision(shape.Precision);
      def->SetPlatformDef(platform);
    }

    const char letter = def->field_type();
    if (letter == '+' || (letter == 'I' && version == xVisualFoxPro && def->FieldFlag()->AutoIncrement()))
      List->SetHasAutoInc(true);
    if (letter == '0' && name == "_NULLFLAGS") List->SetNullFlags(RecordOffset, shape.Width);

    HeaderOffset += static_cast<std::uint32_t>(dsize);
    if (IsNestedType(letter, def->extend_type())) {
      if (Depth + 1 > kMaxNesting)
        damaged("nested field lists are deeper than " + IntToStr(kMaxNesting));
      ReadDescriptorList(Ctx, Image, def->DBFFieldDefs(), Prefix, HeaderOffset,
                         RecordOffset + shape.Width, Depth + 1);
    }
    RecordOffset += shape.Width;
  }
}

}  // namespace qd::dbf


void qd::dbf::RaiseDamaged(const AnsiString& FileName, const AnsiString& Why) {
  throw EDatabaseError("TQdSmartDBF.InternalOpen: File " + Quoted(FileName) + " is damaged: " + Why);
}

void TQdSmartDBF::Damaged(const AnsiString& Why) const { RaiseDamaged(file_name_, Why); }

std::int64_t TQdSmartDBF::FileSizeNow() {
  if (!stream_->IsOpen()) return 0;
  return std::max<std::int64_t>(0, stream_->Seek(0, 2));
}

std::uint32_t TQdSmartDBF::RecordCountFromFile() {
  const std::int64_t size = FileSizeNow();
  const std::uint32_t hl = HeaderLength();
  const std::uint32_t rl = RecordLength();
  std::uint32_t count = 0;
  if (rl > 0 && size > hl) count = static_cast<std::uint32_t>(std::min<std::int64_t>(
                               (size - hl) / rl, UINT32_MAX));
  header_.SetRecordCount(count);
  return count;
}

int TQdSmartDBF::ReadAheadCapacity(std::uint32_t RecordLength) const {
  const std::int32_t capacity =
      buffer_size_ > 0 && RecordLength > 0 ? buffer_size_ / static_cast<std::int32_t>(RecordLength)
                                           : 0;
  if (capacity == 0) throw Exception("TQdSmartDBF.InternalOpen: BufferSize too small!");
  return capacity;
}

void TQdSmartDBF::InternalOpen() {
  CloseLobFile();
  wrote_records_ = false;

  stream_->SetFileName(file_name_);
  stream_->AccessMode()->SetAccessMode(access_mode_->AccessMode());
  stream_->SetProxyStreamType(storage_type_);
  stream_->SetOuterStream(outer_stream_);
  stream_->OnLockEvent = OnOuterStreamLock;
  stream_->OnUnlockEvent = OnOuterStreamUnlock;
  stream_->Open();
  if (!stream_->IsOpen())
    throw Exception("TQdSmartDBF.InternalOpen: Open error " + Quoted(file_name_));
  // A file that nobody else may write is read through the proxy's block cache; under shared
  // access every read still goes to the file and sees other writers.
  stream_->EnableReadCache();

  const std::int64_t file_size = FileSizeNow();
  header_ = {};
  if (stream_->Seek(0, 0) != 0 ||
      stream_->Read(header_.Raw.data(), static_cast<std::int32_t>(kHeaderSize)) !=
          static_cast<std::int32_t>(kHeaderSize))
    Damaged("the header is incomplete");
  fox_table_flag_->SetTableFlag(header_.TableFlag());

  const TVersionInfo info = VersionFromByte(header_.VersionByte(), header_.TableFlag());
  if (!info.Known) {
    version_ = xUnknown;
    lob_version_ = xUnknown;
    stream_->Close();
    throw Exception("TQdSmartDBF.InternalOpen: File " + Quoted(file_name_) + " is not DBF file");
  }
  version_ = info.Table;
  lob_version_ = info.Memo;
  dbf_field_defs_->SetDbfVersion(version_);

  // Nothing of the file is trusted before these hold.
  const std::uint32_t rl = header_.RecordLength();
  const std::uint32_t hl = header_.HeaderLength();
  if (rl == 0) Damaged("record length is 0");
  if (hl > file_size) Damaged("header length " + IntToStr(hl) + " is beyond the end of the file");
  if (hl < FirstDescriptorOffset(version_) + 1) Damaged("header length " + IntToStr(hl) + " is too small");

  ra_.Open(this, buffer_size_, rl, ReadAheadCapacity(rl));

  OpenLobFile(header_.VersionByte());

  FieldDefs()->SetUpdated(false);
  FieldDefs()->Update();
  if (DefaultFields()) CreateFields();
  BindFields(true);
  LinkFields();
  OpenRecordBuffers();

  if (crypt_->Active()) {
    crypt_->SetActive(false);
    crypt_->SetActive(true);
  }

  // The first index that does not open fails the whole open; the framework then closes the
  // table again (InternalClose), so it is never left half open.
  if (!creating_ && indexes_) {
    // The fields are bound: each index compiles its key and FOR expression as it opens.
    struct TOpeningIndexes {
      bool& flag;
      explicit TOpeningIndexes(bool& f) : flag(f) { flag = true; }
      ~TOpeningIndexes() { flag = false; }
      TOpeningIndexes(const TOpeningIndexes&) = delete;
      TOpeningIndexes& operator=(const TOpeningIndexes&) = delete;
    } opening{opening_indexes_};
    const auto open_index = [](TIndex* index, const AnsiString& what) {
      if (!index->Open())
        throw Exception("TQdSmartDBF.InternalOpen: Can not open index " + Quoted(what));
    };
    for (int i = 0; i < indexes_->Count(); ++i)
      open_index(indexes_->Items(i), indexes_->Items(i)->Name());
    if (index_defs_) {
      for (int i = 0; i < index_defs_->Count(); ++i) {
        TQdDBFIndexBag* bag = index_defs_->Items(i);
        if (bag->IsOpen()) continue;
        TIndex* index = indexes_->Add(bag->Name());
        index->SetBagName(bag->Name());
        open_index(index, bag->IndexFileName());
      }
    }
  }

  InternalFirst();
  if (Filtered() && !Filter().empty()) ParseFilter();
  SetObjectView(true);
  SetBookmarkSize(4);
}

void TQdSmartDBF::InternalInitFieldDefs() {
  FieldDefs()->Clear();
  dbf_field_defs_->Clear();
  dbf_field_defs_->SetDbfVersion(version_);
  dbf_field_defs_->SetHasAutoInc(false);
  dbf_field_defs_->SetNullFlags(0, 0);
  if (!stream_->IsOpen())
    throw Exception(
        "TQdSmartDBF.InternalInitFieldDefs: Can not define fields while DataSet is closed!");

  // The header region exactly as the file holds it, cut at its end.
  const std::int64_t available = std::min<std::int64_t>(header_.HeaderLength(), FileSizeNow());
  std::vector<std::uint8_t> image(static_cast<std::size_t>(std::max<std::int64_t>(available, 0)));
  if (stream_->Seek(0, 0) != 0 ||
      stream_->Read(image.data(), static_cast<std::int32_t>(image.size())) !=
          static_cast<std::int32_t>(image.size()))
    Damaged("the header cannot be read");

  std::uint32_t pos = static_cast<std::uint32_t>(FirstDescriptorOffset(version_));
  HiddenInitFieldDefs(image, dbf_field_defs_.get(), true, "", pos, 1, 0);
}

void TQdSmartDBF::HiddenInitFieldDefs(qd::Bytes Image, TQdDBFFieldDefs* List, bool MakeDefs,
                                      const AnsiString& Prefix, std::uint32_t& HeaderOffset,
                                      std::uint32_t RecordOffset, int Depth) {
  TDescriptorReadContext ctx;
  ctx.Version = version_;
  ctx.LobVersion = lob_version_;
  ctx.RecordLength = header_.RecordLength();
  ctx.FileName = file_name_;
  ctx.FromOem = [this](std::uint8_t* b, int n) { TranslateBuff(b, b, n, false); };
  ctx.PlatformDefs = MakeDefs ? FieldDefs() : nullptr;
  ReadDescriptorList(ctx, Image, List, Prefix, HeaderOffset, RecordOffset, Depth);
}

void TQdSmartDBF::LinkFields() {
  // Default fields are made from the definitions in order, so the k-th data field belongs to
  // the k-th definition with a type: linked by position, duplicate names read their own bytes.
  std::vector<TQdDBFFieldDef*> typed;
  for (int i = 0; i < dbf_field_defs_->Count(); ++i) {
    TQdDBFFieldDef* d = dbf_field_defs_->Items(i);
    if (d->PlatformDef() != nullptr && d->PlatformDef()->DataType() != ftUnknown) typed.push_back(d);
  }
  std::size_t next = 0;
  for (int i = 0; i < Fields()->Count(); ++i) {
    TField* field = Fields()->Fields(i);
    if (field->FieldKind() != fkData) continue;
    TQdDBFFieldDef* def = nullptr;
    if (DefaultFields()) {
      if (next < typed.size()) def = typed[next++];
      if (def != nullptr) field->SetFieldNo(def->PlatformDef()->FieldNo());
    } else {
      // Persistent fields are found by their full name; a nested field's is "Parent.Child".
      for (TQdDBFFieldDef* d : typed)
        if (d->PlatformDef()->Name() == field->FullName()) {
          def = d;
          break;
        }
    }
    field->SetTag(reinterpret_cast<intptr_t>(def));
  }
  ++stored_layout_;
}

void TQdSmartDBF::FreeBlocks() {
  FreeRecordBuffers();
  ra_.Close();
}

void TQdSmartDBF::InternalClose() {
  ra_.fill_deferred = false;  // closing never reads
  ++stored_layout_;
  struct Finally {
    TQdSmartDBF* t;
    ~Finally() {
      // Whatever happened before: the memo file and the storage are closed, and a file
      // written through this open keeps its end-of-file mark.
      try {
        t->CloseLobFile();
      } catch (...) {
      }
      TProxyStream* s = t->stream_.get();
      // Only a session that wrote records may have overwritten that mark.
      if (s->IsOpen() && t->access_mode_->OpenReadWrite() && t->wrote_records_) {
        std::uint8_t last = 0;
        const std::int64_t size = s->Seek(0, 2);
        if (size > 0 && s->Seek(size - 1, 0) == size - 1 && s->Read(&last, 1) == 1 &&
            last != kEndOfFile) {
          s->Seek(0, 2);
          s->Write(&kEndOfFile, 1);
        }
      }
      s->Close();
      t->wrote_records_ = false;
    }
  } finally{this};

  if (indexes_)
    for (int i = 0; i < indexes_->Count(); ++i) indexes_->Items(i)->EndUpdate();
  FreeBlocks();
  BindFields(false);
  if (indexes_) {
    indexes_->CloseAll();
    // An index that was not open may still hold a key compiled over these fields.
    for (int i = 0; i < indexes_->Count(); ++i)
      if (auto* ntx = dynamic_cast<TQdNTXIndex*>(indexes_->Items(i))) ntx->ReleaseExpressions();
  }
}
