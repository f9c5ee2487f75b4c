#pragma once
// One operation at a time runs off the window's thread. The window's thread
// waits in its backend's loop, which paints and answers the system but hands
// no input to the window; input made meanwhile is dropped, never replayed.
// What the work wants of the window crosses over as queued calls, run on the
// window's thread in the order the work made them. Database operations and
// the waits for the POS service go through it alike.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace dbtool::ui {

// How far an operation has got, as a person reads it.
struct Progress {
    std::string text;  // one short line, e.g. "Восстановление: 0:12, 120 МБ, 45 %"
    int percent = -1;  // 0..100, or -1 when there is no honest estimate
};

// What the window shows of the runner itself: that work runs (the buttons
// look disabled), and that a close waits for its end.
struct OperationState {
    bool running = false;
    bool closeHeld = false;
};

class Operation {
public:
    // Window thread: runs `work` on a worker thread and returns when it has
    // ended and every call it queued has run. An error the work raised is
    // raised here. `probe`, when given, is asked on the window's thread about
    // four times a second how far the work has got.
    static void run(const std::function<void()>& work, std::function<Progress()> probe = {});

    // run() in two halves, for work that must begin before the window can
    // wait for it (the service stop at start-up): start() returns at once,
    // with the input gate already closed; finish() waits as run() does and
    // raises the work's error. False when another operation runs.
    static bool start(std::function<void()> work, std::function<Progress()> probe = {});
    static void finish();

    // True from the start of run() until it returns (any thread).
    static bool running();
    // True on the worker of the running operation.
    static bool onWorker();

    // Worker: `fn` runs on the window's thread after every call queued
    // before it. Called on the window's thread, it runs at once.
    static void post(std::function<void()> fn);
    // Worker: runs `fn` on the window's thread and waits for it (a modal box);
    // an error it raises is raised here. On the window's thread it runs at once.
    static void call(const std::function<void()>& fn);

    // Window thread, for the backends' wait loops: runs the queued calls and
    // the progress probe when due. True once the work has ended and nothing
    // is left to run: the loop may return.
    static bool drain();
    // Milliseconds until the next progress probe is due (the loop's longest sleep).
    static int msUntilProbe();

    // A close asked for while the operation ran; the backend closes the
    // window once the operation has ended (see UiBackend::requestClose).
    static void holdClose(bool sessionEnd = false);

    // What shows the progress: the window's part (a status panel), set by the
    // window; nullopt when the operation has ended and the text goes back.
    static void setProgressDisplay(std::function<void(const std::optional<Progress>&)> display);
    // What shows the runner's state: called on the window's thread when an
    // operation starts, when a close is first held, and when it has ended.
    static void setStateDisplay(std::function<void(const OperationState&)> display);
};

}  // namespace dbtool::ui
