// Seeking by key and positioning: the core seek with the table's acceptance test, the plain
// search, the last-key search of ranges, seeks from field values, and making a record the
// current entry. Every seek holds the file lock for its whole walk.
#include <algorithm>
#include <array>
#include <limits>
#include <string_view>

#include "dbf/expr/QdDBFParser.h"
#include "dbf/index/QdDBFNTX.h"

using namespace qd::ntx;

namespace {

// Releases the lock that a seek took, also when the walk raises.
struct TSeekLock {
  TQdNTXIndex& index;
  ~TSeekLock() { index.FUnLock(); }
};

// The key parser's partial-key mode for the span of one key build.
struct TPartialMode {
  TQdDBFExprParser& parser;
  TPartialMode(TQdDBFExprParser& p, bool on) : parser(p) { parser.SetPartialKey(on); }
  ~TPartialMode() { parser.SetPartialKey(false); }
};

constexpr std::uint32_t kAfterEveryRecord = std::numeric_limits<std::uint32_t>::max();

}  // namespace

std::uint32_t TQdNTXIndex::SeekKey(const AnsiString& Key, bool PartialKey, bool SoftSeek,
                                   std::uint32_t RecNo) {
  TQdDBFIndexHost* host = Host();
  if (!IsOpen() || host == nullptr || !host->HostActive() || !FLock()) return 0;
  TSeekLock unlock{*this};
  CheckHeaderVersion();
  const std::size_t len = std::min<std::size_t>(Key.size(), geom_.KeySize);
  if (!PartialKey && !SoftSeek && len < geom_.KeySize) return 0;
  // An empty partial key is the prefix of every key (a length of 0 would otherwise stand
  // for the whole key size): the walk starts at the first entry.
  const bool everyKey = PartialKey && len == 0;
  // Entries sharing a short prefix are not in record order, so no search on (prefix, record)
  // finds RecNo among them: start at the prefix's first entry and walk to it in index order.
  bool toRecNo = (len != 0 || everyKey) && len < geom_.KeySize && RecNo != 0;
  TPath path;
  std::vector<std::uint8_t> key;
  std::size_t steps = 0;
  for (bool more = everyKey ? DescendFirst(path, Root())
                            : SeekAfter(path, AsBytes(Key), len, toRecNo ? 0 : RecNo, false);
       more; more = StepForward(path)) {
    if (++steps > WalkLimit()) Damaged("tree walk does not end (shared pages)");
    std::uint32_t rec = 0;
    EntryAt(path, rec, &key);
    const bool match = everyKey || CompareKeys(AsBytes(Key), key, len) == 0;
    if (toRecNo) {
      if (match && rec < RecNo) continue;
      toRecNo = false;
    }
    if (!match && !SoftSeek) return 0;
    if (host->HostRecordAccepted(rec)) return rec;
  }
  return 0;
}

bool TQdNTXIndex::SearchKey(const AnsiString& Key, bool SoftSeek) {
  seek_found_ = false;
  if (!IsOpen() || !FLock()) return false;
  TSeekLock unlock{*this};
  CheckHeaderVersion();
  TPath path;
  std::vector<std::uint8_t> key;
  std::uint32_t rec = 0;
  if (SeekAfter(path, AsBytes(Key), 0, 0, false)) {
    EntryAt(path, rec, &key);
    const bool equal = CompareKeys(AsBytes(Key), key, 0) == 0;
    if (!equal && !SoftSeek) return false;
    seek_rec_ = rec;
    seek_key_.assign(key.begin(), key.end());
    seek_found_ = true;
    return equal;
  }
  // Every entry comes before Key: a soft search settles on the last one.
  if (SoftSeek && DescendLast(path, Root())) {
    EntryAt(path, rec, &key);
    seek_rec_ = rec;
    seek_key_.assign(key.begin(), key.end());
    seek_found_ = true;
  }
  return false;
}

bool TQdNTXIndex::SeekLastKey(const AnsiString& Key, bool SoftSeek) {
  seek_found_ = false;
  if (!IsOpen() || !FLock()) return false;
  TSeekLock unlock{*this};
  CheckHeaderVersion();
  const std::size_t len = std::min<std::size_t>(Key.size(), geom_.KeySize);
  TPath path;
  std::vector<std::uint8_t> key;
  std::uint32_t rec = 0;
  if (SeekBefore(path, AsBytes(Key), len, kAfterEveryRecord, true)) {
    EntryAt(path, rec, &key);
    if (CompareKeys(AsBytes(Key), key, len) == 0) {
      seek_rec_ = rec;
      seek_key_.assign(key.begin(), key.end());
      seek_found_ = true;
      return true;
    }
  }
  if (SoftSeek && SeekAfter(path, AsBytes(Key), len, kAfterEveryRecord, true)) {
    EntryAt(path, rec, &key);
    seek_rec_ = rec;
    seek_key_.assign(key.begin(), key.end());
    seek_found_ = true;
  }
  return false;
}

bool TQdNTXIndex::FindKey(const AnsiString& Key, bool SoftSeek) {
  return FindKeyPartial(Key, SoftSeek, false);
}

bool TQdNTXIndex::FindKeyPartial(const AnsiString& Key, bool SoftSeek, bool PartialKey) {
  const std::uint32_t rec = SeekKey(Key, PartialKey, SoftSeek, 0);
  if (rec == 0) return false;
  Host()->HostSetRecNo(rec);
  return true;
}

std::uint32_t TQdNTXIndex::FindKeyRecNo(const AnsiString& Key, bool SoftSeek, bool PartialKey) {
  return SeekKey(Key, PartialKey, SoftSeek, 0);
}

std::uint32_t TQdNTXIndex::SeekFields(const AnsiString& FieldNames, const Variant& Values,
                                      bool PartialKey) {
  TQdDBFExprParser* parser = KeyParser();
  // No names: the key's own, whose count and fields the parser keeps from seek to seek.
  const bool own = FieldNames.empty();
  int fieldCount = 0;
  const int n = own ? parser->CountOwnKeyFields() : parser->CountKeyFields(FieldNames, fieldCount);
  if (n == 0) return 0;
  const int supplied =
      VarIsArray(Values) ? VarArrayHighBound(Values) - VarArrayLowBound(Values) + 1 : 0;
  const bool partial = PartialKey || supplied < n;
  AnsiString key;
  {
    TPartialMode mode(*parser, partial);
    if (own)
      parser->EvaluateKeyFromOwnValues(Values, ' ', key);
    else
      parser->EvaluateKeyFromValues(FieldNames, Values, ' ', key);
  }
  if (parser->KeyOverflow()) return 0;
  return SeekKey(key, partial, false, 0);
}

std::uint32_t TQdNTXIndex::SeekFieldsConst(const AnsiString& FieldNames, TConstArray Values,
                                           bool PartialKey) {
  // Texts for a key naming no fields: a key of text fields joined by "+" is written from them
  // at once, as SeekFields would make it from their variants.
  constexpr std::size_t kTexts = 8;
  std::array<std::string_view, kTexts> texts;
  bool allTexts = FieldNames.empty() && !Values.empty() && Values.size() <= kTexts;
  for (std::size_t i = 0; allTexts && i < Values.size(); ++i) {
    if (const auto* text = std::get_if<AnsiString>(&Values[i].Value)) {
      texts[i] = *text;
    } else if (const auto* v = std::get_if<Variant>(&Values[i].Value); v && v->VarType() == varString) {
      texts[i] = v->RawString();
    } else {
      allTexts = false;
    }
  }
  if (allTexts) {
    AnsiString key;
    bool partial = false;
    const int n = KeyParser()->TextKeyFromOwnValues({texts.data(), Values.size()}, PartialKey, key, partial);
    if (n == 0) return 0;
    if (n > 0) return SeekKey(key, partial, false, 0);
  }
  return SeekFields(FieldNames, VarRecsToVariant(Values), PartialKey);
}

std::uint32_t TQdNTXIndex::SeekRecordKey(bool PartialKey) {
  TQdDBFExprParser* parser = KeyParser();
  AnsiString key;
  {
    TPartialMode mode(*parser, PartialKey);
    parser->EvaluateKey(key);
  }
  return SeekKey(key, PartialKey, false, 0);
}

// ---- positioning ---------------------------------------------------------------------------

bool TQdNTXIndex::SetToRecord() {
  cur_key_ = EvaluteKey();
  cur_rec_ = Host()->HostGetRecNo();
  return SetToKey(cur_key_, cur_rec_);
}

bool TQdNTXIndex::SetToRecNo(std::uint32_t RecNo) {
  cur_key_ = EvaluteKey();
  cur_rec_ = RecNo;
  return SetToKey(cur_key_, cur_rec_);
}

bool TQdNTXIndex::SetToKey(const AnsiString& Key, std::uint32_t RecNo) {
  cur_key_ = Key;
  cur_rec_ = RecNo;
  // Only a unique or FOR index may lack the record; confirm the entry there.
  if (!Unique() && !for_flag_) return true;
  SearchKey(cur_key_, true);
  if (!seek_found_) return false;
  const AnsiString found = FromFileForm(AsBytes(seek_key_));
  if (found != cur_key_) {
    cur_key_ = found;
    cur_rec_ = seek_rec_;
  }
  return true;
}

bool TQdNTXIndex::InRange() {
  AnsiString key;
  {
    TPartialMode mode(*KeyParser(), true);
    key = EvaluteKey();
  }
  return range_->InRange(key);
}

bool TQdNTXIndex::KeyInRange(const AnsiString& Key) { return range_->InRange(Key); }

bool TQdNTXRange::InRange(const AnsiString& Key) const {
  const std::size_t keySize = index_->Geometry().KeySize;
  const std::size_t n = std::min(hi_key_.size(), keySize);
  if (n == 0) return false;
  auto bytes = [](const AnsiString& s) {
    return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  };
  if (index_->RawCompare(bytes(hi_key_), bytes(Key), n) < 0) return false;
  const std::size_t m = std::min(lo_key_.size(), keySize);
  if (m > 0 && index_->RawCompare(bytes(lo_key_), bytes(Key), m) > 0) return false;
  return true;
}
