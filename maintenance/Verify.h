#pragma once
// Is a backup good? The server restores it into a scratch database of its
// own (created, never over anything, never beside main.gdb), and the restore
// must pass every check of the safe restore: the server finished it, skipped
// no data, and the new header shows the database online. Optionally the
// server then validates the scratch database. The scratch file is removed in
// every case.
#include <functional>
#include <string>

namespace dbtool::fb {
class ClientLibrary;
}

namespace dbtool::maintenance {

struct VerifyRequest {
    std::string backupFile;
    // Where the server writes the scratch database; the backup's own
    // directory when empty.
    std::string scratchDirectory;
    bool validate = false;  // also the server's full validation
    // Seconds a connect may wait for the server's answer (0: the client library's own limit).
    int connectTimeout = 0;
};

struct VerifyOutcome {
    bool passed = false;
    // A verdict was reached: the server read the backup through. False when
    // nothing was checked (the server unreachable or refusing us, no room or
    // no folder for the scratch database): the backup may still be good.
    bool made = false;
    std::string reason;   // why not, in one line
    std::string scratch;  // the scratch database the server was asked to write
};

using Setting = std::function<std::string(const std::string& key, const std::string& def)>;

// `serverLine` receives each line of the restore's output (may be empty).
VerifyOutcome VerifyBackup(const VerifyRequest& request, const Setting& setting, fb::ClientLibrary& library,
                           const std::function<void(const std::string&)>& serverLine = {});

// A failure's message in one line: a server error's connection name and the
// SQL code's general text dropped, the server's own texts joined by blanks.
std::string OneLine(const std::string& message);

}  // namespace dbtool::maintenance
