// "<<< restore" on the real window, against the scripted client: Memo1's
// lines, the checks of the new file, the swap, and what each refusal leaves.
#include <gtest/gtest.h>

#include <filesystem>

#include "maintenance/Operations.h"
#include "maintenance/Services.h"
#include "maintenance/SafeRestore.h"
#include "tests/maintenance/HandlersFixture.h"

using namespace dbtool;
using namespace dbtool::maintenance;
using namespace dbtool::testing;
namespace stdfs = std::filesystem;

namespace {

TEST_F(Handlers, RestoreWritesBesideTheDatabaseChecksItAndSwaps) {
    const std::string backup = (dir / "in.gbk").string();
    touch(backup);
    write(database(), "current");
    write(previous(), "older");
    form->FE->setText(backup);
    clock.times = {LocalTime{2014, 12, 21, 9, 5, 3, 0, 0}, LocalTime{2014, 12, 21, 9, 7, 41, 0, 0}};
    scriptRestore({});
    form->restoreBTN->click();

    EXPECT_EQ(log(), (Lines{kRestoreStart, "9:05:03 Начат процесс восстановления: ****", "**** " + backup + "****", "",
                            "", "9:07:41 Восстановление закончено ", kRestoreEnd}));
    EXPECT_EQ(memo1(), (Lines{""}));
    EXPECT_EQ(events(), (Lines{"cursor -17", "cursor 0"}));
    EXPECT_EQ(form->FE->text(), backup);
    EXPECT_EQ(read(database()), "restored");
    EXPECT_EQ(read(previous()), "current");
    EXPECT_FALSE(stdfs::exists(restoring()));

    // Attached-databases query before the restore; the restore; then the
    // header of the new file and the attachments again, before the swap.
    EXPECT_EQ(fake.kinds(), (Lines{"attach", "query", "start", "query", "detach", "attach", "start", "query", "query",
                                   "query", "query", "query", "detach"}));
    EXPECT_EQ(fake.calls[0].bytes, "localhost:service_mgr|" + credentialsRequest());
    EXPECT_EQ(fake.calls[1].bytes, bytes({0x32}));
    EXPECT_EQ(fake.calls[2].bytes, restoreRequest(backup));
    EXPECT_EQ(fake.calls[5].bytes, "localhost:service_mgr|" + credentialsRequest());
    const std::string target = restoring();
    EXPECT_EQ(fake.calls[6].bytes,
              bytes({0x0B, 0x6A, static_cast<int>(target.size()), 0}) + target + bytes({0x6C, 4, 0, 0, 0}));
    EXPECT_EQ(fake.calls[11].bytes, bytes({0x32}));
    EXPECT_FALSE(maintenance->operations().FIBRestore().attached());

    // A second restore sends one file and one database again; Memo1 keeps both
    // outputs; the first restore's database is now the one kept. A notice of
    // the server is shown and is no reason to give up.
    const std::string notice = "gbak:Reducing the database page size from 8192 bytes to 4096 bytes ";
    scriptRestore({notice});
    form->restoreBTN->click();
    EXPECT_TRUE(ui.boxes.empty()) << boxText();
    EXPECT_EQ(restoreRequests(), (Lines{restoreRequest(backup), restoreRequest(backup)}));
    EXPECT_EQ(memo1(), (Lines{"", notice, ""}));
    EXPECT_EQ(read(previous()), "restored");
    EXPECT_EQ(log().size(), 14u);
}

// The server ends a restore from a damaged backup with success after skipping
// records; only its output tells. The lines stay in Memo1 above the reason.
TEST_F(Handlers, RestoreThatTheServerReportsWarningsForIsGivenUp) {
    const std::string backup = (dir / "in.gbk").string();
    touch(backup);
    write(database(), "current");
    form->FE->setText(backup);
    const Lines warnings = {"gbak:Reducing the database page size from 8192 bytes to 4096 bytes ",
                            "gbak:adjusting an invalid decompression length from 6 to 3 ",
                            "gbak:do not recognize table attribute 0 -- continuing "};
    scriptRestore(warnings);
    form->restoreBTN->click();

    EXPECT_EQ(events(), (Lines{"cursor -17", "cursor 0", std::string("box Error|") + kRestoreFailed}));
    EXPECT_EQ(log(), (Lines{kRestoreStart, kRestoreEnd}));
    EXPECT_EQ(memo1(), (Lines{warnings[0], warnings[1], warnings[2], "", refusalText(RestoreRefusal::BackupDamaged)}));
    EXPECT_EQ(read(database()), "current");
    EXPECT_FALSE(stdfs::exists(previous()));
    EXPECT_FALSE(stdfs::exists(restoring()));
    // Given up before the new file is looked at.
    EXPECT_EQ(fake.kinds(), (Lines{"attach", "query", "start", "query", "query", "query", "query", "detach"}));

    // The next restore without warnings goes through.
    ui.events.clear();
    fake.answers.clear();  // the header the first press never asked for
    scriptRestore({});
    form->restoreBTN->click();
    EXPECT_EQ(events(), (Lines{"cursor -17", "cursor 0"}));
    EXPECT_EQ(read(database()), "restored");
    EXPECT_EQ(read(previous()), "current");
}

// Only a refusal for an index key too long for 4096-byte pages repeats the
// restore, once, without the page size; the next restore asks for 4096 again.
TEST_F(Handlers, RestoreRepeatedWithTheBackupsPageSizeOnlyForKeysTooLong) {
    const std::string backup = (dir / "in.gbk").string();
    touch(backup);
    form->FE->setText(backup);
    write(database(), "current");
    const std::string target = restoring();
    const std::string ownPageSize = bytes({2, 0x6C, 0, 0x10, 0, 0, 5, static_cast<int>(backup.size()), 0}) + backup +
                                    bytes({0x6A, static_cast<int>(target.size()), 0}) + target;
    fake.texts = {{335544351, "unsuccessful metadata update"},
                  {335544434, "key size exceeds implementation restriction for index \"T_K\""},
                  {336330835, "Exiting before completion due to errors"}};
    struct Case {
        const char* what;
        std::vector<fb::Status> codes;  // of the restore's first line query
        Lines requests;
        bool restored;
    } cases[] = {
        {"key too long", {335544351, 335544434, 336330835}, {restoreRequest(backup), ownPageSize}, true},
        {"any other refusal", {335544351, 336330835}, {restoreRequest(backup)}, false},
    };
    for (const auto& k : cases) {
        fake.calls.clear();
        fake.failures.clear();
        fake.answers.clear();
        form->Memo1->lines().clear();
        ui.boxes.clear();
        write(database(), "current");
        fake.succeed("query");  // the attached databases
        fake.fail("query", k.codes);
        scriptRestore({"gbak:Reducing the database page size from 16384 bytes to 4096 bytes "});
        form->restoreBTN->click();
        EXPECT_EQ(restoreRequests(), k.requests) << k.what;
        EXPECT_EQ(read(database()), k.restored ? "restored" : "current") << k.what;
        EXPECT_EQ(ui.boxes.empty(), k.restored) << k.what;
        const Lines m = memo1();
        ASSERT_FALSE(m.empty()) << k.what;
        const bool noticed = std::find_if(m.begin(), m.end(), [](const std::string& l) {
                                 return l.find("восстановление повторяется") != std::string::npos;
                             }) != m.end();
        EXPECT_EQ(noticed, k.restored) << k.what;
    }
    // The next restore asks for 4096-byte pages again.
    fake.calls.clear();
    fake.failures.clear();
    fake.answers.clear();
    scriptRestore({});
    form->restoreBTN->click();
    EXPECT_EQ(restoreRequests(), (Lines{restoreRequest(backup)}));
}

// Right after writing the new file the server may still be closing it and
// refuse the header check: the check is asked again, the restore goes through.
TEST_F(Handlers, RestoreAsksForTheHeaderAgainWhileTheServerStillClosesTheNewFile) {
    const std::string backup = (dir / "in.gbk").string();
    touch(backup);
    form->FE->setText(backup);
    write(database(), "current");
    fake.texts = {{335544344, "I/O error during \"lock\" operation for file \"main.gdb.restoring\""},
                  {335545107, "Database already opened with engine instance, incompatible with current"}};
    fake.succeed("start");                     // the restore
    fake.fail("start", {335544344, 335545107});  // the first header check
    scriptRestore({});
    form->restoreBTN->click();
    EXPECT_TRUE(ui.boxes.empty()) << boxText();
    EXPECT_EQ(read(database()), "restored");
    EXPECT_EQ(read(previous()), "current");
    EXPECT_EQ(fake.callsOf("start").size(), 3u);
}

TEST_F(Handlers, RestoreWithoutADatabaseKeepsNothing) {
    const std::string backup = (dir / "in.gbk").string();
    touch(backup);
    form->FE->setText(backup);
    scriptRestore({});
    form->restoreBTN->click();
    EXPECT_TRUE(ui.boxes.empty()) << boxText();
    EXPECT_EQ(read(database()), "restored");
    EXPECT_FALSE(stdfs::exists(previous()));
    EXPECT_FALSE(stdfs::exists(restoring()));
}

TEST_F(Handlers, RestoreRemovesALeftoverOfACrashBeforeItStarts) {
    const std::string backup = (dir / "in.gbk").string();
    touch(backup);
    form->FE->setText(backup);
    write(database(), "current");
    write(restoring(), "partial database of a restore that never finished");
    scriptRestore({});
    auto writeRestored = fake.onCall;
    bool leftoverAtStart = true;
    fake.onCall = [&](const FakeClient::Call& c) {
        if (c.kind == "start" && c.bytes[0] == 2) leftoverAtStart = stdfs::exists(restoring());
        writeRestored(c);
    };
    form->restoreBTN->click();
    EXPECT_TRUE(ui.boxes.empty()) << boxText();
    EXPECT_FALSE(leftoverAtStart);
    EXPECT_EQ(read(database()), "restored");
    EXPECT_EQ(read(previous()), "current");
}

// The server goes on writing an earlier restore's file after that restore
// was killed: the restore waits, saying so, until it lets go.
TEST_F(Handlers, RestoreWaitsForALeftoverTheServerStillHoldsThenGoesOn) {
    const std::string backup = (dir / "in.gbk").string();
    touch(backup);
    form->FE->setText(backup);
    write(database(), "current");
    write(restoring(), "what the server still writes");
    scriptRestore({});
    fake.attachedAnswers = {FakeClient::attachedDatabases({restoring()}), FakeClient::attachedDatabases({restoring()})};
    auto writeRestored = fake.onCall;
    std::vector<std::string> shown;
    fake.onCall = [&](const FakeClient::Call& c) {
        const auto s = maintenance->operations().progress().snapshot();
        if (s.phase == maintenance::OperationProgress::Phase::Waiting)
            shown.push_back(maintenance::DescribeProgress(s, 0).text);
        writeRestored(c);
    };
    form->restoreBTN->click();
    EXPECT_TRUE(ui.boxes.empty()) << boxText();
    ASSERT_FALSE(shown.empty()) << "the status panel said nothing of the wait";
    EXPECT_EQ(shown[0].rfind("Ожидание: сервер ещё держит файл " + restoring(), 0), 0u) << shown[0];
    EXPECT_EQ(read(database()), "restored");
    EXPECT_EQ(read(previous()), "current");
}

TEST_F(Handlers, RestoreWithoutTheBackupFileOnlyNotifies) {
    for (const std::string& fe : {(dir / "missing.gbk").string(), std::string()}) {
        ui.events.clear();
        form->FE->setText(fe);
        form->restoreBTN->click();
        EXPECT_EQ(events(), (Lines{"beep 48", "box Information|Не найден афйл для восстановления"})) << fe;
    }
    EXPECT_TRUE(log().empty());
    EXPECT_TRUE(fake.calls.empty());
}

// Every way a restore is given up leaves main.gdb and the kept database as
// they were, removes the file the restore wrote, and says why in Memo1.
TEST_F(Handlers, RestoreRefusalsLeaveTheDatabaseAsItWas) {
    const std::string backup = (dir / "in.gbk").string();
    touch(backup);
    form->FE->setText(backup);
    // A restore whose n-th call of a kind (1-based) fails.
    auto failingAt = [&](const char* kind, int n, std::vector<std::string> lines = {}) {
        return [&, kind, n, lines] {
            scriptRestore(lines);
            for (int i = 1; i < n; ++i) fake.succeed(kind);
            fake.fail(kind, {336330835});
        };
    };
    const std::string otherSpelling = dbDir() + fs::separator + "." + fs::separator + "main.gdb";
    using R = RestoreRefusal;
    struct Case {
        const char* what;
        std::function<void()> script;
        RestoreRefusal reason;
        bool restoreSent = true;
        bool leftoverStays = false;
        bool staysAttached = false;  // a malformed answer is no failure of the library
    } cases[] = {
        {"header in single-user maintenance", [&] { scriptRestore({}, "single-user maintenance"); },
         R::BackupIncomplete},
        {"skipped data with a finished header",
         [&] { scriptRestore({"gbak:do not recognize table attribute 0 -- continuing "}); }, R::BackupDamaged},
        {"header in full shutdown", [&] { scriptRestore({}, "force write, full shutdown"); }, R::BackupIncomplete},
        {"no attributes in the header output",
         [&] {
             scriptRestore({});
             fake.answers.erase(fake.answers.begin() + 3);
         },
         R::BackupIncomplete},
        {"main.gdb attached before the restore",
         [&] {
             scriptRestore({});
             fake.attachedAnswers = {FakeClient::attachedDatabases({"/other.fdb", database()})};
         },
         R::DatabaseInUse, false},
        {"main.gdb attached when the restore has ended",
         [&] {
             scriptRestore({});
             fake.attachedAnswers = {FakeClient::attachedDatabases({}), FakeClient::attachedDatabases({database()})};
         },
         R::DatabaseInUse},
        {"main.gdb attached under another spelling of its path",
         [&] {
             scriptRestore({});
             fake.attachedAnswers = {FakeClient::attachedDatabases({otherSpelling})};
         },
         R::DatabaseInUse, false},
        {"a leftover restoring file attached past the wait",
         [&] {
             scriptRestore({});
             write(restoring(), "someone's");
             std::ofstream(ini, std::ios::app) << "[restore]\nleftover_wait=0\n";
             fake.attachedAnswers = {FakeClient::attachedDatabases({restoring()})};
         },
         R::LeftoverInUse, false, true},
        {"attached-databases answer malformed",
         [&] {
             scriptRestore({});
             fake.attachedAnswers = {bytes({0x32, 0x05, 1, 0, 0, 0, 0x02})};
         },
         R::ServerFailed, false, false, true},
        {"restore attach fails", failingAt("attach", 1), R::ServerFailed, false},
        {"first attachments query fails", failingAt("query", 1), R::ServerFailed, false},
        {"restore refused at its start", failingAt("start", 1), R::ServerFailed},
        {"restore fails part-way", failingAt("query", 3, {"gbak: x"}), R::ServerFailed},
        {"restore detach fails", failingAt("detach", 1), R::ServerFailed},
        {"check attach fails", failingAt("attach", 2), R::ServerFailed},
        {"header statistics refused", failingAt("start", 2), R::ServerFailed},
        {"header line query fails", failingAt("query", 4), R::ServerFailed},
        {"second attachments query fails", failingAt("query", 7), R::ServerFailed},
        {"check detach fails", failingAt("detach", 2), R::ServerFailed},
    };
    for (const auto& k : cases) {
        writeSettings("OPERATOR", "pw=1");
        fake.failures.clear();
        fake.answers.clear();
        fake.attachedAnswers.clear();
        fake.calls.clear();
        stdfs::remove(restoring());
        write(database(), "current");
        write(previous(), "older");
        form->mBackup->lines().clear();
        form->Memo1->lines().clear();
        ui.events.clear();
        k.script();
        form->restoreBTN->click();

        EXPECT_EQ(read(database()), "current") << k.what;
        EXPECT_EQ(read(previous()), "older") << k.what;
        EXPECT_EQ(read(restoring()), k.leftoverStays ? "someone's" : "(missing)") << k.what;
        EXPECT_EQ(log(), (Lines{kRestoreStart, kRestoreEnd})) << k.what;
        EXPECT_EQ(events(), (Lines{"cursor -17", "cursor 0", std::string("box Error|") + kRestoreFailed})) << k.what;
        ASSERT_FALSE(memo1().empty()) << k.what;
        EXPECT_EQ(memo1().back(), refusalText(k.reason)) << k.what;
        EXPECT_EQ(restoreRequests().size(), k.restoreSent ? 1u : 0u) << k.what;
        EXPECT_EQ(maintenance->operations().FIBRestore().attached(), k.staysAttached) << k.what;
        maintenance->operations().FIBRestore().Detach();
    }
}

// A program that has main.gdb open without the server knowing (another
// engine instance): on Linux it holds the engine's lock on the file, on
// Windows the file cannot be renamed while it is open.
TEST_F(Handlers, RestoreOfADatabaseAnotherProgramHoldsOpen) {
    const std::string backup = (dir / "in.gbk").string();
    touch(backup);
    form->FE->setText(backup);
    write(database(), "current");
    scriptRestore({});
    {
#ifdef _WIN32
        std::ifstream holder(database(), std::ios::binary);
        const RestoreRefusal expected = RestoreRefusal::SwapFailed;
#else
        fs::EngineLock holder;
        ASSERT_TRUE(holder.take(database()));
        const RestoreRefusal expected = RestoreRefusal::DatabaseInUse;
#endif
        form->restoreBTN->click();
        EXPECT_EQ(memo1().back(), refusalText(expected));
    }
    EXPECT_EQ(read(database()), "current");
    EXPECT_FALSE(stdfs::exists(restoring()));
    EXPECT_FALSE(stdfs::exists(previous()));
    EXPECT_EQ(ui.boxes.back().text, kRestoreFailed);
}

TEST_F(Handlers, RestoreWhoseSwapFailsPutsTheDatabaseBack) {
    const std::string backup = (dir / "in.gbk").string();
    touch(backup);
    form->FE->setText(backup);

    // The kept database's name is taken by a directory: the new database is
    // in place all the same, and the one it replaced has a dated name.
    write(database(), "current");
    stdfs::create_directories(stdfs::path(previous()) / "something");
    scriptRestore({});
    form->restoreBTN->click();
    EXPECT_TRUE(ui.boxes.empty()) << boxText();
    EXPECT_EQ(read(database()), "restored");
    std::vector<std::string> dated;
    for (const auto& e : stdfs::directory_iterator(dbDir()))
        if (e.path().filename().string().rfind("main.gdb.before-restore.2", 0) == 0) dated.push_back(e.path().string());
    ASSERT_EQ(dated.size(), 1u);
    EXPECT_EQ(read(dated[0]), "current");
    EXPECT_TRUE(stdfs::is_directory(stdfs::path(previous()) / "something"));
    EXPECT_FALSE(stdfs::exists(restoring()));
    ASSERT_FALSE(memo1().empty());
    bool said = false;
    for (const auto& l : memo1()) said |= l.find(dated[0]) != std::string::npos;
    EXPECT_TRUE(said) << ::testing::PrintToString(memo1());
    stdfs::remove_all(previous());
    stdfs::remove(dated[0]);
    const std::string aside = dated[0];

    // The new file is gone when it is to take main.gdb's place: main.gdb,
    // already moved aside, comes back; the older kept database stays.
    write(database(), "current");
    write(previous(), "older");
    scriptRestore({});
    fake.onCall = nullptr;
    form->restoreBTN->click();
    EXPECT_EQ(read(database()), "current");
    EXPECT_EQ(read(previous()), "older");
    EXPECT_FALSE(stdfs::exists(aside));
    ASSERT_GE(memo1().size(), 2u);
    EXPECT_EQ(memo1().back(), refusalText(RestoreRefusal::SwapFailed));
    EXPECT_EQ(memo1()[memo1().size() - 2].rfind("Причина: " + restoring() + ": ", 0), 0u) << memo1()[memo1().size() - 2];
    EXPECT_EQ(log().size(), 9u);
}

}  // namespace
