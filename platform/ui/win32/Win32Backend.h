#pragma once
// The window of the design table with native Win32 controls (W API).
#include <memory>

#include "platform/ui/Backend.h"

namespace dbtool::ui {

std::unique_ptr<UiBackend> makeWin32Backend();

// Control identifiers, for programs that drive the window from outside: the
// control at position i of the form's allControls() has kControlIdBase + i, the
// browse button of a path field kBrowseButtonIdBase + i.
inline constexpr int kControlIdBase = 1000;
inline constexpr int kBrowseButtonIdBase = 2000;

}  // namespace dbtool::ui
