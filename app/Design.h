#pragma once
#include "platform/ui/Components.h"

namespace dbtool {

// The main window's design: every control with its place, texts and handlers.
const ui::FormDesign& mainFormDesign();

}  // namespace dbtool
