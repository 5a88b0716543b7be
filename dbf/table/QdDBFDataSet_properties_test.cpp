// The settings a table starts with and the extra properties a table and a field definition
// declare for streaming.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "dbf/table/QdDBFDataSet.h"
#include "dbf/table/QdDBFDataSet_testing.h"

using namespace qdtest;

namespace {

// A filer that only records which extra properties an object declares.
class RecordingFiler : public TFiler {
 public:
  struct Declared {
    AnsiString name;
    bool has_data;
  };
  std::vector<Declared> declared;

  void DefineProperty(const AnsiString& Name, std::function<void(TReader&)>,
                      std::function<void(TWriter&)>, bool HasData) override {
    declared.push_back({Name, HasData});
  }
  void DefineBinaryProperty(const AnsiString& Name, std::function<void(TStream&)>,
                            std::function<void(TStream&)>, bool HasData) override {
    declared.push_back({Name, HasData});
  }
  // -1: not declared; else 0 or 1 for its HasData.
  int HasData(const AnsiString& name) const {
    for (const Declared& d : declared)
      if (d.name == name) return d.has_data ? 1 : 0;
    return -1;
  }
};

}  // namespace

// The settings after construction are the documented defaults, those of a plain table and of
// Crypt included.
TEST(TableProperties, EverySettingStartsAtItsDefault) {
  TQdSmartDBF t(nullptr);
  EXPECT_FALSE(t.OEM());
  EXPECT_FALSE(t.SetDeleted());
  EXPECT_FALSE(t.FastPostRecord());
  EXPECT_TRUE(t.LookupOptions().Empty());
  EXPECT_FALSE(t.TrimInLocate());
  EXPECT_FALSE(t.TrimCType());
  EXPECT_EQ(t.StorageType(), pstFile);
  EXPECT_EQ(t.DBFFileName(), "");
  EXPECT_EQ(t.AccessMode()->AccessMode(), 16u);
  EXPECT_EQ(t.BufferSize(), 4096);
  EXPECT_EQ(t.WaitBusyRes(), 3000);
  EXPECT_FALSE(t.CreateNow());
  EXPECT_EQ(t.DbfVersion(), xBaseIII);
  EXPECT_EQ(t.LobVersion(), xUnknown);
  EXPECT_EQ(t.LobBlockSize(), 512);
  EXPECT_EQ(t.LockProtocol(), lpNone);
  EXPECT_EQ(t.LobLockProtocol(), lpNone);
  EXPECT_EQ(t.FoxTableFlag()->TableFlag(), 0);
  EXPECT_EQ(t.DBFFieldDefs()->Count(), 0);
  EXPECT_EQ(t.DBFIndexDefs(), nullptr);
  EXPECT_EQ(t.IndexName(), "");
  EXPECT_FALSE(t.OnOuterStreamLock);
  EXPECT_FALSE(t.OnOuterStreamUnlock);
  EXPECT_FALSE(t.Crypt()->Active());
  EXPECT_EQ(t.Crypt()->CryptMethod(), cmNone);
  EXPECT_EQ(t.Crypt()->Password(), "");
  EXPECT_FALSE(t.GetOnEncrypt());
  EXPECT_FALSE(t.GetOnDecrypt());
  EXPECT_FALSE(t.GetOnCryptActivate());
  EXPECT_FALSE(t.GetOnCryptDeActivate());
  EXPECT_FALSE(t.Active());
}

// The table declares its index collection as the extra property "IndexData", with data exactly
// when it has indexes.
TEST(TableProperties, TheTableStreamsItsIndexesAsIndexData) {
  TQdDBFNTX t(nullptr);
  RecordingFiler empty;
  t.DefineProperties(&empty);
  EXPECT_NE(empty.HasData("IndexData"), 1);

  auto* index = static_cast<TIndex*>(t.Indexes()->TCollection::Add());
  index->SetName("APOLICE");
  RecordingFiler with_index;
  t.DefineProperties(&with_index);
  EXPECT_EQ(with_index.HasData("IndexData"), 1);
}

// A field definition declares its nested list as the extra property "DBFFieldDefs", with data
// exactly when the list is not empty.
TEST(TableProperties, AFieldDefinitionStreamsItsNestedList) {
  TQdDBFFieldDefs defs(nullptr);
  TQdDBFFieldDef* plain = AddField(&defs, "PLAIN", 'C', 2);
  TQdDBFFieldDef* parent = AddField(&defs, "KIDS", 'E', 0, 0, dbftDBFDataSet);
  AddField(parent->DBFFieldDefs(), "K1", 'C', 4);

  RecordingFiler for_plain;
  plain->DefineProperties(&for_plain);
  EXPECT_NE(for_plain.HasData("DBFFieldDefs"), 1);
  RecordingFiler for_parent;
  parent->DefineProperties(&for_parent);
  EXPECT_EQ(for_parent.HasData("DBFFieldDefs"), 1);
}
