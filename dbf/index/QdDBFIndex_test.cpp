// The index framework: index kinds from class names, the active-index switch and how it moves
// its table, collation sequences, bags and orders, and the settings' defaults.
#include "dbf/index/QdDBFIndex.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A table stand-in that records how the framework moves it.
class FakeHost : public TQdDBFIndexHost, public TPersistent {
 public:
  // HostActive hands this to the framework. While it is false, switching the active index must
  // leave the table where it is.
  bool active = true;
  // The current record as the framework sees it. HostSetRecNo updates it, HostFirst does not, and
  // the expected moves below depend on that difference.
  std::uint32_t recno = 5;
  std::vector<std::string> calls;
  // Both collections stay null until a test sets them. The order and bag deletions need them,
  // because the host is the link from a bag to the indexes bound to its orders.
  TIndexes* indexes = nullptr;
  TQdDBFIndexDefs* defs = nullptr;
  // The host interface returns the two events by reference, so they have to be members that live
  // as long as the host.
  TLockEvent lock;
  TUnlockEvent unlock;

  TDataSet* HostDataSet() override { return nullptr; }
  TPersistent* HostPersistent() override { return this; }
  TIndexes* HostIndexes() override { return indexes; }
  TQdDBFIndexDefs* HostIndexDefs() override { return defs; }
  bool HostActive() const override { return active; }
  std::uint32_t HostGetRecNo() override { return recno; }
  void HostSetRecNo(std::uint32_t n) override {
    calls.push_back("SetRecNo " + std::to_string(n));
    recno = n;
  }
  // Logs the call but leaves recno alone, so a later return to file order still names the record
  // set before it.
  void HostFirst() override { calls.push_back("First"); }
  bool HostRecordAccepted(std::uint32_t) override { return true; }
  void HostSetExternalRecord(const std::uint8_t*) override {}
  TProxyStream* HostStream() override { return nullptr; }
  std::uint32_t HostHeaderLength() const override { return 0; }
  std::uint32_t HostRecordLength() const override { return 0; }
  std::uint32_t HostRecordCount() override { return 0; }
  std::int32_t HostBufferSize() const override { return 4096; }
  std::uint32_t HostAccessMode() override { return 16; }
  TProxyStreamType HostStorageType() const override { return pstFile; }
  const TLockEvent& HostOnOuterStreamLock() const override { return lock; }
  const TUnlockEvent& HostOnOuterStreamUnlock() const override { return unlock; }
  LockProtocolType HostLockProtocol() const override { return lpNone; }
  int HostWaitBusyRes() const override { return 1; }
  int HostTranslateBuff(const std::uint8_t*, std::uint8_t*, int n, bool) override { return n; }
  bool HostCryptActive() const override { return false; }
  void HostEncrypt(std::uint32_t, std::uint8_t*, std::int32_t) override {}
  void HostDecrypt(std::uint32_t, std::uint8_t*, std::int32_t) override {}
};

// An index whose seek answer, open state and order are set by the test.
class FakeIndex : public TIndex {
 public:
  using TIndex::TIndex;
  // Returned for whatever key is sought. A record number stands for a hit, and 0 means that no
  // entry was accepted.
  std::uint32_t seek_answer = 0;
  bool open = false;
  bool stays_open = false;
  bool temp = false;
  TQdDBFOrder* order = nullptr;

  std::uint32_t SeekKey(const AnsiString&, bool, bool, std::uint32_t) override { return seek_answer; }
  bool IsOpen() override { return open; }
  bool Open() override { return open = true; }
  void Close() override {
    // Leaves before the temp branch too, so a stubborn index stays both open and in its
    // collection.
    if (stays_open) return;
    open = false;
    // Must stay the last statement: Delete takes this very object out of its collection, so no
    // member may be touched afterwards.
    if (temp) Collection()->Delete(Index());
  }
  TQdDBFOrder* GetIndexOrder() override { return order; }
  // Lets a test switch the creating state, under which a collation change is accepted even on an
  // open index.
  void SetCreatingFlag(bool v) { SetCreating(v); }
};

// Pairs a class name of the test's choice with a factory for FakeIndex, so the index kind, which
// is read from the name, can be varied without a real index of that kind.
TItemClassRef Named(const char* name) {
  return {name, TCollection::ItemClassOf<FakeIndex>()};
}

// Calls the base class Add, which skips the kind checks of TIndexes::Add. The cast holds just for
// collections whose item class came from Named, since those create FakeIndex objects.
FakeIndex* AddFake(TIndexes& c, const char* name) {
  auto* i = static_cast<FakeIndex*>(c.TCollection::Add());
  i->SetName(name);
  return i;
}

}  // namespace

TEST(IndexFrameworkTest, IndexKindComesFromTheExactClassName) {
  FakeHost host;
  // The whole name has to match: TQdNTXIndexEx begins with a known name and still gives 0, the
  // value for an undefined kind.
  const struct {
    TItemClassRef cls;
    std::uint8_t type;
  } rows[] = {
      {Named("TQdNTXIndex"), 1}, {Named("TQdNDXIndex"), 2}, {Named("TQdMDXIndex"), 3},
      {Named("TQdCDXIndex"), 5}, {Named("TQdNTXIndexEx"), 0}, {TItemClassRef::Of<TIndex>(), 0},
      {TItemClassRef::Of<TQdCDXIndex>(), 5},
  };
  for (const auto& r : rows) EXPECT_EQ(TIndexes(&host, r.cls).IndexType(), r.type) << r.cls.Name;

  TIndexes undefined(&host, TItemClassRef::Of<TIndex>());
  try {
    undefined.Add("X");
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "TIndex: IndexType not defined.");
  }
  // The kind is checked before an item is created, or the failed Add is undone; either way the
  // collection must end up empty.
  EXPECT_EQ(undefined.Count(), 0);

  // An item class named NTX that does not make NTX indexes: the invalid-cast error.
  TIndexes pretend(&host, {"TQdNTXIndex", TCollection::ItemClassOf<TIndex>()});
  EXPECT_THROW(pretend.Add("X"), EInvalidCast);
  EXPECT_EQ(pretend.Count(), 0);

  TIndexes cdx(&host, TItemClassRef::Of<TQdCDXIndex>());
  EXPECT_EQ(cdx.Add("ORDER1")->Name(), "ORDER1");
  TIndexes ndx(&host, Named("TQdNDXIndex"));
  EXPECT_NE(ndx.Add("N"), nullptr);

  const struct {
    TItemClassRef cls;
    std::uint8_t type;
  } bags[] = {{TItemClassRef::Of<TQdDBFIndexBag>(), 0},
              {{"TQdNTXBag", TCollection::ItemClassOf<TQdDBFIndexBag>()}, 1},
              {{"TQdCDXBag", TCollection::ItemClassOf<TQdDBFIndexBag>()}, 5}};
  for (const auto& b : bags) EXPECT_EQ(TQdDBFIndexDefs(&host, b.cls, nullptr).IndexType(), b.type);
  TQdDBFIndexDefs cdx_bags(&host, bags[2].cls, nullptr);
  // The order's class follows the bag's kind. The bag object here is a plain TQdDBFIndexBag, yet
  // its registered name TQdCDXBag makes the order report TQdCDXOrder.
  EXPECT_EQ(cdx_bags.Add()->Orders()->Add()->ClassName(), "TQdCDXOrder");
}

TEST(IndexFrameworkTest, ActivatingRepositionsTheTableOnce) {
  FakeHost host;
  TIndexes c(&host, Named("TQdNTXIndex"));
  host.indexes = &c;
  FakeIndex* a = AddFake(c, "A");
  FakeIndex* b = AddFake(c, "B");

  // The table stands on record 5. The seek made on activation answers 7, so the table must move to
  // 7, in a single call.
  a->seek_answer = 7;
  a->SetActive(true);
  EXPECT_EQ(c.ActiveObject(), a);
  EXPECT_EQ(host.calls, (std::vector<std::string>{"SetRecNo 7"}));

  host.calls.clear();
  b->seek_answer = 0;  // nothing accepted from here on: the first record
  b->SetActive(true);
  EXPECT_FALSE(a->Active());
  EXPECT_TRUE(b->Active());
  EXPECT_EQ(c.ActiveObject(), b);
  EXPECT_EQ(host.calls, (std::vector<std::string>{"First"}));

  host.calls.clear();
  b->SetActive(true);  // no change, no move
  EXPECT_TRUE(host.calls.empty());
  b->SetActive(false);  // back to file order at the same record
  EXPECT_EQ(c.ActiveObject(), nullptr);
  // The record is still 7 although First was called in between, because the fake's HostFirst does
  // not change recno.
  EXPECT_EQ(host.calls, (std::vector<std::string>{"SetRecNo 7"}));

  host.calls.clear();
  host.active = false;  // a closed table is not moved
  a->SetActive(true);
  EXPECT_TRUE(host.calls.empty());
  EXPECT_EQ(c.ActiveObject(), a);
  c.Delete(a->Index());  // an active index that goes leaves no dangling active object
  EXPECT_EQ(c.ActiveObject(), nullptr);
}

TEST(IndexFrameworkTest, CustomCollationSequences) {
  FakeHost host;
  TIndexes c(&host, Named("TQdNTXIndex"));
  FakeIndex* i = AddFake(c, "I");

  // Sets the sequence before the type and returns a copy of the 256 weights, so a later call
  // cannot alter an earlier result. From the second call on the type is already cltCustom, and the
  // new sequence must still take effect.
  auto weights = [&](const AnsiString& seq) {
    i->SetCustomSequenceInForce(seq);
    i->SetCollationType(cltCustom);
    return std::vector<int>(i->CollationTable(), i->CollationTable() + 256);
  };
  std::vector<int> identity(256);
  for (int k = 0; k < 256; ++k) identity[k] = k;

  EXPECT_EQ(weights(TQdCollation::DefaultSequence()), identity);
  std::vector<int> swapped = identity;
  std::swap(swapped[0], swapped[1]);
  // The two listed entries give weights 1 and 0 to codes 0 and 1. Codes 2 to 255 are not listed
  // and keep their own value.
  EXPECT_EQ(weights("1;0;"), swapped);
  // Parsing edge cases. In "5;x;7;" the unreadable entry keeps its own index, 1, and 7 still lands
  // at index 2. Weights wrap to a byte: 300 - 256 = 44, and -1 becomes 255. In "3;4" the last
  // entry has no closing semicolon and is not taken, so index 1 stays 1.
  const struct {
    const char* seq;
    int index, weight;
  } rows[] = {{"5;x;7;", 1, 1}, {"5;x;7;", 2, 7}, {"300;", 0, 44}, {"3;4", 0, 3}, {"3;4", 1, 1},
              {"-1;", 0, 255}};
  for (const auto& r : rows) EXPECT_EQ(weights(r.seq)[r.index], r.weight) << r.seq;

  AnsiString long_seq;
  for (int k = 0; k < 256; ++k) long_seq += std::to_string(255 - k) + ";";
  // A 257th entry, one more than the table holds. It must be ignored: the weights still run from
  // 255 at index 0 down to 0 at index 255.
  long_seq += "9;";
  const std::vector<int> w = weights(long_seq);
  EXPECT_EQ(w[0], 255);
  EXPECT_EQ(w[255], 0);

  i->SetCollationType(cltNone);
  EXPECT_EQ(i->CollationTable(), nullptr);
  // A number that is not accepted as a collation type leaves cltNone in force instead of being
  // stored.
  i->SetCollationType(static_cast<TQdCollationTypes>(40));
  EXPECT_EQ(i->CollationTypeInForce(), cltNone);

  i->open = true;
  try {
    i->SetCollationType(cltCustom);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(),
              "TIndex.SetCollationType: You can set collation type only when index is not open!");
  }
  i->SetCreatingFlag(true);  // allowed while the index itself opens or builds
  i->SetCollationType(cltCustom);
  EXPECT_EQ(i->CollationTypeInForce(), cltCustom);
}

TEST(IndexFrameworkTest, CloseAllSurvivesTemporaryAndStubbornIndexes) {
  FakeHost host;
  TIndexes c(&host, Named("TQdNTXIndex"));
  FakeIndex* keep = AddFake(c, "KEEP");
  FakeIndex* temp = AddFake(c, "TEMP");
  keep->open = temp->open = true;
  // Closing this one removes it from the collection while CloseAll is working through it. The temp
  // pointer is not used after that call.
  temp->temp = true;
  c.CloseAll();
  ASSERT_EQ(c.Count(), 1);
  EXPECT_FALSE(keep->open);

  keep->open = true;
  keep->stays_open = true;
  // CloseAll may not repeat until nothing is open, since this index would then keep it running
  // forever.
  c.CloseAll();  // returns although the index would not close
  EXPECT_TRUE(keep->open);
}

TEST(IndexFrameworkTest, BagsAndOrders) {
  FakeHost host;
  TIndexes indexes(&host, Named("TQdNTXIndex"));
  TQdDBFIndexDefs defs(&host, TItemClassRef::Of<TQdDBFIndexBag>(), nullptr);
  host.indexes = &indexes;
  host.defs = &defs;

  TQdDBFIndexBag* first = defs.Add();
  TQdDBFIndexBag* second = defs.Add();
  // A generated name is the class name followed by the zero-based position in the collection.
  EXPECT_EQ(first->Name(), "TQdDBFIndexBag0");
  EXPECT_EQ(second->Name(), "TQdDBFIndexBag1");
  first->SetIndexFileName("/data/apolice.ntx");
  // Setting the file name replaces a generated name with the file's base name, without folder and
  // extension. A name set by hand, as for the second bag, is kept.
  EXPECT_EQ(first->Name(), "apolice");
  EXPECT_EQ(first->Stream()->FileName(), "/data/apolice.ntx");
  second->SetName("MINE");
  second->SetIndexFileName("/data/other.ntx");
  EXPECT_EQ(second->Name(), "MINE");
  EXPECT_EQ(first->Host(), &host);

  TQdDBFOrder* order = first->Orders()->Add();
  EXPECT_EQ(order->Name(), "TQdDBFOrder0");
  EXPECT_TRUE(order->KeyTranslate());
  EXPECT_EQ(order->ClipperVer(), v500);
  EXPECT_EQ(order->Bag(), first);

  FakeIndex* bound = AddFake(indexes, "BOUND");
  // The binding is found through GetIndexOrder, so returning this order is what marks the index
  // for removal when the order goes.
  bound->order = order;
  bound->open = true;
  AddFake(indexes, "OTHER");
  first->Orders()->Delete(0);  // its index is closed and leaves the collection
  ASSERT_EQ(indexes.Count(), 1);
  EXPECT_EQ(indexes.Items(0)->Name(), "OTHER");
  // Deleting a bag deletes its orders the same way.
  TQdDBFOrder* kept = second->Orders()->Add();
  // OTHER has moved up to position 0 after BOUND was removed. It is now bound to the second bag's
  // order.
  static_cast<FakeIndex*>(indexes.Items(0))->order = kept;
  defs.Delete(second->Index());
  EXPECT_EQ(indexes.Count(), 0);

  TIndexes e1(&host, Named("TQdNTXIndex")), e2(&host, Named("TQdNTXIndex"));
  EXPECT_TRUE(e1.IsEqual(&e2));
  TQdDBFIndexDefs d2(&host, TItemClassRef::Of<TQdDBFIndexBag>(), nullptr);
  d2.Add();
  TQdDBFIndexDefs d3(&host, TItemClassRef::Of<TQdDBFIndexBag>(), nullptr);
  EXPECT_TRUE(d3.IsEqual(&d3));
  d3.Add();
  // One bag on either side, made the same way, and the lists still compare unequal; the order
  // lists below behave alike.
  EXPECT_FALSE(d2.IsEqual(&d3));
  d2.Items(0)->Orders()->Add();
  d3.Items(0)->Orders()->Add();
  EXPECT_FALSE(d2.Items(0)->Orders()->IsEqual(d3.Items(0)->Orders()));
}

TEST(IndexFrameworkTest, SettingsDefaultsAndCopies) {
  FakeHost host;
  TIndexes c(&host, Named("TQdNTXIndex"));
  FakeIndex* i = AddFake(c, "I");
  EXPECT_EQ(i->Collation()->CollationType(), cltNone);
  EXPECT_EQ(i->Collation()->CustomCollatingSequence().substr(0, 8), "0;1;2;3;");
  EXPECT_EQ(i->LimitPages()->LimitPagesType(), lbtAuto);
  EXPECT_EQ(i->LimitPages()->LimitBuffers(), 0);
  EXPECT_EQ(i->LimitPages()->PagesPerBuffer(), 4);
  EXPECT_EQ(i->OuterSorterProperties()->SortItemPerInnerSorter(), -32);
  EXPECT_EQ(i->OuterSorterProperties()->BufferSize(), 65536);
  EXPECT_EQ(i->OuterSorterProperties()->InnerSorterClass(), "TQdAVLTreeSorter");
  EXPECT_EQ(i->HashTypeForTreeSorters(), httsDefault);
  EXPECT_EQ(i->MaxBitsInHashCode(), mbhc32);
  // Pins the enumerator's numeric value, so a shift in the enumeration shows up here.
  EXPECT_EQ(static_cast<int>(htts4294967296), 33);
  // With no order name given, the index answers with its own name.
  EXPECT_EQ(i->GetOrder(), "I");

  TQdLimitIndexPages pages;
  pages.SetLimitPagesType(lbtLimited);
  pages.SetPagesPerBuffer(9);
  i->SetLimitPages(&pages);
  EXPECT_EQ(i->LimitPages()->PagesPerBuffer(), 9);
  // The setter copies the values into the index's own object. Keeping the caller's pointer would
  // leave it dangling once this local goes out of scope.
  EXPECT_NE(i->LimitPages(), &pages);
  TQdCollation col;
  // Settings can be assigned from their own kind; an unrelated class raises the conversion error.
  EXPECT_THROW(col.Assign(&pages), EConvertError);
}

TEST(IndexFrameworkTest, ConstArraysBecomeVariantArrays) {
  const TVarRec args[] = {{std::int64_t{7}}, {true}, {'x'}, {3.5L}, {AnsiString("abc")},
                          {Currency::FromScaled(12345)}, {Variant(2.25)}, {std::monostate{}}};
  const Variant v = TIndex::VarRecsToVariant(args);
  // The bounds are asserted, not merely expected, because the element checks below index the
  // array: eight arguments give 0 to 7.
  ASSERT_EQ(VarArrayLowBound(v), 0);
  ASSERT_EQ(VarArrayHighBound(v), 7);
  EXPECT_EQ(VarType(v[0]), varInteger);
  EXPECT_EQ(v[0].AsInteger(), 7);
  EXPECT_EQ(VarType(v[1]), varBoolean);
  // A single character arrives as a one-character string, while the long double above index 3
  // narrows to varDouble and the empty argument at index 7 stays an empty Variant.
  EXPECT_EQ(v[2].AsString(), "x");
  EXPECT_EQ(VarType(v[3]), varDouble);
  EXPECT_EQ(v[4].AsString(), "abc");
  EXPECT_EQ(VarType(v[5]), varCurrency);
  EXPECT_EQ(v[6].AsDouble(), 2.25);
  EXPECT_TRUE(VarIsEmpty(v[7]));
}
