// The table ciphers behind the system's narrow door: two stream ciphers of the system's
// cryptographic library, keyed from a password by PBKDF2.
//
// TCipherKey is the key made from a password (the password itself is not kept). A
// TStreamCipher enciphers and deciphers in place with the same call: it XORs the bytes with a
// key stream that depends on the key and on a 32-bit context (a record number, the byte
// position of a memo block or an index page), so equal plain bytes at different places differ
// on disk and every piece can be read alone. The size never changes. Gost: GOST 28147-89 in
// counter mode, the context in the counter's high half. Xor: the ChaCha20 key stream with the
// context as nonce. Key bytes are wiped when their object goes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/rtl/AnsiString.h"

namespace qd::os {

enum class TCipherKind : std::uint8_t { Xor, Gost };

class TCipherKey {
 public:
  static constexpr std::size_t kSize = 32;
  // Derives the key; Password is read, not kept. Raises when the library refuses.
  explicit TCipherKey(const AnsiString& Password);
  ~TCipherKey();
  TCipherKey(const TCipherKey&) = delete;
  TCipherKey& operator=(const TCipherKey&) = delete;
  const std::uint8_t* Data() const { return key_.data(); }

 private:
  std::array<std::uint8_t, kSize> key_{};
};

class TStreamCipher {
 public:
  TStreamCipher(TCipherKind Kind, const TCipherKey& Key);
  ~TStreamCipher();
  TStreamCipher(const TStreamCipher&) = delete;
  TStreamCipher& operator=(const TStreamCipher&) = delete;
  // XORs Size bytes with the key stream of Context: enciphers plain bytes, deciphers
  // enciphered ones.
  void Apply(std::uint32_t Context, std::uint8_t* Buff, std::size_t Size);

 private:
  struct Handle;
  TCipherKind kind_;
  std::unique_ptr<Handle> handle_;
};

// Overwrites Size bytes so that the compiler cannot drop the stores.
void WipeBytes(void* Data, std::size_t Size);

}  // namespace qd::os
