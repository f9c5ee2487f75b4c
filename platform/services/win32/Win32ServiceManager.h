#pragma once
#include "platform/services/ServiceManager.h"

namespace dbtool {

// The local Service Control Manager through its ANSI calls: OpenSCManagerA and
// OpenServiceA for full access, ControlService(SERVICE_CONTROL_STOP),
// StartServiceA without arguments, CloseServiceHandle; QueryServiceStatus for
// the state.
class Win32ServiceManager : public ServiceManager {
public:
    Handle openManager(ServiceCallError& err) override;
    Handle openService(Handle manager, const std::string& name, ServiceCallError& err) override;
    bool stop(Handle service, ServiceCallError& err) override;
    bool start(Handle service, ServiceCallError& err) override;
    void close(Handle handle) override;
    bool query(Handle service, ServiceState& state, ServiceCallError& err) override;
    std::string describe(std::uint32_t code) override;
};

// The system's description of an error code: FormatMessageA from the system
// table, language 0, into 256 characters; empty when there is none or it does
// not fit. Returned as UTF-8.
std::string systemErrorDescription(std::uint32_t code);

}  // namespace dbtool
