// Index use by the table: the key search on the active order, ranges on the index that a
// field list names, and the master-detail link that keeps a detail's range on its master's
// key.
//
// Every operation that moves the table leaves edit or insert state first (CheckBrowseMode),
// so that a pending edit is posted against the record it was made on, never the one moved to.
#include "dbf/table/QdDBFDataSet_index.h"

#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include "dbf/table/QdDBFDataSet.h"
#include "dbf/index/QdDBFNTX.h"
#include "platform/db/DBConsts.h"
#include "platform/rtl/Exceptions.h"

namespace qd::dbf {

int CountFieldNames(const AnsiString& FieldNames) {
  if (FieldNames.empty()) return 0;
  int n = 1 + static_cast<int>(std::count(FieldNames.begin(), FieldNames.end(), ';'));
  if (FieldNames.back() == ';') --n;
  return n;
}

TIndex* BestCoveringIndex(TIndexes* Indexes, const AnsiString& FieldNames, bool AllRecords,
                          int& Covered) {
  Covered = 0;
  TIndex* best = nullptr;
  if (Indexes == nullptr) return nullptr;
  for (int i = 0; i < Indexes->Count(); ++i) {
    TIndex* index = Indexes->Items(i);
    if (AllRecords && (index->IsUnique() || index->IsForIndex())) continue;
    int fieldCount = 0;
    const int n = index->CountKeyFields(FieldNames, fieldCount);
    if (n > Covered) {
      Covered = n;
      best = index;
    }
  }
  return best;
}

}  // namespace qd::dbf

// ---- key search ------------------------------------------------------------------------

bool TQdSmartDBF::FindKey(std::initializer_list<Variant> KeyValues) {
  return FindKey(std::span<const Variant>(KeyValues.begin(), KeyValues.size()));
}

bool TQdSmartDBF::FindKey(std::span<const Variant> KeyValues) {
  if (Active()) CheckBrowseMode();
  TIndex* index = indexes_ ? indexes_->ActiveObject() : nullptr;
  if (index == nullptr) return false;
  // The seek leaves the index where it stands and reads candidates as work records, so a
  // deferred fill can wait for it, unless an event of the caller's runs in between.
  if (Filtered() && OnFilterRecord()) CompleteReadAhead();
  // The few values of a usual key without a block of memory of their own.
  constexpr std::size_t kInline = 4;
  std::array<TVarRec, kInline> few;
  std::vector<TVarRec> more;
  std::span<TVarRec> values(few.data(), std::min(KeyValues.size(), kInline));
  if (KeyValues.size() > kInline) {
    more.resize(KeyValues.size());
    values = more;
  }
  for (std::size_t i = 0; i < KeyValues.size(); ++i) values[i].Value = KeyValues[i];
  work_accepted_ = false;
  const std::uint32_t recNo = index->SeekFieldsConst({}, values, false);
  if (recNo == 0) return false;
  // The seek ends on the record it read and accepted last; the jump shows those bytes.
  GoToRecord(recNo, work_accepted_ && !(Filtered() && OnFilterRecord()));
  return true;
}

// ---- ranges ------------------------------------------------------------------------------

void TQdSmartDBF::SetRange(const AnsiString&, TConstArray) {}
void TQdSmartDBF::SetRange(const AnsiString&, const Variant&) {}
void TQdSmartDBF::CancelRange() {}

namespace {

// The index whose leading key fields are exactly the names of FieldList, not necessarily the
// active one; a range on it makes it the active index.
TIndex* RangeIndexFor(TIndexes* Indexes, const AnsiString& FieldList) {
  int covered = 0;
  TIndex* index = qd::dbf::BestCoveringIndex(Indexes, FieldList, false, covered);
  if (covered == 0 || covered != qd::dbf::CountFieldNames(FieldList))
    throw Exception("TQdSmartDBF: There is no suitable index for range!");
  return index;
}

}  // namespace

void TQdDBFNTX::SetRange(const AnsiString& FieldList, TConstArray Values) {
  CompleteReadAhead();  // a range bounds the reads in key order
  TIndex* index = RangeIndexFor(Indexes(), FieldList);
  if (Active()) CheckBrowseMode();
  index->SetRangeConst(FieldList, Values);
}

void TQdDBFNTX::SetRange(const AnsiString& FieldList, const Variant& Values) {
  CompleteReadAhead();
  TIndex* index = RangeIndexFor(Indexes(), FieldList);
  if (Active()) CheckBrowseMode();
  index->SetRange(FieldList, Values);
}

void TQdDBFNTX::CancelRange() {
  CompleteReadAhead();
  TIndex* active = Indexes() != nullptr ? Indexes()->ActiveObject() : nullptr;
  if (auto* ntx = dynamic_cast<TQdNTXIndex*>(active)) ntx->NTXRange()->SetActive(false);
}

// ---- master and detail -------------------------------------------------------------------

TDataSource* TQdSmartDBF::GetDataSource() {
  return master_link_ ? master_link_->DataSource() : nullptr;
}

void TQdSmartDBF::SetDataSource(TDataSource* Value) {
  // A table that is its own master would follow itself without end.
  if (Value != nullptr && IsLinkedTo(Value)) DatabaseError(dbconsts::SCircularDataLink);
  if (!master_link_) {
    if (Value == nullptr) return;
    master_link_ = std::make_unique<TQdDataLink>(this);
  }
  master_link_->SetDataSource(Value);
  ApplyMasterRange();
}

void TQdSmartDBF::SetMasterFields(const AnsiString& Value) {
  if (Value.empty()) {
    master_fields_.clear();
    if (master_range_) CancelRange();
    master_range_ = false;
    return;
  }
  if (Value == master_fields_) return;
  master_fields_ = Value;
  if (master_range_) CancelRange();
  master_range_ = true;
  FollowMaster();
}

void TQdSmartDBF::ApplyMasterRange() {
  if (GetDataSource() == nullptr || master_fields_.empty()) return;
  if (master_range_) CancelRange();
  master_range_ = true;
  FollowMaster();
}

// Takes the range from the master's current record. A closed detail takes it when it opens:
// its indexes cannot build a key before that.
void TQdSmartDBF::FollowMaster() {
  master_field_list_.clear();
  TDataSource* source = GetDataSource();
  TDataSet* master = source != nullptr ? source->DataSet() : nullptr;
  if (master == nullptr || !master->Active() || !Active()) return;
  master->GetFieldList(master_field_list_, master_fields_);
  SetRange(master_fields_, MasterFieldValues());
}

Variant TQdSmartDBF::MasterFieldValues() {
  if (master_field_list_.empty()) return Null();
  // Character values keep their trailing blanks, so that they match the padded keys.
  struct TUntrimmed {
    TQdSmartDBF* table;
    bool saved;
    explicit TUntrimmed(TQdSmartDBF* t) : table(t), saved(t != nullptr && t->TrimCType()) {
      if (table != nullptr) table->SetTrimCType(false);
    }
    ~TUntrimmed() {
      if (table != nullptr) table->SetTrimCType(saved);
    }
    TUntrimmed(const TUntrimmed&) = delete;
    TUntrimmed& operator=(const TUntrimmed&) = delete;
  } untrimmed(dynamic_cast<TQdSmartDBF*>(master_field_list_.front()->DataSet()));
  const int count = static_cast<int>(master_field_list_.size());
  Variant values = VarArrayCreate(0, count - 1, varVariant);
  for (int i = 0; i < count; ++i)
    values[i] = master_field_list_[static_cast<std::size_t>(i)]->Value();
  return values;
}

void TQdSmartDBF::DoAfterOpen() {
  ApplyMasterRange();
  ReopenNestedTables();
  TDataSet::DoAfterOpen();
}

void TQdDataLink::DataEvent(TDataEvent Event, intptr_t Info) {
  TDataLink::DataEvent(Event, Info);
  if (Event != deDataSetChange || !Active() || !detail_->Active()) return;
  if (detail_->master_range_) {
    FollowMasterRange();
    return;
  }
  TDataSet* master = DataSet();
  if (master->Bof())
    detail_->First();
  else if (master->Eof())
    detail_->Last();
}

// Distance is how far the link's one-record window moved: the detail moves as far.
void TQdDataLink::DataSetScrolled(int Distance) {
  TDataLink::DataSetScrolled(Distance);
  if (!detail_->Active()) return;
  if (detail_->master_range_)
    FollowMasterRange();
  else
    detail_->MoveBy(Distance);
}

void TQdDataLink::ActiveChanged() {
  detail_->master_field_list_.clear();
  TDataLink::ActiveChanged();
}

void TQdDataLink::LayoutChanged() {
  detail_->master_field_list_.clear();
  TDataLink::LayoutChanged();
}

void TQdDataLink::FollowMasterRange() {
  if (detail_->master_field_list_.empty())
    DataSet()->GetFieldList(detail_->master_field_list_, detail_->master_fields_);
  detail_->SetRange(detail_->master_fields_, detail_->MasterFieldValues());
}

// ---- stored collections ------------------------------------------------------------------

namespace {

// The platform's reader and writer do not stream collections yet: until they do, a filer that
// calls these gets an error instead of definitions silently lost.
void DefineCollection(TFiler* Filer, const AnsiString& Name, bool HasData) {
  Filer->DefineProperty(
      Name,
      [Name](TReader&) {
        throw EReadError("TQdDBFNTX: \"" + Name +
                         "\" is read by the form storage's collection reader");
      },
      [Name](TWriter&) {
        throw EWriteError("TQdDBFNTX: \"" + Name +
                          "\" is written by the form storage's collection writer");
      },
      HasData);
}

}  // namespace

void TQdDBFNTX::DefineProperties(TFiler* Filer) {
  TQdSmartDBF::DefineProperties(Filer);
  const auto* ancestor = dynamic_cast<const TQdDBFNTX*>(Filer->Ancestor());
  const bool fieldData = ancestor != nullptr
                             ? !DBFFieldDefs()->IsEqual(ancestor->DBFFieldDefs())
                             : DBFFieldDefs()->Count() > 0;
  TQdDBFIndexDefs* defs = DBFIndexDefs();
  const bool indexData = defs != nullptr && (ancestor != nullptr && ancestor->DBFIndexDefs()
                                                 ? !defs->IsEqual(ancestor->DBFIndexDefs())
                                                 : defs->Count() > 0);
  DefineCollection(Filer, "DBFFieldDefs", fieldData);
  DefineCollection(Filer, "DBFIndexDefs", indexData);
}
