// The stand-in for the POS service: registered as srvFrontol in the Wine
// prefix, it runs until the Service Control Manager stops it.
#include "platform/services/win32/ServiceAdmin.h"

int main() { return dbtool::serviceadmin::runService("srvFrontol"); }
