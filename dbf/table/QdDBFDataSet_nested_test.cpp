// Nested tables: a table per record in an E field, appended, posted, scrolled with its parent,
// deleted from, and written back under each memo layout.
#include <gtest/gtest.h>

#include "dbf/table/QdDBFDataSet.h"
#include "dbf/table/QdDBFDataSet_lob_testing.h"
#include "dbf/table/QdDBFDataSet_testing.h"
#include "platform/db/Fields.h"

using namespace qdtest;

namespace {

// A parent with ID C(3) and KIDS, a nested table of NAME C(5).
void CreateParent(const std::string& path, xBaseVersion v, TQdDBFType kind) {
  TQdSmartDBF t(nullptr);
  t.SetDBFFileName(path);
  t.SetDbfVersion(v);
  AddField(t.DBFFieldDefs(), "ID", 'C', 3);
  AddField(AddField(t.DBFFieldDefs(), "KIDS", 'E', 0, 0, kind)->DBFFieldDefs(), "NAME", 'C', 5);
  t.CreateTable();
}

struct Parent : MemoTable {
  using MemoTable::MemoTable;
  TDataSet* Kids() {
    auto* field = dynamic_cast<TDataSetField*>(t.FieldByName("KIDS"));
    EXPECT_NE(field, nullptr);
    TDataSet* kids = field->NestedDataSet();
    EXPECT_NE(dynamic_cast<TQdNestedDBF*>(kids), nullptr);
    if (!kids->Active()) kids->Open();
    return kids;
  }
  std::string Names() {
    TDataSet* kids = Kids();
    std::string out;
    for (kids->First(); !kids->Eof(); kids->Next()) out += kids->FieldByName("NAME")->AsString() + "|";
    return out;
  }
  void AddKid(const char* name) {
    TDataSet* kids = Kids();
    kids->Append();
    kids->FieldByName("NAME")->SetAsString(name);
    kids->Post();
  }
  // A parent record P1 with one nested record "ann".
  void PostParentWithKid() {
    t.Append();
    Set("ID", "P1");
    AddKid("ann");
    t.Post();
  }
  std::string Ref() {
    const ByteVec file = ReadBytes(t.DBFFileName());
    const std::size_t at = qd::LoadU16LE(file, 8) +
                           static_cast<std::size_t>(t.RecNo() - 1) * qd::LoadU16LE(file, 10) + 4;
    return std::string(file.begin() + static_cast<std::ptrdiff_t>(at),
                       file.begin() + static_cast<std::ptrdiff_t>(at + qd::LoadU16LE(file, 10) - 4));
  }
};

}  // namespace

TEST(NestedTest, AppendedPostedScrolledAndDeletedFromUnderEachLayout) {
  const struct {
    xBaseVersion version;
    TQdDBFType kind;
  } rows[] = {{xBaseIII, dbftDBFDataSet},  {xBaseIII, dbftDBFDataSet_NB}, {xBaseIV, dbftDBFDataSet},
              {xBaseIV, dbftDBFDataSet_NB}, {xFoxPro, dbftDBFDataSet},    {xFoxPro, dbftDBFDataSet_NB}};
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(int(r.version)) + " " + std::to_string(int(r.kind)));
    ScratchFolder dir;
    const std::string path = dir.Path("p.dbf");
    CreateParent(path, r.version, r.kind);
    {
      Parent p(path);
      for (const char* id : {"P1", "P2"}) {
        p.t.Append();
        p.t.FieldByName("ID")->SetAsString(id);
        p.t.Post();
      }
      p.t.First();
      // A blank field opens an empty table of the definition's fields.
      EXPECT_EQ(p.Names(), "");
      EXPECT_TRUE(p.t.FieldByName("KIDS")->IsNull());
      p.AddKid("ann");
      p.AddKid("bob");
      EXPECT_EQ(p.t.State(), dsEdit);  // the new reference waits in the parent's edit
      p.t.Post();
      EXPECT_EQ(p.Names(), "ann  |bob  |");

      p.t.Next();  // the nested table follows the parent
      EXPECT_EQ(p.Names(), "");
      p.AddKid("cid");
      p.t.Post();
      EXPECT_EQ(p.Names(), "cid  |");

      p.t.First();
      EXPECT_EQ(p.Names(), "ann  |bob  |");
      // A deletion rewrites the image in place: the reference stays.
      const std::string ref = p.Ref();
      TDataSet* kids = p.Kids();
      kids->First();
      kids->Delete();
      EXPECT_EQ(p.Ref(), ref);
      EXPECT_EQ(p.t.State(), dsBrowse);
    }
    Parent p(path);
    EXPECT_EQ(p.Names(), "ann  |bob  |");  // deleted records show while SetDeleted is off
    p.t.Close();
    p.t.SetSetDeleted(true);
    p.t.Open();
    EXPECT_EQ(p.Names(), "bob  |");
    p.t.Next();
    EXPECT_EQ(p.Names(), "cid  |");
  }
}

TEST(NestedTest, AnImageReplacedInDBase4IsReleasedWhenTheParentIsPosted) {
  ScratchFolder dir;
  const std::string path = dir.Path("r.dbf");
  CreateParent(path, xBaseIV, dbftDBFDataSet);
  Parent p(path);
  p.PostParentWithKid();
  const std::uint32_t head = qd::LoadU32LE(ReadBytes(dir.Path("r.dbt")), 0);
  p.AddKid("bob");
  // Until the parent is posted its record still names the first image.
  EXPECT_NE(qd::LoadU32LE(ReadBytes(dir.Path("r.dbt")), 0), 1u);
  p.t.Post();
  EXPECT_EQ(qd::LoadU32LE(ReadBytes(dir.Path("r.dbt")), 0), 1u) << head;
  EXPECT_EQ(p.Names(), "ann  |bob  |");
}

TEST(NestedTest, AFieldThatIsNoNestedTableIsRefused) {
  ScratchFolder dir;
  CreateParent(dir.Path("f.dbf"), xBaseIV, dbftDBFDataSet);
  Parent p(dir.Path("f.dbf"));
  p.PostParentWithKid();
  TQdNestedDBF other(nullptr);
  EXPECT_EQ(MessageOf([&] { p.t.ReadNestedTable(&other, p.t.FieldByName("ID"), other.GetInnerStream()); }),
            "TQdSmartDBF: Nested stream create error!");
  EXPECT_EQ(MessageOf([&] { p.t.CreateBlobStream(p.t.FieldByName("KIDS"), bmRead); }),
            "TQdSmartDBF: Lob stream create error!");
}
