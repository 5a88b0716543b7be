// The build's sorted batch must walk its keys exactly as the red-black presorter it stands in
// for walks them, since the order of a batch's inserts decides the tree: for every key order
// the build hands it (byte order either way, a collation whose weights all differ), with equal
// keys, keys alike in their first words, NULs that end the byte order early, and keys shorter
// or longer than the key size.
#include "dbf/index/QdDBFNTX_create_batch.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "dbf/index/QdDBFNTX_page.h"
#include "dbf/sorters/QdDBFSorters.h"
#include "dbf/sorters/QdDBFSorters_inline.h"

namespace {

struct TOrder {
  std::size_t KeySize;
  const std::uint8_t* Weights;  // none: byte order
  bool Desc;
  std::int32_t Compare(const std::uint8_t* A, const std::uint8_t* B) const {
    std::int32_t r = 0;
    if (Weights != nullptr) {
      for (std::size_t i = 0; i < KeySize && r == 0; ++i)
        r = std::int32_t{Weights[A[i]]} - std::int32_t{Weights[B[i]]};
    } else {
      r = qd::ntx::CompareKeyBytes(A, B, KeySize);
    }
    return Desc ? -r : r;
  }
  static std::int32_t Call(const void* Self, const std::uint8_t* A, const std::uint8_t* B) {
    return static_cast<const TOrder*>(Self)->Compare(A, B);
  }
};

using Rows = std::vector<std::pair<std::uint32_t, std::string>>;

// Keys of lengths around KeySize over the bytes Alphabet, from Stems distinct stems.
std::vector<std::string> Keys(std::size_t Count, std::size_t KeySize, const std::string& Alphabet,
                              int Stems, unsigned Seed) {
  std::mt19937 rng(Seed);
  std::vector<std::string> stems;
  for (int s = 0; s < Stems; ++s) {
    std::string k;
    for (std::size_t i = 0; i < KeySize; ++i) k += Alphabet[rng() % Alphabet.size()];
    stems.push_back(k);
  }
  std::vector<std::string> out;
  for (std::size_t n = 0; n < Count; ++n) {
    std::string k = stems[rng() % stems.size()];
    // Some keys differ from their stem in the last byte only, some are cut short or too long.
    if (rng() % 3 == 0) k.back() = Alphabet[rng() % Alphabet.size()];
    if (rng() % 7 == 0) k.resize(rng() % (KeySize + 1));
    if (rng() % 11 == 0) k += Alphabet[rng() % Alphabet.size()];
    out.push_back(k);
  }
  return out;
}

Rows ThroughPresorter(const std::vector<std::string>& Keys, const TOrder& Order) {
  TQdRedBlackTreeSorter sorter(
      static_cast<std::uint32_t>(Keys.size()), static_cast<std::uint16_t>(Order.KeySize),
      [&](TObject*, const std::uint8_t* A, const std::uint8_t* B, std::uint16_t,
          std::int32_t& R) { R = Order.Compare(A + 8, B + 8); },
      {}, {}, false, 0, {}, 0, false, nullptr, {}, 4096, 0);
  sorter.SetKeyOrder(&TOrder::Call, &Order);
  const auto order = [&](const std::uint8_t* A, const std::uint8_t* B) {
    return Order.Compare(A, B);
  };
  for (std::size_t n = 0; n < Keys.size(); ++n)
    sorter.AddByKeyOrder(0, static_cast<std::uint32_t>(n + 1),
                         qd::Bytes(reinterpret_cast<const std::uint8_t*>(Keys[n].data()),
                                   Keys[n].size()),
                         order);
  sorter.Sort();
  Rows out;
  if (sorter.FirstSortItem()) return out;
  do {
    const std::uint8_t* item = sorter.GetCurrentSortItem();
    out.emplace_back(qd::LoadU32LE(qd::Bytes(item, 8), 4),
                     std::string(reinterpret_cast<const char*>(item + 8), Order.KeySize));
  } while (!sorter.NextSortItem());
  return out;
}

Rows ThroughBatch(const std::vector<std::string>& Keys, const TOrder& Order) {
  TQdNTXKeyBatch batch(static_cast<std::uint32_t>(Keys.size()),
                       static_cast<std::uint16_t>(Order.KeySize), Order.Weights == nullptr,
                       Order.Desc, &TOrder::Call, &Order);
  for (std::size_t n = 0; n < Keys.size(); ++n)
    batch.Add(static_cast<std::uint32_t>(n + 1),
              reinterpret_cast<const std::uint8_t*>(Keys[n].data()), Keys[n].size());
  batch.Sort();
  Rows out;
  for (const std::uint8_t* row : batch.Rows())
    out.emplace_back(qd::LoadU32LE(qd::Bytes(row, 4)),
                     std::string(reinterpret_cast<const char*>(row + 4), Order.KeySize));
  return out;
}

}  // namespace

TEST(NTXKeyBatch, WalksItsKeysAsTheRedBlackPresorter) {
  // A collation whose weights all differ, none in byte order.
  std::array<std::uint8_t, 256> shuffled{};
  for (std::size_t b = 0; b < shuffled.size(); ++b)
    shuffled[b] = static_cast<std::uint8_t>((b * 37 + 11) & 0xFF);
  const std::string digits = "0123456789 ";
  const std::string bytes = std::string("\x01\x7F\x80\xFE\xFF" "Aa ", 8);
  const std::string nuls = std::string("\0\0AB\x90", 5);
  const struct {
    const char* what;
    std::size_t keySize;
    const std::string& alphabet;
    const std::uint8_t* weights;
    bool desc;
    int stems;  // few: long runs of keys alike in their first eight bytes
  } rows[] = {
      {"14 bytes of digits", 14, digits, nullptr, false, 40},
      {"14 bytes of digits, descending", 14, digits, nullptr, true, 40},
      {"14 bytes of digits, short runs", 14, digits, nullptr, false, 2000},
      {"14 bytes of digits, short runs, descending", 14, digits, nullptr, true, 2000},
      {"8 bytes above 127", 8, bytes, nullptr, false, 40},
      {"16 bytes above 127, descending", 16, bytes, nullptr, true, 40},
      {"NULs end the order", 12, nuls, nullptr, false, 40},
      {"NULs end the order, descending", 12, nuls, nullptr, true, 40},
      {"5 bytes", 5, bytes, nullptr, false, 40},
      {"20 bytes", 20, bytes, nullptr, true, 40},
      {"distinct weights", 14, bytes, shuffled.data(), false, 40},
      {"distinct weights over NULs, descending", 12, nuls, shuffled.data(), true, 40},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    const TOrder order{r.keySize, r.weights, r.desc};
    const auto keys = Keys(3000, r.keySize, r.alphabet, r.stems, static_cast<unsigned>(r.keySize));
    const Rows expected = ThroughPresorter(keys, order);
    ASSERT_EQ(expected.size(), keys.size());
    EXPECT_TRUE(ThroughBatch(keys, order) == expected);
  }
}

TEST(NTXKeyBatch, AClearedBatchSortsItsNewKeysAlone) {
  // A NUL in one batch must not leave the next one without its word order, nor its rows.
  const TOrder order{10, nullptr, false};
  TQdNTXKeyBatch batch(4, 10, true, false, &TOrder::Call, &order);
  const auto add = [&](std::uint32_t RecNo, const std::string& Key) {
    batch.Add(RecNo, reinterpret_cast<const std::uint8_t*>(Key.data()), Key.size());
  };
  add(1, std::string("B\0", 2));
  add(2, "A");
  batch.Sort();
  ASSERT_EQ(batch.Rows().size(), 2u);
  EXPECT_EQ(qd::LoadU32LE(qd::Bytes(batch.Rows()[0], 4)), 2u);
  batch.Clear();
  add(3, "ZZZZZZZZZZ");
  add(4, "ZZZZZZZZZY");
  add(5, "Z");
  batch.Sort();
  std::vector<std::uint32_t> recNos;
  for (const std::uint8_t* row : batch.Rows()) recNos.push_back(qd::LoadU32LE(qd::Bytes(row, 4)));
  EXPECT_EQ(recNos, (std::vector<std::uint32_t>{5, 4, 3}));
}
