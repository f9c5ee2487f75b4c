#pragma once
// sd-bus objects whose release is tied to scope, and the names systemd's
// manager answers to; shared by the service control and the scheduler.
#include <systemd/sd-bus.h>

#include <cstring>
#include <string>

namespace dbtool::sdbus {

inline constexpr const char* kDestination = "org.freedesktop.systemd1";
inline constexpr const char* kManagerPath = "/org/freedesktop/systemd1";
inline constexpr const char* kManagerIface = "org.freedesktop.systemd1.Manager";
inline constexpr const char* kUnitIface = "org.freedesktop.systemd1.Unit";

struct BusError {
    sd_bus_error e = SD_BUS_ERROR_NULL;
    BusError() = default;
    BusError(const BusError&) = delete;
    BusError& operator=(const BusError&) = delete;
    ~BusError() { sd_bus_error_free(&e); }
    bool has(const char* name) const { return sd_bus_error_has_name(&e, name); }
};

struct Message {
    sd_bus_message* m = nullptr;
    Message() = default;
    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;
    ~Message() { sd_bus_message_unref(m); }
};

struct Bus {
    sd_bus* bus = nullptr;
    Bus() = default;
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;
    ~Bus() { sd_bus_flush_close_unref(bus); }
};

// sd-bus returns negative errno values.
inline std::string errnoText(int r) { return std::strerror(r < 0 ? -r : r); }

}  // namespace dbtool::sdbus
