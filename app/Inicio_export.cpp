// Export of the report and the help file: both go to the desktop's associated program.
#include <cstdint>
#include <span>

#include "app/Inicio.h"
#include "platform/os/ShellOpen.h"
#include "platform/os/Streams.h"

// The codes are those of ShellExecute, which signals success with a value above 32. Codes without
// a case, such as 0 and 1, give an empty text, and AbreArquivo then stays silent.
AnsiString ShellErrorText(int Code) {
  switch (Code) {
    case 2: return "The specified file was not found.";
    case 3: return "The specified path was not found.";
    case 5: return "Windows 95 only: The operating system denied access to the specified file.";
    case 8: return "Windows 95 only: There was not enough memory to complete the operation.";
    case 11: return "The .EXE file is invalid (non-Win32 .EXE or error in .EXE image).";
    case 26: return "A sharing violation occurred.";
    case 27: return "The filename association is incomplete or invalid.";
    case 28: return "The DDE transaction could not be completed because the request timed out.";
    case 29: return "The DDE transaction failed.";
    case 30:
      return "The DDE transaction could not be completed because other DDE transactions were being "
             "processed.";
    case 31: return "There is no application associated with the given filename extension.";
    case 32: return "Windows 95 only: The specified dynamic-link library was not found.";
    default: return "";
  }
}

void TfrmInicio::AbreArquivo(const AnsiString& FileName) {
  const int code = ShellOpenFile(FileName);
  if (code > 32) return;
  if (AnsiString text = ShellErrorText(code); !text.empty()) ShowMessage(text);
}

void TfrmInicio::btnExportaClick(TObject*) {
  if (!SaveDialog1->Execute()) return;
  const AnsiString name = SaveDialog1->FileName();
  {
    // The inner block ends the stream's life before AbreArquivo runs, so the other program finds a
    // complete file that is no longer held open here. If the file cannot be created, the exception
    // skips the opening and the memo keeps its text.
    const AnsiString text = edLog->Lines().Text();
    TFileStream out(name, fmCreate);
    out.WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
  }
  AbreArquivo(name);
}

// A missing help file needs no test here: the open fails with code 2 and AbreArquivo shows its
// text.
void TfrmInicio::btnAjudaClick(TObject*) { AbreArquivo(ProgramDir() + "Quorvel.chm"); }
