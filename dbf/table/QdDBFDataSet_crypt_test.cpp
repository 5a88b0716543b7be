// Crypt: activation, the events as the cipher, refusal of a built-in method that has no cipher
// behind it, and deciphering of records read from the file.
#include <gtest/gtest.h>

#include "dbf/table/QdDBFDataSet.h"
#include "dbf/table/QdDBFDataSet_testing.h"

using namespace qdtest;

namespace {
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
  c.SetActive(true);
  c.SetActive(true);
  EXPECT_EQ(activations, 1);
  std::uint8_t bytes[3] = {1, 2, 3};
  c.EncryptBuffer(7, bytes, 3);
  c.DecryptBuffer(7, bytes, 3);
  EXPECT_EQ(bytes[0], 1);
  EXPECT_EQ(bytes[2], 3);
}

TEST(CryptTest, BuiltInMethodsWithoutEventsAreRefused) {
  for (TCryptMethod m : {cmXOR, cmGost}) {
    TQdDBFCrypt c;
    c.SetCryptMethod(m);
    c.SetPassword("s3cret-pass");
    try {
      c.SetActive(true);
      FAIL() << int(m);
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "TQdDBFCrypt: CryptMethod needs OnEncrypt and OnDecrypt handlers!");
      EXPECT_EQ(e.Message().find("s3cret"), std::string::npos);
    }
    EXPECT_FALSE(c.Active());

    c.OnEncrypt = [](TObject*, std::uint32_t, std::uint8_t* b, std::int32_t n) { Shift(b, n, 1); };
    EXPECT_THROW(c.SetActive(true), Exception);  // one direction alone is no cipher
    c.OnDecrypt = [](TObject*, std::uint32_t, std::uint8_t* b, std::int32_t n) { Shift(b, n, -1); };
    c.SetActive(true);
    std::uint8_t bytes[2] = {10, 20};
    c.EncryptBuffer(0, bytes, 2);
    EXPECT_EQ(bytes[0], 11);
    c.DecryptBuffer(0, bytes, 2);
    EXPECT_EQ(bytes[1], 20);

    // An event removed while active does not turn enciphering into plain writes.
    c.OnEncrypt = nullptr;
    EXPECT_THROW(c.EncryptBuffer(0, bytes, 2), Exception);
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
  t.SetOnCryptActivate([&](TObject*) { ++activations; });
  t.Open();
  EXPECT_EQ(activations, 1);  // the open renews the cipher context
  EXPECT_EQ(Text(t, 0), "ab");
  t.Next();
  EXPECT_EQ(Text(t, 0), "cd");
  EXPECT_NE(std::find(contexts.begin(), contexts.end(), 2u), contexts.end());
}
