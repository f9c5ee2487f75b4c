#pragma once
// dbtool.exe while something takes its time (the server, the POS service):
// a probe that asks the window as the system does, the server held still,
// and an impatient user's mouse and keyboard.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "ToolFixture.h"

namespace dbtool::drivertest {

inline const std::string kBackupStart = "***********\xD1\x81\xD1\x82\xD0\xB0\xD1\x80\xD1\x82 \xD0\xB1\xD0\xB5\xD0\xBA\xD0\xB0\xD0\xBF\xD0\xB0 *************";  // старт бекапа
inline const std::string kBackupEnd = "***********\xD0\x97\xD0\x90\xD0\x92\xD0\x95\xD0\xA0\xD0\xA8\xD0\x95\xD0\x9D\xD0\x98\xD0\x95 \xD0\xB1\xD0\xB5\xD0\xBA\xD0\xB0\xD0\xBF\xD0\xB0 *************";  // ЗАВЕРШЕНИЕ бекапа
inline const std::string kRestoreStart = "***********\xD1\x81\xD1\x82\xD0\xB0\xD1\x80\xD1\x82 \xD0\xB2\xD0\xBE\xD1\x81\xD1\x81\xD1\x82\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2\xD0\xBB\xD0\xB5\xD0\xBD\xD0\xB8\xD1\x8F *************";  // старт восстановления
inline const std::string kRestoreEnd = "*********** \xD0\x97\xD0\x90\xD0\x92\xD0\x95\xD0\xA0\xD0\xA8\xD0\x95\xD0\x9D\xD0\x9E *************";  // ЗАВЕРШЕНО

// Asks the window every 200 ms, as the system does, whether it answers.
class Probe {
public:
    explicit Probe(remote::Window w) : window_(w), thread_([this] { run(); }) {}
    ~Probe() { stop(); }
    void stop() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // longestGapMs: the longest time from one answer to the next, the pause included.
    int asked = 0, slow = 0, unanswered = 0, hung = 0, longestMs = 0, longestGapMs = 0;

private:
    void run() {
        auto lastAnswer = std::chrono::steady_clock::now();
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
                const auto now = std::chrono::steady_clock::now();
                const int gap = static_cast<int>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(now - lastAnswer).count());
                if (asked > 1 && gap > longestGapMs) longestGapMs = gap;
                lastAnswer = now;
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
        std::printf("[ FIGURE   ] %d probes, the longest answer %d ms, the longest gap %d ms\n", p.asked, p.longestMs,
                    p.longestGapMs);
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


}  // namespace dbtool::drivertest
