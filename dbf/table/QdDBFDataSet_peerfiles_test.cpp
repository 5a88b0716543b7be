// Files that other xBase programs read as this engine does: NTX indexes walked by an
// independent reader (Debian's libdbd-xbase-perl) against this engine's
// walk, the signature of an index with a FOR condition, and record offsets that follow the
// lengths the descriptors store.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "dbf/index/QdDBFNTX.h"
#include "dbf/table/QdDBFDataSet.h"
#include "dbf/table/QdDBFDataSet_index_testing.h"
#include "dbf/table/QdDBFDataSet_testing.h"
#include "platform/rtl/Bytes.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Exceptions.h"

using namespace qdtest;

namespace {

using TEntry = std::pair<std::string, std::uint32_t>;

// Every entry of an open index in its order, through the engine's own walk.
std::vector<TEntry> EngineWalk(TQdNTXIndex* index) {
  std::vector<TEntry> out;
  for (auto r = index->First(); r == grOK; r = index->Next())
    out.emplace_back(index->GetCurrentKey(), index->GetCurrentRec());
  return out;
}

// The independent reader's walk of an NTX file: its keys read as text, one line per entry,
// the key, a tab and the record number.
std::vector<TEntry> PeerWalk(const std::string& file, const std::string& scratch) {
  const std::string out = scratch + ".peer";
  const std::string cmd =
      "perl -MXBase::Index -e '"
      "my $i = XBase::Index->new($ARGV[0], type => q(char)) or die XBase::Index->errstr;"
      "$i->prepare_select; while (my ($k, $v) = $i->fetch) { print qq($k\\t$v\\n) }' '" +
      file + "' > '" + out + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  const ByteVec bytes = ReadBytes(out);
  const std::string text(bytes.begin(), bytes.end());
  std::vector<TEntry> entries;
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(begin, end - begin);
    begin = end + 1;
    const std::size_t tab = line.rfind('\t');
    if (tab == std::string::npos || tab + 1 == line.size()) {
      ADD_FAILURE() << "a line of the reader without a record number: " << line;
      continue;
    }
    entries.emplace_back(line.substr(0, tab),
                         static_cast<std::uint32_t>(std::stoul(line.substr(tab + 1))));
  }
  return entries;
}

bool PeerReaderInstalled() { return std::system("perl -MXBase::Index -e 1 >/dev/null 2>&1") == 0; }

}  // namespace

// Indexes of every key kind, built and then kept up by appends, edits and deletes through the
// table, read by the independent reader in the order and with the record numbers this
// engine's walk gives.
TEST(PeerFiles, AnIndependentReaderWalksTheIndexesAsThisEngineDoes) {
  ASSERT_TRUE(PeerReaderInstalled()) << "the test command installs libdbd-xbase-perl";
  IndexedTable t;
  // NAME C(6), AMT N(8,2), DAY D; 40 records to start with.
  std::mt19937 rng(19);
  const auto name = [&] {
    std::string s;
    for (int i = 0; i < 6; ++i) s += static_cast<char>('A' + rng() % 4);
    return s;
  };
  const auto amount = [&] {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%8.2f", (static_cast<int>(rng() % 200000) - 100000) / 100.0);
    return std::string(buf);
  };
  const auto day = [&] {
    char buf[16];
    std::snprintf(buf, sizeof buf, "2024%02u%02u", static_cast<unsigned>(1 + rng() % 12),
                  static_cast<unsigned>(1 + rng() % 28));
    return std::string(buf);
  };
  std::vector<std::string> records;
  for (int i = 0; i < 40; ++i) records.push_back(" " + name() + amount() + day());
  t.Open({Desc32("NAME", 'C', 6), Desc32("AMT", 'N', 8, 2), Desc32("DAY", 'D', 8)}, records,
         "t.dbf", 2);

  const struct {
    const char* name;
    const char* key;
    bool unique;
    bool desc;
  } kinds[] = {
      {"BYNAME", "NAME", false, false}, {"BYAMT", "AMT", false, false},
      {"BYDAY", "DAY", false, false},   {"UNIQ", "NAME", true, false},
      {"DESC", "NAME+DTOS(DAY)", false, true},
  };
  std::vector<TQdNTXIndex*> indexes;
  for (const auto& k : kinds) {
    auto* index = static_cast<TQdNTXIndex*>(t.table.Indexes()->Add(k.name));
    index->SetKeyExpresion(k.key);
    index->SetUnique(k.unique);
    index->SetDesc(k.desc);
    index->SetNTXFileName(t.dir.Path(std::string(k.name) + ".ntx"));
    index->SetCreateNow(true);
    indexes.push_back(index);
  }
  for (int n = 0; n < 300; ++n) {
    switch (rng() % 3) {
      case 0:
        t.table.Append();
        t.table.FieldByName("NAME")->SetAsString(name());
        t.table.FieldByName("AMT")->SetAsFloat(std::stod(amount()));
        t.table.FieldByName("DAY")->SetAsDateTime(
            EncodeDate(2024, 1 + static_cast<int>(rng() % 12), 1 + static_cast<int>(rng() % 28)));
        t.table.Post();
        break;
      case 1:
        t.table.SetRecNo(1 + static_cast<int>(rng() % t.table.RecordCount()));
        t.table.Edit();
        t.table.FieldByName("NAME")->SetAsString(name());
        t.table.FieldByName("AMT")->SetAsFloat(std::stod(amount()));
        t.table.Post();
        break;
      default:
        t.table.SetRecNo(1 + static_cast<int>(rng() % t.table.RecordCount()));
        t.table.Delete();
        break;
    }
  }
  for (std::size_t i = 0; i < indexes.size(); ++i) {
    SCOPED_TRACE(kinds[i].name);
    const std::vector<TEntry> engine = EngineWalk(indexes[i]);
    ASSERT_GT(engine.size(), 40u);
    const std::vector<TEntry> peer = PeerWalk(indexes[i]->NTXFileName(), t.dir.Path(kinds[i].name));
    EXPECT_EQ(peer.size(), engine.size());
    // The first entry where the two walks part, for a readable failure.
    const auto [p, e] = std::mismatch(peer.begin(), peer.end(), engine.begin(), engine.end());
    if (p != peer.end() || e != engine.end())
      ADD_FAILURE() << "the walks part at entry " << (p - peer.begin()) << ": reader "
                    << (p != peer.end() ? p->first + " " + std::to_string(p->second) : "(end)")
                    << ", engine "
                    << (e != engine.end() ? e->first + " " + std::to_string(e->second) : "(end)");
  }
}

// The header of an index built with a FOR condition, worked out from the format: signature 7
// (bit 0: there is a condition), version 1, root at 1024, no free page, item size 12, key
// size 4, no decimals, 72 items a page and half of them; the key and the condition as texts.
TEST(PeerFiles, AnIndexWithAForConditionIsWrittenWithSignatureSeven) {
  const auto head = [](std::uint8_t Signature) {
    return ByteVec{Signature, 0, 1, 0, 0, 4, 0, 0, 0, 0, 0, 0, 12, 0, 4, 0, 0, 0, 72, 0, 36, 0};
  };
  const struct {
    TCLIPPER_VERSION version;
    const char* for_expr;
    std::uint8_t signature;
  } rows[] = {{v500, "FLAG", 7}, {v501, "FLAG", 7}, {v501, "", 6}, {v520, "", 7}};
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.version) + " FOR '" + r.for_expr + "'");
    IndexedTable t;
    t.Open({Desc32("NAME", 'C', 4), Desc32("FLAG", 'L', 1)}, {" ABCDT", " WXYZF"});
    auto* index = static_cast<TQdNTXIndex*>(t.table.Indexes()->Add("N"));
    index->SetKeyExpresion("NAME");
    index->SetForExpresion(r.for_expr);
    index->SetClipperVer(r.version);
    index->SetNTXFileName(t.dir.Path("n.ntx"));
    qd::ntx::BuildIndex(*index, false, qd::ntx::kPreSorterBlockSize, false);
    const ByteVec b = ReadBytes(t.dir.Path("n.ntx"));
    ASSERT_GE(b.size(), 2048u);
    EXPECT_EQ(ByteVec(b.begin(), b.begin() + 22), head(r.signature));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[22])), "NAME");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[282])), r.for_expr);
    // Read back, it keeps its condition: only the record it admits is in it.
    EXPECT_EQ(EngineWalk(index).size(), *r.for_expr ? 1u : 2u);
  }
  // Signature 6 with a condition, as earlier files of this engine have it, still opens.
  IndexedTable t;
  t.Open({Desc32("NAME", 'C', 4), Desc32("FLAG", 'L', 1)}, {" ABCDT", " WXYZF"});
  TQdNTXIndex* index = t.Build("N", "NAME", false, "FLAG");
  index->Close();
  ByteVec b = ReadBytes(t.dir.Path("N.ntx"));
  b[0] = 6;
  WriteBytes(t.dir.Path("N.ntx"), b);
  index->Open();
  EXPECT_EQ(EngineWalk(index), (std::vector<TEntry>{{"ABCD", 1}}));
}

// Record offsets follow the lengths the descriptors store. Each table holds a field of the
// type under test first, then AMT N(4,2) and DAY D, in one record whose later fields say
// 1.50 and 2024-05-17; a length the type cannot have is refused as damage.
TEST(PeerFiles, RecordOffsetsFollowTheLengthsInTheDescriptors) {
  const struct {
    const char* name;
    std::uint8_t version;
    ByteVec first;
    std::string bytes;     // the first field's bytes in the record
    const char* refused;   // the damage named, or nullptr when the table reads
  } rows[] = {
      {"a Visual FoxPro memo of 10 bytes is text digits", 0x30, Desc32("M", 'M', 10),
       "          ", nullptr},
      {"a Visual FoxPro memo of 4 bytes", 0x30, Desc32("M", 'M', 4), std::string(4, '\0'),
       nullptr},
      {"a dBASE memo of 4 bytes", 0x83, Desc32("M", 'M', 4), std::string(4, '\0'), nullptr},
      {"a Visual FoxPro general field of 10 bytes", 0x30, Desc32("G", 'G', 10), "          ",
       nullptr},
      {"a time stamp of length 0 is 8 bytes", 0x30, Desc32("T", 'T', 0), std::string(8, '\0'),
       nullptr},
      {"an integer of length 0 is 4 bytes", 0x30, Desc32("I", 'I', 0), std::string(4, '\0'),
       nullptr},
      {"a memo of 7 bytes", 0x30, Desc32("M", 'M', 7), std::string(7, ' '),
       "field \"M\" of type M has length 7"},
      {"a date of 10 bytes", 0x03, Desc32("D", 'D', 10), std::string(10, ' '),
       "field \"D\" of type D has length 10"},
      {"a logical of 2 bytes", 0x03, Desc32("L", 'L', 2), "T ",
       "field \"L\" of type L has length 2"},
      {"a currency of 10 bytes", 0x30, Desc32("Y", 'Y', 10, 4), std::string(10, '\0'),
       "field \"Y\" of type Y has length 10"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    ScratchFolder dir;
    TableImage image;
    image.Version = r.version;
    image.Descriptors = {r.first, Desc32("AMT", 'N', 4, 2), Desc32("DAY", 'D', 8)};
    image.Records = {" " + r.bytes + "1.50" + "20240517"};
    WriteBytes(dir.Path("t.dbf"), image.Build());
    TQdSmartDBF t(nullptr);
    t.SetDBFFileName(dir.Path("t.dbf"));
    const std::string message = MessageOf([&] { t.Open(); });
    if (r.refused != nullptr) {
      EXPECT_EQ(message, "TQdSmartDBF.InternalOpen: File \"" + dir.Path("t.dbf") +
                             "\" is damaged: " + r.refused);
      continue;
    }
    ASSERT_EQ(message, "(no exception)");
    EXPECT_DOUBLE_EQ(t.FieldByName("AMT")->AsFloat(), 1.5);
    EXPECT_DOUBLE_EQ(t.FieldByName("DAY")->AsDateTime(), EncodeDate(2024, 5, 17));
    t.Close();
  }
}
