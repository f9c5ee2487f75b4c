/*
 * Reads the process token to tell the three elevation states apart, and hands a launch request to
 * the shell.
 */
#include <windows.h>
#include <shellapi.h>

#include "platform/Text.h"
#include "platform/elevation/Elevation.h"

namespace dbtool::elevation {

Token currentToken() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return Token::Standard;
    TOKEN_ELEVATION elevation{};
    TOKEN_ELEVATION_TYPE type = TokenElevationTypeDefault;
    DWORD n = 0;
    const bool gotElevation = GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &n) != 0;
    const bool gotType = GetTokenInformation(token, TokenElevationType, &type, sizeof type, &n) != 0;
    CloseHandle(token);
    // Checked before the type: with UAC off an administrator's token is elevated, yet its type is
    // the default one, not full.
    if (gotElevation && elevation.TokenIsElevated) return Token::Elevated;
    if (gotType && type == TokenElevationTypeLimited) return Token::Limited;
    return Token::Standard;
}

std::uint32_t shellExecute(const Request& r) {
    // These strings must outlive the call, because info holds only pointers into them.
    const std::wstring verb = text::toWide(r.verb), file = text::toWide(r.file), params = text::toWide(r.parameters);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOASYNC;
    info.lpVerb = verb.c_str();
    info.lpFile = file.c_str();
    info.lpParameters = params.empty() ? nullptr : params.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (ShellExecuteExW(&info)) return 0;
    const DWORD e = GetLastError();
    // Zero means started to the caller, so a failure that left no code is reported as a cancelled
    // one.
    return e ? e : ERROR_CANCELLED;
}

}  // namespace dbtool::elevation
