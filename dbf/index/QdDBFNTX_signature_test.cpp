// The signature of a new NTX file: bit 0 set whenever the index has a FOR condition, since
// other readers take the condition only then; without one the version decides.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbf/index/QdDBFNTX_testing.h"

using namespace ntx_test;
using namespace qd::ntx;

TEST(NTXSignature, AnEmptyIndexWithAForConditionHasSignatureSeven) {
  // The header's first 22 bytes, worked out from the format: signature, version 1, root at
  // 1024, no free page, item size 18, key size 10, no decimals, 50 items a page, half 25.
  const auto head = [](std::uint8_t Signature) {
    return std::vector<std::uint8_t>{Signature, 0, 1, 0,  0,  4, 0, 0, 0,  0, 0,
                                     0,         18, 0, 10, 0, 0, 0, 50, 0, 25, 0};
  };
  const struct {
    TCLIPPER_VERSION version;
    const char* for_expr;
    std::uint8_t signature;
  } rows[] = {
      {v500, "flag", 7}, {v501, "flag", 7}, {v520, "flag", 7},
      {v500, "", 6},     {v501, "", 6},     {v530, "", 7},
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
    EXPECT_EQ(std::vector<std::uint8_t>(b.begin(), b.begin() + 22), head(r.signature));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[282])), r.for_expr);
  }
}
