#pragma once
// UTF-8 std::string inside the program, QString at the widgets.
#include <QString>
#include <string>

namespace dbtool::ui {

inline QString q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
inline std::string u(const QString& s) { return s.toUtf8().toStdString(); }

}  // namespace dbtool::ui
