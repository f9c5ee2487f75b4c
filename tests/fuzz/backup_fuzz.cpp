// Presses of "<<< backup" (BackupBTNClick) against a server whose every answer may be
// anything, which begins writing the backup file when it accepts the request.
// Whatever it answers, a failed backup leaves no file of its own in Arhiv, an
// earlier backup of the same name is back as it was, and other backups are
// never touched.
//
// Input: a flags byte, then the client's records (FuzzClient.h).
//   bit 0  isc_vax_integer extends the sign
//   bit 1  a backup of the same name (the same second) is there before
//   bit 2  Arhiv is missing at first
// The database directory is made the current one (see restore_fuzz.cpp).
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/Errors.h"
#include "tests/fuzz/FuzzClient.h"
#include "tests/fuzz/Handlers.h"

using namespace dbtool;
using dbtool::fuzz::Bytes;
using dbtool::fuzz::FuzzClient;

namespace {

// The still clock's stamp: every press names the same file.
const char* const kBackup = "./Arhiv/21.12.2014 11_05_33.gbk";
const char* const kAside = "./Arhiv/21.12.2014 11_05_33.gbk.previous";
const char* const kOther = "./Arhiv/20.12.2014 10_00_00.gbk";
const std::string kWritten = "the backup the server wrote";

void put(const char* path, const std::string& contents) {
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(::write(fd, contents.data(), contents.size()) == static_cast<ssize_t>(contents.size()));
    ::close(fd);
}

std::string get(const char* path) {
    std::string s;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "(missing)";
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) s.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return s;
}

void enterDirectory() {
    static const std::string* dir = [] {
        std::string base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
        if (const char* t = std::getenv("DBTOOL_FUZZ_TMP")) base = t;
        auto* pattern = new std::string(base + "/dbtool-backup-fuzz-XXXXXX");
        FUZZ_CHECK(::mkdtemp(pattern->data()) != nullptr);
        FUZZ_CHECK(::chdir(pattern->c_str()) == 0);
        std::atexit([] { std::filesystem::remove_all(*dir); });
        return pattern;
    }();
    (void)dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    enterDirectory();
    Bytes in(data, size);
    const std::uint8_t flags = in.u8();
    std::filesystem::remove_all("Arhiv");
    put("main.gdb", "the database");
    if (!(flags & 4)) {
        std::filesystem::create_directory("Arhiv");
        put(kOther, "an earlier backup");
        if (flags & 2) put(kBackup, "a backup of the same second");
    }

    FuzzClient client(in, flags & 1);
    // The server begins the file as soon as it takes the request.
    client.onStart = [](const std::string& request) {
        if (!request.empty() && request[0] == 1) put(kBackup, kWritten);
    };
    fuzz::Handlers h(client, ".");

    for (int press = 0; press < 8 && !(press > 0 && client.exhausted()); ++press) {
        const std::string before = get(kBackup), other = get(kOther);
        const std::size_t boxes = h.backend.boxes.size();
        bool failed = false;
        try {
            h.maintenance->BackupBTNClick();
        } catch (const Error&) {
            failed = true;  // the attach failed: the default error box shows it
        }
        failed = failed || h.backend.boxes.size() > boxes;
        FUZZ_CHECK(h.backend.cursor == ui::crDefault);
        FUZZ_CHECK(get(kOther) == other);
        FUZZ_CHECK(get(kAside) == "(missing)");
        FUZZ_CHECK(get("main.gdb") == "the database");
        if (failed) {
            FUZZ_CHECK(get(kBackup) == before);
        } else {
            FUZZ_CHECK(get(kBackup) == kWritten);
            FUZZ_CHECK(h.FE.text() == kBackup);
        }
    }
    return 0;
}
