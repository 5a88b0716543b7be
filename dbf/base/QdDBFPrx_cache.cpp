#include "dbf/base/QdDBFPrx_cache.h"

#include <algorithm>
#include <cstring>

#include "dbf/base/QdDBFPrx.h"
#include "platform/os/SysFile.h"
#include "platform/os/SysMemory.h"

namespace qd::dbf {

TProxyReadCache::TProxyReadCache(int Handle) : handle_(Handle) {
  Resync();
  const auto blocks = static_cast<std::uint64_t>(std::max<std::int64_t>(size_, 0) / kBlock + 1);
  const std::size_t slots = static_cast<std::size_t>(std::clamp<std::uint64_t>(blocks, kMinSlots, kMaxSlots));
  tag_.assign(slots, -1);
  length_.assign(slots, 0);
}

TProxyReadCache::~TProxyReadCache() {
  qd::os::UnmapLargeBlock(data_, data_size_);
}

void TProxyReadCache::Resync() {
  pos_ = FileSeek(handle_, 0, 1);
  size_ = FileSize(handle_);
  if (pos_ < 0 || size_ < 0) direct_ = true;  // the handle's own position stays as it is
}

void TProxyReadCache::GoDirect() {
  FileSeek(handle_, pos_, 0);
  direct_ = true;
}

const std::uint8_t* TProxyReadCache::BlockAt(std::int64_t B, std::int32_t& Length) {
  const std::size_t slot = SlotOf(B);
  if (tag_[slot] != B) {
    if (data_ == nullptr) {
      const std::size_t size = tag_.size() * static_cast<std::size_t>(kBlock);
      void* p = qd::os::MapLargeBlock(size);
      if (p == nullptr) {
        GoDirect();  // no memory for blocks: read as if uncached
        return nullptr;
      }
      data_ = static_cast<std::uint8_t*>(p);
      data_size_ = size;
    }
    std::uint8_t* bytes = data_ + slot * static_cast<std::size_t>(kBlock);
    tag_[slot] = -1;
    if (FileSeek(handle_, B * kBlock, 0) != B * kBlock) return nullptr;
    const int got = CountedFileRead(handle_, bytes, static_cast<int>(kBlock));
    if (got < 0) return nullptr;
    tag_[slot] = B;
    length_[slot] = got;
  }
  Length = length_[slot];
  return data_ + slot * static_cast<std::size_t>(kBlock);
}

void TProxyReadCache::Drop(std::int64_t From, std::int64_t To) {
  if (To <= From) return;
  const std::int64_t first = From / kBlock, last = (To - 1) / kBlock;
  if (last - first >= static_cast<std::int64_t>(tag_.size())) {
    std::fill(tag_.begin(), tag_.end(), -1);
    return;
  }
  for (std::int64_t b = first; b <= last; ++b) {
    const std::size_t slot = SlotOf(b);
    if (tag_[slot] == b) tag_[slot] = -1;
  }
}

std::int32_t TProxyReadCache::Read(void* Buffer, std::int32_t Count) {
  if (direct_) return CountedFileRead(handle_, Buffer, Count);
  if (Count > kLargestCachedRead) {
    if (FileSeek(handle_, pos_, 0) != pos_) return -1;
    const int got = CountedFileRead(handle_, Buffer, Count);
    if (got > 0) pos_ += got;
    return got;
  }
  auto* out = static_cast<std::uint8_t*>(Buffer);
  std::int32_t done = 0;
  while (done < Count && pos_ < size_) {
    std::int32_t length = 0;
    const std::uint8_t* block = BlockAt(pos_ / kBlock, length);
    if (block == nullptr && direct_) {
      // The blocks stepped aside: the rest comes from the handle, now at the position.
      const int got = CountedFileRead(handle_, out + done, Count - done);
      return got < 0 ? (done > 0 ? done : got) : done + got;
    }
    if (block == nullptr) return done > 0 ? done : -1;
    const auto at = static_cast<std::int32_t>(pos_ % kBlock);
    const std::int32_t n = std::min(length - at, Count - done);
    if (n <= 0) break;
    std::memcpy(out + done, block + at, static_cast<std::size_t>(n));
    done += n;
    pos_ += n;
  }
  return done;
}

std::int32_t TProxyReadCache::Write(const void* Buffer, std::int32_t Count) {
  if (direct_) return FileWrite(handle_, Buffer, Count);
  // A write past the end also changes the blocks between the old end and the write (zeros).
  const std::int64_t from = std::min(pos_, size_);
  // Every position was accepted by the handle when it was taken; a refusal now writes nothing
  // and moves nothing (the handle's own position says nothing about the proxy's).
  if (FileSeek(handle_, pos_, 0) != pos_) return -1;
  const int done = FileWrite(handle_, Buffer, Count);
  if (done < 0) {
    Drop(from, pos_ + Count);
    Resync();
    return done;
  }
  if (done == 0) return 0;  // nothing written: the file keeps its size whatever the position
  Drop(from, pos_ + done);
  pos_ += done;
  size_ = std::max(size_, pos_);
  return done;
}

std::int64_t TProxyReadCache::Seek(std::int64_t Offset, int Origin) {
  if (direct_) return FileSeek(handle_, Offset, Origin);
  std::int64_t base = 0;
  switch (Origin) {
    case 0: break;
    case 1: base = pos_; break;
    case 2: base = size_; break;
    default: return FileSeek(handle_, Offset, Origin);  // refused as the handle refuses it
  }
  std::int64_t target = 0;
  if (__builtin_add_overflow(base, Offset, &target) || target < 0)
    return FileSeek(handle_, -1, 0);  // refused as the handle refuses a position before 0
  // Past the end the file system has a limit of its own: the handle decides, and a refused
  // position leaves the proxy where it was. An accepted one leaves the handle there as well.
  if (target > size_ && FileSeek(handle_, target, 0) != target) return -1;
  pos_ = target;
  return pos_;
}

bool TProxyReadCache::SetEndOfFile() {
  if (direct_) return ::SetEndOfFile(handle_);
  const std::int64_t old_size = size_;
  if (FileSeek(handle_, pos_, 0) != pos_) return false;  // as in Write: nothing changed
  if (!::SetEndOfFile(handle_)) {
    Drop(0, std::max(old_size, pos_) + 1);
    Resync();
    return false;
  }
  Drop(std::min(pos_, old_size), std::max(pos_, old_size) + 1);
  size_ = pos_;
  return true;
}

}  // namespace qd::dbf
