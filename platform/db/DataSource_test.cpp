/*
 * Runs data sources and links against a mock dataset and checks which events arrive, in what order
 * and with what distances. The recording links turn each notification into a string or number, so
 * a test drives the dataset and then compares the whole list. The later tests cover teardown in
 * either order, the master link's field list with its change and disable callbacks, and the
 * refusal of circular master-detail chains.
 */
#include "platform/db/DataSource.h"

#include <gtest/gtest.h>

#include "platform/db/DataSet_testing.h"

namespace {

using qd::testing::IdNameFields;
using qd::testing::MockDataSet;

// Keeps every notification as text in arrival order. The overrides don't call the base versions,
// so a scroll is noted once as "scrolled" and is not followed by the "changed" that the default
// DataSetScrolled would cause.
class TRecordingLink : public TDataLink {
 public:
  std::vector<std::string> events;

 protected:
  void ActiveChanged() override { events.push_back(Active() ? "active" : "inactive"); }
  void DataSetChanged() override { events.push_back("changed"); }
  void DataSetScrolled(int) override { events.push_back("scrolled"); }
  void RecordChanged(TField* Field) override {
    events.push_back("record " + (Field ? Field->FieldName() : std::string("-")));
  }
  void EditingChanged() override { events.push_back(Editing() ? "editing" : "not editing"); }
};

// The dataset is still closed after SetUp, so each test decides when the link becomes active.
// Members are destroyed in reverse order: the link goes first, then the source, then the dataset.
class DataLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    ds.AddRowInts({1, 2, 3});
    source.SetDataSet(&ds);
    link.SetDataSource(&source);
  }
  MockDataSet ds{IdNameFields()};
  TDataSource source{nullptr};
  TRecordingLink link;
};

TEST_F(DataLinks, LinkFollowsTheDataSet) {
  EXPECT_FALSE(link.Active());
  ds.Open();
  EXPECT_TRUE(link.Active());
  EXPECT_EQ(link.DataSet(), &ds);
  ds.Next();
  ds.Edit();
  ds.FieldByName("NAME")->SetAsString("n");
  ds.Post();
  ds.Close();
  // Open gives "active" and Next "scrolled"; Edit gives "editing" and a record event without a
  // field; the write names its field; Post gives "not editing" and then "changed"; Close gives
  // "inactive".
  EXPECT_EQ(link.events, (std::vector<std::string>{"active", "scrolled", "editing", "record -",
                                                    "record NAME", "not editing", "changed",
                                                    "inactive"}));
}

// A link that only notes the distances its window scrolled.
class TDistanceLink : public TDataLink {
 public:
  std::vector<int> distances;

 protected:
  void DataSetScrolled(int Distance) override { distances.push_back(Distance); }
};

// A link's scroll distance is how far its own window moved: for a link of one record the
// distance the current record moved, whatever window the dataset keeps for other links.
TEST(DataLinkScroll, DistanceIsHowFarTheLinksWindowMoved) {
  for (int others : {1, 3}) {
    MockDataSet ds(IdNameFields());
    ds.AddRowInts({1, 2, 3, 4, 5, 6});
    TDataSource source(nullptr);
    source.SetDataSet(&ds);
    TDistanceLink one, wide;
    one.SetDataSource(&source);
    wide.SetDataSource(&source);
    wide.SetBufferCount(others);
    ds.Open();
    // With a window of three, the buffers start on records 1 to 3. Moving to 2 and 3 stays inside
    // (0), going on to 5 shifts the window to 3-5 (2), and back to 4 stays inside (0). Going to 1
    // shifts it to 1-3 (-2), and jumping to 6 shifts it to 4-6 (3).
    const struct {
      int by;
      int id;             // the current record after the move
      int one_distance;   // the one-record link
      int wide_distance;  // the link of `others` records
    } cases[] = {{1, 2, 1, others == 1 ? 1 : 0}, {1, 3, 1, others == 1 ? 1 : 0}, {2, 5, 2, 2},
                 {-1, 4, -1, others == 1 ? -1 : 0}, {-3, 1, -3, others == 1 ? -3 : -2},
                 {-1, 1, 0, 0},  // at the start: no move
                 {9, 6, 5, others == 1 ? 5 : 3}};
    for (const auto& c : cases) {
      SCOPED_TRACE("others " + std::to_string(others) + " by " + std::to_string(c.by));
      one.distances.clear();
      wide.distances.clear();
      ds.MoveBy(c.by);
      EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), c.id);
      // Comparing with a one-element vector also proves that each move sends exactly one scroll,
      // even when the distance is 0.
      EXPECT_EQ(one.distances, std::vector<int>{c.one_distance});
      EXPECT_EQ(wide.distances, std::vector<int>{c.wide_distance});
    }
  }
}

TEST_F(DataLinks, DisabledSourceSilencesLinks) {
  ds.Open();
  link.events.clear();
  source.SetEnabled(false);
  EXPECT_FALSE(link.Active());
  ds.Next();
  // The single "inactive" comes from disabling the source; the Next after it reaches no link.
  EXPECT_EQ(link.events, (std::vector<std::string>{"inactive"}));
  source.SetEnabled(true);
  EXPECT_TRUE(link.Active());
}

TEST_F(DataLinks, DisableControlsHoldsEventsUntilEnabled) {
  ds.Open();
  link.events.clear();
  ds.DisableControls();
  ds.Next();
  ds.Next();
  EXPECT_TRUE(link.events.empty());
  ds.EnableControls();
  // The two moves made while controls were disabled collapse into one "changed", with no scroll
  // distances replayed.
  EXPECT_EQ(link.events, (std::vector<std::string>{"changed"}));
}

TEST_F(DataLinks, MoreBuffersForALinkThatWantsThem) {
  ds.Open();
  link.SetBufferCount(3);
  EXPECT_EQ(ds.BufferCount(), 3);
  // Walking with a window of three still visits every record once, in order.
  ds.First();
  std::vector<int> ids;
  // Eof turns true only when Next fails to leave the last record, so the loop body still sees that
  // record; Bof works the same way for Prior.
  while (!ds.Eof()) {
    ids.push_back(ds.FieldByName("ID")->AsInteger());
    ds.Next();
  }
  EXPECT_EQ(ids, (std::vector<int>{1, 2, 3}));
  ds.Last();
  ids.clear();
  while (!ds.Bof()) {
    ids.push_back(ds.FieldByName("ID")->AsInteger());
    ds.Prior();
  }
  EXPECT_EQ(ids, (std::vector<int>{3, 2, 1}));
  // Detaching the link withdraws its wish for three buffers. The dataset shrinks back to one and
  // must keep its current record, here ID 1 after the backward walk.
  link.SetDataSource(nullptr);
  EXPECT_EQ(ds.BufferCount(), 1);
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 1);
}

TEST_F(DataLinks, EitherSideMayGoFirst) {
  auto* other = new MockDataSet(IdNameFields());
  TDataSource s2(nullptr);
  s2.SetDataSet(other);
  delete other;  // the source forgets its dataset
  EXPECT_EQ(s2.DataSet(), nullptr);
  {
    TDataSource s3(nullptr);
    s3.SetDataSet(&ds);
    TRecordingLink l3;
    // On leaving the block l3 is destroyed before s3, and the dataset must have dropped both by
    // the time it is opened below.
    l3.SetDataSource(&s3);
  }  // link and source gone; the dataset still works
  ds.Open();
  ds.Next();
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 2);
}

TEST(MasterDataLink, FieldsAndNotifications) {
  MockDataSet master(IdNameFields());
  master.AddRowInts({1, 2});
  MockDataSet detail(IdNameFields());
  TDataSource source(nullptr);
  source.SetDataSet(&master);
  TMasterDataLink link(&detail);
  std::vector<std::string> seen;
  link.OnMasterChange = [&](TMasterDataLink* l) {
    seen.push_back("change " + std::to_string(l->Fields().size()));
  };
  link.OnMasterDisable = [&](TMasterDataLink*) { seen.push_back("disable"); };
  link.SetFieldNames("ID");
  link.SetDataSource(&source);
  detail.Open();
  master.Open();
  ASSERT_EQ(link.Fields().size(), 1u);
  EXPECT_EQ(link.Fields()[0], master.FieldByName("ID"));
  master.Next();
  master.Edit();
  master.FieldByName("NAME")->SetAsString("x");  // not a link field: no change
  master.FieldByName("ID")->SetAsInteger(9);
  master.Cancel();
  master.Close();
  // open, scroll, edit, the ID write, the cancel's re-read; then the close
  EXPECT_EQ(seen, (std::vector<std::string>{"change 1", "change 1", "change 1", "change 1", "change 1",
                                            "disable"}));
  EXPECT_TRUE(link.Fields().empty());
  // Names are accepted while the master is closed; they are looked up when it opens, so that is
  // where the error appears.
  link.SetFieldNames("NOPE");
  EXPECT_THROW(master.Open(), EDatabaseError) << "a missing master field is reported";
}

TEST(MasterDataLink, CircularLinksAreRefused) {
  struct TLinked : MockDataSet {
    using MockDataSet::MockDataSet;
    TDataSource* master = nullptr;
    // Gives the dataset a master source; this is how the checks below can follow a detail back to
    // its master.
    TDataSource* GetDataSource() override { return master; }
  };
  TLinked a(IdNameFields()), b(IdNameFields());
  TDataSource sa(nullptr), sb(nullptr);
  b.master = &sa;  // b is a detail of a
  sa.SetDataSet(&a);
  TDataSource of_b(nullptr);
  of_b.SetDataSet(&b);
  EXPECT_TRUE(a.IsLinkedTo(&of_b)) << "a is a master of b";
  EXPECT_FALSE(b.IsLinkedTo(&sa));
  a.master = &sb;
  try {
    // The chain would be a to sb to b to sa and back to a. The assignment must throw and leave sb
    // without a dataset.
    sb.SetDataSet(&b);  // a would become a detail of its own detail
    ADD_FAILURE();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Circular datalinks are not allowed");
  }
  EXPECT_EQ(sb.DataSet(), nullptr);
}

}  // namespace
