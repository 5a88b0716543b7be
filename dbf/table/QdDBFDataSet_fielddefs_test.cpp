// Field definitions: the two descriptor forms, widths and descriptor bytes by type, the stored
// ordinals of the extended types, and the collection's queries.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "dbf/table/QdDBFDataSet.h"
#include "dbf/table/QdDBFDataSet_testing.h"

using namespace qdtest;

// The rows cover the ends of the ordinal groups, so an enumerator added or removed before dbftGuid
// shifts the later rows and fails here.
TEST(FieldDefsTest, ExtendedTypeOrdinalsAreFixed) {
  // These numbers are stored in files: a change here breaks every existing E field.
  const struct {
    TQdDBFType type;
    int ordinal;
  } rows[] = {{dbftUndefined, 0},  {dbftS1, 1},          {dbftR10, 11},      {dbftCurrency, 17},
              {dbftString, 19},    {dbftDBFDataSet, 26}, {dbftS1_N, 27},     {dbftString_N, 44},
              {dbftU1_NB, 45},     {dbftCurrency_NB, 56}, {dbftDBFDataSet_NB, 61},
              {dbftBytes, 62},     {dbftGuid, 63}};
  for (const auto& r : rows) EXPECT_EQ(static_cast<int>(r.type), r.ordinal);
}

// Round trip of every ordinal a field may use, 1 to 61. Each pass builds a new table object on the
// same file name and closes it before the next pass creates the file again.
TEST(FieldDefsTest, ExtendedTypesSurviveCreateAndOpen) {
  FixedClock clock;
  ScratchFolder dir;
  for (int ordinal = dbftS1; ordinal <= dbftDBFDataSet_NB; ++ordinal) {
    const auto ext = static_cast<TQdDBFType>(ordinal);
    TQdSmartDBF t(nullptr);
    t.SetDBFFileName(dir.Path("e.dbf"));
    TQdDBFFieldDef* d = t.DBFFieldDefs()->Add();
    d->SetName("E");
    d->Setfield_type('E');
    d->Setextend_type(ext);
    // Length 5 counts only for the length-typed types: dbftString takes 5 + 2 = 7 bytes and
    // dbftWideString 2 * 5 + 6 = 16, while the others keep their fixed width.
    d->Setlen(5);
    // A nested table takes its fields from the nested list, so these two types get one child. The
    // child adds nothing to the parent's record, which holds only the memo reference of 10 or 4
    // bytes.
    if (ext == dbftDBFDataSet || ext == dbftDBFDataSet_NB) {
      TQdDBFFieldDef* child = d->DBFFieldDefs()->Add();
      child->SetName("CHILD");
      child->Setfield_type('C');
      child->Setlen(3);
    }
    // Taken before the table is created, so that the width by the creation rules can be compared
    // with the one the reader works out on open. The two must agree, or every later field would be
    // read from the wrong offset.
    const std::uint32_t width = d->FieldSize();
    t.CreateTable();
    t.Open();
    ASSERT_EQ(t.DBFFieldDefs()->Count(), 1) << ordinal;
    EXPECT_EQ(t.DBFFieldDefs()->Items(0)->extend_type(), ext) << ordinal;
    EXPECT_EQ(t.DBFFieldDefs()->Items(0)->Width(), width) << ordinal;
    // The extra byte is the deletion flag at the start of the record: dbftString_N of length 5 is
    // 8 bytes wide, so the record is 9.
    EXPECT_EQ(t.RecordLength(), 1 + width) << ordinal;
    t.Close();
  }
}

// Checks the creation width and the two descriptor bytes separately, because they can differ:
// dbftBCD takes 34 bytes but still stores the given 25 and 4, and dbftR8 ignores the given 9 and 9
// and stores zeros.
TEST(FieldDefsTest, WidthsAndDescriptorBytesByType) {
  struct Row {
    xBaseVersion version;
    char type;
    TQdDBFType ext;
    std::uint16_t len, dec;
    std::uint32_t width;
    // For C fields and the length-typed extended types the pair is one 16-bit length, low byte
    // first: 300 is 1 * 256 + 44, hence 44 and 1.
    std::uint8_t b16, b17;  // length and decimals bytes written
  };
  // Several letters recur with another version because the width depends on it: M takes 10 bytes
  // in xBaseIII and 4 in xVisualFoxPro, and B is a 10-byte memo reference in xBaseVII but an
  // 8-byte value in xVisualFoxPro.
  const Row rows[] = {
      {xBaseIII, 'C', dbftUndefined, 300, 0, 300, 44, 1},
      {xBaseIII, 'N', dbftUndefined, 12, 2, 12, 12, 2},
      {xBaseIV, 'F', dbftUndefined, 9, 3, 9, 9, 3},
      {xBaseIII, 'D', dbftUndefined, 0, 0, 8, 8, 0},
      {xBaseIII, 'L', dbftUndefined, 0, 0, 1, 1, 0},
      {xBaseIII, 'M', dbftUndefined, 0, 0, 10, 10, 0},
      {xVisualFoxPro, 'M', dbftUndefined, 0, 0, 4, 0, 0},
      {xBaseVII, 'B', dbftUndefined, 0, 0, 10, 10, 0},
      {xVisualFoxPro, 'B', dbftUndefined, 0, 0, 8, 0, 0},
      {xFoxPro, 'P', dbftUndefined, 0, 0, 10, 10, 0},
      {xVisualFoxPro, 'G', dbftUndefined, 0, 0, 4, 0, 0},
      {xVisualFoxPro, 'T', dbftUndefined, 0, 0, 8, 0, 0},
      {xVisualFoxPro, 'Y', dbftUndefined, 8, 4, 8, 8, 4},
      {xBaseVII, 'I', dbftUndefined, 0, 0, 4, 0, 0},
      {xBaseVII, '+', dbftUndefined, 0, 0, 4, 0, 0},
      {xBaseVII, 'O', dbftUndefined, 0, 0, 8, 0, 0},
      {xBaseVII, '@', dbftUndefined, 0, 0, 8, 0, 0},
      {xBaseIII, '0', dbftUndefined, 2, 0, 2, 2, 0},
      {xBaseIII, 'E', dbftString, 300, 0, 302, 44, 1},
      {xBaseIII, 'E', dbftString_N, 7, 0, 10, 7, 0},
      {xBaseIII, 'E', dbftFixedChar, 7, 0, 8, 7, 0},
      {xBaseIII, 'E', dbftWideString, 7, 0, 20, 7, 0},
      {xBaseIII, 'E', dbftBCD, 25, 4, 34, 25, 4},
      {xBaseIII, 'E', dbftCurrency_N, 25, 4, 9, 25, 4},
      {xBaseIII, 'E', dbftR8, 9, 9, 8, 0, 0},
      {xBaseIII, 'E', dbftClob, 0, 0, 10, 0, 0},
      {xVisualFoxPro, 'E', dbftClob, 0, 0, 4, 0, 0},
      {xBaseIII, 'E', dbftBlob_NB, 0, 0, 4, 0, 0},
  };
  for (const Row& r : rows) {
    TQdDBFFieldDefs defs(nullptr, r.version);
    TQdDBFFieldDef* d = defs.Add();
    d->Setfield_type(r.type);
    d->Setextend_type(r.ext);
    d->Setlen(r.len);
    d->Setdec(r.dec);
    EXPECT_EQ(d->FieldSize(), r.width) << r.type << int(r.ext);
    const qd::Bytes rec = d->BuildFieldRec()->Current();
    // The length byte sits at 33 in the 48-byte form and at 16 in the 32-byte form; the decimals
    // byte follows it directly in both.
    const std::size_t at = rec.size() == 48 ? 33 : 16;
    EXPECT_EQ(rec[at], r.b16) << r.type << int(r.ext);
    EXPECT_EQ(rec[at + 1], r.b17) << r.type << int(r.ext);
  }

  TQdDBFFieldDefs defs(nullptr);
  TQdDBFFieldDef* d = defs.Add();
  d->Setfield_type('X');
  EXPECT_THROW(d->FieldSize(), Exception);
  EXPECT_THROW(d->BuildFieldRec(), Exception);
  d->Setfield_type('E');
  d->Setextend_type(dbftWideString);
  // The length itself fits in 16 bits, but the width does not: 2 * 40000 + 6 = 80006 is above
  // 65535, so the size is refused rather than cut.
  d->Setlen(40000);
  EXPECT_THROW(d->FieldSize(), ERangeError);
}

TEST(FieldDefsTest, NamesLiveInBothFormsAndFollowTheVersion) {
  TQdDBFFieldDefs defs(nullptr, xBaseIII);
  TQdDBFFieldDef* d = defs.Add();
  // A name of 36 characters, longer than either form can hold. The short form keeps 10 and the
  // long form 31, which leaves a zero byte at the end of each name field.
  d->SetName("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
  d->Setfield_type('N');
  EXPECT_EQ(d->Name(), "ABCDEFGHIJ");
  EXPECT_EQ(d->FieldRec()->Size(), 32u);
  // Added while the list is still in the short form. Its 16-character name reads back whole only
  // if the version change reaches nested lists too and the long form was filled when the name was
  // set.
  TQdDBFFieldDef* child = d->DBFFieldDefs()->Add();
  child->SetName("CHILDNAME_LONGER");
  defs.SetDbfVersion(xBaseVII);
  EXPECT_EQ(d->Name(), "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234");
  EXPECT_EQ(d->FieldRec()->Size(), 48u);
  EXPECT_EQ(child->Name(), "CHILDNAME_LONGER");
  EXPECT_EQ(d->field_type(), 'N');
  // No top-level name matches, so the search has to go down into the nested list, and it ignores
  // case.
  EXPECT_EQ(defs.FindByName("childname_longer"), child);
  EXPECT_EQ(defs.FindByName("nothing"), nullptr);
}

// A descriptor loaded in one form reads the same in the other, so a change of version keeps
// what was read from a file.
TEST(FieldDefsTest, ALoadedDescriptorReadsTheSameInBothForms) {
  ByteVec short_form = Desc32("NAME", 'E', 7, 1, 6, dbftR8);
  // The next value is a little-endian 32-bit number, at 19 in the short form and at 42 in the long
  // one, so setting its lowest byte is enough to make it 9.
  short_form[19] = 9;  // autoincrement next value
  ByteVec long_form = Desc48("NAME", 'E', 7, 1, 6, dbftR8);
  long_form[42] = 9;
  const struct {
    xBaseVersion load_as, read_as;
    // The two rows cross the forms in both directions, 32 to 48 bytes and 48 to 32.
    ByteVec image;
  } rows[] = {{xBaseIII, xBaseVII, short_form}, {xBaseVII, xVisualFoxPro, long_form}};
  for (const auto& r : rows) {
    FIELD_REC rec(r.load_as);
    // The image must have the size of the current form, so it is loaded before the version
    // changes; the reads below then see only what Load carried into the other form.
    rec.Load(r.image);
    rec.SetDbfVersion(r.read_as);
    EXPECT_EQ(rec.Name(), "NAME") << r.load_as;
    EXPECT_EQ(rec.FieldType(), 'E') << r.load_as;
    EXPECT_EQ(rec.ExtTypeByte(), dbftR8) << r.load_as;
    EXPECT_EQ(rec.Length(), 7) << r.load_as;
    EXPECT_EQ(rec.Decimals(), 1) << r.load_as;
    EXPECT_EQ(rec.Flags(), 6) << r.load_as;
    EXPECT_EQ(rec.AutoIncNext(), 9u) << r.load_as;
  }
}

namespace {
// Records the HasData of each extra property declared, against an optional ancestor.
class DeclaredProperties : public TFiler {
 public:
  explicit DeclaredProperties(TPersistent* Ancestor = nullptr) : ancestor_(Ancestor) {}
  TPersistent* Ancestor() const override { return ancestor_; }
  // The reader and writer callbacks are dropped without being called, so the test sees whether
  // data would be written but not the data itself.
  void DefineProperty(const AnsiString& Name, std::function<void(TReader&)>,
                      std::function<void(TWriter&)>, bool HasData) override {
    if (Name == "DBFFieldDefs") has_data = HasData ? 1 : 0;
  }
  void DefineBinaryProperty(const AnsiString&, std::function<void(TStream&)>,
                            std::function<void(TStream&)>, bool) override {}
  int has_data = -1;  // -1: not declared

 private:
  TPersistent* ancestor_;
};
}  // namespace

// Against an ancestor the nested list is written when it differs from the ancestor's.
TEST(FieldDefsTest, TheNestedListIsWrittenWhenItDiffersFromTheAncestors) {
  // An empty list against an ancestor with fields still counts as data, since otherwise the
  // difference from the ancestor would be lost; two empty lists do not.
  const struct {
    std::vector<std::string> own, ancestor;
    int has_data;
  } rows[] = {
      {{"K1"}, {"K1"}, 0}, {{"K1"}, {}, 1}, {{}, {"K1"}, 1}, {{"K1"}, {"K2"}, 1}, {{}, {}, 0}};
  for (const auto& r : rows) {
    TQdDBFFieldDefs defs(nullptr);
    TQdDBFFieldDef* own = defs.Add();
    TQdDBFFieldDef* ancestor = defs.Add();
    for (const std::string& n : r.own) own->DBFFieldDefs()->Add()->SetName(n);
    for (const std::string& n : r.ancestor) ancestor->DBFFieldDefs()->Add()->SetName(n);
    DeclaredProperties filer(ancestor);
    own->DefineProperties(&filer);
    EXPECT_EQ(filer.has_data, r.has_data) << r.own.size() << " " << r.ancestor.size();
  }
}

TEST(FieldDefsTest, AssignCopiesTheDescriptionButNotFlagsOrTag) {
  TQdDBFFieldDefs a(nullptr), b(nullptr);
  TQdDBFFieldDef* src = a.Add();
  src->SetName("SRC");
  src->Setfield_type('E');
  src->Setextend_type(dbftR8);
  src->Setlen(7);
  src->Setdec(2);
  src->SetTag(42);
  src->FieldFlag()->SetCanStoreNull(true);
  src->DBFFieldDefs()->Add()->SetName("KID");
  TQdDBFFieldDef* dst = b.Add();
  // Assign leaves Tag and the field flags of the target alone, unlike CopyFrom, which takes them
  // as well.
  dst->Assign(src);
  EXPECT_EQ(dst->Name(), "SRC");
  EXPECT_EQ(dst->extend_type(), dbftR8);
  EXPECT_EQ(dst->len(), 7);
  EXPECT_EQ(dst->dec(), 2);
  EXPECT_EQ(dst->Tag(), 0);
  EXPECT_FALSE(dst->FieldFlag()->CanStoreNull());
  // Equality looks at names and nested lists only, so it holds although Tag and the null flag
  // differ.
  EXPECT_TRUE(dst->IsEqual(src));
  EXPECT_TRUE(b.IsEqual(&a));
  // Renaming the nested item must not touch the source; if the two definitions shared one list,
  // both would change and still compare equal.
  dst->DBFFieldDefs()->Items(0)->SetName("kid");
  EXPECT_FALSE(b.IsEqual(&a));  // names compare with case
  TCollection other(TCollection::ItemClassOf<TCollectionItem>());
  // The target here is a plain collection item, not a field definition, so the assignment is
  // refused.
  EXPECT_THROW(other.Add()->Assign(src), EInvalidCast);
}

TEST(FieldDefsTest, TableSettingsAfterConstruction) {
  TQdSmartDBF t(nullptr);
  EXPECT_EQ(t.DbfVersion(), xBaseIII);
  EXPECT_EQ(t.BufferSize(), 4096);
  EXPECT_EQ(t.WaitBusyRes(), 3000);
  EXPECT_EQ(t.AccessMode()->AccessMode(), 16u);
  EXPECT_EQ(t.LobBlockSize(), 512);
  EXPECT_EQ(t.LockProtocol(), lpNone);
  EXPECT_EQ(t.Indexes(), nullptr);
  EXPECT_FALSE(t.Crypt()->Active());
  // Accepted sizes are rounded down to a multiple of 128: 1000 becomes 7 * 128 = 896 and 700
  // becomes 5 * 128 = 640. The order of the rows matters, as a refused size is expected to leave
  // the result of the row before it.
  const struct {
    int set, get;
  } sizes[] = {{1000, 896}, {100, 896}, {128, 128}, {-200, 128}, {700, 640}, {70000, 640}};
  for (const auto& s : sizes) {
    // Below 128 (and beyond the header's 16 bits) is refused and keeps the size.
    try {
      t.SetLobBlockSize(s.set);
    } catch (const Exception&) {
    }
    EXPECT_EQ(t.LobBlockSize(), s.get) << s.set;
  }

  // Unlike the table above, this one starts with Clipper locking for table and memo and already
  // has its index objects.
  TQdDBFNTX n(nullptr);
  EXPECT_EQ(n.LockProtocol(), lpClipperLock);
  EXPECT_EQ(n.LobLockProtocol(), lpClipperLock);
  ASSERT_NE(n.Indexes(), nullptr);
  ASSERT_NE(n.DBFIndexDefs(), nullptr);
  EXPECT_EQ(n.IndexName(), "");
}
