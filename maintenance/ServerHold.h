#pragma once
// For a moment after the last detach from a database, a Firebird 3 server may
// still be closing it and refuse the next attachment to the same file with
// "Database already opened with engine instance, incompatible with current".
// A step that meets this waits a little and is made again; any other failure,
// or one that lasts, goes to the caller as it is.
#include <chrono>
#include <thread>

#include "maintenance/ServiceConnection.h"

namespace dbtool::maintenance {

// isc_already_opened
constexpr fb::Status kStillClosing = 335545107;

template <class Step>
auto RepeatWhileServerCloses(Step&& step, int attempts = 25,
                             std::chrono::milliseconds pause = std::chrono::milliseconds(200)) -> decltype(step()) {
    for (int attempt = 1;; ++attempt) {
        try {
            return step();
        } catch (const ServerError& e) {
            if (!e.hasCode(kStillClosing) || attempt >= attempts) throw;
        }
        std::this_thread::sleep_for(pause);
    }
}

}  // namespace dbtool::maintenance
