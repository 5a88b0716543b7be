// Test support for the reading and writing side of the table: a stream that counts what is
// read through it, a small ordered index (key and record number pairs) standing in for the
// NTX index, a table class that carries such indexes, and builders of fixed-layout tables.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "dbf/table/QdDBFDataSet.h"
#include "dbf/table/QdDBFDataSet_testing.h"
#include "platform/os/Streams.h"

namespace qdtest {

// A memory stream that records every read as (position, count).
class TCountingStream : public TMemoryStream {
 public:
  std::int64_t Read(void* buffer, std::int64_t count) override {
    reads.emplace_back(Position(), count);
    return TMemoryStream::Read(buffer, count);
  }
  void SetBytes(const ByteVec& bytes) {
    SetSize(0);
    Write(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    Seek(0, soFromBeginning);
  }
  ByteVec Bytes() { return ByteVec(Memory(), Memory() + Size()); }
  std::vector<std::pair<std::int64_t, std::int64_t>> reads;
};

// An index of (key, record number) pairs in key order, equal keys by record number. Every
// call of the write path is logged; navigation reads the table's file through the stream.
class TFakeIndex : public TIndex {
 public:
  using TIndex::TIndex;
  using Entry = std::pair<AnsiString, std::uint32_t>;

  std::function<AnsiString()> Key;  // the key of the record that field access reads now
  std::set<Entry> Keys;
  std::vector<std::string> Log;
  bool RefuseLock = false;
  bool Unique = false;

  bool Open() override { return true; }
  bool IsOpen() override { return true; }
  void Close() override {}
  bool FLock() override {
    Log.push_back(RefuseLock ? "FLock refused" : "FLock");
    return !RefuseLock;
  }
  bool FUnLock() override {
    Log.push_back("FUnLock");
    return true;
  }
  void BeginUpdate(bool) override { Log.push_back("BeginUpdate"); }
  void EndUpdate() override { Log.push_back("EndUpdate"); }
  void AddKey(const AnsiString& K, std::uint32_t RecNo) override {
    Log.push_back("AddKey " + K + " " + std::to_string(RecNo));
    Keys.emplace(K, RecNo);
  }
  void DeleteKey(const AnsiString& K, std::uint32_t RecNo) override {
    Log.push_back("DeleteKey " + K + " " + std::to_string(RecNo));
    Keys.erase({K, RecNo});
  }
  AnsiString EvaluteKey() override { return Key ? Key() : AnsiString(); }
  bool IsUnique() override { return Unique; }
  bool IsForIndex() override { return false; }
  std::uint32_t SeekKey(const AnsiString& K, bool, bool, std::uint32_t) override {
    const auto it = Keys.lower_bound({K, 0});
    return it != Keys.end() && it->first.compare(0, K.size(), K) == 0 ? it->second : 0;
  }

  // Navigation over the pairs.
  bool SetToRecNo(std::uint32_t RecNo) override {
    const AnsiString k = EvaluteKey();
    cur_ = Keys.find({k, RecNo});
    if (cur_ == Keys.end())
      cur_ =
          std::find_if(Keys.begin(), Keys.end(), [&](const Entry& e) { return e.second == RecNo; });
    return cur_ != Keys.end();
  }
  std::uint32_t GetCurrentRec() override { return cur_ != Keys.end() ? cur_->second : 0; }
  AnsiString GetCurrentKey() override { return cur_ != Keys.end() ? cur_->first : AnsiString(); }
  bool SetToKey(const AnsiString& K, std::uint32_t RecNo) override {
    cur_ = Keys.find({K, RecNo});
    return cur_ != Keys.end();
  }
  bool SetToRecord() override { return true; }
  int ReadFirstRecords(TProxyStream* S, std::uint8_t* B, int Count, std::uint32_t Size,
                       std::uint32_t* RecNos, std::uint32_t HL) override {
    int n = 0;
    for (auto it = Keys.begin(); it != Keys.end() && n < Count; ++it, ++n) {
      Place(S, B + n * Size, Size, HL, it->second);
      RecNos[n] = it->second;
      cur_ = it;
    }
    return n;
  }
  int ReadNextRecords(TProxyStream* S, std::uint8_t* B, int Count, std::uint32_t Size,
                      std::uint32_t* RecNos, std::uint32_t HL) override {
    int n = 0;
    while (n < Count && cur_ != Keys.end() && std::next(cur_) != Keys.end()) {
      ++cur_;
      Place(S, B + n * Size, Size, HL, cur_->second);
      RecNos[n++] = cur_->second;
    }
    return n;
  }
  int ReadLastRecords(TProxyStream* S, std::uint8_t* B, int Count, std::uint32_t Size,
                      std::uint32_t* RecNos, std::uint32_t HL) override {
    if (Keys.empty()) return 0;
    cur_ = std::prev(Keys.end());
    int n = 1;
    Place(S, B + (Count - 1) * Size, Size, HL, cur_->second);
    RecNos[Count - 1] = cur_->second;
    auto it = cur_;
    while (n < Count && it != Keys.begin()) {
      --it;
      Place(S, B + (Count - 1 - n) * Size, Size, HL, it->second);
      RecNos[Count - 1 - n] = it->second;
      ++n;
    }
    return n;
  }
  int ReadPriorRecords(TProxyStream* S, std::uint8_t* B, int Count, std::uint32_t Size,
                       std::uint32_t* RecNos, std::uint32_t HL) override {
    int n = 0;
    auto it = cur_;
    while (n < Count && it != Keys.end() && it != Keys.begin()) {
      --it;
      Place(S, B + (Count - 1 - n) * Size, Size, HL, it->second);
      RecNos[Count - 1 - n] = it->second;
      ++n;
    }
    return n;
  }

 private:
  static void Place(TProxyStream* S, std::uint8_t* Dest, std::uint32_t Size, std::uint32_t HL,
                    std::uint32_t RecNo) {
    S->Seek(static_cast<std::int64_t>(HL) + static_cast<std::int64_t>(RecNo - 1) * Size, 0);
    S->Read(Dest, static_cast<std::int32_t>(Size));
  }
  std::set<Entry>::iterator cur_ = Keys.end();
};

// A table whose index collection holds fake indexes.
class TIndexedTable : public TQdSmartDBF {
 public:
  explicit TIndexedTable(TComponent* Owner = nullptr) : TQdSmartDBF(Owner) {
    indexes_ = std::make_unique<TIndexes>(this, TItemClassRef::Of<TFakeIndex>());
  }
  ~TIndexedTable() override {
    try {
      if (Active()) SetActive(false);
    } catch (...) {
    }
    indexes_.reset();
  }
  TFakeIndex* AddIndex(const AnsiString& Name) {
    auto* ix =
        static_cast<TFakeIndex*>(indexes_->AddItem(std::make_unique<TFakeIndex>(indexes_.get())));
    ix->SetName(Name);
    return ix;
  }
};

// A table of records of fixed length: one C field filling the record after the flag, so
// record n holds its number as text. The file is BufferSize-friendly: RecordLength 100 with
// width 99.
inline ByteVec NumberedTable(int records, int recordLength = 100,
                             const std::set<int>& deleted = {}) {
  TableImage t;
  t.Descriptors.push_back(Desc32("NUM", 'C', static_cast<std::uint8_t>(recordLength - 1)));
  t.RecordLength = recordLength;
  for (int i = 1; i <= records; ++i) {
    std::string r(static_cast<std::size_t>(recordLength), ' ');
    r[0] = deleted.count(i) ? '*' : ' ';
    const std::string n = std::to_string(i);
    r.replace(1, n.size(), n);
    t.Records.push_back(r);
  }
  ByteVec img = t.Build();
  // Build stores the count in one byte: put the real one.
  qd::StoreLE<std::uint32_t>(img, 4, static_cast<std::uint32_t>(records));
  return img;
}

// The number that the current record of a NumberedTable holds.
inline int CurrentNumber(TDataSet& ds) {
  const AnsiString s = ds.Fields()->Fields(0)->AsString();
  return std::atoi(s.c_str());
}

}  // namespace qdtest
