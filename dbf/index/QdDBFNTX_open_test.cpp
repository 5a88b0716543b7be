// Binding an index to its bag and order, opening and closing.
#include <gtest/gtest.h>

#include "dbf/base/QdDBFUtil.h"
#include "dbf/index/QdDBFNTX_testing.h"
#include "platform/os/SysFile.h"

using namespace ntx_test;

// The rows cover both path separators and the dot rule: "C:\dados\a.b.ntx" gives "a", not "a.b",
// and a name with neither directory nor dot is taken whole.
TEST(NTXOpen, NameComesFromTheFileNameBeforeItsFirstDot) {
  TFakeHost host;
  auto* ix = static_cast<TQdNTXIndex*>(host.indexes->Add("x"));
  const std::pair<const char*, const char*> rows[] = {
      {"/dados/apolice.ntx", "apolice"}, {"C:\\dados\\a.b.ntx", "a"}, {"plain", "plain"}};
  for (auto [file, name] : rows) {
    ix->SetNTXFileName(file);
    EXPECT_EQ(ix->Name(), name) << file;
  }
}

TEST(NTXOpen, BindsToAnExistingBagInAnyCaseOrAddsOne) {
  TFakeHost host;
  TQdDBFIndexBag* existing = host.defs->Add();
  existing->SetName("APOLICE");
  auto* ix = static_cast<TQdNTXIndex*>(host.indexes->Add("x"));
  ix->SetNTXFileName("/dados/apolice.ntx");
  ix->DefineBag();
  // Comparing pointers, not names, shows that the lower-case file name bound to the very bag named
  // in capitals.
  EXPECT_EQ(ix->GetIndexBag(), existing);
  auto* other = static_cast<TQdNTXIndex*>(host.indexes->Add("y"));
  other->SetNTXFileName("/dados/sinistro.ntx");
  other->DefineBag();
  // One bag from the setup plus one for "sinistro". A count of 3 would mean the first DefineBag
  // had added a bag instead of reusing the match. The assertion stops the test before the lines
  // below read through a wrong binding.
  ASSERT_EQ(host.defs->Count(), 2);
  EXPECT_EQ(other->GetIndexBag()->Name(), "sinistro");
  EXPECT_EQ(other->GetIndexBag()->IndexFileName(), "/dados/sinistro.ntx");
  EXPECT_EQ(other->GetIndexOrder()->Name(), "sinistro");
}

TEST(NTXOpen, BagAndOrderMessages) {
  TFakeHost host(pstOuterStream);
  TQdDBFIndexBag* bag = host.defs->Add();
  bag->SetStorageType(pstOuterStream);
  // Runs f and compares the whole message. ADD_FAILURE does not throw, so a missing error is
  // recorded and the later cases still run; an exception of another type leaves the lambda and
  // ends the test.
  auto expectMessage = [](auto&& f, const std::string& text) {
    try {
      f();
      ADD_FAILURE() << "no error for " << text;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), text);
    }
  };
  expectMessage([&] { bag->CreateBag(); },
                "TQdNTXBag.CreateBag: StorageType = pstOuterStream but OuterStream = nil!");
  expectMessage([&] { bag->Open(); },
                "TQdNTXBag.Open: StorageType = pstOuterStream but OuterStream = nil!");
  // The first order is accepted; only the second raises, and the count of 1 afterwards shows that
  // the refused order did not stay in the list.
  bag->Orders()->Add();
  expectMessage([&] { bag->Orders()->Add(); },
                "TQdNTXOrder.Create: NTX bag can not content more then one order!");
  EXPECT_EQ(bag->Orders()->Count(), 1);

  TFakeHost files(pstFile);
  TQdDBFIndexBag* missing = files.defs->Add();
  missing->SetIndexFileName("/nonexistent/dir/x.ntx");
  expectMessage([&] { missing->Open(); }, "TQdNTXBag.Open: Open error \"/nonexistent/dir/x.ntx\"");
}

TEST(NTXOpen, WrongSignatureLeavesTheBagClosed) {
  TFakeHost host;
  TQdNTXIndex* ix = CreateIndex(host, "sig.ntx", 10);
  auto image = FileBytes(ix);
  // Byte 0 is the low byte of the signature, which SignatureFor makes 6 or 7. The rest of the
  // image stays as written, so the signature alone causes the refusal.
  image[0] = 5;
  TFakeHost other;
  try {
    OpenImage(other, image, "sig5.ntx");
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "TQdNTXIndex.Open: File \"sig5.ntx\" is not NTX file");
  }
  // The failed open has already added its bag to the definitions, and the bag stays there; what
  // must not survive is its open state.
  ASSERT_EQ(other.defs->Count(), 1);
  EXPECT_FALSE(other.defs->Items(0)->IsOpen());
}

TEST(NTXOpen, HeaderNamesAndFlagsReachTheOrder) {
  TFakeHost host;
  TQdNTXIndex* ix = CreateIndex(host, "flags.ntx", 10, /*Unique=*/true, /*Desc=*/true);
  EXPECT_TRUE(ix->Unique());
  EXPECT_TRUE(ix->Desc());
  EXPECT_TRUE(ix->IsUnique());
  auto* order = ix->GetIndexOrder();
  EXPECT_EQ(order->Name(), "flags");
  EXPECT_EQ(order->KeyExpresion(), "KEY");
  // Writing a flag of an open index changes only the header copy.
  ix->SetUnique(false);
  EXPECT_FALSE(ix->Unique());
  // Offset 278 is the unique flag (hUnique). The file still holds the 1 written at creation,
  // although the getter already answers false.
  EXPECT_EQ(FileBytes(ix)[278], 1);
  ix->Close();
  EXPECT_FALSE(ix->IsOpen());
  EXPECT_FALSE(ix->Unique());  // closed: the index's own value
}

TEST(NTXOpen, ClosingATemporaryIndexDeletesItsFileAndItself) {
  const AnsiString path = GetTmpFileName("SYSTEM_TMP_PATH");
  ASSERT_FALSE(path.empty());
  {
    TFakeHost host(pstFile, 2 | 64);
    TQdNTXIndex* ix = CreateIndex(host, path, 10);
    ix->SetTemp(true);
    ASSERT_TRUE(FileExists(path));
    ASSERT_EQ(host.indexes->Count(), 1);
    // Closing destroys the temporary index, so ix dangles from here on; the checks below go
    // through the path and the host instead.
    host.indexes->CloseAll();
    EXPECT_FALSE(FileExists(path));
    EXPECT_EQ(host.indexes->Count(), 0);
  }
  // Removes the file if the expectation above failed and left it behind.
  DeleteFile(path);
}

TEST(NTXOpen, DefineBagOnAnOpenBagRereadsItsHeader) {
  TFakeHost host;
  TQdNTXIndex* ix = CreateIndex(host, "re.ntx", 10);
  ix->DefineBag();
  // Offset 14 is the key size field (hKeySize), so the 10 given to CreateIndex must come back from
  // the header.
  EXPECT_EQ(qd::LoadU16LE(static_cast<TQdNTXOrder*>(ix->GetIndexOrder())->Header(), 14), 10);
  EXPECT_EQ(ix->First(), grEOF);
}

TEST(NTXOpen, ReadOnlyExclusiveOpenClosesWithoutWriting) {
  const AnsiString path = GetTmpFileName("SYSTEM_TMP_PATH");
  ASSERT_FALSE(path.empty());
  std::vector<std::uint8_t> before;
  {
    TFakeHost writer(pstFile, 2 | 64);
    TQdNTXIndex* ix = CreateIndex(writer, path, 10);
    Update(ix, [&] { ix->AddKey("A", 1); });
    before = FileBytes(ix);
    // The writer lets go of the file before the reader opens the same path exclusively.
    ix->Close();
  }
  {
    TFakeHost reader(pstFile, 16);  // read-only, exclusive: the program's own mode
    auto* ix = static_cast<TQdNTXIndex*>(reader.indexes->Add("r"));
    ix->SetNTXFileName(path);
    reader.active = false;
    ASSERT_TRUE(ix->Open());
    // No Update call was made: the exclusive open itself leaves the index in update state. Close
    // therefore has an update to end on a file it cannot write, and must do so without raising.
    EXPECT_TRUE(ix->InUpdate());
    EXPECT_EQ(WalkForward(ix).size(), 1u);
    EXPECT_NO_THROW(ix->Close());
    ix->Open();
    // Compared after a reopen, so the bytes show what the first close left behind: exactly the
    // writer's image.
    EXPECT_EQ(FileBytes(ix), before);
    ix->Close();
  }
  DeleteFile(path);
}

TEST(NTXOpen, AFileWithANameLongerThanEightCharactersOpensAgain) {
  TFakeHost host;
  TQdNTXIndex* ix = CreateIndex(host, "apolice_longo.ntx", 10);
  EXPECT_EQ(ix->GetIndexOrder()->Name(), "apolice_");  // the header keeps eight characters
  Update(ix, [&] { ix->AddKey("A", 1); });
  ix->Close();
  host.active = false;
  // The order name read back is "apolice_", while the file name gives "apolice_longo". The open
  // must succeed despite that difference, and the walk must find the one key added before closing.
  ASSERT_TRUE(ix->Open());
  EXPECT_EQ(WalkForward(ix).size(), 1u);
}
