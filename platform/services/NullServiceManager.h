#pragma once
#include "platform/services/ServiceManager.h"

namespace dbtool {

// A manager that has no services: every service is "not installed".
class NullServiceManager : public ServiceManager {
public:
    Handle openManager(ServiceCallError&) override { return 1; }
    Handle openService(Handle, const std::string&, ServiceCallError& err) override {
        err = {1060, "The specified service does not exist as an installed service", OsFailure::NotInstalled};
        return 0;
    }
    bool stop(Handle, ServiceCallError&) override { return false; }
    bool start(Handle, ServiceCallError&) override { return false; }
    void close(Handle) override {}
};

}  // namespace dbtool
