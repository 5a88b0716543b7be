// The reader of a DBF descriptor list, shared by the open path and by CreateTable, which
// reads every image it builds back before writing it, so that a file reported as created is
// one that opens.
#pragma once

#include <cstdint>
#include <functional>

#include "dbf/table/QdDBFDataSet_fielddefs.h"
#include "dbf/table/QdDBFDataSet_format.h"
#include "platform/rtl/Bytes.h"

class TFieldDefs;

namespace qd::dbf {

struct TDescriptorReadContext {
  xBaseVersion Version = xUnknown;
  xBaseVersion LobVersion = xUnknown;
  std::uint32_t RecordLength = 0;
  AnsiString FileName;                               // named in the messages
  std::function<void(std::uint8_t*, int)> FromOem;   // the table's name translation, or none
  TFieldDefs* PlatformDefs = nullptr;                // receives the top-level definitions
};

// "TQdSmartDBF.InternalOpen: File "<name>" is damaged: <why>" (EDatabaseError).
[[noreturn]] void RaiseDamaged(const AnsiString& FileName, const AnsiString& Why);

// Reads descriptors from Image at HeaderOffset into List until its terminator and leaves
// HeaderOffset after it. Raises EDatabaseError naming the file for a damaged list, and the
// version messages for a type the version does not allow.
void ReadDescriptorList(const TDescriptorReadContext& Ctx, qd::Bytes Image,
                        TQdDBFFieldDefs* List, const AnsiString& Prefix,
                        std::uint32_t& HeaderOffset, std::uint32_t RecordOffset, int Depth);

}  // namespace qd::dbf
