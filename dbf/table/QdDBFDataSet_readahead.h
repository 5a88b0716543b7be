// The read-ahead block of an open DBF table: capacity record images back to back, the record
// number of each slot, which slots the last fill placed, a position among them and the BOF and
// EOF marks. The table fills it from the file or through an index; this class keeps its
// memory and its geometry, so that both directions of a move or a refill are one piece of code
// with the direction as a parameter.
//
// Invariant: the filled slots are 0 .. count-1 after a forward fill and capacity-count ..
// capacity-1 after a backward fill (Low() .. Limit()-1); entry i of the record-number list is
// the number of the record in slot i. The position is a slot, Low()-1 before the first or
// Limit() after the last.
//
// Ownership: the blocks come from the tracked-allocation manager at Open, listed for the
// table, and go back at Close or with the object.
#pragma once

#include <cstdint>
#include <memory>

#include "dbf/base/QdDBFMemMgr.h"

class TIndex;

namespace qd::dbf {

// The direction of a move or a refill: forward is key or file order.
enum class TDirection : std::uint8_t { Forward, Backward };

class TReadAheadBlock {
 public:
  TReadAheadBlock() = default;
  TReadAheadBlock(const TReadAheadBlock&) = delete;
  TReadAheadBlock& operator=(const TReadAheadBlock&) = delete;

  // Takes the block (BufferSize + 10 bytes), the record-number list and a scratch block of
  // BufferSize bytes; the block starts empty. Capacity must be at least 1.
  void Open(TObject* Owner, std::int32_t BufferSize, std::uint32_t RecordLength, int Capacity);
  // Hands the blocks back; nothing is read or written.
  void Close();
  bool IsOpen() const { return slots_ != nullptr; }

  int Capacity() const { return capacity_; }
  std::uint8_t* Slot(int Index) const {
    return slots_ + static_cast<std::size_t>(Index) * record_length_;
  }
  std::uint32_t* RecNos() const { return numbers_; }
  // A block of BufferSize bytes for reads of one's own (the Locate scan).
  void* Scratch() const { return scratch_ ? scratch_->Data() : nullptr; }

  // The filled slots.
  int Low() const { return backward ? capacity_ - count : 0; }
  int Limit() const { return backward ? capacity_ : count; }
  // The first filled slot in the direction of a move and the last one.
  int First(TDirection D) const { return D == TDirection::Forward ? Low() : Limit() - 1; }
  int Last(TDirection D) const { return D == TDirection::Forward ? Limit() - 1 : Low(); }
  bool PositionFilled() const { return position >= Low() && position < Limit(); }
  // The record at the position, or none.
  std::uint8_t* Current() const { return IsOpen() && PositionFilled() ? Slot(position) : nullptr; }
  std::uint32_t CurrentRecNo() const { return PositionFilled() ? RecNos()[position] : 0; }
  // The filled slot holding RecNo, or -1.
  int SlotOf(std::uint32_t RecNo) const;
  // Count slots placed by a fill in direction D: from slot 0 up (forward) or ending at the
  // last slot (backward); the position is the first of them in that direction.
  void Placed(TDirection D, int Count);
  // Empty: no slot filled, before the first record, BOF and EOF.
  void Empty();

  int count = 0;
  int position = -1;
  bool backward = false;
  bool bof = true;
  bool eof = true;
  // Slot 0 holds the record a jump found; slots after it are still to be read, through
  // fill_index.
  // Entries read through an index in one direction since the last jump or end fill.
  std::size_t walked = 0;
  TDirection walk = TDirection::Forward;
  bool fill_deferred = false;
  TIndex* fill_index = nullptr;

 private:
  std::unique_ptr<TQdDBFMemBlock> records_;
  std::unique_ptr<TQdDBFMemBlock> rec_nos_;
  std::unique_ptr<TQdDBFMemBlock> scratch_;
  // The addresses of the first two blocks, read at every record delivered.
  std::uint8_t* slots_ = nullptr;
  std::uint32_t* numbers_ = nullptr;
  std::uint32_t record_length_ = 0;
  int capacity_ = 0;
};

}  // namespace qd::dbf
