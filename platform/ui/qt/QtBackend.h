#pragma once
// The Qt 6 Widgets backend: renders a form's design table with native widgets.
// Widgets carry their control's name as objectName, so tests can find them.
#include <memory>

#include "platform/ui/Backend.h"

namespace dbtool::ui {

// Creates the application object of Qt; argc/argv must outlive the backend.
std::unique_ptr<UiBackend> makeQtBackend(int& argc, char** argv);

}  // namespace dbtool::ui
