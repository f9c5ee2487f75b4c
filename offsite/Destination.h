#pragma once
// A second place for backups: a folder (local, a mounted drive, a Windows
// share) or a WebDAV store, behind one small interface. Every copy lands
// under a temporary name and takes its final name only when whole and
// checked; a destination's root is never created by us.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace dbtool::offsite {

struct Copied {
    bool ok = false;
    std::string where;   // the final name there (a path or a URL)
    std::string target;  // the same, relative to the root ("/"-separated)
    std::string sha256;  // of the bytes sent, checked against what arrived
    std::uint64_t size = 0;
    std::string reason;  // why it failed, in the system's or the server's words
};

inline constexpr const char* kCopyStopped = "the copy was stopped";

// Bytes done of all; called often, from the copying thread. False stops the
// copy (a run told to stop): it fails, leaving nothing under the final name.
using Progress = std::function<bool(std::uint64_t done, std::uint64_t total)>;

class Destination {
public:
    virtual ~Destination() = default;
    // As the settings name it (never with a password): lines, history, metrics.
    virtual std::string name() const = 0;
    // Copies `file` to `relative` ("host/database/backup.gbk", "/"-separated)
    // below the root, or, when a file of that name is there already (an older
    // backup of the same name), to the first free NameVariant of it; never
    // over anything. The folders below the root are made as needed, their
    // rights and the copy's no wider than `file`'s.
    virtual Copied put(const std::string& file, const std::string& relative, const Progress& progress) = 0;
    // The names of the files directly in `folder` (relative); false and `why`
    // when it cannot be listed.
    virtual bool list(const std::string& folder, std::vector<std::string>& names, std::string& why) = 0;
    // True when nothing of that name is left there.
    virtual bool remove(const std::string& relative, std::string& why) = 0;
};

struct WebDavAccess {
    std::string user, password;
    std::string caFile;  // a certificate authority trusted besides the system's
};

// A folder path, or an http:// / https:// URL. Null and `why` for a value
// that names neither or carries credentials in the URL.
std::unique_ptr<Destination> MakeDestination(const std::string& to, const WebDavAccess& access, std::string& why);

std::unique_ptr<Destination> MakeFolderDestination(const std::string& root);
std::unique_ptr<Destination> MakeWebDavDestination(const std::string& rootUrl, const WebDavAccess& access);

// "h/d/x.gbk" -> "h/d/x (n).gbk" for n >= 2; itself for n < 2.
std::string NameVariant(const std::string& relative, int n);
inline constexpr int kMaxNameVariants = 99;

// A copy's temporary file beside its final name: "<final>.dbtool-<process
// id>.partial". The folder at a place is this computer's own, so a later run
// tells a killed copy's leftover from a live run's copy by the id.
std::string TemporaryName(const std::string& finalName);
// The process id in such a name; false for any other name.
bool IsTemporaryName(const std::string& name, std::uint32_t& process);

}  // namespace dbtool::offsite
