// TDataSet: moving the cursor, re-reading the window and bookmarks.
#include <algorithm>

#include "platform/db/DBConsts.h"
#include "platform/db/DataSet.h"

using namespace dbconsts;

// The window is refilled from the engine's first record; whatever happens the dataset then
// reports itself at the beginning.
void TDataSet::First() {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  try {
    InternalFirst();
    GetNextRecord();
    GetNextRecords();
  } catch (...) {
    bof_ = true;
    throw;
  }
  bof_ = true;
  DataEvent(deDataSetChange, 0);
  DoAfterScroll();
}

void TDataSet::Last() {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  try {
    InternalLast();
    GetPriorRecord();
    GetPriorRecords();
  } catch (...) {
    eof_ = true;
    throw;
  }
  eof_ = true;
  DataEvent(deDataSetChange, 0);
  DoAfterScroll();
}

// Moving past either end stops there with Eof or Bof set and answers the distance moved;
// a move from Eof forward or from Bof backward does nothing but the scroll events. The scroll
// event carries how many records the window's first buffer moved forward (negative: back),
// from which each data link works out how far its own window moved.
int TDataSet::MoveBy(int Distance) {
  CheckBrowseMode();
  int result = 0;
  DoBeforeScroll();
  if ((Distance > 0 && !eof_) || (Distance < 0 && !bof_)) {
    bof_ = false;
    eof_ = false;
    int scrolled = 0;
    try {
      while (Distance > 0) {
        if (active_record_ < record_count_ - 1) {
          ++active_record_;
        } else {
          const int before = record_count_;
          if (!GetNextRecord()) {
            eof_ = true;
            break;
          }
          if (record_count_ > before)
            active_record_ = record_count_ - 1;  // the window grew at its end
          else
            ++scrolled;  // the window moved on by one record
        }
        --Distance;
        ++result;
      }
      while (Distance < 0) {
        if (active_record_ > 0) {
          --active_record_;
        } else {
          if (!GetPriorRecord()) {
            bof_ = true;
            break;
          }
          // The prior record went in front, whether or not the window grew: every buffer
          // moved up by one and the active record is the new first one.
          active_record_ = 0;
          --scrolled;
        }
        ++Distance;
        --result;
      }
    } catch (...) {
      DataEvent(deDataSetScroll, scrolled);
      DoAfterScroll();
      throw;
    }
    DataEvent(deDataSetScroll, scrolled);
    DoAfterScroll();
  } else {
    DoAfterScroll();
  }
  return result;
}

void TDataSet::Resync(TResyncMode Mode) {
  if (Mode.Contains(rmExact)) {
    CursorPosChanged();
    if (GetRecord(buffers_[record_count_], gmCurrent, true) != grOK) DatabaseError(SRecordNotFound);
  } else if (GetRecord(buffers_[record_count_], gmCurrent, false) != grOK &&
             GetRecord(buffers_[record_count_], gmNext, false) != grOK &&
             GetRecord(buffers_[record_count_], gmPrior, false) != grOK) {
    ClearBuffers();
    DataEvent(deDataSetChange, 0);
    return;
  }
  int count = Mode.Contains(rmCenter) ? (buffer_count_ - 1) / 2 : active_record_;
  MoveBuffer(record_count_, 0);
  ActivateBuffers();
  try {
    while (count > 0 && GetPriorRecord()) --count;
    GetNextRecords();
    GetPriorRecords();
  } catch (...) {
    DataEvent(deDataSetChange, 0);
    throw;
  }
  DataEvent(deDataSetChange, 0);
}

// Refresh posts or cancels a pending edit first, then re-reads the window around the
// current record from the engine.
void TDataSet::Refresh() {
  CheckBrowseMode();
  UpdateCursorPos();
  InternalRefresh();
  Resync({});
}

// ---- bookmarks ------------------------------------------------------------------------------

TBookmark TDataSet::GetBookmark() {
  TBookmark result;
  if (!Active() || bookmark_size_ <= 0 || record_count_ == 0) return result;
  if (GetBookmarkFlag(ActiveBuffer()) != bfCurrent) return result;
  result.resize(static_cast<std::size_t>(bookmark_size_));
  GetBookmarkData(ActiveBuffer(), result);
  return result;
}

// Going to a bookmark posts a pending edit, then makes the bookmarked record current with
// the window re-read around it (centred); an empty bookmark does nothing.
void TDataSet::GotoBookmark(const TBookmark& Bookmark) {
  if (Bookmark.empty()) return;
  CheckBrowseMode();
  DoBeforeScroll();
  InternalGotoBookmark(Bookmark);
  Resync({rmExact, rmCenter});
  DoAfterScroll();
}

bool TDataSet::FindRecord(bool, bool) { return false; }
