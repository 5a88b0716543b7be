// Lock positions of the lock protocols, the lock state of a table, and the table's lock calls.
#include "dbf/table/QdDBFDataSet_locks.h"

#include <algorithm>

#include "dbf/table/QdDBFDataSet.h"
#include "dbf/base/QdDBFUtil.h"
#include "platform/rtl/CheckedInt.h"

namespace qd::dbf {

namespace {
// The base values double as the header's lock byte in HeaderLockOffset. Records count down from
// the DB4 and Fox values and up from the Clipper one, so from record 1 on no record shares the
// header's byte.
constexpr std::uint32_t kDB4Base = 0xEFFFFFFF;
constexpr std::uint32_t kClipperBase = 1000000000;
constexpr std::uint32_t kFoxRecordBase = 0x7FFFFFFE;
constexpr std::uint32_t kFoxMemo = 0x40000000;
constexpr double kRetryWait = 0.001;
}  // namespace

std::uint32_t RecordLockOffset(LockProtocolType Protocol, std::uint32_t RecNo, bool FoxByRecNo,
                               std::uint32_t HeaderLength, std::uint32_t RecordLength) {
  switch (Protocol) {
    // The extra 1 leaves the header's byte free: record 1 gives 0xEFFFFFFE - 1 = 0xEFFFFFFD.
    case lpDB4Lock: return qd::CheckedSub<std::uint32_t>(kDB4Base - 1, RecNo);
    case lpClipperLock: return qd::CheckedAdd<std::uint32_t>(kClipperBase, RecNo);
    case lpFoxLock:
      if (FoxByRecNo) return qd::CheckedSub<std::uint32_t>(kFoxRecordBase, RecNo);
      // With a header of 97 bytes and records of 19, record 3 starts at 97 + 2 * 19 = 135, and its
      // lock lies at 135 + 0x40000000. Record 0 raises in the subtraction instead of wrapping to a
      // huge position.
      return qd::CheckedAdd<std::uint32_t>(
          qd::CheckedAdd<std::uint32_t>(
              HeaderLength,
              qd::CheckedMul<std::uint32_t>(qd::CheckedSub<std::uint32_t>(RecNo, 1), RecordLength)),
          kFoxMemo);
    case lpClipperForFoxLob: return RecNo;
    default: return 0;
  }
}

std::uint32_t HeaderLockOffset(LockProtocolType Protocol) {
  switch (Protocol) {
    case lpDB4Lock: return kDB4Base;
    case lpClipperLock: return kClipperBase;
    case lpFoxLock: return kFoxRecordBase;
    default: return 0;
  }
}

// DB4 and Clipper reuse the header's position here. The two do not collide, because the memo lock
// goes to the memo file's stream and the header lock to the table's.
std::uint32_t LobLockOffset(LockProtocolType Protocol) {
  switch (Protocol) {
    case lpDB4Lock: return kDB4Base;
    case lpClipperLock: return kClipperBase;
    case lpFoxLock: return kFoxMemo;
    default: return 0;
  }
}

bool LockWithRetries(TProxyStream& Stream, std::uint32_t Offset, int Tries) {
  for (int attempts = 0;;) {
    if (Stream.Lock(Offset, 1)) return true;
    // Counting after the refusal gives one attempt even when Tries is 0 or less, and spares the
    // wait after the last one: 3 tries make three calls and two waits.
    if (++attempts >= Tries) return false;
    WaitSeconds(false, kRetryWait);
  }
}

// Only the bookkeeping is dropped; no stream is at hand, so no byte is unlocked here.
void TDbfLockState::Reset() {
  records_.clear();
  header_ = false;
  lob_ = false;
}

bool TDbfLockState::RecordLocked(std::uint32_t RecNo) const {
  return std::find(records_.begin(), records_.end(), RecNo) != records_.end();
}

bool TDbfLockState::LockRecord(TProxyStream& Table, const TDbfLockSettings& S,
                               std::uint32_t RecNo) {
  // Under skipped locks the record is not noted, so RecordLocked stays false although the call
  // succeeds. With lpNone it is noted below without a lock.
  if (RecordLocked(RecNo) || LocksSkipped(S.AccessMode)) return true;
  if (S.Protocol != lpNone) {
    const std::uint32_t at =
        RecordLockOffset(S.Protocol, RecNo, S.FoxByRecNo, S.HeaderLength, S.RecordLength);
    // The list is touched only once the byte is held; a refusal, or an overflow raised while
    // computing the position, leaves it as it was.
    if (!LockWithRetries(Table, at, S.WaitBusyRes)) return false;
  }
  records_.push_back(RecNo);
  return true;
}

bool TDbfLockState::UnlockRecord(TProxyStream& Table, const TDbfLockSettings& S,
                                 std::uint32_t RecNo) {
  if (LocksSkipped(S.AccessMode)) return true;
  if (S.Protocol != lpNone) {
    const std::uint32_t at =
        RecordLockOffset(S.Protocol, RecNo, S.FoxByRecNo, S.HeaderLength, S.RecordLength);
    // A failed unlock returns before the list changes, so the record still counts as held and the
    // call can be repeated.
    if (!Table.Unlock(at, 1)) return false;
  }
  const auto it = std::find(records_.begin(), records_.end(), RecNo);
  if (it != records_.end()) records_.erase(it);
  return true;
}

bool TDbfLockState::LockHeader(TProxyStream& Table, const TDbfLockSettings& S) {
  if (header_) return true;
  // The flag is set even when no byte is locked, unlike a record under skipped locks.
  if (LocksSkipped(S.AccessMode) || S.Protocol == lpNone)
    header_ = true;
  else
    header_ = LockWithRetries(Table, HeaderLockOffset(S.Protocol), S.WaitBusyRes);
  return header_;
}

bool TDbfLockState::UnlockHeader(TProxyStream& Table, const TDbfLockSettings& S) {
  // The position is computed again from S, so S must name the same protocol and access mode as
  // when the lock was placed.
  if (header_ && !LocksSkipped(S.AccessMode) && S.Protocol != lpNone &&
      !Table.Unlock(HeaderLockOffset(S.Protocol), 1))
    return false;
  header_ = false;
  return true;
}

bool TDbfLockState::LockLob(TProxyStream& Lob, const TDbfLockSettings& S) {
  if (lob_) return true;
  // LobProtocol decides here, not Protocol: the memo file can be locked while the table itself
  // uses lpNone, and the other way round.
  if (LocksSkipped(S.AccessMode) || S.LobProtocol == lpNone)
    lob_ = true;
  else
    lob_ = LockWithRetries(Lob, LobLockOffset(S.LobProtocol), S.WaitBusyRes);
  return lob_;
}

bool TDbfLockState::UnlockLob(TProxyStream& Lob, const TDbfLockSettings& S) {
  if (lob_ && !LocksSkipped(S.AccessMode) && S.LobProtocol != lpNone &&
      !Lob.Unlock(LobLockOffset(S.LobProtocol), 1))
    return false;
  lob_ = false;
  return true;
}

}  // namespace qd::dbf

// ---- the table's locks ---------------------------------------------------------------------

bool TQdSmartDBF::LockFoxByRecNo() { return true; }

bool TQdSmartDBF::LockRecord(std::uint32_t RecNo) {
  return locks_.LockRecord(*stream_, LockSettings(), RecNo);
}

bool TQdSmartDBF::UnlockRecord(std::uint32_t RecNo) {
  return locks_.UnlockRecord(*stream_, LockSettings(), RecNo);
}

bool TQdSmartDBF::LockHeader() { return locks_.LockHeader(*stream_, LockSettings()); }

bool TQdSmartDBF::UnlockHeader() { return locks_.UnlockHeader(*stream_, LockSettings()); }

// A null stream answers false, for the unlock as well, and leaves the lock state alone.
bool TQdSmartDBF::LockLobFile(TProxyStream* Stream) {
  return Stream != nullptr && locks_.LockLob(*Stream, LockSettings());
}

bool TQdSmartDBF::UnlockLobFile(TProxyStream* Stream) {
  return Stream != nullptr && locks_.UnlockLob(*Stream, LockSettings());
}
