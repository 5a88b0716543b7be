// The NTX bag, the binding of an index to its bag and order, and the index's lifecycle:
// construction, settings, open (with the checks of the header) and close.
#include <cmath>

#include "dbf/expr/QdDBFParser.h"
#include "dbf/index/QdDBFCollate.h"
#include "dbf/index/QdDBFNTX_tree.h"
#include "platform/os/SysFile.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/SysUtils.h"

using namespace qd::ntx;

namespace {

// The directory goes first, so a dot in a folder name is never taken for the extension, and then
// only the last extension goes: "data.d/cust.v1.ntx" gives "cust.v1". A path ending in a
// separator, or a bare ".ntx", gives an empty text, which callers have to expect.
AnsiString FileBase(const AnsiString& path) {
  const auto slash = path.find_last_of("/\\");
  AnsiString name = slash == AnsiString::npos ? path : path.substr(slash + 1);
  if (const auto dot = name.rfind('.'); dot != AnsiString::npos) name.erase(dot);
  return name;
}

// A text holding a control character is no text.
AnsiString CleanText(const AnsiString& s) {
  // The bytes are taken as unsigned, so letters of the upper half (128 to 255) pass; as signed
  // values they would be below 32 and empty the whole text.
  for (unsigned char c : s)
    if (c < 32) return {};
  return s;
}

}  // namespace

// ---- bag ---------------------------------------------------------------------------------

TQdNTXOrder* TQdNTXBag::NTXOrder() const {
  // Just the first order of the bag counts here. The result is null both for a bag without orders
  // and for a first order of another class, so Open and DefineBag test it before use.
  return Orders()->Count() > 0 ? dynamic_cast<TQdNTXOrder*>(Orders()->Items(0)) : nullptr;
}

// Opens nothing by itself: it hands the stream its name, access mode, lock events and storage, and
// so has to run before CreateProxyStream or Open. Without a host the access mode and the lock
// events stay as they were.
void TQdNTXBag::SetupStream() {
  TProxyStream* s = Stream();
  s->SetFileName(IndexFileName());
  if (TQdDBFIndexHost* host = Host()) {
    s->AccessMode()->SetAccessMode(host->HostAccessMode());
    s->OnLockEvent = host->HostOnOuterStreamLock();
    s->OnUnlockEvent = host->HostOnOuterStreamUnlock();
  }
  s->SetProxyStreamType(StorageType());
  s->SetOuterStream(OuterStream());
}

bool TQdNTXBag::CreateBag() {
  if (StorageType() == pstOuterStream && OuterStream() == nullptr)
    throw Exception("TQdNTXBag.CreateBag: StorageType = pstOuterStream but OuterStream = nil!");
  SetupStream();
  Stream()->CreateProxyStream();
  return Stream()->IsOpen();
}

bool TQdNTXBag::Open() {
  if (StorageType() == pstOuterStream && OuterStream() == nullptr)
    throw Exception("TQdNTXBag.Open: StorageType = pstOuterStream but OuterStream = nil!");
  SetupStream();
  Stream()->Open();
  if (!Stream()->IsOpen())
    throw Exception("TQdNTXBag.Open: Open error \"" + IndexFileName() + "\"");
  // A write-back cut short by a killed writer is completed before anything is read; under
  // sharing only inside a bracket, under the file lock, where no other writer is at work.
  const std::uint32_t mode = Stream()->AccessMode()->AccessMode();
  if ((mode & 3u) != 0 && qd::dbf::LocksSkipped(mode)) ReplayNtxJournal(*Stream(), IndexFileName());
  // A bag that has no order yet gets one, since the header read below needs an order to hold it.
  if (Orders()->Count() == 0) Orders()->Add();
  TQdNTXOrder* order = NTXOrder();
  if (order == nullptr) throw EInvalidCast("Invalid class typecast");
  auto h = order->Header();
  // Cleared before the read, so that bytes of a formerly read file cannot show through where the
  // new file is shorter than a header.
  order->ClearHeader();
  // A short file leaves the rest zero; the index's checks reject it.
  if (Stream()->Seek(0, 0) == 0) Stream()->Read(h.data(), static_cast<std::int32_t>(h.size()));
  // Name, expressions and flags are copied out of the header into the order. A file that stores no
  // order name gets its file name without extension, which is also what DefineBagAndOrder looks
  // for.
  AnsiString name = ReadHeaderText(h, hOrderName, kOrderNameRead);
  order->SetName(name.empty() ? FileBase(IndexFileName()) : name);
  order->SetKeyExpresion(ReadHeaderText(h, hKeyExpr, kExprField));
  order->SetForExpresion(ReadHeaderText(h, hForExpr, kExprField));
  order->SetUnique(h[hUnique] != 0);
  order->SetDesc(h[hDescend] != 0);
  return Stream()->IsOpen();
}

bool TQdNTXBag::IsOpen() { return Stream()->IsOpen(); }

void TQdNTXBag::Close() { Stream()->Close(); }

// ---- range -------------------------------------------------------------------------------

void TQdNTXRange::SetActive(bool Value) {
  // The change is noted before active_ is overwritten. The host moves to its first row only on a
  // real change, and only after the new state is set, so that the move already sees it. The index
  // is made active even when the range is being switched off.
  const bool changed = Value != active_;
  active_ = Value;
  index_->SetActive(true);
  TQdDBFIndexHost* host = index_->Host();
  if (changed && host != nullptr && host->HostActive()) host->HostFirst();
}

// For a range that is already on: SetActive(true) would find no change and leave the host where it
// is, so the move to the first row is made here directly. An inactive range takes the normal way
// through SetActive, which makes that move itself.
void TQdNTXRange::Reactivate() {
  if (!active_) {
    SetActive(true);
    return;
  }
  index_->SetActive(true);
  if (TQdDBFIndexHost* host = index_->Host(); host != nullptr && host->HostActive())
    host->HostFirst();
}

// ---- index: construction and settings --------------------------------------------------

TQdNTXIndex::TQdNTXIndex(TCollection* Collection)
    : TIndex(Collection),
      buffers_(std::make_unique<TQdNTXBuffers>(this)),
      range_(std::make_unique<TQdNTXRange>(this)),
      tree_(std::make_unique<TQdNTXTree>(*this)) {}

// destroying_ has to be set before Close: for a temporary index Close would otherwise delete this
// object from its collection while it is already being destroyed.
TQdNTXIndex::~TQdNTXIndex() {
  destroying_ = true;
  try {
    if (IsOpen()) Close();
  } catch (...) {
    // A failed final write cannot be reported from a destructor.
  }
  // The collection must not keep a pointer to a destroyed index as its active one.
  if (TIndexes* indexes = Indexes(); indexes != nullptr && indexes->ActiveObject() == this)
    indexes->SetActiveObject(nullptr);
}

void TQdNTXIndex::Assign(TPersistent* Source) {
  if (auto* other = dynamic_cast<TQdNTXIndex*>(Source)) {
    SetName(other->Name());
    SetNTXFileName(other->NTXFileName());
    return;
  }
  TIndex::Assign(Source);
}

// Both names are compared exactly, case included, unlike the search for a bag in DefineBag, which
// ignores case.
bool TQdNTXIndex::IsEqual(TIndex* Other) {
  auto* o = dynamic_cast<TQdNTXIndex*>(Other);
  return o != nullptr && o->Name() == Name() && o->NTXFileName() == NTXFileName();
}

void TQdNTXIndex::SetNTXFileName(const AnsiString& Value) {
  ntx_file_name_ = Value;
  const auto slash = Value.find_last_of("/\\");
  AnsiString name = slash == AnsiString::npos ? Value : Value.substr(slash + 1);
  if (const auto dot = name.find('.'); dot != AnsiString::npos) name.erase(dot);
  SetName(name);
}

// Built on first use and bound to the data set the host has at that moment; without a host it is
// built on null. It stays bound until ReleaseExpressions drops it.
TQdDBFExprParser* TQdNTXIndex::KeyParser() {
  if (!key_parser_) {
    TQdDBFIndexHost* host = Host();
    key_parser_ =
        std::make_unique<TQdDBFExprParser>(host != nullptr ? host->HostDataSet() : nullptr);
    key_parser_->SetKeyMode(true);
  }
  return key_parser_.get();
}

TQdDBFExprParser* TQdNTXIndex::ForParser() {
  if (!for_parser_) {
    TQdDBFIndexHost* host = Host();
    for_parser_ =
        std::make_unique<TQdDBFExprParser>(host != nullptr ? host->HostDataSet() : nullptr);
    for_parser_->SetKeyMode(true);
  }
  return for_parser_.get();
}

void TQdNTXIndex::SetKeyExpresion(const AnsiString& Value) {
  // A text with a control character is stored as empty. Parsing waits for an active host, because
  // the expression is compiled against the fields of its table; until then just the text is kept.
  key_expr_ = CleanText(Value);
  if (TQdDBFIndexHost* host = Host(); host != nullptr && host->HostActive())
    KeyParser()->ParseIndexText(key_expr_, {}, ExtendedSyntax);
}

void TQdNTXIndex::SetForExpresion(const AnsiString& Value) {
  for_expr_ = CleanText(Value);
  if (TQdDBFIndexHost* host = Host(); host != nullptr && host->HostActive())
    ForParser()->ParseIndexText(for_expr_, {}, ExtendedSyntax);
}

// The next use of KeyParser or ForParser builds a new parser with nothing parsed in it. The texts
// in key_expr_ and for_expr_ stay, but it takes SetKeyExpresion and SetForExpresion to compile
// them again.
void TQdNTXIndex::ReleaseExpressions() {
  key_parser_.reset();
  for_parser_.reset();
}

// While the bag is open the header byte decides, with any nonzero value meaning true; otherwise
// the answer is the setting kept in the index. The setter chooses by the same test, so a value set
// while closed does not show once a file is open. Desc and SetDesc work the same way.
bool TQdNTXIndex::Unique() const {
  return order_ != nullptr && bag_ != nullptr && bag_->Stream()->IsOpen()
             ? order_->Header()[hUnique] != 0
             : unique_;
}

void TQdNTXIndex::SetUnique(bool Value) {
  // Changes the header in memory; nothing is written to the file here.
  if (order_ != nullptr && bag_ != nullptr && bag_->Stream()->IsOpen())
    order_->Header()[hUnique] = Value ? 1 : 0;
  else
    unique_ = Value;
}

bool TQdNTXIndex::Desc() const {
  return order_ != nullptr && bag_ != nullptr && bag_->Stream()->IsOpen()
             ? order_->Header()[hDescend] != 0
             : desc_;
}

void TQdNTXIndex::SetDesc(bool Value) {
  if (order_ != nullptr && bag_ != nullptr && bag_->Stream()->IsOpen())
    order_->Header()[hDescend] = Value ? 1 : 0;
  else
    desc_ = Value;
}

// A closed index answers with the name last set, an open one with the name in its header, or with
// its own name when the header holds none.
AnsiString TQdNTXIndex::GetOrder() {
  if (!IsOpen()) return order_name_;
  AnsiString name = ReadHeaderText(Header(), hOrderName, kOrderNameRead);
  return name.empty() ? Name() : name;
}

void TQdNTXIndex::SetOrder(const AnsiString& Value) {
  if (!IsOpen()) {
    order_name_ = Value;
    return;
  }
  // Cut to the length that GetOrder reads back, so the stored name and the name set below are the
  // same.
  const AnsiString stored = CleanText(Value).substr(0, kOrderNameRead);
  auto h = Header();
  // Everything from the name field to the end of the header is zeroed first; otherwise a shorter
  // name would be followed by the tail of the longer one before it.
  std::fill(h.begin() + hOrderName, h.end(), std::uint8_t{0});
  std::copy(stored.begin(), stored.end(), h.begin() + hOrderName);
  SetName(stored);
}

void TQdNTXIndex::SetNTXRange(TQdNTXRange* Value) {
  // The bounds go in before the active flag, because SetActive may move the host to its first row
  // at once, and that move has to use the new keys.
  range_->SetHiKey(Value->HiKey());
  range_->SetLoKey(Value->LoKey());
  range_->SetActive(Value->Active());
}

bool TQdNTXIndex::GetRanged() { return range_->Active(); }

// Works as a command: true builds the index at once, false does nothing, and no value is kept.
void TQdNTXIndex::SetCreateNow(bool Value) {
  if (Value) CreateIndex(true, 65536);
}

const std::uint8_t* TQdNTXIndex::BuiltInCollationTable(TQdCollationTypes Type) {
  return QdCollationTable(Type);
}

// ---- what the cache and the walks need -------------------------------------------------

TProxyStream* TQdNTXIndex::Stream() const { return bag_->Stream(); }

bool TQdNTXIndex::CryptActive() const {
  TQdDBFIndexHost* host = Host();
  return host != nullptr && host->HostCryptActive();
}

// Needs a host, so CryptActive has to be true first. The host gets the file offset here in the
// place where ReadRecord passes a record number; a block must be decrypted with the same offset it
// was encrypted with.
void TQdNTXIndex::Encrypt(std::uint32_t Offset, std::uint8_t* Buff, std::int32_t Size) {
  Host()->HostEncrypt(Offset, Buff, Size);
}

void TQdNTXIndex::Decrypt(std::uint32_t Offset, std::uint8_t* Buff, std::int32_t Size) {
  Host()->HostDecrypt(Offset, Buff, Size);
}

// Callers such as Fetch and CheckHeader go on as if this does not return. The message names the
// index's own file, or the bag's file when the index has no name set.
void TQdNTXIndex::Damaged(const char* What) const {
  RaiseDamaged(ntx_file_name_.empty() && bag_ != nullptr ? bag_->IndexFileName() : ntx_file_name_,
               What);
}

void TQdNTXIndex::WriteAt(std::uint32_t Offset, std::span<const std::uint8_t> Data) {
  WriteExact(*Stream(), Offset, Data, ntx_file_name_);
}

TQdNTXOrder* TQdNTXIndex::OrderOrRaise() const {
  if (order_ == nullptr) throw Exception("TQdNTXIndex.DefineBagAndOrder: FNTXOrder not defined!");
  return order_;
}

std::span<std::uint8_t> TQdNTXIndex::Header() const { return OrderOrRaise()->Header(); }

// Read from the header at each call and not cached, so a root that moves is seen by the next
// descent.
std::uint32_t TQdNTXIndex::Root() const { return qd::LoadU32LE(Header(), hRoot); }

// Measured by seeking to the end, which leaves the stream positioned there; whoever reads next has
// to seek first.
std::uint32_t TQdNTXIndex::StreamSize() {
  const std::int64_t size = Stream()->Seek(0, 2);
  if (size < 0) Damaged("size cannot be read");
  // Beyond 4 GB a 32-bit offset cannot reach; such a file is not an NTX file.
  if (size > 0xFFFFFC00LL) Damaged("file larger than 4 GB");
  return static_cast<std::uint32_t>(size);
}

// ---- binding -------------------------------------------------------------------------------

AnsiString TQdNTXIndex::BaseName() {
  // The first name that is not empty wins: file name, order name, index name. DefineBag uses it to
  // find the bag and DefineBagAndOrder to find the order.
  AnsiString base = FileBase(ntx_file_name_);
  if (base.empty()) base = GetOrder();
  if (base.empty()) base = Name();
  return base;
}

// Settings flow from the order to the index when an existing order is bound; CopySettingsToOrder
// is the way back, for a new order and on Close. That one takes the collation in force, not the
// Collation property.
void TQdNTXIndex::BindSettingsFromOrder(TQdDBFOrder* Order) {
  LimitPages()->Assign(Order->LimitPages());
  Collation()->Assign(Order->Collation());
  OuterSorterProperties()->Assign(Order->OuterSorterProperties());
}

void TQdNTXIndex::CopySettingsToOrder(TQdDBFOrder* Order) {
  Order->LimitPages()->Assign(LimitPages());
  Order->Collation()->SetCollationType(CollationTypeInForce());
  Order->Collation()->SetCustomCollatingSequence(CustomSequenceInForce());
  Order->OuterSorterProperties()->Assign(OuterSorterProperties());
}

void TQdNTXIndex::DefineBag() {
  // Cleared before BaseName is asked: IsOpen is then false, so GetOrder answers with the name set
  // in the index and not with the header of the bag bound before. A failure further down also
  // leaves the index unbound.
  bag_ = nullptr;
  order_ = nullptr;
  TQdDBFIndexHost* host = Host();
  TQdDBFIndexDefs* defs = host != nullptr ? host->HostIndexDefs() : nullptr;
  if (defs == nullptr) throw Exception("TQdNTXIndex.DefineBagAndOrder: FNTXOrder not defined!");
  const AnsiString want = AnsiUpperCase(BagName().empty() ? BaseName() : BagName());
  // Stops at the first match, ignoring case; a bag without a name goes by its file name. A
  // matching bag of another class casts to null, so the search goes on past it.
  for (int i = 0; i < defs->Count() && bag_ == nullptr; ++i) {
    TQdDBFIndexBag* b = defs->Items(i);
    const AnsiString name = b->Name().empty() ? FileBase(b->IndexFileName()) : b->Name();
    if (AnsiUpperCase(name) == want) bag_ = dynamic_cast<TQdNTXBag*>(b);
  }
  if (bag_ == nullptr) {
    auto* b = dynamic_cast<TQdNTXBag*>(defs->Add());
    if (b == nullptr) throw EInvalidCast("Invalid class typecast");
    b->SetName(FileBase(ntx_file_name_));
    b->SetIndexFileName(ntx_file_name_);
    b->SetStorageType(host->HostStorageType());
    bag_ = b;
  }
  bag_->SetupStream();
  // Decides the direction of the settings below: a new order takes those of the index, an existing
  // one gives its own to the index.
  const bool isNew = bag_->Orders()->Count() == 0;
  if (isNew) bag_->Orders()->Add();
  order_ = bag_->NTXOrder();
  if (order_ == nullptr) throw EInvalidCast("Invalid class typecast");
  order_->ClearHeader();
  // A bag that is already open keeps its file: its header is read again instead of lost.
  if (bag_->IsOpen()) {
    auto h = order_->Header();
    TProxyStream* s = bag_->Stream();
    if (s->Seek(0, 0) == 0) s->Read(h.data(), static_cast<std::int32_t>(h.size()));
  }
  const AnsiString file = FileBase(bag_->IndexFileName());
  order_->SetName(file.empty() ? bag_->Name() : file);
  if (isNew)
    CopySettingsToOrder(order_);
  else
    BindSettingsFromOrder(order_);
}

void TQdNTXIndex::DefineBagAndOrder() {
  DefineBag();
  if (!bag_->IsOpen()) bag_->Open();
  const AnsiString base = AnsiUpperCase(BaseName());
  // DefineBag has already bound the first order, which stays when no name matches. With several
  // matches the last one is bound.
  for (int i = 0; i < bag_->Orders()->Count(); ++i) {
    auto* o = dynamic_cast<TQdNTXOrder*>(bag_->Orders()->Items(i));
    if (o != nullptr && AnsiUpperCase(o->Name()) == base) {
      order_ = o;
      BindSettingsFromOrder(o);
    }
  }
  OrderOrRaise();
}

TQdDBFIndexBag* TQdNTXIndex::GetIndexBag() { return bag_; }
TQdDBFOrder* TQdNTXIndex::GetIndexOrder() { return order_; }

bool TQdNTXIndex::IsOpen() { return bag_ != nullptr && bag_->IsOpen(); }

// ---- open and close ------------------------------------------------------------------------

void TQdNTXIndex::ReadGeometry() {
  // Values are taken as the file has them; CheckHeader must pass them before any page is read by
  // this geometry.
  auto h = Header();
  geom_.KeySize = qd::LoadU16LE(h, hKeySize);
  geom_.ItemSize = qd::LoadU16LE(h, hItemSize);
  geom_.MaxItems = qd::LoadU16LE(h, hMaxItems);
  geom_.Half = qd::LoadU16LE(h, hHalf);
}

void TQdNTXIndex::CheckHeader(std::uint32_t FileSize) {
  const TGeometry& g = geom_;
  // An item is a 4-byte child page, a 4-byte record number and the key, so a 4-byte key makes
  // 12-byte items.
  if (g.KeySize == 0 || g.ItemSize != g.KeySize + 8u) Damaged("item size is not key size + 8");
  if (GeometryForKeySize(g.KeySize).MaxItems == 0) Damaged("key size too large for a page");
  // A page holds a 2-byte count, MaxItems + 1 offsets of 2 bytes and as many items, the extra one
  // for the right-most child. With 72 items of 12 bytes that is 2 * 72 + 4 + 73 * 12 = 1024,
  // exactly one page.
  if (g.MaxItems < 2 || 2u * g.MaxItems + 4u + (g.MaxItems + 1u) * g.ItemSize > kPageSize)
    Damaged("maximum items do not fit a page");
  // Two half pages must fit into one: 36 passes with 72 items, 37 does not. The lower bound of 1
  // also keeps the logarithm in ApplyPageLimits above zero.
  if (g.Half < 1 || 2u * g.Half > g.MaxItems) Damaged("half page count out of range");
  auto h = Header();
  const std::uint32_t root = qd::LoadU32LE(h, hRoot);
  const std::uint32_t free = qd::LoadU32LE(h, hFreeList);
  // The first page is the header, so the root starts at the second at the earliest, on a page
  // boundary, and has to lie in the file as a whole.
  if (root % kPageSize != 0 || root < kPageSize || !PageEndsBy(root, FileSize))
    Damaged("root page outside the file");
  // Zero means an empty list. Otherwise the offset must be that of a page after the header that
  // starts inside the file: with 2048 bytes 1024 passes and 2048 does not.
  if (free % kPageSize != 0 || (free != 0 && (free < kPageSize || free >= FileSize)))
    Damaged("free-page list outside the file");
}

void TQdNTXIndex::ApplyPageLimits() {
  TQdLimitIndexPages* lp = LimitPages();
  buffers_->SetLimitPagesType(lp->LimitPagesType());
  if (lp->LimitPagesType() == lbtAuto) {
    TQdDBFIndexHost* host = Host();
    const double records = (host != nullptr ? host->HostRecordCount() : 0) + 100000.0;
    // Estimates the depth of a tree whose pages are half full and allows three buffers a level. No
    // records and a half page of 36 give log(100000) / log(37) = 3.19, rounded to 3, so 9 buffers.
    // The added 100000 leaves room to grow and keeps the logarithm defined for an empty table.
    const double units = std::nearbyint(std::log(records) / std::log(geom_.Half + 1.0));
    const auto limit = static_cast<std::int32_t>(units) * 3;
    buffers_->SetMaxBuffers(limit);
    lp->SetLimitBuffers(limit);
  } else if (lp->LimitPagesType() == lbtLimited) {
    buffers_->SetMaxBuffers(lp->LimitBuffers());
  }
  buffers_->SetPagesPerBuffer(lp->PagesPerBuffer());
  // Read back from the cache, so that the property shows the value the cache holds.
  lp->SetPagesPerBuffer(buffers_->PagesPerBuffer());
  // Under a shared open another handle may write the file: pages must be read again, so
  // only the bound above applies. The file proxy's read cache follows the same rule.
  TQdDBFIndexHost* host = Host();
  buffers_->SetHoldPages(host != nullptr && qd::dbf::NobodyElseMayWrite(host->HostAccessMode()));
}

bool TQdNTXIndex::Open() {
  lock_count_ = 0;
  in_update_ = false;
  DefineBagAndOrder();
  // Pages cached from a file opened before must be gone before the first fetch from this one.
  buffers_->Clear();
  // The header was filled while the bag was bound. An empty file leaves it zero and so fails this
  // test too. The bag is closed by hand here, since the handler below does not cover this point
  // yet.
  const std::uint16_t sig = qd::LoadU16LE(Header(), hSignature);
  if (sig != 6 && sig != 7) {
    bag_->Close();
    throw Exception("TQdNTXIndex.Open: File \"" + ntx_file_name_ + "\" is not NTX file");
  }
  if (!IsOpen()) return false;
  try {
    // The order matters: the header check needs the geometry and the file size, the page limits
    // divide by a logarithm of the checked half count, and Fetch tests each page against
    // file_end_.
    ReadGeometry();
    file_end_ = StreamSize();
    CheckHeader(file_end_);
    // Without an expression (and no event of its own) no key of a record can be made: every
    // change would go wrong, and a walk of the table with it.
    if (!OnEvaluteKey && CleanText(ReadHeaderText(Header(), hKeyExpr, kExprField)).empty())
      Damaged("no key expression");
    ApplyPageLimits();
    SetCreating(true);
    // Lives to the end of the try block, so the flag covers First as well and is also reset when
    // something here throws.
    struct TCreatingOff {
      TQdNTXIndex& self;
      ~TCreatingOff() { self.SetCreating(false); }
    } creatingOff{*this};
    SetCollationType(Collation()->CollationType());
    SetCustomSequenceInForce(Collation()->CustomCollatingSequence());
    TQdDBFIndexHost* host = Host();
    if (host != nullptr && qd::dbf::LocksSkipped(host->HostAccessMode())) BeginUpdate(true);
    // Record 0 stands for no current entry. In an empty tree First finds nothing and leaves it so,
    // and the open still succeeds.
    cur_key_.clear();
    cur_rec_ = 0;
    First();
  } catch (...) {
    // The cache is emptied while the file is still open, then the update state is reset and the
    // bag closed, so a failed open leaves IsOpen false and the caller gets the exception.
    buffers_->Clear();
    in_update_ = false;
    lock_count_ = 0;
    bag_->Close();
    throw;
  }
  SetKeyExpresion(ReadHeaderText(Header(), hKeyExpr, kExprField));
  SetForExpresion(ReadHeaderText(Header(), hForExpr, kExprField));
  // Taken from the stored text, after SetForExpresion has had the chance to empty it.
  for_flag_ = !for_expr_.empty();
  return true;
}

void TQdNTXIndex::Close() {
  // Also when not open: a key compiled while the table was open must not outlive its fields.
  ReleaseExpressions();
  // Done before the test for an open file, so that settings changed on a closed index reach its
  // order too.
  if (order_ != nullptr) CopySettingsToOrder(order_);
  if (!IsOpen()) return;
  struct TFinish {
    TQdNTXIndex& self;
    ~TFinish() {
      self.buffers_->Clear();
      self.in_update_ = false;
      self.buffers_->SetKeepChanges(false);
      self.lock_count_ = 0;
      self.bag_->Close();
      self.for_flag_ = false;
    }
  };
  {
    // The destructor of finish runs even when EndUpdate throws, so the file is closed in any case.
    // The block around it ends that work before the temporary file is deleted below: a file still
    // open could not be deleted on Windows in general.
    TFinish finish{*this};
    EndUpdate();
  }
  if (temp_) {
    // Only storage in a file of its own leaves something to delete.
    if (bag_->StorageType() == pstFile) DeleteFile(ntx_file_name_);
    if (!destroying_)
      if (TIndexes* indexes = Indexes()) {
        indexes->Delete(Index());  // this object is gone after this line
        return;
      }
  }
}

AnsiString TQdNTXIndex::EvaluteKey() {
  AnsiString key;
  // A handler replaces the expression altogether; one that sets nothing leaves the key empty.
  if (OnEvaluteKey)
    OnEvaluteKey(this, key);
  else
    KeyParser()->EvaluateKey(key);
  return key;
}

bool TQdNTXIndex::EvaluteFor() {
  // As with the key, a handler takes the place of the expression, and the answer is false unless
  // it sets true.
  if (OnEvaluteFor) {
    bool v = false;
    OnEvaluteFor(this, v);
    return v;
  }
  return ForParser()->Evaluate().AsBoolean();
}
