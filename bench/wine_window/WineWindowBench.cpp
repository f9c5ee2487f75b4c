// Under Wine: dbtool.exe backs up and then restores a database of some
// hundred megabytes through the test bridge for gds32.dll, while this program
// measures how the window answers the system during the restore (the longest
// gap between two answered WM_NULL probes, sent every 10 ms) and how soon it
// repaints once a window that covered it goes away. Prints the figures.
//   bench_wine_window DBTOOL_EXE   (environment as for the server tests:
//   DBTOOL_GDS32, DBTOOL_DB_DIR, DBTOOL_FB_PASSWORD_FILE, Linux paths)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "WinTest.h"
#include "app/Design.h"
#include "platform/Text.h"
#include "platform/ui/win32/Win32Backend.h"

// After the model's headers, which name MB_ICONWARNING themselves.
#include <windows.h>

using namespace dbtool;
namespace remote = dbtool::ui::remote;
using Clock = std::chrono::steady_clock;

namespace {

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

std::string fromLinux(const char* path) {
    std::string p = std::string("Z:") + path;
    for (char& c : p)
        if (c == '/') c = '\\';
    return p;
}

remote::Window control(remote::Window top, const std::string& name) {
    const auto& rows = mainFormDesign().controls;
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].name == name) return remote::child(top, ui::kControlIdBase + static_cast<int>(i));
    return 0;
}

bool logHas(remote::Window top, const std::string& part) {
    return remote::text(control(top, "mBackup")).find(part) != std::string::npos;
}

void pump() {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
}

// Covers the window with one of ours, takes it away, and waits until the
// screen at `at` shows what it showed before: milliseconds, or -1.
double uncoverAndWait(remote::Window top, POINT at, int timeoutMs) {
    const std::uint32_t before = remote::pixel(at.x, at.y);
    const remote::Rect r = remote::windowRect(top);
    HWND cover = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, L"bench.Cover", L"", WS_POPUP | WS_VISIBLE, r.left,
                                 r.top, r.width, r.height, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    UpdateWindow(cover);
    for (int i = 0; i < 15; ++i) {
        pump();
        Sleep(10);
    }
    DestroyWindow(cover);
    const auto t0 = Clock::now();
    while (msSince(t0) < timeoutMs) {
        pump();
        if (remote::pixel(at.x, at.y) == before) return msSince(t0);
        Sleep(1);
    }
    return -1;
}

// Paints over the window as stale pixels would look and tells it that its
// face is invalid: the time until it has painted itself again, or -1.
double invalidateAndWait(remote::Window top, POINT at, int timeoutMs) {
    HWND h = reinterpret_cast<HWND>(top);
    const std::uint32_t before = remote::pixel(at.x, at.y);
    HDC dc = GetDC(h);
    RECT rc{};
    GetClientRect(h, &rc);
    HBRUSH magenta = CreateSolidBrush(RGB(255, 0, 255));
    FillRect(dc, &rc, magenta);
    DeleteObject(magenta);
    ReleaseDC(h, dc);
    GdiFlush();
    Sleep(30);
    if (remote::pixel(at.x, at.y) == before) return -2;  // our paint did not show: no figure
    const auto t0 = Clock::now();
    RedrawWindow(h, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
    while (msSince(t0) < timeoutMs) {
        if (remote::pixel(at.x, at.y) == before) return msSince(t0);
        Sleep(1);
    }
    return -1;
}

struct Figures {
    std::vector<double> values;
    void add(double v) { values.push_back(v); }
    void print(const char* what) {
        std::vector<double> got;
        int missed = 0, unseen = 0;
        for (double v : values) {
            if (v >= 0) got.push_back(v);
            missed += v == -1;
            unseen += v == -2;
        }
        std::sort(got.begin(), got.end());
        std::printf("  %-44s n=%zu  median %.1f ms  max %.1f ms  not within 1 s: %d", what, values.size(),
                    got.empty() ? 0.0 : got[got.size() / 2], got.empty() ? 0.0 : got.back(), missed);
        if (unseen) std::printf("  (paint-over not shown: %d)", unseen);
        std::printf("\n");
    }
};

}  // namespace

int main(int argc, char** argv) {
    const char* bridge = std::getenv("DBTOOL_GDS32");
    const char* db = std::getenv("DBTOOL_DB_DIR");
    const char* secretFile = std::getenv("DBTOOL_FB_PASSWORD_FILE");
    if (argc < 2 || !bridge || !db || !secretFile) {
        std::fprintf(stderr, "usage: DBTOOL_GDS32=... DBTOOL_DB_DIR=... DBTOOL_FB_PASSWORD_FILE=... %s DBTOOL_EXE\n",
                     argv[0]);
        return 2;
    }
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"bench.Cover";
    wc.hbrBackground = CreateSolidBrush(RGB(255, 0, 255));
    RegisterClassW(&wc);

    wintest::ScratchDir dir{"bench"};
    const auto exe = dir.path() / "dbtool.exe";
    std::filesystem::copy_file(wintest::u8path(argv[1][0] == '/' ? fromLinux(argv[1]) : argv[1]), exe);
    std::filesystem::copy_file(wintest::u8path(fromLinux(bridge)), dir.path() / "gds32.dll");
    std::string secret = wintest::readFile(wintest::u8path(fromLinux(secretFile)));
    while (!secret.empty() && (secret.back() == '\n' || secret.back() == '\r')) secret.pop_back();
    wintest::writeFile(dir.path() / "DBTOOL.INI", text::toServer("[setup]\r\nuser_name=SYSDBA\r\npassword=" + secret +
                                                                 "\r\n[frmMain]\r\nDE=" + fromLinux(db) + "\r\n"));

    remote::Process tool = remote::start(wintest::str(exe), dir.str());
    const auto& design = mainFormDesign();
    remote::Window top = remote::waitTopWindow(tool.id, design.className, design.caption, 30000);
    if (!top) {
        std::fprintf(stderr, "no window\n");
        return 1;
    }
    remote::sync(top);
    const remote::Rect client = remote::clientRect(top);
    const POINT at{client.left + remote::dpi() * 10 / 96, client.top + remote::dpi() * 60 / 96};  // the form's own face

    Figures idle, busy, stopped, idleInvalid, busyInvalid, stoppedInvalid;
    for (int i = 0; i < 7; ++i) {
        idle.add(uncoverAndWait(top, at, 1000));
        idleInvalid.add(invalidateAndWait(top, at, 1000));
    }
    // The same with the window's thread stopped: what Wine shows by itself.
    DWORD threadId = GetWindowThreadProcessId(reinterpret_cast<HWND>(top), nullptr);
    if (HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, threadId)) {
        SuspendThread(thread);
        for (int i = 0; i < 3; ++i) {
            stopped.add(uncoverAndWait(top, at, 1000));
            stoppedInvalid.add(invalidateAndWait(top, at, 1000));
        }
        ResumeThread(thread);
        Sleep(500);
        CloseHandle(thread);
    }

    const std::string backupEnd = "\xD0\x97\xD0\x90\xD0\x92\xD0\x95\xD0\xA0\xD0\xA8\xD0\x95\xD0\x9D\xD0\x98\xD0\x95 \xD0\xB1\xD0\xB5\xD0\xBA\xD0\xB0\xD0\xBF\xD0\xB0";  // ЗАВЕРШЕНИЕ бекапа
    const std::string restoreEnd = "*********** \xD0\x97\xD0\x90\xD0\x92\xD0\x95\xD0\xA0\xD0\xA8\xD0\x95\xD0\x9D\xD0\x9E";  // ЗАВЕРШЕНО
    auto t = Clock::now();
    remote::postClick(control(top, "BackupBTN"));
    while (!logHas(top, backupEnd) && msSince(t) < 600000) Sleep(100);
    const double backupMs = msSince(t);

    // The restore: probes every 10 ms on a thread of their own.
    std::atomic<bool> done{false};
    double longestGap = 0, longestAnswer = 0;
    int probes = 0, unanswered = 0;
    std::thread prober([&] {
        auto last = Clock::now();
        while (!done) {
            const auto sent = Clock::now();
            auto answer = remote::ping(top, 1000);
            ++probes;
            if (!answer) {
                ++unanswered;
            } else {
                longestAnswer = std::max(longestAnswer, msSince(sent));
                longestGap = std::max(longestGap, msSince(last));
                last = Clock::now();
            }
            Sleep(10);
        }
    });
    t = Clock::now();
    remote::postClick(control(top, "restoreBTN"));
    while (!logHas(top, restoreEnd) && msSince(t) < 600000) {
        busy.add(uncoverAndWait(top, at, 1000));
        Sleep(150);
        busyInvalid.add(invalidateAndWait(top, at, 1000));
        Sleep(150);
    }
    const double restoreMs = msSince(t);
    done = true;
    prober.join();

    std::printf("dbtool.exe under Wine, database %s\n", fromLinux(db).c_str());
    std::printf("  backup %.1f s, restore %.1f s (both pressed in the window)\n", backupMs / 1000, restoreMs / 1000);
    std::printf("  during the restore: %d WM_NULL probes, %d unanswered within 1 s, longest answer %.1f ms,\n"
                "  longest gap between two answered probes %.1f ms (probes 10 ms apart)\n",
                probes, unanswered, longestAnswer, longestGap);
    std::printf("  repaint after uncovering (the form's face at client 10,60):\n");
    idle.print("idle window");
    busy.print("during the restore");
    stopped.print("window's thread suspended (Wine alone)");
    std::printf("  repaint after its face was painted over and invalidated:\n");
    idleInvalid.print("idle window");
    busyInvalid.print("during the restore");
    stoppedInvalid.print("window's thread suspended");
    remote::kill(tool);
    remote::release(tool);
    return 0;
}
