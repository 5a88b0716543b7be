/*
 * Wraps libgcrypt: a password is stretched into a 32-byte key, a cipher handle is opened and keyed
 * from it, and each Apply loads a fresh counter or nonce before running that handle over the
 * buffer. Both constructors start the library before their first real call into it. A nonzero
 * library code at any step becomes an exception through Refused.
 */
#include "platform/os/Cipher.h"

#include <gcrypt.h>

#include <mutex>

#include "platform/rtl/Exceptions.h"

namespace qd::os {

namespace {

// A fixed salt: the file formats have no room for one of their own, and the key is only as
// strong as the password either way. Not a secret.
constexpr char kSalt[] = "QdDBF table cipher key";
// Part of the key's definition: another count gives another key for the same password, and data
// already enciphered no longer reads back.
constexpr unsigned long kIterations = 20000;

// The version check also initialises the library, so it must come first. If it throws, the
// once-flag stays unset and the next caller tries again.
void InitLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (gcry_check_version(GCRYPT_VERSION) == nullptr)
      throw Exception("The cryptographic library is older than the one this program was built with");
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  });
}

[[noreturn]] void Refused(gcry_error_t err) {
  throw Exception(AnsiString("Cipher error: ") + gcry_strerror(err));
}

}  // namespace

void WipeBytes(void* Data, std::size_t Size) {
  volatile auto* p = static_cast<volatile std::uint8_t*>(Data);
  for (std::size_t i = 0; i < Size; ++i) p[i] = 0;
}

TCipherKey::TCipherKey(const AnsiString& Password) {
  InitLibrary();
  const gcry_error_t err =
      gcry_kdf_derive(Password.data(), Password.size(), GCRY_KDF_PBKDF2, GCRY_MD_SHA256, kSalt,
                      sizeof kSalt - 1, kIterations, key_.size(), key_.data());
  if (err != 0) Refused(err);
}

TCipherKey::~TCipherKey() { WipeBytes(key_.data(), key_.size()); }

struct TStreamCipher::Handle {
  gcry_cipher_hd_t hd = nullptr;
  ~Handle() {
    if (hd != nullptr) gcry_cipher_close(hd);  // the library wipes its key schedule
  }
};

TStreamCipher::TStreamCipher(TCipherKind Kind, const TCipherKey& Key)
    : kind_(Kind), handle_(std::make_unique<Handle>()) {
  InitLibrary();
  const int algo = Kind == TCipherKind::Gost ? GCRY_CIPHER_GOST28147 : GCRY_CIPHER_CHACHA20;
  const int mode = Kind == TCipherKind::Gost ? GCRY_CIPHER_MODE_CTR : GCRY_CIPHER_MODE_STREAM;
  gcry_error_t err = gcry_cipher_open(&handle_->hd, algo, mode, 0);
  // The handle keeps its own key schedule, so Key need not outlive the cipher.
  if (err == 0) err = gcry_cipher_setkey(handle_->hd, Key.Data(), TCipherKey::kSize);
  if (err != 0) Refused(err);
}

TStreamCipher::~TStreamCipher() = default;

void TStreamCipher::Apply(std::uint32_t Context, std::uint8_t* Buff, std::size_t Size) {
  if (Size == 0) return;
  std::uint8_t iv[8] = {};
  gcry_error_t err = 0;
  if (kind_ == TCipherKind::Gost) {
    // The counter's high half is the context, its low half counts the blocks of the piece.
    iv[0] = static_cast<std::uint8_t>(Context >> 24);
    // Context 7 gives 00 00 00 07 00 00 00 00, and the second 8-byte block uses 00 00 00 07 00 00
    // 00 01.
    iv[1] = static_cast<std::uint8_t>(Context >> 16);
    iv[2] = static_cast<std::uint8_t>(Context >> 8);
    iv[3] = static_cast<std::uint8_t>(Context);
    err = gcry_cipher_setctr(handle_->hd, iv, sizeof iv);
  } else {
    // Low byte first here: context 7 gives 07 00 00 00, then four zero bytes.
    iv[0] = static_cast<std::uint8_t>(Context);
    iv[1] = static_cast<std::uint8_t>(Context >> 8);
    iv[2] = static_cast<std::uint8_t>(Context >> 16);
    iv[3] = static_cast<std::uint8_t>(Context >> 24);
    err = gcry_cipher_setiv(handle_->hd, iv, sizeof iv);
  }
  // A null input of length 0 means in place.
  if (err == 0) err = gcry_cipher_encrypt(handle_->hd, Buff, Size, nullptr, 0);
  if (err != 0) Refused(err);
}

}  // namespace qd::os
