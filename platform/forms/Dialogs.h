// Modal boxes and file dialogs, and the hook through which tests answer them.
//
// Every modal interaction of the program passes through ShowModal: with a hook set the hook
// answers (and sees every box a run shows, in order); without one the real Qt box or dialog
// opens. Texts are Windows-1252.
#pragma once

#include <functional>

#include "platform/db/Classes.h"
#include "platform/rtl/AnsiString.h"

// Buttons and icons of a message box, and its results (the platform's numbers).
inline constexpr int MB_OK = 0x0;
inline constexpr int MB_OKCANCEL = 0x1;
inline constexpr int MB_YESNO = 0x4;
inline constexpr int MB_ICONERROR = 0x10;
inline constexpr int MB_ICONQUESTION = 0x20;
inline constexpr int MB_ICONWARNING = 0x30;
inline constexpr int MB_ICONINFORMATION = 0x40;
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

struct TModalRequest {
  enum Kind { MessageBox, OpenDialog, SaveDialog } kind = MessageBox;
  AnsiString Text;     // message box text
  AnsiString Caption;  // message box caption or dialog title
  int Flags = MB_OK;
  AnsiString FileName;
  AnsiString InitialDir;
  AnsiString DefaultExt;
  AnsiString Filter;
};

struct TModalAnswer {
  int Result = IDOK;      // message boxes
  bool Accepted = false;  // dialogs: confirmed or cancelled
  AnsiString FileName;    // dialogs: the chosen file
};

using TModalHook = std::function<TModalAnswer(const TModalRequest&)>;
// Sets the hook that answers every modal box and dialog; an empty one restores the real ones.
void SetModalHook(TModalHook Hook);

TModalAnswer ShowModal(const TModalRequest& Request);

// A modal message box; the result is the pressed button (IDOK, IDYES, ...).
int MessageBox(const AnsiString& Text, const AnsiString& Caption, int Flags);
void ShowMessage(const AnsiString& Text);

class TOpenDialog : public TComponent {
 public:
  explicit TOpenDialog(TComponent* AOwner) : TComponent(AOwner) {}
  // Shows the dialog; True when the user confirmed a file, which FileName then holds.
  virtual bool Execute();
  const AnsiString& FileName() const { return file_name_; }
  void SetFileName(const AnsiString& Value) { file_name_ = Value; }
  const AnsiString& DefaultExt() const { return default_ext_; }
  void SetDefaultExt(const AnsiString& Value) { default_ext_ = Value; }
  const AnsiString& InitialDir() const { return initial_dir_; }
  void SetInitialDir(const AnsiString& Value) { initial_dir_ = Value; }
  const AnsiString& Title() const { return title_; }
  void SetTitle(const AnsiString& Value) { title_ = Value; }
  const AnsiString& Filter() const { return filter_; }
  void SetFilter(const AnsiString& Value) { filter_ = Value; }

 protected:
  bool Run(TModalRequest::Kind Kind);

 private:
  AnsiString file_name_, default_ext_, initial_dir_, title_, filter_;
};

class TSaveDialog : public TOpenDialog {
 public:
  explicit TSaveDialog(TComponent* AOwner) : TOpenDialog(AOwner) {}
  bool Execute() override;
};
