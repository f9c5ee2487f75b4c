/*
 * Stands in for a real window system: calls are logged in public lists, and dialog questions are
 * answered from queues filled beforehand. Hooks such as whileRunning and duringOperation hand
 * control back to the test at the points where a user would act. While an operation runs, its
 * worker sets a flag through wakeOperation, and the window's thread wakes in waitForOperation to
 * run what was queued. The flag and the posted calls have a mutex each; the recorded lists have
 * none.
 */
#include "platform/ui/headless/HeadlessBackend.h"

#include "platform/ui/Components.h"
#include "platform/ui/Operation.h"

#include <chrono>

namespace dbtool::ui {

void HeadlessBackend::messageBox(const std::string& caption, const std::string& text, BoxKind kind) {
    events.push_back("box " + caption + "|" + text);
    boxes.push_back({caption, text, kind});
    if (onBox) onBox(boxes.back());
}

std::optional<std::string> HeadlessBackend::selectDirectory(const std::string& initialDir) {
    directoryRequests.push_back(initialDir);
    // A queued nullopt also cancels, so a cancel can be placed between two answers.
    if (directoryAnswers.empty()) return std::nullopt;
    auto a = directoryAnswers.front();
    directoryAnswers.pop_front();
    return a;
}

std::optional<std::string> HeadlessBackend::openFileName(const OpenFileOptions& options) {
    fileRequests.push_back(options);
    if (fileAnswers.empty()) return std::nullopt;
    auto a = fileAnswers.front();
    fileAnswers.pop_front();
    return a;
}

void HeadlessBackend::messageBeep(unsigned type) { events.push_back("beep " + std::to_string(type)); }

void HeadlessBackend::setCursor(int c) {
    cursor = c;
    cursors.push_back(c);
    events.push_back("cursor " + std::to_string(c));
}

std::uint32_t HeadlessBackend::tickCount() { return ticks ? ticks() : counter_; }

void HeadlessBackend::postToWindowThread(std::function<void()> fn) {
    {
        std::lock_guard<std::mutex> lock(posted_->mutex);
        posted_->calls.push_back(std::move(fn));
    }
    wakeOperation();
}

void HeadlessBackend::runPosted() {
    std::deque<std::function<void()>> calls;
    {
        std::lock_guard<std::mutex> lock(posted_->mutex);
        // Swapped out under the lock and run without it, so a call may post another without
        // deadlock; that one waits for the next runPosted.
        calls.swap(posted_->calls);
    }
    for (auto& fn : calls) fn();
}

void HeadlessBackend::processMessages() {
    runPosted();
    ++processMessagesCalls;
    ++counter_;
}

void HeadlessBackend::createWindow(TForm& f) {
    form = &f;
    windowCreated = true;
    events.push_back("window created");
}

void HeadlessBackend::runMainWindow(TForm& form) {
    windowShown = true;
    events.push_back("window shown");
    // The loop's first turn: what was posted before the window showed.
    runPosted();
    if (whileRunning)
        whileRunning(form);
    else
        form.closeQuery();
}

void HeadlessBackend::destroyWindow(TForm&) {
    form = nullptr;
    windowShown = false;
    events.push_back("window hidden");
}

void HeadlessBackend::waitForOperation() {
    for (;;) {
        {
            Wake& w = *wake_;
            std::unique_lock<std::mutex> lock(w.mutex);
            // With 80 ms left until the probe this sleeps at most 80 ms. The flag keeps a wake
            // that came before the wait began.
            w.cv.wait_for(lock, std::chrono::milliseconds(Operation::msUntilProbe()), [&w] { return w.woken; });
            // Cleared before the queues are read: a wake during this turn sets it again, and the
            // next wait returns at once.
            w.woken = false;
        }
        ++operationLoopTurns;
        runPosted();
        // Comes before drain, so the hook runs at least once even if the work has already ended.
        if (duringOperation) duringOperation(form);
        if (Operation::drain()) return;
    }
}

void HeadlessBackend::wakeOperation() {
    Wake& w = *wake_;
    std::lock_guard<std::mutex> lock(w.mutex);
    // Several wakes may merge into one turn, which is enough because each turn takes the whole
    // queue.
    w.woken = true;
    w.cv.notify_one();
}

void HeadlessBackend::showTaskbarProgress(int percent) { taskbarProgress.push_back(percent); }

void HeadlessBackend::requestClose(bool sessionEnd) {
    closeRequests.push_back(sessionEnd);
    events.push_back(sessionEnd ? "close requested (session end)" : "close requested");
}

std::vector<std::string> HeadlessBackend::boxTexts() const {
    std::vector<std::string> r;
    for (const auto& b : boxes) r.push_back(b.text);
    return r;
}

}  // namespace dbtool::ui
