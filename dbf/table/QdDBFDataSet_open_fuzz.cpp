// libFuzzer target: open a table over an arbitrary DBF image held in memory and read every
// record and every field. Any input must end in data or in an exception, never in a crash or
// an out-of-bounds read (the sanitizers watch).
//
// Where the image is a plain dBASE III table of character fields, what the table reads is
// also checked against a decoding of the same bytes done here, without the engine: the
// records it visits are those the file's size holds (those not flagged '*' under
// SetDeleted), in record order, and each field reads as its bytes at the offset that the
// lengths before it give, up to a NUL.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "dbf/table/QdDBFDataSet.h"
#include "platform/os/Streams.h"
#include "platform/rtl/Bytes.h"

namespace {

// A plain table as its bytes say: where the records start, how long each is, and where each
// field lies in a record.
struct TPlainTable {
  std::uint32_t header_length = 0;
  std::uint32_t record_length = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> fields;  // offset, length

  std::uint32_t Records(std::size_t Size) const {
    if (record_length == 0 || Size <= header_length) return 0;
    return static_cast<std::uint32_t>((Size - header_length) / record_length);
  }
};

// The decoding of a dBASE III image (version byte 0x03) whose descriptors are all of
// character fields of a one-byte length; anything else is left to the engine alone.
std::optional<TPlainTable> DecodePlain(qd::Bytes Image) {
  if (Image.size() < 33 || Image[0] != 0x03) return std::nullopt;
  TPlainTable t;
  t.header_length = qd::LoadU16LE(Image, 8);
  t.record_length = qd::LoadU16LE(Image, 10);
  std::uint32_t offset = 1;
  for (std::size_t at = 32;; at += 32) {
    if (at >= Image.size()) return std::nullopt;
    if (Image[at] == 0x0D) break;
    if (at + 32 > Image.size() || at + 32 > t.header_length) return std::nullopt;
    if (Image[at + 11] != 'C' || Image[at + 17] != 0) return std::nullopt;
    const std::uint32_t length = Image[at + 16];
    t.fields.emplace_back(offset, length);
    offset += length;
  }
  if (t.fields.empty()) return std::nullopt;
  return t;
}

[[noreturn]] void Fault(const char* What, std::uint32_t RecNo, int Field) {
  std::fprintf(stderr, "the table and the bytes disagree: %s (record %u, field %d)\n", What,
               RecNo, Field);
  std::abort();
}

// Compares the open table's visit of its records with the decoding.
void CompareWithBytes(TQdSmartDBF& Table, const TPlainTable& Plain, qd::Bytes Image,
                      bool SkipDeleted) {
  if (Table.FieldCount() != static_cast<int>(Plain.fields.size())) Fault("field count", 0, -1);
  const std::uint32_t records = Plain.Records(Image.size());
  std::uint32_t expected = 0;
  auto nextShown = [&] {
    do ++expected;
    while (SkipDeleted && expected <= records &&
           Image[Plain.header_length + std::size_t{expected - 1} * Plain.record_length] == '*');
  };
  nextShown();
  Table.First();
  for (int guard = 0; !Table.Eof() && guard < 1000; ++guard) {
    const std::uint32_t recNo = static_cast<std::uint32_t>(Table.RecNo());
    if (recNo != expected || recNo > records) Fault("record visited", recNo, -1);
    const std::size_t start = Plain.header_length + std::size_t{recNo - 1} * Plain.record_length;
    for (std::size_t i = 0; i < Plain.fields.size(); ++i) {
      const auto [offset, length] = Plain.fields[i];
      std::string want;
      for (std::uint32_t k = 0; k < length && offset + k < Plain.record_length; ++k) {
        const std::uint8_t c = Image[start + offset + k];
        if (c == 0) break;
        want += static_cast<char>(c);
      }
      if (Table.Fields()->Fields(static_cast<int>(i))->AsString() != want)
        Fault("field bytes", recNo, static_cast<int>(i));
    }
    nextShown();
    Table.Next();
  }
  if (Table.Eof() && expected <= records) Fault("records left out", expected, -1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const qd::Bytes image(data, size);
  const bool skipDeleted = (size & 1) != 0;
  try {
    TQdSmartDBF table(nullptr);
    table.Storage()->InnerStream()->Write(data, static_cast<std::int64_t>(size));
    table.SetStorageType(pstInnerStream);
    table.SetSetDeleted(skipDeleted);
    table.Open();
    for (int guard = 0; !table.Eof() && guard < 1000; ++guard) {
      for (int i = 0; i < table.FieldCount(); ++i) {
        try {
          (void)table.Fields()->Fields(i)->AsString();
        } catch (const std::exception&) {
          // A field this reader does not decode, or bytes that are not a value: refused.
        }
      }
      table.Next();
    }
    table.Last();
    if (const auto plain = DecodePlain(image)) CompareWithBytes(table, *plain, image, skipDeleted);
    table.Close();
  } catch (const std::exception&) {
    // A damaged image is refused with an exception; that is the expected outcome.
  }
  return 0;
}
