// The memo file layouts: headers, checked reads of a value, placement of a new value, the
// dBASE IV free chain.
#include "dbf/memo/QdDBFLob.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/os/SysFile.h"
#include "platform/rtl/Bytes.h"
#include "platform/rtl/CheckedInt.h"

namespace qd::lob {

namespace {

// The array has a thirteenth byte, the terminating zero, which kDBase3HeaderSize keeps out of the
// file.
constexpr char kDBase3Header[] = "This is Lob!";
constexpr std::size_t kDBase3HeaderSize = 12;
constexpr std::size_t kDBase4BlockSizeAt = 20;
constexpr std::size_t kFoxBlockSizeAt = 4;
constexpr std::size_t kBlockHeader = 8;

// Rounds up: 512 over 512 is 1, 513 over 512 is 2, and 0 gives 0. `b` must not be zero;
// BlockSize() raises before it would return one.
std::uint64_t CeilDiv(std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; }

// The first block past the 512-byte header: no value may start inside it.
std::uint32_t FirstDataBlock(std::uint32_t B) {
  // Blocks of 64 bytes give 8, blocks of 1024 give 1.
  return static_cast<std::uint32_t>(std::max<std::uint64_t>(1, CeilDiv(kHeaderSize, B)));
}

// Block numbers and offsets are stored in 32 bits; a larger one raises here instead of wrapping
// round to some other place in the file.
std::uint32_t ToBlock(std::uint64_t v) {
  if (v > UINT32_MAX) RaiseReadBlockError();
  return static_cast<std::uint32_t>(v);
}

// Works in place and does nothing without a cipher. `At` is where the value starts, header
// included, and reading must pass the same position as writing. Past 4 GiB only its low 32 bits
// reach the cipher, on both sides alike.
void Cipher(const TLobCipher& c, std::int64_t At, std::uint8_t* Data, std::size_t Size) {
  if (!c || Size == 0) return;
  c(static_cast<std::uint32_t>(At), Data, qd::CheckedCast<std::int32_t>(Size));
}

}  // namespace

void RaiseReadBlockError() { throw Exception("TQdSmartDBF: Lob stream read block error!"); }

TLobLayout LayoutOf(std::uint8_t VersionByte, bool VisualFoxProMemo) {
  switch (VersionByte) {
    case 0x83: return TLobLayout::DBase3;
    case 0x8B:
    case 0x8C: return TLobLayout::DBase4;
    case 0xF5: return TLobLayout::FoxPro;
    // These two version bytes do not settle the matter by themselves; the caller's flag says
    // whether there is a memo file.
    case 0x30:
    case 0x31: return VisualFoxProMemo ? TLobLayout::FoxPro : TLobLayout::None;
    default: return TLobLayout::None;
  }
}

const char* ExtensionOf(TLobLayout Layout) { return Layout == TLobLayout::FoxPro ? ".fpt" : ".dbt"; }

// Builds the first bytes of an empty memo file. The dBASE III header is only 12 bytes long, yet
// the first value still goes to block 1, and WriteAt fills the gap between them.
std::vector<std::uint8_t> NewHeader(TLobLayout Layout, std::uint32_t BlockSize) {
  if (Layout == TLobLayout::None) return {};
  if (Layout == TLobLayout::DBase3)
    return std::vector<std::uint8_t>(kDBase3Header, kDBase3Header + kDBase3HeaderSize);
  // The dBASE IV header has 16 bits for the block size, and BlockSize() keeps only the low 16 bits
  // of the FoxPro field, so a larger size could not be read back.
  if (BlockSize < kMinBlockSize || BlockSize > UINT16_MAX) qd::ThrowRangeError();
  std::vector<std::uint8_t> h(kHeaderSize, 0);
  // The free pointer starts at the first block behind the header, for instance 8 with blocks of 64
  // bytes.
  const std::uint32_t first = FirstDataBlock(BlockSize);
  if (Layout == TLobLayout::DBase4) {
    qd::StoreLE<std::uint32_t>(h, 0, first);
    qd::StoreLE<std::uint16_t>(h, kDBase4BlockSizeAt, static_cast<std::uint16_t>(BlockSize));
  } else {
    qd::StoreBE<std::uint32_t>(h, 0, first);
    qd::StoreBE<std::uint32_t>(h, kFoxBlockSizeAt, BlockSize);
  }
  return h;
}

bool ReplaceLobFile(const AnsiString& Source, const AnsiString& Target) {
  return ReplaceFile(Source, Target);
}

// ---- storage access -------------------------------------------------------------------------

std::int64_t TLobFile::FileSize() {
  // Measuring moves the storage position to the end, so whoever reads or writes afterwards has to
  // seek again.
  const std::int64_t size = s_.Seek(0, 2);
  if (size < 0) RaiseReadBlockError();
  return size;
}

void TLobFile::ReadAt(std::int64_t At, std::uint8_t* Data, std::size_t Size) {
  if (s_.Seek(At, 0) != At) RaiseReadBlockError();
  while (Size > 0) {
    // The storage takes a 32-bit count, so larger transfers go in pieces of 1 GiB. A short read
    // raises, and the buffer may then be partly filled.
    const auto n = static_cast<std::int32_t>(std::min<std::size_t>(Size, 1 << 30));
    if (s_.Read(Data, n) != n) RaiseReadBlockError();
    Data += n;
    Size -= static_cast<std::size_t>(n);
  }
}

void TLobFile::WriteAt(std::int64_t At, const std::uint8_t* Data, std::size_t Size) {
  // Clears the thread's error code, so that one found after a failed write does not stem from an
  // earlier call.
  SetLastError(0);
  // A value placed past the end: the gap is filled first, so no storage leaves it undefined.
  const std::int64_t size = FileSize();
  if (At > size) {
    const std::vector<std::uint8_t> zeros(static_cast<std::size_t>(At - size), 0);
    // Recurses only once, since the inner call starts exactly at the end. A 12-byte file and a
    // value at 512 get 500 zeros first.
    WriteAt(size, zeros.data(), zeros.size());
  }
  // Failed writes have an exception type of their own, which Write catches to undo its changes.
  if (s_.Seek(At, 0) != At) throw ELobStorageWrite("");
  while (Size > 0) {
    const auto n = static_cast<std::int32_t>(std::min<std::size_t>(Size, 1 << 30));
    if (s_.Write(Data, n) != n) throw ELobStorageWrite("");
    Data += n;
    Size -= static_cast<std::size_t>(n);
  }
}

// Reads the header again on each call for dBASE IV and FoxPro. A result of zero raises, so callers
// may divide by it.
std::uint32_t TLobFile::BlockSize() {
  switch (layout_) {
    case TLobLayout::DBase3: return kDBase3BlockSize;
    case TLobLayout::DBase4: {
      std::array<std::uint8_t, kDBase4BlockSizeAt + 2> h{};
      ReadAt(0, h.data(), h.size());
      const std::uint32_t b = qd::LoadU16LE(h, kDBase4BlockSizeAt);
      if (b == 0) RaiseReadBlockError();
      return b;
    }
    case TLobLayout::FoxPro: {
      std::array<std::uint8_t, kBlockHeader> h{};
      ReadAt(0, h.data(), h.size());
      // Only the low half of the big-endian field counts.
      const std::uint32_t b = qd::LoadU32BE(h, kFoxBlockSizeAt) & 0xFFFF;
      if (b == 0) RaiseReadBlockError();
      return b;
    }
    default: RaiseReadBlockError();
  }
}

// Reference 3 of a Text value is byte 1536; block 10 with 64-byte blocks is byte 640. The widening
// comes before the multiplication, so large references do not overflow 32 bits.
std::int64_t TLobFile::PositionOf(TLobForm Form, std::uint32_t Ref) {
  switch (Form) {
    case TLobForm::SizedAtOffset: return Ref;
    case TLobForm::Text:
    case TLobForm::Sized: return static_cast<std::int64_t>(Ref) * kDBase3BlockSize;
    default: return static_cast<std::int64_t>(Ref) * BlockSize();
  }
}

// ---- reading --------------------------------------------------------------------------------

std::int64_t TLobFile::PayloadOf(TLobForm Form, std::uint32_t Ref, std::uint32_t& Length) {
  // Checks a value's header against the file size before the length is used. Read allocates by
  // that length, so a damaged one raises here and does not ask for a huge buffer.
  const std::int64_t size = FileSize();
  const std::int64_t at = PositionOf(Form, Ref);
  // The header is never a value; a reference must point inside the file.
  if ((Ref == 0 && Form != TLobForm::SizedAtOffset) || at >= size) RaiseReadBlockError();
  std::array<std::uint8_t, kBlockHeader> h{};
  if (Form == TLobForm::Sized || Form == TLobForm::SizedAtOffset) {
    if (size - at < 4) RaiseReadBlockError();
    ReadAt(at, h.data(), 4);
    Length = qd::LoadU32LE(h);
    // Subtracting from the 64-bit file size avoids the overflow that adding to Length could bring.
    if (Length > size - at - 4) RaiseReadBlockError();
    return at + 4;
  }
  if (size - at < static_cast<std::int64_t>(kBlockHeader)) RaiseReadBlockError();
  ReadAt(at, h.data(), h.size());
  if (layout_ == TLobLayout::DBase4) {
    // dBASE IV counts the 8 header bytes in its length and FoxPro does not: a stored 108 means 100
    // bytes of data here.
    const std::uint32_t total = qd::LoadU32LE(h, 4);
    if (qd::LoadU32LE(h) != kDBase4Signature || total < kBlockHeader || total > size - at)
      RaiseReadBlockError();
    Length = total - static_cast<std::uint32_t>(kBlockHeader);
  } else {
    const std::uint32_t type = qd::LoadU32BE(h);
    Length = qd::LoadU32BE(h, 4);
    if (type > 1 || Length > size - at - static_cast<std::int64_t>(kBlockHeader))
      RaiseReadBlockError();
  }
  return at + static_cast<std::int64_t>(kBlockHeader);
}

// Returns the data without header or end mark. Text has no stored length and is not deciphered;
// the other forms take both from PayloadOf and the cipher.
std::vector<std::uint8_t> TLobFile::Read(TLobForm Form, std::uint32_t Ref,
                                         const TLobCipher& Decipher) {
  std::vector<std::uint8_t> data;
  if (Form == TLobForm::Text) {
    // 512-byte pieces up to the first end mark or the end of the file.
    const std::int64_t size = FileSize();
    std::int64_t at = PositionOf(Form, Ref);
    if (Ref == 0 || at >= size) RaiseReadBlockError();
    while (at < size) {
      // The last piece may be short: in a file of 1300 bytes, reading from block 1 takes 512 and
      // then 276.
      const auto n = static_cast<std::size_t>(std::min<std::int64_t>(kDBase3BlockSize, size - at));
      const std::size_t old = data.size();
      data.resize(old + n);
      ReadAt(at, data.data() + old, n);
      // Searches only the new piece; the mark is a single byte, so it cannot straddle two pieces.
      const auto end = std::find(data.begin() + static_cast<std::ptrdiff_t>(old), data.end(), kTextEnd);
      if (end != data.end()) {
        data.erase(end, data.end());
        break;
      }
      at += static_cast<std::int64_t>(n);
    }
    return data;
  }
  std::uint32_t length = 0;
  const std::int64_t payload = PayloadOf(Form, Ref, length);
  data.resize(length);
  if (length > 0) ReadAt(payload, data.data(), length);
  Cipher(Decipher, PositionOf(Form, Ref), data.data(), data.size());
  return data;
}

// ---- writing --------------------------------------------------------------------------------

namespace {
// A free block beyond the block that holds the file's end is damage: a value there would make
// the file huge for nothing.
void CheckNotPastEnd(std::uint32_t Block, std::int64_t Size, std::uint32_t B) {
  // With 1000 bytes and blocks of 512, block 2 is accepted and block 3 raises.
  if (Block > CeilDiv(static_cast<std::uint64_t>(Size), B)) RaiseReadBlockError();
}
}  // namespace

// FoxPro values go to the next free block named in the header; there is no chain of freed runs
// here. A value of 3 blocks placed at 8 moves the pointer to 11.
TLobFile::TPlace TLobFile::PlaceFoxPro(std::uint32_t Blocks, std::uint32_t B) {
  std::array<std::uint8_t, 4> h{};
  ReadAt(0, h.data(), h.size());
  TPlace p;
  p.Block = std::max(qd::LoadU32BE(h), FirstDataBlock(B));
  CheckNotPastEnd(p.Block, FileSize(), B);
  p.LinkNext = ToBlock(static_cast<std::uint64_t>(p.Block) + Blocks);
  return p;
}

// Walks the free chain and takes the first run that is large enough, or the end of the file when
// the chain leads there. It only reads; Write carries out what the returned place describes.
TLobFile::TPlace TLobFile::PlaceDBase4(std::uint32_t Blocks, std::uint32_t B) {
  const std::int64_t size = FileSize();
  // There cannot be more runs than blocks in the file, so a longer walk has met some run twice.
  const std::uint64_t steps_max = static_cast<std::uint64_t>(size) / B + 1;
  TPlace p;  // the link lies in the header, then in a run
  std::array<std::uint8_t, kBlockHeader> link{};
  ReadAt(0, link.data(), link.size());
  for (std::uint64_t step = 0;; ++step) {
    if (step > steps_max) RaiseReadBlockError();  // a chain that loops
    std::uint32_t cur = qd::LoadU32LE(link);
    if (cur < FirstDataBlock(B)) {
      // Only a new file's header may name a block inside the header: its first value goes
      // past it.
      if (p.LinkAt != 0) RaiseReadBlockError();
      cur = FirstDataBlock(B);
    }
    p.Block = cur;
    const std::int64_t at = static_cast<std::int64_t>(cur) * B;
    // A link at or behind the end of the file closes the chain: the value is appended, and the
    // link moves on past it.
    if (at >= size) {
      CheckNotPastEnd(cur, size, B);
      p.LinkNext = ToBlock(static_cast<std::uint64_t>(cur) + Blocks);
      return p;
    }
    ReadAt(at, p.Run.data(), p.Run.size());
    const std::uint32_t run_next = qd::LoadU32LE(p.Run);
    const std::uint32_t run_count = qd::LoadU32LE(p.Run, 4);
    // A run holds the next link and its length in blocks. If 3 blocks are needed and the run at 20
    // has 5, the value takes 20 to 22, and a tail of 2 blocks at 23 inherits the old link.
    if (run_count >= Blocks) {
      p.InRun = true;
      p.LinkNext = run_next;
      if (run_count > Blocks) {
        // The rest of the run stays free, behind the value.
        p.LinkNext = ToBlock(static_cast<std::uint64_t>(cur) + Blocks);
        p.HasTail = true;
        qd::StoreLE<std::uint32_t>(p.Tail, 0, run_next);
        qd::StoreLE<std::uint32_t>(p.Tail, 4, run_count - Blocks);
      }
      return p;
    }
    // Too small: the run stays in the chain, and its first four bytes become the link to change if
    // a later run is taken.
    p.LinkAt = at;
    link = p.Run;
  }
}

// Swallows its own failures so that Write can rethrow the first one. The tail needs no repair,
// because it lies inside the run whose header is restored here.
void TLobFile::Undo(const TPlace& Place, std::uint32_t B, std::int64_t OldSize) {
  // Best effort after a failed write: the free run as it was, the file at its old length.
  try {
    if (Place.InRun) WriteAt(static_cast<std::int64_t>(Place.Block) * B, Place.Run.data(), Place.Run.size());
    if (s_.Seek(0, 2) > OldSize && s_.Seek(OldSize, 0) == OldSize) s_.SetEndOfFile();
  } catch (const Exception&) {
  }
}

// Appends or places a new value and returns the reference to store in the record. The cipher works
// on the caller's buffer, so except for Text `Data` holds the enciphered bytes afterwards.
std::uint32_t TLobFile::Write(TLobForm Form, std::vector<std::uint8_t>& Data,
                              std::uint32_t FoxType, const TLobCipher& Encipher) {
  const std::uint64_t n = Data.size();
  const std::int64_t old_size = FileSize();
  std::uint32_t ref = 0;
  std::uint32_t b = kDBase3BlockSize;
  std::int64_t at = 0;
  std::vector<std::uint8_t> out;
  TPlace place;
  switch (Form) {
    case TLobForm::Text:
    case TLobForm::Sized:
    case TLobForm::SizedAtOffset: {
      const std::int64_t size = FileSize();
      if (Form == TLobForm::SizedAtOffset) {
        at = std::max<std::int64_t>(size, 1);  // offset 0 would read as the header
        ref = ToBlock(static_cast<std::uint64_t>(at));
      } else {
        // Rounds up to a whole block and never yields 0: a 12-byte file gives block 1, one of 1025
        // bytes gives block 3.
        ref = ToBlock(std::max<std::uint64_t>(1, CeilDiv(static_cast<std::uint64_t>(size),
                                                         kDBase3BlockSize)));
        at = static_cast<std::int64_t>(ref) * kDBase3BlockSize;
      }
      if (Form == TLobForm::Text) {
        // Readers stop at the first end mark; other programs look for two.
        out = Data;
        out.push_back(kTextEnd);
        out.push_back(kTextEnd);
      } else {
        out.resize(4);
        // The length stays in the clear; only the data behind it is enciphered.
        qd::StoreLE<std::uint32_t>(out, 0, qd::CheckedCast<std::uint32_t>(n));
        Cipher(Encipher, at, Data.data(), Data.size());
        out.insert(out.end(), Data.begin(), Data.end());
      }
      break;
    }
    case TLobForm::Block: {
      b = BlockSize();
      // Header and data together must fit the 32-bit length field.
      const auto total = qd::CheckedCast<std::uint32_t>(n + kBlockHeader);
      // 100 bytes with blocks of 64 make a total of 108, so 2 blocks, and the last 20 bytes stay
      // zero.
      const auto blocks = static_cast<std::uint32_t>(CeilDiv(total, b));
      place = layout_ == TLobLayout::DBase4 ? PlaceDBase4(blocks, b) : PlaceFoxPro(blocks, b);
      ref = place.Block;
      at = static_cast<std::int64_t>(ref) * b;
      // The value fills its blocks, so the file stays a whole number of blocks.
      out.assign(static_cast<std::size_t>(blocks) * b, 0);
      if (layout_ == TLobLayout::DBase4) {
        qd::StoreLE<std::uint32_t>(out, 0, kDBase4Signature);
        qd::StoreLE<std::uint32_t>(out, 4, total);
      } else {
        // PayloadOf accepts only types 0 and 1, so a value stored with another type could not be
        // read back.
        qd::StoreBE<std::uint32_t>(out, 0, FoxType);
        qd::StoreBE<std::uint32_t>(out, 4, static_cast<std::uint32_t>(n));
      }
      Cipher(Encipher, at, Data.data(), Data.size());
      std::copy(Data.begin(), Data.end(), out.begin() + kBlockHeader);
      break;
    }
  }
  // The value first, the free chain last: a write that fails leaves the chain as it was.
  try {
    // The tail lies behind the value, in blocks that are still free, and nothing points to it
    // until the link below is written.
    if (place.HasTail)
      WriteAt(static_cast<std::int64_t>(place.LinkNext) * b, place.Tail.data(), place.Tail.size());
    WriteAt(at, out.data(), out.size());
    // Only block values have a chain. For the other forms `place` keeps its defaults, and Undo
    // merely cuts the file back.
    if (Form == TLobForm::Block) {
      std::array<std::uint8_t, 4> link{};
      if (layout_ == TLobLayout::DBase4)
        qd::StoreLE<std::uint32_t>(link, 0, place.LinkNext);
      else
        qd::StoreBE<std::uint32_t>(link, 0, place.LinkNext);
      // LinkAt is 0 for the header, else the start of the preceding run. Four bytes change only
      // the link and leave that run's length alone.
      WriteAt(place.LinkAt, link.data(), link.size());
    }
  } catch (const ELobStorageWrite&) {
    Undo(place, b, old_size);
    throw;
  }
  return ref;
}

// Overwrites a value where it stands, so its reference stays valid. There is no undo: a failed
// write may leave old and new bytes mixed. As in Write, the cipher changes the caller's buffer.
void TLobFile::Rewrite(TLobForm Form, std::uint32_t Ref, std::vector<std::uint8_t>& Data,
                       std::uint32_t FoxType, const TLobCipher& Encipher) {
  std::uint32_t old = 0;
  const std::int64_t payload = PayloadOf(Form, Ref, old);
  const std::int64_t at = PositionOf(Form, Ref);
  std::uint64_t room = old;
  if (Form == TLobForm::Block) {
    const std::uint32_t b = BlockSize();
    // A block value may grow into the padding of its last block: 100 old bytes with blocks of 64
    // leave room for 2 * 64 - 8 = 120. The other forms have only their old length.
    room = CeilDiv(old + kBlockHeader, b) * b - kBlockHeader;
  }
  if (Data.size() > room) RaiseReadBlockError();
  // The header is whatever lies between the value's start and its payload: 4 bytes for sized
  // forms, 8 for blocks.
  std::vector<std::uint8_t> head(payload - at, 0);
  if (Form != TLobForm::Block) {
    qd::StoreLE<std::uint32_t>(head, 0, static_cast<std::uint32_t>(Data.size()));
  } else if (layout_ == TLobLayout::DBase4) {
    qd::StoreLE<std::uint32_t>(head, 0, kDBase4Signature);
    qd::StoreLE<std::uint32_t>(head, 4, static_cast<std::uint32_t>(Data.size() + kBlockHeader));
  } else {
    qd::StoreBE<std::uint32_t>(head, 0, FoxType);
    qd::StoreBE<std::uint32_t>(head, 4, static_cast<std::uint32_t>(Data.size()));
  }
  Cipher(Encipher, at, Data.data(), Data.size());
  head.insert(head.end(), Data.begin(), Data.end());
  WriteAt(at, head.data(), head.size());
}

// Puts a value's blocks at the head of the dBASE IV free chain. False means nothing was changed:
// another layout, a block outside the data, or no intact value there. Freeing overwrites the
// signature with a link, so releasing the same block again finds no value.
bool TLobFile::Release(std::uint32_t Block) {
  if (layout_ != TLobLayout::DBase4) return false;
  const std::uint32_t b = BlockSize();
  const std::int64_t size = FileSize();
  const std::int64_t at = static_cast<std::int64_t>(Block) * b;
  if (Block < FirstDataBlock(b) || at > size - static_cast<std::int64_t>(kBlockHeader)) return false;
  std::array<std::uint8_t, kBlockHeader> v{};
  ReadAt(at, v.data(), v.size());
  const std::uint32_t total = qd::LoadU32LE(v, 4);
  if (qd::LoadU32LE(v) != kDBase4Signature || total < kBlockHeader || total > size - at)
    return false;
  std::array<std::uint8_t, 4> head{};
  ReadAt(0, head.data(), head.size());
  // The run first, then the header: a stop in between leaves the old chain whole.
  std::array<std::uint8_t, kBlockHeader> run{};
  qd::StoreLE<std::uint32_t>(run, 0, qd::LoadU32LE(head));
  // The run's length comes from the stored total: 108 bytes in blocks of 64 free 2 blocks.
  qd::StoreLE<std::uint32_t>(run, 4, static_cast<std::uint32_t>(CeilDiv(total, b)));
  WriteAt(at, run.data(), run.size());
  // The newest run comes first in the chain: with the header at 50, releasing block 20 stores 50
  // in block 20 and 20 in the header, so PlaceDBase4 tries 20 first.
  qd::StoreLE<std::uint32_t>(head, 0, Block);
  WriteAt(0, head.data(), head.size());
  return true;
}

}  // namespace qd::lob
