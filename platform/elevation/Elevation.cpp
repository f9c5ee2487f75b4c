/*
 * Decides whether the window's start must ask for elevation, and builds the request that starts
 * the exe again.
 */
#include "platform/elevation/Elevation.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace dbtool::elevation {

#ifndef _WIN32
Token currentToken() { return geteuid() == 0 ? Token::Elevated : Token::Standard; }
std::uint32_t shellExecute(const Request&) { return 50; }  // ERROR_NOT_SUPPORTED
#endif

bool windowWantsElevation(bool relaunched, Token token) {
#ifdef _WIN32
    return !relaunched && token != Token::Elevated;
#else
    (void)relaunched, (void)token;
    return false;
#endif
}

std::uint32_t relaunchElevated(const std::string& exePath, const std::string& arguments, const Launch& launch) {
    // Arguments "a b" become "--elevated a b"; with none, the marker stands alone without a
    // trailing space.
    return launch(Request{"runas", exePath, std::string(kElevatedMarker) + (arguments.empty() ? "" : " " + arguments)});
}

}  // namespace dbtool::elevation
