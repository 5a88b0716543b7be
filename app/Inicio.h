// The main window of the program and the validation run behind its buttons.
//
// TfrmInicio owns every component of the window: the controls, the two dialogs, the six DBF
// tables and the three memory tables, created with their stored settings when the window is
// made. A run (btnOkClick) is one synchronous handler: it loads the rule tables, tests the
// risks and claims files record by record, writes the report into edLog, cross-checks the
// claims against the risks and closes everything it opened, whatever ends it.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <string_view>

#include "platform/forms/Dialogs.h"
#include "platform/forms/Forms.h"
#include "platform/rtl/AnsiString.h"

class TQdDBFNTX;
class TrwdMemTable;

// A counter or label per combination, numbered 1 to 18 as the report numbers them.
template <typename T>
class TCombinationArray {
 public:
  static constexpr int Count = 18;
  T& operator[](int k);
  const T& operator[](int k) const;
  void Fill(const T& value) { items_.fill(value); }

 private:
  std::array<T, Count> items_{};
};

extern TCombinationArray<std::int32_t> ContRiscos;
extern TCombinationArray<std::int32_t> ContSinistros;
extern TCombinationArray<AnsiString> Criticas;

// Sets the 18 counters of both files to 0 and the labels to their texts, as a run starts.
void ResetCombinations();

class TfrmInicio : public TForm {
 public:
  explicit TfrmInicio(TComponent* AOwner);
  ~TfrmInicio() override;

  // Components, in the order the window declares and creates them.
  TQdDBFNTX* tbDados;
  TrwdMemTable* rwdEstrutTab;
  TOpenDialog* Openfile;
  TLabel* Label3;
  TEdit* edArqRisco;
  TLabel* Label4;
  TEdit* edArqSinistro;
  TSpeedButton* SpeedButton3;
  TSpeedButton* SpeedButton4;
  TBitBtn* btnOk;
  TBitBtn* btnFechar;
  TrwdMemTable* rwdAnexos;
  TQdDBFNTX* tbTabelas;
  TQdDBFNTX* tbAnexos;
  TMemo* edLog;
  TBitBtn* btnExporta;
  TrwdMemTable* rwdTabelas;
  TQdDBFNTX* tbRiscos;
  TQdDBFNTX* tbSinistros;
  TQdDBFNTX* tbDadosQup;
  TProgressBar* ProgressBar;
  TSaveDialog* SaveDialog1;
  TBitBtn* btnAjuda;

  // Published handlers.
  void SpeedButton4Click(TObject* Sender);
  void SpeedButton3Click(TObject* Sender);
  void btnOkClick(TObject* Sender);
  void btnExportaClick(TObject* Sender);
  void btnAjudaClick(TObject* Sender);

  // Record tests.
  bool TamanhoExato(std::string_view S, int N) const;
  bool DataValida(std::string_view S);
  void ContaRiscos(int Tipo, int Classe, int Cobertura);
  void ContaSinistros(int Tipo, int Classe, int Cobertura);
  // Asks the desktop to open the file and shows the failure in words.
  void AbreArquivo(const AnsiString& FileName);

  // The folder of the rule tables, the help file and apolice.ntx, with its trailing
  // separator: the program's folder unless a test points it elsewhere.
  const AnsiString& ProgramDir() const { return program_dir_; }
  void SetProgramDir(const AnsiString& Dir);

 private:
  // Creates every component in the order the window declares them, with its settings.
  void CreateComponents();
  TQdDBFNTX* NewTable(const char* Name, bool SetDeleted);
  TrwdMemTable* NewMemTable(const char* Name);
  AnsiString program_dir_;
  // DataValida's year of today, for the day number year_of_day_ (NaN: none yet).
  double year_of_day_ = std::numeric_limits<double>::quiet_NaN();
  int this_year_ = 0;
};

extern TfrmInicio* frmInicio;

// The message of a failed desktop open, "" for a code that shows nothing.
AnsiString ShellErrorText(int Code);
