// The four button handlers on the real window, against the scripted client:
// log lines, boxes, cursor, the bytes sent and what each failure leaves.
#include <gtest/gtest.h>

#include "maintenance/Services.h"
#include "platform/FileSystem.h"
#include "tests/maintenance/FakeClient.h"
#include "tests/maintenance/FixedClock.h"
#include "tests/maintenance/FormFixture.h"

using namespace dbtool;
using namespace dbtool::maintenance;
using namespace dbtool::testing;
namespace stdfs = std::filesystem;

namespace {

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
};

const char* kBackupStart = "***********старт бекапа *************";
const char* kBackupEnd = "***********ЗАВЕРШЕНИЕ бекапа *************";
const char* kRestoreStart = "***********старт восстановления *************";
const char* kRestoreEnd = "*********** ЗАВЕРШЕНО *************";

TEST_F(Handlers, BackupWritesTheStampedFileAndLeavesItsPathInFE) {
    touch(database());
    fake.answers = {FakeClient::line("gbak: line the log never shows"), FakeClient::endOfOutput()};
    form->BackupBTN->click();

    EXPECT_EQ(log(), (Lines{kBackupStart, "**Резервное копирование начато базы:" + archivePath(), "",
                            "**Резервное копирование закончено ", kBackupEnd}));
    EXPECT_EQ(form->FE->text(), archivePath());
    EXPECT_TRUE(stdfs::is_directory(stdfs::path(dbDir()) / "Arhiv"));
    EXPECT_EQ(events(), (Lines{"cursor -17", "cursor 0"}));
    EXPECT_EQ(fake.kinds(), (Lines{"attach", "start", "query", "query", "detach"}));
    EXPECT_EQ(fake.calls[0].bytes, "localhost:service_mgr|" + credentialsRequest());
    const std::string db = database(), file = archivePath();
    EXPECT_EQ(fake.calls[1].bytes, bytes({1, 0x6A, static_cast<int>(db.size()), 0}) + db +
                                       bytes({0x6C, 0, 0, 0, 0, 5, static_cast<int>(file.size()), 0}) + file);

    // An existing archive directory is used as it is; the log grows below.
    form->BackupBTN->click();
    EXPECT_EQ(log().size(), 10u);
    EXPECT_TRUE(ui.boxes.empty());
}

TEST_F(Handlers, BackupWithoutTheDatabaseFileOnlyNotifies) {
    stdfs::create_directory(database());  // a directory of that name is no file
    form->BackupBTN->click();
    EXPECT_EQ(events(), (Lines{"beep 48", "box Information|Не найден файл для БЕКАПА \r" + database()}));
    EXPECT_TRUE(log().empty());
    EXPECT_TRUE(fake.calls.empty());
    EXPECT_FALSE(stdfs::exists(stdfs::path(dbDir()) / "Arhiv"));
}

TEST_F(Handlers, BackupWhoseArchiveIsAPlainFileFailsWithTheIoError) {
    touch(database());
    touch(stdfs::path(dbDir()) / "Arhiv");
    form->BackupBTN->click();
    EXPECT_EQ(events(), (Lines{std::string("box ") + kApplicationTitle + "|I/O error 183."}));
    EXPECT_TRUE(log().empty());
    EXPECT_TRUE(fake.calls.empty());
}

TEST_F(Handlers, BackupWhoseAttachFailsLeavesOnlyTheStartMarker) {
    touch(database());
    fake.texts = {{335544472, "Your user name and password are not defined. Ask your database administrator to set up a Firebird login."}};
    fake.fail("attach", {335544472});
    form->FE->setText("previous.gbk");
    form->BackupBTN->click();
    EXPECT_EQ(log(), (Lines{kBackupStart}));
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].caption, kApplicationTitle);
    EXPECT_EQ(boxText(), "frmMain.FIBBackup:\r\nYour user name and password are not defined. Ask your database "
                         "administrator to set up a Firebird login.\r\n");
    EXPECT_EQ(boxText().find("pw=1"), std::string::npos);
    EXPECT_TRUE(ui.cursors.empty());
    EXPECT_EQ(form->FE->text(), "previous.gbk");

    // The next backup appends its five lines below.
    form->BackupBTN->click();
    EXPECT_EQ(log().size(), 6u);
}

TEST_F(Handlers, BackupFailuresInTheGuardedStepsShowTheFixedErrorBox) {
    touch(database());
    struct Case {
        const char* kind;
        Lines expectedLog;
    } cases[] = {
        {"start", {kBackupStart, kBackupEnd}},
        {"query", {kBackupStart, kBackupEnd}},
        {"detach",
         {kBackupStart, "**Резервное копирование начато базы:" + archivePath(), "",
          "**Резервное копирование закончено ", kBackupEnd}},
    };
    for (const auto& k : cases) {
        form->mBackup->lines().clear();
        form->FE->setText("kept");
        ui.events.clear();
        fake.fail(k.kind, {335544344});
        form->BackupBTN->click();
        EXPECT_EQ(log(), k.expectedLog) << k.kind;
        EXPECT_EQ(events(), (Lines{"cursor -17", "cursor 0", std::string("box Error|") + kBackupFailed})) << k.kind;
        EXPECT_EQ(form->FE->text(), "kept") << k.kind;
        EXPECT_FALSE(maintenance->FIBBackup().attached()) << k.kind;
    }
}

TEST_F(Handlers, RestoreShowsTheServerLinesInMemo1AndLogsTheTimes) {
    const std::string backup = (dir / "in.gbk").string();
    touch(backup);
    form->FE->setText(backup);
    clock.times = {LocalTime{2014, 12, 21, 9, 5, 3, 0, 0}, LocalTime{2014, 12, 21, 9, 7, 41, 0, 0}};
    fake.answers = {FakeClient::line("gbak: one"), FakeClient::line("gbak: two"), FakeClient::endOfOutput()};
    form->restoreBTN->click();

    EXPECT_EQ(log(), (Lines{kRestoreStart, "9:05:03 Начат процесс восстановления: ****", "**** " + backup + "****", "",
                            "", "9:07:41 Восстановление закончено ", kRestoreEnd}));
    EXPECT_EQ(memo1(), (Lines{"gbak: one", "gbak: two", ""}));
    EXPECT_EQ(events(), (Lines{"cursor -17", "cursor 0"}));
    EXPECT_EQ(form->FE->text(), backup);
    EXPECT_EQ(fake.calls[0].bytes, "localhost:service_mgr|" + credentialsRequest());
    const std::string db = database();
    const std::string request = bytes({2, 0x6C, 0, 0x10, 0, 0, 0x0A, 0, 0x10, 0, 0, 5, static_cast<int>(backup.size()), 0}) +
                                backup + bytes({0x6A, static_cast<int>(db.size()), 0}) + db;
    EXPECT_EQ(fake.callsOf("start")[0].bytes, request);
    EXPECT_EQ(fake.kinds().back(), "detach");

    // A second restore sends one file and one database again; Memo1 keeps both outputs.
    form->restoreBTN->click();
    EXPECT_EQ(fake.callsOf("start")[1].bytes, request);
    EXPECT_EQ(memo1(), (Lines{"gbak: one", "gbak: two", "", ""}));
}

TEST_F(Handlers, RestoreWithoutTheBackupFileOnlyNotifies) {
    for (const std::string& fe : {dbDir(), (dir / "missing.gbk").string(), std::string()}) {
        ui.events.clear();
        form->FE->setText(fe);
        form->restoreBTN->click();
        EXPECT_EQ(events(), (Lines{"beep 48", "box Information|Не найден афйл для восстановления"})) << fe;
    }
    EXPECT_TRUE(log().empty());
    EXPECT_TRUE(fake.calls.empty());
}

TEST_F(Handlers, RestoreFailuresShowTheFixedErrorBoxBetweenTheMarkers) {
    const std::string backup = (dir / "in.gbk").string();
    touch(backup);
    form->FE->setText(backup);
    for (const char* kind : {"attach", "start", "query", "detach"}) {
        form->mBackup->lines().clear();
        form->Memo1->lines().clear();
        ui.events.clear();
        fake.answers = {FakeClient::line("before the failure"), FakeClient::endOfOutput()};
        if (std::string(kind) == "query") fake.succeed("query");
        fake.fail(kind, {336330835});
        form->restoreBTN->click();
        const std::string k = kind;
        if (k == "detach") {
            EXPECT_EQ(log().size(), 7u);  // the six lines, then the closing marker
        } else {
            EXPECT_EQ(log(), (Lines{kRestoreStart, kRestoreEnd})) << kind;
        }
        EXPECT_EQ(memo1().size(), k == "query" ? 1u : (k == "detach" ? 2u : 0u)) << kind;
        EXPECT_EQ(events(), (Lines{"cursor -17", "cursor 0", std::string("box Error|") + kRestoreFailed})) << kind;
        EXPECT_FALSE(maintenance->FIBRestore().attached()) << kind;
    }
}

TEST_F(Handlers, StatisticsRetriesWithoutTheTableOptionWhenTheServerRefusesIt) {
    form->mBackup->lines().add("old line");
    fake.texts = {{336920617, "option -t needs a table name"}};
    fake.fail("start", {336920617});
    fake.answers = {FakeClient::line("Database \"x\""), FakeClient::line("Gstat execution time "),
                    FakeClient::endOfOutput()};
    form->InfoBTN->click();

    EXPECT_EQ(log(), (Lines{"Database \"x\"", "Gstat execution time ", ""}));
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_EQ(events(), (Lines{"cursor -17", "cursor 0"}));
    EXPECT_EQ(fake.kinds(), (Lines{"attach", "start", "attach", "start", "query", "query", "query", "detach"}));
    const std::string db = database();
    const std::string head = bytes({0x0B, 0x6A, static_cast<int>(db.size()), 0}) + db;
    EXPECT_EQ(fake.calls[1].bytes, head + bytes({0x6C, 0x40, 0, 0, 0}));
    EXPECT_EQ(fake.calls[3].bytes, head + bytes({0x6C, 0, 0, 0, 0}));
#ifndef _WIN32
    EXPECT_EQ(fake.calls[0].bytes, "service_mgr|" + credentialsRequest() + bytes({123, 18}) + "Providers=Loopback");
#else
    EXPECT_EQ(fake.calls[0].bytes, "service_mgr|" + credentialsRequest());
#endif
    EXPECT_FALSE(maintenance->fibStatistical().attached());
}

TEST_F(Handlers, StatisticsAcceptedWithTheTableOptionIsSentOnce) {
    fake.answers = {FakeClient::line("only"), FakeClient::endOfOutput()};
    form->InfoBTN->click();
    EXPECT_EQ(log(), (Lines{"only", ""}));
    EXPECT_EQ(fake.kinds(), (Lines{"attach", "start", "query", "query", "detach"}));
}

TEST_F(Handlers, StatisticsFailuresAndWhatTheyLeave) {
    struct Case {
        const char* what;
        std::function<void()> script;
        Lines expectedLog;
        std::string box;
        bool attachedAfter;
        Lines cursors;
    } cases[] = {
        {"attach refused", [&] { fake.fail("attach", {335544472}); }, {}, "frmMain.fibStatistical:\r\n", false, {}},
        {"start refused otherwise", [&] { fake.fail("start", {335544344}); }, {}, "frmMain.fibStatistical:\r\n",
         false, {}},
        {"retry refused too",
         [&] {
             fake.fail("start", {336920617});
             fake.fail("start", {336920617});
         },
         {}, "frmMain.fibStatistical:\r\n", false, {}},
        {"line query fails",
         [&] {
             fake.answers = {FakeClient::line("first")};
             fake.succeed("query");
             fake.fail("query", {335544721});
         },
         {"first"}, "frmMain.fibStatistical:\r\n", false, {"cursor -17", "cursor 0"}},
        {"malformed line",
         [&] { fake.answers = {FakeClient::line("first"), bytes({62, 1, 0, 'x', 2})}; },
         {"first"}, std::string(kUnexpectedOutput) + ".", true, {"cursor -17", "cursor 0"}},
    };
    for (const auto& k : cases) {
        fake.failures.clear();
        fake.answers.clear();
        maintenance->fibStatistical().Detach();
        form->mBackup->lines().add("cleared first");
        ui.events.clear();
        ui.boxes.clear();
        ui.cursors.clear();
        k.script();
        form->InfoBTN->click();
        EXPECT_EQ(log(), k.expectedLog) << k.what;
        ASSERT_EQ(ui.boxes.size(), 1u) << k.what;
        EXPECT_EQ(ui.boxes[0].caption, kApplicationTitle) << k.what;
        EXPECT_EQ(ui.boxes[0].text.rfind(k.box, 0), 0u) << k.what << ": " << ui.boxes[0].text;
        EXPECT_EQ(maintenance->fibStatistical().attached(), k.attachedAfter) << k.what;
        Lines cursorEvents;
        for (const auto& e : ui.events)
            if (e.rfind("cursor", 0) == 0) cursorEvents.push_back(e);
        EXPECT_EQ(cursorEvents, k.cursors) << k.what;
        EXPECT_EQ(ui.cursor, ui::crDefault) << k.what;
    }
    // After a malformed answer the next run starts on the same attachment.
    const auto attaches = fake.callsOf("attach").size();
    fake.answers = {FakeClient::endOfOutput()};
    form->InfoBTN->click();
    EXPECT_EQ(fake.callsOf("attach").size(), attaches);
    EXPECT_EQ(log(), (Lines{""}));
}

class ServerProps : public Handlers {
protected:
    static std::string config(const std::string& root, const std::string& security) {
        return FakeClient::str(59, root) + FakeClient::str(60, root + "lock/") +
               FakeClient::str(61, "/usr/lib/x86_64-linux-gnu/firebird/3.0/") + FakeClient::str(58, security) +
               bytes({1});
    }
    static std::string version() {
        return bytes({54}) + FakeClient::int32(2) + FakeClient::str(55, "LI-V3.0.11.33637 Firebird 3.0") +
               FakeClient::str(56, "Firebird/Linux/AMD/Intel/x64") + bytes({1});
    }
};

TEST_F(ServerProps, FourLinesAndTheConnectionStaysAttached) {
    for (int press = 0; press < 2; ++press) {
        fake.answers = {config("/srv/", "/srv/security3.fdb"), version()};
        form->Button1->click();
        EXPECT_EQ(log(), (Lines{"LI-V3.0.11.33637 Firebird 3.0", "Firebird/Linux/AMD/Intel/x64", "/srv/",
                                "/srv/security3.fdb"}));
    }
    EXPECT_EQ(fake.kinds(), (Lines{"attach", "query", "query", "query", "query"}));
    EXPECT_TRUE(maintenance->SrvProp().attached());
    EXPECT_TRUE(ui.events.empty());  // no cursor, no box
#ifndef _WIN32
    EXPECT_NE(fake.calls[0].bytes.find(bytes({123, 18}) + "Providers=Loopback"), std::string::npos);
#endif
}

TEST_F(ServerProps, FailuresLeaveAnEmptyLog) {
    form->mBackup->lines().add("cleared first");
    fake.answers = {FakeClient::str(59, "/srv/") + bytes({2})};
    form->Button1->click();
    EXPECT_EQ(ui.boxTexts(), (Lines{std::string(kUnexpectedOutput) + "."}));
    EXPECT_TRUE(log().empty());
    EXPECT_TRUE(maintenance->SrvProp().attached());

    // The server went away: the query fails, the handle is forgotten, and the
    // next press attaches anew and shows the four lines.
    fake.fail("query", {335544721});
    form->Button1->click();
    EXPECT_EQ(ui.boxes.back().text.rfind("frmMain.SrvProp:\r\n", 0), 0u);
    EXPECT_TRUE(log().empty());
    EXPECT_FALSE(maintenance->SrvProp().attached());
    fake.answers = {config("/srv/", ""), version()};
    form->Button1->click();
    EXPECT_EQ(log(), (Lines{"LI-V3.0.11.33637 Firebird 3.0", "Firebird/Linux/AMD/Intel/x64", "/srv/", ""}));
    EXPECT_EQ(fake.callsOf("attach").size(), 2u);
    EXPECT_EQ(fake.callsOf("detach").size(), 0u);
}

TEST_F(Handlers, BackupAndRestoreAttachWithoutTheLoopbackItem) {
    touch(database());
    form->BackupBTN->click();
    EXPECT_EQ(fake.calls[0].bytes, "localhost:service_mgr|" + credentialsRequest());
}

}  // namespace
