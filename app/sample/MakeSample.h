// The sample data set of the program and its generator.
//
// The set is what the program reads beside itself (the rule tables tabelas.dbf and anexos.dbf,
// the company figures DadosQup.DBF) and a risks and a claims file to validate with them. Its
// rows are chosen so that one run passes through every rule and every section of the report:
// each field test failing and passing, the catch-all values, the period sums of each modality
// inside and outside the period, several combinations, and claims found, not found, found only
// in a deleted risk. app/sample/expected_report_notes.md works out the report row by row.
//
// The files are written through the program's own DBF engine as dBASE III tables. The header
// date is the one byte group a table takes from the clock, so the generator fixes the clock
// while it writes and gives the same bytes on every run.
#pragma once

#include "platform/rtl/AnsiString.h"

namespace sample {

inline constexpr const char* kRiscos = "riscos.dbf";
inline constexpr const char* kSinistros = "sinistros.dbf";
inline constexpr const char* kTabelas = "tabelas.dbf";
inline constexpr const char* kAnexos = "anexos.dbf";
inline constexpr const char* kDadosQup = "DadosQup.DBF";

// The sample company, as the data files and DadosQup.DBF carry it.
inline constexpr const char* kCompanyCode = "05231";

// One change to the shipped set per flag; all off is the shipped set.
struct SampleVariant {
  bool ExtraRiskField = false;         // riscos.dbf has a field OBS that its rules do not list
  bool SecondCompanyInClaims = false;  // the fifth claim belongs to company 09999
  bool EmptyRisks = false;             // riscos.dbf has its fields but no records
  bool CompanyMissing = false;         // DadosQup.DBF holds only the other company
  bool DeletedRiskKept = false;        // the risk P0000010/0001 is written but not deleted
  bool RisksRulesRepeated = false;     // tabelas.dbf ends with one more RISCOS row, after SINISTROS
};

// Writes the five files of the set into Folder (an existing folder, with or without its
// trailing separator), replacing files of the same names. The clock is fixed while the
// files are written and the system clock is put back afterwards (SetNowProvider(nullptr)),
// so a caller with a clock of its own sets it again after this call.
void WriteSampleSet(const AnsiString& Folder, const SampleVariant& Variant = {});

}  // namespace sample
