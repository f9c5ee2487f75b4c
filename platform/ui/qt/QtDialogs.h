#pragma once
// The modal boxes and the two browse dialogs, with the meanings the window's
// texts have on Windows.
#include <QString>
#include <optional>
#include <string>

#include "platform/ui/Backend.h"

namespace dbtool::ui {

// A box's text with Windows' line breaks: "\r\n", and a lone "\r" too, break the line.
QString boxText(const std::string& text);
// The Qt name filter for the open dialog: the caption as given, the patterns
// as Windows reads them ("*.*" is every file, names without a dot too).
QString nameFilter(const OpenFileOptions& o);

void showBox(const std::string& caption, const std::string& text, BoxKind kind);
std::optional<std::string> chooseDirectory(const std::string& initialDir);
std::optional<std::string> chooseFile(const OpenFileOptions& o);

}  // namespace dbtool::ui
