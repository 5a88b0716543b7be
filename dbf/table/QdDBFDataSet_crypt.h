// TQdDBFCrypt: a table's encryption settings, published as its Crypt property.
//
// When Active, every reader of record, memo and index-page bytes calls DecryptBuffer right
// after the read and every writer calls EncryptBuffer right before the write (callers test
// Active themselves). The cipher is the application's, through OnEncrypt and OnDecrypt: the
// system has no cipher of its own, so a built-in method (cmXOR, cmGost) without both events is
// refused at activation and at use rather than storing plain bytes under an "encrypted" mark.
//
// The Password is a secret: it is kept only in memory, never streamed with the form's stored
// settings, never logged and never part of a message; it is wiped when the object goes.
// The owning table is referenced, not owned.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/db/Classes.h"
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
  // A built-in method is selected but no event would do its work.
  bool MissingCipher(const TOnCrypt& handler) const { return method_ != cmNone && !handler; }
  [[noreturn]] void RaiseNoCipher() const;

  TObject* table_;
  bool active_ = false;
  TCryptMethod method_ = cmNone;
  AnsiString password_;
};
