// The stream ciphers: each reads back what it wrote, keeps the size, depends on the context
// and on the password, and a wrong password gives other bytes rather than an error.
#include "platform/os/Cipher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using qd::os::TCipherKey;
using qd::os::TCipherKind;
using qd::os::TStreamCipher;

namespace {

std::vector<std::uint8_t> Apply(TCipherKind Kind, const char* Password, std::uint32_t Context,
                                std::vector<std::uint8_t> Bytes) {
  const TCipherKey key(Password);
  TStreamCipher c(Kind, key);
  c.Apply(Context, Bytes.data(), Bytes.size());
  return Bytes;
}

}  // namespace

TEST(CipherTest, EachKindReadsBackAndDependsOnContextAndPassword) {
  const std::string text = "Plain text that repeats. Plain text that repeats. 12345";
  const std::vector<std::uint8_t> plain(text.begin(), text.end());
  for (TCipherKind kind : {TCipherKind::Xor, TCipherKind::Gost}) {
    SCOPED_TRACE(int(kind));
    const auto at7 = Apply(kind, "pass word", 7, plain);
    ASSERT_EQ(at7.size(), plain.size());
    EXPECT_NE(at7, plain);
    EXPECT_EQ(std::string(at7.begin(), at7.end()).find("Plain"), std::string::npos);
    EXPECT_EQ(Apply(kind, "pass word", 7, at7), plain);
    EXPECT_NE(Apply(kind, "pass word", 8, plain), at7);   // another record, block or page
    EXPECT_NE(Apply(kind, "pass wore", 7, plain), at7);   // another password
    EXPECT_NE(Apply(kind, "pass wore", 7, at7), plain);   // a wrong password: other bytes
    // The same context gives the same bytes: a piece is read alone.
    EXPECT_EQ(Apply(kind, "pass word", 7, plain), at7);
    // The byte stream of one piece does not repeat per block of the cipher.
    const auto zeros = Apply(kind, "pass word", 1, std::vector<std::uint8_t>(64, 0));
    EXPECT_NE(std::vector<std::uint8_t>(zeros.begin(), zeros.begin() + 8),
              std::vector<std::uint8_t>(zeros.begin() + 8, zeros.begin() + 16));
  }
  EXPECT_NE(Apply(TCipherKind::Xor, "k", 1, plain), Apply(TCipherKind::Gost, "k", 1, plain));
}
