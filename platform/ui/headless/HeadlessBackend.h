#pragma once
// The window without a screen: boxes, dialogs, sound, cursor and ticks are
// recorded or answered by the test.
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ui/Backend.h"

namespace dbtool::ui {

class HeadlessBackend : public UiBackend {
public:
    struct Box {
        std::string caption, text;
        BoxKind kind;
    };

    // Everything in the order it happened: "beep 48", "box Caption|Text", "cursor -17",
    // "window created", "window shown", "window hidden".
    std::vector<std::string> events;
    std::vector<Box> boxes;
    std::vector<int> cursors;
    int cursor = crDefault;
    std::vector<std::string> directoryRequests;
    std::vector<OpenFileOptions> fileRequests;
    std::deque<std::optional<std::string>> directoryAnswers;  // empty queue: cancel
    std::deque<std::optional<std::string>> fileAnswers;
    int processMessagesCalls = 0;
    bool windowCreated = false, windowShown = false;

    // The tick source; by default a counter that moves on by one each time messages
    // are processed, as time passes while a real loop handles them.
    std::function<std::uint32_t()> ticks;
    // Runs as the message loop; the default asks once to close.
    std::function<void(TForm&)> whileRunning;
    // Called when a box is shown, e.g. to assert on state at that moment.
    std::function<void(const Box&)> onBox;
    // Runs on the window's thread at each turn of the wait loop while an
    // operation runs, e.g. to click as a user would meanwhile.
    std::function<void(TForm*)> duringOperation;
    TForm* form = nullptr;  // the window made by createWindow
    int operationLoopTurns = 0;
    std::vector<int> taskbarProgress;  // every value shown, in order
    std::vector<bool> closeRequests;   // held closes asked for again: sessionEnd

    void messageBox(const std::string& caption, const std::string& text, BoxKind kind) override;
    std::optional<std::string> selectDirectory(const std::string& initialDir) override;
    std::optional<std::string> openFileName(const OpenFileOptions& options) override;
    void messageBeep(unsigned type) override;
    void setCursor(int c) override;
    std::uint32_t tickCount() override;
    void processMessages() override;
    void createWindow(TForm& form) override;
    void runMainWindow(TForm& form) override;
    void destroyWindow(TForm& form) override;
    void waitForOperation() override;
    void wakeOperation() override;
    void showTaskbarProgress(int percent) override;
    void requestClose(bool sessionEnd) override;
    void postToWindowThread(std::function<void()> fn) override;
    void bringToFront() override { events.push_back("brought to front"); }
    // Runs what other threads posted (processMessages does it too).
    void runPosted();

    std::vector<std::string> boxTexts() const;

private:
    std::uint32_t counter_ = 0;
    struct Wake {
        std::mutex mutex;
        std::condition_variable cv;
        bool woken = false;
    };
    std::shared_ptr<Wake> wake_ = std::make_shared<Wake>();
    struct Posted {
        std::mutex mutex;
        std::deque<std::function<void()>> calls;
    };
    std::shared_ptr<Posted> posted_ = std::make_shared<Posted>();
};

}  // namespace dbtool::ui
