// Collation weights, written down from the public code-page charts of each OEM code page.
//
// A Latin table is built from a list of letters with diacritics, each placed right after its
// base letter: bytes 0..64 keep their values, then 'A'..'Z' with their insertions, "[\]^_`",
// 'a'..'z' with theirs, "{|}~" and 127, then an optional run of letters of another script,
// then every remaining byte in ascending order (so 255 stays last). The Russian table of the
// 5.01 release orders Latin letters first and moves the digits after the Cyrillic letters.
#include "dbf/index/QdDBFCollate.h"

#include <array>
#include <initializer_list>
#include <vector>

namespace {

using TTable = std::array<std::uint8_t, 256>;

// One insertion: Byte is placed straight after the letter Base. Entries that share a Base keep
// their order in the list, so the list also ranks the accented forms of one letter.
struct TInsert {
  char Base;
  std::uint8_t Byte;
};

// Collects bytes in sort order and then turns that order into a weight table. The position of a
// byte in order_ is its weight, so the sequence of the Add calls is the whole definition of a
// collation.
class TOrderBuilder {
 public:
  // The first placement of a byte wins; a later one, or a value outside 0..255, is ignored. This
  // lets callers add overlapping ranges, and lets Finish add the full range without moving what is
  // already placed.
  void Add(int b) {
    if (b < 0 || b > 255 || used_[b]) return;
    used_[b] = true;
    order_.push_back(static_cast<std::uint8_t>(b));
  }
  void AddRange(int from, int to) {
    for (int b = from; b <= to; ++b) Add(b);
  }
  // Scans the whole insertion list once for each letter, so entries for different letters may
  // stand in any order. An entry whose Base lies outside from..to is not placed here; its byte
  // then falls into the remainder that Finish appends.
  void AddLetters(char from, char to, std::initializer_list<TInsert> inserts) {
    for (char c = from; c <= to; ++c) {
      Add(static_cast<unsigned char>(c));
      for (const TInsert& i : inserts)
        if (i.Base == c) Add(i.Byte);
    }
  }
  void AddBytes(std::initializer_list<int> bytes) {
    for (int b : bytes) Add(b);
  }
  // Call it last: bytes added afterwards do not reach the returned table.
  TTable Finish() {
    // After this order_ holds each of the 256 bytes exactly once, which makes the table a
    // permutation and keeps the largest weight at 255, within a byte.
    AddRange(0, 255);
    TTable t{};
    // Inverts the list: order_ maps weight to byte, the table maps byte to weight. If order_[66]
    // is 0x8E, then t[0x8E] becomes 66.
    for (std::size_t w = 0; w < order_.size(); ++w) t[order_[w]] = static_cast<std::uint8_t>(w);
    return t;
  }

 private:
  // Marks the bytes already in order_, which keeps that list free of duplicates.
  std::array<bool, 256> used_{};
  std::vector<std::uint8_t> order_;
};

// Each insertion pushes everything after it up by one. With the German lists 'A' is 65, 0x8E is 66
// and 'B' is 67; 'Z' is 65 + 25 + 3 = 93, the six bytes from '[' take 94..99, and 'a' starts at
// 100.
TTable Latin(std::initializer_list<TInsert> upper, std::initializer_list<TInsert> lower,
             std::initializer_list<int> script = {}) {
  TOrderBuilder b;
  b.AddRange(0, 64);
  b.AddLetters('A', 'Z', upper);
  b.AddRange(91, 96);
  b.AddLetters('a', 'z', lower);
  b.AddRange(123, 127);
  // Script letters come before the remaining bytes are filled in, so they sort ahead of
  // box-drawing and other symbols whatever their byte values are.
  b.AddBytes(script);
  return b.Finish();
}

// The weights follow from the run lengths: 48 bytes, then 7, then one put 'A' at 56, 'Z' at 81 and
// 'a' at 82. The Cyrillic capitals start at 114.
TTable Russian866() {
  TOrderBuilder b;
  b.AddRange(0, 47);
  // Skips 48..57, the digits, which must not be placed yet: once added, a byte cannot be moved by
  // the later call.
  b.AddRange(58, 64);
  b.Add(96);
  b.AddLetters('A', 'Z', {});
  b.AddLetters('a', 'z', {});
  b.AddRange(91, 95);
  b.Add(123);
  // Upper case: А..Е, Ё, Ж..Я; lower case: а..е, ё, ж..я.
  b.AddRange(0x80, 0x85);
  // 0xF0 lies far from the other capitals in the code page, so the run is split to give it weight
  // 120, between 0x85 at 119 and 0x86 at 121.
  b.Add(0xF0);
  b.AddRange(0x86, 0x9F);
  b.AddRange(0xA0, 0xA5);
  b.Add(0xF1);
  b.AddRange(0xA6, 0xAF);
  // The lower case letters occupy two separate runs in this code page; 0xB0..0xDF between them are
  // box-drawing characters and are left for Finish.
  b.AddRange(0xE0, 0xEF);
  // The digits get weights 180..189 here, after 0xEF at 179.
  b.AddRange(48, 57);
  return b.Finish();
}

// Code page 437: Western European letters.
TTable German437() {
  return Latin({{'A', 0x8E}, {'O', 0x99}, {'U', 0x9A}},
               {{'a', 0x84}, {'o', 0x94}, {'s', 0xE1}, {'u', 0x81}});
}
// Three forms of 'a' share one base, so their listed order decides: 0x85, then 0x83, then 0x84.
// Sorting these entries by byte value would change the collation.
TTable French437() {
  return Latin({{'C', 0x80}, {'E', 0x90}}, {{'a', 0x85},
                                            {'a', 0x83},
                                            {'a', 0x84},
                                            {'c', 0x87},
                                            {'e', 0x82},
                                            {'e', 0x8A},
                                            {'e', 0x88},
                                            {'e', 0x89},
                                            {'i', 0x8C},
                                            {'i', 0x8B},
                                            {'o', 0x93},
                                            {'o', 0x94},
                                            {'u', 0x97},
                                            {'u', 0x96},
                                            {'u', 0x81},
                                            {'y', 0x98}});
}
// Upper case N has weight 79 because the insertion after 'E' shifts it by one; 0xA5 follows with
// 80 and 'O' with 81.
TTable Spanish437() {
  return Latin(
      {{'E', 0x90}, {'N', 0xA5}, {'U', 0x9A}},
      {{'a', 0xA0}, {'e', 0x82}, {'i', 0xA1}, {'n', 0xA4}, {'o', 0xA2}, {'u', 0xA3}, {'u', 0x81}});
}
TTable Italian437() {
  return Latin({{'E', 0x90}},
               {{'a', 0x85}, {'e', 0x82}, {'e', 0x8A}, {'i', 0x8D}, {'o', 0x95}, {'u', 0x97}});
}
// The same insertions as the Finnish table plus 0x90 and 0x82 after 'E' and 'e'. Those two bytes
// therefore sort with the letters here but among the remaining bytes there.
TTable Swedish437() {
  return Latin({{'A', 0x8F}, {'A', 0x8E}, {'E', 0x90}, {'O', 0x99}, {'U', 0x9A}},
               {{'a', 0x86}, {'a', 0x84}, {'e', 0x82}, {'o', 0x94}, {'u', 0x81}});
}
// The identity table: keys compare by plain byte value, so accented letters sort after all of
// ASCII instead of beside their base letters.
TTable Portuguese() {
  TTable t{};
  for (int i = 0; i < 256; ++i) t[i] = static_cast<std::uint8_t>(i);
  return t;
}
// Code page 865: Æ, Ø and Å.
TTable Nordic865() {
  return Latin({{'A', 0x92}, {'A', 0x8F}, {'O', 0x9D}, {'O', 0x99}, {'U', 0x9A}},
               {{'a', 0x91}, {'a', 0x86}, {'o', 0x9B}, {'o', 0x94}, {'u', 0x81}});
}
TTable Finnish437() {
  return Latin({{'A', 0x8F}, {'A', 0x8E}, {'O', 0x99}, {'U', 0x9A}},
               {{'a', 0x86}, {'a', 0x84}, {'o', 0x94}, {'u', 0x81}});
}
TTable Dutch437() {
  return Latin({{'E', 0x90}}, {{'e', 0x82}, {'e', 0x89}, {'i', 0x8B}, {'y', 0x98}});
}
// Code page 737: Greek letters, each accented one after its base.
TTable Greek437() {
  return Latin({}, {},
               {0x80, 0xEA, 0x81, 0x82, 0x83, 0x84, 0xEB, 0x85, 0x86, 0xEC, 0x87, 0x88, 0xED,
                0x89, 0x8A, 0x8B, 0x8C, 0x8D, 0x8E, 0xEE, 0x8F, 0x90, 0x91, 0x92, 0x93, 0xEF,
                0x94, 0x95, 0x96, 0x97, 0xF0, 0x98, 0xE1, 0x99, 0x9A, 0x9B, 0x9C, 0xE2, 0x9D,
                0x9E, 0xE3, 0x9F, 0xA0, 0xE5, 0xE4, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xE6,
                0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xE7, 0xE8, 0xAD, 0xAE, 0xAF, 0xE0, 0xE9});
}
// Code page 851: Greek letters spread between the box-drawing characters.
TTable Greek851() {
  return Latin({}, {}, {0xA4, 0x86, 0xA5, 0xA6, 0xA7, 0xA8, 0x8D, 0xA9, 0xAA, 0x8E, 0xAC, 0xAD,
                        0x8F, 0xB5, 0xB6, 0xB7, 0xB8, 0xBD, 0xBE, 0xC6, 0xC7, 0xCF, 0xD0, 0xD1,
                        0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0x9B, 0xD7, 0xD8, 0xDD, 0xDE, 0x9C, 0xE0,
                        0xE1, 0x9D, 0xE2, 0xE3, 0x9E, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA,
                        0xEB, 0xEC, 0xED, 0xEE, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6});
}
// Code page 850 with the Icelandic letters.
TTable Icelandic850() {
  return Latin({{'A', 0xB5},
                {'A', 0x92},
                {'D', 0xD1},
                {'E', 0x90},
                {'I', 0xD6},
                {'O', 0xE0},
                {'O', 0x99},
                {'U', 0xE9},
                {'Y', 0xED},
                {'Z', 0xE8}},
               {{'a', 0xA0},
                {'a', 0x91},
                {'d', 0xD0},
                {'e', 0x82},
                {'i', 0xA1},
                {'o', 0xA2},
                {'o', 0x94},
                {'u', 0xA3},
                {'y', 0xEC},
                {'z', 0xE7}});
}
// Code page 861.
TTable Icelandic861() {
  return Latin({{'A', 0xA4},
                {'A', 0x92},
                {'D', 0x8B},
                {'E', 0x90},
                {'I', 0xA5},
                {'O', 0xA6},
                {'O', 0x99},
                {'U', 0xA7},
                {'Y', 0x97},
                {'Z', 0x8D}},
               {{'a', 0xA0},
                {'a', 0x91},
                {'d', 0x8C},
                {'e', 0x82},
                {'i', 0xA1},
                {'o', 0xA2},
                {'o', 0x94},
                {'u', 0xA3},
                {'y', 0x98},
                {'z', 0x95}});
}
// Code page 852.
TTable Polish852() {
  return Latin({{'A', 0xA4},
                {'C', 0x8F},
                {'E', 0xA8},
                {'L', 0x9D},
                {'N', 0xE3},
                {'O', 0xE0},
                {'S', 0x97},
                {'Z', 0x8D},
                {'Z', 0xBD}},
               {{'a', 0xA5},
                {'c', 0x86},
                {'e', 0xA9},
                {'l', 0x88},
                {'n', 0xE4},
                {'o', 0xA2},
                {'s', 0x98},
                {'z', 0xAB},
                {'z', 0xBE}});
}
// The CWI code page: 437 with the Hungarian long umlauts.
TTable HungarianCWI() {
  return Latin({{'A', 0x8F},
                {'E', 0x90},
                {'I', 0x8D},
                {'O', 0x95},
                {'O', 0x99},
                {'O', 0xA7},
                {'U', 0x97},
                {'U', 0x9A},
                {'U', 0x98}},
               {{'a', 0xA0},
                {'e', 0x82},
                {'i', 0xA1},
                {'o', 0xA2},
                {'o', 0x94},
                {'o', 0x93},
                {'u', 0xA3},
                {'u', 0x81},
                {'u', 0x96}});
}
// Places the same letters in the same order as the CWI table, only under the byte values of code
// page 852. The plain ASCII letters therefore have equal weights in both tables.
TTable Hungarian852() {
  return Latin({{'A', 0xB5},
                {'E', 0x90},
                {'I', 0xD6},
                {'O', 0xE0},
                {'O', 0x99},
                {'O', 0x8A},
                {'U', 0xE9},
                {'U', 0x9A},
                {'U', 0xEB}},
               {{'a', 0xA0},
                {'e', 0x82},
                {'i', 0xA1},
                {'o', 0xA2},
                {'o', 0x94},
                {'o', 0x8B},
                {'u', 0xA3},
                {'u', 0x81},
                {'u', 0xFB}});
}

// The slot number is the offset of the type from cltClipper501Rus, so this list must follow the
// order of the enumeration. Nordic865 fills two slots because two types share its order.
const std::array<TTable, 18>& Tables() {
  // A function-local static is initialised once even when several threads make the first call.
  static const std::array<TTable, 18> tables = {
      Russian866(), German437(),    French437(),    Spanish437(), Italian437(),   Swedish437(),
      Portuguese(), Nordic865(),    Finnish437(),   Dutch437(),   Nordic865(),    Greek437(),
      Greek851(),   Icelandic850(), Icelandic861(), Polish852(),  HungarianCWI(), Hungarian852()};
  return tables;
}

}  // namespace

// The range check must come before the subtraction, since a type below cltClipper501Rus would turn
// into a huge unsigned index. The pointer refers to the static array, so callers must not free it.
const std::uint8_t* QdCollationTable(TQdCollationTypes Type) {
  if (Type < cltClipper501Rus || Type > cltHungarian852Collation) return nullptr;
  return Tables()[static_cast<std::size_t>(Type - cltClipper501Rus)].data();
}
