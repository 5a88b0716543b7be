#include "dbf/table/QdDBFDataSet_crypt.h"

#include "platform/rtl/Exceptions.h"

namespace {

// Overwrites the secret before its memory is released.
void Wipe(AnsiString& s) {
  qd::os::WipeBytes(s.data(), s.size());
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
  key_.reset();  // the next activation keys from the new password
}

void TQdDBFCrypt::MakeState() {
  if (method_ == cmNone) return;
  if (!key_) {
    key_ = std::make_unique<qd::os::TCipherKey>(password_);
    Wipe(password_);
  }
  cipher_ = std::make_unique<qd::os::TStreamCipher>(
      method_ == cmGost ? qd::os::TCipherKind::Gost : qd::os::TCipherKind::Xor, *key_);
}

qd::os::TStreamCipher* TQdDBFCrypt::BuiltIn() {
  // A method chosen after activation (from cmNone) gets its state at first use, so bytes are
  // never handed on as enciphered that were not.
  if (!cipher_ && method_ != cmNone) MakeState();
  return cipher_.get();
}

void TQdDBFCrypt::SetActive(bool Value) {
  if (Value == active_) return;
  active_ = Value;
  if (Value) {
    if (OnActivateCrypt)
      OnActivateCrypt(this);
    else
      MakeState();
  } else {
    if (OnDeactivateCrypt)
      OnDeactivateCrypt(this);
    else
      cipher_.reset();
  }
}

void TQdDBFCrypt::DecryptBuffer(std::uint32_t Context, std::uint8_t* Buff, std::int32_t Size) {
  if (OnDecrypt) {
    OnDecrypt(this, Context, Buff, Size);
    return;
  }
  if (Size <= 0) return;
  if (qd::os::TStreamCipher* c = BuiltIn()) c->Apply(Context, Buff, static_cast<std::size_t>(Size));
}

void TQdDBFCrypt::EncryptBuffer(std::uint32_t Context, std::uint8_t* Buff, std::int32_t Size) {
  if (OnEncrypt) {
    OnEncrypt(this, Context, Buff, Size);
    return;
  }
  if (Size <= 0) return;
  if (qd::os::TStreamCipher* c = BuiltIn()) c->Apply(Context, Buff, static_cast<std::size_t>(Size));
}
