// The NTX byte layout: geometry, the page view, header texts, and the writer of a new empty
// file (TQdNTXOrder::CreateOrder).
#include <algorithm>
#include <cstring>
#include <bitset>

#include "dbf/expr/QdDBFParser.h"
#include "dbf/index/QdDBFNTX.h"
#include "platform/rtl/CheckedInt.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/SysUtils.h"

namespace qd::ntx {

TGeometry GeometryForKeySize(std::uint16_t KeySize) {
  TGeometry g;
  g.KeySize = KeySize;
  g.ItemSize = static_cast<std::uint16_t>(KeySize + 8u);
  // Counted in 32 bits: the item size of a key near 65535 bytes would wrap to a small one.
  const std::uint32_t item = std::uint32_t{KeySize} + 8u;
  const int fit = item <= 1020u ? static_cast<int>((1020u - item) / (item + 2u)) : 0;
  g.MaxItems = fit >= 2 ? static_cast<std::uint16_t>(fit & ~1) : 0;
  g.Half = static_cast<std::uint16_t>(g.MaxItems / 2);
  return g;
}

std::uint16_t SignatureFor(int ClipperVer, bool HasFor) {
  return HasFor || ClipperVer > v501 ? 7 : 6;
}

void TNTXPageView::InitFresh() {
  std::fill(p_.begin(), p_.end(), std::uint8_t{0});
  for (std::size_t i = 0; i <= g_->MaxItems; ++i)
    SetSlot(i, static_cast<std::uint16_t>(2u * g_->MaxItems + 4u + i * g_->ItemSize));
}

void TNTXPageView::MakeFree(std::uint32_t Next) {
  SetCount(0);
  SetChild(0, Next);
}

void TNTXPageView::OpenAt(std::size_t p) {
  const std::size_t n = Count();
  const std::uint16_t spare = Slot(n + 1);  // checks that entries 0..n+1 lie in the page
  // Entries p..n move up by one: one move of the table's bytes.
  if (p <= n) std::memmove(p_.data() + 2 + 2 * (p + 1), p_.data() + 2 + 2 * p, 2 * (n + 1 - p));
  SetSlot(p, spare);
  SetCount(static_cast<std::uint16_t>(n + 1));
}

void TNTXPageView::CloseAt(std::size_t p) {
  const std::size_t m = g_->MaxItems;
  const std::uint16_t gone = Slot(p);
  // Entries p+1..MaxItems move down by one (Slot checks the last one lies in the page).
  if (p < m) {
    (void)Slot(m);
    std::memmove(p_.data() + 2 + 2 * p, p_.data() + 2 + 2 * (p + 1), 2 * (m - p));
  }
  SetSlot(m, gone);
  SetCount(static_cast<std::uint16_t>(Count() - 1));
}

void TNTXPageView::RotateDown(std::size_t k) {
  const std::size_t n = std::size_t{g_->MaxItems} + 1;
  (void)Slot(n - 1);  // checks that the whole table lies in the page
  k %= n;
  // The table's bytes rotated as a whole: entries k..n-1 first, then 0..k-1.
  std::uint8_t* table = p_.data() + 2;
  std::rotate(table, table + 2 * k, table + 2 * n);
}

void TNTXPageView::RotateUp(std::size_t k) {
  const std::size_t n = std::size_t{g_->MaxItems} + 1;
  RotateDown(n - (k % n));
}

void TNTXPageView::PutItem(std::size_t i, std::uint32_t Child, std::uint32_t RecNo,
                           std::span<const std::uint8_t> Key) {
  // The slot looked up once; the item's bytes checked to lie in the page as a whole.
  const std::size_t slot = Slot(i);
  qd::CheckByteRange(p_.size(), slot, g_->ItemSize);
  const auto item = p_.subspan(slot, g_->ItemSize);
  StoreLE<std::uint32_t>(item, 0, Child);
  StoreLE<std::uint32_t>(item, 4, RecNo);
  auto dst = item.subspan(8, g_->KeySize);
  const std::size_t n = std::min(dst.size(), Key.size());
  std::memcpy(dst.data(), Key.data(), n);
  std::fill(dst.begin() + static_cast<std::ptrdiff_t>(n), dst.end(), std::uint8_t{' '});
}

const char* TNTXPageView::Check(std::uint32_t FileEnd) const {
  const std::size_t n = Count();
  if (n > g_->MaxItems) return "item count above the page maximum";
  const std::size_t lo = 2u * g_->MaxItems + 4u;
  // The table must be a permutation of the slots: two entries on one slot, or one between
  // slots, would let a change overwrite a live item.
  std::bitset<kPageSize> seen;
  for (std::size_t i = 0; i <= g_->MaxItems; ++i) {
    const std::size_t s = Slot(i);
    if (s < lo || s + g_->ItemSize > kPageSize) return "offset table outside the page";
    const std::size_t slot = (s - lo) / g_->ItemSize;
    if ((s - lo) % g_->ItemSize != 0 || slot > g_->MaxItems || seen.test(slot))
      return "offset table not a permutation of the slots";
    seen.set(slot);
  }
  for (std::size_t i = 0; i <= n; ++i) {
    const std::uint32_t c = Child(i);
    if (c != 0 && (c % kPageSize != 0 || c < kPageSize || !PageEndsBy(c, FileEnd)))
      return "child page outside the file";
  }
  return nullptr;
}

AnsiString ReadHeaderText(std::span<const std::uint8_t> Header, std::size_t Offset,
                          std::size_t MaxLen) {
  AnsiString s;
  for (std::size_t i = 0; i < MaxLen && Offset + i < Header.size(); ++i) {
    const std::uint8_t c = Header[Offset + i];
    if (c == 0) break;
    if (c < 32) return {};
    s += static_cast<char>(c);
  }
  return s;
}

void WriteHeaderText(std::span<std::uint8_t> Header, std::size_t Offset, std::size_t FieldLen,
                     const AnsiString& Text) {
  if (Text.size() >= FieldLen || Offset + FieldLen > Header.size()) qd::ThrowRangeError();
  auto field = Header.subspan(Offset, FieldLen);
  std::fill(field.begin(), field.end(), std::uint8_t{0});
  std::copy(Text.begin(), Text.end(), field.begin());
}

TGeometry CheckNewIndexHeader(const char* Who, const TIndexAttributes& Attributes,
                              bool WidthKnown) {
  const AnsiString& KeyExpression = Attributes.KeyExpression;
  const AnsiString& ForExpression = Attributes.ForExpression;
  const auto fits = [Who](const AnsiString& Text, const char* What) {
    if (Text.size() >= kExprField)
      throw Exception(AnsiString(Who) + ": " + What + " expression is longer than " +
                      IntToStr(static_cast<int>(kExprField - 1)) + " characters");
  };
  fits(KeyExpression, "Key");
  fits(ForExpression, "FOR");
  if (!WidthKnown)
    throw Exception(AnsiString(Who) + ": Key expression \"" + KeyExpression +
                    "\" has no fixed width");
  // A page holds no item of a key over 1012 bytes, and never just one.
  const TGeometry g = GeometryForKeySize(Attributes.KeySize);
  if (Attributes.KeySize == 0 || g.MaxItems < 2)
    throw Exception(AnsiString(Who) + ": A key of " + IntToStr(Attributes.KeySize) +
                    " bytes does not fit an NTX page");
  return g;
}

void RaiseDamaged(const AnsiString& FileName, const char* What) {
  throw Exception("TQdNTXIndex: NTX file \"" + FileName + "\" is damaged or unreadable (" + What +
                  ")");
}

void RaiseWriteError(const AnsiString& FileName) {
  throw Exception("TQdNTXIndex: Can not write NTX file \"" + FileName + "\"");
}

void WriteExact(TProxyStream& Stream, std::uint32_t Offset, std::span<const std::uint8_t> Data,
                const AnsiString& FileName) {
  const auto size = static_cast<std::int32_t>(Data.size());
  if (Stream.Seek(Offset, 0) != Offset || Stream.Write(Data.data(), size) != size)
    RaiseWriteError(FileName);
}

}  // namespace qd::ntx

using namespace qd::ntx;

// ---- order -------------------------------------------------------------------------------

TQdNTXOrder::TQdNTXOrder(TCollection* Collection) : TQdDBFOrder(Collection) {
  if (Collection != nullptr && Collection->Count() > 0)
    throw Exception("TQdNTXOrder.Create: NTX bag can not content more then one order!");
}

bool TQdNTXOrder::CreateOrder() {
  TQdDBFIndexBag* bag = Bag();
  if (bag == nullptr) return false;
  TQdDBFIndexHost* host = Host();
  TProxyStream* stream = bag->Stream();
  TQdDBFExprParser parser(host != nullptr ? host->HostDataSet() : nullptr);
  parser.SetKeyMode(true);

  auto h = Header();
  std::fill(h.begin(), h.end(), std::uint8_t{0});
  qd::StoreLE<std::uint16_t>(h, hVersion, 1);
  qd::StoreLE<std::uint32_t>(h, hRoot, kPageSize);
  qd::StoreLE<std::uint32_t>(h, hFreeList, 0);

  TIndexAttributes attr;
  if (OnCreateIndex) {
    OnCreateIndex(this, attr);
  } else {
    parser.ParseIndexText(KeyExpresion(), {}, ExtendedSyntax);
    AnsiString key;
    if (OnEvaluteKey)
      OnEvaluteKey(this, key);
    else
      parser.EvaluateKey(key);
    attr.KeySize = qd::CheckedCast<std::uint16_t>(key.size());
    attr.KeyDec = qd::CheckedCast<std::uint16_t>(parser.KeyDecimals());
    attr.KeyExpression = KeyExpresion();
    attr.ForExpression = ForExpresion();
  }
  const TGeometry g = CheckNewIndexHeader("TQdNTXOrder.CreateOrder", attr,
                                          OnCreateIndex || OnEvaluteKey || parser.KeyWidthKnown());
  qd::StoreLE<std::uint16_t>(h, hSignature,
                             SignatureFor(ClipperVer(), !attr.ForExpression.empty()));
  qd::StoreLE<std::uint16_t>(h, hKeySize, g.KeySize);
  qd::StoreLE<std::uint16_t>(h, hKeyDec, attr.KeyDec);
  WriteHeaderText(h, hKeyExpr, kExprField, attr.KeyExpression);
  WriteHeaderText(h, hForExpr, kExprField, attr.ForExpression);
  qd::StoreLE<std::uint16_t>(h, hItemSize, g.ItemSize);
  qd::StoreLE<std::uint16_t>(h, hMaxItems, g.MaxItems);
  qd::StoreLE<std::uint16_t>(h, hHalf, g.Half);
  h[hUnique] = Unique() ? 1 : 0;
  h[hDescend] = Desc() ? 1 : 0;
  // The order name runs to the end of the header; an over-long one is cut.
  const std::size_t nameField = h.size() - hOrderName;
  WriteHeaderText(h, hOrderName, nameField, Name().substr(0, nameField - 1));

  const AnsiString& file = bag->IndexFileName();
  WriteExact(*stream, 0, h, file);
  std::array<std::uint8_t, kPageSize> root{};
  TNTXPageView(root, g).InitFresh();
  // Pages are read through the table's cipher, so the root is written through it too.
  if (host != nullptr && host->HostCryptActive())
    host->HostEncrypt(kPageSize, root.data(), static_cast<std::int32_t>(root.size()));
  WriteExact(*stream, kPageSize, root, file);
  if (!stream->SetEndOfFile()) RaiseWriteError(file);
  return true;
}
