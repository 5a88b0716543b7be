// The bottom-up NTX writer and the two sources of a compact build.
//
// TQdNTXCompactIndex takes items (u32 child, u32 record number, key) in key order and writes
// the tree level by level, each page once and in file order: a full page at level L is
// written at the next free offset and the item that follows it goes up to level L + 1 with
// that page as its child. Close writes the partial pages bottom-up, the header, and then
// repairs the right edge (a page below half full borrows from its left sibling), so every page
// but the root holds at least half the maximum. AddItem refuses an item below the previous one
// (a source that would write an unordered tree fails loudly instead); more than 31 levels
// raise ERangeError. Every write and read is checked: a failure raises, and the writer, when
// destroyed without a completed Close, removes a file it created.
//
// TQdNTXBlockIterator reads one sorted key block (u16 count, u16 offsets, entries of a u32
// record number and the key) of CreateCompactIndex; TQdNTXIterator walks an NTX file in key
// order, checking each page (its walk holds at most 30 levels, deeper raises ERangeError).
// Both delete their file when closed or destroyed.
//
// Ownership: the writer owns its output stream unless one is lent (SetStream: the bag's
// storage that is not a file), its write-back buffer and its level pages; an iterator owns its
// block or level pages and its file.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "dbf/base/QdDBFMemMgr.h"
#include "dbf/index/QdDBFNTX_page.h"
#include "platform/rtl/AnsiString.h"
#include "platform/rtl/Object.h"

class TProxyStream;
class TQdDBFIndexHost;

namespace qd::ntx {
// The most entries a key block of BlockSize bytes holds for keys of KeySize bytes: the layout
// of an NTX page without child pointers, rounded down to an even number (0 when none fit).
std::uint32_t BlockMaxFor(std::uint32_t BlockSize, std::uint16_t KeySize);
}  // namespace qd::ntx

class TQdNTXCompactIndex : public TObject {
 public:
  static constexpr int kLevels = 31;
  // The order of two keys of the header's key size; byte order when none is set.
  using TKeyOrder = std::function<int(const std::uint8_t* Key1, const std::uint8_t* Key2)>;

  // Capacity: pages per write (PagesPerBuffer); below 2 each page is written at once.
  explicit TQdNTXCompactIndex(std::int32_t Capacity);
  ~TQdNTXCompactIndex() override;
  TQdNTXCompactIndex(const TQdNTXCompactIndex&) = delete;
  TQdNTXCompactIndex& operator=(const TQdNTXCompactIndex&) = delete;

  // Where the output goes: a file of this name (a new temporary file's when empty, in
  // TmpFolder when UseTmpFolder, else in the system's temporary folder), or a lent stream.
  const AnsiString& FileName() const { return file_name_; }
  void SetFileName(const AnsiString& Value) { file_name_ = Value; }
  void SetStream(TProxyStream* Value) { lent_stream_ = Value; }
  void SetTmpFolder(bool Use, const AnsiString& Folder) {
    use_tmp_folder_ = Use;
    tmp_folder_ = Folder;
  }
  // The table whose cipher encrypts each page with its file offset, when Encrypt is set.
  void SetHost(TQdDBFIndexHost* Host, bool Encrypt) {
    host_ = Host;
    encrypt_ = Encrypt;
  }
  void SetKeyOrder(TKeyOrder Order) { key_order_ = std::move(Order); }

  // Opens the output and writes Header (1024 bytes) with version 0, root 1024, free list 0.
  // "TQdNTXCompactIndex.CreateEmptyIndex: Index create error" when the output cannot be made.
  void CreateEmptyIndex(std::span<const std::uint8_t> Header);
  // Item: child, record number, key (at least the item size).
  void AddItem(std::span<const std::uint8_t> Item);
  // Finishes the tree, writes the header, repairs the right edge and closes the output.
  void Close();

  // After Close: the root's offset. The highest level in use (-1 when none).
  std::uint32_t PageOffset() const { return page_offset_; }
  int HighestLevel() const { return highest_; }

 private:
  void AddAt(int Level, std::span<const std::uint8_t> Item);
  void StartLevel(int Level);
  void WritePage(std::span<const std::uint8_t> Page, std::uint32_t Offset);
  void FlushBuffer();
  void WriteAt(std::uint32_t Offset, std::span<const std::uint8_t> Bytes);
  void ReadAt(std::uint32_t Offset, std::span<std::uint8_t> Bytes);
  void RepairRightEdge();
  TProxyStream& Out();

  std::int32_t capacity_;
  std::unique_ptr<TProxyStream> own_stream_;
  TProxyStream* lent_stream_ = nullptr;
  bool created_file_ = false;
  bool closed_ = false;
  std::array<std::uint8_t, qd::ntx::kPageSize> header_{};
  std::unique_ptr<TQdDBFMemBlock> levels_block_;
  std::uint8_t* levels_ = nullptr;  // kLevels pages of 1024 bytes
  int current_ = -1;
  int highest_ = -1;
  std::uint32_t page_offset_ = 0;  // the next full page's offset; after Close the root's
  std::array<std::uint8_t, qd::ntx::kPageSize> scratch_{};
  std::unique_ptr<TQdDBFMemBlock> buffer_block_;
  std::int32_t buffered_ = 0;
  std::uint32_t buffer_offset_ = 0;  // the file offset of the buffer's first page
  AnsiString file_name_;
  TQdDBFIndexHost* host_ = nullptr;
  bool encrypt_ = false;
  bool use_tmp_folder_ = false;
  AnsiString tmp_folder_;
  qd::ntx::TGeometry geom_;
  TKeyOrder key_order_;
  std::vector<std::uint8_t> last_key_;
  bool has_last_ = false;
};

// The source protocol: Open, then Next until Eof, then Close.
class TQdNTXIndexIterator : public TObject {
 public:
  virtual void Open() = 0;
  virtual void Close() = 0;
  virtual void Next() = 0;
  bool Eof() const { return eof_; }
  std::uint32_t RecNo() const { return rec_no_; }
  // The current key (the key size of the source).
  std::span<const std::uint8_t> Key() const { return {key_.data(), key_size_}; }

 protected:
  void SetCurrent(std::uint32_t RecNo, std::span<const std::uint8_t> Key);
  std::uint16_t key_size_ = 0;
  bool eof_ = false;

 private:
  std::uint32_t rec_no_ = 0;
  std::array<std::uint8_t, 1024> key_{};
};

class TQdNTXBlockIterator : public TQdNTXIndexIterator {
 public:
  TQdNTXBlockIterator(const AnsiString& FileName, std::uint32_t BlockSize, std::uint16_t KeySize);
  ~TQdNTXBlockIterator() override;
  void Open() override;
  void Close() override;
  void Next() override;

 private:
  void Take();
  AnsiString file_name_;
  std::uint32_t block_size_;
  std::uint32_t pos_ = 0;
  std::uint32_t count_ = 0;
  std::unique_ptr<TQdDBFMemBlock> block_;
};

class TQdNTXIterator : public TQdNTXIndexIterator {
 public:
  static constexpr int kLevels = 30;
  explicit TQdNTXIterator(const AnsiString& FileName);
  ~TQdNTXIterator() override;
  void Open() override;
  void Close() override;
  void Next() override;

 private:
  std::span<std::uint8_t> Page(int Level) const;
  void ReadPage(int Level, std::uint32_t Offset);
  void DescendAndSettle();
  AnsiString file_name_;
  int handle_ = -1;
  std::array<std::uint8_t, qd::ntx::kPageSize> header_{};
  qd::ntx::TGeometry geom_;
  std::uint32_t file_size_ = 0;
  std::unique_ptr<TQdDBFMemBlock> pages_;
  std::array<std::uint16_t, kLevels> pos_{};
  int level_ = 0;
  std::uint32_t pages_read_ = 0;
};
