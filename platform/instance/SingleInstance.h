#pragma once
// One window per user session: a second start of the window asks the first to
// come to the front and ends without touching anything else. The command line
// takes no part in it.
#include <functional>
#include <memory>
#include <string>

namespace dbtool::instance {

// How the window is known to the system (Windows finds the first one by it).
struct WindowIdentity {
    std::string name;         // of the claim: the lock, the mutex, the socket
    std::string windowClass;  // the top-level window's class
    std::string caption;      // and its caption
};

class WindowClaim {
public:
    virtual ~WindowClaim() = default;
    // True for the start that holds the claim. A claim that cannot be made
    // at all (no place for the lock) counts as first: the tool is never kept
    // from starting by it.
    virtual bool first() const = 0;
    // A later start: asks the first to bring its window to the front and
    // waits about 2 s for its answer. Empty when it answered; otherwise what
    // to tell the user: which process holds the window, and that it does not
    // answer (it would otherwise be a start that ends without a word).
    virtual std::string bringFirstToFront() = 0;
    // The first start: `asked` runs, on a thread of the claim's, each time a
    // later start asks; it calls `answered` (on any thread) once the window
    // has come to the front, which is the answer the later start waits for.
    // Until stopListening() (or the claim's end).
    using Answered = std::function<void()>;
    virtual void listen(std::function<void(Answered answered)> asked) = 0;
    virtual void stopListening() = 0;
};

std::unique_ptr<WindowClaim> claimWindow(const WindowIdentity& identity);

// The text for a first start that does not answer: its process id (0: not
// known) and program, when known.
std::string NoAnswerText(long pid, const std::string& program);

}  // namespace dbtool::instance
