#include "platform/console/Interruption.h"

namespace dbtool::console {

// Ctrl+C ends a run as the console's default handler does.
void watchInterruptions() {}
ServerStep::ServerStep() = default;
ServerStep::~ServerStep() = default;
std::string interruption() { return {}; }

}  // namespace dbtool::console
