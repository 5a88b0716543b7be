// TQdSmartDBF and TQdDBFNTX: construction, settings, form loading, index selection, OEM
// translation and the field queries of the expression evaluator.
#include <cstring>

#include "dbf/table/QdDBFDataSet.h"
#include "dbf/index/QdDBFNTX.h"
#include "platform/os/CodePage.h"
#include "platform/rtl/Exceptions.h"

TQdSmartDBF::TQdSmartDBF(TComponent* AOwner)
    : TDataSet(AOwner),
      stream_(std::make_unique<TProxyStream>()),
      access_mode_(std::make_unique<TAccessMode>()),
      crypt_(std::make_unique<TQdDBFCrypt>(this)),
      dbf_field_defs_(std::make_unique<TQdDBFFieldDefs>(this, xBaseIII)),
      fox_table_flag_(std::make_unique<TTableFlag>()) {
  SetObjectView(true);
  SetNestedDataSetClass([](TComponent* Owner) -> TDataSet* { return new TQdNestedDBF(Owner); });
}

TQdSmartDBF::~TQdSmartDBF() {
  // The dataset framework cannot reach this engine from its own destructor: close here.
  try {
    if (Active()) SetActive(false);
  } catch (...) {
    try {
      CloseLobFile();
    } catch (...) {
    }
    stream_->Close();
  }
  FreeBlocks();
}

void TQdSmartDBF::SetDbfVersion(xBaseVersion Value) {
  version_ = Value;
  dbf_field_defs_->SetDbfVersion(Value);
}

void TQdSmartDBF::SetLockProtocol(LockProtocolType Value) {
  if (Active())
    throw Exception(
        "TQdSmartDBF.SetLockProtocol: Can't change lock protocol while dataset is active!");
  lock_protocol_ = Value;
}

void TQdSmartDBF::SetLobLockProtocol(LockProtocolType Value) {
  if (Active())
    throw Exception(
        "TQdSmartDBF.SetLobLockProtocol: Can't change lock protocol while dataset is active!");
  lob_lock_protocol_ = Value;
}

void TQdSmartDBF::SetIndexes(TIndexes* Value) {
  CompleteReadAhead();  // filled through the index it was jumped on
  if (indexes_) indexes_->Assign(Value);
}

void TQdSmartDBF::SetDBFIndexDefs(TQdDBFIndexDefs* Value) {
  CompleteReadAhead();
  if (index_defs_) index_defs_->Assign(Value);
}

AnsiString TQdSmartDBF::IndexName() const {
  if (!indexes_ || indexes_->ActiveObject() == nullptr) return {};
  return indexes_->ActiveObject()->Name();
}

void TQdSmartDBF::SetIndexName(const AnsiString& Value) {
  if (ComponentState().Contains(csReading)) {
    stored_index_name_ = Value.substr(0, 255);
    return;
  }
  ActivateIndexByName(Value);
}

void TQdSmartDBF::ActivateIndexByName(const AnsiString& Name) {
  if (!indexes_) return;
  CompleteReadAhead();  // filled through the index it was jumped on
  // Every match is activated in turn, so of equal names the last one stays active.
  for (int i = 0; i < indexes_->Count(); ++i)
    if (SameText(indexes_->Items(i)->Name(), Name)) indexes_->Items(i)->SetActive(true);
}

void TQdSmartDBF::SetCreateNow(bool Value) {
  if (ComponentState().Contains(csReading)) {
    stored_create_now_ = Value;
    return;
  }
  if (Value) CreateTable();
  create_now_ = Value;
}

void TQdSmartDBF::SetActive(bool Value) {
  if (ComponentState().Contains(csReading)) {
    stored_active_ = Value;
    return;
  }
  TDataSet::SetActive(Value);
}

void TQdSmartDBF::Loaded() {
  TDataSet::Loaded();
  if (!stored_index_name_.empty()) SetIndexName(stored_index_name_);
  if (stored_create_now_) SetCreateNow(true);
  if (stored_active_) SetActive(true);
}

void TQdSmartDBF::DefineProperties(TFiler* Filer) {
  TDataSet::DefineProperties(Filer);
  bool has_data = false;
  if (indexes_) {
    const auto* ancestor = dynamic_cast<const TQdSmartDBF*>(Filer->Ancestor());
    has_data = ancestor != nullptr && ancestor->indexes_
                   ? !indexes_->IsEqual(ancestor->indexes_.get())
                   : indexes_->Count() > 0;
  }
  // The platform's reader and writer do not stream collections yet: until they do, a filer
  // that calls these gets an error instead of indexes silently lost.
  Filer->DefineProperty(
      "IndexData",
      [](TReader&) {
        throw EReadError(
            "TQdSmartDBF: \"IndexData\" is read by the form storage's collection reader");
      },
      [](TWriter&) {
        throw EWriteError(
            "TQdSmartDBF: \"IndexData\" is written by the form storage's collection writer");
      },
      has_data);
}

void TQdSmartDBF::DoBeforeClose() { TDataSet::DoBeforeClose(); }

void TQdSmartDBF::InternalHandleException() {
  // There is no application object below the forms layer: the exception goes on to the
  // caller, which shows it (never swallowed here).
  if (std::current_exception()) std::rethrow_exception(std::current_exception());
}

bool TQdSmartDBF::IsCursorOpen() { return stream_->IsOpen(); }

int TQdSmartDBF::TranslateBuff(const std::uint8_t* Source, std::uint8_t* Dest, int Length,
                               bool ToOem) {
  if (Source == nullptr || Length < 0) return 0;
  const auto n = static_cast<std::size_t>(Length);
  if (oem_) {
    std::span<const char> src(reinterpret_cast<const char*>(Source), n);
    std::span<char> dst(reinterpret_cast<char*>(Dest), n);
    const bool ok = ToOem ? AnsiToOemBuff(src, dst) : OemToAnsiBuff(src, dst);
    return ok ? Length : 0;
  }
  if (Source != Dest) std::memmove(Dest, Source, n);
  return Length;
}

int TQdSmartDBF::Translate(const char* Src, char* Dest, bool ToOem) {
  // Without OEM the platform's copy; a text translated in place (every string field read)
  // only needs its length.
  if (!oem_ && Src != nullptr && Src == Dest) return static_cast<int>(std::strlen(Src));
  if (!oem_) return TDataSet::Translate(Src, Dest, ToOem);
  if (Src == nullptr || Dest == nullptr) return 0;
  const AnsiString out = ToOem ? AnsiToOem(Src) : OemToAnsi(Src);
  std::memcpy(Dest, out.c_str(), out.size() + 1);
  return static_cast<int>(out.size());
}

int TQdSmartDBF::FieldLength(TField* Field) {
  const TQdDBFFieldDef* d = FieldDefOf(Field);
  return d != nullptr ? d->len() : 0;
}

int TQdSmartDBF::FieldDecimals(TField* Field) {
  const TQdDBFFieldDef* d = FieldDefOf(Field);
  return d != nullptr ? d->dec() : 0;
}

int TQdSmartDBF::FieldDataSize(TField* Field) {
  const TQdDBFFieldDef* d = FieldDefOf(Field);
  return d != nullptr ? static_cast<int>(d->FieldSize()) : 0;
}

// ---- TQdDBFNTX -----------------------------------------------------------------------------

namespace {

// The index kind of the table's collections: NTX indexes in NTX bags of one order each.
TItemClassRef NtxIndexClass() { return TItemClassRef::Of<TQdNTXIndex>(); }
TItemClassRef NtxBagClass() { return TItemClassRef::Of<TQdNTXBag>(); }
TCollection::TItemClass NtxOrderClass() { return TCollection::ItemClassOf<TQdNTXOrder>(); }

}  // namespace

TQdDBFNTX::TQdDBFNTX(TComponent* AOwner) : TQdSmartDBF(AOwner) {
  SetLockProtocol(lpClipperLock);
  SetLobLockProtocol(lpClipperLock);
  indexes_ = std::make_unique<TIndexes>(this, NtxIndexClass());
  index_defs_ = std::make_unique<TQdDBFIndexDefs>(this, NtxBagClass(), NtxOrderClass());
}

TQdDBFNTX::~TQdDBFNTX() {
  try {
    if (Active()) SetActive(false);
  } catch (...) {
    Storage()->Close();
  }
  indexes_.reset();
  index_defs_.reset();
}
