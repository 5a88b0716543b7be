// The signature of a new NTX file: bit 0 set whenever the index has a FOR condition, since
// other readers take the condition only then; without one the version decides.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "dbf/index/QdDBFNTX_testing.h"

using namespace ntx_test;
using namespace qd::ntx;

namespace {

// The first Count bytes of a file as hex pairs separated by blanks.
std::string Hex(const std::vector<std::uint8_t>& Bytes, std::size_t Count) {
  std::string out;
  for (std::size_t i = 0; i < Count && i < Bytes.size(); ++i) {
    char b[4];
    std::snprintf(b, sizeof b, i == 0 ? "%02x" : " %02x", Bytes[i]);
    out += b;
  }
  return out;
}

}  // namespace

TEST(NTXSignature, AnEmptyIndexWithAForConditionHasSignatureSeven) {
  const struct {
    TCLIPPER_VERSION version;
    const char* for_expr;
    const char* head;  // signature, version, root, free list, item size, key size, decimals,
                       // maximum and half of a 10-byte key
  } rows[] = {
      {v500, "flag", "07 00 01 00 00 04 00 00 00 00 00 00 12 00 0a 00 00 00 32 00 19 00"},
      {v501, "flag", "07 00 01 00 00 04 00 00 00 00 00 00 12 00 0a 00 00 00 32 00 19 00"},
      {v520, "flag", "07 00 01 00 00 04 00 00 00 00 00 00 12 00 0a 00 00 00 32 00 19 00"},
      {v500, "", "06 00 01 00 00 04 00 00 00 00 00 00 12 00 0a 00 00 00 32 00 19 00"},
      {v501, "", "06 00 01 00 00 04 00 00 00 00 00 00 12 00 0a 00 00 00 32 00 19 00"},
      {v530, "", "07 00 01 00 00 04 00 00 00 00 00 00 12 00 0a 00 00 00 32 00 19 00"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.version) + " FOR '" + r.for_expr + "'");
    TFakeHost host;
    auto* ix = static_cast<TQdNTXIndex*>(host.indexes->Add("x"));
    ix->SetNTXFileName("/some/dir/apolice.ntx");
    ix->DefineBag();
    auto* order = static_cast<TQdNTXOrder*>(ix->GetIndexOrder());
    order->SetClipperVer(r.version);
    const AnsiString forExpr = r.for_expr;
    order->OnCreateIndex = [&](TObject*, TIndexAttributes& a) {
      a.KeySize = 10;
      a.KeyExpression = "apolice";
      a.ForExpression = forExpr;
    };
    ASSERT_TRUE(ix->GetIndexBag()->CreateBag());
    ASSERT_TRUE(order->CreateOrder());
    const auto b = FileBytes(ix);
    ASSERT_EQ(b.size(), 2048u);
    EXPECT_EQ(Hex(b, 22), r.head);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[282])), r.for_expr);
  }
}
