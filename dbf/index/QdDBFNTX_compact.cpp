// The bottom-up NTX writer (TQdNTXCompactIndex) and the iterators over the sorted key blocks
// and intermediate NTX files of a compact build.
#include "dbf/index/QdDBFNTX_compact.h"

#include <algorithm>
#include <cstring>

#include "dbf/base/QdDBFPrx.h"
#include "dbf/base/QdDBFUtil.h"
#include "dbf/index/QdDBFIndex.h"
#include "platform/os/SysFile.h"
#include "platform/rtl/CheckedInt.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/SysUtils.h"

using namespace qd::ntx;

namespace qd::ntx {
// Each key costs KeySize + 4 bytes of entry and 2 bytes of offset, hence the divisor KeySize + 6.
// Room for one spare entry, its offset and the 2-byte count is taken off first, and the result is
// rounded down to an even number. For a block of 1024 and keys of 10 bytes: (1024 - 14 - 4) / 16
// gives 62. The size test keeps the unsigned subtraction from wrapping; a block too small for that
// yields 0.
std::uint32_t BlockMaxFor(std::uint32_t BlockSize, std::uint16_t KeySize) {
  const std::uint32_t entry = std::uint32_t{KeySize} + 4;
  if (BlockSize < entry + 4) return 0;
  return ((BlockSize - entry - 4) / (std::uint32_t{KeySize} + 6)) & ~1u;
}
}  // namespace qd::ntx

namespace {

// The geometry the header states, refused when it is not the one its key size gives.
TGeometry HeaderGeometry(std::span<const std::uint8_t> Header, const char* Who) {
  // The geometry is recomputed from the key size alone and the stored numbers must agree with it,
  // because page views built from the result use it to place items within a page.
  const TGeometry g = GeometryForKeySize(qd::LoadU16LE(Header, hKeySize));
  if (g.MaxItems < 2 || qd::LoadU16LE(Header, hItemSize) != g.ItemSize ||
      qd::LoadU16LE(Header, hMaxItems) != g.MaxItems || qd::LoadU16LE(Header, hHalf) != g.Half)
    throw Exception(AnsiString(Who) + ": The header's key geometry is not sound!");
  return g;
}

}  // namespace

// ---- writer ---------------------------------------------------------------------------------

TQdNTXCompactIndex::TQdNTXCompactIndex(std::int32_t Capacity) : capacity_(Capacity) {
  // One page in progress per tree level, all in a single block: level n starts at n * kPageSize.
  levels_block_ = std::make_unique<TQdDBFMemBlock>(this, kLevels * static_cast<std::int32_t>(kPageSize));
  levels_ = static_cast<std::uint8_t*>(levels_block_->Data());
  // With a capacity of 0 or 1 there is no write buffer, and WritePage must then write each page
  // straight out.
  if (capacity_ > 1)
    buffer_block_ = std::make_unique<TQdDBFMemBlock>(
        this, qd::CheckedMul<std::int32_t>(capacity_, static_cast<std::int32_t>(kPageSize)));
}

// closed_ is set as the last step of Close, so an exception halfway through Close also ends here
// and removes the file. created_file_ is set only for a file this object made, so a lent stream is
// left alone.
TQdNTXCompactIndex::~TQdNTXCompactIndex() {
  if (closed_ || !created_file_) return;
  // A tree that was not finished is no index: the partial output goes.
  own_stream_->Close();
  DeleteFile(file_name_);
}

TProxyStream& TQdNTXCompactIndex::Out() {
  return lent_stream_ != nullptr ? *lent_stream_ : *own_stream_;
}

void TQdNTXCompactIndex::CreateEmptyIndex(std::span<const std::uint8_t> Header) {
  if (Header.size() < kPageSize) qd::ThrowRangeError();
  // The geometry is checked before any stream is created, so a bad header leaves no file behind.
  geom_ = HeaderGeometry(Header, "TQdNTXCompactIndex.CreateEmptyIndex");
  if (lent_stream_ != nullptr) {
    lent_stream_->CreateProxyStream();
    if (!lent_stream_->IsOpen())
      throw Exception("TQdNTXCompactIndex.CreateEmptyIndex: Index create error");
  } else {
    if (file_name_.empty())
      file_name_ = GetTmpFileName(use_tmp_folder_ ? tmp_folder_ : AnsiString("SYSTEM_TMP_PATH"));
    own_stream_ = std::make_unique<TProxyStream>();
    own_stream_->SetFileName(file_name_);
    if (!file_name_.empty()) own_stream_->CreateProxyStream();
    if (file_name_.empty() || !own_stream_->IsOpen())
      throw Exception("TQdNTXCompactIndex.CreateEmptyIndex: Index create error");
    created_file_ = true;
  }
  std::copy_n(Header.begin(), kPageSize, header_.begin());
  qd::StoreLE<std::uint16_t>(header_, hVersion, 0);
  // A provisional root: the first page written lands right after the header. Close stores the real
  // root once it is known.
  qd::StoreLE<std::uint32_t>(header_, hRoot, kPageSize);
  qd::StoreLE<std::uint32_t>(header_, hFreeList, 0);
  WriteAt(0, header_);
  // A negative highest_ means that no index has been started, which AddItem and Close test for.
  // StartLevel then raises it to 0.
  highest_ = -1;
  StartLevel(0);
  current_ = -1;
  page_offset_ = kPageSize;
  buffered_ = 0;
  has_last_ = false;
  last_key_.assign(geom_.KeySize, 0);
}

void TQdNTXCompactIndex::StartLevel(int Level) {
  if (Level >= kLevels) qd::ThrowRangeError();
  TNTXPageView(std::span<std::uint8_t>(levels_ + std::size_t(Level) * kPageSize, kPageSize), geom_)
      .InitFresh();
  highest_ = std::max(highest_, Level);
}

// Takes items in ascending key order, laid out as child (4 bytes), record number (4 bytes) and
// key. Equal keys are accepted; only a key below the previous one is refused, since pages are
// filled strictly left to right and nothing is inserted later.
void TQdNTXCompactIndex::AddItem(std::span<const std::uint8_t> Item) {
  if (highest_ < 0) throw Exception("TQdNTXCompactIndex.AddItem: No index is being written!");
  if (Item.size() < geom_.ItemSize) qd::ThrowRangeError();
  const std::uint8_t* key = Item.data() + 8;
  if (has_last_) {
    const int c = key_order_ ? key_order_(key, last_key_.data())
                             : CompareKeyBytes(key, last_key_.data(), geom_.KeySize);
    if (c < 0) throw Exception("TQdNTXCompactIndex.AddItem: Item out of key order!");
  }
  std::copy_n(key, geom_.KeySize, last_key_.begin());
  has_last_ = true;
  // The caller's item is read-only, so the child field is cleared in a copy.
  std::array<std::uint8_t, kPageSize> item{};
  std::copy_n(Item.begin(), geom_.ItemSize, item.begin());
  qd::StoreLE<std::uint32_t>(item, 0, 0);  // a leaf item has no child
  AddAt(0, std::span<const std::uint8_t>(item.data(), geom_.ItemSize));
}

// One level of the recursion: the item goes into the level's page, or, when that page is
// full, the page is written and the item goes one level up with the page as its child.
void TQdNTXCompactIndex::AddAt(int Level, std::span<const std::uint8_t> Item) {
  // With MaxItems 4, items 1 to 4 fill the leaf. Item 5 finds it full: the leaf is written, item 5
  // moves to level 1 with that leaf as its child, and item 6 starts the emptied leaf. If no item 6
  // comes, the last leaf stays empty, and RepairRightEdge fills it.
  current_ = Level;
  if (Level > highest_) StartLevel(Level);
  TNTXPageView page(std::span<std::uint8_t>(levels_ + std::size_t(Level) * kPageSize, kPageSize),
                    geom_);
  const std::uint16_t n = page.Count();
  if (n < geom_.MaxItems) {
    std::copy(Item.begin(), Item.end(), page.Item(n).begin());
    page.SetCount(static_cast<std::uint16_t>(n + 1));
  } else {
    // The item's old child holds the keys just below the item and above the page's last one, so it
    // becomes the page's right-most child. In a leaf this is 0.
    page.SetChild(n, qd::LoadU32LE(Item, 0));
    const std::uint32_t at = page_offset_;
    WritePage(page.Bytes(), at);
    // Page offsets are 32-bit in the file, so the build stops before the next offset would wrap.
    if (page_offset_ > 0xFFFFFFFFu - kPageSize) qd::ThrowRangeError();
    page_offset_ += kPageSize;
    std::array<std::uint8_t, kPageSize> up{};
    std::copy(Item.begin(), Item.end(), up.begin());
    qd::StoreLE<std::uint32_t>(up, 0, at);
    AddAt(Level + 1, std::span<const std::uint8_t>(up.data(), Item.size()));
    // The page may be emptied only now that its bytes have been passed to WritePage; the item
    // travels upward in its own copy.
    page.InitFresh();
  }
  current_ = Level - 1;
}

void TQdNTXCompactIndex::WritePage(std::span<const std::uint8_t> Page, std::uint32_t Offset) {
  std::span<const std::uint8_t> bytes = Page;
  // Encryption is done in scratch_, leaving the caller's page in clear. The page's offset is an
  // input of the cipher, so reading back must pass the same offset.
  if (encrypt_ && host_ != nullptr) {
    std::copy(Page.begin(), Page.end(), scratch_.begin());
    host_->HostEncrypt(Offset, scratch_.data(), static_cast<std::int32_t>(kPageSize));
    bytes = scratch_;
  }
  if (capacity_ < 2) {
    WriteAt(Offset, bytes);
    return;
  }
  // The buffer holds one unbroken run of pages, so that FlushBuffer can write it with a single
  // call. A full buffer or an offset that does not continue the run forces it out first.
  if (buffered_ == capacity_ || (buffered_ > 0 && Offset != buffer_offset_ + std::uint32_t(buffered_) * kPageSize))
    FlushBuffer();
  if (buffered_ == 0) buffer_offset_ = Offset;
  std::copy(bytes.begin(), bytes.end(),
            static_cast<std::uint8_t*>(buffer_block_->Data()) + std::size_t(buffered_) * kPageSize);
  ++buffered_;
}

void TQdNTXCompactIndex::FlushBuffer() {
  if (buffered_ == 0) return;
  WriteAt(buffer_offset_,
          std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(buffer_block_->Data()),
                                        std::size_t(buffered_) * kPageSize));
  buffered_ = 0;
}

void TQdNTXCompactIndex::WriteAt(std::uint32_t Offset, std::span<const std::uint8_t> Bytes) {
  WriteExact(Out(), Offset, Bytes, file_name_);
}

void TQdNTXCompactIndex::ReadAt(std::uint32_t Offset, std::span<std::uint8_t> Bytes) {
  TProxyStream& s = Out();
  if (s.Seek(Offset, 0) != Offset ||
      s.Read(Bytes.data(), static_cast<std::int32_t>(Bytes.size())) !=
          static_cast<std::int32_t>(Bytes.size()))
    throw EReadError("TQdNTXCompactIndex.Close: Can not read back page " + UIntToStr(Offset) +
                     " of \"" + file_name_ + "\"");
}

void TQdNTXCompactIndex::Close() {
  if (highest_ < 0) throw Exception("TQdNTXCompactIndex.Close: No index is being written!");
  FlushBuffer();
  // The partial pages bottom-up, each the right-most child of the one above.
  std::uint32_t child = 0;
  // Suppose levels 0 and 1 exist and the next free offset is 5120. The leaf is written there with
  // right child 0, then the level 1 page at 6144 with right child 5120, and 6144 becomes the root.
  // With no items added, the root is a single empty leaf.
  for (int level = 0; level <= highest_; ++level) {
    TNTXPageView page(std::span<std::uint8_t>(levels_ + std::size_t(level) * kPageSize, kPageSize),
                      geom_);
    page.SetChild(page.Count(), child);
    child = page_offset_;
    WritePage(page.Bytes(), child);
    if (level < highest_) {
      if (page_offset_ > 0xFFFFFFFFu - kPageSize) qd::ThrowRangeError();
      page_offset_ += kPageSize;
    }
  }
  // RepairRightEdge reads pages back from the stream, so no page may still sit in the buffer.
  FlushBuffer();
  // From here on page_offset_ is the root's offset, which is where RepairRightEdge starts.
  page_offset_ = child;
  qd::StoreLE<std::uint32_t>(header_, hRoot, page_offset_);
  qd::StoreLE<std::uint32_t>(header_, hFreeList, 0);
  WriteAt(0, header_);
  RepairRightEdge();
  if (lent_stream_ == nullptr) own_stream_->Close();
  closed_ = true;
}

// Down the right-most path: a page (not the root) below half full takes Half items from its
// left sibling through their parent. Pages are rewritten in a fresh layout.
void TQdNTXCompactIndex::RepairRightEdge() {
  struct TItem {
    std::uint32_t Child, RecNo;
    std::vector<std::uint8_t> Key;
  };
  struct TPage {
    std::uint32_t Offset;
    std::vector<TItem> Items;
    std::uint32_t Right = 0;  // the right-most child
  };
  // Items are copied out of the page bytes, so they can be moved between pages after the local
  // buffer is gone.
  auto read = [&](std::uint32_t Offset) {
    std::array<std::uint8_t, kPageSize> bytes{};
    ReadAt(Offset, bytes);
    if (encrypt_ && host_ != nullptr)
      host_->HostDecrypt(Offset, bytes.data(), static_cast<std::int32_t>(kPageSize));
    TNTXPageView v(bytes, geom_);
    TPage p{Offset, {}, 0};
    for (std::size_t i = 0; i < v.Count(); ++i) {
      auto k = v.Key(i);
      p.Items.push_back({v.Child(i), v.RecNo(i), {k.begin(), k.end()}});
    }
    p.Right = v.Child(v.Count());
    return p;
  };
  auto write = [&](const TPage& P) {
    std::array<std::uint8_t, kPageSize> bytes{};
    TNTXPageView v(bytes, geom_);
    v.InitFresh();
    for (std::size_t i = 0; i < P.Items.size(); ++i)
      v.PutItem(i, P.Items[i].Child, P.Items[i].RecNo, P.Items[i].Key);
    v.SetCount(static_cast<std::uint16_t>(P.Items.size()));
    v.SetChild(P.Items.size(), P.Right);
    if (encrypt_ && host_ != nullptr)
      host_->HostEncrypt(P.Offset, bytes.data(), static_cast<std::int32_t>(kPageSize));
    WriteAt(P.Offset, bytes);
  };
  const std::size_t half = geom_.Half;
  TPage parent = read(page_offset_);
  // The walk starts at the root and ends at a leaf, whose right child is 0. The depth limit stops
  // it if the links never reach one.
  for (int depth = 0; parent.Right != 0; ++depth) {
    if (depth >= kLevels) qd::ThrowRangeError();
    TPage page = read(parent.Right);
    if (page.Items.size() < half && !parent.Items.empty()) {
      // The child of the parent's last item is the page directly left of the right-most child.
      TItem& down = parent.Items.back();
      TPage sibling = read(down.Child);
      if (sibling.Items.size() < 2 * half) qd::ThrowRangeError();  // full pages hold Max items
      // Half items arrive in total: Half - 1 from the sibling's end and the parent's separator.
      // With Half 2, sibling A B C D, separator E and page F, the page becomes D E F, C moves up
      // as the new separator, and the sibling keeps A B.
      std::vector<TItem> moved(sibling.Items.end() - static_cast<std::ptrdiff_t>(half - 1),
                               sibling.Items.end());
      // The separator comes down between the two groups of keys. Its child there is the sibling's
      // old right-most subtree, whose keys lie between the sibling's last item and the separator.
      moved.push_back({sibling.Right, down.RecNo, down.Key});
      moved.insert(moved.end(), page.Items.begin(), page.Items.end());
      page.Items = std::move(moved);
      const std::size_t keep = sibling.Items.size() - half;
      TItem up = sibling.Items[keep];
      // The subtree left of the item moving up holds keys above all the items the sibling keeps,
      // so it becomes the sibling's right-most child.
      sibling.Right = up.Child;
      sibling.Items.resize(keep);
      down.RecNo = up.RecNo;
      down.Key = up.Key;  // the parent's item keeps pointing at the sibling
      write(parent);
      write(page);
      write(sibling);
    }
    // The page is passed on after its repair, so the next level down sees a parent that has items
    // to borrow through, even if this page was written empty.
    parent = std::move(page);
  }
}

// ---- iterators ------------------------------------------------------------------------------

void TQdNTXIndexIterator::SetCurrent(std::uint32_t RecNo, std::span<const std::uint8_t> Key) {
  rec_no_ = RecNo;
  std::copy_n(Key.begin(), std::min<std::size_t>(Key.size(), key_.size()), key_.begin());
}

TQdNTXBlockIterator::TQdNTXBlockIterator(const AnsiString& FileName, std::uint32_t BlockSize,
                                         std::uint16_t KeySize)
    : file_name_(FileName), block_size_(BlockSize) {
  key_size_ = KeySize;
}

// The iterator owns its file: it is deleted here even if Open was never called or failed.
TQdNTXBlockIterator::~TQdNTXBlockIterator() { DeleteFile(file_name_); }

// Loads the whole block into memory, and Next and Take work only from there. The block starts with
// a 16-bit count, followed by 16-bit offsets in iteration order.
void TQdNTXBlockIterator::Open() {
  block_ = std::make_unique<TQdDBFMemBlock>(this, qd::CheckedCast<std::int32_t>(block_size_));
  std::uint8_t* data = static_cast<std::uint8_t*>(block_->Data());
  {
    THandleGuard h(FileOpen(file_name_, fmOpenRead | fmShareExclusive));
    if (h.Get() < 0)
      throw Exception("TQdNTXBlockIterator.Open: Open Error \"" + file_name_ + "\"");
    if (FileRead(h.Get(), data, static_cast<int>(block_size_)) != static_cast<int>(block_size_))
      throw EReadError("TQdNTXBlockIterator.Open: Can not read \"" + file_name_ + "\"");
  }
  const qd::Bytes block(data, block_size_);
  count_ = qd::LoadU16LE(block, 0);
  // The block is checked as outside bytes: a count within the layout and every entry whole.
  const std::uint32_t max = BlockMaxFor(block_size_, key_size_);
  const std::uint32_t entry = std::uint32_t{key_size_} + 4;
  if (count_ > max) RaiseDamaged(file_name_, "key block count");
  for (std::uint32_t i = 0; i < count_; ++i) {
    const std::uint32_t at = qd::LoadU16LE(block, 2 + 2 * i);
    // An entry must lie behind the offset table, which has room for max + 1 offsets, and end
    // within the block. For a block of 1024 and keys of 10 bytes, max is 62, so entries may start
    // from 128 to 1010.
    if (at < 2 * max + 4 || std::uint64_t{at} + entry > block_size_)
      RaiseDamaged(file_name_, "key block offset");
  }
  pos_ = 0;
  eof_ = count_ == 0;
  if (!eof_) Take();
}

// Each entry is a 4-byte record number followed by the key. It is found through the offset table,
// so entries can lie in the block in any order. pos_ must be below count_.
void TQdNTXBlockIterator::Take() {
  const qd::Bytes block(static_cast<const std::uint8_t*>(block_->Data()), block_size_);
  const std::uint32_t at = qd::LoadU16LE(block, 2 + 2 * pos_);
  SetCurrent(qd::LoadU32LE(block, at), block.subspan(at + 4, key_size_));
}

void TQdNTXBlockIterator::Next() {
  if (eof_) return;
  if (++pos_ < count_)
    Take();
  else
    eof_ = true;
}

void TQdNTXBlockIterator::Close() {
  block_.reset();
  DeleteFile(file_name_);
}

TQdNTXIterator::TQdNTXIterator(const AnsiString& FileName) : file_name_(FileName) {}

TQdNTXIterator::~TQdNTXIterator() {
  FileClose(handle_);
  DeleteFile(file_name_);
}

std::span<std::uint8_t> TQdNTXIterator::Page(int Level) const {
  return {static_cast<std::uint8_t*>(pages_->Data()) + std::size_t(Level) * kPageSize, kPageSize};
}

// Loads a page into the slot of its level, replacing the one there, and sets the position to its
// first item. The page must lie behind the header and pass Check before its count and child
// offsets are used.
void TQdNTXIterator::ReadPage(int Level, std::uint32_t Offset) {
  if (Level >= kLevels) qd::ThrowRangeError();
  // A tree's walk enters each page once: more entries than the file has pages is a page
  // entered twice.
  if (++pages_read_ > file_size_ / kPageSize) RaiseDamaged(file_name_, "page entered twice");
  auto page = Page(Level);
  if (!PageEndsBy(Offset, file_size_) || Offset < kPageSize ||
      FileSeek(handle_, Offset, 0) != Offset ||
      FileRead(handle_, page.data(), static_cast<int>(kPageSize)) != static_cast<int>(kPageSize))
    RaiseDamaged(file_name_, "page outside the file");
  if (const char* problem = TNTXPageView(page, geom_).Check(file_size_))
    RaiseDamaged(file_name_, problem);
  pos_[static_cast<std::size_t>(Level)] = 0;
}

void TQdNTXIterator::Open() {
  pages_ = std::make_unique<TQdDBFMemBlock>(this, kLevels * static_cast<std::int32_t>(kPageSize));
  handle_ = FileOpen(file_name_, fmOpenRead | fmShareExclusive);
  if (handle_ < 0) throw Exception("TQdNTXIterator.Open: Open Error \"" + file_name_ + "\"");
  const std::int64_t size = FileSize(handle_);
  // The smallest file is a header and one root page, and offsets in the tree are 32-bit.
  if (size < 2 * std::int64_t{kPageSize} || size > 0xFFFFFFFFll)
    RaiseDamaged(file_name_, "file size");
  file_size_ = static_cast<std::uint32_t>(size);
  if (FileRead(handle_, header_.data(), static_cast<int>(kPageSize)) != static_cast<int>(kPageSize))
    RaiseDamaged(file_name_, "header");
  geom_ = HeaderGeometry(header_, "TQdNTXIterator.Open");
  key_size_ = geom_.KeySize;
  level_ = 0;
  pages_read_ = 0;
  ReadPage(0, qd::LoadU32LE(header_, hRoot));
  eof_ = false;
  DescendAndSettle();
}

// Down the children from the current position to a leaf, then up past the ends of pages to
// the next item in order.
void TQdNTXIterator::DescendAndSettle() {
  // A position stands for an item and the child to its left; a position equal to the count stands
  // for the right-most child. For root M with leaves A B and X, the walk gives A, B, then climbs
  // to M. Next moves the root's position to 1, the descent reaches X, and after it both pages are
  // exhausted, which sets eof_.
  for (;;) {
    TNTXPageView v(Page(level_), geom_);
    const std::uint32_t child = v.Child(pos_[static_cast<std::size_t>(level_)]);
    if (child == 0) break;
    ReadPage(++level_, child);
  }
  for (;;) {
    TNTXPageView v(Page(level_), geom_);
    const std::uint16_t pos = pos_[static_cast<std::size_t>(level_)];
    if (pos < v.Count()) {
      SetCurrent(v.RecNo(pos), v.Key(pos));
      return;
    }
    if (level_ == 0) {
      eof_ = true;
      return;
    }
    // The parent's page is still loaded and its position still names the item right after the
    // finished subtree, so nothing is read again or advanced.
    --level_;
  }
}

void TQdNTXIterator::Next() {
  if (eof_) return;
  // On a leaf this steps to the next item. On an inner page it selects the child right of the item
  // just given, whose keys come next.
  ++pos_[static_cast<std::size_t>(level_)];
  DescendAndSettle();
}

void TQdNTXIterator::Close() {
  FileClose(handle_);
  handle_ = -1;
  pages_.reset();
  DeleteFile(file_name_);
}
