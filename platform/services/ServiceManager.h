#pragma once
// The operating system's service manager, reduced to the calls the POS service
// cycle makes. Handles are opaque; 0 means "no handle".
#include <cstdint>
#include <string>

#include "platform/Errors.h"

namespace dbtool {

struct ServiceCallError {
    std::uint32_t code = 0;   // the system's error code (Windows numbering on every platform)
    std::string description;  // the system's description of the code
    OsFailure kind = OsFailure::Other;
};

// What the manager reports of a service (paused and its transitions count as running).
enum class ServiceState { Stopped, Starting, Stopping, Running };

class ServiceManager {
public:
    using Handle = std::uintptr_t;
    virtual ~ServiceManager() = default;

    // Opens the local manager for full access; 0 and `err` on failure.
    virtual Handle openManager(ServiceCallError& err) = 0;
    // Opens the named service for full access; 0 and `err` on failure.
    virtual Handle openService(Handle manager, const std::string& name, ServiceCallError& err) = 0;
    // Sends the stop control; false and `err` when it is refused.
    virtual bool stop(Handle service, ServiceCallError& err) = 0;
    // Starts the service without arguments; false and `err` when it fails.
    virtual bool start(Handle service, ServiceCallError& err) = 0;
    virtual void close(Handle handle) = 0;
    // The service's current state; false and `err` when it cannot be read.
    // A manager that cannot tell says so, and callers go by the answers of
    // stop and start alone.
    virtual bool query(Handle /*service*/, ServiceState& /*state*/, ServiceCallError& err) {
        err = {50, "The request is not supported", OsFailure::Other};
        return false;
    }
    // The system's description of an error code the caller raises itself
    // (a service that does not answer in time).
    virtual std::string describe(std::uint32_t /*code*/) { return {}; }
};

}  // namespace dbtool
