#pragma once
#include <algorithm>
// The window with its maintenance on the scripted client: what the tests of
// the four button handlers share.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/filesystem/FileSystem.h"
#include "tests/maintenance/FakeClient.h"
#include "tests/maintenance/FixedClock.h"
#include "tests/maintenance/FormFixture.h"

namespace dbtool::testing {

using Lines = std::vector<std::string>;

class Handlers : public FormFixture {
protected:
    FakeClient fake;
    FakeLibrary lib;
    FixedClock clock;

    void SetUp() override {
        FormFixture::SetUp();
        writeSettings("OPERATOR", "pw=1");
        clock.t = LocalTime{2014, 12, 21, 9, 5, 3, 0, 0};
        openFormWithMaintenance(lib, clock);
        form->DE->setText(dbDir());
    }
    std::string database() const { return dbDir() + fs::separator + "main.gdb"; }
    std::string archivePath() const {
        return dbDir() + fs::separator + "Arhiv" + fs::separator + "21.12.2014 9_05_03.gbk";
    }
    std::string boxText(std::size_t i = 0) const { return i < ui.boxes.size() ? ui.boxes[i].text : "(no box)"; }
    static std::string credentialsRequest() {
        return bytes({2, 2, 28, 8}) + "OPERATOR" + bytes({29, 4}) + "pw=1";
    }

    // The backup file a backup request names (the server writes there; the
    // backup gets archivePath() or a free variant of it once whole).
    static std::string requestedBackupFile(const std::string& request) {
        const std::size_t at = request.rfind(std::string(1, '\x05'));
        if (at == std::string::npos || at + 3 > request.size()) return {};
        const std::size_t n = static_cast<unsigned char>(request[at + 1]) |
                              (static_cast<std::size_t>(static_cast<unsigned char>(request[at + 2])) << 8);
        return request.substr(at + 3, n);
    }
    // The server's side of a backup: it writes `text` where the request says.
    void serverWritesBackup(const std::string& text = "a backup") {
        fake.onCall = [this, text](const FakeClient::Call& c) {
            if (c.kind == "start" && !c.bytes.empty() && c.bytes[0] == 1) write(requestedBackupFile(c.bytes), text);
        };
    }
    // Arhiv's files but the history the window writes.
    std::vector<std::string> arhivNames() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dbDir() + fs::separator + "Arhiv"))
            if (e.path().filename() != "dbtool-history.jsonl") names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string restoring() const { return database() + ".restoring"; }
    std::string previous() const { return database() + ".before-restore"; }
    static void write(const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }
    static std::string read(const std::string& path) {
        if (!std::filesystem::exists(path)) return "(missing)";
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // The server's side of one restore: its output lines; the database it
    // writes where the request says, on the start of the action; then the
    // header lines that the check reads from the new database.
    void scriptRestore(const Lines& serverLines, const std::string& attributes = "force write") {
        for (const auto& l : serverLines) fake.answers.push_back(FakeClient::line(l));
        fake.answers.push_back(FakeClient::endOfOutput());
        fake.answers.push_back(FakeClient::line("Database header page information: "));
        fake.answers.push_back(FakeClient::line("\tPage size\t\t4096 "));
        fake.answers.push_back(FakeClient::line("\tAttributes\t\t" + attributes + " "));
        fake.answers.push_back(FakeClient::endOfOutput());
        fake.onCall = [this](const FakeClient::Call& c) {
            if (c.kind == "start" && c.bytes[0] == 2) write(restoring(), "restored");
        };
    }
    std::vector<std::string> restoreRequests() const {
        std::vector<std::string> r;
        for (const auto& c : fake.callsOf("start"))
            if (c.bytes[0] == 2) r.push_back(c.bytes);
        return r;
    }
    std::string restoreRequest(const std::string& backup) const {
        const std::string target = restoring();
        return bytes({2, 0x6C, 0, 0x10, 0, 0, 0x0A, 0, 0x10, 0, 0, 5, static_cast<int>(backup.size()), 0}) + backup +
               bytes({0x6A, static_cast<int>(target.size()), 0}) + target;
    }
};

inline constexpr const char* kBackupStart = "***********старт бекапа *************";
inline constexpr const char* kBackupEnd = "***********ЗАВЕРШЕНИЕ бекапа *************";
inline constexpr const char* kRestoreStart = "***********старт восстановления *************";
inline constexpr const char* kRestoreEnd = "*********** ЗАВЕРШЕНО *************";

}  // namespace dbtool::testing
