// The stand-in for the POS administration program: each start appends to
// launched.txt beside the exe what the process was given.
#include "platform/process/win32/LaunchRecord.h"

int main() {
    auto r = dbtool::launchrecord::thisProcess();
    std::string dir = r.modulePath.substr(0, r.modulePath.find_last_of('\\') + 1);
    return dbtool::launchrecord::append(dir + "launched.txt", r) ? 0 : 1;
}
