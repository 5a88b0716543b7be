// Creating a DBF table file from DBFFieldDefs and DbfVersion.
//
// The whole file (header, descriptors, terminator, backlink, end-of-file byte) is built and
// checked in memory first and read back through the open path's descriptor reader; only then
// is the file created and written in one piece. So a refused definition never touches an
// existing file, and a file reported as created is one that the same version opens. The
// build works on a copy of the definitions, which the table adopts once the file is written.
#include <algorithm>
#include <cerrno>

#include "dbf/table/QdDBFDataSet.h"
#include "dbf/table/QdDBFDataSet_reader.h"
#include "platform/os/SysFile.h"
#include "platform/os/TempFile.h"
#include "platform/rtl/CheckedInt.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/SysUtils.h"

using namespace qd::dbf;

namespace {

constexpr std::uint32_t kMax16 = 65535;

bool IsLenDecTyped(const TQdDBFFieldDef& d) {
  const char t = d.field_type();
  if (t == 'N' || t == 'F' || t == 'Y') return true;
  const TQdDBFType e = d.extend_type();
  return t == 'E' && (e == dbftCurrency_N || e == dbftBCD || e == dbftCurrency_NB);
}

// The name a reader will see: cut to the form's size, trimmed, upper-cased.
AnsiString NameAsRead(const AnsiString& name, xBaseVersion v) {
  return UpperCase(Trim(name.substr(0, UsesLongDescriptors(v) ? 31 : 10)));
}

// The same lists, nested ones included, hold the same number of definitions.
bool SameShape(const TQdDBFFieldDefs& a, const TQdDBFFieldDefs& b) {
  if (a.Count() != b.Count()) return false;
  for (int i = 0; i < a.Count(); ++i)
    if (!SameShape(*a.Items(i)->DBFFieldDefs(), *b.Items(i)->DBFFieldDefs())) return false;
  return true;
}

}  // namespace

void TQdSmartDBF::CheckedWrite(const std::uint8_t* Data, std::size_t Size) {
  SetLastError(0);
  const std::int32_t n = static_cast<std::int32_t>(Size);
  if (stream_->Write(Data, n) != n) RaiseWriteError();
}

void TQdSmartDBF::WriteFieldDescriptors(std::vector<std::uint8_t>& Image, TQdDBFFieldDefs* List,
                                        bool TopLevel, bool& HasMemo,
                                        std::uint32_t& RecordLength, int Depth) {
  std::vector<TQdDBFFieldDef*> defs;
  for (int i = 0; i < List->Count(); ++i) defs.push_back(List->Items(i));
  if (defs.empty())
    throw Exception(
        "TQdSmartDBF.CreateTable: You should define one field at least to create table!");
  if (Depth > kMaxNesting)
    throw Exception("TQdSmartDBF.CreateTable: Nested tables are deeper than " +
                    IntToStr(kMaxNesting) + " levels!");

  const xBaseVersion v = version_;
  std::vector<AnsiString> seen;
  for (TQdDBFFieldDef* def : defs) {
    const AnsiString read_name = NameAsRead(def->Name(), v);
    if (std::find(seen.begin(), seen.end(), read_name) != seen.end())
      throw Exception("TQdSmartDBF.CreateTable: Duplicate field name \"" + read_name + "\"!");
    seen.push_back(read_name);

    def->FieldRec()->SetDbfVersion(v);
    RecordLength = qd::CheckedAdd<std::uint32_t>(RecordLength, def->FieldSize());
    if (IsLenDecTyped(*def) && (def->len() > 255 || def->dec() > 255))
      throw Exception("TQdSmartDBF.CreateTable: Length and decimals of field \"" + def->Name() +
                      "\" can not exceed 255!");
    FIELD_REC* rec = def->BuildFieldRec();
    rec->SetFlags(def->FieldFlag()->FieldFlag());

    const char t = def->field_type();
    if ((t == 'B' || t == 'G') && v < xBaseV)
      throw Exception(
          "TQdSmartDBF.CreateTable: DBF Version must be greater then xBaseIV for field type "
          "\"B\" or \"G\"!");
    if (t == 'F' && v < xBaseIV)
      throw Exception(
          "TQdSmartDBF.CreateTable: DBF Version must be greater then xBaseIII for field type "
          "\"F\"!");
    if (t == 'P' && v < xFoxPro)
      throw Exception(
          "TQdSmartDBF.CreateTable: DBF Version must be xFoxPro or greater for field type \"P\"!");
    if (t == 'T' && v < xFoxPro)
      throw Exception(
          "TQdSmartDBF.CreateTable: DBF Version must be xFoxPro or greater for field type \"T\"!");
    if (t == 'Y' && v < xFoxPro)
      throw Exception(
          "TQdSmartDBF.CreateTable: DBF Version must be xFoxPro or greater for field type \"Y\"!");
    if (t == 'I' || t == '+' || t == 'O' || t == '@') {
      if (v < xBaseVII)
        throw Exception(
            "TQdSmartDBF.CreateTable: DBF Version must be greater then xBaseVII for fields "
            "\"I\", \"+\", \"O\", \"@\"!");
      def->FieldFlag()->SetBinaryColumn(true);
      rec->SetFlags(def->FieldFlag()->FieldFlag());
    }
    rec->SetAutoIncNext(1);
    rec->SetAutoIncStep(1);
    rec->SetValue32(0);

    if (IsMemoKind(t, def->extend_type(), v)) HasMemo = true;

    const qd::Bytes form = rec->Current();
    std::vector<std::uint8_t> bytes(form.begin(), form.end());
    if (oem_) {
      const std::size_t name_size = rec->Long() ? d48::kNameSize : d32::kNameSize;
      TranslateBuff(bytes.data(), bytes.data(), static_cast<int>(name_size), true);
    }
    // The reader takes a descriptor that starts with the terminator for the list's end.
    if (bytes[0] == kTerminator)
      throw Exception("TQdSmartDBF.CreateTable: Field name can not begin with character 13 (0x0D), "
                      "which ends the field list!");
    Image.insert(Image.end(), bytes.begin(), bytes.end());

    if (IsNestedType(t, def->extend_type())) {
      std::uint32_t nested_length = 0;
      WriteFieldDescriptors(Image, def->DBFFieldDefs(), false, HasMemo, nested_length, Depth + 1);
    }
  }
  if (TopLevel) {
    Image.push_back(kTerminator);
  } else {
    Image.push_back(kTerminator);
    Image.insert(Image.end(), DescriptorSize(v) - 1, 0);
  }
}

std::vector<std::uint8_t> TQdSmartDBF::BuildTableImage(TQdDBFFieldDefs& Defs,
                                                     TTableFlag& TableFlag, bool& HasMemo) {
  const xBaseVersion v = version_;
  if (v > xVisualFoxPro) throw Exception("TQdSmartDBF.CreateTable: Unknown DBF version!");
  Defs.SetDbfVersion(v);

  // Visual FoxPro keeps one null bit per nullable field in a last, system field.
  if (v == xVisualFoxPro) {
    TQdDBFFieldDef* null_flags = nullptr;
    int nullable = 0;
    for (int i = 0; i < Defs.Count(); ++i) {
      TQdDBFFieldDef* d = Defs.Items(i);
      if (d->field_type() == '0' && SameText(d->Name(), "_NULLFLAGS"))
        null_flags = d;
      else if (d->FieldFlag()->CanStoreNull())
        ++nullable;
    }
    if (nullable > 0) {
      if (null_flags == nullptr) {
        null_flags = Defs.Add();
        null_flags->SetName("_NULLFLAGS");
        null_flags->Setfield_type('0');
        null_flags->Setextend_type(dbftUndefined);
      } else if (null_flags->Index() != Defs.Count() - 1) {
        null_flags->SetIndex(Defs.Count() - 1);
      }
      null_flags->Setlen(static_cast<std::uint16_t>((nullable + 7) / 8));
      null_flags->FieldFlag()->SetFieldFlag(0);
      null_flags->FieldFlag()->SetSystem(true);
      null_flags->FieldFlag()->SetBinaryColumn(true);
    }
  }

  TDbfHeader header;
  int year = 0, month = 0, day = 0;
  DecodeDate(Date(), year, month, day);
  header.SetDate(year, month, day);
  header.SetRecordCount(0);

  std::vector<std::uint8_t> image(kHeaderSize, 0);
  if (UsesLongDescriptors(v)) image.insert(image.end(), kDbase7Extra, 0);
  HasMemo = false;
  std::uint32_t record_length = 1;  // the deletion flag
  WriteFieldDescriptors(image, &Defs, true, HasMemo, record_length, 0);
  if (v == xVisualFoxPro) image.insert(image.end(), kBacklinkSize, 0);
  if (record_length > kMax16)
    throw Exception("TQdSmartDBF.CreateTable: Record length " + IntToStr(record_length) +
                    " exceeds 65535 bytes!");
  if (image.size() > kMax16)
    throw Exception("TQdSmartDBF.CreateTable: Header length " + IntToStr(image.size()) +
                    " exceeds 65535 bytes!");

  header.SetVersionByte(VersionByteFor(v, HasMemo));
  header.SetHeaderLength(static_cast<std::uint16_t>(image.size()));
  header.SetRecordLength(static_cast<std::uint16_t>(record_length));
  // Visual FoxPro says "memo file" in the table flag alone: it must say so exactly when this
  // creation makes one, whatever an earlier open left in FoxTableFlag.
  if (v == xVisualFoxPro) TableFlag.SetHasGotMemo(HasMemo);
  header.SetTableFlag(TableFlag.TableFlag());
  std::copy(header.Raw.begin(), header.Raw.end(), image.begin());
  image.push_back(kEndOfFile);

  // Read the image back as the open will: the version the file will report decides which
  // types it accepts, and a layout the reader refuses is never written.
  const TVersionInfo info = VersionFromByte(header.VersionByte(), header.TableFlag());
  TDescriptorReadContext ctx;
  ctx.Version = info.Table;
  ctx.LobVersion = info.Memo;
  ctx.RecordLength = record_length;
  ctx.FileName = file_name_;
  if (oem_) ctx.FromOem = [this](std::uint8_t* b, int n) { TranslateBuff(b, b, n, false); };
  TQdDBFFieldDefs check(nullptr, info.Table);
  std::uint32_t pos = static_cast<std::uint32_t>(FirstDescriptorOffset(info.Table));
  ReadDescriptorList(ctx, qd::Bytes(image).first(image.size() - 1), &check, "", pos, 1, 0);
  if (!SameShape(Defs, check))
    throw Exception("TQdSmartDBF.CreateTable: The field list would not read back as written!");
  return image;
}

void TQdSmartDBF::CreateTable() {
  if (Active())
    throw Exception("TQdSmartDBF.CreateTable: Can not create table while dataset is open");

  // Creation works on copies of the definitions and the table flag, which the table adopts
  // only once the file is written: a refused creation leaves both as they were.
  TQdDBFFieldDefs defs(nullptr, version_);
  defs.CopyFrom(*dbf_field_defs_);
  std::vector<std::pair<const TQdDBFFieldDef*, TQdDBFFieldDef*>> origin;
  for (int i = 0; i < defs.Count(); ++i)
    origin.emplace_back(defs.Items(i), dbf_field_defs_->Items(i));
  TTableFlag table_flag;
  table_flag.SetTableFlag(fox_table_flag_->TableFlag());
  bool has_memo = false;
  const std::vector<std::uint8_t> image = BuildTableImage(defs, table_flag, has_memo);

  // The open that follows for the index files must not refuse what was just written.
  if (indexes_) ReadAheadCapacity(qd::LoadU16LE(image, hdr::kRecordLength));

  // A file gets the image in a temporary file beside it, which replaces it once complete:
  // a creation that fails leaves an existing table as it was.
  const bool to_file = storage_type_ == pstFile;
  AnsiString temp;
  if (to_file) {
    temp = GetTempFileName(ExtractFilePath(file_name_), "QdT");
    if (temp.empty()) throw Exception("TQdSmartDBF.CreateTable: Create error");
  }
  struct RemoveTemp {
    AnsiString path;
    ~RemoveTemp() {
      if (!path.empty()) DeleteFile(path);
    }
  } remove_temp{temp};
  stream_->SetFileName(to_file ? temp : file_name_);
  stream_->AccessMode()->SetAccessMode(access_mode_->AccessMode());
  stream_->SetProxyStreamType(storage_type_);
  stream_->SetOuterStream(outer_stream_);
  stream_->CreateProxyStream();
  if (!stream_->IsOpen()) {
    stream_->SetFileName(file_name_);
    throw Exception("TQdSmartDBF.CreateTable: Create error");
  }
  {
    struct CloseGuard {
      TProxyStream* s;
      const AnsiString& name;
      ~CloseGuard() {
        s->Close();
        s->SetFileName(name);
      }
    } close_guard{stream_.get(), file_name_};
    CheckedWrite(image.data(), image.size());
    SetLastError(0);
    if (!stream_->SetEndOfFile()) RaiseWriteError();
  }
  if (to_file) {
    SetLastError(0);
    if (!ReplaceFile(temp, file_name_)) RaiseWriteError();
    remove_temp.path.clear();
  }
  // The table keeps what creation set (lengths, flags, the _NULLFLAGS moved last or added),
  // each definition as the same object.
  dbf_field_defs_->SetDbfVersion(defs.DbfVersion());
  for (int i = 0; i < defs.Count(); ++i) {
    const TQdDBFFieldDef* made = defs.Items(i);
    const auto o = std::find_if(origin.begin(), origin.end(),
                                [made](const auto& p) { return p.first == made; });
    TQdDBFFieldDef* def = o != origin.end() ? o->second : dbf_field_defs_->Add();
    def->SetIndex(i);
    def->CopyFrom(*made);
  }
  fox_table_flag_->SetTableFlag(table_flag.TableFlag());
  CreateLobFile(image[hdr::kVersion], has_memo);

  if (!indexes_) return;
  // The index files of DBFIndexDefs are created over the new, open table.
  TIndex* active = indexes_->ActiveObject();
  indexes_->SetActiveObject(nullptr);
  struct Restore {
    TQdSmartDBF* t;
    TIndex* active;
    ~Restore() {
      t->creating_ = false;
      if (t->indexes_) t->indexes_->SetActiveObject(active);
    }
  } restore{this, active};
  creating_ = true;
  Open();
  struct CloseTable {
    TQdSmartDBF* t;
    ~CloseTable() {
      try {
        t->Close();
      } catch (...) {
      }
    }
  } close_table{this};
  if (index_defs_) {
    for (int i = 0; i < index_defs_->Count(); ++i) {
      TQdDBFIndexBag* bag = index_defs_->Items(i);
      struct CloseBag {
        TQdDBFIndexBag* b;
        ~CloseBag() {
          try {
            b->Close();
          } catch (...) {
          }
        }
      } close_bag{bag};
      bool made = bag->CreateBag();
      for (int k = 0; made && k < bag->Orders()->Count(); ++k)
        made = bag->Orders()->Items(k)->CreateOrder();
      // An index file that was not written is not reported as created.
      if (!made)
        throw Exception("TQdSmartDBF.CreateTable: Can not create index file \"" +
                        bag->IndexFileName() + "\"");
    }
  }
}
