/*
 * Hands out working blocks and keeps one record per block in a vector sorted by address. A request
 * first builds the record, which takes its memory in Take; Insert then finds the place by binary
 * search and advances the counter. FreeMem repeats that search and erases the record, whose
 * destructor releases the memory. A record that fails to build changes neither list nor counter.
 */
#include "dbf/base/QdDBFMemMgr.h"

#include <algorithm>
#include <cstdint>
#include <typeinfo>
#include <utility>
#include <vector>

#include "platform/os/SysMemory.h"
#include "platform/rtl/CheckedInt.h"
#include "platform/rtl/Exceptions.h"

namespace {

// The owner's class name, worked out once a class and thread: a page cache asks for a block
// per run, and spelling the name out anew took most of each request.
const AnsiString& ClassNameOf(const TObject& Owner) {
  thread_local std::vector<std::pair<const std::type_info*, AnsiString>> known;
  // TObject is polymorphic, so typeid gives the dynamic class even when the owner is seen through
  // a base.
  const std::type_info& type = typeid(Owner);
  for (const auto& k : known)
    if (*k.first == type) return k.second;
  known.emplace_back(&type, Owner.ClassName());
  // A later emplace_back may move the elements, so the caller must copy the name at once, as the
  // constructor does into caption_.
  return known.back().second;
}

}  // namespace

TQdDBFOneAlloc::TQdDBFOneAlloc(TObject* Owner, std::int64_t AllocNo, std::int32_t Size)
    : owner_(Owner), alloc_no_(AllocNo) {
  if (Size == 0) throw Exception("TQdDBFOneAlloc: Can not allocate 0 bytes memory!");
  if (Owner) caption_ = ClassNameOf(*Owner);
  Take(Size);
}

TQdDBFOneAlloc::TQdDBFOneAlloc(const AnsiString& Caption, std::int64_t AllocNo, std::int32_t Size)
    : caption_(Caption), alloc_no_(AllocNo) {
  Take(Size);
}

void TQdDBFOneAlloc::Take(std::int32_t Size) {
  const auto bytes = qd::CheckedCast<std::size_t>(Size);
  // Left uninitialised on purpose: callers fill what they use.
  if (bytes >= qd::os::kLargePage) mapped_ = qd::os::MapLargeBlock(bytes);
  // Also the fallback when mapping gave nullptr. Size 0 takes no memory, so Address() stays nil.
  if (bytes > 0 && mapped_ == nullptr) memory_.reset(new std::uint8_t[bytes]);
  size_ = Size;
}

TQdDBFOneAlloc::~TQdDBFOneAlloc() {
  memory_.reset();
  // size_ must still hold the mapped length here.
  qd::os::UnmapLargeBlock(mapped_, static_cast<std::size_t>(size_));
  size_ = 0;
}

namespace {

std::uintptr_t AddressKey(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

}  // namespace

void* TQdDBFMemMgr::GetMem(TObject* Owner, std::int32_t Size) {
  return Insert(std::make_unique<TQdDBFOneAlloc>(Owner, counter_, Size));
}

void* TQdDBFMemMgr::GetMemCaption(const AnsiString& Caption, std::int32_t Size) {
  return Insert(std::make_unique<TQdDBFOneAlloc>(Caption, counter_, Size));
}

void* TQdDBFMemMgr::Insert(std::unique_ptr<TQdDBFOneAlloc> Alloc) {
  void* address = Alloc->Address();
  int index = 0;
  // The result is ignored: a second nil address from a zero-size request simply goes in before the
  // first.
  FindBlock(address, index);
  // If the insert throws, the unique_ptr still frees the block: nothing is listed.
  list_.insert(list_.begin() + index, std::move(Alloc));
  qd::CheckedInc(counter_);
  return address;
}

void TQdDBFMemMgr::FreeMem(void* Address) {
  // Zero-size records therefore stay listed until the manager is destroyed.
  if (!Address) return;
  int index = 0;
  if (FindBlock(Address, index)) list_.erase(list_.begin() + index);
}

bool TQdDBFMemMgr::FindBlock(const void* Address, int& Index) const {
  const std::uintptr_t key = AddressKey(Address);
  auto it = std::lower_bound(list_.begin(), list_.end(), key,
                             [](const std::unique_ptr<TQdDBFOneAlloc>& a, std::uintptr_t k) {
                               return AddressKey(a->Address()) < k;
                             });
  Index = static_cast<int>(it - list_.begin());
  return it != list_.end() && AddressKey((*it)->Address()) == key;
}

const TQdDBFOneAlloc& TQdDBFMemMgr::Items(int Index) const { return *qd::CheckedAt(list_, Index); }

TQdDBFMemMgr& QdDBFMemMgr() {
  static TQdDBFMemMgr instance;
  return instance;
}
