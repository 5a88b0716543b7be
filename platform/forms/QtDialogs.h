// The Qt boxes and dialogs behind ShowModal, for the forms layer and its tests.
//
// A stored dialog setting is Windows-minded: an initial folder "c:\" (a drive root) opens the
// user's home folder, and a proposed name with wildcards ("*.txt") filters the list and leaves
// the name box empty. Boxes and dialogs are centred on the main window while it is shown.
#pragma once

#include <QFileDialog>
#include <QMessageBox>
#include <QString>

#include <memory>

#include "platform/forms/Dialogs.h"

namespace qd {

// The folder a dialog opens in for the stored initial folder ("" : the current folder).
QString DialogFolder(const AnsiString& InitialDir);
// The window boxes and dialogs are centred on: the main form while it is shown, else none.
QWidget* DialogParent();
std::unique_ptr<QMessageBox> NewMessageBox(const TModalRequest& Request);
std::unique_ptr<QFileDialog> NewFileDialog(const TModalRequest& Request);

}  // namespace qd
