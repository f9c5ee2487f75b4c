// A restore in a process of its own, for a test to kill: the operation as the
// window runs it, its lines on stdout. Arguments: the database folder and the
// backup; the password comes on stdin.
#include <iostream>
#include <memory>
#include <string>

#include "maintenance/Operations.h"
#include "platform/clock/PosixClock.h"
#include "platform/fbclient/ClientLibrary.h"

namespace {
struct Printed : dbtool::maintenance::OperationOutput {
    void log(const std::string& l) override { std::cout << l << std::endl; }
    void clearLog() override {}
    void serverLine(const std::string& l) override { std::cout << l << std::endl; }
    void notice(const std::string& t) override { std::cout << t << std::endl; }
    void failure(const std::string& t) override { std::cout << t << std::endl; }
    void busy(bool) override {}
    void backupWritten(const std::string&) override {}
};
}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    std::string password;
    std::getline(std::cin, password);
    auto library = dbtool::fb::makeClientLibrary();
    dbtool::PosixClock clock;
    dbtool::maintenance::DatabaseOperations operations(
        [&](const std::string& key, const std::string& def) {
            return key == "user_name" ? std::string("SYSDBA") : key == "password" ? password : def;
        },
        clock, *library);
    Printed out;
    return operations.restore({argv[1], argv[2]}, out).done ? 0 : 1;
}
