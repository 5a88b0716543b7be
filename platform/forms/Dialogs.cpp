/*
 * Turns message boxes and file dialogs alike into a TModalRequest, so that ShowModal alone decides
 * who answers. MessageBox and the Execute methods, the latter through Run, fill in a request;
 * ShowModal passes it to the installed hook or, with none set, to the Qt code in the unnamed
 * namespace. The hook is one program-wide setting, looked up anew at each call.
 */
#include "platform/forms/Dialogs.h"

#include <QFileDialog>
#include <QMessageBox>

#include "platform/forms/Forms.h"
#include "platform/forms/QtText.h"

using qd::FromQt;
using qd::ToQt;

namespace {

TModalHook& Hook() {
  static TModalHook hook;
  return hook;
}

int RealMessageBox(const TModalRequest& r) {
  QMessageBox box;
  box.setWindowTitle(ToQt(r.Caption));
  box.setText(ToQt(r.Text));
  // The icon is compared as a whole digit, not bit by bit, because MB_ICONWARNING (0x30) contains
  // the bits of both MB_ICONERROR and MB_ICONQUESTION. MB_YESNO | MB_ICONQUESTION is 0x24: icon
  // 0x20, buttons 0x04.
  switch (r.Flags & 0xF0) {
    case MB_ICONERROR: box.setIcon(QMessageBox::Critical); break;
    case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
    case MB_ICONWARNING: box.setIcon(QMessageBox::Warning); break;
    case MB_ICONINFORMATION: box.setIcon(QMessageBox::Information); break;
    default: break;
  }
  switch (r.Flags & 0x0F) {
    case MB_OKCANCEL: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
    case MB_YESNO: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
    default: box.setStandardButtons(QMessageBox::Ok); break;
  }
  switch (box.exec()) {
    case QMessageBox::Cancel: return IDCANCEL;
    case QMessageBox::Yes: return IDYES;
    case QMessageBox::No: return IDNO;
    default: return IDOK;
  }
}

TModalAnswer RealFileDialog(const TModalRequest& r) {
  QWidget* parent = Application().MainForm() ? Application().MainForm()->Window() : nullptr;
  QString start = ToQt(r.InitialDir);
  // A name with '*' is a pattern and is not preset: "data" with "a.txt" starts at "data/a.txt",
  // but "data" with "*.txt" starts at "data".
  if (!r.FileName.empty() && r.FileName.find('*') == AnsiString::npos)
    start = start.isEmpty() ? ToQt(r.FileName) : start + "/" + ToQt(r.FileName);
  QString filter = ToQt(r.Filter);
  QString chosen = r.kind == TModalRequest::SaveDialog
                       ? QFileDialog::getSaveFileName(parent, ToQt(r.Caption), start, filter)
                       : QFileDialog::getOpenFileName(parent, ToQt(r.Caption), start, filter);
  TModalAnswer a;
  a.Accepted = !chosen.isEmpty();
  a.FileName = FromQt(chosen);
  return a;
}

}  // namespace

void SetModalHook(TModalHook H) { Hook() = std::move(H); }

TModalAnswer ShowModal(const TModalRequest& Request) {
  // An answer the hook leaves at its defaults means OK for a message box but cancelled for a file
  // dialog.
  if (Hook()) return Hook()(Request);
  if (Request.kind == TModalRequest::MessageBox) {
    TModalAnswer a;
    a.Result = RealMessageBox(Request);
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

bool TOpenDialog::Run(TModalRequest::Kind Kind) {
  TModalRequest r;
  r.kind = Kind;
  r.Caption = title_;
  r.FileName = file_name_;
  r.InitialDir = initial_dir_;
  r.DefaultExt = default_ext_;
  r.Filter = filter_;
  TModalAnswer a = ShowModal(r);
  // A cancelled dialog leaves the stored file name as it was.
  if (!a.Accepted) return false;
  AnsiString name = a.FileName;
  // A save dialog adds its default extension to a name that has none.
  if (Kind == TModalRequest::SaveDialog && !default_ext_.empty()) {
    // Only a dot after the last slash counts as an extension. With default "txt", "out.d/report"
    // has its dot at 3 and its slash at 5, so it becomes "out.d/report.txt"; "report.log" stays.
    // The default extension is given without its dot.
    auto slash = name.find_last_of('/');
    auto dot = name.find_last_of('.');
    if (dot == AnsiString::npos || (slash != AnsiString::npos && dot < slash)) name += "." + default_ext_;
  }
  file_name_ = name;
  return true;
}

bool TOpenDialog::Execute() { return Run(TModalRequest::OpenDialog); }
bool TSaveDialog::Execute() { return Run(TModalRequest::SaveDialog); }
