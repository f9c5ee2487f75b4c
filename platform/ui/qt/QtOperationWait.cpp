#include "platform/ui/qt/QtOperationWait.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>

#include "platform/ui/Operation.h"

namespace dbtool::ui {

namespace {
// After the end, input the window system had already made may still be on its
// way through Qt's event reader thread; this long it is still dropped.
constexpr int kSettleMs = 20;
// The widget that had the focus when the work began.
QPointer<QWidget> g_focusBeforeWork;
}  // namespace

void showEnabled(QWidget* w, bool on) {
    if (!on) {
        if (!g_focusBeforeWork && w->window()->focusWidget() == w) g_focusBeforeWork = w;
        w->setEnabled(false);
        return;
    }
    w->setEnabled(true);
    if (g_focusBeforeWork == w) {
        w->setFocus();
        g_focusBeforeWork = nullptr;
    }
}

bool InputGate::eventFilter(QObject* o, QEvent* e) {
    switch (e->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::NonClientAreaMouseButtonPress:
        case QEvent::NonClientAreaMouseButtonRelease:
        case QEvent::NonClientAreaMouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Shortcut:
        case QEvent::ShortcutOverride:
        case QEvent::InputMethod:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TouchCancel:
        case QEvent::TabletPress:
        case QEvent::TabletRelease:
        case QEvent::NativeGesture:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop: return ours(o);
        default: return false;
    }
}

bool InputGate::ours(QObject* o) const {
    if (!window_) return false;
    if (auto* w = qobject_cast<QWidget*>(o)) return w->window() == window_;
    if (auto* win = qobject_cast<QWindow*>(o)) return win == window_->windowHandle();
    return false;
}

void OperationWait::wait(QWidget* window) {
    InputGate gate(window);
    qApp->installEventFilter(&gate);
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [this] { drainNow(); });
    timer_ = &timer;
    ended_ = false;
    waiting_ = true;
    wakePending_ = false;

    drainNow();
    // Not a QEventLoop: an application that is quitting ends every event loop
    // at once, and the wait must last until the work has ended all the same.
    while (!ended_) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);

    timer.stop();
    timer_ = nullptr;
    // Input made before the end, still queued at the window system, is dropped too.
    QGuiApplication::sync();
    bool settled = false;
    QTimer::singleShot(kSettleMs, &waker_, [&settled] { settled = true; });
    while (!settled) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    qApp->removeEventFilter(&gate);
    waiting_ = false;
    if (onTurn_) onTurn_();
}

void OperationWait::wake() {
    // Any thread: one queued drain at a time is enough. The waker lives as
    // long as this object, so a wake that arrives after the wait has ended
    // reaches it all the same and finds nothing to do.
    if (wakePending_.exchange(true)) return;
    QMetaObject::invokeMethod(
        &waker_,
        [this] {
            wakePending_ = false;
            drainNow();
        },
        Qt::QueuedConnection);
}

void OperationWait::waitForEnd() {
    while (waiting_ && !ended_) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void OperationWait::drainNow() {
    if (ended_ || !timer_) return;
    if (onTurn_) onTurn_();
    if (Operation::drain()) {
        ended_ = true;
        timer_->stop();
        return;
    }
    // At least as often as the progress probe is due.
    timer_->start(std::max(1, Operation::msUntilProbe()));
}

}  // namespace dbtool::ui
