#pragma once
// The keyboard order of the window: the design's tab orders, containers
// (group box, page control, the page shown) entered where they stand.
#include "platform/ui/win32/NativeControl.h"

namespace dbtool::ui::win32 {

// Sibling order follows the keyboard order, so that the system's own walks
// (and programs reading the window) see the same order.
void orderSiblings(Kit& kit);
// Tab and Shift+Tab: the next (previous) tab stop that is shown and enabled,
// round the whole window. False when focus is not in the window.
bool moveFocus(Kit& kit, bool backwards);

}  // namespace dbtool::ui::win32
