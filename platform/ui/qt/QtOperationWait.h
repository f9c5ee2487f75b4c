#pragma once
// The window's thread while an operation runs (Operation.h): it drains the
// operation's calls, paints and answers the window system, and drops the
// user's input to the main window, so that nothing done meanwhile is carried
// out afterwards.
#include <QObject>
#include <atomic>
#include <functional>

class QTimer;

namespace dbtool::ui {

// Eats the input events meant for one window; installed on the application.
// Boxes and dialogs are other windows and keep their input.
class InputGate : public QObject {
public:
    explicit InputGate(QWidget* window) : window_(window) {}

protected:
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    bool ours(QObject* o) const;
    QWidget* window_;
};

// Greys a widget for the length of some work, or gives it back; the focus
// it had comes back with it (Qt moves the focus off a disabled widget).
void showEnabled(QWidget* w, bool on);

class OperationWait {
public:
    // Runs on every turn of the wait (the drains and the timer's), window thread.
    explicit OperationWait(std::function<void()> onTurn) : onTurn_(std::move(onTurn)) {}

    // UiBackend::waitForOperation: returns once Operation::drain() said the
    // work has ended and every call it queued has run.
    void wait(QWidget* window);
    // UiBackend::wakeOperation, any thread.
    void wake();
    // Window thread, from inside wait() (e.g. the session manager's request):
    // returns once the work has ended, with the input gate still in place.
    void waitForEnd();
    bool waiting() const { return waiting_; }

private:
    void drainNow();

    std::function<void()> onTurn_;
    bool waiting_ = false;
    bool ended_ = false;
    QTimer* timer_ = nullptr;
    // The target of wake()'s queued drains, outliving every wait.
    QObject waker_;
    std::atomic<bool> wakePending_{false};
};

}  // namespace dbtool::ui
