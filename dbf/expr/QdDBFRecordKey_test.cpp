// TQdRecordKeyPlan: fields placed in a record image merge into runs when adjacent, and the key
// written from an image is each field's bytes in key order, cut at the field's first zero
// byte and filled with blanks from there, with the hash of the key's first four bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "dbf/expr/QdDBFRecordKey.h"

namespace {

// The key the field reads make: each field's text up to its first zero byte, filled with
// blanks to the field's width.
std::string ReferenceKey(const std::string& Record,
                         const std::vector<std::pair<std::size_t, std::size_t>>& Fields) {
  std::string key;
  for (const auto& [offset, width] : Fields) {
    std::string text = Record.substr(offset, width);
    text = text.substr(0, text.find('\0'));
    text.resize(width, ' ');
    key += text;
  }
  return key;
}

std::int32_t ReferenceHash(const std::string& Key) {
  std::uint32_t h = 0;
  for (std::size_t i = 0; i < 4; ++i)
    h = (h << 8) | (i < Key.size() ? static_cast<unsigned char>(Key[i]) : 0u);
  return static_cast<std::int32_t>(h);
}

}  // namespace

TEST(QdRecordKeyPlan, KeysAreTheFieldsBytesCutAtTheirFirstZeroByte) {
  // A record of 60 bytes: a deletion flag, then fields of every width class (short of a word,
  // one or two words, longer).
  std::string record = " ";
  record += "05231";                                       // 1: 5
  record += "1000000001";                                  // 6: 10
  record += "1   ";                                        // 16: 4
  record += "a note that is longer";                       // 20: 21
  record += "SP";                                          // 41: 2
  record += std::string("\xC9t\xE9\x80\xFF\xA0\xFE\x7F", 8);  // 43: 8
  record += std::string("ab\0cd\0ef\0", 9);                // 51: 9
  ASSERT_EQ(record.size(), 60u);
  using Fields = std::vector<std::pair<std::size_t, std::size_t>>;
  const struct {
    Fields fields;
    std::vector<TQdRecordKeyRun> runs;
  } rows[] = {
      {{{6, 10}, {16, 4}}, {{6, 14}}},                        // adjacent: one run
      {{{16, 4}, {6, 10}}, {{16, 4}, {6, 10}}},               // the other order: two
      {{{1, 5}, {16, 4}}, {{1, 5}, {16, 4}}},                 // a gap between
      {{{1, 5}, {6, 10}, {16, 4}}, {{1, 19}}},
      {{{1, 5}, {1, 5}}, {{1, 5}, {1, 5}}},                   // the same field twice
      {{{6, 10}}, {{6, 10}}},
      {{{20, 21}}, {{20, 21}}},                               // longer than two words
      {{{20, 21}, {41, 2}, {43, 8}}, {{20, 31}}},
      {{{41, 2}}, {{41, 2}}},                                 // shorter than a word
      {{{43, 8}, {51, 9}}, {{43, 17}}},                       // high bytes, zero bytes
      {{{51, 9}, {1, 5}}, {{51, 9}, {1, 5}}},
      {{{51, 3}}, {{51, 3}}},                                 // a key shorter than its hash
      {{{53, 1}}, {{53, 1}}},                                 // a zero byte alone
  };
  for (const auto& r : rows) {
    TQdRecordKeyPlan plan;
    std::size_t end = 0;
    for (const auto& [offset, width] : r.fields) {
      plan.AddField(offset, width);
      end = std::max(end, offset + width);
    }
    const std::string expected = ReferenceKey(record, r.fields);
    SCOPED_TRACE(expected);
    EXPECT_EQ(std::vector<TQdRecordKeyRun>(plan.Runs().begin(), plan.Runs().end()), r.runs);
    EXPECT_EQ(plan.KeySize(), expected.size());
    EXPECT_EQ(plan.RecordEnd(), end);
    // The key is written over whatever the buffer held before.
    std::string key(plan.KeySize(), '\0');
    const std::int32_t hash =
        plan.Write(reinterpret_cast<const std::uint8_t*>(record.data()), key.data());
    EXPECT_EQ(key, expected);
    EXPECT_EQ(hash, ReferenceHash(expected));
  }
}
