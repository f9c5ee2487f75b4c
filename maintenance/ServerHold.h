#pragma once
// For a moment after the last detach from a database, a Firebird 3 server may
// still be closing it and refuse the next attachment to the same file with
// "Database already opened with engine instance, incompatible with current".
// A step that meets this waits a little and is made again; any other failure,
// or one that lasts, goes to the caller as it is.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "maintenance/Services.h"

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

// The header pages of a database that the server has only just written and
// closed (a restore's new file), asked for again while it still closes it.
// Leaves `check` attached.
inline std::vector<std::string> HeaderOfNewDatabase(StatisticalService& check, const std::string& database) {
    return RepeatWhileServerCloses([&] {
        if (!check.attached()) check.Attach();
        check.DatabaseName = database;
        check.Options = spb::stsHdrPages;
        check.StartAction();
        std::vector<std::string> lines;
        while (!check.AtEnd()) lines.push_back(check.NextLine());
        return lines;
    });
}

}  // namespace dbtool::maintenance
