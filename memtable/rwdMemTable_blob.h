// TrwdBlobStream: the stream through which a memory table's blob fields are read and written.
//
// A memory stream filled from the field's var-length buffer when it opens (the record buffer's
// own, else the stored record's, through OnDecompressBlobStream when assigned) and written back
// into the record buffer when it is destroyed after a write (through OnCompressBlobStream).
// The record buffer keeps the new value until the post stores it or a cancel drops it. The
// write-back makes the new buffer before it frees the old one, and never throws: a failure goes
// to the table's exception handler and leaves the field as it was.
#pragma once

#include "platform/db/DBTypes.h"
#include "platform/os/Streams.h"

class TField;
class TrwdCustomMemTable;
struct TrwdRecord;

class TrwdBlobStream : public TMemoryStream {
 public:
  // "Field %s is read only" or "Dataset is not in edit mode." for a writing stream that may not
  // write; nothing changes then.
  TrwdBlobStream(TField* Field, TBlobStreamMode Mode);
  ~TrwdBlobStream() override;
  TrwdBlobStream(const TrwdBlobStream&) = delete;
  TrwdBlobStream& operator=(const TrwdBlobStream&) = delete;

  std::int64_t Write(const void* Buffer, std::int64_t Count) override;
  bool Modified() const { return modified_; }

 private:
  void ReadBlobData();
  void Truncate();
  void WriteBlobData();

  TField* field_;
  TrwdCustomMemTable* table_;
  TBlobStreamMode mode_;
  bool modified_ = false;
  TrwdRecord* work_ = nullptr;    // the record buffer of the state the stream was made in
  TrwdRecord* stored_ = nullptr;  // the stored record with its RecordID, or none
  int offset_ = -1;               // of the field's null flag
};
