// Adding and removing keys as record operations (the unique and FOR rules, each change
// guarded), the index's entries into its tree, emptying the index and the build bracket.
#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>

#include "dbf/expr/QdDBFParser.h"
#include "dbf/index/QdDBFNTX_tree.h"
#include "platform/rtl/Exceptions.h"

using namespace qd::ntx;

// The key is fitted to the index's key size first, so the unique check and the insert see the same
// form. A duplicate in a unique index is dropped without an error, before the FOR condition is
// evaluated.
void TQdNTXIndex::AddKey(const AnsiString& Key, std::uint32_t RecNo) {
  CheckWritable();
  const AnsiString key = FitKeyToSize(Key, geom_.KeySize);
  if (Unique() && SearchKey(key, false)) return;
  if (for_flag_ && !ForParser()->Evaluate().AsBoolean()) return;
  std::array<std::uint8_t, 1024> fileKey{};
  ToFileForm(key, std::span<std::uint8_t>(fileKey.data(), geom_.KeySize));
  // If the insert throws, the guard's destructor rolls back the cached pages, the header stamp and
  // the file end; only Commit keeps the change.
  TChangeGuard change(*this);
  InsertKey(RecNo, std::span<const std::uint8_t>(fileKey.data(), geom_.KeySize), false);
  change.Commit();
}

void TQdNTXIndex::EvaluteAndAddKey(std::uint32_t RecNo) { AddKey(EvaluteKey(), RecNo); }

void TQdNTXIndex::DeleteKey(const AnsiString& Key, std::uint32_t RecNo) {
  CheckWritable();
  const AnsiString key = FitKeyToSize(Key, geom_.KeySize);
  TChangeGuard change(*this);
  tree_->Delete(AsBytes(key), RecNo);
  change.Commit();
}

void TQdNTXIndex::InsertKey(std::uint32_t RecNo, std::span<const std::uint8_t> FileKey,
                            bool AppendMode) {
  tree_->Insert(RecNo, FileKey, AppendMode);
}

std::uint32_t TQdNTXIndex::AddNewPage() { return tree_->AddNewPage(); }

void TQdNTXIndex::FreePage(std::uint32_t Offset) { tree_->FreePage(Offset); }

TQdNTXTree& TQdNTXIndex::Tree() const { return *tree_; }

// ---- emptying and the build bracket ----------------------------------------------------

void TQdNTXIndex::EmptyIndex() {
  // A build empties the index before in_update_ is set, so the bracket check would reject it here.
  if (!create_process_) CheckWritable();
  TProxyStream* s = Stream();
  if (s->Seek(0, 0) != 0 || !s->SetEndOfFile()) RaiseWriteError(ntx_file_name_);
  buffers_->Clear();
  auto h = Header();
  // Advanced, not reset: other handles must see that the file changed.
  const std::uint16_t v = qd::LoadU16LE(h, hVersion);
  // At kMaxVersion the counter wraps to 0; below it, 7 becomes 8.
  qd::StoreLE<std::uint16_t>(h, hVersion, v >= kMaxVersion ? 0 : v + 1);
  qd::StoreLE<std::uint32_t>(h, hRoot, kPageSize);
  qd::StoreLE<std::uint32_t>(h, hFreeList, 0);
  h[hZero1] = 0;
  h[hZero2] = 0;
  WriteAt(0, h);
  // With the free list empty and the end just past the header, the new page lands at kPageSize,
  // where the root already points.
  file_end_ = kPageSize;
  AddNewPage();
}

void TQdNTXIndex::BeginCreateIndexProcess() {
  // Taken before the call below, which sets in_update_ itself.
  const bool was = in_update_;
  ReenterCreateIndexProcess();
  saved_in_update_ = was;
}

void TQdNTXIndex::ReenterCreateIndexProcess() {
  create_process_ = true;
  try {
    EmptyIndex();
  } catch (...) {
    create_process_ = false;
    throw;
  }
  in_update_ = true;
  buffers_->SetKeepChanges(false);
}

void TQdNTXIndex::ForgetClosedBracket() {
  if (IsOpen()) return;
  buffers_->Clear();
  in_update_ = false;
  buffers_->SetKeepChanges(false);
}

void TQdNTXIndex::EndCreateIndexProcess() {
  // Runs on a throw too, and last: create_process_ must stay true through EndUpdate, so that
  // WriteBack flushes pages without advancing the version again.
  struct TRestore {
    TQdNTXIndex& self;
    ~TRestore() {
      self.buffers_->Clear();
      self.create_process_ = false;
    }
  } restore{*this};
  EndUpdate();
  in_update_ = saved_in_update_;
  buffers_->SetKeepChanges(in_update_);
  // The build's flush passes no header stamp, so the header is written here.
  WriteAt(0, Header());
}
