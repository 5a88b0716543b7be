/*
 * Links indexes, index files and orders to their table and keeps those links valid as items come
 * and go. An order reaches the host through its bag and the index-file list, an index through its
 * own collection, and either gets none when a link is absent. SetActive switches indexes: it turns
 * the others off, records the new one in the collection and then moves the table's cursor. Removal
 * runs through the Notify overrides: a bag that leaves clears its orders, and an order that leaves
 * closes and deletes the index bound to it. Navigation and search only return fixed failure values
 * here.
 */
#include "dbf/index/QdDBFIndex.h"

#include <cxxabi.h>

#include <cstdlib>
#include <utility>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/SysUtils.h"

namespace {

// The folder is cut off before the extension, so a dot in a folder name is not taken for the start
// of an extension. Only the last extension goes: "d.1/a.b.ntx" gives "a.b", and ".ntx" gives an
// empty name.
AnsiString BaseFileName(const AnsiString& path) {
  const auto slash = path.find_last_of("/\\");
  AnsiString name = slash == AnsiString::npos ? path : path.substr(slash + 1);
  if (const auto dot = name.rfind('.'); dot != AnsiString::npos) name.erase(dot);
  return name;
}

// The match is on the exact name, so a class derived from TQdNTXIndex counts as undefined, and
// TIndexes::Add then refuses to make items of it.
std::uint8_t IndexTypeOfItemClass(const AnsiString& name) {
  if (name == "TQdNTXIndex") return kIndexNTX;
  if (name == "TQdNDXIndex") return kIndexNDX;
  if (name == "TQdMDXIndex") return kIndexMDX;
  if (name == "TQdCDXIndex") return kIndexCDX;
  return kIndexUndefined;
}

// An undefined bag kind is not refused: TQdDBFIndexDefs uses the kind only to pick a default order
// class, where everything but CDX is treated alike.
std::uint8_t IndexTypeOfBagClass(const AnsiString& name) {
  if (name == "TQdNTXBag") return kIndexNTX;
  if (name == "TQdNDXBag") return kIndexNDX;
  if (name == "TQdMDXBag") return kIndexMDX;
  if (name == "TQdCDXBag") return kIndexCDX;
  return kIndexUndefined;
}

}  // namespace

AnsiString qd::StaticClassName(const std::type_info& Type) {
  int status = 0;
  // The demangler returns a buffer from malloc, so it must be released with std::free and not with
  // delete.
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(Type.name(), nullptr, nullptr, &status), std::free);
  // If demangling fails the raw type name is used, which matches none of the known class names
  // unless it happens to be spelled the same.
  AnsiString name = status == 0 && demangled ? AnsiString(demangled.get()) : AnsiString(Type.name());
  // Template arguments must go before the qualifier is searched for, as they may contain "::"
  // themselves: "a::B<c::D>" becomes "a::B" and then "B", while the other order would leave "D>".
  if (auto lt = name.find('<'); lt != AnsiString::npos) name.erase(lt);
  if (auto colon = name.rfind("::"); colon != AnsiString::npos) name.erase(0, colon + 2);
  return name;
}

// ---- settings objects ----------------------------------------------------------------------

TQdCollation::TQdCollation() : sequence_(DefaultSequence()) {}

// The last number gets its semicolon too, because SetCollationType takes an element only when it
// finds the semicolon that ends it.
AnsiString TQdCollation::DefaultSequence() {
  AnsiString s;
  for (int i = 0; i < 256; ++i) s += IntToStr(i) + ";";
  return s;
}

// Copies the settings and keeps no pointer to Source. This does not change the collation an index
// sorts by; that happens only in TIndex::SetCollationType. A null source or one of another class
// goes to the base class.
void TQdCollation::Assign(TPersistent* Source) {
  if (auto* c = dynamic_cast<TQdCollation*>(Source)) {
    type_ = c->type_;
    sequence_ = c->sequence_;
    return;
  }
  TPersistent::Assign(Source);
}

void TQdLimitIndexPages::Assign(TPersistent* Source) {
  if (auto* l = dynamic_cast<TQdLimitIndexPages*>(Source)) {
    type_ = l->type_;
    limit_buffers_ = l->limit_buffers_;
    pages_per_buffer_ = l->pages_per_buffer_;
    return;
  }
  TPersistent::Assign(Source);
}

void TQdOuterSorterProperties::Assign(TPersistent* Source) {
  if (auto* o = dynamic_cast<TQdOuterSorterProperties*>(Source)) {
    tmp_path_ = o->tmp_path_;
    inner_class_ = o->inner_class_;
    items_per_inner_ = o->items_per_inner_;
    buffer_size_ = o->buffer_size_;
    return;
  }
  TPersistent::Assign(Source);
}

// ---- TIndex ------------------------------------------------------------------------------

TIndex::TIndex(TCollection* Collection)
    : TCollectionItem(Collection),
      collation_(std::make_unique<TQdCollation>()),
      limit_pages_(std::make_unique<TQdLimitIndexPages>()),
      outer_(std::make_unique<TQdOuterSorterProperties>()),
      custom_sequence_(TQdCollation::DefaultSequence()) {
  for (int i = 0; i < 256; ++i) private_table_[i] = static_cast<std::uint8_t>(i);
}

TIndex::~TIndex() = default;

// The result is null both for an index without a collection and for one held by a collection of
// another class.
TIndexes* TIndex::Indexes() const { return dynamic_cast<TIndexes*>(Collection()); }

// Stores the host together with the collection it came from, and Host() reuses it only while the
// index is still in that collection. Without a collection host_of_ stays null, so every call looks
// again.
TQdDBFIndexHost* TIndex::FindHost() const {
  TIndexes* c = Indexes();
  host_ = c != nullptr ? c->Host() : nullptr;
  host_of_ = c;
  return host_;
}

AnsiString TIndex::GetDisplayName() const {
  return name_.empty() ? TCollectionItem::GetDisplayName() : name_;
}

// Only the name is taken over from another index. The active state, collation, page limits, sorter
// settings and event handlers of this one stay as they are.
void TIndex::Assign(TPersistent* Source) {
  if (auto* other = dynamic_cast<TIndex*>(Source)) {
    name_ = other->name_;
    return;
  }
  TCollectionItem::Assign(Source);
}

// Setting the state it already has returns at once, without touching the collection or the cursor.
void TIndex::SetActive(bool Value) {
  if (Value == active_) return;
  TIndexes* indexes = Indexes();
  TQdDBFIndexHost* host = Host();
  if (Value) {
    {
      // The guard clears activating_ even if turning off another index throws. While it is set,
      // the index being turned off sees that a switch is under way and leaves the cursor alone.
      // The loop also visits this index, which returns at once because active_ is still false.
      struct Flag {
        bool& f;
        ~Flag() { f = false; }
      } guard{activating_};
      activating_ = true;
      if (indexes != nullptr)
        for (int i = 0; i < indexes->Count(); ++i) indexes->Items(i)->SetActive(false);
    }
    // This must come before the cursor moves, since HostFirst goes to the first record of the
    // current order.
    if (indexes != nullptr) indexes->SetActiveObject(this);
    active_ = true;
    if (host != nullptr && host->HostActive()) {
      // Stay on the current record if this order has it, else on the next accepted entry.
      const std::uint32_t rec = host->HostGetRecNo();
      // The key is evaluated from the table's current record, and the record number tells entries
      // with equal keys apart. A result of 0 means that no entry was found, which sends the table
      // to the first record; the stub SeekKey here always gives 0.
      const std::uint32_t found = SeekKey(EvaluteKey(), false, true, rec);
      if (found > 0)
        host->HostSetRecNo(found);
      else
        host->HostFirst();
    }
    return;
  }
  // The collection's pointer is cleared only if it names this index, so that turning off one index
  // cannot drop another that has been recorded as active.
  if (indexes != nullptr && indexes->ActiveObject() == this) {
    indexes->SetActiveObject(nullptr);
    // While another index takes over it repositions the table itself, once.
    bool switching = false;
    for (int i = 0; i < indexes->Count(); ++i) switching = switching || indexes->Items(i)->activating_;
    // The table is sent to the record number it already has, so the same record stays current once
    // no index is active. ActiveObject is already none during this call, while Active() of this
    // index still answers true.
    if (!switching && host != nullptr && host->HostActive()) host->HostSetRecNo(host->HostGetRecNo());
  }
  active_ = false;
}

const std::uint8_t* TIndex::BuiltInCollationTable(TQdCollationTypes) { return nullptr; }

// A change on an open index is refused because its stored keys are already sorted by the old
// weights; Open and index builds get past the check through creating_. A value outside the
// enumeration falls back to cltNone. A built-in type keeps its type even when
// BuiltInCollationTable supplies no table, and keys then compare in byte order.
void TIndex::SetCollationType(TQdCollationTypes Type) {
  if (!creating_ && IsOpen())
    throw Exception(
        "TIndex.SetCollationType: You can set collation type only when index is not open!");
  collation_type_ = Type;
  if (Type == cltNone) {
    collation_table_ = nullptr;
  } else if (Type == cltCustom) {
    // Starting from the identity lets an element that is absent or is not a number keep its own
    // byte value: "5;x;7;" gives byte 0 the weight 5, byte 1 the weight 1, byte 2 the weight 7 and
    // leaves the rest unchanged.
    for (int i = 0; i < 256; ++i) private_table_[i] = static_cast<std::uint8_t>(i);
    std::size_t start = 0;
    int k = 0;
    // The body moves start past the semicolon before the loop header searches again. Text after
    // the last semicolon is not read, and elements past the 256th are ignored, which keeps k
    // inside the table.
    for (std::size_t pos = custom_sequence_.find(';'); pos != AnsiString::npos && k < 256;
         pos = custom_sequence_.find(';', start), ++k) {
      std::int32_t weight = 0;
      // Only the low byte of a number is kept, so 256 becomes 0 and -1 becomes 255. Repeated
      // weights are accepted, which makes the bytes concerned sort as equal.
      if (TryStrToInt(std::string_view(custom_sequence_).substr(start, pos - start), weight))
        private_table_[k] = static_cast<std::uint8_t>(weight & 0xFF);
      start = pos + 1;
    }
    // This points into the index object itself, so the pointer is good only as long as the index
    // lives, and the next cltCustom call rewrites the bytes behind it.
    collation_table_ = private_table_.data();
  } else if (Type >= cltClipper501Rus && Type <= cltHungarian852Collation) {
    collation_table_ = BuiltInCollationTable(Type);
  } else {
    collation_type_ = cltNone;
    collation_table_ = nullptr;
  }
}

// Builds a variant array with one element per argument, numbered from 0. An empty list asks for
// the bounds 0 to -1, and the loop does not run.
Variant TIndex::VarRecsToVariant(TConstArray Values) {
  Variant result = VarArrayCreate(0, static_cast<int>(Values.size()) - 1, varVariant);
  for (std::size_t i = 0; i < Values.size(); ++i) {
    Variant& e = result[static_cast<int>(i)];
    std::visit(
        [&e](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::int64_t>) {
            // Integers take the smaller type when they fit: 2147483647 becomes an int and
            // 2147483648 a long long.
            if (v >= INT32_MIN && v <= INT32_MAX)
              e = Variant(static_cast<int>(v));
            else
              e = Variant(static_cast<long long>(v));
          } else if constexpr (std::is_same_v<T, bool>) {
            e = Variant(v);
          } else if constexpr (std::is_same_v<T, char>) {
            e = Variant(AnsiString(1, v));
          } else if constexpr (std::is_same_v<T, long double>) {
            // A double holds fewer digits than a long double on some platforms, so precision may
            // be lost here.
            e = Variant(static_cast<double>(v));
          } else if constexpr (std::is_same_v<T, AnsiString> || std::is_same_v<T, Currency> ||
                               std::is_same_v<T, Variant>) {
            // The std::monostate alternative matches no branch, so its element stays as
            // VarArrayCreate left it.
            e = Variant(v);
          }
        },
        Values[i].Value);
  }
  return result;
}

// The stubs: an index of no particular kind finds nothing and moves nowhere.
bool TIndex::GetRanged() { return false; }
TNavigationResult TIndex::First() { return grError; }
TNavigationResult TIndex::Next() { return grError; }
TNavigationResult TIndex::Prior() { return grError; }
TNavigationResult TIndex::Last() { return grError; }
AnsiString TIndex::GetCurrentKey() { return {}; }
std::uint32_t TIndex::GetCurrentRec() { return 0; }
// Without an index file behind it the order name is simply the item's own name, so SetOrder
// renames the item.
AnsiString TIndex::GetOrder() { return name_; }
void TIndex::SetOrder(const AnsiString& Value) { name_ = Value; }
void TIndex::DefineBag() {}
void TIndex::DefineBagAndOrder() {}
TQdDBFIndexBag* TIndex::GetIndexBag() { return nullptr; }
TQdDBFOrder* TIndex::GetIndexOrder() { return nullptr; }
void TIndex::GetHashCode(const void*, std::int32_t& Hash) { Hash = 0; }
bool TIndex::IsEqual(TIndex*) { return false; }
bool TIndex::Open() { return false; }
void TIndex::Close() {}
bool TIndex::IsOpen() { return false; }
bool TIndex::SetToRecord() { return false; }
bool TIndex::SetToKey(const AnsiString&, std::uint32_t) { return false; }
bool TIndex::SetToRecNo(std::uint32_t) { return false; }
bool TIndex::FindKey(const AnsiString&, bool) { return false; }
bool TIndex::FindKeyPartial(const AnsiString&, bool, bool) { return false; }
std::uint32_t TIndex::FindKeyRecNo(const AnsiString&, bool, bool) { return 0; }
std::uint32_t TIndex::FindKeyFields(const AnsiString&, const Variant&, bool, bool) { return 0; }
std::uint32_t TIndex::SeekKey(const AnsiString&, bool, bool, std::uint32_t) { return 0; }
std::uint32_t TIndex::SeekFields(const AnsiString&, const Variant&, bool) { return 0; }
std::uint32_t TIndex::SeekFieldsConst(const AnsiString&, TConstArray, bool) { return 0; }
std::uint32_t TIndex::SeekRecordKey(bool) { return 0; }
bool TIndex::SubIndex(const AnsiString&, const AnsiString&) { return false; }
int TIndex::ReadFirstRecords(TProxyStream*, std::uint8_t*, int, std::uint32_t, std::uint32_t*,
                             std::uint32_t) {
  return 0;
}
int TIndex::ReadLastRecords(TProxyStream*, std::uint8_t*, int, std::uint32_t, std::uint32_t*,
                            std::uint32_t) {
  return 0;
}
AnsiString TIndex::EvaluteKey() { return {}; }
int TIndex::CountKeyFields(const AnsiString&, int& Count) {
  Count = 0;
  return 0;
}
bool TIndex::EvaluteFor() { return false; }
TNavigationResult TIndex::GetRecordByIndex(TGetMode, std::int64_t&) { return grError; }
TNavigationResult TIndex::FirstRecNo(std::uint32_t&) { return grError; }
TNavigationResult TIndex::LastRecNo(std::uint32_t&) { return grError; }
void TIndex::FirstRecord() {}
void TIndex::NextRecord() {}
void TIndex::PriorRecord() {}
void TIndex::LastRecord() {}
// Both outputs are set even though the call fails, so a caller does not go on with values left
// from an earlier call.
bool TIndex::GetLastKey(AnsiString& Key, std::int64_t& RecNo) {
  Key.clear();
  RecNo = -1;
  return false;
}
int TIndex::ReadNextRecords(TProxyStream*, std::uint8_t*, int, std::uint32_t, std::uint32_t*,
                            std::uint32_t) {
  return 0;
}
void TIndex::CheckWalk(std::size_t) {}

int TIndex::ReadPriorRecords(TProxyStream*, std::uint8_t*, int, std::uint32_t, std::uint32_t*,
                             std::uint32_t) {
  return 0;
}
void TIndex::CreateIndex(bool, std::uint32_t) {}
void TIndex::CreateIndexUsingSorter(const TQdSorterClass&, bool) {}
// The two multi-way merges always activate the index they build.
void TIndex::CreateIndexUsing8PathMergeSort(bool) {
  CreateIndexUsingSorter("TQd8PathMergeSorter", true);
}
void TIndex::CreateIndexUsing4PathMergeSort(bool) {
  CreateIndexUsingSorter("TQd4PathMergeSorter", true);
}
// This wrapper and those below only pick a sorter name, so an index kind gets all of them by
// overriding CreateIndexUsingSorter alone. Unlike the two multi-way merges, they pass the caller's
// Activate on.
void TIndex::CreateIndexUsingMergeSort(bool Activate) {
  CreateIndexUsingSorter("TQdMergeSorter", Activate);
}
void TIndex::CreateIndexUsingTrieTreeSort(bool Activate) {
  CreateIndexUsingSorter("TQdTrieTreeSorter", Activate);
}
void TIndex::CreateIndexUsingAVLTreeSort(bool Activate) {
  CreateIndexUsingSorter("TQdAVLTreeSorter", Activate);
}
void TIndex::CreateIndexUsingRedBlackTreeSort(bool Activate) {
  CreateIndexUsingSorter("TQdRedBlackTreeSorter", Activate);
}
void TIndex::CreateIndexUsingBinaryTreeSort(bool Activate) {
  CreateIndexUsingSorter("TQdBinaryTreeSorter", Activate);
}
void TIndex::CreateIndexUsingQuickSort(bool Activate) {
  CreateIndexUsingSorter("TQdQuickSorter", Activate);
}
void TIndex::CreateCompactIndex(std::uint32_t, bool, bool) {}
void TIndex::Reindex(bool) {}
void TIndex::SetRangeConst(const AnsiString&, TConstArray) {}
void TIndex::SetRange(const AnsiString&, const Variant&) {}
bool TIndex::KeyInRange(const AnsiString&) { return false; }
bool TIndex::InRange() { return false; }
bool TIndex::FLock() { return false; }
bool TIndex::FUnLock() { return false; }
void TIndex::BeginUpdate(bool) {}
void TIndex::EndUpdate() {}
void TIndex::WriteChanges() {}
void TIndex::DeleteKey(const AnsiString&, std::uint32_t) {}
void TIndex::AddKey(const AnsiString&, std::uint32_t) {}
void TIndex::EmptyIndex() {}
void TIndex::BeginCreateIndexProcess() {}
void TIndex::EvaluteAndAddKey(std::uint32_t) {}
void TIndex::EndCreateIndexProcess() {}
bool TIndex::IsUnique() { return false; }
bool TIndex::IsForIndex() { return false; }

// ---- TIndexes ----------------------------------------------------------------------------

TIndexes::TIndexes(TQdDBFIndexHost* Host, TItemClassRef ItemClass)
    : TOwnedCollection(Host != nullptr ? Host->HostPersistent() : nullptr, std::move(ItemClass.Make)),
      host_(Host),
      item_class_name_(ItemClass.Name),
      index_type_(IndexTypeOfItemClass(ItemClass.Name)) {}

// While the base destructor runs, virtual calls no longer reach this class's Notify, which
// otherwise drops the pointer when the active index leaves.
TIndexes::~TIndexes() { active_ = nullptr; }

// The kind is checked before anything is added. NDX and MDX collections accept any TIndex, while
// the other kinds need an item whose class name is exactly the one given at construction.
TIndex* TIndexes::Add(const AnsiString& Name) {
  if (index_type_ == kIndexUndefined) throw Exception("TIndex: IndexType not defined.");
  TCollectionItem* item = TCollection::Add();
  auto* index = dynamic_cast<TIndex*>(item);
  const bool kindOk = index != nullptr && (index_type_ == kIndexNDX || index_type_ == kIndexMDX ||
                                           index->ClassName() == item_class_name_);
  if (!kindOk) {
    // The new item is taken out again before the throw, so a failed Add does not leave an index of
    // the wrong class in the collection.
    Delete(item->Index());
    throw EInvalidCast("Invalid class typecast");
  }
  index->SetName(Name);
  return index;
}

// Index is written only when an open index is found; on a false result it keeps the caller's
// value.
bool TIndexes::FindFirstOpen(int& Index) const {
  for (int i = 0; i < Count(); ++i)
    if (Items(i)->IsOpen()) {
      Index = i;
      return true;
    }
  return false;
}

void TIndexes::CloseAll() {
  // Search again after every Close: a temporary index leaves the collection as it closes.
  int i = 0;
  while (FindFirstOpen(i)) {
    TIndex* index = Items(i);
    index->Close();
    // An index that stays open after Close would loop here for ever.
    int again = 0;
    // Both the position and the pointer must match, because after a removal a different open index
    // can stand at the same position, and the loop has to go on to close that one.
    if (FindFirstOpen(again) && again == i && Items(again) == index) break;
  }
}

// Items are compared pairwise by position, so the same indexes in another sequence are not equal,
// while two empty collections are. A plain TIndex never equals anything, itself included.
bool TIndexes::IsEqual(const TIndexes* Other) const {
  if (Other == nullptr || Other->Count() != Count()) return false;
  for (int i = 0; i < Count(); ++i)
    if (!Items(i)->IsEqual(Other->Items(i))) return false;
  return true;
}

void TIndexes::Notify(TCollectionItem* Item, TCollectionNotification Action) {
  // Any notification other than an addition drops the active pointer, so ActiveObject does not
  // keep pointing at an index that has left.
  if (Action != cnAdded && Item == active_) active_ = nullptr;
  // The kept host is checked only by the address of its collection, so it is dropped explicitly
  // whenever membership changes.
  if (auto* index = dynamic_cast<TIndex*>(Item)) index->ForgetHost();
  TOwnedCollection::Notify(Item, Action);
}

// ---- orders ------------------------------------------------------------------------------

TQdDBFOrder::TQdDBFOrder(TCollection* Collection)
    : TCollectionItem(Collection),
      name_("TQdDBFOrder" + IntToStr(Collection != nullptr ? Collection->Count() : 0)),
      limit_pages_(std::make_unique<TQdLimitIndexPages>()),
      outer_(std::make_unique<TQdOuterSorterProperties>()),
      collation_(std::make_unique<TQdCollation>()) {}

TQdDBFOrder::~TQdDBFOrder() = default;

// The bag is found through the owning collection on each call, so an order outside a TQdDBFOrders
// collection has neither bag nor host.
TQdDBFIndexBag* TQdDBFOrder::Bag() const {
  auto* orders = dynamic_cast<TQdDBFOrders*>(Collection());
  return orders != nullptr ? orders->GetIndexBag() : nullptr;
}

TQdDBFIndexHost* TQdDBFOrder::Host() const {
  TQdDBFIndexBag* bag = Bag();
  return bag != nullptr ? bag->Host() : nullptr;
}

TQdDBFOrders::TQdDBFOrders(TQdDBFIndexBag* Bag, TCollection::TItemClass OrderClass)
    : TOwnedCollection(Bag, std::move(OrderClass)) {}

void TQdDBFOrders::Notify(TCollectionItem* Item, TCollectionNotification Action) {
  // An index bound to an order cannot outlive it: the first such index of the table is
  // closed and removed while the order still knows its bag and table.
  if (Action == cnDeleting) {
    try {
      // Each step up may give none. A bag without a table leaves indexes null, and the loop below
      // then does nothing.
      TQdDBFIndexBag* bag = GetIndexBag();
      TQdDBFIndexHost* host = bag != nullptr ? bag->Host() : nullptr;
      TIndexes* indexes = host != nullptr ? host->HostIndexes() : nullptr;
      for (int i = 0; indexes != nullptr && i < indexes->Count(); ++i) {
        TIndex* index = indexes->Items(i);
        if (index->GetIndexOrder() != Item) continue;
        // From here on index may point to a destroyed object, so it is only compared with the
        // items still in the collection and never followed.
        index->Close();
        // A temporary index may have left the collection as it closed.
        for (int j = 0; j < indexes->Count(); ++j)
          if (indexes->Items(j) == index) indexes->Delete(j);
        break;
      }
    } catch (...) {
      // The order goes in any case; an index that fails to close must not stop that.
    }
  }
  TOwnedCollection::Notify(Item, Action);
}

TQdDBFIndexBag* TQdDBFOrders::GetIndexBag() const {
  return dynamic_cast<TQdDBFIndexBag*>(GetOwner());
}

bool TQdDBFOrders::IsEqual(const TQdDBFOrders* Other) const {
  return Other != nullptr && Count() == 0 && Other->Count() == 0;
}

// ---- bags --------------------------------------------------------------------------------

namespace {
// A bag's order class is fixed at construction by the list it is created in. A bag made outside a
// TQdDBFIndexDefs gets plain TQdDBFOrder items.
TCollection::TItemClass OrderClassOf(TCollection* bags) {
  if (auto* defs = dynamic_cast<TQdDBFIndexDefs*>(bags)) return defs->OrderClass();
  return TCollection::ItemClassOf<TQdDBFOrder>();
}
}  // namespace

TQdDBFIndexBag::TQdDBFIndexBag(TCollection* Collection)
    : TCollectionItem(Collection),
      name_("TQdDBFIndexBag" + IntToStr(Collection != nullptr ? Collection->Count() : 0)),
      orders_(std::make_unique<TQdDBFOrders>(this, OrderClassOf(Collection))),
      stream_(std::make_unique<TProxyStream>()) {}

TQdDBFIndexBag::~TQdDBFIndexBag() {
  // Orders go first: their destructors look for their indexes through this bag.
  orders_.reset();
}

AnsiString TQdDBFIndexBag::DefaultName() const { return "TQdDBFIndexBag" + IntToStr(Index()); }

void TQdDBFIndexBag::SetIndexFileName(const AnsiString& Value) {
  file_name_ = Value;
  // Only a name that still equals the default for the bag's present position is replaced, so a
  // name set by the caller survives. For such a bag "data/cust.ntx" gives the name "cust", and a
  // later file name then no longer changes it.
  if (name_ == DefaultName()) name_ = BaseFileName(Value);
  stream_->SetFileName(Value);
}

TQdDBFIndexDefs* TQdDBFIndexBag::IndexDefs() const {
  return dynamic_cast<TQdDBFIndexDefs*>(Collection());
}

// The host is looked up through the list on every call, so a bag that is in no TQdDBFIndexDefs has
// no table, and its orders have none either.
TQdDBFIndexHost* TQdDBFIndexBag::Host() const {
  TQdDBFIndexDefs* defs = IndexDefs();
  return defs != nullptr ? defs->Host() : nullptr;
}

TDataSet* TQdDBFIndexBag::GetDataSet() const {
  TQdDBFIndexHost* host = Host();
  return host != nullptr ? host->HostDataSet() : nullptr;
}

// Only the Make member of BagClass is moved into the base, so its Name can still be read
// afterwards to find the index type.
TQdDBFIndexDefs::TQdDBFIndexDefs(TQdDBFIndexHost* Host, TItemClassRef BagClass,
                                 TCollection::TItemClass OrderClass)
    : TOwnedCollection(Host != nullptr ? Host->HostPersistent() : nullptr, std::move(BagClass.Make)),
      host_(Host),
      index_type_(IndexTypeOfBagClass(BagClass.Name)),
      order_class_(std::move(OrderClass)) {
  // An empty OrderClass is replaced by a default here, so that bags created in this list can rely
  // on a usable maker: TQdCDXOrder for CDX bags and TQdDBFOrder for all others.
  if (!order_class_)
    order_class_ = index_type_ == kIndexCDX ? TCollection::ItemClassOf<TQdCDXOrder>()
                                            : TCollection::ItemClassOf<TQdDBFOrder>();
}

bool TQdDBFIndexDefs::IsEqual(const TQdDBFIndexDefs* Other) const {
  return Other != nullptr && Count() == 0 && Other->Count() == 0;
}

void TQdDBFIndexDefs::Notify(TCollectionItem* Item, TCollectionNotification Action) {
  // Clearing the orders at this point makes TQdDBFOrders::Notify run while the bag is still in
  // this list. That handler needs the path from bag to list to host in order to find, close and
  // delete the indexes bound to the orders.
  if (Action == cnDeleting)
    if (auto* bag = dynamic_cast<TQdDBFIndexBag*>(Item)) bag->Orders()->Clear();
  TOwnedCollection::Notify(Item, Action);
}
