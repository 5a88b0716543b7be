// The engine's tracked-allocation manager: one process-wide list of the large working blocks
// (read-ahead buffers, page buffers, sorter arrays, copy buffers) with who asked for each one.
//
// Invariants: the list is sorted by block address, compared as unsigned pointer-sized
// integers; every listed record owns its memory and frees it when it leaves the list. A block
// is handed back by address; an address that is not listed is ignored. Whatever is still
// listed when the manager is destroyed is freed with it. No locking: one thread only.
//
// Ownership: the manager owns the records (TQdDBFOneAlloc) and, through them, the memory;
// callers hold only the address until they call FreeMem. TQdDBFMemBlock does that by scope.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/rtl/AnsiString.h"
#include "platform/rtl/Object.h"

// One tracked block. Made only by TQdDBFMemMgr.
class TQdDBFOneAlloc : public TObject {
 public:
  // For an owner: Caption becomes the owner's class name. A Size of 0 raises Exception.
  TQdDBFOneAlloc(TObject* Owner, std::int64_t AllocNo, std::int32_t Size);
  // For a caption: a Size of 0 takes no memory (Address() is nil).
  TQdDBFOneAlloc(const AnsiString& Caption, std::int64_t AllocNo, std::int32_t Size);
  ~TQdDBFOneAlloc() override;
  TQdDBFOneAlloc(const TQdDBFOneAlloc&) = delete;
  TQdDBFOneAlloc& operator=(const TQdDBFOneAlloc&) = delete;

  void* Address() const { return memory_ ? static_cast<void*>(memory_.get()) : mapped_; }
  TObject* Owner() const { return owner_; }
  const AnsiString& Caption() const { return caption_; }
  std::int32_t Size() const { return size_; }
  std::int64_t AllocNo() const { return alloc_no_; }

 private:
  void Take(std::int32_t Size);

  std::unique_ptr<std::uint8_t[]> memory_;
  // A block of 2 MiB or more comes from the system itself (zeroed, on large pages where the
  // system has them), so that a block touched in full faults once per large page.
  void* mapped_ = nullptr;
  TObject* owner_ = nullptr;
  AnsiString caption_;
  std::int32_t size_ = 0;
  std::int64_t alloc_no_ = 0;
};

class TQdDBFMemMgr : public TObject {
 public:
  TQdDBFMemMgr() = default;
  ~TQdDBFMemMgr() override = default;
  TQdDBFMemMgr(const TQdDBFMemMgr&) = delete;
  TQdDBFMemMgr& operator=(const TQdDBFMemMgr&) = delete;

  // A new block of Size bytes (not cleared) listed for Owner. Size 0 raises Exception
  // "TQdDBFOneAlloc: Can not allocate 0 bytes memory!"; a negative Size raises ERangeError.
  // Nothing is listed when it raises.
  void* GetMem(TObject* Owner, std::int32_t Size);
  // The same for a caption and no owner; Size 0 lists a record with no memory and returns nil.
  void* GetMemCaption(const AnsiString& Caption, std::int32_t Size);
  // Frees the listed block at exactly Address; nil or an unlisted address does nothing.
  void FreeMem(void* Address);
  // True when the record at Index has exactly Address; Index is where such a record stands
  // or would be inserted (before the first record whose address is not below Address).
  bool FindBlock(const void* Address, int& Index) const;

  int Count() const { return static_cast<int>(list_.size()); }
  // The record at Index (0 <= Index < Count(), else ERangeError).
  const TQdDBFOneAlloc& Items(int Index) const;
  // The number the next block will get; starts at 10.
  std::int64_t AllocCounter() const { return counter_; }

 private:
  void* Insert(std::unique_ptr<TQdDBFOneAlloc> Alloc);

  std::vector<std::unique_ptr<TQdDBFOneAlloc>> list_;
  std::int64_t counter_ = 10;
};

// The one process-wide manager.
TQdDBFMemMgr& QdDBFMemMgr();

namespace qd_detail {
// Every unit that includes this header makes the manager exist before its own statics, so the
// manager is destroyed after them and a static that frees a block in its destructor still
// finds it alive.
struct TQdDBFMemMgrInit {
  TQdDBFMemMgrInit() { QdDBFMemMgr(); }
};
static const TQdDBFMemMgrInit qd_dbf_mem_mgr_init;
}  // namespace qd_detail

// A tracked block held by scope: taken in the constructor, handed back in the destructor
// (the "finally" of the operation that needs a working buffer).
class TQdDBFMemBlock {
 public:
  TQdDBFMemBlock(TObject* Owner, std::int32_t Size, TQdDBFMemMgr& Mgr = QdDBFMemMgr())
      : mgr_(&Mgr), data_(Mgr.GetMem(Owner, Size)), size_(Size) {}
  TQdDBFMemBlock(const AnsiString& Caption, std::int32_t Size, TQdDBFMemMgr& Mgr = QdDBFMemMgr())
      : mgr_(&Mgr), data_(Mgr.GetMemCaption(Caption, Size)), size_(Size) {}
  ~TQdDBFMemBlock() { mgr_->FreeMem(data_); }
  TQdDBFMemBlock(const TQdDBFMemBlock&) = delete;
  TQdDBFMemBlock& operator=(const TQdDBFMemBlock&) = delete;

  void* Data() const { return data_; }
  std::int32_t Size() const { return data_ ? size_ : 0; }
  std::span<std::uint8_t> Bytes() const {
    return {static_cast<std::uint8_t*>(data_), static_cast<std::size_t>(Size())};
  }

 private:
  TQdDBFMemMgr* mgr_;
  void* data_;
  std::int32_t size_;
};
