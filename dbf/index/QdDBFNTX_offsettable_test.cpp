// A page's offset table and its extent checked on reading: an image whose table is no
// permutation of the slots, or whose root runs past the file end, is damaged.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "dbf/index/QdDBFNTX_testing.h"

using namespace ntx_test;

namespace {

// A 2048-byte NTX image of 4-byte keys (item size 12, 72 items a page, slots from byte 148):
// the header and a root leaf holding Keys in order, its offset table fresh.
std::vector<std::uint8_t> LeafImage(const std::vector<std::string>& Keys) {
  std::vector<std::uint8_t> b(2048, 0);
  qd::StoreLE<std::uint16_t>(b, 0, 6);
  qd::StoreLE<std::uint16_t>(b, 2, 1);
  qd::StoreLE<std::uint32_t>(b, 4, 1024);
  qd::StoreLE<std::uint16_t>(b, 12, 12);
  qd::StoreLE<std::uint16_t>(b, 14, 4);
  qd::StoreLE<std::uint16_t>(b, 18, 72);
  qd::StoreLE<std::uint16_t>(b, 20, 36);
  std::memcpy(&b[22], "KEY", 3);
  qd::StoreLE<std::uint16_t>(b, 1024, static_cast<std::uint16_t>(Keys.size()));
  for (std::size_t i = 0; i <= 72; ++i)
    qd::StoreLE<std::uint16_t>(b, 1024 + 2 + 2 * i, static_cast<std::uint16_t>(148 + 12 * i));
  for (std::size_t i = 0; i < Keys.size(); ++i) {
    const std::size_t slot = 1024 + 148 + 12 * i;
    qd::StoreLE<std::uint32_t>(b, slot + 4, static_cast<std::uint32_t>(i + 1));
    std::memcpy(&b[slot + 8], Keys[i].data(), 4);
  }
  return b;
}

void SetEntry(std::vector<std::uint8_t>& b, std::size_t Entry, std::uint16_t Slot) {
  qd::StoreLE<std::uint16_t>(b, 1024 + 2 + 2 * Entry, Slot);
}

}  // namespace

// The sound image reads back as built, so the rows below differ from it only by their damage.
TEST(NTXReview, LeafImageFixtureIsSound) {
  TFakeHost host;
  TQdNTXIndex* ix = OpenImage(host, LeafImage({"AAAA", "BBBB", "CCCC"}));
  EXPECT_EQ(WalkForward(ix), (std::vector<TEntry>{{"AAAA", 1}, {"BBBB", 2}, {"CCCC", 3}}));
}

// A page whose offset table is not a permutation of its slots is rejected as damaged.
TEST(NTXReview, OffsetTableThatIsNoPermutationOfTheSlotsIsDamage) {
  struct Row {
    const char* what;
    std::function<void(std::vector<std::uint8_t>&)> damage;
  };
  const Row rows[] = {
      {"two entries share a slot", [](auto& b) { SetEntry(b, 1, 148); }},
      {"the spare entry is a used slot", [](auto& b) { SetEntry(b, 4, 148 + 12); }},
      {"the right-most entry is a used slot", [](auto& b) { SetEntry(b, 3, 148); }},
      {"an entry between two slots", [](auto& b) { SetEntry(b, 2, 148 + 12 * 10 + 6); }},
  };
  for (const Row& r : rows) {
    auto image = LeafImage({"AAAA", "BBBB", "CCCC"});
    r.damage(image);
    TFakeHost host;
    bool raised = false;
    try {
      TQdNTXIndex* ix = OpenImage(host, image);
      WalkForward(ix);
      Update(ix, [&] { ix->AddKey("DDDD", 4); });
      WalkForward(ix);
    } catch (const Exception& e) {
      raised = AnsiString(e.Message()).find("damaged") != AnsiString::npos;
    }
    EXPECT_TRUE(raised) << r.what;
  }
}


// A root page that runs past the end of the file is rejected as damaged, not read short.
TEST(NTXReview, RootPageCutShortByTheFileEndIsDamage) {
  auto image = LeafImage({"AAAA", "BBBB", "CCCC"});
  image.resize(1024 + 182);
  TFakeHost host;
  bool raised = false;
  try {
    TQdNTXIndex* ix = OpenImage(host, image);
    WalkForward(ix);
  } catch (const Exception& e) {
    raised = AnsiString(e.Message()).find("damaged") != AnsiString::npos;
  }
  EXPECT_TRUE(raised);
}
