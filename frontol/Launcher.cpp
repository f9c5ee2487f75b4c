/*
 * Checks the path at each call, then either hands it to the caller's launcher or shows a notice.
 */
#include "frontol/Launcher.h"

#include "platform/filesystem/FileSystem.h"
#include "platform/ui/Application.h"

namespace dbtool::frontol {

void RunAdminProgram(const std::string& path, ProcessLauncher& launcher) {
    if (fs::isFile(path))
        launcher.start(path);
    else
        ui::ShowNotice(kAdminMissingText);
}

}  // namespace dbtool::frontol
