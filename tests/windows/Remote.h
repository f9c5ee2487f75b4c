#pragma once
// Test equipment: drives a window of another process (or of this one) from
// outside, the way a user or the system would, and reads back what it shows.
// Never linked into the tool. Texts are UTF-8; rectangles are in pixels.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dbtool::ui::remote {

using Window = std::uintptr_t;  // 0: none

struct Rect {
    int left = 0, top = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
};

struct Child {
    Window window = 0;
    Window parent = 0;
    int id = 0;
    std::string className, text;
    Rect rect;  // in the parent's client coordinates
    bool visible = false;
    bool tabStop = false;
};

struct Frame {
    bool caption = false, systemMenu = false, minimizeBox = false, maximizeBox = false, sizable = false;
};

struct Box {
    Window window = 0;
    std::string caption, text;
};

// --- processes ---
struct Process {
    std::uintptr_t handle = 0;
    std::uint32_t id = 0;
};
// Starts `exe` (no arguments) in `workDir`; id 0 on failure.
Process start(const std::string& exe, const std::string& workDir);
// Waits for the end; the exit code, or nothing after `timeoutMs`.
std::optional<std::uint32_t> waitExit(Process& p, int timeoutMs);
void kill(Process& p);
// Every thread of the process suspended (held) or resumed.
void hold(Process& p, bool held);
void release(Process& p);

// --- this process and the system ---
std::string executablePath();
bool underWine();
int dpi();
// The user's DPI setting for programs started from now on (Control Panel\Desktop
// LogPixels); 0 removes it. Returns the earlier value, 0 when there was none.
int setUserDpi(int dpi);
Rect workArea();

// --- windows ---
// Any top-level window with this class and caption, shown or not.
Window find(const std::string& className, const std::string& caption);
// The visible top-level window of process `pid` with this class and caption.
Window waitTopWindow(std::uint32_t pid, const std::string& className, const std::string& caption, int timeoutMs);
std::vector<Child> descendants(Window top);
Window child(Window top, int id);
std::string text(Window w);
std::string className(Window w);
void setText(Window w, const std::string& t);  // WM_SETTEXT
// Replaces an edit control's whole text as typing does (EM_REPLACESEL): the
// parent hears of the change also from a multi-line edit.
void type(Window edit, const std::string& t);
Rect windowRect(Window w);                    // screen coordinates
Rect clientRect(Window w);                    // client area in screen coordinates
Frame frame(Window w);
// Whether the window itself is shown (WS_VISIBLE), whatever its parents.
bool visible(Window w);
bool enabled(Window w);
// The control that has the keyboard focus in the thread of `w`.
Window focus(Window w);
void postClick(Window button);  // BM_CLICK, posted: the click may open a modal box
void postClose(Window w);
void postMinimize(Window w);  // as the title bar's minimise button
bool minimized(Window w);
Window foreground();
void postKey(Window w, unsigned virtualKey, bool alt);
// The left button pressed and released at 5,5 of the window, posted as the
// system queues a click.
void postMouseClick(Window w);
// Asks the window, as Windows does before a log-off, whether it may close
// (WM_QUERYENDSESSION); nothing when it has not answered within `timeoutMs`.
std::optional<bool> queryEndSession(Window w, int timeoutMs);
// Waits until the window's thread has handled everything posted before.
bool sync(Window w, int timeoutMs = 5000);
// Sends WM_NULL as the system does to see whether a window answers: the
// milliseconds it took, nothing when it has not answered within `timeoutMs`.
std::optional<int> ping(Window w, int timeoutMs);
// The system's own judgement (IsHungAppWindow).
bool hung(Window w);
bool exists(Window w);

// --- real input, as the mouse and the keyboard make it (SendInput) ---
struct Point {
    int x = 0, y = 0;
};
Point centre(Window w);  // of the window, in screen coordinates
// The close button of the caption, found by asking the window (WM_NCHITTEST).
std::optional<Point> closeButton(Window w);
void activate(Window w);  // to the foreground: keys go to it
// The window under a screen point, its class and caption (for messages).
std::string describeAt(Point screen);
void mouseClick(Point screen);
// A key pressed and released; Alt or Shift held around it.
void keyPress(unsigned virtualKey, bool alt = false, bool shift = false);

// --- common controls ---
std::vector<int> statusParts(Window bar);
std::string statusText(Window bar, int part);
int tabCount(Window tab);
int tabSelected(Window tab);
void tabFocus(Window tab, int index);  // as a click on the tab: the parent is told
// The edit control's lines as shown (wrapped lines count apart). Within this
// process; across processes Wine cuts EM_GETLINE's text short: read text().
int editLineCount(Window edit);
std::string editLine(Window edit, int line);
std::string comboText(Window combo);

// --- message boxes and dialogs ---
// Top-level dialogs (#32770) of process `pid`.
std::vector<Box> boxes(std::uint32_t pid);
std::optional<Box> waitBox(std::uint32_t pid, const std::string& caption, int timeoutMs);
// Presses a dialog's button (IDOK, IDCANCEL) by its command.
void command(Window dialog, int id);
Window dialogItem(Window dialog, int id);

// --- pictures ---
// The window as it is on the screen, as a 24-bit BMP file.
bool capture(Window w, const std::string& bmpPath);
// The screen's colour at a point, as 0xRRGGBB.
std::uint32_t pixel(int x, int y);

// --- the tool's own window, in this process ---
// Whether the thread's cursor is the SQL-wait cursor of the exe's resources.
bool cursorIsSqlWait();
bool cursorIsArrow();

}  // namespace dbtool::ui::remote
