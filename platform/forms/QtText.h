// Text at the window's edge: Windows-1252 inside the system, Unicode in Qt.
#pragma once

#include <QString>

#include "platform/rtl/AnsiString.h"

namespace qd {

inline QString ToQt(const AnsiString& s) { return QString::fromStdString(Win1252ToUtf8(s)); }
inline AnsiString FromQt(const QString& s) { return Win1252(s.toStdString()); }

}  // namespace qd
