// Crypt: activation, the events and the built-in methods as the cipher, and records, memo
// values and index pages under each method.
#include <gtest/gtest.h>

#include "dbf/table/QdDBFDataSet.h"
#include "dbf/table/QdDBFDataSet_index_testing.h"
#include "dbf/table/QdDBFDataSet_lob_testing.h"
#include "dbf/table/QdDBFDataSet_testing.h"

using namespace qdtest;

namespace {
// Adds with wraparound modulo 256 (250 shifted by 10 gives 4), so a shift by -n exactly undoes a
// shift by n whatever the byte values are.
void Shift(std::uint8_t* b, std::int32_t n, int by) {
  for (std::int32_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(b[i] + by);
}
}  // namespace

TEST(CryptTest, InactiveOrNoneLeavesBytesAlone) {
  TQdDBFCrypt c;
  EXPECT_FALSE(c.Active());
  EXPECT_EQ(c.CryptMethod(), cmNone);
  int activations = 0;
  c.OnActivateCrypt = [&](TObject*) { ++activations; };
  // The second call finds the crypt already active and must not fire the event again, hence a
  // count of 1 after two calls.
  c.SetActive(true);
  c.SetActive(true);
  EXPECT_EQ(activations, 1);
  std::uint8_t bytes[3] = {1, 2, 3};
  // Active, but with cmNone and no OnEncrypt or OnDecrypt handler, there is nothing to apply, so
  // both calls pass the buffer through.
  c.EncryptBuffer(7, bytes, 3);
  c.DecryptBuffer(7, bytes, 3);
  EXPECT_EQ(bytes[0], 1);
  EXPECT_EQ(bytes[2], 3);
}

TEST(CryptTest, BuiltInMethodsEncipherAndTheEventsStillComeFirst) {
  for (TCryptMethod m : {cmXOR, cmGost}) {
    TQdDBFCrypt c;
    c.SetCryptMethod(m);
    c.SetPassword("s3cret-pass");
    c.SetActive(true);
    EXPECT_EQ(c.Password(), "");  // wiped once the key is made
    std::uint8_t bytes[4] = {10, 20, 30, 40};
    c.EncryptBuffer(3, bytes, 4);
    // A cipher may map a single byte to itself, so the check fails only when all four bytes are
    // unchanged.
    EXPECT_FALSE(bytes[0] == 10 && bytes[1] == 20 && bytes[2] == 30 && bytes[3] == 40) << int(m);
    c.DecryptBuffer(3, bytes, 4);
    EXPECT_EQ(bytes[3], 40);
    // A fresh activation (as every open makes) keeps the key made from the password.
    c.SetActive(false);
    c.SetActive(true);
    std::uint8_t again[4] = {10, 20, 30, 40};
    c.EncryptBuffer(3, again, 4);
    c.DecryptBuffer(3, again, 4);
    EXPECT_EQ(again[0], 10);

    // The buffer is back to 10, 20, 30, 40 here. Getting exactly 11 shows that the handler
    // replaces the built-in method; if both ran, the byte would be enciphered on top of the shift.
    c.OnEncrypt = [](TObject*, std::uint32_t, std::uint8_t* b, std::int32_t n) { Shift(b, n, 1); };
    c.EncryptBuffer(0, bytes, 2);
    EXPECT_EQ(bytes[0], 11);
  }
}

TEST(CryptTest, RecordsAreDecipheredWithTheirRecordNumber) {
  ScratchFolder dir;
  TableImage img;
  img.Descriptors = {Desc32("A", 'C', 2)};
  // On disk each byte of record n is the plain byte plus n.
  img.Records = {std::string{' ' + 1, 'a' + 1, 'b' + 1}, std::string{' ' + 2, 'c' + 2, 'd' + 2}};
  WriteBytes(dir.Path("c.dbf"), img.Build());

  TQdSmartDBF t(nullptr);
  t.SetDBFFileName(dir.Path("c.dbf"));
  std::vector<std::uint32_t> contexts;
  // The delete flag is enciphered along with the fields: record 1 is stored as "!bc" and record 2
  // as "\"ef". Subtracting the context restores " ab" and " cd" only if the context is the record
  // number, counted from 1.
  t.SetOnDecrypt([&](TObject*, std::uint32_t ctx, std::uint8_t* b, std::int32_t n) {
    contexts.push_back(ctx);
    Shift(b, n, -static_cast<int>(ctx));
  });
  t.SetOnEncrypt([](TObject*, std::uint32_t ctx, std::uint8_t* b, std::int32_t n) {
    Shift(b, n, static_cast<int>(ctx));
  });
  t.Crypt()->SetCryptMethod(cmXOR);
  t.Crypt()->SetActive(true);
  int activations = 0;
  // Attached after SetActive(true), so the activation above is not counted and the 1 expected
  // below comes from Open alone.
  t.SetOnCryptActivate([&](TObject*) { ++activations; });
  t.Open();
  EXPECT_EQ(activations, 1);  // the open renews the cipher context
  EXPECT_EQ(Text(t, 0), "ab");
  t.Next();
  EXPECT_EQ(Text(t, 0), "cd");
  // Only membership is checked, since how often and how far ahead records are read is not this
  // test's concern.
  EXPECT_NE(std::find(contexts.begin(), contexts.end(), 2u), contexts.end());
}

// Under each built-in method: records, memo values and index pages read back as written, the
// files hold no plain text of the values, and another password reads other bytes.
TEST(CryptTest, BuiltInMethodsCoverRecordsMemosAndIndexPages) {
  for (TCryptMethod m : {cmXOR, cmGost}) {
    SCOPED_TRACE(int(m));
    ScratchFolder dir;
    const std::string path = dir.Path("c.dbf");
    // Shared by the writer and both readers, so the password is the only crypt setting that
    // differs. It must run before CreateTable or Open, so that the cipher is active for the first
    // bytes written or read.
    const auto table = [&](NtxTable& t, const char* password) {
      t.SetDBFFileName(path);
      t.AccessMode()->SetAccessMode(2 | 16);
      t.Crypt()->SetCryptMethod(m);
      t.Crypt()->SetPassword(password);
      t.Crypt()->SetActive(true);
    };
    {
      NtxTable t;
      table(t, "right horse");
      t.SetDbfVersion(xBaseIV);
      AddField(t.DBFFieldDefs(), "NAME", 'C', 12);
      AddField(t.DBFFieldDefs(), "OBS", 'M');
      t.CreateTable();
      t.Open();
      // Record order is WALDO, ALPHA, OMEGA while key order is ALPHA, OMEGA, WALDO, so the checks
      // below can tell the two apart. Each value is 11 characters in a field of 12, which is why
      // NAME reads back with one trailing blank.
      for (const char* name : {"WALDOSECRET", "ALPHASECRET", "OMEGASECRET"}) {
        t.Append();
        t.FieldByName("NAME")->SetAsString(name);
        t.FieldByName("OBS")->SetAsString(std::string("MEMOSECRET of ") + name);
        t.Post();
      }
      auto* index = static_cast<TQdNTXIndex*>(t.Indexes()->Add("BYNAME"));
      index->SetKeyExpresion("NAME");
      index->SetNTXFileName(dir.Path("byname.ntx"));
      // Built while the table is open with its crypt active, so the key pages are enciphered too.
      qd::ntx::BuildIndex(*index, false, qd::ntx::kPreSorterBlockSize, false);
      t.Close();
    }
    for (const char* file : {"c.dbf", "c.dbt", "byname.ntx"}) {
      const ByteVec bytes = ReadBytes(dir.Path(file));
      // An empty file would pass the search below without proving anything.
      ASSERT_FALSE(bytes.empty()) << file;
      EXPECT_EQ(std::string(bytes.begin(), bytes.end()).find("SECRET"), std::string::npos) << file;
    }
    {
      NtxTable t;
      table(t, "right horse");
      // The index file exists already, so it is attached before Open and not built again.
      auto* index = static_cast<TQdNTXIndex*>(t.Indexes()->Add("BYNAME"));
      index->SetKeyExpresion("NAME");
      index->SetNTXFileName(dir.Path("byname.ntx"));
      t.Open();
      EXPECT_EQ(t.FieldByName("NAME")->AsString(), "WALDOSECRET ");
      EXPECT_EQ(t.FieldByName("OBS")->AsString(), "MEMOSECRET of WALDOSECRET");
      // Up to here the table is in record order and shows record 1; from here First goes to the
      // lowest key, which is record 2.
      t.SetIndexName("BYNAME");
      ASSERT_TRUE(t.FindKey({Variant("OMEGASECRET")}));
      EXPECT_EQ(t.RecNo(), 3);
      EXPECT_EQ(t.FieldByName("OBS")->AsString(), "MEMOSECRET of OMEGASECRET");
      t.First();
      EXPECT_EQ(t.FieldByName("NAME")->AsString(), "ALPHASECRET ");
    }
    // A wrong password does not make Open fail: the field definitions can still be read, so NAME
    // is found, but its contents decipher to something else.
    NtxTable wrong;
    table(wrong, "wrong horse");
    wrong.Open();
    EXPECT_NE(wrong.FieldByName("NAME")->AsString(), "WALDOSECRET ");
  }
}
