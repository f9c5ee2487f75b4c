#pragma once
// What both file-step backends share: the system's words for a failed step
// and a step tried again while the server may still hold a file.
#include <chrono>
#include <string>
#include <thread>

#include "platform/filesystem/FileSystem.h"

namespace dbtool::fs::detail {

inline bool failed(std::string* why) {
    if (why) *why = lastErrorText();
    return false;
}

template <class Step>
bool withRetries(int retries, std::string* why, Step step) {
    for (int attempt = 0;; ++attempt) {
        if (step()) return true;
        if (attempt >= retries) return failed(why);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

}  // namespace dbtool::fs::detail
