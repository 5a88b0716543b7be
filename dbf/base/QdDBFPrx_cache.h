// The read cache of a file proxy: blocks of a file that nobody else may write (opened
// exclusive or deny-write), kept in memory so that the many small reads of an index-ordered
// read-ahead (one record each, anywhere in the file) cost a copy instead of two system calls.
//
// It holds the proxy's position and the file's size itself, so that a cached seek within the
// file and a cached read touch no handle; a seek past the end asks the handle, since the file
// system refuses positions beyond a limit of its own. Every write and cut through the proxy goes to the file at once and drops
// the blocks it touches; a failed one takes position and size back from the handle. It is
// never used for a file another process may write: under shared access each read still goes
// to the file.
#pragma once

#include <cstdint>
#include <vector>

namespace qd::dbf {

class TProxyReadCache {
 public:
  // Starts on an open handle, at the handle's position and size.
  explicit TProxyReadCache(int Handle);
  ~TProxyReadCache();
  TProxyReadCache(const TProxyReadCache&) = delete;
  TProxyReadCache& operator=(const TProxyReadCache&) = delete;

  std::int32_t Read(void* Buffer, std::int32_t Count);
  std::int32_t Write(const void* Buffer, std::int32_t Count);
  std::int64_t Seek(std::int64_t Offset, int Origin);
  bool SetEndOfFile();

  // Block geometry: 4 KiB blocks, direct-mapped over as many slots as the file had blocks at
  // the start (16 to kMaxSlots, so every block of a file up to 48 MiB has a slot of its own,
  // and a larger file's cache stays at 48 MiB however large the file grows; the memory is
  // taken only as slots are first filled). Only reads of up to 1 KiB (single
  // records, headers) use the blocks; a larger one, such as a read-ahead fill in file order,
  // goes to the file, so that a sequential pass does not fill memory with blocks it never
  // reads again.
  static constexpr std::int64_t kBlock = 4096;
  static constexpr std::int32_t kLargestCachedRead = 1024;
  static constexpr std::size_t kMinSlots = 16;
  static constexpr std::size_t kMaxSlots = 12288;

 private:
  // The slot holding block B, read from the file when it is not there; none when the read
  // fails.
  const std::uint8_t* BlockAt(std::int64_t B, std::int32_t& Length);
  std::size_t SlotOf(std::int64_t B) const { return static_cast<std::size_t>(B) % tag_.size(); }
  // Forgets the blocks that overlap [From, To).
  void Drop(std::int64_t From, std::int64_t To);
  // After a failed write or cut: position and size as the handle has them. When the handle
  // cannot tell, the cache steps aside for good (GoDirect).
  void Resync();
  // From now on every operation goes to the handle as if there were no cache; the handle is
  // first put at the cache's position.
  void GoDirect();

  int handle_;
  bool direct_ = false;
  std::int64_t pos_ = 0;
  std::int64_t size_ = 0;
  std::vector<std::int64_t> tag_;      // the block number in each slot, -1 for none
  std::vector<std::int32_t> length_;   // bytes of the block present in the file
  // The slots' bytes, one mapping taken at the first miss: random record reads over a large
  // file touch one page each, so the mapping asks for large pages where the system has them.
  std::uint8_t* data_ = nullptr;
  std::size_t data_size_ = 0;
};

}  // namespace qd::dbf
