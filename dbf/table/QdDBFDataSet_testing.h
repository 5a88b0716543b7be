// Test support for the DBF table tests: file bytes in and out, a fixed clock, and builders of
// small DBF images (header and descriptors as bytes); the scratch folder and the exception
// message come from the shared test support.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "dbf/table/QdDBFDataSet.h"
#include "platform/rtl/DateTime.h"
#include "platform/testing/TestSupport.h"

namespace qdtest {

using ByteVec = std::vector<std::uint8_t>;

using qd::test::MessageOf;
using qd::test::ScratchFolder;

inline void WriteBytes(const std::string& path, const ByteVec& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline ByteVec ReadBytes(const std::string& path) {
  const std::string bytes = qd::test::ReadAll(path);
  return ByteVec(bytes.begin(), bytes.end());
}

// The clock of every test: 2024-05-17.
struct FixedClock : TFixedClock {
  FixedClock() : TFixedClock(EncodeDate(2024, 5, 17)) {}
};

// One descriptor in the 32-byte form.
inline ByteVec Desc32(const std::string& name, char type, std::uint8_t len, std::uint8_t dec = 0,
                      std::uint8_t flags = 0, std::uint8_t ext = 0) {
  ByteVec d(32, 0);
  for (std::size_t i = 0; i < name.size() && i < 11; ++i) d[i] = static_cast<std::uint8_t>(name[i]);
  d[11] = static_cast<std::uint8_t>(type);
  d[12] = ext;
  d[16] = len;
  d[17] = dec;
  d[18] = flags;
  return d;
}

// One descriptor in the 48-byte form.
inline ByteVec Desc48(const std::string& name, char type, std::uint8_t len, std::uint8_t dec = 0,
                      std::uint8_t flags = 0, std::uint8_t ext = 0) {
  ByteVec d(48, 0);
  for (std::size_t i = 0; i < name.size() && i < 32; ++i) d[i] = static_cast<std::uint8_t>(name[i]);
  d[32] = static_cast<std::uint8_t>(type);
  d[33] = len;
  d[34] = dec;
  d[35] = ext;
  d[37] = flags;
  return d;
}

inline bool LongForm(std::uint8_t versionByte) { return versionByte == 0x04 || versionByte == 0x8C; }

// A whole table image: header, descriptors, terminator (and the backlink for 0x30/0x31), the
// records as given, and 0x1A. The header and record lengths are computed unless overridden.
struct TableImage {
  std::uint8_t Version = 0x03;
  std::uint8_t Flag = 0;
  std::vector<ByteVec> Descriptors;
  std::vector<std::string> Records;  // each record's bytes, deletion flag included
  int RecordLength = -1;             // -1: from the records (or 1)
  int HeaderLength = -1;             // -1: computed

  ByteVec Build() const {
    ByteVec img(32, 0);
    img[0] = Version;
    img[1] = 124;
    img[2] = 5;
    img[3] = 17;
    if (LongForm(Version)) img.insert(img.end(), 36, 0);
    for (const ByteVec& d : Descriptors) img.insert(img.end(), d.begin(), d.end());
    img.push_back(0x0D);
    if (Version == 0x30 || Version == 0x31) img.insert(img.end(), 263, 0);
    const int hl = HeaderLength >= 0 ? HeaderLength : static_cast<int>(img.size());
    int rl = RecordLength;
    if (rl < 0) rl = Records.empty() ? 1 : static_cast<int>(Records[0].size());
    img[4] = static_cast<std::uint8_t>(Records.size());
    img[8] = static_cast<std::uint8_t>(hl & 0xFF);
    img[9] = static_cast<std::uint8_t>(hl >> 8);
    img[10] = static_cast<std::uint8_t>(rl & 0xFF);
    img[11] = static_cast<std::uint8_t>(rl >> 8);
    img[28] = Flag;
    for (const std::string& r : Records) img.insert(img.end(), r.begin(), r.end());
    img.push_back(0x1A);
    return img;
  }
};

// Appends a field definition to Defs.
inline TQdDBFFieldDef* AddField(TQdDBFFieldDefs* defs, const std::string& name, char type,
                                std::uint16_t len = 0, std::uint16_t dec = 0,
                                TQdDBFType ext = dbftUndefined) {
  TQdDBFFieldDef* d = defs->Add();
  d->SetName(name);
  d->Setfield_type(type);
  d->Setextend_type(ext);
  d->Setlen(len);
  d->Setdec(dec);
  return d;
}

// Reads a text field of the current record (the raw bytes of a C field).
inline std::string Text(TDataSet& ds, int field) {
  return ds.Fields()->Fields(field)->AsString();
}

}  // namespace qdtest
