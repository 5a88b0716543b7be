// Index use by the table: choosing the active index by name, the key search on the active
// order, ranges chosen by field list, a detail table following its master, and the stored
// collections.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "dbf/table/QdDBFDataSet.h"
#include "dbf/table/QdDBFDataSet_index_testing.h"
#include "platform/db/DataSource.h"

using namespace qdtest;

namespace {

// NAME C(4) + CODE C(2); in key order ABCD01 (1), ABCD01 (6), ABCD02 (4, deleted),
// ABXY02 (3), ACEF01 (2), BBBB01 (5).
const std::vector<std::string> kRecords = {" ABCD01", " ACEF01", " ABXY02",
                                           "*ABCD02", " BBBB01", " ABCD01"};

class IndexUse : public ::testing::Test {
 protected:
  void SetUp() override {
    t.Open({Desc32("NAME", 'C', 4), Desc32("CODE", 'C', 2)}, kRecords);
    key = t.Build("KEY", "NAME+CODE");
  }
  // Whether the table reads in the order of its active index.
  bool ReadsInKeyOrder() {
    key->SetActive(true);
    const bool ordered = RecNos(t.table) == std::vector<int>{1, 6, 4, 3, 2, 5};
    key->SetActive(false);
    return ordered;
  }

  IndexedTable t;
  TQdNTXIndex* key = nullptr;
};

}  // namespace

TEST_F(IndexUse, IndexNameChoosesByNameInAnyCaseTheLastMatchWinning) {
  TQdNTXIndex* byName = t.Build("ByName", "NAME");
  TQdNTXIndex* byCode = t.Build("BYCODE", "CODE");
  TQdNTXIndex* byCode2 = t.Build("bycode", "CODE+NAME");
  t.table.SetIndexName("byname");
  EXPECT_EQ(t.table.Indexes()->ActiveObject(), byName);
  EXPECT_EQ(t.table.IndexName(), "ByName");
  t.table.SetIndexName("ByCode");
  EXPECT_EQ(t.table.Indexes()->ActiveObject(), byCode2);
  EXPECT_EQ(t.table.IndexName(), "bycode");
  EXPECT_FALSE(byCode->Active());
  t.table.SetIndexName("nothing");
  EXPECT_EQ(t.table.Indexes()->ActiveObject(), byCode2);
  EXPECT_EQ(t.table.IndexName(), "bycode");
}

TEST_F(IndexUse, FindKeySeeksOnTheActiveOrderAndMovesOnlyWhenFound) {
  const struct {
    std::vector<Variant> values;
    bool setDeleted;
    int found;  // 0: not found, the table stays on record 5
  } rows[] = {
      {{Variant("AB")}, false, 1},  // one value of a two-field key: a prefix seek
      {{Variant("AC")}, false, 2},
      {{Variant("ABXY"), Variant("02")}, false, 3},
      {{Variant("ABXY02")}, false, 3},  // the fields' texts joined, as the cross-check seeks
      {{Variant("ABCD"), Variant("02")}, false, 4},
      {{Variant("ABCD"), Variant("02")}, true, 0},  // its one record is deleted
      {{Variant("ABCD")}, true, 1},
      {{Variant("ZZ")}, false, 0},
      {{Variant("ABXY"), Variant("03")}, false, 0},
  };
  t.table.SetIndexName("KEY");
  for (const auto& r : rows) {
    t.table.SetSetDeleted(false);
    ASSERT_TRUE(t.table.FindKey({Variant("BBBB")}));
    ASSERT_EQ(t.table.RecNo(), 5);
    t.table.SetSetDeleted(r.setDeleted);
    EXPECT_EQ(t.table.FindKey(r.values), r.found != 0) << r.values[0].AsString();
    EXPECT_EQ(t.table.RecNo(), r.found != 0 ? r.found : 5) << r.values[0].AsString();
  }
}

TEST_F(IndexUse, FindKeyWithoutAnActiveOrderFindsNothing) {
  EXPECT_FALSE(t.table.FindKey({Variant("AB")}));
  t.table.Close();
  TQdSmartDBF plain(nullptr);
  plain.SetDBFFileName(t.table.DBFFileName());
  plain.Open();
  EXPECT_EQ(plain.Indexes(), nullptr);
  EXPECT_FALSE(plain.FindKey({Variant("AB")}));
}

TEST(IndexUseEdit, FindKeyLocateAndSetRangeLeaveEditStateFirst) {
  IndexedTable t;
  t.Open({Desc32("NAME", 'C', 4), Desc32("CODE", 'C', 2)}, kRecords, "t.dbf", 2 | 16);
  t.Build("KEY", "NAME+CODE");
  t.table.SetIndexName("KEY");
  const std::function<void()> moves[] = {
      [&] { t.table.FindKey({Variant("AC")}); },
      [&] { t.table.FindKey({Variant("ZZ")}); },
      [&] { t.table.Locate("NAME", Variant("ACEF"), {}); },
      [&] { t.table.SetRange("NAME", VarArrayOf({Variant("AB")})); },
  };
  for (const auto& move : moves) {
    t.table.First();
    t.table.Edit();
    ASSERT_EQ(t.table.State(), dsEdit);
    move();
    EXPECT_EQ(t.table.State(), dsBrowse);
    t.table.CancelRange();
  }
}

TEST(IndexUseEdit, APendingEditIsPostedToItsOwnRecordBeforeTheMove) {
  const std::function<bool(TQdDBFNTX&)> moves[] = {
      [](TQdDBFNTX& t) { return t.FindKey({Variant("AC")}); },
      [](TQdDBFNTX& t) { return t.Locate("TAG", Variant("y"), {}); },
  };
  for (const auto& move : moves) {
    IndexedTable t;
    t.Open({Desc32("NAME", 'C', 4), Desc32("CODE", 'C', 2), Desc32("TAG", 'C', 1)},
           {" ABCD01x", " ACEF01y"}, "t.dbf", 2 | 16);
    t.Build("KEY", "NAME+CODE");
    t.table.SetIndexName("KEY");
    t.table.First();
    t.table.Edit();
    t.table.FieldByName("TAG")->SetAsString("q");
    ASSERT_TRUE(move(t.table));
    EXPECT_EQ(t.table.State(), dsBrowse);
    EXPECT_EQ(t.table.RecNo(), 2);
    t.table.Close();
    const ByteVec file = ReadBytes(t.table.DBFFileName());
    const std::string records(file.end() - 1 - 2 * 8, file.end() - 1);
    EXPECT_EQ(records, " ABCD01q ACEF01y");
  }
}

TEST(IndexUseRange, SetRangeTakesTheFirstIndexCoveringMostOfTheFieldList) {
  IndexedTable t;
  t.Open({Desc32("NAME", 'C', 4), Desc32("CODE", 'C', 2), Desc32("TAG", 'C', 1)},
         {" ABCD01x", " ABCD02y"});
  TQdNTXIndex* name = t.Build("N", "NAME");
  TQdNTXIndex* wide = t.Build("W", "NAME+CODE+TAG");
  TQdNTXIndex* pair = t.Build("P", "NAME+CODE");
  // N covers 1 name, W and P 2 each: the first of those, although not active.
  pair->SetActive(true);
  t.table.SetRange("code;name", VarArrayOf({Variant("01"), Variant("ABCD")}));
  EXPECT_EQ(t.table.Indexes()->ActiveObject(), wide);
  EXPECT_EQ(wide->NTXRange()->HiKey(), "ABCD01");
  EXPECT_TRUE(wide->GetRanged());
  EXPECT_FALSE(pair->GetRanged());

  const TVarRec ab[] = {{AnsiString("AB")}};
  t.table.SetRange("NAME", TConstArray(ab));
  EXPECT_EQ(t.table.Indexes()->ActiveObject(), name);
  EXPECT_EQ(name->NTXRange()->HiKey(), "AB");

  t.table.CancelRange();
  EXPECT_FALSE(name->GetRanged());
  EXPECT_EQ(name->NTXRange()->HiKey(), "AB");  // kept for a later activation
  EXPECT_TRUE(wide->GetRanged());  // only the active index's range is switched off
}

TEST_F(IndexUse, SetRangeWithoutAnExactlyCoveringIndexRaisesAndChangesNothing) {
  t.table.SetRange("NAME", VarArrayOf({Variant("AC")}));
  const char* lists[] = {"", "CODE", "NAME;CODE;CODE", "NAME;;CODE", "NAM", "CODEX", ";"};
  for (const char* list : lists) {
    EXPECT_EQ(MessageOf([&] { t.table.SetRange(list, VarArrayOf({Variant("AB")})); }),
              "TQdSmartDBF: There is no suitable index for range!")
        << list;
    EXPECT_EQ(t.table.Indexes()->ActiveObject(), key) << list;
    EXPECT_EQ(key->NTXRange()->HiKey(), "AC") << list;
  }
  // A trailing separator adds no name.
  t.table.SetRange("NAME;CODE;", VarArrayOf({Variant("ABXY"), Variant("02")}));
  EXPECT_EQ(key->NTXRange()->HiKey(), "ABXY02");
  // A plain table has no ranges: nothing happens.
  TQdSmartDBF plain(nullptr);
  plain.SetRange("NAME", VarArrayOf({Variant("AB")}));
  plain.CancelRange();
}

TEST_F(IndexUse, ARangeLimitsTheRecordsTheTableShows) {
  ASSERT_TRUE(ReadsInKeyOrder());
  t.table.SetRange("NAME", VarArrayOf({Variant("AB")}));
  EXPECT_EQ(RecNos(t.table), (std::vector<int>{1, 6, 4, 3}));
  t.table.SetSetDeleted(true);
  EXPECT_EQ(RecNos(t.table), (std::vector<int>{1, 6, 3}));
  t.table.Last();
  EXPECT_EQ(t.table.RecNo(), 3);
  t.table.CancelRange();
  EXPECT_EQ(RecNos(t.table), (std::vector<int>{1, 6, 3, 2, 5}));
}

// ---- master and detail -------------------------------------------------------------------

namespace {

class MasterDetail : public IndexUse {
 protected:
  void SetUp() override {
    IndexUse::SetUp();
    master.Open({Desc32("NAME", 'C', 4)}, {" ABCD", " ACEF", " ZZZZ", " BBBB"}, "m.dbf");
    source.SetDataSet(&master.table);
  }
  IndexedTable master;
  TDataSource source{nullptr};
};

}  // namespace

TEST_F(MasterDetail, TheDetailRangeFollowsTheMastersKey) {
  t.table.SetDataSource(&source);
  EXPECT_EQ(t.table.DataSource(), &source);
  t.table.SetMasterFields("NAME");
  EXPECT_EQ(t.table.Indexes()->ActiveObject(), key);
  EXPECT_EQ(key->NTXRange()->HiKey(), "ABCD");
  const struct {
    std::function<void()> move;
    const char* hi;
  } steps[] = {
      {[&] { master.table.Next(); }, "ACEF"},
      {[&] { master.table.Last(); }, "BBBB"},
      {[&] { master.table.Prior(); }, "ZZZZ"},
      {[&] { master.table.First(); }, "ABCD"},
  };
  for (const auto& s : steps) {
    s.move();
    EXPECT_EQ(key->NTXRange()->HiKey(), s.hi);
    EXPECT_TRUE(key->GetRanged());
  }
  t.table.SetMasterFields("");
  EXPECT_FALSE(key->GetRanged());
  master.table.Next();
  EXPECT_EQ(key->NTXRange()->HiKey(), "ABCD");  // no longer follows
}

TEST_F(MasterDetail, TheDetailShowsTheRecordsOfTheMastersKey) {
  ASSERT_TRUE(ReadsInKeyOrder());
  t.table.SetMasterFields("NAME");
  t.table.SetDataSource(&source);
  EXPECT_EQ(RecNos(t.table), (std::vector<int>{1, 6, 4}));
  master.table.Next();
  EXPECT_EQ(RecNos(t.table), (std::vector<int>{2}));
  master.table.Next();
  EXPECT_EQ(RecNos(t.table), (std::vector<int>{}));
}

TEST_F(MasterDetail, WithoutMasterFieldsTheDetailMovesInStep) {
  t.table.SetDataSource(&source);
  EXPECT_FALSE(key->GetRanged());
  EXPECT_EQ(t.table.RecNo(), 1);
  master.table.Next();
  EXPECT_EQ(t.table.RecNo(), 2);
  master.table.MoveBy(2);
  EXPECT_EQ(t.table.RecNo(), 4);
  master.table.First();  // the master at its start: the detail too
  EXPECT_EQ(t.table.RecNo(), 1);
  master.table.Last();  // the master at its end: the detail too
  EXPECT_EQ(t.table.RecNo(), 6);
}

TEST_F(MasterDetail, ADetailCannotBeItsOwnMaster) {
  TDataSource own(nullptr);
  own.SetDataSet(&t.table);
  EXPECT_EQ(MessageOf([&] { t.table.SetDataSource(&own); }), "Circular datalinks are not allowed");
  EXPECT_EQ(t.table.DataSource(), nullptr);
}

TEST_F(MasterDetail, AClosedDetailTakesItsRangeWhenItOpens) {
  // A second table over the same files, with the index listed before it opens.
  t.table.Close();
  NtxTable detail;
  detail.SetDBFFileName(t.table.DBFFileName());
  auto* index = static_cast<TQdNTXIndex*>(detail.Indexes()->Add("KEY"));
  index->SetNTXFileName(t.dir.Path("KEY.ntx"));
  detail.SetMasterFields("NAME");
  detail.SetDataSource(&source);  // closed: no index can build a key yet
  EXPECT_FALSE(index->GetRanged());
  master.table.Next();
  detail.Open();
  EXPECT_EQ(detail.Indexes()->ActiveObject(), index);
  EXPECT_EQ(index->NTXRange()->HiKey(), "ACEF");
  EXPECT_TRUE(index->GetRanged());
}

TEST_F(MasterDetail, MasterValuesKeepTheirTrailingBlanks) {
  EXPECT_TRUE(t.table.MasterFieldValues().IsNull());  // no master fields yet
  IndexedTable padded;
  padded.Open({Desc32("NAME", 'C', 4)}, {" AB  "}, "p.dbf");
  padded.table.SetTrimCType(true);
  padded.table.First();
  ASSERT_EQ(Text(padded.table, 0), "AB");
  TDataSource paddedSource(nullptr);
  paddedSource.SetDataSet(&padded.table);
  t.table.SetMasterFields("NAME");
  t.table.SetDataSource(&paddedSource);
  EXPECT_EQ(key->NTXRange()->HiKey(), "AB  ");  // AB alone would admit ABCD and ABXY
  EXPECT_TRUE(padded.table.TrimCType());
  const Variant values = t.table.MasterFieldValues();
  ASSERT_TRUE(values.IsArray());
  EXPECT_EQ(values.ArrayHighBound(), 0);
  EXPECT_EQ(values[0].AsString(), "AB  ");
}

// ---- indexes opened with the table -------------------------------------------------------

TEST_F(IndexUse, AnIndexListedBeforeTheOpenCompilesItsKeyAsTheTableOpens) {
  t.table.Close();
  NtxTable listed;
  listed.SetDBFFileName(t.table.DBFFileName());
  auto* index = static_cast<TQdNTXIndex*>(listed.Indexes()->Add("KEY"));
  index->SetNTXFileName(t.dir.Path("KEY.ntx"));
  int fieldCount = 0;
  EXPECT_EQ(index->CountKeyFields("NAME", fieldCount), 0);  // no fields to compile over yet
  listed.Open();
  EXPECT_EQ(index->CountKeyFields("NAME;CODE", fieldCount), 2);
  EXPECT_EQ(fieldCount, 2);
  listed.SetIndexName("KEY");
  EXPECT_EQ(listed.Indexes()->ActiveObject(), index);
  EXPECT_TRUE(listed.FindKey({Variant("ABXY"), Variant("02")}));
  EXPECT_EQ(listed.RecNo(), 3);
  EXPECT_EQ(index->EvaluteKey(), "ABXY02");
  listed.SetRange("NAME", VarArrayOf({Variant("AB")}));
  EXPECT_EQ(index->NTXRange()->HiKey(), "AB");
  EXPECT_TRUE(index->GetRanged());
  listed.Close();

  // A bag listed alone gets its index at the open, compiled the same way.
  NtxTable bagged;
  bagged.SetDBFFileName(t.table.DBFFileName());
  bagged.DBFIndexDefs()->Add()->SetIndexFileName(t.dir.Path("KEY.ntx"));
  bagged.Open();
  ASSERT_EQ(bagged.Indexes()->Count(), 1);
  EXPECT_EQ(bagged.Indexes()->Items(0)->CountKeyFields("NAME", fieldCount), 1);
  bagged.SetRange("NAME", VarArrayOf({Variant("AC")}));
  EXPECT_EQ(bagged.Indexes()->ActiveObject(), bagged.Indexes()->Items(0));
}

TEST_F(IndexUse, AReopenedTableCompilesItsKeysAgainstItsNewFields) {
  TQdNTXIndex* coded = t.Build("CODED", "CODE+NAME", false, "CODE = '01'");
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    t.table.Close();
    // Closed, the indexes keep nothing that points at the fields gone with the table.
    int fieldCount = 0;
    EXPECT_EQ(key->CountKeyFields("NAME", fieldCount), 0);
    EXPECT_EQ(coded->CountKeyFields("CODE", fieldCount), 0);
    t.table.Open();
    t.table.Next();
    t.table.Next();
    ASSERT_EQ(t.table.RecNo(), 3);
    t.table.SetIndexName("KEY");  // repositions by the current record's key
    EXPECT_EQ(t.table.Indexes()->ActiveObject(), key);
    EXPECT_EQ(t.table.RecNo(), 3);
    EXPECT_EQ(key->EvaluteKey(), "ABXY02");
    EXPECT_TRUE(t.table.FindKey({Variant("ACEF"), Variant("01")}));
    EXPECT_EQ(t.table.RecNo(), 2);
    t.table.SetIndexName("CODED");
    EXPECT_EQ(coded->CountKeyFields("CODE;NAME", fieldCount), 2);
    EXPECT_TRUE(t.table.FindKey({Variant("01"), Variant("BBBB")}));
    EXPECT_EQ(t.table.RecNo(), 5);
    EXPECT_TRUE(coded->EvaluteFor());
    t.table.SetIndexName("KEY");
    EXPECT_TRUE(t.table.FindKey({Variant("ABXY"), Variant("02")}));
    EXPECT_EQ(t.table.RecNo(), 3);
    EXPECT_FALSE(coded->EvaluteFor());
    key->SetActive(false);  // file order again, so that the next round activates anew
  }
}

// The seek keeps the key's fields from seek to seek; the file made again with its fields in
// another order, and the key given as another expression, it seeks by the new ones.
TEST_F(IndexUse, FindKeySeeksByTheFieldsOfTheReopenedFileAndTheNewExpression) {
  t.table.SetIndexName("KEY");
  EXPECT_TRUE(t.table.FindKey({Variant("ACEF"), Variant("01")}));
  EXPECT_EQ(t.table.RecNo(), 2);
  t.table.Close();
  std::vector<std::string> swapped;
  for (const std::string& r : kRecords)
    swapped.push_back(r.substr(0, 1) + r.substr(5) + r.substr(1, 4));
  t.Open({Desc32("CODE", 'C', 2), Desc32("NAME", 'C', 4)}, swapped);
  t.table.SetIndexName("KEY");
  EXPECT_TRUE(t.table.FindKey({Variant("BBBB"), Variant("01")}));
  EXPECT_EQ(t.table.RecNo(), 5);
  EXPECT_FALSE(t.table.FindKey({Variant("BB"), Variant("BB01")}));  // "BB  BB01"
  // The same file of keys read by the fields taken the other way round: "BB" + "BB01".
  key->SetKeyExpresion("CODE+NAME");
  EXPECT_TRUE(t.table.FindKey({Variant("BB"), Variant("BB01")}));
  EXPECT_EQ(t.table.RecNo(), 5);
}

TEST_F(IndexUse, ClosingTheTableDropsTheKeyOfAnIndexThatWasNeverOpened) {
  auto* loose = static_cast<TQdNTXIndex*>(t.table.Indexes()->Add("LOOSE"));
  loose->SetKeyExpresion("CODE");  // compiled over the open table's fields, no file yet
  int fieldCount = 0;
  EXPECT_EQ(loose->CountKeyFields("CODE", fieldCount), 1);
  t.table.Close();
  EXPECT_FALSE(loose->IsOpen());
  EXPECT_EQ(loose->CountKeyFields("CODE", fieldCount), 0);
  EXPECT_EQ(loose->KeyExpresion(), "CODE");  // the text stays for the next compile
}

TEST_F(IndexUse, ClosingAnIndexDropsItsKeyAndOpeningItCompilesItAgain) {
  key->Close();
  int fieldCount = 0;
  EXPECT_EQ(key->CountKeyFields("NAME", fieldCount), 0);
  ASSERT_TRUE(key->Open());
  EXPECT_EQ(key->CountKeyFields("NAME", fieldCount), 1);
  t.table.SetIndexName("KEY");
  EXPECT_TRUE(t.table.FindKey({Variant("BBBB")}));
  EXPECT_EQ(t.table.RecNo(), 5);
}

// ---- stored collections ------------------------------------------------------------------

namespace {

// A filer that records the extra properties declared, with an ancestor to compare with.
class RecordingFiler : public TFiler {
 public:
  explicit RecordingFiler(TPersistent* Ancestor = nullptr) : ancestor_(Ancestor) {}
  TPersistent* Ancestor() const override { return ancestor_; }
  void DefineProperty(const AnsiString& Name, std::function<void(TReader&)>,
                      std::function<void(TWriter&)>, bool HasData) override {
    declared[Name] = HasData;
  }
  void DefineBinaryProperty(const AnsiString& Name, std::function<void(TStream&)>,
                            std::function<void(TStream&)>, bool HasData) override {
    declared[Name] = HasData;
  }
  std::map<AnsiString, bool> declared;

 private:
  TPersistent* ancestor_;
};

void AddField(TQdDBFNTX& t, const AnsiString& Name) {
  TQdDBFFieldDef* d = t.DBFFieldDefs()->Add();
  d->SetName(Name);
  d->Setfield_type('C');
  d->Setlen(4);
}

}  // namespace

TEST(IndexUseStreaming, FieldAndIndexFileListsAreStoredWhenTheyHoldData) {
  TQdDBFNTX t(nullptr);
  RecordingFiler empty;
  t.DefineProperties(&empty);
  ASSERT_EQ(empty.declared.count("DBFFieldDefs"), 1u);
  ASSERT_EQ(empty.declared.count("DBFIndexDefs"), 1u);
  EXPECT_FALSE(empty.declared["DBFFieldDefs"]);
  EXPECT_FALSE(empty.declared["DBFIndexDefs"]);
  EXPECT_EQ(empty.declared.count("IndexData"), 1u);

  AddField(t, "NAME");
  t.DBFIndexDefs()->Add();
  RecordingFiler filled;
  t.DefineProperties(&filled);
  EXPECT_TRUE(filled.declared["DBFFieldDefs"]);
  EXPECT_TRUE(filled.declared["DBFIndexDefs"]);

  // Against an ancestor: field definitions only when they differ; bags never compare equal.
  TQdDBFNTX same(nullptr), other(nullptr);
  AddField(same, "NAME");
  AddField(other, "CODE");
  RecordingFiler likeSame(&same), likeOther(&other);
  t.DefineProperties(&likeSame);
  t.DefineProperties(&likeOther);
  EXPECT_FALSE(likeSame.declared["DBFFieldDefs"]);
  EXPECT_TRUE(likeOther.declared["DBFFieldDefs"]);
  EXPECT_TRUE(likeSame.declared["DBFIndexDefs"]);
}
