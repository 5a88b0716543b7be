// The index framework of a DBF table: the abstract index TIndex and its collection TIndexes
// (one item per order the table can navigate by, at most one active), the table's index-file
// list TQdDBFIndexDefs of bags TQdDBFIndexBag holding orders TQdDBFOrder, the settings
// objects (collation, page limits, outer-sorter settings) and the host interface through
// which an index reaches its table.
//
// Layering: this unit never sees the table class. The table implements TQdDBFIndexHost and
// hands it to both collections at construction; an index asks the host for the current
// record, for repositioning, for the acceptance test of a candidate record and for the
// table's storage and settings. Every operation of TIndex here is a harmless stub; the NTX
// index overrides them.
//
// Ownership: TIndexes owns its indexes, TQdDBFIndexDefs its bags, a bag its orders and its
// TProxyStream, an index and an order their settings objects. The host outlives both
// collections (the table owns them).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <typeinfo>
#include <variant>

#include "dbf/base/QdDBFPrx.h"
#include "platform/db/Classes.h"
#include "platform/db/DBTypes.h"
#include "platform/rtl/AnsiString.h"
#include "platform/rtl/Currency.h"
#include "platform/rtl/Variant.h"

class TDataSet;
class TIndex;
class TIndexes;
class TQdDBFIndexBag;
class TQdDBFIndexDefs;
class TQdDBFOrder;

// Where record, header, memo and index locks are placed; shared by tables and indexes.
enum LockProtocolType : std::uint8_t {
  lpNone,
  lpDB4Lock,
  lpClipperLock,
  lpFoxLock,
  lpClipperForFoxLob
};

enum TCLIPPER_VERSION : std::uint8_t { v500, v501, v520, v530 };
enum TDeleteKeyStyle : std::uint8_t { dksClipper, dksApolloHalcyon };
enum TQdLimitBuffersType : std::uint8_t { lbtAuto, lbtLimited, lbtUnlimited };
// Value n above 0 stands for 2 to the power n-1 hash buckets.
enum TQdHashTypeForTreeSorters : std::uint8_t {
  httsDefault, htts1, htts2, htts4, htts8, htts16, htts32, htts64, htts128, htts256, htts512,
  htts1024, htts2048, htts4096, htts8192, htts16384, htts32768, htts65536, htts131072,
  htts262144, htts524288, htts1048576, htts2097152, htts4194304, htts8388608, htts16777216,
  htts33554432, htts67108864, htts134217728, htts268435456, htts536870912, htts1073741824,
  htts2147483648, htts4294967296
};
enum TQdMaxBitsInHashCode : std::uint8_t {
  mbhc0, mbhc1, mbhc2, mbhc3, mbhc4, mbhc5, mbhc6, mbhc7, mbhc8, mbhc9, mbhc10, mbhc11, mbhc12,
  mbhc13, mbhc14, mbhc15, mbhc16, mbhc17, mbhc18, mbhc19, mbhc20, mbhc21, mbhc22, mbhc23,
  mbhc24, mbhc25, mbhc26, mbhc27, mbhc28, mbhc29, mbhc30, mbhc31, mbhc32
};
enum TQdCollationTypes : std::uint8_t {
  cltNone, cltCustom, cltClipper501Rus, cltGermanCollation, cltFrenchCollation,
  cltSpanishCollation, cltItalianCollation, cltSwedishCollation, cltPortugueseCollation,
  cltNorwegianCollation, cltFinnishCollation, cltDutchCollation, cltDanishCollation,
  cltGreek437Collation, cltGreek851Collation, cltIcelandic850Collation,
  cltIcelandic861Collation, cltPolish852Collation, cltHungarianCWICollation,
  cltHungarian852Collation
};

// Index kinds, the IndexType byte of both collections.
inline constexpr std::uint8_t kIndexUndefined = 0, kIndexNTX = 1, kIndexNDX = 2, kIndexMDX = 3,
                              kIndexCDX = 5;

// The navigation result of an index move is the dataset's fetch result: grOK 0 (an entry is
// current), grBOF 1 (before the first), grEOF 2 (after the last), grError 3.
using TNavigationResult = TGetResult;

// A sorter is named by its class name ("TQdAVLTreeSorter"); the sorter unit makes it.
using TQdSorterClass = AnsiString;

// One argument of an "array of const": the kinds VarRecsToVariant knows, or another kind
// (std::monostate) that converts to nothing.
struct TVarRec {
  std::variant<std::monostate, std::int64_t, bool, char, long double, AnsiString, Currency,
               Variant>
      Value;
};
using TConstArray = std::span<const TVarRec>;

struct TIndexAttributes {
  std::uint16_t KeySize = 0;
  std::uint16_t KeyDec = 0;
  AnsiString KeyExpression;
  AnsiString ForExpression;
};

using TOnSubIndex = std::function<void(TObject* Sender, AnsiString& ItemKey,
                                       std::uint32_t RecordNum, int& ExitCode)>;
using TOnEvaluteKey = std::function<void(TObject* Sender, AnsiString& Key)>;
using TOnEvaluteFor = std::function<void(TObject* Sender, bool& ForValue)>;
// c < 0, 0, > 0 as CurrentKey sorts before, with or after ItemKey.
using TOnCompareKeys = std::function<void(TObject* Sender, const std::uint8_t* CurrentKey,
                                          const std::uint8_t* ItemKey, std::uint32_t MaxLen,
                                          int& c)>;
using TOnCreateIndex = std::function<void(TObject* Sender, TIndexAttributes& IndAttr)>;

// What an index needs of its table. The table implements it; an index holds it through its
// collection and never outlives it.
class TQdDBFIndexHost {
 public:
  virtual ~TQdDBFIndexHost() = default;

  // The table as a dataset (for the expression parser), and as the collections' owner.
  virtual TDataSet* HostDataSet() = 0;
  virtual TPersistent* HostPersistent() = 0;
  virtual TIndexes* HostIndexes() = 0;
  virtual TQdDBFIndexDefs* HostIndexDefs() = 0;

  // Cursor: whether the table is open, its current record number (0 when none), moving to a
  // record number, to the first record in the current order.
  virtual bool HostActive() const = 0;
  virtual std::uint32_t HostGetRecNo() = 0;
  virtual void HostSetRecNo(std::uint32_t RecNo) = 0;
  virtual void HostFirst() = 0;
  // Loads record RecNo as the work record and runs the table's acceptance test (deletion
  // flag under SetDeleted, filter, active range).
  virtual bool HostRecordAccepted(std::uint32_t RecNo) = 0;
  // Points field access at a record image of the index's own (a build), or back (none).
  virtual void HostSetExternalRecord(const std::uint8_t* Record) = 0;

  // Storage and layout of the table's file.
  virtual TProxyStream* HostStream() = 0;
  virtual std::uint32_t HostHeaderLength() const = 0;
  virtual std::uint32_t HostRecordLength() const = 0;
  virtual std::uint32_t HostRecordCount() = 0;
  virtual std::int32_t HostBufferSize() const = 0;

  // Settings an index shares with its table.
  virtual std::uint32_t HostAccessMode() = 0;
  virtual TProxyStreamType HostStorageType() const = 0;
  virtual const TLockEvent& HostOnOuterStreamLock() const = 0;
  virtual const TUnlockEvent& HostOnOuterStreamUnlock() const = 0;
  virtual LockProtocolType HostLockProtocol() const = 0;
  virtual int HostWaitBusyRes() const = 0;
  // The table's OEM translation of Length bytes (in place when Source == Dest).
  virtual int HostTranslateBuff(const std::uint8_t* Source, std::uint8_t* Dest, int Length,
                                bool ToOem) = 0;
  // Whether HostTranslateBuff may change bytes. A table that stores its text untranslated
  // answers false, and key comparisons then skip the translation of every page key.
  virtual bool HostTranslatesKeys() const { return true; }
  // The table's cipher (Crypt): whether it is on, and the two directions.
  virtual bool HostCryptActive() const = 0;
  virtual void HostEncrypt(std::uint32_t Context, std::uint8_t* Buff, std::int32_t Size) = 0;
  virtual void HostDecrypt(std::uint32_t Context, std::uint8_t* Buff, std::int32_t Size) = 0;
};

// For its lifetime the host's field access reads the given record image (a build's record,
// the stored bytes of a record being posted), and the host's own buffers again at its end.
class TRecordRedirect {
 public:
  TRecordRedirect(TQdDBFIndexHost& Host, const std::uint8_t* Record) : host_(Host) {
    host_.HostSetExternalRecord(Record);
  }
  ~TRecordRedirect() { host_.HostSetExternalRecord(nullptr); }
  TRecordRedirect(const TRecordRedirect&) = delete;
  TRecordRedirect& operator=(const TRecordRedirect&) = delete;
  void Point(const std::uint8_t* Record) { host_.HostSetExternalRecord(Record); }

 private:
  TQdDBFIndexHost& host_;
};

// ---- settings objects ----------------------------------------------------------------------

class TQdCollation : public TPersistent {
 public:
  TQdCollation();
  TQdCollationTypes CollationType() const { return type_; }
  void SetCollationType(TQdCollationTypes Value) { type_ = Value; }
  const AnsiString& CustomCollatingSequence() const { return sequence_; }
  void SetCustomCollatingSequence(const AnsiString& Value) { sequence_ = Value; }
  void Assign(TPersistent* Source) override;
  // "0;1;2;...;255;": the identity sequence.
  static AnsiString DefaultSequence();

 private:
  TQdCollationTypes type_ = cltNone;
  AnsiString sequence_;
};

class TQdLimitIndexPages : public TPersistent {
 public:
  TQdLimitBuffersType LimitPagesType() const { return type_; }
  void SetLimitPagesType(TQdLimitBuffersType Value) { type_ = Value; }
  int LimitBuffers() const { return limit_buffers_; }
  void SetLimitBuffers(int Value) { limit_buffers_ = Value; }
  int PagesPerBuffer() const { return pages_per_buffer_; }
  void SetPagesPerBuffer(int Value) { pages_per_buffer_ = Value; }
  void Assign(TPersistent* Source) override;

 private:
  TQdLimitBuffersType type_ = lbtAuto;
  int limit_buffers_ = 0;
  int pages_per_buffer_ = 4;
};

class TQdOuterSorterProperties : public TPersistent {
 public:
  const AnsiString& TmpPath() const { return tmp_path_; }
  void SetTmpPath(const AnsiString& Value) { tmp_path_ = Value; }
  int SortItemPerInnerSorter() const { return items_per_inner_; }
  void SetSortItemPerInnerSorter(int Value) { items_per_inner_ = Value; }
  int BufferSize() const { return buffer_size_; }
  void SetBufferSize(int Value) { buffer_size_ = Value; }
  const TQdSorterClass& InnerSorterClass() const { return inner_class_; }
  void SetInnerSorterClass(const TQdSorterClass& Value) { inner_class_ = Value; }
  void Assign(TPersistent* Source) override;

 private:
  AnsiString tmp_path_;
  int items_per_inner_ = -32;
  int buffer_size_ = 65536;
  TQdSorterClass inner_class_ = "TQdAVLTreeSorter";
};

// ---- class references ----------------------------------------------------------------------

namespace qd {
// The unqualified name of class T, as TObject::ClassName gives it for an instance.
AnsiString StaticClassName(const std::type_info& Type);
}  // namespace qd

// A class reference for a collection's items: its exact name and its maker.
struct TItemClassRef {
  AnsiString Name;
  TCollection::TItemClass Make;
  template <typename T>
  static TItemClassRef Of() {
    return {qd::StaticClassName(typeid(T)), TCollection::ItemClassOf<T>()};
  }
};

// ---- TIndex ------------------------------------------------------------------------------

class TIndex : public TCollectionItem {
 public:
  explicit TIndex(TCollection* Collection);
  ~TIndex() override;

  const AnsiString& Name() const { return name_; }
  void SetName(const AnsiString& Value) { name_ = Value; }
  const AnsiString& BagName() const { return bag_name_; }
  void SetBagName(const AnsiString& Value) { bag_name_ = Value; }
  bool Active() const { return active_; }
  void SetActive(bool Value);
  TQdCollation* Collation() const { return collation_.get(); }
  void SetCollation(TQdCollation* Value) { collation_->Assign(Value); }
  TQdLimitIndexPages* LimitPages() const { return limit_pages_.get(); }
  void SetLimitPages(TQdLimitIndexPages* Value) { limit_pages_->Assign(Value); }
  TQdOuterSorterProperties* OuterSorterProperties() const { return outer_.get(); }
  void SetOuterSorterProperties(TQdOuterSorterProperties* Value) { outer_->Assign(Value); }
  TQdHashTypeForTreeSorters HashTypeForTreeSorters() const { return hash_type_; }
  void SetHashTypeForTreeSorters(TQdHashTypeForTreeSorters Value) { hash_type_ = Value; }
  TQdMaxBitsInHashCode MaxBitsInHashCode() const { return max_bits_; }
  void SetMaxBitsInHashCode(TQdMaxBitsInHashCode Value) { max_bits_ = Value; }

  TOnSubIndex OnSubIndex;
  TOnEvaluteFor OnEvaluteFor;
  TOnEvaluteKey OnEvaluteKey;
  TOnCompareKeys OnCompareKeys;
  TOnCreateIndex OnCreateIndex;

  // The collection and the table behind it.
  TIndexes* Indexes() const;
  // Asked per key comparison: the answer is kept for the collection it was found through.
  TQdDBFIndexHost* Host() const {
    return host_of_ != nullptr && host_of_ == Collection() ? host_ : FindHost();
  }
  // Forgets the kept host (the item joins or leaves a collection).
  void ForgetHost() { host_of_ = nullptr; }

  // Collation in force: its type, the weight table in use (none for byte order) and the
  // custom sequence text that cltCustom reads.
  void SetCollationType(TQdCollationTypes Type);
  TQdCollationTypes CollationTypeInForce() const { return collation_type_; }
  const std::uint8_t* CollationTable() const { return collation_table_; }
  const AnsiString& CustomSequenceInForce() const { return custom_sequence_; }
  void SetCustomSequenceInForce(const AnsiString& Value) { custom_sequence_ = Value; }

  static Variant VarRecsToVariant(TConstArray Values);

  void Assign(TPersistent* Source) override;

  // The operations an index kind overrides, in slot order; the stubs do nothing.
  virtual bool GetRanged();
  virtual TNavigationResult First();
  virtual TNavigationResult Next();
  virtual TNavigationResult Prior();
  virtual TNavigationResult Last();
  virtual AnsiString GetCurrentKey();
  virtual std::uint32_t GetCurrentRec();
  virtual AnsiString GetOrder();
  virtual void SetOrder(const AnsiString& Value);
  virtual void DefineBag();
  virtual void DefineBagAndOrder();
  virtual TQdDBFIndexBag* GetIndexBag();
  virtual TQdDBFOrder* GetIndexOrder();
  // Item: a sort item, laid out by the sorter unit.
  virtual void GetHashCode(const void* Item, std::int32_t& Hash);
  virtual bool IsEqual(TIndex* Other);
  virtual bool Open();
  virtual void Close();
  virtual bool IsOpen();
  virtual bool SetToRecord();
  virtual bool SetToKey(const AnsiString& Key, std::uint32_t RecNo);
  virtual bool SetToRecNo(std::uint32_t RecNo);
  virtual bool FindKey(const AnsiString& Key, bool SoftSeek);
  virtual bool FindKeyPartial(const AnsiString& Key, bool SoftSeek, bool PartialKey);
  virtual std::uint32_t FindKeyRecNo(const AnsiString& Key, bool SoftSeek, bool PartialKey);
  virtual std::uint32_t FindKeyFields(const AnsiString& FieldNames, const Variant& Values,
                                      bool PartialKey, bool SoftSeek);
  virtual std::uint32_t SeekKey(const AnsiString& Key, bool PartialKey, bool SoftSeek,
                                std::uint32_t RecNo);
  virtual std::uint32_t SeekFields(const AnsiString& FieldNames, const Variant& Values,
                                   bool PartialKey);
  virtual std::uint32_t SeekFieldsConst(const AnsiString& FieldNames, TConstArray Values,
                                        bool PartialKey);
  virtual std::uint32_t SeekRecordKey(bool PartialKey);
  virtual bool SubIndex(const AnsiString& LoKey, const AnsiString& HiKey);
  // Each fills up to Count record slots of RecordSize bytes in Buffer (and RecNos) reading
  // Stream at HeaderLength + (n - 1) * RecordSize; the result is the count placed.
  virtual int ReadFirstRecords(TProxyStream* Stream, std::uint8_t* Buffer, int Count,
                               std::uint32_t RecordSize, std::uint32_t* RecNos,
                               std::uint32_t HeaderLength);
  virtual int ReadLastRecords(TProxyStream* Stream, std::uint8_t* Buffer, int Count,
                              std::uint32_t RecordSize, std::uint32_t* RecNos,
                              std::uint32_t HeaderLength);
  virtual AnsiString EvaluteKey();
  virtual int CountKeyFields(const AnsiString& FieldNames, int& Count);
  virtual bool EvaluteFor();
  virtual TNavigationResult GetRecordByIndex(TGetMode GetMode, std::int64_t& RecNo);
  virtual TNavigationResult FirstRecNo(std::uint32_t& RecNo);
  virtual TNavigationResult LastRecNo(std::uint32_t& RecNo);
  virtual void FirstRecord();
  virtual void NextRecord();
  virtual void PriorRecord();
  virtual void LastRecord();
  virtual bool GetLastKey(AnsiString& Key, std::int64_t& RecNo);
  virtual int ReadNextRecords(TProxyStream* Stream, std::uint8_t* Buffer, int Count,
                              std::uint32_t RecordSize, std::uint32_t* RecNos,
                              std::uint32_t HeaderLength);
  virtual int ReadPriorRecords(TProxyStream* Stream, std::uint8_t* Buffer, int Count,
                               std::uint32_t RecordSize, std::uint32_t* RecNos,
                               std::uint32_t HeaderLength);
  // The table has read Entries entries through the index in one direction since its last
  // jump; an index that cannot hold that many raises its damaged-file message, so that a walk
  // over a damaged index ends. Nothing by default.
  virtual void CheckWalk(std::size_t Entries);
  virtual void CreateIndex(bool Activate, std::uint32_t PreSorterBlockSize);
  virtual void CreateIndexUsingSorter(const TQdSorterClass& SorterClass, bool Activate);
  virtual void CreateIndexUsing8PathMergeSort(bool Activate);
  virtual void CreateIndexUsing4PathMergeSort(bool Activate);
  virtual void CreateIndexUsingMergeSort(bool Activate);
  virtual void CreateIndexUsingTrieTreeSort(bool Activate);
  virtual void CreateIndexUsingAVLTreeSort(bool Activate);
  virtual void CreateIndexUsingRedBlackTreeSort(bool Activate);
  virtual void CreateIndexUsingBinaryTreeSort(bool Activate);
  virtual void CreateIndexUsingQuickSort(bool Activate);
  virtual void CreateCompactIndex(std::uint32_t BlockBufferSize, bool Activate,
                                  bool CreateTmpFilesInIndexFolder);
  virtual void Reindex(bool Activate);
  virtual void SetRangeConst(const AnsiString& FieldNames, TConstArray Values);
  virtual void SetRange(const AnsiString& FieldNames, const Variant& Values);
  virtual bool KeyInRange(const AnsiString& Key);
  virtual bool InRange();
  virtual bool FLock();
  virtual bool FUnLock();
  virtual void BeginUpdate(bool UnlockAfter);
  virtual void EndUpdate();
  // Inside a bracket that stays open (exclusive access): writes what changed so far.
  virtual void WriteChanges();
  virtual void DeleteKey(const AnsiString& Key, std::uint32_t RecNo);
  virtual void AddKey(const AnsiString& Key, std::uint32_t RecNo);
  virtual void EmptyIndex();
  virtual void BeginCreateIndexProcess();
  virtual void EvaluteAndAddKey(std::uint32_t RecNo);
  virtual void EndCreateIndexProcess();
  virtual bool IsUnique();
  virtual bool IsForIndex();

 protected:
  AnsiString GetDisplayName() const override;
  // Set while Open or an index build applies the collation of an open index.
  void SetCreating(bool Value) { creating_ = Value; }
  // The built-in weight table (256 bytes) of a type from cltClipper501Rus to
  // cltHungarian852Collation; the index kind supplies it from the collation data unit.
  // None here, which leaves such a type without a table (byte order).
  virtual const std::uint8_t* BuiltInCollationTable(TQdCollationTypes Type);

 private:
  AnsiString name_;
  AnsiString bag_name_;
  bool active_ = false;
  std::unique_ptr<TQdCollation> collation_;
  std::unique_ptr<TQdLimitIndexPages> limit_pages_;
  std::unique_ptr<TQdOuterSorterProperties> outer_;
  TQdHashTypeForTreeSorters hash_type_ = httsDefault;
  TQdMaxBitsInHashCode max_bits_ = mbhc32;
  TQdCollationTypes collation_type_ = cltNone;
  std::array<std::uint8_t, 256> private_table_{};
  const std::uint8_t* collation_table_ = nullptr;
  AnsiString custom_sequence_;
  bool activating_ = false;
  bool creating_ = false;
  TQdDBFIndexHost* FindHost() const;
  mutable const TCollection* host_of_ = nullptr;
  mutable TQdDBFIndexHost* host_ = nullptr;
};

class TIndexes : public TOwnedCollection {
 public:
  // IndexType comes from the exact name of the item class.
  TIndexes(TQdDBFIndexHost* Host, TItemClassRef ItemClass);
  ~TIndexes() override;

  // "TIndex: IndexType not defined." for a collection of no index kind.
  TIndex* Add(const AnsiString& Name);
  TIndex* Items(int Index) const { return static_cast<TIndex*>(TCollection::Items(Index)); }
  bool FindFirstOpen(int& Index) const;
  void CloseAll();
  bool IsEqual(const TIndexes* Other) const;

  std::uint8_t IndexType() const { return index_type_; }
  const AnsiString& ItemClassName() const { return item_class_name_; }
  TIndex* ActiveObject() const { return active_; }
  void SetActiveObject(TIndex* Value) { active_ = Value; }
  TQdDBFIndexHost* Host() const { return host_; }

 protected:
  void Notify(TCollectionItem* Item, TCollectionNotification Action) override;

 private:
  TQdDBFIndexHost* host_;
  AnsiString item_class_name_;
  std::uint8_t index_type_;
  TIndex* active_ = nullptr;
};

// Plain NDX/MDX/CDX kinds have no behaviour of their own.
class TQdCDXIndex : public TIndex {
 public:
  using TIndex::TIndex;
};

// ---- bags and orders ---------------------------------------------------------------------

class TQdDBFOrder : public TCollectionItem {
 public:
  explicit TQdDBFOrder(TCollection* Collection);
  ~TQdDBFOrder() override;

  const AnsiString& Name() const { return name_; }
  void SetName(const AnsiString& Value) { name_ = Value; }
  const AnsiString& KeyExpresion() const { return key_expr_; }
  void SetKeyExpresion(const AnsiString& Value) { key_expr_ = Value; }
  const AnsiString& ForExpresion() const { return for_expr_; }
  void SetForExpresion(const AnsiString& Value) { for_expr_ = Value; }
  bool KeyTranslate() const { return key_translate_; }
  void SetKeyTranslate(bool Value) { key_translate_ = Value; }
  bool Unique() const { return unique_; }
  void SetUnique(bool Value) { unique_ = Value; }
  bool Desc() const { return desc_; }
  void SetDesc(bool Value) { desc_ = Value; }
  bool Temp() const { return temp_; }
  void SetTemp(bool Value) { temp_ = Value; }
  TCLIPPER_VERSION ClipperVer() const { return clipper_ver_; }
  void SetClipperVer(TCLIPPER_VERSION Value) { clipper_ver_ = Value; }
  TQdLimitIndexPages* LimitPages() const { return limit_pages_.get(); }
  void SetLimitPages(TQdLimitIndexPages* Value) { limit_pages_->Assign(Value); }
  TQdOuterSorterProperties* OuterSorterProperties() const { return outer_.get(); }
  void SetOuterSorterProperties(TQdOuterSorterProperties* Value) { outer_->Assign(Value); }
  TQdCollation* Collation() const { return collation_.get(); }
  void SetCollation(TQdCollation* Value) { collation_->Assign(Value); }

  TOnEvaluteKey OnEvaluteKey;
  TOnEvaluteFor OnEvaluteFor;
  TOnCompareKeys OnCompareKeys;
  TOnCreateIndex OnCreateIndex;

  // The bag that holds this order, and that bag's table.
  TQdDBFIndexBag* Bag() const;
  TQdDBFIndexHost* Host() const;

  virtual bool CreateOrder() { return false; }

 protected:
  AnsiString GetDisplayName() const override { return name_; }

 private:
  AnsiString name_;
  AnsiString key_expr_;
  AnsiString for_expr_;
  bool key_translate_ = true;
  bool unique_ = false;
  bool desc_ = false;
  bool temp_ = false;
  TCLIPPER_VERSION clipper_ver_ = v500;
  std::unique_ptr<TQdLimitIndexPages> limit_pages_;
  std::unique_ptr<TQdOuterSorterProperties> outer_;
  std::unique_ptr<TQdCollation> collation_;
};

class TQdCDXOrder : public TQdDBFOrder {
 public:
  using TQdDBFOrder::TQdDBFOrder;
};

class TQdDBFOrders : public TOwnedCollection {
 public:
  TQdDBFOrders(TQdDBFIndexBag* Bag, TCollection::TItemClass OrderClass);
  TQdDBFOrder* Add() { return static_cast<TQdDBFOrder*>(TCollection::Add()); }
  TQdDBFOrder* Items(int Index) const {
    return static_cast<TQdDBFOrder*>(TCollection::Items(Index));
  }
  TQdDBFIndexBag* GetIndexBag() const;
  // Two orders never compare equal: true only when both are empty.
  bool IsEqual(const TQdDBFOrders* Other) const;

 protected:
  void Notify(TCollectionItem* Item, TCollectionNotification Action) override;
};

class TQdDBFIndexBag : public TCollectionItem {
 public:
  explicit TQdDBFIndexBag(TCollection* Collection);
  ~TQdDBFIndexBag() override;

  const AnsiString& Name() const { return name_; }
  void SetName(const AnsiString& Value) { name_ = Value; }
  const AnsiString& IndexFileName() const { return file_name_; }
  void SetIndexFileName(const AnsiString& Value);
  TProxyStreamType StorageType() const { return storage_type_; }
  void SetStorageType(TProxyStreamType Value) { storage_type_ = Value; }
  TQdDBFOrders* Orders() const { return orders_.get(); }
  void SetOrders(TQdDBFOrders* Value) { orders_->Assign(Value); }
  TStream* OuterStream() const { return outer_stream_; }
  void SetOuterStream(TStream* Value) { outer_stream_ = Value; }
  TProxyStream* Stream() const { return stream_.get(); }

  TQdDBFIndexDefs* IndexDefs() const;
  TDataSet* GetDataSet() const;
  TQdDBFIndexHost* Host() const;

  virtual bool CreateBag() { return false; }
  virtual bool Open() { return false; }
  virtual bool IsOpen() { return false; }
  virtual void Close() { stream_->Close(); }

 protected:
  AnsiString GetDisplayName() const override { return name_; }

 private:
  AnsiString DefaultName() const;

  AnsiString name_;
  AnsiString file_name_;
  TProxyStreamType storage_type_ = pstFile;
  std::unique_ptr<TQdDBFOrders> orders_;
  std::unique_ptr<TProxyStream> stream_;
  TStream* outer_stream_ = nullptr;
};

class TQdDBFIndexDefs : public TOwnedCollection {
 public:
  // IndexType comes from the exact name of the bag class; OrderClass makes the bags' orders
  // (the order class of that index kind).
  TQdDBFIndexDefs(TQdDBFIndexHost* Host, TItemClassRef BagClass,
                  TCollection::TItemClass OrderClass);

  TQdDBFIndexBag* Add() { return static_cast<TQdDBFIndexBag*>(TCollection::Add()); }
  TQdDBFIndexBag* Items(int Index) const {
    return static_cast<TQdDBFIndexBag*>(TCollection::Items(Index));
  }
  TDataSet* GetDataSet() const { return host_ != nullptr ? host_->HostDataSet() : nullptr; }
  // Two bags never compare equal: true only when both are empty.
  bool IsEqual(const TQdDBFIndexDefs* Other) const;

  std::uint8_t IndexType() const { return index_type_; }
  const TCollection::TItemClass& OrderClass() const { return order_class_; }
  TQdDBFIndexHost* Host() const { return host_; }

 protected:
  // A bag that leaves gives up its orders first, while they can still reach the table.
  void Notify(TCollectionItem* Item, TCollectionNotification Action) override;

 private:
  TQdDBFIndexHost* host_;
  std::uint8_t index_type_;
  TCollection::TItemClass order_class_;
};
