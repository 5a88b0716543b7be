// A small in-memory dataset for the framework's tests: rows of native field values, a
// cursor index, and a log of every engine operation the framework calls, so that tests can
// check call orders. Record buffer layout: int32 row number (-1 none), one flag byte, then
// per field one null byte and DataSize bytes. Blob values live beside the buffers.
#pragma once

#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/db/DBConsts.h"
#include "platform/db/DataSet.h"
#include "platform/os/Streams.h"
#include "platform/rtl/SysUtils.h"

namespace qd::testing {

// The size is the declared one; the bytes a value takes in the record buffer come from the field's
// DataSize at open.
struct MockFieldDef {
  AnsiString name;
  TFieldType type;
  int size = 0;
  bool required = false;
};

// The cursor cur_ runs from -1, before the first row, to rows.size(), after the last. GetRecord
// moves it and copies a row into a buffer; edits then stay with that buffer until InternalPost
// writes them back to rows. A row is known by its position in the vector, so an insert or delete
// renumbers the rows behind it.
class MockDataSet : public TDataSet {
 public:
  struct Row {
    std::vector<std::vector<std::uint8_t>> values;  // per field, DataSize bytes
    std::vector<bool> present;
    std::map<int, std::string> blobs;  // by field index
  };

  explicit MockDataSet(std::vector<MockFieldDef> fields, TComponent* owner = nullptr)
      : TDataSet(owner), declared_(std::move(fields)) {}
  // Closing here, while the object is still a MockDataSet, lets the virtual engine calls reach the
  // overrides below; from the base destructor they no longer would. Exceptions are swallowed
  // because one leaving a destructor ends the program.
  ~MockDataSet() override {
    try {
      Close();
    } catch (...) {
    }
  }

  std::vector<std::string> log;
  bool log_data_events = true;
  // Makes InternalOpen throw after its log entry but before open_ turns true, so IsCursorOpen
  // still answers false.
  bool fail_open = false;
  bool read_only = false;
  std::vector<Row> rows;

  using TDataSet::ActiveBuffer;
  using TDataSet::BufferCount;
  using TDataSet::GetStateFieldValue;
  using TDataSet::SetBlockReadSize;

  void ClearLog() { log.clear(); }
  int CursorIndex() const { return cur_; }

  // Appends a row directly to the table, bypassing the framework (for fixtures).
  void AddRowInts(std::initializer_list<std::int32_t> ids) {
    for (std::int32_t id : ids) {
      Row r = EmptyRow();
      if (r.values.empty()) {  // not open yet: the layout grows at open
        r.values.emplace_back(4, 0);
        r.present.push_back(false);
      }
      qd::StoreLE<std::int32_t>(r.values[0], 0, id);
      r.present[0] = true;
      rows.push_back(r);
    }
  }

  Row EmptyRow() const {
    Row r;
    for (std::size_t i = 0; i < field_sizes_.size(); ++i) {
      r.values.emplace_back(static_cast<std::size_t>(field_sizes_[i]), 0);
      r.present.push_back(false);
    }
    return r;
  }

 protected:
  static const char* StateName(TDataSetState s) {
    switch (s) {
      case dsInactive: return "inactive";
      case dsBrowse: return "browse";
      case dsEdit: return "edit";
      case dsInsert: return "insert";
      case dsCalcFields: return "calc";
      case dsSetKey: return "setkey";
      default: return "other";
    }
  }
  void Log(const std::string& s) { log.push_back(s); }
  void LogState(const std::string& s) { log.push_back(s + "[" + StateName(State()) + "]"); }

  // ---- layout ----
  int RecordSize() const {
    // 5 is the four bytes of the row number plus the flag byte. Field sizes of 4 and 10 give 5 + 5
    // + 11 = 21.
    int n = 5;
    for (int s : field_sizes_) n += 1 + s;
    return n;
  }
  // Answers the place of the field's null byte; its value starts one byte later. With sizes 4 and
  // 10, field 0 is at 5 and field 1 at 5 + 1 + 4 = 10.
  int FieldOffset(int index) const {
    int off = 5;
    for (int i = 0; i < index; ++i) off += 1 + field_sizes_[static_cast<std::size_t>(i)];
    return off;
  }
  qd::MutableBytes Whole(TRecordBuffer b) const {
    return qd::MutableBytes(b, static_cast<std::size_t>(RecordSize()));
  }
  std::int32_t BufRow(TRecordBuffer b) const { return qd::LoadLE<std::int32_t>(Whole(b), 0); }
  void SetBufRow(TRecordBuffer b, std::int32_t r) { qd::StoreLE<std::int32_t>(Whole(b), 0, r); }

  // The buffer gets copies, blobs included, so an edit that is cancelled leaves the row untouched.
  // Clearing first removes what an earlier record left in a reused buffer.
  void CopyRowToBuffer(int row, TRecordBuffer b) {
    InternalInitRecordQuiet(b);
    SetBufRow(b, row);
    b[4] = bfCurrent;
    const Row& r = rows[static_cast<std::size_t>(row)];
    for (std::size_t i = 0; i < field_sizes_.size(); ++i) {
      const int off = FieldOffset(static_cast<int>(i));
      b[off] = r.present[i] ? 1 : 0;
      if (field_sizes_[i] > 0) std::memcpy(b + off + 1, r.values[i].data(), r.values[i].size());
    }
    blobs_[b] = r.blobs;
  }

  // Zeroed null bytes make the fields null, and row -1 marks a record not taken from the table.
  // Nothing is logged, so internal use adds no entries to the call order that tests compare.
  void InternalInitRecordQuiet(TRecordBuffer b) {
    std::memset(b, 0, static_cast<std::size_t>(RecordSize()));
    SetBufRow(b, -1);
    blobs_[b].clear();
  }

  // The buffer field access uses in the current state.
  TRecordBuffer StateBuffer() {
    switch (State()) {
      case dsBrowse:
        return IsEmpty() ? nullptr : ActiveBuffer();
      case dsEdit:
      case dsInsert:
      case dsNewValue:
      case dsOldValue:
      case dsCurValue:
      case dsBlockRead:
        return ActiveBuffer();
      case dsCalcFields:
        return CalcBuffer();
      default:
        return nullptr;
    }
  }

  // ---- engine operations ----
  void InternalOpen() override {
    Log("InternalOpen");
    if (fail_open) throw EDatabaseError("cannot open");
    open_ = true;
    FieldDefs()->SetUpdated(false);
    FieldDefs()->Update();
    if (DefaultFields()) CreateFields();
    BindFields(true);
    // Sizes are measured after binding, when the fields exist. A field that is not fkData gets
    // size 0 rather than being left out, so that indexes here match those in Fields().
    field_sizes_.clear();
    for (int i = 0; i < FieldCount(); ++i) {
      TField* f = Fields()->Fields(i);
      field_sizes_.push_back(f->FieldKind() == fkData ? f->DataSize() : 0);
    }
    // Rows added before the open may hold fewer values than there are fields. A row from
    // AddRowInts has one value, so with two fields the loop adds one more, zeroed and null.
    for (Row& r : rows) {
      while (r.values.size() < field_sizes_.size()) {
        r.values.emplace_back(static_cast<std::size_t>(field_sizes_[r.values.size()]), 0);
        r.present.push_back(false);
      }
    }
    SetBookmarkSize(4);
    cur_ = -1;
  }
  void InternalInitFieldDefs() override {
    Log("InternalInitFieldDefs");
    // Without the clear, a second call would add the declared fields again.
    FieldDefs()->Clear();
    for (const auto& s : declared_) FieldDefs()->Add(s.name, s.type, s.size, s.required);
  }
  void InternalClose() override {
    Log("InternalClose");
    if (open_) BindFields(false);
    open_ = false;
  }
  bool IsCursorOpen() override { return open_; }
  void InternalHandleException() override {}

  TRecordBuffer AllocRecordBuffer() override {
    Log("AllocRecordBuffer");
    auto* b = new std::uint8_t[static_cast<std::size_t>(RecordSize())];
    InternalInitRecordQuiet(b);
    return b;
  }
  void FreeRecordBuffer(TRecordBuffer& Buffer) override {
    LogState("FreeRecordBuffer");
    // The blob entry is keyed by the buffer's address, which means nothing once the memory is
    // freed.
    blobs_.erase(Buffer);
    delete[] Buffer;
    Buffer = nullptr;
  }
  int GetRecordSize() override { return RecordSize(); }

  TGetResult GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool) override {
    const int n = static_cast<int>(rows.size());
    switch (GetMode) {
      case gmCurrent:
        Log("GetRecord(current)");
        if (cur_ < 0 || cur_ >= n) return grError;
        break;
      case gmNext:
        Log("GetRecord(next)");
        // Running off the end parks the cursor at n, so that a following gmPrior finds the last
        // row. With 3 rows, gmNext from 2 sets 3 and answers grEOF, a repeated gmNext stays at 3,
        // and gmPrior then gives row 2. The gmPrior case mirrors this with -1.
        if (cur_ + 1 >= n) {
          cur_ = n;
          return grEOF;
        }
        ++cur_;
        break;
      case gmPrior:
        Log("GetRecord(prior)");
        if (cur_ - 1 < 0) {
          cur_ = -1;
          return grBOF;
        }
        --cur_;
        break;
    }
    CopyRowToBuffer(cur_, Buffer);
    GetCalcFields(Buffer);
    return grOK;
  }

  void InternalFirst() override {
    Log("InternalFirst");
    cur_ = -1;
  }
  // Stands one past the last row, so the next gmPrior fetches the last one. In an empty table that
  // is 0, and gmPrior answers grBOF.
  void InternalLast() override {
    Log("InternalLast");
    cur_ = static_cast<int>(rows.size());
  }
  void InternalSetToRecord(TRecordBuffer Buffer) override {
    Log("InternalSetToRecord");
    const std::int32_t r = BufRow(Buffer);
    // A buffer with row -1 has no place in the table, so the cursor stays where it is.
    if (r >= 0) cur_ = r;
  }
  void InternalGotoBookmark(qd::Bytes Bookmark) override {
    Log("InternalGotoBookmark");
    cur_ = qd::LoadLE<std::int32_t>(Bookmark);
  }
  // A bookmark is just the row number. It is not tied to the row's content: after row 0 is
  // deleted, bookmark 2 names what used to be row 3.
  void GetBookmarkData(TRecordBuffer Buffer, qd::MutableBytes Data) override {
    qd::StoreLE<std::int32_t>(Data, 0, BufRow(Buffer));
  }
  void SetBookmarkData(TRecordBuffer Buffer, qd::Bytes Data) override {
    SetBufRow(Buffer, qd::LoadLE<std::int32_t>(Data));
  }
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer Buffer) override {
    Log("GetBookmarkFlag");
    return static_cast<TBookmarkFlag>(Buffer[4]);
  }
  void SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) override {
    // Indexed by the flag's value, so the order must match TBookmarkFlag.
    static const char* const names[] = {"current", "bof", "eof", "inserted"};
    Log(std::string("SetBookmarkFlag(") + names[Value] + ")");
    Buffer[4] = static_cast<std::uint8_t>(Value);
  }

 public:
  bool BookmarkValid(const TBookmark& Bookmark) override {
    if (Bookmark.size() != 4) return false;
    const std::int32_t r = qd::LoadLE<std::int32_t>(Bookmark);
    return r >= 0 && r < static_cast<std::int32_t>(rows.size());
  }
  int CompareBookmarks(const TBookmark& a, const TBookmark& b) override {
    if (a.size() != 4 || b.size() != 4) return 0;
    const std::int32_t x = qd::LoadLE<std::int32_t>(a), y = qd::LoadLE<std::int32_t>(b);
    return x < y ? -1 : (x > y ? 1 : 0);
  }

 protected:
  void InternalInitRecord(TRecordBuffer Buffer) override {
    Log("InternalInitRecord");
    InternalInitRecordQuiet(Buffer);
  }
  bool GetCanModify() override {
    Log("GetCanModify");
    return !read_only;
  }
  void InternalEdit() override { LogState("InternalEdit"); }
  void InternalInsert() override { LogState("InternalInsert"); }
  void InternalCancel() override { LogState("InternalCancel"); }
  void InternalRefresh() override { Log("InternalRefresh"); }
  void InternalPost() override {
    LogState("InternalPost");
    // The base step runs before rows is touched, so if it throws, the table stays as it was.
    TDataSet::InternalPost();
    TRecordBuffer b = ActiveBuffer();
    Row r = EmptyRow();
    for (std::size_t i = 0; i < field_sizes_.size(); ++i) {
      const int off = FieldOffset(static_cast<int>(i));
      r.present[i] = b[off] != 0;
      if (field_sizes_[i] > 0)
        std::memcpy(r.values[i].data(), b + off + 1, static_cast<std::size_t>(field_sizes_[i]));
    }
    r.blobs = blobs_[b];
    if (State() == dsInsert) {
      // The flag picks the place of the new row: bfEOF appends, bfBOF puts it first, and otherwise
      // it goes in front of the row whose number the buffer holds, with -1 taken as 0. In a table
      // of 3 with buffer row 1, it becomes row 1 and the old row 1 becomes row 2. The cursor ends
      // on the new row.
      const bool append = b[4] == bfEOF;
      int at = append ? static_cast<int>(rows.size()) : std::max(0, BufRow(b));
      if (b[4] == bfBOF) at = 0;
      at = std::min(at, static_cast<int>(rows.size()));
      rows.insert(rows.begin() + at, r);
      cur_ = at;
    } else {
      // The row replaced is the one under the cursor, not the one numbered in the buffer, so cur_
      // must stand on the edited record.
      rows[static_cast<std::size_t>(cur_)] = r;
    }
  }
  void InternalDelete() override {
    Log("InternalDelete");
    rows.erase(rows.begin() + cur_);
    // The following rows have moved up, so cur_ already names the next one. Only after deleting
    // the last row must it step back: with 3 rows and cur_ 2, it becomes 1. Deleting the sole row
    // leaves -1.
    if (cur_ >= static_cast<int>(rows.size())) cur_ = static_cast<int>(rows.size()) - 1;
  }
  void DoOnNewRecord() override {
    LogState("on-new-record");
    TDataSet::DoOnNewRecord();
  }
  void DataEvent(TDataEvent Event, intptr_t Info) override {
    if (log_data_events && Event == deDataSetChange) Log("DataEvent(change)");
    if (log_data_events && Event == deDataSetScroll) Log("DataEvent(scroll)");
    TDataSet::DataEvent(Event, Info);
  }

  int GetRecordCount() override {
    CheckActive();
    return static_cast<int>(rows.size());
  }
  int GetRecNo() override {
    TRecordBuffer b = ActiveBuffer();
    if (!Active() || IsEmpty() || b == nullptr) return -1;
    // Record numbers count from 1, while the stored rows count from 0.
    return BufRow(b) + 1;
  }

  bool GetFieldData(TField* Field, qd::MutableBytes Buffer) override {
    Log("GetFieldData(" + Field->FieldName() + (Buffer.empty() ? ",nobuf)" : ")"));
    TRecordBuffer b = StateBuffer();
    if (b == nullptr) return false;
    // FieldNo counts from 1. A field with number 0 or less has no slot in the buffer and reads as
    // null.
    const int index = Field->FieldNo() - 1;
    if (index < 0 || index >= static_cast<int>(field_sizes_.size())) return false;
    const int off = FieldOffset(index);
    if (b[off] == 0) return false;
    // An empty Buffer asks just whether the field has a value; the answer comes without copying
    // anything.
    if (!Buffer.empty()) {
      const std::size_t n = std::min(Buffer.size(), static_cast<std::size_t>(field_sizes_[static_cast<std::size_t>(index)]));
      std::memcpy(Buffer.data(), b + off + 1, n);
    }
    return true;
  }

  void SetFieldData(TField* Field, qd::Bytes Buffer) override {
    Log("SetFieldData(" + Field->FieldName() + (Buffer.empty() ? ",null)" : ")"));
    if (State() != dsEdit && State() != dsInsert && State() != dsCalcFields)
      DatabaseError(dbconsts::SNotEditing);
    if (Field->ReadOnly())
      DatabaseError(Format(dbconsts::SFieldIsReadOnly, Field->DisplayName()));
    TRecordBuffer b = StateBuffer();
    if (b == nullptr) return;
    // Validation comes before the buffer is changed, so a value it rejects by throwing leaves the
    // old one in place.
    Field->Validate(Buffer);
    const int index = Field->FieldNo() - 1;
    const int off = FieldOffset(index);
    b[off] = Buffer.empty() ? 0 : 1;
    const auto size = static_cast<std::size_t>(field_sizes_[static_cast<std::size_t>(index)]);
    // Clearing the whole slot keeps the tail of a longer old value from surviving behind a shorter
    // new one. It also leaves zeros when the field is set to null by an empty Buffer.
    std::memset(b + off + 1, 0, size);
    if (!Buffer.empty()) std::memcpy(b + off + 1, Buffer.data(), std::min(size, Buffer.size()));
    // Sent after the value is stored, so that listeners reading the field see the new one.
    DataEvent(deFieldChange, reinterpret_cast<intptr_t>(Field));
  }

  void DataConvert(TField* Field, qd::Bytes Source, qd::MutableBytes Dest, bool ToNative) override {
    Log("DataConvert(" + Field->FieldName() + (ToNative ? ",to-native)" : ",from-native)"));
    TDataSet::DataConvert(Field, Source, Dest, ToNative);
  }

  // Blobs: a memory stream that carries the value back into the buffer when released.
  class BlobStream : public TMemoryStream {
   public:
    // The dataset and buffer are held as plain pointers, so a writing stream must be released
    // before either of them goes away.
    BlobStream(MockDataSet* ds, TRecordBuffer buf, int index, bool write)
        : ds_(ds), buf_(buf), index_(index), write_(write) {}
    // Written data reaches the dataset at this point, not at each write, so a reader sees the old
    // blob until the stream is released. An empty stream makes the field null.
    ~BlobStream() override {
      if (!write_) return;
      std::string value(reinterpret_cast<const char*>(Memory()), static_cast<std::size_t>(Size()));
      ds_->blobs_[buf_][index_] = value;
      buf_[ds_->FieldOffset(index_)] = value.empty() ? 0 : 1;
    }

   private:
    MockDataSet* ds_;
    TRecordBuffer buf_;
    int index_;
    bool write_;
  };

 public:
  std::unique_ptr<TStream> CreateBlobStream(TField* Field, TBlobStreamMode Mode) override {
    TRecordBuffer b = StateBuffer();
    if (b == nullptr) return std::make_unique<TMemoryStream>();
    const int index = Field->FieldNo() - 1;
    if (Mode != bmRead && State() != dsEdit && State() != dsInsert) DatabaseError(dbconsts::SNotEditing);
    auto stream = std::make_unique<BlobStream>(this, b, index, Mode != bmRead);
    // bmWrite starts from an empty stream and so replaces the blob. The other modes load the
    // present value and rewind, since loading leaves the position at the end.
    if (Mode != bmWrite) {
      const std::string& v = blobs_[b][index];
      if (!v.empty()) stream->WriteBuffer(v.data(), static_cast<std::int64_t>(v.size()));
      stream->SetPosition(0);
    }
    return stream;
  }

 private:
  std::vector<MockFieldDef> declared_;
  std::vector<int> field_sizes_;
  // Blob values of records held in buffers, by buffer address and then field index. InternalPost
  // copies them into the row.
  std::map<const std::uint8_t*, std::map<int, std::string>> blobs_;
  bool open_ = false;
  int cur_ = -1;
};

// The usual fixture: ID integer, NAME string(10).
inline std::vector<MockFieldDef> IdNameFields() {
  return {{"ID", ftInteger, 0, false}, {"NAME", ftString, 10, false}};
}

}  // namespace qd::testing
