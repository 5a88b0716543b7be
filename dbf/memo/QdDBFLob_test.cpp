// The memo layouts over an in-memory storage: new headers byte for byte, where values go, the
// dBASE IV free chain, FoxPro's next free block, and damaged files raising the read-block error.
#include "dbf/memo/QdDBFLob.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/os/Streams.h"
#include "platform/rtl/Bytes.h"

using namespace qd::lob;

namespace {

using Bytes = std::vector<std::uint8_t>;

const char* const kReadBlockError = "TQdSmartDBF: Lob stream read block error!";

// An open in-memory storage holding the bytes.
struct Memo {
  TProxyStream s;
  explicit Memo(const Bytes& b) {
    s.SetProxyStreamType(pstInnerStream);
    s.CreateProxyStream();
    if (!b.empty()) s.Write(b.data(), static_cast<std::int32_t>(b.size()));
  }
  Bytes All() {
    TMemoryStream* m = s.InnerStream();
    return Bytes(m->Memory(), m->Memory() + m->Size());
  }
};

Bytes Of(const std::string& s) { return Bytes(s.begin(), s.end()); }

std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "(no exception)";
}

// A dBASE IV file with block size B: header (first free block Next) and room for Blocks blocks.
Bytes DBase4File(std::uint32_t B, std::uint32_t Next, std::uint32_t Blocks) {
  Bytes b(static_cast<std::size_t>(B) * Blocks, 0);
  if (b.size() < kHeaderSize) b.resize(kHeaderSize, 0);
  qd::StoreLE<std::uint32_t>(b, 0, Next);
  qd::StoreLE<std::uint16_t>(b, 20, static_cast<std::uint16_t>(B));
  return b;
}

Bytes FoxFile(std::uint32_t B, std::uint32_t Next) {
  Bytes b(kHeaderSize, 0);
  qd::StoreBE<std::uint32_t>(b, 0, Next);
  qd::StoreBE<std::uint32_t>(b, 4, B);
  return b;
}

}  // namespace

TEST(LobHeaderTest, NewHeadersHoldTheLayoutsFields) {
  EXPECT_EQ(NewHeader(TLobLayout::DBase3, 512), Of("This is Lob!"));
  const Bytes d4 = NewHeader(TLobLayout::DBase4, 512);
  ASSERT_EQ(d4.size(), 512u);
  EXPECT_EQ(qd::LoadU32LE(d4, 0), 1u);
  EXPECT_EQ(qd::LoadU32LE(d4, 4), 0u);
  EXPECT_EQ(qd::LoadU16LE(d4, 20), 512u);
  const Bytes fox = NewHeader(TLobLayout::FoxPro, 512);
  EXPECT_EQ(Bytes(fox.begin(), fox.begin() + 8), (Bytes{0, 0, 0, 1, 0, 0, 2, 0}));
  // Blocks smaller than the header: the first value goes past it.
  EXPECT_EQ(qd::LoadU32LE(NewHeader(TLobLayout::DBase4, 128), 0), 4u);
  EXPECT_EQ(qd::LoadU32BE(NewHeader(TLobLayout::FoxPro, 128), 0), 4u);
  EXPECT_THROW(NewHeader(TLobLayout::DBase4, 64), ERangeError);
  EXPECT_TRUE(NewHeader(TLobLayout::None, 512).empty());
  const struct {
    std::uint8_t byte;
    bool vfp;
    TLobLayout layout;
  } rows[] = {{0x83, false, TLobLayout::DBase3}, {0x8B, false, TLobLayout::DBase4},
              {0x8C, false, TLobLayout::DBase4}, {0xF5, false, TLobLayout::FoxPro},
              {0x30, true, TLobLayout::FoxPro},  {0x30, false, TLobLayout::None},
              {0x8E, false, TLobLayout::None},   {0x7B, false, TLobLayout::None},
              {0x03, false, TLobLayout::None}};
  for (const auto& r : rows) EXPECT_EQ(LayoutOf(r.byte, r.vfp), r.layout) << int(r.byte);
}

TEST(LobDBase3Test, ValuesAreAppendedAtTheNextBlockAndReadToTheEndMark) {
  Memo m(NewHeader(TLobLayout::DBase3, 512));
  TLobFile f(m.s, TLobLayout::DBase3);
  Bytes a = Of("first");
  EXPECT_EQ(f.Write(TLobForm::Text, a, 0, {}), 1u);
  Bytes expect = Of("This is Lob!");
  expect.resize(512, 0);
  for (char c : std::string("first\x1A\x1A")) expect.push_back(static_cast<std::uint8_t>(c));
  EXPECT_EQ(m.All(), expect);
  Bytes b = Of("second");
  EXPECT_EQ(f.Write(TLobForm::Text, b, 0, {}), 2u);
  EXPECT_EQ(m.All().size(), 1024u + 8u);
  EXPECT_EQ(f.Read(TLobForm::Text, 1, {}), Of("first"));
  EXPECT_EQ(f.Read(TLobForm::Text, 2, {}), Of("second"));

  // Sized values: a u32 length first, at a block or at the byte offset itself.
  Bytes c = Of("xyz");
  const std::uint32_t at = f.Write(TLobForm::SizedAtOffset, c, 0, {});
  EXPECT_EQ(at, 1032u);
  EXPECT_EQ(f.Read(TLobForm::SizedAtOffset, at, {}), Of("xyz"));
  Bytes d = Of("block");
  EXPECT_EQ(f.Write(TLobForm::Sized, d, 0, {}), 3u);
  EXPECT_EQ(f.Read(TLobForm::Sized, 3, {}), Of("block"));
}

TEST(LobDBase3Test, TextWithoutEndMarkReadsToTheEndOfTheFile) {
  Bytes file = Of("This is Lob!");
  file.resize(512, 0);
  const std::string text(700, 'q');
  file.insert(file.end(), text.begin(), text.end());
  Memo m(file);
  EXPECT_EQ(TLobFile(m.s, TLobLayout::DBase3).Read(TLobForm::Text, 1, {}), Of(text));
}

TEST(LobDBase4Test, ReleasedRunsAreReusedFirstFitAndSplit) {
  Memo m(NewHeader(TLobLayout::DBase4, 512));
  TLobFile f(m.s, TLobLayout::DBase4);
  Bytes big(600, 'b');
  EXPECT_EQ(f.Write(TLobForm::Block, big, 0, {}), 1u);  // 608 bytes: 2 blocks
  Bytes file = m.All();
  ASSERT_EQ(file.size(), 1536u);
  EXPECT_EQ(qd::LoadU32LE(file, 0), 3u);
  EXPECT_EQ(Bytes(file.begin() + 512, file.begin() + 520), (Bytes{0xFF, 0xFF, 0x08, 0x00, 0x60, 0x02, 0, 0}));
  EXPECT_EQ(f.Read(TLobForm::Block, 1, {}), big);

  ASSERT_TRUE(f.Release(1));
  file = m.All();
  EXPECT_EQ(qd::LoadU32LE(file, 0), 1u);    // the header names the released run
  EXPECT_EQ(qd::LoadU32LE(file, 512), 3u);  // which chains on to the old head
  EXPECT_EQ(qd::LoadU32LE(file, 516), 2u);  // and counts 2 blocks

  Bytes small(100, 's');
  EXPECT_EQ(f.Write(TLobForm::Block, small, 0, {}), 1u);
  file = m.All();
  EXPECT_EQ(qd::LoadU32LE(file, 0), 2u);     // the rest of the run, one block,
  EXPECT_EQ(qd::LoadU32LE(file, 1024), 3u);  // still chained on
  EXPECT_EQ(qd::LoadU32LE(file, 1028), 1u);
  EXPECT_EQ(f.Read(TLobForm::Block, 1, {}), small);

  // A value that fits no run goes where the chain reaches the end of the file.
  EXPECT_EQ(f.Write(TLobForm::Block, big, 0, {}), 3u);
  EXPECT_EQ(qd::LoadU32LE(m.All(), 1024), 5u);
  // A run of exactly the size is taken whole.
  Bytes one(10, 'o');
  EXPECT_EQ(f.Write(TLobForm::Block, one, 0, {}), 2u);
  EXPECT_EQ(qd::LoadU32LE(m.All(), 0), 5u);

  // A block that holds no value is not released.
  const Bytes before = m.All();
  EXPECT_FALSE(f.Release(4));
  EXPECT_EQ(m.All(), before);
}

TEST(LobDBase4Test, SmallBlocksStartPastTheHeaderAndAreCiphered) {
  Memo m(NewHeader(TLobLayout::DBase4, 128));
  TLobFile f(m.s, TLobLayout::DBase4);
  std::vector<std::uint32_t> contexts;
  const TLobCipher add = [&](std::uint32_t ctx, std::uint8_t* b, std::int32_t n) {
    contexts.push_back(ctx);
    for (std::int32_t i = 0; i < n; ++i) ++b[i];
  };
  const TLobCipher sub = [](std::uint32_t, std::uint8_t* b, std::int32_t n) {
    for (std::int32_t i = 0; i < n; ++i) --b[i];
  };
  Bytes v = Of("abc");
  EXPECT_EQ(f.Write(TLobForm::Block, v, 0, add), 4u);
  EXPECT_EQ(contexts, std::vector<std::uint32_t>{512});
  const Bytes file = m.All();
  EXPECT_EQ(qd::LoadU16LE(file, 20), 128u);
  EXPECT_EQ(file[520], 'b');  // on disk enciphered
  EXPECT_EQ(f.Read(TLobForm::Block, 4, sub), Of("abc"));
}

TEST(LobFoxProTest, NextFreeBlockAdvancesByTheValuesBlocks) {
  // A file another program made with 64-byte blocks: the next free block is 8.
  Memo m(FoxFile(64, 8));
  TLobFile f(m.s, TLobLayout::FoxPro);
  EXPECT_EQ(f.BlockSize(), 64u);
  Bytes v(100, 'v');
  EXPECT_EQ(f.Write(TLobForm::Block, v, 1, {}), 8u);
  const Bytes file = m.All();
  EXPECT_EQ(qd::LoadU32BE(file, 0), 10u);
  ASSERT_EQ(file.size(), 640u);
  EXPECT_EQ(Bytes(file.begin() + 512, file.begin() + 520), (Bytes{0, 0, 0, 1, 0, 0, 0, 100}));
  EXPECT_EQ(f.Read(TLobForm::Block, 8, {}), v);

  // In place: a value of the same size keeps its blocks.
  Bytes w(100, 'w');
  f.Rewrite(TLobForm::Block, 8, w, 1, {});
  EXPECT_EQ(f.Read(TLobForm::Block, 8, {}), w);
  EXPECT_EQ(qd::LoadU32BE(m.All(), 0), 10u);
  Bytes huge(300, 'h');
  EXPECT_EQ(MessageOf([&] { f.Rewrite(TLobForm::Block, 8, huge, 1, {}); }), kReadBlockError);
}

TEST(LobDamageTest, DamagedFilesRaiseTheReadBlockError) {
  const auto dbase4_value = [](std::uint32_t sig, std::uint32_t total) {
    Bytes b = DBase4File(512, 3, 2);
    qd::StoreLE<std::uint32_t>(b, 512, sig);
    qd::StoreLE<std::uint32_t>(b, 516, total);
    return b;
  };
  const auto fox_value = [](std::uint32_t type, std::uint32_t len) {
    Bytes b = FoxFile(512, 2);
    b.resize(1024, 0);
    qd::StoreBE<std::uint32_t>(b, 512, type);
    qd::StoreBE<std::uint32_t>(b, 516, len);
    return b;
  };
  Bytes zero_block = DBase4File(512, 3, 2);
  qd::StoreLE<std::uint16_t>(zero_block, 20, 0);
  Bytes sized = Of("This is Lob!");
  sized.resize(516, 0);
  qd::StoreLE<std::uint32_t>(sized, 512, 1000);
  const struct {
    const char* what;
    Bytes file;
    TLobLayout layout;
    TLobForm form;
    std::uint32_t ref;
  } rows[] = {
      {"no signature", dbase4_value(0x12345678, 20), TLobLayout::DBase4, TLobForm::Block, 1},
      {"length below 8", dbase4_value(kDBase4Signature, 7), TLobLayout::DBase4, TLobForm::Block, 1},
      {"length past the end", dbase4_value(kDBase4Signature, 513), TLobLayout::DBase4, TLobForm::Block, 1},
      {"reference past the end", dbase4_value(kDBase4Signature, 20), TLobLayout::DBase4, TLobForm::Block, 9},
      {"reference to the header", dbase4_value(kDBase4Signature, 20), TLobLayout::DBase4, TLobForm::Block, 0},
      {"huge reference", dbase4_value(kDBase4Signature, 20), TLobLayout::DBase4, TLobForm::Block, 0xFFFFFFFF},
      {"block size 0", zero_block, TLobLayout::DBase4, TLobForm::Block, 1},
      {"header cut short", Bytes(10, 0), TLobLayout::DBase4, TLobForm::Block, 1},
      {"fox type 2", fox_value(2, 4), TLobLayout::FoxPro, TLobForm::Block, 1},
      {"fox length past the end", fox_value(1, 505), TLobLayout::FoxPro, TLobForm::Block, 1},
      {"sized length past the end", sized, TLobLayout::DBase3, TLobForm::Sized, 1},
      {"sized offset past the end", sized, TLobLayout::DBase3, TLobForm::SizedAtOffset, 4000},
      {"text past the end", sized, TLobLayout::DBase3, TLobForm::Text, 5},
  };
  for (const auto& r : rows) {
    Memo m(r.file);
    EXPECT_EQ(MessageOf([&] { TLobFile(m.s, r.layout).Read(r.form, r.ref, {}); }), kReadBlockError)
        << r.what;
  }
}

TEST(LobDamageTest, AFreeChainThatLoopsEndsInTheReadBlockError) {
  // Block 1 is a run of 1 that names itself: a walk for 2 blocks would never end.
  Bytes file = DBase4File(512, 1, 3);
  qd::StoreLE<std::uint32_t>(file, 512, 1);
  qd::StoreLE<std::uint32_t>(file, 516, 1);
  Memo m(file);
  Bytes v(600, 'x');
  EXPECT_EQ(MessageOf([&] { TLobFile(m.s, TLobLayout::DBase4).Write(TLobForm::Block, v, 0, {}); }),
            kReadBlockError);
  EXPECT_EQ(m.All(), file);  // nothing written
  // A free block far past the end of the file (a damaged header) is not written to.
  for (TLobLayout layout : {TLobLayout::DBase4, TLobLayout::FoxPro}) {
    Bytes far = layout == TLobLayout::FoxPro ? FoxFile(512, 0x54686973) : DBase4File(512, 0x54686973, 1);
    Memo f(far);
    EXPECT_EQ(MessageOf([&] { TLobFile(f.s, layout).Write(TLobForm::Block, v, 0, {}); }), kReadBlockError);
    EXPECT_EQ(f.All(), far);
  }
  // A run that names a block inside the header is damage too.
  qd::StoreLE<std::uint32_t>(file, 512, 0);
  Memo z(file);
  EXPECT_EQ(MessageOf([&] { TLobFile(z.s, TLobLayout::DBase4).Write(TLobForm::Block, v, 0, {}); }),
            kReadBlockError);
}
