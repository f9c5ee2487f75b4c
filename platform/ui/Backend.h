#pragma once
// What the window's code needs of a toolkit. Native backends (qt/, win32/) and the
// headless one for tests implement it; handlers never touch widgets.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace dbtool::ui {

class TForm;

enum class BoxKind { Error, Information };

inline constexpr int crDefault = 0;
inline constexpr int crSQLWait = -17;
inline constexpr unsigned MB_ICONWARNING = 0x30;

struct OpenFileOptions {
    std::string title;            // "Список"
    std::string filterName;       // "Все файлы (*.*)"
    std::string filterPattern;    // "*.*"
    std::string initialDir;       // empty: the platform's choice
    std::string fileName;         // preselected name, may be empty
};

class UiBackend {
public:
    virtual ~UiBackend() = default;

    // A modal box with one OK button.
    virtual void messageBox(const std::string& caption, const std::string& text, BoxKind kind) = 0;
    // The "Select Directory" dialog; empty when cancelled. `initialDir` empty: the current drive.
    virtual std::optional<std::string> selectDirectory(const std::string& initialDir) = 0;
    // The open-file dialog; empty when cancelled.
    virtual std::optional<std::string> openFileName(const OpenFileOptions& options) = 0;
    virtual void messageBeep(unsigned type) = 0;
    // The application-wide screen cursor: crDefault or crSQLWait.
    virtual void setCursor(int cursor) = 0;
    // Milliseconds, 32 bits, wrapping.
    virtual std::uint32_t tickCount() = 0;
    // Handles every window message that is waiting, then returns.
    virtual void processMessages() = 0;

    // Builds the native window for a created form (still hidden).
    virtual void createWindow(TForm& form) = 0;
    // Shows the window centred with the focus in its first tab stop and runs the
    // message loop until a close request passes the form's close check.
    virtual void runMainWindow(TForm& form) = 0;
    // Hides the window and releases its native parts.
    virtual void destroyWindow(TForm& form) = 0;

    // While an operation runs (Operation.h): calls Operation::drain() each
    // time wakeOperation() is called and at least every
    // Operation::msUntilProbe() milliseconds, until drain() returns true.
    // Meanwhile it paints and answers the system, hands no input to the
    // window (dropped, never replayed) and holds a close request
    // (Operation::holdClose). Modal boxes shown by drained calls work as usual.
    virtual void waitForOperation() = 0;
    // Any thread: the wait loop has queued calls to run.
    virtual void wakeOperation() = 0;
    // Window thread, after an operation has ended and the buttons look
    // enabled again: input still on its way from the window system (a click
    // the system held back while its button was disabled) is dropped too.
    virtual void dropLateInput() {}
    // Progress outside the window's own controls (the task-bar button on
    // Windows); -1 takes it away.
    virtual void showTaskbarProgress(int /*percent*/) {}
    // Any thread: `fn` runs on the window's thread soon, from its message
    // loop (also outside operations; e.g. a signal, a second instance).
    virtual void postToWindowThread(std::function<void()> fn) = 0;
    // Brings the main window to the front (a second start of the program).
    virtual void bringToFront() {}
    // A close held during an operation, asked for again once it has ended:
    // the window goes through its close check as for any close (a session
    // end: as a session end does).
    virtual void requestClose(bool /*sessionEnd*/) {}
};

}  // namespace dbtool::ui
