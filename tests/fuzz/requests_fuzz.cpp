// What the settings file's bytes become on the way to the server: the user
// name and password of section "setup" in the attach request, the remembered
// paths in the start requests of backup, restore and statistics. Whatever the
// file holds, each value arrives whole as its own item, or the request is
// refused before anything is sent, without the password in the refusal.
//
// Input: the settings file's bytes.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "maintenance/Services.h"
#include "platform/ini/IniFile.h"
#include "tests/fuzz/FuzzClient.h"
#include "tests/fuzz/MemoryFile.h"

using namespace dbtool;
using namespace dbtool::maintenance;
using dbtool::fuzz::Bytes;
using dbtool::fuzz::FuzzClient;

namespace {

struct Item {
    std::uint8_t tag;
    std::string value;  // a string's bytes, an integer's four bytes, empty for a flag
    bool operator==(const Item&) const = default;
};

std::string le32(std::uint32_t v) {
    std::string s;
    for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

// Splits a start request into its items by the tags' kinds; false when the
// bytes do not split exactly.
bool splitStart(const std::string& r, std::uint8_t& action, std::vector<Item>& items) {
    if (r.empty()) return false;
    action = static_cast<std::uint8_t>(r[0]);
    for (std::size_t i = 1; i < r.size();) {
        const auto tag = static_cast<std::uint8_t>(r[i++]);
        std::size_t length;
        switch (tag) {
            case spb::dbName:
            case spb::bkpFile:
            case spb::commandLine:
                if (i + 2 > r.size()) return false;
                length = static_cast<unsigned char>(r[i]) | (static_cast<unsigned char>(r[i + 1]) << 8);
                i += 2;
                break;
            case spb::options:
            case spb::bkpFactor:
            case spb::resBuffers:
            case spb::resPageSize: length = 4; break;
            case spb::verbose: length = 0; break;
            default: return false;
        }
        if (i + length > r.size()) return false;
        items.push_back({tag, r.substr(i, length)});
        i += length;
    }
    return true;
}

// Starts the action and returns the request the library received, or
// nothing when the connection refused it; a refusal names no value.
std::optional<std::string> started(ServiceConnection& c, const FuzzClient& client,
                                   const std::function<void()>& start) {
    const std::size_t calls = client.calls().size();
    try {
        start();
    } catch (const Error& e) {
        FUZZ_CHECK(client.calls().size() == calls);
        FUZZ_CHECK(e.message().find("longer than 65535 bytes") != std::string::npos);
        FUZZ_CHECK(c.attached());
        return std::nullopt;
    }
    FUZZ_CHECK(client.calls().size() == calls + 1 && client.calls().back().kind == 's');
    return client.calls().back().bytes;
}

void expectStart(const std::optional<std::string>& request, std::uint8_t action, const std::vector<Item>& items) {
    if (!request) {
        std::size_t total = 1;
        for (const auto& item : items) total += 3 + item.value.size();
        bool tooLong = total > 0xFFFF;
        for (const auto& item : items) tooLong = tooLong || item.value.size() > 0xFFFF;
        FUZZ_CHECK(tooLong);
        return;
    }
    std::uint8_t gotAction = 0;
    std::vector<Item> got;
    FUZZ_CHECK(splitStart(*request, gotAction, got));
    FUZZ_CHECK(gotAction == action);
    // Empty strings are left out, tag and all.
    std::vector<Item> want;
    for (const auto& item : items)
        if (!(item.tag == spb::dbName || item.tag == spb::bkpFile || item.tag == spb::commandLine) ||
            !item.value.empty())
            want.push_back(item);
    FUZZ_CHECK(got == want);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz::MemoryFile file;
    file.write(std::string(reinterpret_cast<const char*>(data), size));
    const IniFile ini(file.path());
    const std::string user = ini.readString("setup", "user_name", "SYSDBA");
    const std::string password = ini.readString("setup", "password", "");
    const std::string de = ini.readString("frmMain", "DE", "DE");
    const std::string fe = ini.readString("frmMain", "FE", "FE");
    const std::string database = de + "/main.gdb";

    Bytes none(nullptr, 0);
    FuzzClient client(none, false);

    // The attach request: 2, 2, then each credential with its 1-byte length.
    BackupService backup("FIBBackup", client);
    backup.setServerName("localhost");
    backup.setParams({"user_name=" + user, "password=" + password});
    const bool tooLong = user.size() > 255 || password.size() > 255;
    try {
        backup.Attach();
        FUZZ_CHECK(!tooLong);
    } catch (const Error& e) {
        FUZZ_CHECK(tooLong);
        FUZZ_CHECK(client.calls().empty());
        FUZZ_CHECK(e.message() == "The user name for the service manager is longer than 255 bytes" ||
                   e.message() == "The password for the service manager is longer than 255 bytes");
        return 0;
    }
    FUZZ_CHECK(client.calls().size() == 1);
    const std::string attach = std::string("localhost:service_mgr|\x02\x02\x1c", 25) +
                               static_cast<char>(user.size()) + user + '\x1d' +
                               static_cast<char>(password.size()) + password;
    FUZZ_CHECK(client.calls()[0].bytes == attach);

    // The start requests, each path one item of its own.
    backup.DatabaseName = database;
    backup.BackupFile = {fe};
    expectStart(started(backup, client, [&] { backup.StartAction(); }), action::backup,
                {{spb::dbName, database}, {spb::options, le32(0)}, {spb::bkpFile, fe}});

    RestoreService restore("FIBRestore", client);
    restore.setServerName("localhost");
    restore.setParams(backup.Params());
    restore.Attach();
    restore.Options = spb::resReplace;
    restore.BackupFile = {fe};
    restore.DatabaseName = {database};
    expectStart(started(restore, client, [&] { restore.StartAction(); }), action::restore,
                {{spb::options, le32(spb::resReplace)}, {spb::resPageSize, le32(4096)}, {spb::bkpFile, fe},
                 {spb::dbName, database}});

    StatisticalService statistics("fibStatistical", client);
    statistics.setParams(backup.Params());
    statistics.Attach();
    statistics.DatabaseName = database;
    statistics.TableNames = ini.readString("setup", "tables", "");
    expectStart(started(statistics, client, [&] { statistics.StartAction(); }), action::dbStats,
                {{spb::dbName, database}, {spb::options, le32(spb::stsTable)},
                 {spb::commandLine, statistics.TableNames}});
    return 0;
}
