/*
 * Drives TDataSet through a mock engine that writes the calls it receives into a log, so a test
 * can compare the order of engine calls, events and state changes with an expected list. The
 * DataSetOrder fixture adds the user events to that log and compares logs, while DataSetBehaviour
 * looks mainly at values, positions, end flags, states and error texts. Both start from a closed
 * dataset holding the ids 10, 20 and 30. The last test leaves the fixtures and runs random moves
 * and edits against a plain list model, with windows of one to four buffers.
 */
#include "platform/db/DataSet.h"

#include <gtest/gtest.h>

#include "platform/db/DataSet_testing.h"
#include "platform/db/DataSource.h"

namespace {

using qd::testing::IdNameFields;
using qd::testing::MockDataSet;
using Log = std::vector<std::string>;

// Hooks every dataset event into the mock's log, with the state for the ones whose order
// against the state change matters.
void HookEvents(MockDataSet& ds) {
  // Builds one handler per event. The name and the flag are copied into the handler because the
  // outer lambda's parameters are gone by the time the event fires; the dataset is held by
  // reference, which works because the handlers are stored in that same dataset.
  auto add = [&ds](const char* name, bool with_state) {
    return [&ds, name, with_state](TDataSet* d) {
      std::string s = name;
      if (with_state) s += d->State() == dsBrowse ? "[browse]" : d->State() == dsEdit ? "[edit]"
                        : d->State() == dsInsert ? "[insert]" : "[other]";
      ds.log.push_back(s);
    };
  };
  ds.BeforeOpen = add("before-open", false);
  ds.AfterOpen = add("after-open", true);
  ds.BeforeClose = add("before-close", false);
  ds.AfterClose = add("after-close", false);
  ds.BeforeScroll = add("before-scroll", false);
  ds.AfterScroll = add("after-scroll", false);
  ds.BeforeEdit = add("before-edit", false);
  ds.AfterEdit = add("after-edit", true);
  ds.BeforeInsert = add("before-insert", false);
  ds.AfterInsert = add("after-insert", true);
  ds.BeforePost = add("before-post", false);
  ds.AfterPost = add("after-post", true);
  ds.BeforeCancel = add("before-cancel", false);
  ds.AfterCancel = add("after-cancel", true);
  ds.BeforeDelete = add("before-delete", false);
  ds.AfterDelete = add("after-delete", false);
}

// No data source is attached here, so UpdateBufferCount asks for a window of one buffer. The
// expected logs depend on that: a larger window would add GetRecord calls to nearly all of them.
class DataSetOrder : public ::testing::Test {
 protected:
  void SetUp() override {
    ds.AddRowInts({10, 20, 30});
    HookEvents(ds);
  }
  // Opening logs its own calls and events, so the log is emptied afterwards and a test's expected
  // list starts with its first own operation.
  void OpenQuiet() {
    ds.Open();
    ds.ClearLog();
  }
  MockDataSet ds{IdNameFields()};
};

TEST_F(DataSetOrder, OpenAndClose) {
  ds.Open();
  // Two buffers are allocated for a window of one because SetBufferCount asks SetBufListSize for
  // Value + 1: the spare takes the next fetch before MoveBuffer rotates it into the window. The
  // single GetRecord(next) fills the window, and the state is already browse when AfterOpen runs.
  EXPECT_EQ(ds.log, (Log{"before-open", "InternalOpen", "InternalInitFieldDefs", "AllocRecordBuffer",
                         "AllocRecordBuffer", "GetRecord(next)", "after-open[browse]", "after-scroll"}));
  EXPECT_TRUE(ds.Active());
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 10);
  ds.ClearLog();
  ds.Close();
  // SetActive(false) changes the state before it calls CloseCursor, so both buffers are released
  // while the dataset is inactive, and the engine closes after its buffers are gone.
  EXPECT_EQ(ds.log, (Log{"before-close", "FreeRecordBuffer[inactive]", "FreeRecordBuffer[inactive]",
                         "InternalClose", "after-close"}));
  EXPECT_FALSE(ds.Active());
  EXPECT_EQ(ds.FieldCount(), 0) << "default fields live only while open";
}

// With no rows the first fetch fails and the flags set by ClearBuffers stay, so both ends are
// reported at once and the AfterOpen entry is the last one in the log.
TEST_F(DataSetOrder, OpenEmptySkipsAfterScroll) {
  ds.rows.clear();
  ds.Open();
  EXPECT_EQ(ds.log.back(), "after-open[browse]");
  EXPECT_TRUE(ds.IsEmpty());
  EXPECT_TRUE(ds.Eof());
  EXPECT_TRUE(ds.Bof());
}

// InternalOpen throws before any buffer exists, so the rollback logs no FreeRecordBuffer. It calls
// CloseCursor directly instead of going through SetActive(false), which is why neither close event
// appears although InternalClose does.
TEST_F(DataSetOrder, FailedOpenClosesOnceAndRethrows) {
  ds.fail_open = true;
  EXPECT_THROW(ds.Open(), EDatabaseError);
  EXPECT_EQ(ds.log, (Log{"before-open", "InternalOpen", "InternalClose"}));
  EXPECT_FALSE(ds.Active());
  EXPECT_EQ(ds.State(), dsInactive);
  ds.fail_open = false;
  ds.ClearLog();
  ds.Open();  // a later open works normally
  EXPECT_TRUE(ds.Active());
}

TEST_F(DataSetOrder, FirstLastNextPrior) {
  OpenQuiet();
  ds.Next();
  // No GetBookmarkFlag appears because the engine's cursor already stands on the window's only
  // record, and SetCurrentRecord returns early when the index is unchanged.
  EXPECT_EQ(ds.log, (Log{"before-scroll", "GetRecord(next)", "DataEvent(scroll)", "after-scroll"}));
  ds.ClearLog();
  ds.First();
  // ClearBuffers empties the window first, so GetNextRecord has no record to return to and fetches
  // straight after InternalFirst. One record fills the window and GetNextRecords adds no further
  // read.
  EXPECT_EQ(ds.log, (Log{"before-scroll", "InternalFirst", "GetRecord(next)", "DataEvent(change)",
                         "after-scroll"}));
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 10);
  ds.ClearLog();
  ds.Last();
  EXPECT_EQ(ds.log, (Log{"before-scroll", "InternalLast", "GetRecord(prior)", "DataEvent(change)",
                         "after-scroll"}));
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 30);
  EXPECT_TRUE(ds.Eof());
  ds.ClearLog();
  ds.Prior();
  EXPECT_EQ(ds.log, (Log{"before-scroll", "GetRecord(prior)", "DataEvent(scroll)", "after-scroll"}));
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 20);
}

// After the cursor ran off the end, the framework returns to the buffer's record before
// moving again; the buffer's flag picks how.
TEST_F(DataSetOrder, ReturnToBufferRecordByFlag) {
  OpenQuiet();
  // Moving by exactly two lands on 30 without trying to read beyond it. Eof is set by a failed
  // fetch, not by standing on the last record, so one more Next is needed to reach it.
  ds.MoveBy(2);  // on the last record, not yet at the end
  EXPECT_FALSE(ds.Eof());
  ds.Next();  // hits the end: the engine's cursor is past the last record
  EXPECT_TRUE(ds.Eof());
  ds.ClearLog();
  ds.Prior();
  // The failed Next made the dataset forget where the engine's cursor was. GetPriorRecord
  // therefore asks the buffer for its flag and goes back to record 30 first; reading backward from
  // there gives 20.
  EXPECT_EQ(ds.log, (Log{"before-scroll", "GetBookmarkFlag", "InternalSetToRecord", "GetRecord(prior)",
                         "DataEvent(scroll)", "after-scroll"}));
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 20);

  // An appended buffer carries bfEOF: returning to it goes to the end.
  ds.Append();
  ds.ClearLog();
  ds.Cancel();
  ASSERT_GE(ds.log.size(), 5u);
  EXPECT_EQ((Log(ds.log.begin(), ds.log.begin() + 5)),
            (Log{"before-cancel", "before-scroll", "GetBookmarkFlag", "InternalLast", "InternalCancel[insert]"}));

  // A record inserted into an empty dataset carries bfBOF: returning goes to the start.
  ds.rows.clear();
  // The rows were cleared behind the dataset's back, so First is needed to empty the window as
  // well. Without it Insert would still start from the old record and the new buffer would not be
  // flagged as the beginning.
  ds.First();
  ds.Insert();
  ds.ClearLog();
  ds.Cancel();
  ASSERT_GE(ds.log.size(), 5u);
  EXPECT_EQ((Log(ds.log.begin(), ds.log.begin() + 5)),
            (Log{"before-cancel", "before-scroll", "GetBookmarkFlag", "InternalFirst", "InternalCancel[insert]"}));
}

TEST_F(DataSetOrder, EditPostCancel) {
  OpenQuiet();
  ds.Edit();
  // The engine's InternalEdit runs while the state is still browse, and the change to edit comes
  // between it and AfterEdit. Post and Cancel mirror this: the engine is called in the edit state
  // and the after event sees browse.
  EXPECT_EQ(ds.log, (Log{"GetCanModify", "before-edit", "InternalEdit[browse]", "after-edit[edit]"}));
  ds.FieldByName("NAME")->SetAsString("x");
  ds.ClearLog();
  ds.Post();
  EXPECT_EQ(ds.log, (Log{"before-post", "InternalPost[edit]", "GetRecord(current)", "DataEvent(change)",
                         "after-post[browse]"}));
  EXPECT_EQ(ds.FieldByName("NAME")->AsString(), "x");

  ds.Edit();
  ds.FieldByName("NAME")->SetAsString("y");
  ds.ClearLog();
  ds.Cancel();
  EXPECT_EQ(ds.log, (Log{"before-cancel", "InternalCancel[edit]", "GetRecord(current)",
                         "DataEvent(change)", "after-cancel[browse]"}));
  EXPECT_EQ(ds.FieldByName("NAME")->AsString(), "x") << "the cancelled value is gone";
}

TEST_F(DataSetOrder, AppendThenPost) {
  OpenQuiet();
  ds.Append();
  // The new buffer is flagged as the end before InternalInsert, and the state becomes insert
  // before the new-record event so that its handler can write fields. That entry does not come
  // from HookEvents, which sets no OnNewRecord.
  EXPECT_EQ(ds.log, (Log{"GetCanModify", "before-insert", "before-scroll", "InternalInitRecord",
                         "SetBookmarkFlag(eof)", "InternalInsert[browse]", "on-new-record[insert]",
                         "DataEvent(change)", "after-insert[insert]", "after-scroll"}));
  ds.FieldByName("ID")->SetAsInteger(40);
  ds.ClearLog();
  ds.Post();
  EXPECT_EQ(ds.log, (Log{"before-post", "InternalPost[insert]", "GetRecord(current)", "DataEvent(change)",
                         "after-post[browse]"}));
  ASSERT_EQ(ds.rows.size(), 4u);
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 40);
  ds.Last();
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 40) << "append puts the record last";
}

// Insert as Append, with the new buffer before the current record: the user's BeforeInsert
// still sees the record the insert starts from.
TEST_F(DataSetOrder, InsertThenPost) {
  OpenQuiet();
  ds.Next();
  int rec_no_before_insert = 0;
  // This replaces the handler set by HookEvents, so it must write the log entry itself or the
  // expected order below would lack it.
  ds.BeforeInsert = [&](TDataSet* d) {
    rec_no_before_insert = d->RecNo();
    ds.log.push_back("before-insert");
  };
  ds.ClearLog();
  ds.Insert();
  // Unlike Append, Insert asks for a bookmark flag after the scroll event and marks the new buffer
  // as inserted instead of as the end.
  EXPECT_EQ(ds.log, (Log{"GetCanModify", "before-insert", "before-scroll", "GetBookmarkFlag",
                         "InternalInitRecord", "SetBookmarkFlag(inserted)", "InternalInsert[browse]",
                         "on-new-record[insert]", "DataEvent(change)", "after-insert[insert]",
                         "after-scroll"}));
  EXPECT_EQ(rec_no_before_insert, 2);
  ds.FieldByName("ID")->SetAsInteger(15);
  ds.ClearLog();
  ds.Post();
  EXPECT_EQ(ds.log, (Log{"before-post", "InternalPost[insert]", "GetRecord(current)", "DataEvent(change)",
                         "after-post[browse]"}));
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 15);
  // The insert started from 20, which was record 2. The new 15 takes that number and 20 becomes
  // record 3.
  EXPECT_EQ(ds.RecNo(), 2);
}

// Cancelling an append returns through the buffer's end flag to the last record.
TEST_F(DataSetOrder, AppendThenCancel) {
  OpenQuiet();
  ds.Append();
  ds.ClearLog();
  ds.Cancel();
  // InternalLast leaves the cursor behind the last record, so Resync finds nothing at the current
  // place and nothing after it, and the third try, backward, gives 30. The three GetRecord entries
  // are these tries in their fixed order.
  EXPECT_EQ(ds.log, (Log{"before-cancel", "before-scroll", "GetBookmarkFlag", "InternalLast",
                         "InternalCancel[insert]", "GetRecord(current)", "GetRecord(next)",
                         "GetRecord(prior)", "DataEvent(change)", "after-cancel[browse]", "after-scroll"}));
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 30);
  EXPECT_EQ(ds.rows.size(), 3u);
}

TEST_F(DataSetOrder, OnNewRecordWritesAField) {
  ds.OnNewRecord = [](TDataSet* d) { d->FieldByName("NAME")->SetAsString("fresh"); };
  OpenQuiet();
  ds.Append();
  EXPECT_EQ(ds.FieldByName("NAME")->AsString(), "fresh");
  // This matters for leaving the record: an unmodified insert is cancelled on a move, so defaults
  // alone must not count as a change. They are still stored once the user's own value leads to a
  // post.
  EXPECT_FALSE(ds.Modified()) << "values of OnNewRecord are the record's defaults";
  ds.FieldByName("ID")->SetAsInteger(50);
  ds.Post();
  ds.Last();
  EXPECT_EQ(ds.FieldByName("NAME")->AsString(), "fresh");
}

TEST_F(DataSetOrder, FailingOnNewRecordReturnsToBrowse) {
  ds.OnNewRecord = [](TDataSet*) { throw EDatabaseError("no"); };
  OpenQuiet();
  // Moving to 20 first makes the last check meaningful: the failed Append must give back the
  // record it started from, and not the first or the last one.
  ds.Next();
  EXPECT_THROW(ds.Append(), EDatabaseError);
  EXPECT_EQ(ds.State(), dsBrowse);
  EXPECT_EQ(ds.rows.size(), 3u);
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 20);
}

TEST_F(DataSetOrder, ValuesGoThroughGetFieldDataThenDataConvert) {
  // A separate dataset with one date field is used, since the fixture has no date column. Append
  // supplies a buffer that may be written. The conversion runs before storing on a write and after
  // fetching on a read.
  MockDataSet dated({{"D", ftDate, 0, false}});
  dated.Open();
  dated.Append();
  dated.ClearLog();
  dated.FieldByName("D")->SetAsDateTime(EncodeDate(2023, 12, 31));
  EXPECT_EQ(dated.log, (Log{"DataConvert(D,to-native)", "SetFieldData(D)"}));
  dated.ClearLog();
  EXPECT_EQ(dated.FieldByName("D")->AsDateTime(), EncodeDate(2023, 12, 31));
  EXPECT_EQ(dated.log, (Log{"GetFieldData(D)", "DataConvert(D,from-native)"}));
}

TEST_F(DataSetOrder, DeleteOrder) {
  OpenQuiet();
  ds.Next();
  ds.ClearLog();
  ds.Delete();
  // Once 20 is removed, the engine's current place already holds 30, so the first try of Resync
  // succeeds and one read is enough.
  EXPECT_EQ(ds.log, (Log{"before-delete", "before-scroll", "InternalDelete", "GetRecord(current)",
                         "DataEvent(change)", "after-delete", "after-scroll"}));
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 30) << "the next record becomes current";
}

// ---- behaviour beyond the orders -----------------------------------------------------------

class DataSetBehaviour : public ::testing::Test {
 protected:
  // Events are not hooked in this fixture, so its log holds what the mock itself writes.
  void SetUp() override { ds.AddRowInts({10, 20, 30}); }
  int Id() { return ds.FieldByName("ID")->AsInteger(); }
  MockDataSet ds{IdNameFields()};
};

TEST_F(DataSetBehaviour, StoredActiveOpensAfterLoading) {
  ds.BeginLoading();
  // While the component is being read, SetActive stores the wish in streamed_active_ and returns.
  // Loaded later clears that flag and calls SetActive again, which then really opens.
  ds.SetActive(true);
  EXPECT_FALSE(ds.Active()) << "only remembered while the form is read";
  ds.EndLoading();
  EXPECT_TRUE(ds.Active());
}

TEST_F(DataSetBehaviour, WalkCountsAndEof) {
  ds.Open();
  std::vector<int> seen;
  // The third Next fails, leaves 30 in the window and sets Eof, so the loop ends without seeing 30
  // twice.
  while (!ds.Eof()) {
    seen.push_back(Id());
    ds.Next();
  }
  EXPECT_EQ(seen, (std::vector<int>{10, 20, 30}));
  EXPECT_EQ(ds.RecordCount(), 3);
}

TEST_F(DataSetBehaviour, MoveByStopsAtEitherEnd) {
  ds.Open();
  struct Case {
    int distance;
    int moved;
    int id;
    bool eof, bof;
  };
  // The cases run in sequence on one dataset, each from where the last one stopped. From 10, one
  // step gives 20; five steps manage one, to 30, and set Eof; five back manage two, to 10, and set
  // Bof. Zero skips the move and keeps Bof. The final two steps reach 30 exactly, so Eof stays
  // false.
  const Case cases[] = {{1, 1, 20, false, false}, {5, 1, 30, true, false}, {-5, -2, 10, false, true},
                        {0, 0, 10, false, true}, {2, 2, 30, false, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(ds.MoveBy(c.distance), c.moved) << c.distance;
    EXPECT_EQ(Id(), c.id) << c.distance;
    EXPECT_EQ(ds.Eof(), c.eof) << c.distance;
    EXPECT_EQ(ds.Bof(), c.bof) << c.distance;
  }
}

TEST_F(DataSetBehaviour, InsertPlacesBeforeCurrent) {
  ds.Open();
  ds.Next();  // on 20
  ds.Insert();
  ds.FieldByName("ID")->SetAsInteger(15);
  ds.Post();
  EXPECT_EQ(Id(), 15);
  std::vector<int> ids;
  for (const auto& r : ds.rows) ids.push_back(qd::LoadLE<std::int32_t>(r.values[0]));
  EXPECT_EQ(ids, (std::vector<int>{10, 15, 20, 30}));
}

TEST_F(DataSetBehaviour, DeleteLastMovesToNewLast) {
  ds.Open();
  ds.Last();
  // With 30 gone there is nothing at or after the cursor, so Resync falls back to the prior
  // record, 20. The next two deletes remove 20 and 10; then all three tries fail and ClearBuffers
  // leaves the dataset empty.
  ds.Delete();
  EXPECT_EQ(Id(), 20);
  ds.Delete();
  ds.Delete();
  EXPECT_TRUE(ds.IsEmpty());
  EXPECT_THROW(
      {
        try {
          // The inner handler checks the text and throws again, because EXPECT_THROW by itself
          // compares just the type.
          ds.Delete();
        } catch (const EDatabaseError& e) {
          EXPECT_STREQ(e.what(), "Cannot perform this operation on an empty dataset");
          throw;
        }
      },
      EDatabaseError);
}

TEST_F(DataSetBehaviour, DeleteWhileInsertingCancels) {
  ds.Open();
  ds.Append();
  ds.Delete();
  EXPECT_EQ(ds.State(), dsBrowse);
  EXPECT_EQ(ds.rows.size(), 3u);
}

TEST_F(DataSetBehaviour, RefreshRereadsAndPostsPending) {
  ds.Open();
  qd::StoreLE<std::int32_t>(ds.rows[0].values[0], 0, 11);  // changed behind the dataset
  // The window still holds the record as it was fetched, so a changed row shows up after a re-read
  // and not before.
  EXPECT_EQ(Id(), 10);
  ds.Refresh();
  EXPECT_EQ(Id(), 11);
  ds.Edit();
  ds.FieldByName("ID")->SetAsInteger(12);
  ds.Refresh();  // a modified record is posted first
  EXPECT_EQ(ds.State(), dsBrowse);
  EXPECT_EQ(qd::LoadLE<std::int32_t>(ds.rows[0].values[0]), 12);
}

TEST_F(DataSetBehaviour, BookmarksReturnToTheirRecord) {
  ds.Open();
  ds.Next();
  TBookmark mark = ds.GetBookmark();
  ASSERT_EQ(mark.size(), 4u);
  ds.Last();
  EXPECT_TRUE(ds.BookmarkValid(mark));
  ds.GotoBookmark(mark);
  EXPECT_EQ(Id(), 20);
  EXPECT_EQ(ds.CompareBookmarks(mark, ds.GetBookmark()), 0);
  ds.Refresh();
  TBookmark gone = mark;
  // Overwriting the bookmark's four bytes with 99 makes it point to no record. An exact Resync
  // throws before MoveBuffer touches the window, so 20 stays current, and the check at the end of
  // the test relies on that.
  qd::StoreLE<std::int32_t>(gone, 0, 99);
  try {
    ds.GotoBookmark(gone);
    ADD_FAILURE() << "went to a record that does not exist";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Record not found");
  }
  ds.FreeBookmark(mark);
  EXPECT_TRUE(mark.empty());
  ds.GotoBookmark(mark);  // an empty bookmark changes nothing
  EXPECT_EQ(Id(), 20);
}

TEST_F(DataSetBehaviour, WrongStateOperations) {
  // The check after the operation is reached when nothing was thrown and demands a null message;
  // the handler demands the opposite. A missing error and an unexpected one both fail, with the
  // case's name in the output.
  struct Case {
    const char* what;
    std::function<void(MockDataSet&)> op;
    const char* message;  // nullptr: no error expected
  };
  const Case closed[] = {
      {"First", [](MockDataSet& d) { d.First(); }, "Cannot perform this operation on a closed dataset"},
      {"Next", [](MockDataSet& d) { d.Next(); }, "Cannot perform this operation on a closed dataset"},
      {"Edit", [](MockDataSet& d) { d.Edit(); }, "Cannot perform this operation on a closed dataset"},
      {"Delete", [](MockDataSet& d) { d.Delete(); }, "Cannot perform this operation on a closed dataset"},
      {"Post", [](MockDataSet& d) { d.Post(); }, "Dataset is not in edit mode."},
      {"Cancel", [](MockDataSet& d) { d.Cancel(); }, nullptr},
      {"Close", [](MockDataSet& d) { d.Close(); }, nullptr},
  };
  for (const Case& c : closed) {
    try {
      c.op(ds);
      EXPECT_EQ(c.message, nullptr) << c.what;
    } catch (const EDatabaseError& e) {
      ASSERT_NE(c.message, nullptr) << c.what << ": " << e.what();
      EXPECT_STREQ(e.what(), c.message) << c.what;
    }
  }
  ds.Open();
  // Post and field writes need an edit state and fail in browse, while Cancel has nothing to undo.
  // Opening again returns early because Active() already equals the wanted value.
  const Case browsing[] = {
      {"Post", [](MockDataSet& d) { d.Post(); }, "Dataset is not in edit mode."},
      {"write field", [](MockDataSet& d) { d.FieldByName("ID")->SetAsInteger(1); },
       "Dataset is not in edit mode."},
      {"Cancel", [](MockDataSet& d) { d.Cancel(); }, nullptr},
      {"Open again", [](MockDataSet& d) { d.Open(); }, nullptr},
  };
  for (const Case& c : browsing) {
    try {
      c.op(ds);
      EXPECT_EQ(c.message, nullptr) << c.what;
    } catch (const EDatabaseError& e) {
      ASSERT_NE(c.message, nullptr) << c.what << ": " << e.what();
      EXPECT_STREQ(e.what(), c.message) << c.what;
    }
  }
  EXPECT_EQ(Id(), 10);
  ds.read_only = true;
  try {
    ds.Edit();
    ADD_FAILURE() << "edit of a read-only dataset";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Cannot modify a read-only dataset");
  }
  EXPECT_EQ(ds.State(), dsBrowse);
}

// Old, new and current values read the buffer the engine gives for that state; any other
// state has no such value. The dataset's own state is left as it was.
TEST_F(DataSetBehaviour, StateFieldValueOnlyInTheValueStates) {
  ds.Open();
  TField* id = ds.FieldByName("ID");
  // No edit is pending, so the old, new and current values are all the stored 10. The state is
  // checked inside the loop so that a case which fails to restore it is the one reported.
  const struct {
    TDataSetState state;
    bool has_value;
  } cases[] = {{dsOldValue, true}, {dsNewValue, true}, {dsCurValue, true}, {dsBrowse, false},
               {dsEdit, false},    {dsInsert, false},  {dsCalcFields, false}, {dsFilter, false},
               {dsSetKey, false},  {dsInactive, false}};
  for (const auto& c : cases) {
    const Variant v = ds.GetStateFieldValue(c.state, id);
    if (c.has_value)
      EXPECT_EQ(v.AsInteger(), 10) << c.state;
    else
      EXPECT_TRUE(v.IsNull()) << c.state;
    EXPECT_EQ(ds.State(), dsBrowse) << c.state;
  }
}

TEST_F(DataSetBehaviour, MovingPostsModifiedAndCancelsUnmodified) {
  ds.Open();
  ds.Edit();
  // The written value makes the edit count as modified, so Next posts 99 into the first row before
  // it moves. The later Append writes nothing, and First drops it.
  ds.FieldByName("ID")->SetAsInteger(99);
  ds.Next();
  EXPECT_EQ(qd::LoadLE<std::int32_t>(ds.rows[0].values[0]), 99);
  ds.Append();  // untouched insert
  ds.First();
  EXPECT_EQ(ds.rows.size(), 3u) << "an unmodified insert is cancelled, not posted";
}

TEST_F(DataSetBehaviour, EditOnEmptyStartsInsert) {
  ds.rows.clear();
  ds.Open();
  ds.Edit();
  EXPECT_EQ(ds.State(), dsInsert);
}

TEST_F(DataSetBehaviour, RequiredFieldRefusedOnPost) {
  // The fixture's fields accept null, so this dataset declares its one field as required. After
  // the refused post the state is still insert, and the same record can be filled in and posted.
  MockDataSet req({{"ID", ftInteger, 0, true}});
  req.Open();
  req.Append();
  try {
    req.Post();
    ADD_FAILURE() << "posted a null required field";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Field 'ID' must have a value");
  }
  EXPECT_EQ(req.State(), dsInsert) << "the record stays for correction";
  req.FieldByName("ID")->SetAsInteger(1);
  req.Post();
  EXPECT_EQ(req.rows.size(), 1u);
}

TEST_F(DataSetBehaviour, RecNoAndDefaults) {
  EXPECT_EQ(ds.RecNo(), -1);
  ds.Open();
  ds.Last();
  EXPECT_EQ(ds.RecNo(), 3);
  // Operations the mock leaves to the framework answer their defaults.
  EXPECT_FALSE(ds.Locate("ID", Variant(10), {}));
  EXPECT_TRUE(ds.Lookup("ID", Variant(10), "NAME").IsNull());
  EXPECT_TRUE(ds.IsSequenced());
  EXPECT_EQ(ds.UpdateStatus(), usUnmodified);
  EXPECT_EQ(ds.CreateBlobStream(ds.FieldByName("ID"), bmRead) != nullptr, true);  // mock's own
  // Room for the three characters and the terminating null. Translate answers 3, without the null,
  // yet the comparison below needs the null to be written.
  char out[8];
  EXPECT_EQ(ds.Translate("abc", out, true), 3);
  EXPECT_STREQ(out, "abc");
}

TEST_F(DataSetBehaviour, FieldValuesAndFieldList) {
  ds.Open();
  EXPECT_EQ(ds.FieldValues("ID").AsInteger(), 10);
  // Several names separated by semicolons give an array in the order of the names. NAME is null
  // because AddRowInts was given a single value per row.
  Variant both = ds.FieldValues("ID;NAME");
  ASSERT_TRUE(both.IsArray());
  EXPECT_EQ(both[0].AsInteger(), 10);
  EXPECT_TRUE(both[1].IsNull());
  ds.Edit();
  ds.SetFieldValues("ID;NAME", VarArrayOf({Variant(7), Variant("seven")}));
  ds.Post();
  EXPECT_EQ(ds.FieldByName("NAME")->AsString(), "seven");
  std::vector<TField*> list;
  // The result follows the order of the list and not that of the dataset. The blank after the
  // semicolon is skipped and case does not matter.
  ds.GetFieldList(list, "NAME; id");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]->FieldName(), "NAME");
  EXPECT_EQ(list[1]->FieldName(), "ID");
}

TEST_F(DataSetBehaviour, FieldByNameErrors) {
  ds.Open();
  EXPECT_EQ(ds.FieldByName("name"), ds.FieldByName("NAME")) << "names compare without case";
  EXPECT_EQ(ds.FindField("NOPE"), nullptr);
  const std::pair<std::string, std::function<void()>> cases[] = {
      {"Field 'NOPE' not found", [&] { ds.FieldByName("NOPE"); }},
      {"Field 'X' not found", [&] {
         std::vector<TField*> l;
         ds.GetFieldList(l, "ID;X");
       }},
      {"Field 'Z' not found", [&] { ds.FieldDefs()->Find("Z"); }},
      {"Field 'Q' not found", [&] { ds.FieldValues("Q"); }},
  };
  for (const auto& [message, op] : cases) {
    try {
      op();
      ADD_FAILURE() << message;
    } catch (const EDatabaseError& e) {
      EXPECT_EQ(e.what(), message);
    }
  }
}

TEST_F(DataSetBehaviour, DisableControlsDefersNotifications) {
  ds.Open();
  ds.ClearLog();
  ds.DisableControls();
  EXPECT_TRUE(ds.ControlsDisabled());
  ds.Next();
  ds.EnableControls();
  EXPECT_FALSE(ds.ControlsDisabled());
}

TEST_F(DataSetBehaviour, FieldDefinitionQueryOnClosedDataset) {
  ds.FieldDefs()->Update();
  EXPECT_EQ(ds.FieldDefs()->Count(), 2);
  EXPECT_EQ(ds.FieldDefs()->Items(1)->Name(), "NAME");
  EXPECT_EQ(ds.FieldDefs()->Items(1)->FieldNo(), 2);
  EXPECT_FALSE(ds.Active());
  // InitFieldDefs asks the engine for its definitions without InternalOpen and without allocating
  // buffers. Its guards then restore the state and run CloseCursor, so InternalClose appears
  // although the dataset was not opened.
  EXPECT_EQ(ds.log, (Log{"InternalInitFieldDefs", "InternalClose"}));
}

TEST_F(DataSetBehaviour, PersistentFieldsSurviveClose) {
  auto* id = new TIntegerField(&ds);
  id->SetFieldName("ID");
  // Attaching a field before Open makes the field count non-zero, so DoInternalOpen leaves
  // default_fields_ false. CloseCursor destroys the fields when that flag is set, which is why
  // this one is still there afterwards.
  id->SetDataSet(&ds);
  ds.Open();
  EXPECT_EQ(ds.FieldCount(), 1) << "persistent fields replace the defaults";
  EXPECT_EQ(ds.FieldByName("ID"), id);
  EXPECT_EQ(id->FieldNo(), 1);
  EXPECT_EQ(id->AsInteger(), 10);
  ds.Close();
  EXPECT_EQ(ds.FieldCount(), 1);
  delete id;  // a destroyed field leaves its dataset
  EXPECT_EQ(ds.FieldCount(), 0);
}

TEST_F(DataSetBehaviour, CalcFieldsFilledOnFetch) {
  auto* id = new TIntegerField(&ds);
  id->SetFieldName("ID");
  id->SetDataSet(&ds);
  auto* calc = new TIntegerField(&ds);
  calc->SetFieldName("TWICE");
  calc->SetFieldKind(fkCalculated);
  calc->SetDataSet(&ds);
  int calls = 0;
  ds.OnCalcFields = [&](TDataSet* d) {
    ++calls;
    EXPECT_EQ(d->State(), dsCalcFields);
  };
  ds.Open();
  // Calculated fields lie one after another in their own area, counted from zero. BindFields gives
  // the first one offset 0, and a second would start at DataSize() + 1.
  EXPECT_EQ(calc->Offset(), 0);
  EXPECT_GT(calls, 0) << "every fetched record has its calculated fields computed";
}

// Random walks and edits with windows of one to four buffers against a plain model: a list
// of ids, a position and the two end flags.
TEST(DataSetWindow, RandomWalkMatchesModel) {
  std::uint32_t seed = 12345;
  // A fixed seed makes a failing run repeatable, and the sequence goes on across all 20
  // combinations, so they do not repeat the same steps. The upper bits are used because the low
  // bits of such a generator repeat after short periods.
  auto rnd = [&seed](int n) {
    seed = seed * 1103515245u + 12345u;
    return static_cast<int>((seed >> 16) % static_cast<std::uint32_t>(n));
  };
  for (int buffers = 1; buffers <= 4; ++buffers) {
    for (int start : {0, 1, 2, 5, 9}) {
      MockDataSet ds(IdNameFields());
      std::vector<int> model;
      for (int i = 0; i < start; ++i) {
        ds.AddRowInts({i});
        model.push_back(i);
      }
      TDataSource source(nullptr);
      source.SetDataSet(&ds);
      TDataLink link;
      link.SetDataSource(&source);
      // The window takes the largest BufferCount among the links of its sources, so this link sets
      // the size. It is done before Open so that the first fill already uses it.
      link.SetBufferCount(buffers);
      ds.Open();
      int p = 0;
      // A window that could not be filled does not set Eof: one row with four buffers still opens
      // with Eof false. Only an empty dataset starts with both flags set.
      bool bof = true, eof = model.empty();
      for (int step = 0; step < 300; ++step) {
        SCOPED_TRACE("buffers " + std::to_string(buffers) + " start " + std::to_string(start) +
                     " step " + std::to_string(step));
        const int n = static_cast<int>(model.size());
        // Values 5 and 6 fall through to MoveBy, and so does 2 when there is nothing to delete.
        const int op = rnd(7);
        if (op == 0) {
          ds.First();
          p = 0;
          bof = true;
          eof = n == 0;
        } else if (op == 1) {
          ds.Last();
          // For an empty model this gives -1. That does no harm: both flags are then set, so the
          // move branch is skipped, and an insert resets the position to 0.
          p = n - 1;
          eof = true;
          bof = n == 0;
        } else if (op == 2 && n > 0) {
          ds.Delete();
          model.erase(model.begin() + p);
          p = std::min(p, static_cast<int>(model.size()) - 1);
          bof = eof = model.empty();
        } else if (op == 3 || op == 4) {
          // The starting ids are 0 to 8 at most, so ids from 100 upward stay unique within a run
          // and a misplaced record cannot pass for another.
          const int id = 100 + step;
          if (op == 3)
            ds.Insert();
          else
            ds.Append();
          ds.FieldByName("ID")->SetAsInteger(id);
          ds.Post();
          if (op == 3) {
            p = n == 0 ? 0 : p;
            model.insert(model.begin() + p, id);
          } else {
            model.push_back(id);
            p = static_cast<int>(model.size()) - 1;
          }
          bof = eof = false;
        } else {
          const int d = rnd(7) - 3;
          int expect = 0;
          // With five records and p = 3, a move of 3 can do one step, so 1 is expected and eof is
          // set because 3 > 1. A move of 1 from there also gives 1 but leaves eof false. Going
          // back works the same way with p as the number of steps available.
          if ((d > 0 && !eof) || (d < 0 && !bof)) {
            bof = eof = false;
            if (d > 0) {
              expect = std::min(d, n - 1 - p);
              eof = d > n - 1 - p;
            } else {
              expect = -std::min(-d, p);
              bof = -d > p;
            }
            p += expect;
          }
          ASSERT_EQ(ds.MoveBy(d), expect);
        }
        ASSERT_EQ(ds.Bof(), bof);
        ASSERT_EQ(ds.Eof(), eof);
        std::vector<int> ids;
        for (const auto& r : ds.rows) ids.push_back(qd::LoadLE<std::int32_t>(r.values[0]));
        ASSERT_EQ(ids, model);
        // An empty dataset has no record to compare, and p may be -1 then, which would be a huge
        // index after the cast.
        if (!model.empty()) {
          ASSERT_EQ(ds.FieldByName("ID")->AsInteger(), model[static_cast<std::size_t>(p)]);
        }
      }
    }
  }
}

}  // namespace
