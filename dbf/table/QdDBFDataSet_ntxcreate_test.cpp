// Building an NTX index from its table: the presorter batches, the order of the built index
// against a sorted reference, FOR and unique indexes, key sizes that are refused, padded or
// cut, what a failed build leaves in the file, seeks right after a build, and rebuilding.
//
// Most tests use a table stand-in over an in-memory DBF image (character fields only), which
// the index reaches through TQdDBFIndexHost exactly as it reaches the DBF table; the last one
// builds over the DBF table itself, opened read-only and exclusive as the validation run does.
#include "dbf/table/QdDBFDataSet_index_testing.h"
#include "dbf/index/QdDBFNTX_create.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "dbf/table/QdDBFDataSet.h"
#include "dbf/table/QdDBFDataSet_testing.h"
#include "dbf/expr/QdDBFParser.h"
#include "dbf/index/QdDBFCollate.h"
#include "dbf/index/QdDBFNTX.h"
#include "platform/db/DataSet.h"
#include "platform/rtl/Bytes.h"
#include "platform/rtl/Exceptions.h"

namespace {

class FakeTable;

// A character field: the bytes of its columns in the record the table points at.
class FakeCharField : public TField {
 public:
  FakeCharField(FakeTable* Table, std::size_t Offset, std::size_t Width)
      : TField(nullptr), table_(Table), offset_(Offset), width_(Width) {
    SetDataType(ftString);
    SetSize(static_cast<int>(Width));
  }
  std::size_t Width() const { return width_; }

 protected:
  Variant GetAsVariant() const override;
  bool GetIsNull() const override { return false; }

 private:
  FakeTable* table_;
  std::size_t offset_;
  std::size_t width_;
};

struct FieldSpec {
  const char* Name;
  std::size_t Width;
};

// The table stand-in: fields, records (deletion flag and field bytes), the DBF image the
// index reads (a header of the right length, the records, the end-of-file byte), the record
// the fields read (the build's image, or the current record), and the index collections.
class FakeTable : public TDataSet, public TQdDBFExprHost, public TQdDBFIndexHost {
 public:
  explicit FakeTable(std::vector<FieldSpec> Fields) : TDataSet(nullptr) {
    std::size_t offset = 1;
    for (const FieldSpec& f : Fields) {
      auto field = std::make_unique<FakeCharField>(this, offset, f.Width);
      field->SetFieldName(f.Name);
      field->SetDataSet(this);
      fields_.push_back(std::move(field));
      offset += f.Width;
    }
    record_length = static_cast<std::uint32_t>(offset);
    header_length = static_cast<std::uint32_t>(32 + 32 * Fields.size() + 1);
    indexes_ = std::make_unique<TIndexes>(this, TItemClassRef::Of<TQdNTXIndex>());
    defs_ = std::make_unique<TQdDBFIndexDefs>(this, TItemClassRef::Of<TQdNTXBag>(),
                                              TCollection::ItemClassOf<TQdNTXOrder>());
    stream_.SetProxyStreamType(pstInnerStream);
  }
  ~FakeTable() override {
    indexes_.reset();
    defs_.reset();
    fields_.clear();
  }

  // One record of the given field values, each padded or cut to its width.
  void Add(const std::vector<std::string>& Values, bool Deleted = false) {
    std::string r(1, Deleted ? '*' : ' ');
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      std::string v = i < Values.size() ? Values[i] : std::string();
      v.resize(fields_[i]->Width(), ' ');
      r += v;
    }
    records.push_back(r);
  }
  // Writes the image the index reads; Cipher XORs each record with its number's low byte.
  void Publish() {
    std::string image(header_length, '\0');
    image[0] = 0x03;
    for (std::size_t n = 0; n < records.size(); ++n) {
      std::string r = records[n];
      if (crypt)
        for (char& c : r) c = static_cast<char>(c ^ static_cast<char>((n + 1) & 0xFF));
      image += r;
    }
    image += '\x1A';
    stream_.CreateProxyStream();
    stream_.Write(image.data(), static_cast<std::int32_t>(image.size()));
  }

  TQdNTXIndex* AddIndex(const AnsiString& Name, const std::string& File, const AnsiString& Key) {
    auto* index = static_cast<TQdNTXIndex*>(indexes_->Add(Name));
    index->SetNTXFileName(File);
    index->SetKeyExpresion(Key);
    return index;
  }

  const std::uint8_t* Current() const {
    if (external != nullptr) return external;
    if (current >= 1 && current <= records.size())
      return reinterpret_cast<const std::uint8_t*>(records[current - 1].data());
    return nullptr;
  }

  std::vector<std::string> records;
  std::uint32_t record_length = 0;
  std::uint32_t header_length = 0;
  bool active = true;
  bool crypt = false;
  bool translates = true;
  bool set_deleted = false;
  std::int32_t buffer_size = 65536;
  std::uint32_t access_mode = 16;
  std::uint32_t current = 0;
  const std::uint8_t* external = nullptr;
  int redirects = 0;

  // TQdDBFExprHost.
  int FieldLength(TField* Field) override { return Field->Size(); }
  int FieldDecimals(TField*) override { return 0; }
  int FieldDataSize(TField* Field) override { return Field->Size(); }
  bool TrimCType() const override { return false; }
  void SetTrimCType(bool) override {}

  // TQdDBFIndexHost.
  TDataSet* HostDataSet() override { return this; }
  TPersistent* HostPersistent() override { return this; }
  TIndexes* HostIndexes() override { return indexes_.get(); }
  TQdDBFIndexDefs* HostIndexDefs() override { return defs_.get(); }
  bool HostActive() const override { return active; }
  std::uint32_t HostGetRecNo() override { return current; }
  void HostSetRecNo(std::uint32_t RecNo) override { current = RecNo; }
  void HostFirst() override { current = records.empty() ? 0 : 1; }
  bool HostRecordAccepted(std::uint32_t RecNo) override {
    if (RecNo < 1 || RecNo > records.size()) return false;
    current = RecNo;
    return !(set_deleted && records[RecNo - 1][0] == '*');
  }
  void HostSetExternalRecord(const std::uint8_t* Record) override {
    external = Record;
    ++redirects;
  }
  TProxyStream* HostStream() override { return &stream_; }
  std::uint32_t HostHeaderLength() const override { return header_length; }
  std::uint32_t HostRecordLength() const override { return record_length; }
  std::uint32_t HostRecordCount() override { return static_cast<std::uint32_t>(records.size()); }
  std::int32_t HostBufferSize() const override { return buffer_size; }
  std::uint32_t HostAccessMode() override { return access_mode; }
  TProxyStreamType HostStorageType() const override { return pstFile; }
  const TLockEvent& HostOnOuterStreamLock() const override { return lock_; }
  const TUnlockEvent& HostOnOuterStreamUnlock() const override { return unlock_; }
  LockProtocolType HostLockProtocol() const override { return lpNone; }
  int HostWaitBusyRes() const override { return 1; }
  int HostTranslateBuff(const std::uint8_t* Source, std::uint8_t* Dest, int Length,
                        bool) override {
    std::copy_n(Source, Length, Dest);
    return Length;
  }
  // As a table that keeps its text untranslated says, when the test clears it.
  bool HostTranslatesKeys() const override { return translates; }
  bool HostCryptActive() const override { return crypt; }
  void HostEncrypt(std::uint32_t Context, std::uint8_t* Buff, std::int32_t Size) override {
    HostDecrypt(Context, Buff, Size);
  }
  void HostDecrypt(std::uint32_t Context, std::uint8_t* Buff, std::int32_t Size) override {
    for (std::int32_t i = 0; i < Size; ++i) Buff[i] ^= static_cast<std::uint8_t>(Context & 0xFF);
  }

 protected:
  TGetResult GetRecord(TRecordBuffer, TGetMode, bool) override { return grEOF; }
  void InternalClose() override {}
  void InternalHandleException() override {}
  void InternalInitFieldDefs() override {}
  void InternalOpen() override {}
  bool IsCursorOpen() override { return false; }

 private:
  friend class FakeCharField;
  std::vector<std::unique_ptr<FakeCharField>> fields_;
  std::unique_ptr<TIndexes> indexes_;
  std::unique_ptr<TQdDBFIndexDefs> defs_;
  TProxyStream stream_;
  TLockEvent lock_;
  TUnlockEvent unlock_;
};

Variant FakeCharField::GetAsVariant() const {
  const std::uint8_t* r = table_->Current();
  if (r == nullptr) return Variant(AnsiString(width_, ' '));
  return Variant(AnsiString(reinterpret_cast<const char*>(r) + offset_, width_));
}

// The file is a valid empty index as a build leaves it: header, an empty root page at 1024,
// nothing more. (Closing an index under exclusive access ends its bracket, which advances the
// version.)
void ExpectEmptyIndexFile(const std::string& Path, std::uint16_t KeySize,
                          std::uint16_t Signature = 6) {
  const auto f = qdtest::ReadBytes(Path);
  ASSERT_EQ(f.size(), 2048u);
  const qd::Bytes b(f);
  EXPECT_EQ(qd::LoadU16LE(b, 0), Signature);
  EXPECT_EQ(qd::LoadU16LE(b, 2), 1);         // version
  EXPECT_EQ(qd::LoadU32LE(b, 4), 1024u);     // root
  EXPECT_EQ(qd::LoadU32LE(b, 8), 0u);        // free list
  EXPECT_EQ(qd::LoadU16LE(b, 12), KeySize + 8);
  EXPECT_EQ(qd::LoadU16LE(b, 14), KeySize);
  EXPECT_EQ(qd::LoadU16LE(b, 1024), 0);      // root page holds no item
}

using Entries = std::vector<std::pair<std::string, std::uint32_t>>;

Entries Walk(TQdNTXIndex& Index) {
  Entries out;
  for (TNavigationResult r = Index.First(); r == grOK; r = Index.Next())
    out.emplace_back(Index.GetCurrentKey(), Index.GetCurrentRec());
  return out;
}

std::string Message(const std::function<void()>& Action) { return qdtest::MessageOf(Action); }

}  // namespace

TEST(NTXCreateTest, BuildsInBatchesOfTheBlockSizeAndWalksInKeyOrder) {
  const struct {
    const char* name;
    bool desc;
    TQdHashTypeForTreeSorters hash;
    TQdCollationTypes collation;
  } rows[] = {
      {"ascending", false, httsDefault, cltNone},
      {"descending", true, httsDefault, cltNone},
      {"hash buckets from the key's hash", false, htts65536, cltNone},
      {"collation weights", false, httsDefault, cltGermanCollation},
  };
  // First key bytes whose collation weights differ from their byte order.
  const char firsts[] = {'A', 'B', 'a', 'z', '\x8E', '\x84', '\x99'};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    qdtest::ScratchFolder scratch;
    FakeTable table({{"KEY", 20}, {"NAME", 5}});
    std::mt19937 rng(11);
    Entries expected;
    for (std::uint32_t n = 1; n <= 5000; ++n) {
      // Few distinct keys, so that equal keys are many; every seventh record is deleted.
      std::string key = firsts[rng() % std::size(firsts)] + std::to_string(rng() % 400);
      key.resize(20, ' ');
      table.Add({key, "x"}, n % 7 == 0);
      expected.emplace_back(key, n);
    }
    table.Publish();
    const std::uint8_t* weights = QdCollationTable(row.collation);
    auto less = [&](const std::string& a, const std::string& b) {
      if (weights == nullptr) return a < b;
      for (std::size_t i = 0; i < a.size(); ++i) {
        const auto wa = weights[static_cast<std::uint8_t>(a[i])];
        const auto wb = weights[static_cast<std::uint8_t>(b[i])];
        if (wa != wb) return wa < wb;
      }
      return false;
    };
    std::stable_sort(expected.begin(), expected.end(), [&](const auto& a, const auto& b) {
      return row.desc ? less(b.first, a.first) : less(a.first, b.first);
    });

    TQdNTXIndex* index = table.AddIndex("keys", scratch.Path("keys.ntx"), "KEY");
    index->SetDesc(row.desc);
    index->SetHashTypeForTreeSorters(row.hash);
    index->Collation()->SetCollationType(row.collation);
    std::vector<std::uint32_t> batches;
    qd::ntx::TBuildProbe probe{[&](std::uint32_t n) { batches.push_back(n); }};
    qd::ntx::BuildIndex(*index, true, 65536, false, &probe);

    EXPECT_EQ(batches, (std::vector<std::uint32_t>{2340, 2340, 320}));
    EXPECT_EQ(Walk(*index), expected);
    EXPECT_EQ(table.HostIndexes()->ActiveObject(), index);
    EXPECT_EQ(table.external, nullptr);  // the table's record pointer is its own again
    EXPECT_TRUE(index->Desc() == row.desc);
    EXPECT_EQ(index->CollationTypeInForce(), row.collation);

    // What the walk saw is in the file: a fresh open walks the same.
    index->Close();
    ASSERT_TRUE(index->Open());
    EXPECT_EQ(Walk(*index), expected);
  }
}

TEST(NTXCreateTest, ShortKeysOfAnyByteWalkInUnsignedByteOrder) {
  // Keys of 8 to 16 bytes are compared a word at a time by the build; bytes above 127 and
  // keys alike up to their last byte show whether that is the unsigned byte order.
  const struct {
    const char* name;
    std::size_t width;
    bool desc;
    bool translates;
  } rows[] = {
      {"8 bytes", 8, false, false},
      {"12 bytes", 12, false, false},
      {"12 bytes descending", 12, true, false},
      {"16 bytes", 16, false, false},
      {"17 bytes", 17, false, false},
      {"12 bytes through the table's translation", 12, false, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    qdtest::ScratchFolder scratch;
    FakeTable table({{"KEY", row.width}});
    table.translates = row.translates;
    std::mt19937 rng(5);
    Entries expected;
    for (std::uint32_t n = 1; n <= 6000; ++n) {
      // A shared stem, with the first two and the last two bytes of few values each: a word
      // read in the wrong byte order, or a signed byte, orders them otherwise.
      std::string key(row.width, '\x90');
      for (std::size_t at : {std::size_t{0}, std::size_t{1}, row.width - 2, row.width - 1})
        key[at] = static_cast<char>(0x7E + rng() % 4);
      table.Add({key});
      expected.emplace_back(key, n);
    }
    table.Publish();
    std::stable_sort(expected.begin(), expected.end(), [&](const auto& a, const auto& b) {
      return row.desc ? b.first < a.first : a.first < b.first;
    });
    TQdNTXIndex* index = table.AddIndex("keys", scratch.Path("keys.ntx"), "KEY");
    index->SetDesc(row.desc);
    qd::ntx::BuildIndex(*index, false, 8192, false);
    EXPECT_EQ(Walk(*index), expected);
  }
}

TEST(NTXCreateTest, NoKeyGivesTheEmptyIndexFile) {
  const struct {
    const char* name;
    int records;
    const char* for_expr;
  } rows[] = {
      {"no records", 0, ""},
      {"FOR false for every record", 20, "FLAG = \"Y\""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    qdtest::ScratchFolder scratch;
    FakeTable table({{"APOLICE", 10}, {"FLAG", 1}});
    for (int n = 0; n < row.records; ++n) table.Add({"P" + std::to_string(n), "N"});
    table.Publish();
    TQdNTXIndex* index = table.AddIndex("apolice", scratch.Path("apolice.ntx"), "APOLICE");
    index->SetForExpresion(row.for_expr);
    qd::ntx::BuildIndex(*index, true, 65536, false);
    EXPECT_EQ(index->First(), grEOF);
    // An index with a FOR condition says so in bit 0 of its signature.
    ExpectEmptyIndexFile(scratch.Path("apolice.ntx"), 10, *row.for_expr ? 7 : 6);
  }
}

TEST(NTXCreateTest, ForConditionSelectsAndDeletedRecordsAreIndexed) {
  qdtest::ScratchFolder scratch;
  FakeTable table({{"APOLICE", 10}, {"FLAG", 1}});
  table.Add({"C", "Y"});
  table.Add({"A", "N"});
  table.Add({"B", "Y"}, true);
  table.Add({"A", "Y"});
  table.Publish();
  TQdNTXIndex* index = table.AddIndex("apolice", scratch.Path("apolice.ntx"), "APOLICE");
  index->SetForExpresion("FLAG = \"Y\"");
  qd::ntx::BuildIndex(*index, false, 65536, false);
  EXPECT_EQ(Walk(*index), (Entries{{"A         ", 4}, {"B         ", 3}, {"C         ", 1}}));
  EXPECT_TRUE(index->IsForIndex());
  EXPECT_EQ(table.HostIndexes()->ActiveObject(), nullptr);  // not activated
}

TEST(NTXCreateTest, UniqueKeepsTheFirstRecordOfEqualKeys) {
  // Small batches put records of one key into different batches.
  const std::uint32_t blockSizes[] = {65536, 2 * (4 + 8), 1};
  for (std::uint32_t blockSize : blockSizes) {
    SCOPED_TRACE(blockSize);
    qdtest::ScratchFolder scratch;
    FakeTable table({{"ITEM", 4}});
    const char* keys[] = {"B", "A", "B", "C", "A", "B", "A", "C"};
    for (const char* k : keys) table.Add({k});
    table.Publish();
    TQdNTXIndex* index = table.AddIndex("item", scratch.Path("item.ntx"), "ITEM");
    index->SetUnique(true);
    qd::ntx::BuildIndex(*index, true, blockSize, false);
    EXPECT_EQ(Walk(*index), (Entries{{"A   ", 2}, {"B   ", 1}, {"C   ", 4}}));
    EXPECT_TRUE(index->Unique());
  }
}

TEST(NTXCreateTest, KeySizesAPageCannotHoldAreRefusedBeforeTheFileIsTouched) {
  const struct {
    int key_size;  // from OnCreateIndex; -1: the key expression gives an empty key
    bool built;
  } rows[] = {{-1, false}, {0, false}, {331, false}, {500, false}, {1013, false},
              {65535, false}, {330, true}, {1, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.key_size);
    qdtest::ScratchFolder scratch;
    const std::string file = scratch.Path("k.ntx");
    std::ofstream(file, std::ios::binary) << "old";
    FakeTable table({{"APOLICE", 10}});
    table.Add({"X"});
    table.Publish();
    TQdNTXIndex* index = table.AddIndex("k", file, row.key_size < 0 ? "" : "APOLICE");
    if (row.key_size >= 0)
      index->OnCreateIndex = [&](TObject*, TIndexAttributes& a) {
        a.KeySize = static_cast<std::uint16_t>(row.key_size);
        a.KeyExpression = "APOLICE";
      };
    const std::string got = Message([&] { qd::ntx::BuildIndex(*index, true, 65536, false); });
    if (row.built) {
      EXPECT_EQ(got, "(no exception)");
      EXPECT_EQ(Walk(*index).size(), 1u);
      continue;
    }
    EXPECT_EQ(got, "TQdNTXIndex.CreateIndex: A key of " +
                       std::to_string(std::max(row.key_size, 0)) +
                       " bytes does not fit an NTX page");
    EXPECT_EQ(qdtest::ReadBytes(file), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ(table.external, nullptr);
    EXPECT_FALSE(index->IsOpen());
  }
}

TEST(NTXCreateTest, RecordKeysArePaddedOrCutToTheKeySize) {
  const struct {
    std::uint16_t key_size;
    Entries expected;
  } rows[] = {
      {6, {{"ABCDEF", 2}, {"ABCDEF", 3}, {"ZZ    ", 1}}},
      {14, {{"ABCDEFGH      ", 3}, {"ABCDEFGHIJ    ", 2}, {"ZZ            ", 1}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.key_size);
    qdtest::ScratchFolder scratch;
    FakeTable table({{"APOLICE", 10}});
    table.Add({"ZZ"});
    table.Add({"ABCDEFGHIJ"});
    table.Add({"ABCDEFGH"});
    table.Publish();
    TQdNTXIndex* index = table.AddIndex("k", scratch.Path("k.ntx"), "APOLICE");
    index->OnCreateIndex = [&](TObject*, TIndexAttributes& a) {
      a.KeySize = row.key_size;
      a.KeyExpression = "APOLICE";
    };
    qd::ntx::BuildIndex(*index, true, 65536, false);
    EXPECT_EQ(Walk(*index), row.expected);
  }
}

TEST(NTXCreateTest, AFailedBuildLeavesNoIndexFileAndRestoresTheTable) {
  const struct {
    const char* name;
    std::int32_t buffer_size;
    bool key_event_throws;
    bool unreadable;
    const char* message;
  } rows[] = {
      {"record wider than BufferSize", 20, false, false,
       "TQdNTXIndex.CreateIndex: Record size too lage"},
      {"BufferSize 0", 0, false, false, "TQdNTXIndex.CreateIndex: Record size too lage"},
      {"key fails after batches went in", 65536, true, false, "key failed"},
      {"table file unreadable", 65536, false, true,
       "TQdNTXIndex.CreateIndex: The table's file can not be read"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    for (std::uint32_t access : {16u, 2u}) {
      SCOPED_TRACE(access);
      qdtest::ScratchFolder scratch;
      FakeTable table({{"APOLICE", 10}, {"ITEM", 14}});
      for (int n = 0; n < 3000; ++n) table.Add({"P" + std::to_string(n % 97), "I"});
      table.Publish();
      // An outer stream that is not there: every read fails.
      if (row.unreadable) table.HostStream()->SetProxyStreamType(pstOuterStream);
      table.buffer_size = row.buffer_size;
      table.access_mode = access;
      TQdNTXIndex* index = table.AddIndex("apolice", scratch.Path("apolice.ntx"), "APOLICE");
      int calls = 0;
      if (row.key_event_throws)
        index->OnEvaluteKey = [&](TObject*, AnsiString& Key) {
          // The first call is the blank record's; record 2000 fails after a full batch.
          if (++calls == 2001) throw Exception("key failed");
          Key = AnsiString(reinterpret_cast<const char*>(table.Current()) + 1, 10);
        };
      EXPECT_EQ(Message([&] { qd::ntx::BuildIndex(*index, true, 16 * 18, false); }),
                row.message);
      EXPECT_EQ(table.external, nullptr);
      EXPECT_EQ(table.HostIndexes()->ActiveObject(), nullptr);
      EXPECT_FALSE(index->IsOpen());
      EXPECT_FALSE(index->InUpdate());
      EXPECT_FALSE(std::filesystem::exists(scratch.Path("apolice.ntx")));
      EXPECT_TRUE(std::filesystem::is_empty(scratch.Path()));  // no temporary file either
    }
  }
}

TEST(NTXCreateTest, RefusedBuildsNameTheirCause) {
  const struct {
    const char* name;
    bool active;
    const char* folder;
    const char* message;
  } rows[] = {
      {"table not open", false, "", "TQdNTXIndex.CreateIndex: Create index only on active DataSet"},
      {"file cannot be made", true, "no/such/folder/",
       "TQdNTXIndex.CreateIndex: Create error \"apolice\""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    qdtest::ScratchFolder scratch;
    FakeTable table({{"APOLICE", 10}});
    table.Add({"X"});
    table.Publish();
    table.active = row.active;
    const std::string file = scratch.Path(std::string(row.folder) + "apolice.ntx");
    TQdNTXIndex* index = table.AddIndex("apolice", file, "APOLICE");
    EXPECT_EQ(Message([&] { index->SetCreateNow(true); }), row.message);
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(table.external, nullptr);
    EXPECT_FALSE(index->CreateNow());
  }
}

TEST(NTXCreateTest, TheBuiltIndexSeeksAtOnce) {
  qdtest::ScratchFolder scratch;
  FakeTable table({{"APOLICE", 10}, {"ITEM", 4}});
  std::mt19937 rng(3);
  std::vector<std::pair<std::string, std::string>> rows;
  for (int n = 0; n < 3000; ++n) {
    rows.emplace_back(std::to_string(100000 + rng() % 2000), std::to_string(rng() % 5));
    table.Add({rows.back().first, rows.back().second});
  }
  table.Publish();
  TQdNTXIndex* index = table.AddIndex("apolice", scratch.Path("apolice.ntx"), "apolice+item");
  qd::ntx::BuildIndex(*index, true, 65536, false);
  ASSERT_EQ(table.HostIndexes()->ActiveObject(), index);
  for (int n = 0; n < 3000; n += 37) {
    std::string key = rows[n].first;
    key.resize(10, ' ');
    std::string item = rows[n].second;
    item.resize(4, ' ');
    ASSERT_TRUE(index->FindKey(key + item, false)) << key << item;
    // The first record of the key in file order is the one found, and made current.
    std::uint32_t first = 0;
    for (std::size_t m = 0; m < rows.size() && first == 0; ++m)
      if (rows[m] == rows[n]) first = static_cast<std::uint32_t>(m + 1);
    EXPECT_EQ(table.current, first);
  }
  EXPECT_FALSE(index->FindKey("099999    0   ", false));
}

// Under exclusive access the build keeps every page in memory and writes it once; under a
// shared open it goes through the small cache, writing and re-reading runs. Both must give
// the same file, byte for byte.
TEST(NTXCreateTest, ExclusiveAndSharedBuildsWriteTheSameFile) {
  const struct {
    const char* name;
    std::size_t width;
    std::uint32_t block;
    bool desc;
    bool unique;
  } rows[] = {
      {"one batch", 14, 1 << 20, false, false},
      {"many small batches", 14, 4096, false, false},
      {"descending", 8, 8192, true, false},
      {"unique", 14, 8192, false, true},
      {"wide keys", 120, 16384, false, false},
      // A deep tree whose inner pages and root split many times inside one sorted batch.
      {"wide keys in one batch", 120, 1 << 20, false, false},
      {"wide descending unique keys in one batch", 120, 1 << 20, true, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::uint8_t> files[2];
    const std::uint32_t modes[2] = {16, 2 | 64};
    for (int m = 0; m < 2; ++m) {
      qdtest::ScratchFolder scratch;  // the same file name: the header holds the order name taken from it
      FakeTable table({{"KEY", row.width}});
      std::mt19937 rng(29);
      for (int n = 0; n < 6000; ++n) table.Add({std::to_string(1000 + rng() % 4000)});
      table.Publish();
      table.access_mode = modes[m];
      const std::string path = scratch.Path("keys.ntx");
      TQdNTXIndex* index = table.AddIndex("keys", path, "KEY");
      index->SetDesc(row.desc);
      index->SetUnique(row.unique);
      qd::ntx::BuildIndex(*index, false, row.block, false);
      EXPECT_EQ(index->Buffers()->HoldPages(), m == 0);
      // Read before closing: closing under exclusive access ends the open bracket, which
      // advances the version.
      files[m] = qdtest::ReadBytes(path);
      index->Close();
    }
    ASSERT_GT(files[0].size(), 100u * 1024u);  // far more pages than the shared cache holds
    EXPECT_TRUE(files[0] == files[1]);
  }
}

TEST(NTXCreateTest, ReindexRebuildsTheOpenFileInPlace) {
  qdtest::ScratchFolder scratch;
  FakeTable table({{"APOLICE", 10}});
  for (const char* k : {"D", "B", "C"}) table.Add({k});
  table.Publish();
  TQdNTXIndex* index = table.AddIndex("apolice", scratch.Path("apolice.ntx"), "APOLICE");
  index->SetUnique(true);
  qd::ntx::BuildIndex(*index, false, 65536, false);
  ASSERT_EQ(Walk(*index).size(), 3u);

  table.records.clear();
  for (const char* k : {"Z", "A", "Z", "M"}) table.Add({k});
  table.Publish();
  index->Reindex(true);
  const Entries expected{{"A         ", 2}, {"M         ", 4}, {"Z         ", 1}};
  EXPECT_EQ(Walk(*index), expected);
  EXPECT_TRUE(index->Unique());  // kept from the header
  EXPECT_EQ(table.HostIndexes()->ActiveObject(), index);
  index->Close();
  const auto f = qdtest::ReadBytes(scratch.Path("apolice.ntx"));
  ASSERT_GE(f.size(), 2048u);
  EXPECT_EQ(qd::LoadU16LE(qd::Bytes(f), 14), 10);
  ASSERT_TRUE(index->Open());
  EXPECT_EQ(Walk(*index), expected);
}

TEST(NTXCreateTest, EncryptedRecordsAreReadWithTheirRecordNumbers) {
  qdtest::ScratchFolder scratch;
  FakeTable table({{"APOLICE", 10}});
  for (int n = 0; n < 300; ++n) table.Add({"P" + std::to_string(299 - n)});
  table.crypt = true;
  table.Publish();
  TQdNTXIndex* index = table.AddIndex("apolice", scratch.Path("apolice.ntx"), "APOLICE");
  qd::ntx::BuildIndex(*index, true, 65536, false);
  const Entries got = Walk(*index);
  ASSERT_EQ(got.size(), 300u);
  EXPECT_EQ(got.front(), (std::pair<std::string, std::uint32_t>{"P0        ", 300}));
  EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
}

namespace {

using qdtest::NtxTable;

}  // namespace

TEST(NTXCreateTest, BuildsOverTheDBFTableWhichThenSeeksOnIt) {
  // The validation run's case: a risks table opened read-only and exclusive, an index on
  // apolice+item beside it.
  qdtest::ScratchFolder dir;
  qdtest::TableImage image;
  image.Descriptors = {qdtest::Desc32("APOLICE", 'C', 10), qdtest::Desc32("ITEM", 'C', 4)};
  std::mt19937 rng(5);
  Entries expected;
  for (std::uint32_t n = 1; n <= 200; ++n) {
    std::string key = std::to_string(1000 + rng() % 60);
    key.resize(10, ' ');
    key += std::to_string(rng() % 3);
    key.resize(14, ' ');
    image.Records.push_back((n % 9 == 0 ? "*" : " ") + key);
    expected.emplace_back(key, n);
  }
  std::stable_sort(expected.begin(), expected.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  qdtest::WriteBytes(dir.Path("riscos.dbf"), image.Build());

  NtxTable table;
  table.SetDBFFileName(dir.Path("riscos.dbf"));
  table.Open();
  ASSERT_EQ(table.AccessMode()->AccessMode(), 16u);
  auto* index = static_cast<TQdNTXIndex*>(table.Indexes()->Add("apolice"));
  index->SetKeyExpresion("apolice+item");
  index->SetNTXFileName(dir.Path("apolice.ntx"));
  index->SetCreateNow(true);
  EXPECT_FALSE(index->CreateNow());

  EXPECT_EQ(table.Indexes()->ActiveObject(), index);
  EXPECT_EQ(table.DBFIndexDefs()->Count(), 1);
  EXPECT_EQ(Walk(*index), expected);
  // The table's fields read its own records again, now in the new order.
  table.First();
  EXPECT_EQ(qdtest::Text(table, 0) + qdtest::Text(table, 1), expected[0].first);
  for (std::size_t n = 0; n < expected.size(); n += 13) {
    const std::uint32_t first =
        std::find_if(expected.begin(), expected.end(),
                     [&](const auto& e) { return e.first == expected[n].first; })
            ->second;
    EXPECT_EQ(index->FindKeyRecNo(expected[n].first, false, false), first) << expected[n].first;
  }
  EXPECT_EQ(index->FindKeyRecNo("0999      9   ", false, false), 0u);
}
