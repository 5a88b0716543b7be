// TQdDBFCrypt: a table's encryption settings, published as its Crypt property.
//
// When Active, every reader of record, memo and index-page bytes calls DecryptBuffer right
// after the read and every writer calls EncryptBuffer right before the write (callers test
// Active themselves). The cipher is the application's, through OnEncrypt and OnDecrypt, or a
// built-in method: cmGost (GOST 28147-89 in counter mode) or cmXOR (a key stream XORed with
// the bytes), both keyed from Password by PBKDF2, with the caller's context (record number,
// block or page position) in the counter. The size of the bytes never changes, and a wrong
// password reads other bytes rather than an error.
//
// The Password is a secret: it is kept only in memory until the key is made from it at
// activation, then wiped (Password() reads empty from then on; the key made serves later
// activations until a new Password is set). It is never streamed with the form's stored
// settings, never logged and never part of a message. The owning table is referenced, not
// owned.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/db/Classes.h"
#include "platform/os/Cipher.h"
#include "platform/rtl/AnsiString.h"

enum TCryptMethod : std::uint8_t { cmNone, cmXOR, cmGost };

using TNotifyEvent = std::function<void(TObject* Sender)>;
// Buff holds Size bytes, changed in place; the enciphered bytes have the plain bytes' size.
using TOnCrypt =
    std::function<void(TObject* Sender, std::uint32_t Context, std::uint8_t* Buff, std::int32_t Size)>;

class TQdDBFCrypt : public TPersistent {
 public:
  explicit TQdDBFCrypt(TObject* Table = nullptr) : table_(Table) {}
  ~TQdDBFCrypt() override;
  TQdDBFCrypt(const TQdDBFCrypt&) = delete;
  TQdDBFCrypt& operator=(const TQdDBFCrypt&) = delete;

  bool Active() const { return active_; }
  void SetActive(bool Value);
  TCryptMethod CryptMethod() const { return method_; }
  void SetCryptMethod(TCryptMethod Value) { method_ = Value; }
  const AnsiString& Password() const { return password_; }
  void SetPassword(const AnsiString& Value);
  TObject* Table() const { return table_; }

  TNotifyEvent OnActivateCrypt;
  TNotifyEvent OnDeactivateCrypt;
  TOnCrypt OnEncrypt;
  TOnCrypt OnDecrypt;

  void DecryptBuffer(std::uint32_t Context, std::uint8_t* Buff, std::int32_t Size);
  void EncryptBuffer(std::uint32_t Context, std::uint8_t* Buff, std::int32_t Size);

 private:
  // The built-in state of the method: the key first (the password then goes), then the cipher.
  void MakeState();
  qd::os::TStreamCipher* BuiltIn();

  TObject* table_;
  bool active_ = false;
  TCryptMethod method_ = cmNone;
  AnsiString password_;
  std::unique_ptr<qd::os::TCipherKey> key_;
  std::unique_ptr<qd::os::TStreamCipher> cipher_;
};
