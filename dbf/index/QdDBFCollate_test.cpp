// The built-in collation tables and their use in key order.
#include "dbf/index/QdDBFCollate.h"

#include <gtest/gtest.h>

#include <set>

#include "dbf/index/QdDBFNTX_testing.h"

// A set built from the 256 weights keeps its full size only if no weight repeats, so the size
// check proves that no two bytes tie in key order.
TEST(Collate, EveryTableIsAPermutationKeepingBlankAnd255) {
  for (int t = cltClipper501Rus; t <= cltHungarian852Collation; ++t) {
    const std::uint8_t* w = QdCollationTable(static_cast<TQdCollationTypes>(t));
    ASSERT_NE(w, nullptr) << t;
    EXPECT_EQ(std::set<std::uint8_t>(w, w + 256).size(), 256u) << t;
    EXPECT_EQ(w[32], 32) << t;
    EXPECT_EQ(w[255], 255) << t;
    // The Clipper table is left out because its digits sort behind the letters: 'z' weighs 107
    // there and '0' weighs 180.
    if (t != cltClipper501Rus) {
      for (int d = '0'; d <= '9'; ++d) EXPECT_EQ(w[d], d) << t;
    }
  }
  EXPECT_EQ(QdCollationTable(cltNone), nullptr);
  EXPECT_EQ(QdCollationTable(cltCustom), nullptr);
}

TEST(Collate, TellingRows) {
  struct Row {
    TQdCollationTypes type;
    int byte, weight;
  };
  // The German rows show how an inserted letter shifts those after it: 0x8E takes 66, so 'B' moves
  // from 66 to 67, and with 0x99 and 0x9A also placed before it 'Z' moves from 90 to 93.
  const Row rows[] = {
      {cltGermanCollation, 'A', 65},  {cltGermanCollation, 0x8E, 66},
      {cltGermanCollation, 'B', 67},  {cltGermanCollation, 'Z', 93},
      {cltGermanCollation, 'a', 100}, {cltGermanCollation, 0x84, 101},
      {cltGermanCollation, 'z', 129}, {cltGermanCollation, 0x99, 81},
      {cltGermanCollation, 0x9A, 88}, {cltClipper501Rus, 'A', 56},
      {cltClipper501Rus, 'Z', 81},    {cltClipper501Rus, 'a', 82},
      {cltClipper501Rus, 'z', 107},   {cltClipper501Rus, '0', 180},
      {cltClipper501Rus, '9', 189},   {cltSpanishCollation, 0xA5, 80},
      {cltSpanishCollation, 'N', 79}, {cltSpanishCollation, 'O', 81},
  };
  for (const Row& r : rows)
    EXPECT_EQ(QdCollationTable(r.type)[r.byte], r.weight) << r.type << " byte " << r.byte;
  // Portuguese has the identity table, so its weights give plain byte order.
  const std::uint8_t* pt = QdCollationTable(cltPortugueseCollation);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(pt[i], i);
}

TEST(Collate, AnOpenIndexOrdersKeysByTheWeights) {
  using namespace ntx_test;
  TFakeHost host;
  auto* ix = static_cast<TQdNTXIndex*>(host.indexes->Add("g"));
  ix->SetNTXFileName("g.ntx");
  ix->DefineBag();
  auto* order = static_cast<TQdNTXOrder*>(ix->GetIndexOrder());
  order->Collation()->SetCollationType(cltGermanCollation);
  order->OnCreateIndex = [](TObject*, TIndexAttributes& a) {
    a.KeySize = 1;
    a.KeyExpression = "KEY";  // an open refuses an index without one
  };
  ix->GetIndexBag()->CreateBag();
  order->CreateOrder();
  ix->GetIndexBag()->Close();
  host.active = false;
  ix->Open();
  EXPECT_EQ(ix->CollationTypeInForce(), cltGermanCollation);
  // The keys go in against their weight order, so neither insertion order (1, 2, 3) nor byte order
  // (3, 1, 2) can pass for the expected 3, 2, 1.
  Update(ix, [&] {
    ix->AddKey("B", 1);
    ix->AddKey("\x8E", 2);  // A with diaeresis
    ix->AddKey("A", 3);
  });
  std::vector<std::uint32_t> recs;
  for (const auto& e : WalkForward(ix)) recs.push_back(e.second);
  EXPECT_EQ(recs, (std::vector<std::uint32_t>{3, 2, 1}));
}
