#include "dbf/table/QdDBFDataSet_crypt.h"

#include "platform/rtl/Exceptions.h"

namespace {

// Overwrites the secret before its memory is released.
void Wipe(AnsiString& s) {
  volatile char* p = s.data();
  for (std::size_t i = 0; i < s.size(); ++i) p[i] = 0;
  s.clear();
}

}  // namespace

TQdDBFCrypt::~TQdDBFCrypt() {
  try {
    SetActive(false);
  } catch (...) {
    // A deactivation handler that raises must not escape a destructor.
  }
  Wipe(password_);
}

void TQdDBFCrypt::SetPassword(const AnsiString& Value) {
  Wipe(password_);
  password_ = Value;
}

void TQdDBFCrypt::RaiseNoCipher() const {
  throw Exception("TQdDBFCrypt: CryptMethod needs OnEncrypt and OnDecrypt handlers!");
}

void TQdDBFCrypt::SetActive(bool Value) {
  if (Value == active_) return;
  if (Value) {
    if (MissingCipher(OnEncrypt) || MissingCipher(OnDecrypt)) RaiseNoCipher();
    active_ = true;
    // The built-in methods have no state of their own to make: the events are the cipher.
    if (OnActivateCrypt) OnActivateCrypt(this);
  } else {
    active_ = false;
    if (OnDeactivateCrypt) OnDeactivateCrypt(this);
  }
}

void TQdDBFCrypt::DecryptBuffer(std::uint32_t Context, std::uint8_t* Buff, std::int32_t Size) {
  if (OnDecrypt) {
    OnDecrypt(this, Context, Buff, Size);
    return;
  }
  // The method may have been changed since activation; never hand back bytes as deciphered
  // that were not.
  if (MissingCipher(OnDecrypt)) RaiseNoCipher();
}

void TQdDBFCrypt::EncryptBuffer(std::uint32_t Context, std::uint8_t* Buff, std::int32_t Size) {
  if (OnEncrypt) {
    OnEncrypt(this, Context, Buff, Size);
    return;
  }
  if (MissingCipher(OnEncrypt)) RaiseNoCipher();
}
