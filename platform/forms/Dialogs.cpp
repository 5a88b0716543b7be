/*
 * Turns requests for message boxes and file dialogs into answers. The public calls fill a
 * TModalRequest and pass it to ShowModal, which gives it to the installed hook or, without one,
 * builds the Qt dialog and runs it. Building is kept apart from running, so a dialog can be made
 * from a request without being opened. The hook is the one piece of shared state.
 */
#include "platform/forms/Dialogs.h"

#include <QDir>

#include <cctype>

#include "platform/forms/Forms.h"
#include "platform/forms/QtDialogs.h"
#include "platform/forms/QtText.h"

using qd::FromQt;
using qd::ToQt;

namespace {

// A static inside the function is built on first use, so the hook can be set even while other
// globals are still being initialized.
TModalHook& Hook() {
  static TModalHook hook;
  return hook;
}

// Any result other than Cancel, Yes or No counts as IDOK.
int RealMessageBox(const TModalRequest& r) {
  switch (qd::NewMessageBox(r)->exec()) {
    case QMessageBox::Cancel: return IDCANCEL;
    case QMessageBox::Yes: return IDYES;
    case QMessageBox::No: return IDNO;
    default: return IDOK;
  }
}

TModalAnswer RealFileDialog(const TModalRequest& r) {
  auto dialog = qd::NewFileDialog(r);
  TModalAnswer a;
  // The untouched answer has Accepted false, which is how a cancelled dialog is reported.
  if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) return a;
  a.FileName = FromQt(dialog->selectedFiles().front());
  a.Accepted = !a.FileName.empty();
  return a;
}

bool HasWildcards(const AnsiString& name) { return name.find_first_of("*?") != AnsiString::npos; }

}  // namespace

namespace qd {

QString DialogFolder(const AnsiString& InitialDir) {
  // A drive root has no place here; the user's own folder stands in for it.
  const std::size_t n = InitialDir.size();
  // The length is tested first, so the indexing stays inside the string. "C:" and "C:\" count as
  // roots; "C:\Data" is passed on as it is.
  const bool driveRoot = (n == 2 || n == 3) && std::isalpha(static_cast<unsigned char>(InitialDir[0])) &&
                         InitialDir[1] == ':' && (n == 2 || InitialDir[2] == '\\' || InitialDir[2] == '/');
  if (driveRoot) return QDir::homePath();
  return ToQt(InitialDir);
}

QWidget* DialogParent() {
  TForm* main = Application().MainForm();
  // A hidden main window is not used as parent; the dialog then stands on its own.
  return main && main->Visible() ? main->Window() : nullptr;
}

std::unique_ptr<QMessageBox> NewMessageBox(const TModalRequest& r) {
  auto box = std::make_unique<QMessageBox>(DialogParent());
  box->setWindowTitle(ToQt(r.Caption));
  box->setText(ToQt(r.Text));
  // The flags pack two choices: the low four bits select the buttons and the next four the icon.
  // MB_YESNO | MB_ICONQUESTION is 0x24, which splits into 0x04 and 0x20.
  switch (r.Flags & 0xF0) {
    case MB_ICONERROR: box->setIcon(QMessageBox::Critical); break;
    case MB_ICONQUESTION: box->setIcon(QMessageBox::Question); break;
    case MB_ICONWARNING: box->setIcon(QMessageBox::Warning); break;
    case MB_ICONINFORMATION: box->setIcon(QMessageBox::Information); break;
    default: break;
  }
  switch (r.Flags & 0x0F) {
    case MB_OKCANCEL: box->setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
    case MB_YESNO: box->setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
    default: box->setStandardButtons(QMessageBox::Ok); break;
  }
  return box;
}

std::unique_ptr<QFileDialog> NewFileDialog(const TModalRequest& r) {
  auto dialog = std::make_unique<QFileDialog>(DialogParent(), ToQt(r.Caption), DialogFolder(r.InitialDir));
  // The toolkit's own dialog everywhere, so that every setting below holds on every desktop.
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  if (r.kind == TModalRequest::SaveDialog) {
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setOption(QFileDialog::DontConfirmOverwrite);  // an existing file is replaced unasked
  } else {
    dialog->setFileMode(QFileDialog::ExistingFile);
  }
  dialog->setDefaultSuffix(ToQt(r.DefaultExt));
  // An explicit filter wins. Otherwise a file name such as "*.txt" serves as the filter, and for
  // that reason it is not preselected as a file below.
  if (!r.Filter.empty())
    dialog->setNameFilter(ToQt(r.Filter));
  else if (HasWildcards(r.FileName))
    dialog->setNameFilter(ToQt(r.FileName));
  if (!r.FileName.empty() && !HasWildcards(r.FileName)) dialog->selectFile(ToQt(r.FileName));
  return dialog;
}

}  // namespace qd

void SetModalHook(TModalHook H) { Hook() = std::move(H); }

TModalAnswer ShowModal(const TModalRequest& Request) {
  // The hook comes before any Qt object is made, so a hooked run opens no window.
  if (Hook()) return Hook()(Request);
  if (Request.kind == TModalRequest::MessageBox) {
    TModalAnswer a;
    a.Result = RealMessageBox(Request);
    // A message box counts as accepted whichever button was pressed; the choice is in Result.
    a.Accepted = true;
    return a;
  }
  return RealFileDialog(Request);
}

int MessageBox(const AnsiString& Text, const AnsiString& Caption, int Flags) {
  TModalRequest r;
  r.kind = TModalRequest::MessageBox;
  r.Text = Text;
  r.Caption = Caption;
  r.Flags = Flags;
  return ShowModal(r).Result;
}

void ShowMessage(const AnsiString& Text) { MessageBox(Text, Application().Title(), MB_OK); }

// Copies the properties into a request and changes file_name_ only after acceptance, so a
// cancelled dialog keeps the earlier name.
bool TOpenDialog::Run(TModalRequest::Kind Kind) {
  TModalRequest r;
  r.kind = Kind;
  r.Caption = title_;
  r.FileName = file_name_;
  r.InitialDir = initial_dir_;
  r.DefaultExt = default_ext_;
  r.Filter = filter_;
  TModalAnswer a = ShowModal(r);
  if (!a.Accepted) return false;
  AnsiString name = a.FileName;
  // A save dialog adds its default extension to a name that has none.
  if (Kind == TModalRequest::SaveDialog && !default_ext_.empty()) {
    auto slash = name.find_last_of('/');
    auto dot = name.find_last_of('.');
    // A dot before the last slash belongs to a folder: with "txt", "/a.b/report" becomes
    // "/a.b/report.txt", while "/a/report.dat" stays. Doing this here covers names that come from
    // the hook too.
    if (dot == AnsiString::npos || (slash != AnsiString::npos && dot < slash)) name += "." + default_ext_;
  }
  file_name_ = name;
  return true;
}

bool TOpenDialog::Execute() { return Run(TModalRequest::OpenDialog); }
bool TSaveDialog::Execute() { return Run(TModalRequest::SaveDialog); }
