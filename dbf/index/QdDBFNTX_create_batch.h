// The presorter batch of a build, private to the builder: the keys of up to Capacity records
// kept as they come and sorted once when the batch is full, for the build whose red-black
// presorter would walk them in plain key order.
//
// The red-black presorter keeps one tree per first key byte and walks the trees in the order
// of their root items, each in (key, record number) order. When the key order decides every
// pair of keys with different first bytes by those bytes (byte order, or a collation whose
// weights are all distinct), that walk is the sort of the whole batch by (key, record
// number), which is what this batch gives: the same batches in the same order, so the same
// tree. Records arrive in ascending record numbers, so the arrival order breaks the ties.
//
// Ownership: the batch owns its rows; Rows() points into them until the next Add or Clear.
#pragma once

#include <cstddef>
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

class TQdNTXKeyBatch {
 public:
  // The order of two keys of KeySize bytes, negative, zero or positive (the builder's).
  using TKeyOrder = std::int32_t (*)(const void* Context, const std::uint8_t* A,
                                     const std::uint8_t* B);
  // Words: the order is the plain byte order (Desc its reverse), so that two big-endian words
  // of a key free of NUL order keys of 8 to 16 bytes without a call.
  TQdNTXKeyBatch(std::uint32_t Capacity, std::uint16_t KeySize, bool Words, bool Desc,
                 TKeyOrder Order, const void* Context);

  std::uint32_t Count() const { return count_; }
  std::uint32_t Capacity() const { return capacity_; }
  // Stores a row: the record number (4 bytes, little-endian) and the key, cut to the key size
  // or padded with blanks. Answers the row's key bytes, for a translation in place.
  std::uint8_t* Add(std::uint32_t RecNo, const std::uint8_t* Key, std::size_t Size);
  // Sorts the rows by (key, arrival); Rows() then walks them in that order.
  void Sort();
  std::span<std::uint8_t* const> Rows() const { return {rows_.data(), count_}; }
  void Clear() {
    count_ = 0;
    plain_ = true;
  }

 private:
  struct TEntry {
    std::uint64_t Head;  // the key's first eight bytes, big-endian (inverted for Desc)
    std::uint32_t Slot;  // the arrival
  };
  std::uint8_t* RowAt(std::uint32_t Slot) { return store_.data() + std::size_t{Slot} * stride_; }

  std::uint32_t capacity_;
  std::uint16_t key_size_;
  std::size_t stride_;
  bool words_;
  bool desc_;
  bool plain_ = true;  // every key of the batch so far without a NUL in its words
  TKeyOrder order_;
  const void* context_;
  std::uint32_t count_ = 0;
  std::vector<std::uint8_t> store_;
  std::vector<TEntry> entries_;
  std::vector<TEntry> spare_;  // the other half of each radix pass
  using TCounts = std::array<std::array<std::uint32_t, 2048>, 6>;
  std::unique_ptr<TCounts> counts_;  // the radix passes' counts
  std::vector<std::uint8_t*> rows_;
};
