/*
 * Drives the field classes against an in-memory dataset and pins down what each one stores,
 * converts and refuses. Most tests share a fixture that opens the dataset and appends a record, so
 * values can be written at once; they go in through the typed setters and come back through the
 * typed getters, the native bytes or a variant. Small dataset subclasses replace the conversion or
 * translation step to show which of the two the fields call and when. The last tests need no open
 * dataset: a field without an owner, and the BCD record conversions.
 */
#include "platform/db/Fields.h"

#include <gtest/gtest.h>

#include <bit>

#include "platform/db/Bcd.h"
#include "platform/db/DataSet_testing.h"
#include "platform/rtl/FormatSettings.h"

namespace {

using qd::testing::MockDataSet;
using qd::testing::MockFieldDef;

// One open dataset with a field of every kind, in insert state.
class FieldValues : public ::testing::Test {
 protected:
  // Setters need an open dataset in an editing state, and Append gives a fresh record in which no
  // field has been written yet.
  void SetUp() override {
    ds.Open();
    ds.Append();
  }
  TField* F(const char* name) { return ds.FieldByName(name); }
  // The native bytes the engine received for a field.
  std::vector<std::uint8_t> Native(const char* name) {
    // The buffer has exactly DataSize bytes, the full native width including padding. The result
    // of GetData is not looked at, so a test writes the field before it asks for the bytes.
    std::vector<std::uint8_t> b(static_cast<std::size_t>(F(name)->DataSize()));
    F(name)->GetData(b);
    return b;
  }

  // Declared before the dataset, so the invariant separators are in force before any field exists
  // and are put back only after the dataset is gone. Expected texts such as "1.25" depend on it.
  TFormatSettingsGuard settings{InvariantFormatSettings()};
  MockDataSet ds{std::vector<MockFieldDef>{
      {"S", ftString, 5},      {"SI", ftSmallint},      {"I", ftInteger},   {"W", ftWord},
      {"AI", ftAutoInc},       {"F", ftFloat},          {"C", ftCurrency},  {"B", ftBCD, 2},
      {"L", ftBoolean},        {"D", ftDate},           {"T", ftTime},      {"DT", ftDateTime},
      {"LI", ftLargeint},      {"BY", ftBytes, 3},      {"VB", ftVarBytes, 4},
      {"BL", ftBlob},          {"M", ftMemo},           {"G", ftGraphic},   {"WS", ftWideString, 4},
      {"FC", ftFixedChar, 3},  {"NS", ftDataSet},       {"V", ftVariant, 4},
      {"SL", ftString, 64}}};
};

TEST_F(FieldValues, EachTypeGetsItsFieldClass) {
  const std::pair<const char*, const char*> cases[] = {
      {"S", "TStringField"},     {"SI", "TSmallintField"}, {"I", "TIntegerField"},
      {"W", "TWordField"},       {"AI", "TAutoIncField"},  {"F", "TFloatField"},
      {"C", "TCurrencyField"},   {"B", "TBCDField"},       {"L", "TBooleanField"},
      {"D", "TDateField"},       {"T", "TTimeField"},      {"DT", "TDateTimeField"},
      {"LI", "TLargeintField"},  {"BY", "TBytesField"},    {"VB", "TVarBytesField"},
      {"BL", "TBlobField"},      {"M", "TMemoField"},      {"G", "TGraphicField"},
      {"WS", "TWideStringField"}, {"FC", "TStringField"},  {"NS", "TDataSetField"},
      {"V", "TRawDataField"}};
  for (const auto& [name, cls] : cases) EXPECT_EQ(F(name)->ClassName(), cls) << name;
  // FC shares TStringField with S, so the class name alone cannot tell them apart; the data type
  // still must.
  EXPECT_EQ(F("FC")->DataType(), ftFixedChar);
  EXPECT_EQ(F("V")->DataType(), ftVariant);
  // Fixes the numeric value of the enumerator, which a reordering of the enum would change
  // unnoticed.
  EXPECT_EQ(static_cast<int>(F("LI")->DataType()), 25);
  EXPECT_EQ(F("S")->Size(), 5);
  // Size counts the characters and DataSize the bytes: 5 characters and a terminating zero make 6.
  EXPECT_EQ(F("S")->DataSize(), 6);
}

// Writes one value per row of a table, posts the record once, and only then checks the rows, so
// each value has to survive next to all the others.
TEST_F(FieldValues, RoundTripsThroughTheNativeBuffer) {
  struct Case {
    const char* field;
    std::function<void(TField*)> write;
    std::function<void(TField*)> check;
  };
  // The D row writes this day plus 0.75, which is 18:00, and expects the bare day back.
  const TDateTime day = EncodeDate(2023, 12, 31);
  const TDateTime time = EncodeTime(13, 45, 10, 500);
  // Rows name the field by text and take it as a parameter, so the lambdas capture nothing but the
  // two date values. SL has 64 characters and a terminator, 65 bytes in all, which is one past the
  // stack buffer.
  const Case cases[] = {
      {"S", [](TField* f) { f->SetAsString("abcdefg"); },
       [](TField* f) { EXPECT_EQ(f->AsString(), "abcde") << "cut to Size"; }},
      // Values up to 64 bytes are read in a buffer on the stack; this one needs the heap.
      {"SL", [](TField* f) { f->SetAsString(std::string(63, 'a') + "bc"); },
       [](TField* f) { EXPECT_EQ(f->AsString(), std::string(63, 'a') + "b"); }},
      {"SI", [](TField* f) { f->SetAsInteger(-32768); }, [](TField* f) { EXPECT_EQ(f->AsInteger(), -32768); }},
      {"I", [](TField* f) { f->SetAsInteger(2147483647); },
       [](TField* f) { EXPECT_EQ(f->AsString(), "2147483647"); }},
      {"W", [](TField* f) { f->SetAsInteger(65535); }, [](TField* f) { EXPECT_EQ(f->AsLargeInt(), 65535); }},
      {"AI", [](TField* f) { f->SetAsString("7"); }, [](TField* f) { EXPECT_EQ(f->AsInteger(), 7); }},
      {"F", [](TField* f) { f->SetAsFloat(1.25); }, [](TField* f) { EXPECT_EQ(f->AsString(), "1.25"); }},
      {"C", [](TField* f) { f->SetAsCurrency(Currency::FromScaled(123456)); },
       [](TField* f) { EXPECT_DOUBLE_EQ(f->AsFloat(), 12.3456); }},
      {"B", [](TField* f) { f->SetAsFloat(12.345); },
       [](TField* f) {
         // Currency is scaled by 10000, so 12.345 rounded to 12.35 reads as 123500.
         EXPECT_EQ(f->AsCurrency().Scaled(), 123500) << "rounded to the field's 2 decimals";
         EXPECT_EQ(f->AsString(), "12.35");
       }},
      {"L", [](TField* f) { f->SetAsBoolean(true); },
       [](TField* f) {
         EXPECT_TRUE(f->AsBoolean());
         EXPECT_EQ(f->AsString(), "True");
       }},
      {"D", [day](TField* f) { f->SetAsDateTime(day + 0.75); },
       [day](TField* f) { EXPECT_EQ(f->AsDateTime(), day) << "a date keeps no time"; }},
      {"T", [time](TField* f) { f->SetAsDateTime(time); },
       [time](TField* f) { EXPECT_NEAR(f->AsDateTime(), time, 1e-9); }},
      {"DT", [day, time](TField* f) { f->SetAsDateTime(day + time); },
       [day, time](TField* f) { EXPECT_NEAR(f->AsDateTime(), day + time, 1e-9); }},
      {"LI", [](TField* f) { f->SetAsLargeInt(-9000000000000000000LL); },
       [](TField* f) { EXPECT_EQ(f->AsLargeInt(), -9000000000000000000LL); }},
      {"BY", [](TField* f) { f->SetAsString(std::string("\x01\x00\x02", 3)); },
       [](TField* f) { EXPECT_EQ(f->AsString(), std::string("\x01\x00\x02", 3)); }},
      {"VB", [](TField* f) { f->SetAsString("xyz"); }, [](TField* f) { EXPECT_EQ(f->AsString(), "xyz"); }},
      {"BL", [](TField* f) { f->SetAsString(std::string("a\0b", 3)); },
       [](TField* f) { EXPECT_EQ(f->AsString(), std::string("a\0b", 3)); }},
      {"M", [](TField* f) { f->SetAsString("memo text"); },
       [](TField* f) {
         EXPECT_EQ(f->AsString(), "memo text");
         // The blob size counts the nine characters of the text and no terminator.
         EXPECT_EQ(static_cast<TBlobField*>(f)->BlobSize(), 9);
       }},
      {"G", [](TField* f) { f->SetAsString("img"); }, [](TField* f) { EXPECT_EQ(f->AsString(), "img"); }},
      {"WS", [](TField* f) { f->SetAsString(Win1252("açãoX")); },
       [](TField* f) { EXPECT_EQ(f->AsString(), Win1252("ação")) << "cut to 4 characters"; }},
      {"FC", [](TField* f) { f->SetAsString("ab"); }, [](TField* f) { EXPECT_EQ(f->AsString(), "ab"); }},
      {"V", [](TField* f) { f->SetAsString("wxyz"); }, [](TField* f) { EXPECT_EQ(f->AsString(), "wxyz"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    c.write(F(c.field));
    // Checked before Post as well, so a value that never reached the edit buffer is told apart
    // from one lost in posting.
    EXPECT_FALSE(F(c.field)->IsNull());
  }
  ds.Post();  // through the engine's rows and back
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    c.check(F(c.field));
  }
}

// Compares raw bytes, because a getter and a setter that share the same mistake would still agree
// in a round trip.
TEST_F(FieldValues, NativeFormsAreThePlatformOnes) {
  F("L")->SetAsBoolean(true);
  // True is a 16-bit value with all bits set, not 1.
  EXPECT_EQ(Native("L"), (std::vector<std::uint8_t>{0xFF, 0xFF}));
  F("D")->SetAsDateTime(EncodeDate(1, 1, 1));
  EXPECT_EQ(qd::LoadLE<std::int32_t>(Native("D")), 1) << "0001-01-01 is day 1";
  F("D")->SetAsDateTime(0);
  EXPECT_EQ(qd::LoadLE<std::int32_t>(Native("D")), 693594) << "day 0 of TDateTime";
  // A time is stored as milliseconds since midnight: one second and 5 ms give 1005.
  F("T")->SetAsDateTime(EncodeTime(0, 0, 1, 5));
  EXPECT_EQ(qd::LoadLE<std::int32_t>(Native("T")), 1005);
  F("DT")->SetAsDateTime(EncodeDate(1899, 12, 31) + EncodeTime(0, 0, 0, 7));
  // 1899-12-31 is one day after day 0 of TDateTime, hence 693594 + 1 days, counted in
  // milliseconds. The product stays far below 2^53, so the double is exact and can be compared
  // with EXPECT_EQ.
  EXPECT_EQ(std::bit_cast<double>(qd::LoadU64LE(Native("DT"))), 693595.0 * 86400000 + 7);
  F("SI")->SetAsInteger(-2);
  // The low byte comes first: -2 is 0xFFFE.
  EXPECT_EQ(Native("SI"), (std::vector<std::uint8_t>{0xFE, 0xFF}));
  F("S")->SetAsString("ab");
  // The rest of the buffer after the text is zero, so the whole array can be compared.
  EXPECT_EQ(Native("S"), (std::vector<std::uint8_t>{'a', 'b', 0, 0, 0, 0}));
  F("VB")->SetAsString("hi");
  // A 16-bit byte count precedes the data, and the buffer keeps room for all 4 bytes of Size,
  // which makes 6.
  EXPECT_EQ(Native("VB"), (std::vector<std::uint8_t>{2, 0, 'h', 'i', 0, 0}));
}

// An engine whose own form of a wide string is a byte count (u32) and then the units.
class CountedWideDataSet : public MockDataSet {
 public:
  using MockDataSet::MockDataSet;
  // Other field types go to the base class. Going native, the units up to the first zero unit are
  // counted and stored behind their byte count; coming back, the count says how many bytes to
  // copy. The native side must have at least the 4 bytes of the count, since 4 is subtracted from
  // its size unsigned.
  void DataConvert(TField* Field, qd::Bytes Source, qd::MutableBytes Dest, bool ToNative) override {
    if (Field->DataType() != ftWideString) return MockDataSet::DataConvert(Field, Source, Dest, ToNative);
    // Clearing first supplies the padding in the native form and the closing zero unit in the
    // other one; neither branch writes them itself.
    std::fill(Dest.begin(), Dest.end(), std::uint8_t{0});
    if (ToNative) {
      std::size_t units = 0;
      while ((units + 1) * 2 <= Source.size() && qd::LoadU16LE(Source, units * 2) != 0) ++units;
      // With a native buffer of 12 bytes this allows (12 - 4) / 2 = 4 units, the field's full
      // Size.
      units = std::min(units, (Dest.size() - 4) / 2);
      qd::StoreLE<std::uint32_t>(Dest, 0, static_cast<std::uint32_t>(units * 2));
      std::copy_n(Source.begin(), units * 2, Dest.begin() + 4);
    } else {
      // A stored count larger than the bytes that follow it is cut to what is there.
      const std::size_t bytes = std::min<std::size_t>(qd::LoadU32LE(Source), Source.size() - 4);
      // The last two bytes of Dest are left out of the copy so that the zero unit survives even
      // for a value of full length.
      std::copy_n(Source.begin() + 4, std::min(bytes, Dest.size() - 2), Dest.begin());
    }
  }
};

// The native buffer of a wide string holds such a form with all Size units; the non-native
// one still ends the units with a zero unit.
TEST(WideStringField, TheNativeBufferHoldsACountAndSizeUnits) {
  CountedWideDataSet ds({{"WS", ftWideString, 4}});
  ds.Open();
  ds.Append();
  auto* ws = static_cast<TWideStringField*>(ds.FieldByName("WS"));
  // Four bytes of count and 4 units of 2 bytes.
  EXPECT_EQ(ws->DataSize(), 12);
  // The added "xyz" makes the first two values too long, so they are cut to 4 units, while the
  // empty one becomes "xyz" and fits. That last value is the one whose native bytes are compared
  // below.
  for (const std::u16string& value : {std::u16string(u"a\u00e7"), std::u16string(u"abcd"), std::u16string()}) {
    ws->SetValue16(value + u"xyz");
    EXPECT_EQ(ws->Value16(), (value + u"xyz").substr(0, 4));
  }
  std::vector<std::uint8_t> native(12);
  ASSERT_TRUE(ws->GetData(native));
  // The count is 6 because it is in bytes, not units; the fourth unit is padding.
  EXPECT_EQ(native, (std::vector<std::uint8_t>{6, 0, 0, 0, 'x', 0, 'y', 0, 'z', 0, 0, 0}));
}

TEST_F(FieldValues, IsNullAsksWithoutABuffer) {
  // Opening and appending may have left entries, and the next check compares the whole log.
  ds.ClearLog();
  EXPECT_TRUE(F("S")->IsNull());
  // A null test passes no buffer, so no data is copied just to learn whether there is a value.
  EXPECT_EQ(ds.log, (std::vector<std::string>{"GetFieldData(S,nobuf)"}));
  F("S")->SetAsString("");
  EXPECT_FALSE(F("S")->IsNull()) << "an empty text is a value";
  F("S")->Clear();
  EXPECT_TRUE(F("S")->IsNull());
  F("I")->SetAsInteger(5);
  // Assigning a Null variant has the same effect as Clear.
  F("I")->SetValue(Null());
  EXPECT_TRUE(F("I")->IsNull());
  F("F")->SetAsString("");
  EXPECT_TRUE(F("F")->IsNull()) << "an empty text clears a number";
  // Null reads as the type's empty value and as a Null variant.
  EXPECT_EQ(F("I")->AsInteger(), 0);
  EXPECT_EQ(F("S")->AsString(), "");
  EXPECT_TRUE(F("S")->AsVariant().IsNull());
  EXPECT_TRUE(F("D")->Value().IsNull());
}

// A variant is converted to the field's own type on the way in, so what comes back carries the
// field's type and not the type that was assigned: text "42" returns as varInteger.
TEST_F(FieldValues, VariantsInAndOut) {
  F("I")->SetValue(Variant("42"));
  EXPECT_EQ(F("I")->Value().VarType(), varInteger);
  EXPECT_EQ(F("I")->Value().AsInteger(), 42);
  F("S")->SetValue(Variant(3.5));
  EXPECT_EQ(F("S")->AsString(), "3.5");
  F("F")->SetValue(Variant(7));
  EXPECT_EQ(F("F")->Value().VarType(), varDouble);
  // 1 << 40 does not fit 32 bits, so a path through a plain integer would show here.
  F("LI")->SetValue(Variant(static_cast<long long>(1) << 40));
  EXPECT_EQ(F("LI")->Value().AsInt64(), static_cast<long long>(1) << 40);
  F("L")->SetValue(Variant(false));
  EXPECT_EQ(F("L")->Value().VarType(), varBoolean);
  F("D")->SetValue(Variant::FromDateTime(EncodeDate(2024, 2, 29)));
  EXPECT_EQ(F("D")->Value().VarType(), varDate);
  EXPECT_EQ(F("D")->AsDateTime(), EncodeDate(2024, 2, 29));
  F("B")->SetValue(Variant(Currency::FromScaled(15000)));
  EXPECT_EQ(F("B")->Value().VarType(), varCurrency);
}

// The messages are compared in full because they name the field, the value and the allowed range.
TEST_F(FieldValues, RefusedConversionsAndRanges) {
  const std::pair<std::function<void()>, std::string> cases[] = {
      {[&] { F("SI")->SetAsInteger(40000); },
       "40000 is not a valid value for field 'SI'. The allowed range is -32768 to 32767"},
      {[&] { F("W")->SetAsInteger(-1); },
       "-1 is not a valid value for field 'W'. The allowed range is 0 to 65535"},
      {[&] { F("I")->SetAsBoolean(true); }, "Cannot access field 'I' as type Boolean"},
      {[&] { F("L")->SetAsString("maybe"); }, "'maybe' is not a valid boolean value for field 'L'"},
      {[&] { F("D")->AsBoolean(); }, "Cannot access field 'D' as type Boolean"},
  };
  // An operation that does not throw is recorded as a failure, and the loop goes on with the next
  // one. An exception of a type outside EDatabaseError ends the test.
  for (const auto& [op, message] : cases) {
    try {
      op();
      ADD_FAILURE() << message;
    } catch (const EDatabaseError& e) {
      EXPECT_EQ(e.what(), message);
    }
  }
  EXPECT_THROW(F("I")->SetAsString("12x"), EConvertError);
  // 1e12 is beyond the 32-bit range, which ends near 2.1e9.
  EXPECT_THROW(F("I")->SetAsFloat(1e12), EDatabaseError);
  // Five digits in all with 2 decimals leave 3 before the point, so the limits are -999.99 and
  // 999.99. The precision has to be set before the value is written.
  static_cast<TBCDField*>(F("B"))->SetPrecision(5);
  try {
    F("B")->SetAsFloat(1000);
    ADD_FAILURE() << "beyond the BCD field's digits";
  } catch (const ERangeError& e) {
    EXPECT_STREQ(e.what(), "1000 is not a valid value for field 'B'. The allowed range is -999.99 to 999.99");
  }
  F("B")->SetAsFloat(999.99);
  EXPECT_EQ(F("B")->AsString(), "999.99");
  F("LI")->SetAsLargeInt(1LL << 40);
  // The value is legal in its own field; only the narrower getter refuses it.
  EXPECT_THROW(F("LI")->AsInteger(), ERangeError) << "no silent truncation";
}

TEST_F(FieldValues, BooleanTextAndConversions) {
  // A beginning of either word is enough, and case does not matter: "f" and "TR" are accepted.
  const std::pair<const char*, bool> texts[] = {{"True", true}, {"f", false}, {"TR", true}, {"false", false}};
  for (const auto& [text, value] : texts) {
    F("L")->SetAsString(text);
    EXPECT_EQ(F("L")->AsBoolean(), value) << text;
  }
  F("S")->SetAsBoolean(true);
  // A string field stores just the first letter of the word, and reads that letter back as true.
  EXPECT_EQ(F("S")->AsString(), "T");
  EXPECT_TRUE(F("S")->AsBoolean());
  // The two values belong together: rounding halves up would give 3 and 4, truncation 2 and 3, and
  // only half to even gives 2 and 4.
  F("F")->SetAsFloat(2.5);
  EXPECT_EQ(F("F")->AsInteger(), 2) << "half to even";
  F("F")->SetAsFloat(3.5);
  EXPECT_EQ(F("F")->AsInteger(), 4);
}

TEST_F(FieldValues, ValidateAndChangeEvents) {
  std::vector<std::string> seen;
  // The handler sees the candidate value in native form, 4 bytes for an integer, before it is
  // written. The emptiness test keeps the load from reading a buffer that holds no value.
  F("I")->OnValidate = [&](TField* f) {
    seen.push_back("validate " + std::to_string(f->ValidatingBuffer().size()));
    if (!f->ValidatingBuffer().empty() && qd::LoadLE<std::int32_t>(f->ValidatingBuffer()) < 0)
      throw EDatabaseError("negative");
  };
  F("I")->OnChange = [&](TField*) { seen.push_back("change"); };
  F("I")->SetAsInteger(3);
  EXPECT_THROW(F("I")->SetAsInteger(-3), EDatabaseError);
  EXPECT_EQ(F("I")->AsInteger(), 3) << "a refused value is not written";
  // The refused write leaves a validate entry with no change entry after it, so OnChange follows
  // only a completed write.
  EXPECT_EQ(seen, (std::vector<std::string>{"validate 4", "change", "validate 4"}));
  EXPECT_TRUE(ds.Modified());
}

TEST_F(FieldValues, DescriptionProperties) {
  TField* f = F("I");
  // FieldNo counts from 1 and Index from 0, so the third definition has 3 and 2.
  EXPECT_EQ(f->FieldNo(), 3);
  EXPECT_EQ(f->Index(), 2);
  EXPECT_EQ(f->FullName(), "I");
  EXPECT_EQ(f->DisplayName(), "I");
  f->SetDisplayLabel("Inteiro");
  EXPECT_EQ(f->DisplayName(), "Inteiro");
  f->SetTag(reinterpret_cast<intptr_t>(&ds));
  EXPECT_EQ(reinterpret_cast<MockDataSet*>(f->Tag()), &ds) << "a tag holds a pointer";
  EXPECT_EQ(f->DataSet(), &ds);
  EXPECT_THROW(f->SetSize(3), EDatabaseError) << "structure changes need a closed dataset";
  f->SetReadOnly(true);
  try {
    f->SetAsInteger(1);
    ADD_FAILURE();
  } catch (const EDatabaseError& e) {
    // The message uses the display label set above, not the field name.
    EXPECT_STREQ(e.what(), "Field Inteiro is read only");
  }
}

TEST_F(FieldValues, NestedDataSetFieldMakesItsDataSet) {
  auto* field = static_cast<TDataSetField*>(F("NS"));
  EXPECT_EQ(field->AsString(), "(DataSet)");
  EXPECT_EQ(field->NestedDataSet(), nullptr) << "no nested class set";
}

// String fields pass their text through the dataset's Translate both ways.
TEST(StringFieldTranslate, BothDirections) {
  // Upper case one way and lower case the other make the direction of each call visible in the
  // text.
  struct TOemDataSet : MockDataSet {
    using MockDataSet::MockDataSet;
    int calls = 0;
    // Writes the terminator and returns the length without it.
    int Translate(const char* Src, char* Dest, bool ToOem) override {
      ++calls;
      std::size_t n = 0;
      for (; Src[n] != 0; ++n) Dest[n] = ToOem ? AnsiUpperChar(Src[n]) : AnsiLowerChar(Src[n]);
      Dest[n] = 0;
      return static_cast<int>(n);
    }
  };
  TOemDataSet ds({{"S", ftString, 8}});
  ds.Open();
  ds.Append();
  ds.FieldByName("S")->SetAsString("abc");
  // Eight characters and the terminator.
  std::vector<std::uint8_t> native(9);
  ds.FieldByName("S")->GetData(native);
  EXPECT_EQ(native[0], 'A') << "stored in the engine's form";
  EXPECT_EQ(ds.FieldByName("S")->AsString(), "abc");
  // One call for the write and one for AsString; GetData hands out the stored bytes and adds none.
  EXPECT_EQ(ds.calls, 2);
  // With transliteration off the stored upper-case form shows through, and the counter stays at 2.
  static_cast<TStringField*>(ds.FieldByName("S"))->SetTransliterate(false);
  EXPECT_EQ(ds.FieldByName("S")->AsString(), "ABC");
  EXPECT_EQ(ds.calls, 2);
}

// A dataset whose Translate changes nothing says so, and string fields then skip the call
// both ways; the text is the same.
TEST(StringFieldTranslate, SkippedWhenTheDataSetKeepsText) {
  struct TPlainDataSet : MockDataSet {
    using MockDataSet::MockDataSet;
    int calls = 0;
    int Translate(const char* Src, char* Dest, bool ToOem) override {
      ++calls;
      return MockDataSet::Translate(Src, Dest, ToOem);
    }
    // Tells string fields that they need not call Translate at all; the counter proves that they
    // do not.
    bool TranslatesText() const override { return false; }
  };
  TPlainDataSet ds({{"S", ftString, 8}});
  ds.Open();
  ds.Append();
  ds.FieldByName("S")->SetAsString("abcdefghij");
  // The path without Translate must still do the cutting: ten characters become eight.
  EXPECT_EQ(ds.FieldByName("S")->AsString(), "abcdefgh") << "cut to Size as before";
  ds.FieldByName("S")->SetAsString("");
  EXPECT_EQ(ds.FieldByName("S")->AsString(), "");
  EXPECT_EQ(ds.calls, 0);
  EXPECT_TRUE(MockDataSet({{"S", ftString, 8}}).TranslatesText()) << "the default translates";
}

// Without a dataset there is no record buffer, so reading and writing both throw instead of giving
// an empty value.
TEST(FieldWithoutDataSet, RefusesValues) {
  TIntegerField f(nullptr);
  f.SetFieldName("X");
  EXPECT_THROW(f.AsInteger(), EDatabaseError);
  EXPECT_THROW(f.SetAsInteger(1), EDatabaseError);
}

TEST(Bcd, CurrencyRoundTrips) {
  // Covers both ends of the 64-bit range. The lowest value is written as a subtraction because its
  // digits alone do not fit a signed literal.
  const std::int64_t scaled[] = {0, 1, -1, 123456, -99999999, 9223372036854775807LL,
                                 -9223372036854775807LL - 1};
  for (std::int64_t s : scaled) {
    std::uint8_t bcd[SizeOfTBCD];
    ASSERT_TRUE(CurrToBCD(Currency::FromScaled(s), bcd)) << s;
    Currency back;
    ASSERT_TRUE(BCDToCurr(bcd, back)) << s;
    EXPECT_EQ(back.Scaled(), s);
  }
  std::uint8_t bcd[SizeOfTBCD];
  // Precision 5 with 2 decimals leaves 3 integer digits: 1000 is refused, not cut, and 999 just
  // fits.
  EXPECT_FALSE(CurrToBCD(Currency::FromInt64(1000), bcd, 5, 2)) << "needs 4 integer digits, 3 allowed";
  EXPECT_TRUE(CurrToBCD(Currency::FromInt64(999), bcd, 5, 2));
  // Spoils one digit byte of the record that the line above filled with a valid 999.
  bcd[2] = 0xA0;  // not a digit
  Currency c;
  EXPECT_FALSE(BCDToCurr(bcd, c));
  EXPECT_FALSE(BCDToCurr(qd::Bytes(bcd, 10), c)) << "a short record is refused";
}

}  // namespace
