// The memo and LOB file beside a DBF table (.dbt, .fpt): its three layouts, block allocation
// and reading and writing one value over the table's TProxyStream.
//
// Layouts: dBASE III (.dbt, 512-byte blocks, values appended, M text ended by 0x1A), dBASE IV
// (.dbt, a 512-byte header with the block size at offset 20 and a chain of free runs, values
// marked by FF FF 08 00 and their total length), FoxPro (.fpt, a big-endian header holding the
// next free block and the block size, values with a big-endian type and length).
//
// A memo file is outside input. Every number read from it is checked before it is used: the
// header's block size, a value's length against the file's end, a reference past the end, and
// the free chain, which is walked at most file size / block size steps. A damaged file raises
// "TQdSmartDBF: Lob stream read block error!" and nothing is written. Positions are 64-bit.
// A write that the storage refuses raises ELobStorageWrite (the storage's last error tells
// why), so the caller reports it in its own words; a value is never half referenced: the
// caller stores the reference a write answers only after the write completed.
//
// The block size of every operation is the one in the file's header, never a setting.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "dbf/base/QdDBFPrx.h"
#include "platform/rtl/AnsiString.h"
#include "platform/rtl/Exceptions.h"

namespace qd::lob {

enum class TLobLayout : std::uint8_t { None, DBase3, DBase4, FoxPro };

// Where a value lies and how it is framed.
enum class TLobForm : std::uint8_t {
  Text,           // dBASE III M: the text and 0x1A 0x1A at block x 512 (read to the first)
  Sized,          // dBASE III: a u32 length and the bytes at block x 512
  SizedAtOffset,  // dBASE III: a u32 length and the bytes at the stored byte offset
  Block,          // dBASE IV and FoxPro: a value block at block x B
};

inline constexpr std::uint32_t kHeaderSize = 512;
inline constexpr std::uint32_t kDBase3BlockSize = 512;
inline constexpr std::uint32_t kMinBlockSize = 128;
inline constexpr std::uint8_t kTextEnd = 0x1A;
// The first word of a dBASE IV value block (bytes FF FF 08 00).
inline constexpr std::uint32_t kDBase4Signature = 0x0008FFFF;

// A storage write did not complete.
QD_DECLARE_EXCEPTION(ELobStorageWrite, Exception);

// Deciphers or enciphers Size bytes in place; Context is the byte position of the value's
// block. Empty: the bytes pass as they are.
using TLobCipher = std::function<void(std::uint32_t Context, std::uint8_t* Buff, std::int32_t Size)>;

// The layout of a table's version byte (VisualFoxProMemo: the table flag of 0x30/0x31 says
// the table has a memo file); None for a byte that has no memo file.
TLobLayout LayoutOf(std::uint8_t VersionByte, bool VisualFoxProMemo);
// ".dbt" or ".fpt".
const char* ExtensionOf(TLobLayout Layout);

// The header of a new file: 12 bytes "This is Lob!" for dBASE III, 512 bytes otherwise.
// A block size below kMinBlockSize is refused; with blocks smaller than the header the first
// free block is the first one past the header.
std::vector<std::uint8_t> NewHeader(TLobLayout Layout, std::uint32_t BlockSize);
// Raises the damaged-file message.
[[noreturn]] void RaiseReadBlockError();

// One memo file open in a storage. The object holds no state of the file between calls: each
// call reads what it needs, so another writer's changes are seen.
class TLobFile {
 public:
  TLobFile(TProxyStream& Storage, TLobLayout Layout) : s_(Storage), layout_(Layout) {}

  TLobLayout Layout() const { return layout_; }
  // The header's block size (512 for dBASE III); a damaged header raises.
  std::uint32_t BlockSize();
  // The byte position that a reference stands for.
  std::int64_t PositionOf(TLobForm Form, std::uint32_t Ref);

  // The value at Ref, deciphered with its block position.
  std::vector<std::uint8_t> Read(TLobForm Form, std::uint32_t Ref, const TLobCipher& Decipher);
  // Writes Data as a new value and answers its reference. FoxType is the FoxPro block type.
  // Data is enciphered in place with the value's block position.
  std::uint32_t Write(TLobForm Form, std::vector<std::uint8_t>& Data, std::uint32_t FoxType,
                      const TLobCipher& Encipher);
  // Writes Data over the value at Ref (the same size or smaller: a nested image after a
  // deletion-flag change). A value that does not fit where it is raises the damaged-file
  // message, writing nothing.
  void Rewrite(TLobForm Form, std::uint32_t Ref, std::vector<std::uint8_t>& Data,
               std::uint32_t FoxType, const TLobCipher& Encipher);
  // dBASE IV: puts the blocks of the value at Block at the head of the free chain. False,
  // nothing changed, when Block does not hold a value (its signature or length do not check).
  bool Release(std::uint32_t Block);

 private:
  std::int64_t FileSize();
  void ReadAt(std::int64_t At, std::uint8_t* Data, std::size_t Size);
  void WriteAt(std::int64_t At, const std::uint8_t* Data, std::size_t Size);
  // The value's payload: where it starts and how long it is; checked against the file.
  std::int64_t PayloadOf(TLobForm Form, std::uint32_t Ref, std::uint32_t& Length);
  // Where a new value of N blocks goes and what changes in the free chain, written only after
  // the value: dBASE IV first fit along the chain, FoxPro the header's next free block.
  struct TPlace {
    std::uint32_t Block = 0;
    std::int64_t LinkAt = 0;     // the link that moves on: the header, or a free run
    std::uint32_t LinkNext = 0;  // its new next block
    bool InRun = false;          // the value takes (part of) a free run
    std::array<std::uint8_t, 8> Run{};   // that run's header as it was
    bool HasTail = false;                // the rest of the run, at LinkNext
    std::array<std::uint8_t, 8> Tail{};
  };
  TPlace PlaceDBase4(std::uint32_t Blocks, std::uint32_t B);
  TPlace PlaceFoxPro(std::uint32_t Blocks, std::uint32_t B);
  void Undo(const TPlace& Place, std::uint32_t B, std::int64_t OldSize);

  TProxyStream& s_;
  TLobLayout layout_;
};

// Replaces Target by Source in one step (a rename over it): a failure leaves Target as it was.
// False when the system refused (GetLastError tells why).
bool ReplaceLobFile(const AnsiString& Source, const AnsiString& Target);

}  // namespace qd::lob
