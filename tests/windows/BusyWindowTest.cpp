// dbtool.exe while the server works for some seconds (a database of a few
// hundred megabytes): the window answers the system throughout, and an
// impatient user's clicks, keys and closes, made with the real mouse and
// keyboard, neither start a second operation nor cut the one that runs
// short; a close made meanwhile closes the window once, after the end.
#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <thread>

#include "ToolFixture.h"

using namespace dbtool;
using namespace dbtool::drivertest;

namespace {

const std::string kBackupStart = "***********\xD1\x81\xD1\x82\xD0\xB0\xD1\x80\xD1\x82 \xD0\xB1\xD0\xB5\xD0\xBA\xD0\xB0\xD0\xBF\xD0\xB0 *************";  // старт бекапа
const std::string kBackupEnd = "***********\xD0\x97\xD0\x90\xD0\x92\xD0\x95\xD0\xA0\xD0\xA8\xD0\x95\xD0\x9D\xD0\x98\xD0\x95 \xD0\xB1\xD0\xB5\xD0\xBA\xD0\xB0\xD0\xBF\xD0\xB0 *************";  // ЗАВЕРШЕНИЕ бекапа
const std::string kRestoreStart = "***********\xD1\x81\xD1\x82\xD0\xB0\xD1\x80\xD1\x82 \xD0\xB2\xD0\xBE\xD1\x81\xD1\x81\xD1\x82\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2\xD0\xBB\xD0\xB5\xD0\xBD\xD0\xB8\xD1\x8F *************";  // старт восстановления
const std::string kRestoreEnd = "*********** \xD0\x97\xD0\x90\xD0\x92\xD0\x95\xD0\xA0\xD0\xA8\xD0\x95\xD0\x9D\xD0\x9E *************";  // ЗАВЕРШЕНО

// Asks the window every 200 ms, as the system does, whether it answers.
class Probe {
public:
    explicit Probe(remote::Window w) : window_(w), thread_([this] { run(); }) {}
    ~Probe() { stop(); }
    void stop() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
    }
    int asked = 0, slow = 0, unanswered = 0, hung = 0, longestMs = 0;

private:
    void run() {
        while (!done_) {
            auto answer = remote::ping(window_, 1000);
            // A window that has closed (after a held close) answers nobody.
            if (!remote::exists(window_)) break;
            ++asked;
            if (!answer) {
                ++unanswered;
            } else {
                if (*answer > 100) ++slow;
                if (*answer > longestMs) longestMs = *answer;
            }
            if (remote::hung(window_)) ++hung;
            pause(200);
        }
    }
    remote::Window window_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// Stops the server's process while it lives (tests/windows/with-database.sh),
// so that the operation under way cannot end meanwhile on however fast a
// machine; the window has to stay alive all the same.
class StoppedServer {
public:
    StoppedServer() {
        const char* hold = std::getenv("DBTOOL_SERVER_HOLD");
        if (!hold) return;
        file_ = wintest::u8path(fromLinux(hold));
        held_ = file_;
        held_ += ".held";
        if (FILE* f = _wfopen(file_.c_str(), L"wb")) fclose(f);
        for (int waited = 0; waited < 5000 && !stdfs::exists(held_); waited += 20) pause(20);
    }
    ~StoppedServer() {
        if (file_.empty()) return;
        std::error_code ec;
        stdfs::remove(file_, ec);
        for (int waited = 0; waited < 5000 && stdfs::exists(held_); waited += 20) pause(20);
    }
    StoppedServer(const StoppedServer&) = delete;
    StoppedServer& operator=(const StoppedServer&) = delete;
    bool held() const { return !file_.empty() && stdfs::exists(held_); }

private:
    stdfs::path file_, held_;
};

class BusyWindow : public ToolWithServer {
protected:
    int count(const std::string& line) {
        int n = 0;
        for (const auto& l : lines("mBackup")) n += l == line;
        return n;
    }
    bool waitForLine(const std::string& line, int timeoutMs) {
        for (int waited = 0; waited < timeoutMs && remote::exists(window); waited += 100) {
            if (count(line) > 0) return true;
            pause(100);
        }
        return false;
    }
    // Everything a person might do to a window that seems stuck, twice over:
    // both operation buttons, Space and Enter on the focused button and, with
    // `closes`, the close button and Alt+F4.
    void impatientUser(const std::string& endLine, bool closes) {
        const remote::Point restore = remote::centre(control("restoreBTN")), backup = remote::centre(control("BackupBTN"));
        for (int round = 0; round < 2; ++round) {
            remote::mouseClick(restore);
            pause(150);
            remote::mouseClick(backup);
            pause(150);
            remote::keyPress(0x20);  // VK_SPACE
            remote::keyPress(0x0D);  // VK_RETURN
            pause(150);
            if (!closes) continue;
            remote::mouseClick(closeAt);
            pause(150);
            remote::keyPress(0x73, true);  // Alt+F4
            pause(150);
        }
        ASSERT_EQ(count(endLine), 0) << "the operation ended before the clicks, the server held or not";
    }
    void expectAlive(const Probe& p) {
        EXPECT_GT(p.asked, 5);
        EXPECT_EQ(p.unanswered, 0);
        EXPECT_EQ(p.slow, 0) << "answers over 100 ms; the longest took " << p.longestMs << " ms";
        EXPECT_EQ(p.hung, 0);
        std::printf("[ FIGURE   ] %d probes, the longest answer %d ms\n", p.asked, p.longestMs);
    }
    static std::uint64_t digest(const stdfs::path& file) {
        std::uint64_t h = 1469598103934665603ull;  // FNV-1a over the whole file
        if (FILE* f = _wfopen(file.c_str(), L"rb")) {
            std::vector<unsigned char> buf(1 << 20);
            for (std::size_t n; (n = fread(buf.data(), 1, buf.size(), f)) > 0;)
                for (std::size_t i = 0; i < n; ++i) h = (h ^ buf[i]) * 1099511628211ull;
            fclose(f);
        }
        return h;
    }
    std::vector<stdfs::path> backups() {
        std::vector<stdfs::path> out;
        for (const auto& e : stdfs::directory_iterator(wintest::u8path(database) / "Arhiv"))
            if (e.path().extension() == ".gbk") out.push_back(e.path());
        return out;
    }
    // Presses the button with the mouse until its operation has begun: a
    // press that did not land is pressed again, and one more press during the
    // operation is what the test makes anyway.
    bool start(const std::string& button, const std::string& startLine) {
        const remote::Point at = remote::centre(control(button));
        for (int attempt = 0; attempt < 3; ++attempt) {
            remote::mouseClick(at);
            if (waitForLine(startLine, 3000)) return true;
        }
        ADD_FAILURE() << "pressing " << button << " started nothing: " << remote::describeAt(at);
        return false;
    }
    remote::Point closeAt;
};

}  // namespace

TEST_F(BusyWindow, ABackupAndARestoreRunOnceWhateverTheUserDoes) {
    launch();
    auto close = remote::closeButton(window);
    ASSERT_TRUE(close.has_value()) << "no close button in the caption";
    closeAt = *close;
    remote::activate(window);

    {
        Probe probe(window);
        ASSERT_TRUE(start("BackupBTN", kBackupStart));
        {
            StoppedServer stopped;
            ASSERT_TRUE(stopped.held()) << "the server could not be held";
            impatientUser(kBackupEnd, false);
        }
        ASSERT_TRUE(waitForLine(kBackupEnd, 300000));
        pause(1500);  // a click carried out late would show by now
        probe.stop();
        expectAlive(probe);
    }
    EXPECT_TRUE(remote::exists(window)) << "the window was closed";
    EXPECT_EQ(count(kBackupStart), 1);
    EXPECT_EQ(count(kRestoreStart), 0);
    ASSERT_EQ(backups().size(), 1u);
    EXPECT_TRUE(remote::boxes(process.id).empty());

    const stdfs::path db = wintest::u8path(database) / "main.gdb";
    const std::uint64_t before = digest(db);
    {
        Probe probe(window);
        ASSERT_TRUE(start("restoreBTN", kRestoreStart));
        {
            StoppedServer stopped;
            ASSERT_TRUE(stopped.held()) << "the server could not be held";
            impatientUser(kRestoreEnd, true);
            EXPECT_EQ(remote::queryEndSession(window, 5000), std::optional<bool>(false))
                << "a session end during the restore is refused";
            EXPECT_TRUE(remote::exists(window)) << "a close cut the restore short";
        }
        std::vector<std::string> log;
        // The closes were held: once the restore has ended the window goes
        // through its close check, once, and the program ends.
        for (int waited = 0; waited < 300000 && remote::exists(window); waited += 100) {
            if (auto now = lines("mBackup"); !now.empty()) log = std::move(now);
            pause(100);
        }
        probe.stop();
        expectAlive(probe);
        int restores = 0, backupsStarted = 0;
        for (const auto& l : log) {
            restores += l == kRestoreStart;
            backupsStarted += l == kBackupStart;
        }
        EXPECT_EQ(restores, 1);
        EXPECT_EQ(backupsStarted, 1);
    }
    auto code = remote::waitExit(process, 30000);
    ASSERT_TRUE(code.has_value()) << "the held close was not made after the restore";
    EXPECT_EQ(*code, 0u);
    remote::release(process);
    process = {};
    EXPECT_EQ(backups().size(), 1u);
    EXPECT_EQ(digest(wintest::u8path(database) / "main.gdb.before-restore"), before)
        << "main.gdb.before-restore is not the database from before the one restore";
}

TEST_F(BusyWindow, ACloseDuringABackupWaitsForItsEndThenCloses) {
    launch();
    const std::vector<stdfs::path> before = backups();
    ASSERT_TRUE(start("BackupBTN", kBackupStart));
    {
        StoppedServer stopped;
        ASSERT_TRUE(stopped.held()) << "the server could not be held";
        remote::postClose(window);  // as another program or the task bar asks
        pause(500);
        EXPECT_TRUE(remote::exists(window)) << "the close cut the backup short";
        EXPECT_EQ(count(kBackupEnd), 0) << "the backup ended before the close";
    }
    // Once the backup has ended, the close goes through the close check and the program ends.
    auto code = remote::waitExit(process, 300000);
    ASSERT_TRUE(code.has_value()) << "the held close was not made again";
    EXPECT_EQ(*code, 0u);
    remote::release(process);
    process = {};
    const std::vector<stdfs::path> now = backups();
    ASSERT_EQ(now.size(), before.size() + 1);
    for (const auto& b : now) {
        if (std::find(before.begin(), before.end(), b) != before.end()) continue;
        EXPECT_GT(stdfs::file_size(b), 1000000u) << "the backup was not finished";
        EXPECT_EQ(setting("frmMain", "FE"), wintest::str(b)) << "the finished backup's path, saved at the close";
    }
}
