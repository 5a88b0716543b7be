// Locking, the update bracket and the header version of an NTX index.
//
// The lock is counted: the first FLock takes the lock byte, inner pairs only count, and the
// FUnLock that brings the count to zero releases it. Inside the bracket the cache keeps its
// changed pages; EndUpdate writes them, then the advanced version in the header's first 12
// bytes, which tells other handles to drop their caches.
#include <algorithm>

#include "dbf/base/QdDBFUtil.h"
#include "dbf/index/QdDBFNTX.h"
#include "platform/rtl/Exceptions.h"

using namespace qd::ntx;

namespace {

// The lock byte of a protocol; false for a protocol that takes no lock.
bool LockOffset(LockProtocolType Protocol, std::uint32_t& Offset) {
  switch (Protocol) {
    case lpDB4Lock:
      Offset = 0xEFFFFFFFu;
      return true;
    case lpClipperLock:
      Offset = 1000000000u;
      return true;
    case lpFoxLock:
      Offset = 0x7FFFFFFEu;
      return true;
    case lpClipperForFoxLob:
      Offset = 0;
      return true;
    case lpNone:
      break;
  }
  return false;
}

}  // namespace

bool TQdNTXIndex::FLock() {
  if (lock_count_ > 0) {
    ++lock_count_;
    return true;
  }
  TQdDBFIndexHost* host = Host();
  std::uint32_t offset = 0;
  if (host == nullptr || qd::dbf::LocksSkipped(host->HostAccessMode()) ||
      !LockOffset(host->HostLockProtocol(), offset)) {
    lock_count_ = 1;
    return true;
  }
  if (!IsOpen()) return false;
  const int tries = std::max(1, host->HostWaitBusyRes());
  for (int failures = 0;;) {
    if (Stream()->Lock(offset, 1)) {
      lock_count_ = 1;
      return true;
    }
    if (++failures >= tries) return false;
    WaitSeconds(false, 0.001);
  }
}

bool TQdNTXIndex::FUnLock() {
  if (lock_count_ == 0) return true;  // nothing held, nothing to release
  if (lock_count_ > 1) {
    --lock_count_;
    return true;
  }
  TQdDBFIndexHost* host = Host();
  std::uint32_t offset = 0;
  if (host == nullptr || qd::dbf::LocksSkipped(host->HostAccessMode()) ||
      !LockOffset(host->HostLockProtocol(), offset)) {
    lock_count_ = 0;
    return true;
  }
  if (!IsOpen() || !Stream()->Unlock(offset, 1)) return false;
  lock_count_ = 0;
  return true;
}

void TQdNTXIndex::BeginUpdate(bool UnlockAfter) {
  if (in_update_ || !IsOpen()) return;
  // A caller that holds the lock keeps it: the bracket adds no count of its own, and
  // UnlockAfter releases only a lock taken here.
  const bool held = lock_count_ > 0;
  if (!held && !FLock()) return;
  struct TUnlockAfter {
    TQdNTXIndex& self;
    bool on;
    ~TUnlockAfter() {
      if (on) self.FUnLock();
    }
  } unlock{*this, UnlockAfter && !held};
  // A write-back that another writer, killed, left half done is completed first.
  if (!create_process_ && ReplayNtxJournal(*Stream(), ntx_file_name_)) buffers_->Clear();
  file_end_ = StreamSize();
  CheckHeaderVersion();
  std::copy_n(Header().begin(), kHeaderStamp, bracket_stamp_.begin());
  file_stamp_ = bracket_stamp_;
  in_update_ = true;
  buffers_->SetKeepChanges(!create_process_);
}

void TQdNTXIndex::WriteBack(bool TouchedOnly) {
  // A bracket that changed nothing writes nothing: a read-only index must close cleanly,
  // and other handles have nothing to reload.
  auto h = Header();
  if (!(TouchedOnly ? buffers_->Touched() : buffers_->HasChanges()) &&
      std::equal(bracket_stamp_.begin(), bracket_stamp_.end(), h.begin()))
    return;
  if (create_process_) {
    buffers_->Flush(Stream());
    return;
  }
  const std::uint16_t v = qd::LoadU16LE(h, hVersion);
  if (v == qd::LoadU16LE(std::span<const std::uint8_t>(bracket_stamp_), hVersion))
    qd::StoreLE<std::uint16_t>(h, hVersion, v >= kMaxVersion ? 0 : v + 1);
  const bool header = !std::equal(file_stamp_.begin(), file_stamp_.end(), h.begin());
  const auto stamp = header ? h.first(kHeaderStamp) : std::span<const std::uint8_t>{};
  if (TouchedOnly)
    buffers_->FlushTouched(Stream(), stamp);
  else
    buffers_->Flush(Stream(), stamp, true);
  std::copy_n(h.begin(), kHeaderStamp, file_stamp_.begin());
}

void TQdNTXIndex::WriteChanges() {
  if (!in_update_) return;
  try {
    WriteBack(true);
  } catch (...) {
    // What reached the file is not known any more: the pages are read again and the header
    // taken from the file; the bracket stays, as the open left it.
    buffers_->Clear();
    try {
      file_end_ = StreamSize();
      ReadHeaderStamp();
      std::copy_n(Header().begin(), kHeaderStamp, file_stamp_.begin());
    } catch (...) {
    }
    throw;
  }
}

void TQdNTXIndex::EndUpdate() {
  if (!in_update_) return;
  try {
    WriteBack(false);
  } catch (...) {
    // What reached the file is not known any more; read it again next time.
    buffers_->Clear();
    in_update_ = false;
    buffers_->SetKeepChanges(false);
    const std::int64_t size = Stream()->Seek(0, 2);
    if (size >= 0 && size <= 0xFFFFFC00LL) file_end_ = static_cast<std::uint32_t>(size);
    throw;
  }
  in_update_ = false;
  buffers_->SetKeepChanges(false);
}

void TQdNTXIndex::ReadHeaderStamp() {
  std::array<std::uint8_t, kHeaderStamp> stamp{};
  TProxyStream* s = Stream();
  if (s->Seek(0, 0) != 0 || s->Read(stamp.data(), kHeaderStamp) != kHeaderStamp)
    Damaged("header cannot be read");
  auto h = Header();
  const bool changed = qd::LoadU16LE(stamp, hVersion) != qd::LoadU16LE(h, hVersion);
  const std::uint32_t size = changed ? StreamSize() : file_end_;
  const std::uint16_t sig = qd::LoadU16LE(stamp, hSignature);
  const std::uint32_t root = qd::LoadU32LE(stamp, hRoot);
  const std::uint32_t free = qd::LoadU32LE(stamp, hFreeList);
  if (sig != 6 && sig != 7) Damaged("signature changed");
  if (root % kPageSize != 0 || root < kPageSize || !PageEndsBy(root, size))
    Damaged("root page outside the file");
  if (free % kPageSize != 0 || (free != 0 && (free < kPageSize || free >= size)))
    Damaged("free-page list outside the file");
  std::copy(stamp.begin(), stamp.end(), h.begin());
  if (changed) {
    buffers_->Clear();
    file_end_ = size;
  }
}

void TQdNTXIndex::CheckHeaderVersion() {
  if (create_process_ || in_update_ || !IsOpen()) return;
  ReadHeaderStamp();
}

// ---- one change ----------------------------------------------------------------------------

void TQdNTXIndex::CheckWritable() {
  if (!IsOpen() || !in_update_)
    throw Exception("TQdNTXIndex: Keys can be changed only inside BeginUpdate and EndUpdate (" +
                    ntx_file_name_ + ")");
}

TQdNTXIndex::TChangeGuard::TChangeGuard(TQdNTXIndex& Index) : index_(Index) {
  index_.CheckWritable();
  auto h = index_.Header();
  std::copy_n(h.begin(), kHeaderStamp, stamp_.begin());
  file_end_ = index_.file_end_;
  index_.buffers_->BeginJournal();
}

void TQdNTXIndex::TChangeGuard::Commit() {
  index_.buffers_->EndJournal();
  done_ = true;
}

TQdNTXIndex::TChangeGuard::~TChangeGuard() {
  if (done_) return;
  index_.buffers_->Rollback();
  auto h = index_.Header();
  std::copy(stamp_.begin(), stamp_.end(), h.begin());
  index_.file_end_ = file_end_;
}
