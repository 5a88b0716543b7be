// The state of one validation run and the steps that share it. Internal to the program.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/Inicio.h"
#include "app/Report.h"
#include "platform/rtl/Bytes.h"
#include "platform/rtl/CheckedInt.h"

class TDataSet;
class TField;
class TQdSmartDBF;

namespace validation {

// The name of the insurance line whose rule rows are read.
inline const char* const kLine = "MIRANTOVESCA";

struct Company {
  AnsiString Code, Name;
  std::array<double, 3> Premiums{};  // residential, condominium, business
  std::array<double, 3> Claims{};
  AnsiString PeriodStart, PeriodEnd;
};

// One data file as the table loop opens it.
struct FileState {
  std::int32_t Number = 0;  // table number: 1 risks, any other claims
  AnsiString Name;          // table name as held in the table list
  std::int32_t RecordCount = 0;
  std::int32_t StructureOk = 0;
  std::int32_t Valid = 0;
  std::int32_t ClassCount = 0, CoverageCount = 0, DeductibleCount = 0;
  bool IsRisks() const { return Number == 1; }
};

// The rule of one field position of the data file, read from its rule row once per file. While
// a file is read its rule rows change only in their two counters, so the record loop tests
// against this copy and keeps the counters here; they go back into the row when the file is
// done (or the loop fails), with the totals the row would have reached edit by edit.
struct FieldRule {
  bool Found = false;  // the position has a rule row
  bool IsString = false, NullTest = false, LengthTest = false, DateTest = false, DomainTest = false;
  std::int32_t Size = 0;   // tamanho
  AnsiString DependsOn;    // depende, trimmed
  int Depends = -1;  // the position of the data field named by DependsOn, found where first needed
  std::int32_t NullErrors = 0, DomainErrors = 0;  // the row's counters as they stand
  bool Changed = false;
  // The allowed values of the position that a test can meet: valor1 of 8 bytes and valor2
  // of 2 (the width of every key a test looks up), sorted, each once.
  struct Key {
    std::uint64_t First = 0;  // the 8 bytes as they lie in memory
    std::uint16_t Second = 0;
    auto operator<=>(const Key&) const = default;
  };
  std::vector<Key> Allowed;
  static Key KeyOf(const char* First8, const char* Second2);
};

// The values of the current record's fields as the tests read them, by position: each is read
// from the table at most once per record, since a value read again within the record is the
// same (and a read that fails does so the first time). Next() moves to the next record.
//
// Over a DBF table most fields are not read through the field at all. A text field whose read
// hands its stored bytes over as they are (TQdSmartDBF::FieldStoredPlace, no translation) takes
// its text from those bytes, as the string field would. Any other field the table decodes from
// its stored bytes alone keeps the values read from a few recent stored forms: a read whose
// bytes are those of a kept form gives the kept value, which is what the read gives for those
// bytes while the table's settings stay as they are (between Start and the end of the file).
// So these values are never stale: they are keyed by the very bytes of the record being read.
class RecordValues {
 public:
  RecordValues() = default;
  RecordValues(const RecordValues&) = delete;
  RecordValues& operator=(const RecordValues&) = delete;
  void Start(TDataSet* Table);
  void Next() { ++generation_; }
  TField* Field(int Position) const {
    qd::CheckIndex(Position, slot_count_);
    return slots_[static_cast<std::size_t>(Position)].field;
  }
  // The accessors below are called several times per field and record: the check that the
  // value was read is inline, the read itself is not.
  bool IsNull(int Position) {
    Values& v = Current(Position);
    if (!v.nullRead) ReadNull(v, At(Position));
    return v.isNull;
  }
  // The value as text; Null gives "". Valid until the next record (Next).
  std::string_view Text(int Position) {
    Values& v = Current(Position);
    if (!v.textRead) ReadText(v, At(Position));
    return v.view;
  }
  // The value as an integer; Null counts as 0.
  std::int32_t IntOrZero(int Position) { return IsNull(Position) ? 0 : Integer(Position); }
  // The value as an integer, for a value known not to be Null.
  std::int32_t Integer(int Position) {
    Values& v = Current(Position);
    if (!v.intRead) ReadInteger(v, At(Position));
    return v.integer;
  }
  // The value as a float; Null counts as 0. Not kept: the loop reads it once per record.
  double FloatOrZero(int Position);

 private:
  // Stored forms longer than this are read through the field every time.
  static constexpr std::size_t kFormBytes = 24;
  // The kept forms of a field, found by a hash of the bytes; a new form takes the place of
  // whatever form had its hash.
  static constexpr std::size_t kForms = 61;
  static constexpr std::uint8_t kNoForm = 0xFF;
  // The values read for one stored form (or, with no form, for the current record alone).
  struct Values {
    std::uint8_t length = kNoForm;  // of bytes
    std::array<std::uint8_t, kFormBytes> bytes{};
    bool nullRead = false, textRead = false, intRead = false;
    bool isNull = false;
    AnsiString text;
    std::string_view view;  // the text: text, or a plain field's bytes in the record
    std::int32_t integer = 0;
    void Forget() { nullRead = textRead = intRead = false; }
  };
  struct Slot {
    TField* field = nullptr;
    bool stored = false;      // read from its stored bytes at place
    bool plain = false;       // and its text is those bytes
    bool nullWhenBlank = false;  // and it is Null exactly when those bytes are all blanks
    std::size_t offset = 0, width = 0;
    std::uint64_t seen = 0;   // the generation of current
    Values* current = nullptr;
    Values own;                   // the values of a field read through the field alone
    std::vector<Values> forms;    // kForms, made when first needed
  };
  // The count is kept beside the slots so that a check is one compare, not a division by
  // the slot's size.
  Slot& At(int Position) {
    qd::CheckIndex(Position, slot_count_);
    return slots_[static_cast<std::size_t>(Position)];
  }
  Values& Current(int Position) {
    Slot& s = At(Position);
    if (s.seen != generation_) Refresh(s);
    return *s.current;
  }
  // Finds the values of the slot's stored bytes in the current record.
  void Refresh(Slot& s);
  void ReadNull(Values& v, Slot& s);
  void ReadText(Values& v, Slot& s);
  void ReadInteger(Values& v, Slot& s);
  TQdSmartDBF* dbf_ = nullptr;  // the table when it is a DBF table
  qd::Bytes record_;                 // its record image, of the generation record_seen_
  std::uint64_t record_seen_ = 0;
  std::vector<Slot> slots_;
  std::size_t slot_count_ = 0;  // slots_.size()
  std::uint64_t generation_ = 1;
};

class Run {
 public:
  explicit Run(TfrmInicio& Form) : f_(Form) {}
  // The whole run, from the opening lines to the closing ones.
  void Execute();
  // Closes whatever the run left open, removes the cross-check's index and file, and
  // returns the progress bar to 0; safe to call after any step.
  void Cleanup() noexcept;

 private:
  // Rule tables.
  void LoadRules();
  void LookUpCompany();
  // Record tests.
  bool CheckStructure(const FileState& File);
  void RecordLoop(FileState& File);
  void LoadFieldRules(const FileState& File);
  void TestFields(const FileState& File);
  // Whether the trimmed texts First and Second, padded to 8 and 2, are an allowed value of Position.
  bool IsAllowed(const FileState& File, int Position, std::string_view First, std::string_view Second);
  // Puts the counters kept in rules_ back into their rule rows.
  void StoreFieldCounters(const FileState& File);
  bool SeekFirstRule(std::int32_t Table);
  // Report and cross-check.
  void WriteBlock(const FileState& File);
  void CrossCheck();

  void Add(const AnsiString& Line) { f_.edLog->Lines().Add(Line); }

  TfrmInicio& f_;
  Company company_;
  std::int32_t risks_count_ = 0, claims_count_ = 0;
  std::array<double, 3> premium_sums_{}, claim_sums_{};
  FileState last_;  // the last file the table loop opened
  std::vector<FieldRule> rules_;  // by field position from 0, for the file being read
  RecordValues values_;           // of the record being tested
  bool index_added_ = false;
};

// The value of a field as text; Null gives "".
AnsiString Text(const TField* Field);
// The value as an integer; Null counts as 0.
std::int32_t IntOrZero(const TField* Field);
// The value as a float; Null counts as 0.
double FloatOrZero(const TField* Field);

}  // namespace validation
