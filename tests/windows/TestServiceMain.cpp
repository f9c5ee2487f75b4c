// The stand-in for the POS service: registered as srvFrontol in the Wine
// prefix, it runs until the Service Control Manager stops it. Its arguments
// make it a slow or stubborn service:
//   start-ms=N stop-ms=N   pending that long before running / stopped
//   stop-until=PATH        with stop-ms: stopped as soon as PATH exists
//   refuse-stop            does not accept the stop control
//   end-after-start        start pending, then stopped with an error
//   exit-at-once           ends before it connects to the manager
#include <string>

#include "platform/services/win32/ServiceAdmin.h"

int main(int argc, char** argv) {
    dbtool::serviceadmin::Behaviour b;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("start-ms=", 0) == 0) b.startMs = std::stoi(a.substr(9));
        if (a.rfind("stop-ms=", 0) == 0) b.stopMs = std::stoi(a.substr(8));
        if (a.rfind("stop-until=", 0) == 0) b.stopUntil = a.substr(11);
        if (a == "refuse-stop") b.refuseStop = true;
        if (a == "end-after-start") b.endAfterStart = true;
        if (a == "exit-at-once") return 3;
    }
    return dbtool::serviceadmin::runService("srvFrontol", b);
}
