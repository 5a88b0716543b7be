// Streams: sequential and random access to bytes, in memory or in a file.
//
// TStream keeps a position and moves bytes at it; positions and sizes are 64-bit. Read and Write
// move what they can and return the count (0 at the end; a file stream gives -1 when the system
// refuses); ReadBuffer and WriteBuffer insist on the whole count and raise EReadError or
// EWriteError otherwise. Seek answers the new position, or -1 for an unknown origin or a position
// before the start, which leaves the position as it was.
//
// TMemoryStream owns its bytes; Memory() stays valid until the next change of size. Writing past
// the end grows it (a gap reads as zeros). Loading replaces the content only once the source was
// read whole, so a failed load leaves the stream as it was.
//
// TFileStream owns its handle and closes it when destroyed. It opens with a file-open number
// (see SysFile.h) or creates with fmCreate, and raises EFOpenError or EFCreateError with the
// system's reason when it cannot.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/os/SysFile.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Object.h"

inline constexpr int soFromBeginning = 0;
inline constexpr int soFromCurrent = 1;
inline constexpr int soFromEnd = 2;

class TStream : public TObject {
 public:
  ~TStream() override = default;

  virtual std::int64_t Read(void* buffer, std::int64_t count) = 0;
  virtual std::int64_t Write(const void* buffer, std::int64_t count) = 0;
  virtual std::int64_t Seek(std::int64_t offset, int origin) = 0;

  std::int64_t Position();
  void SetPosition(std::int64_t position);
  virtual std::int64_t Size();
  virtual void SetSize(std::int64_t size) = 0;

  void ReadBuffer(void* buffer, std::int64_t count);
  void WriteBuffer(const void* buffer, std::int64_t count);
  // Copies count bytes from source's position; count 0 copies the whole of source from its
  // start; a negative count copies nothing. Returns the bytes copied; a short source raises
  // EReadError.
  std::int64_t CopyFrom(TStream& source, std::int64_t count);
};

class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;

  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, int origin) override;
  std::int64_t Size() override { return static_cast<std::int64_t>(data_.size()); }
  // Grows with zeros or cuts; a position beyond the new end moves to it.
  void SetSize(std::int64_t size) override;

  std::uint8_t* Memory() { return data_.data(); }
  const std::uint8_t* Memory() const { return data_.data(); }
  void Clear();

  void LoadFromStream(TStream& source);  // whole source from its start; position 0 after
  void LoadFromFile(const AnsiString& fileName);  // read access, deny-write sharing
  void SaveToStream(TStream& dest);      // whole content, at dest's position
  void SaveToFile(const AnsiString& fileName);

 private:
  std::vector<std::uint8_t> data_;
  std::int64_t position_ = 0;
};

class TFileStream : public TStream {
 public:
  // mode: a file-open number, or fmCreate to create (or empty) the file.
  TFileStream(const AnsiString& fileName, int mode);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, int origin) override;
  // Raises EInOutError with the system's reason when the file cannot be resized.
  void SetSize(std::int64_t size) override;

  int Handle() const { return handle_; }
  const AnsiString& FileName() const { return fileName_; }

 private:
  AnsiString fileName_;
  int handle_ = INVALID_FILE_HANDLE;
};
