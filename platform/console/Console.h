#pragma once
// The console of a command-line run: UTF-8 lines out, and on Windows, where
// dbtool.exe is a window program, a console to write them to. Redirected
// output (a file, a pipe) is written as UTF-8 bytes; a console gets the text
// as the console wants it.
#include <string>
#include <vector>

namespace dbtool::console {

// The program's arguments after its name, UTF-8. Windows reads them from the
// process's command line (argc/argv unused); elsewhere argv is taken as is.
std::vector<std::string> arguments(int argc, char** argv);

// This program's full path (for the scheduler's task); argv0 where the system
// cannot say.
std::string executablePath(const char* argv0);

class Session {
public:
    // Windows: the handles given to the process when they are redirected;
    // else the parent's console when there is one; else, when a person can
    // see the desktop (an elevated run started from a console of lesser
    // rights gets no access to it), a console of its own. A run nobody sees
    // (a scheduled task) gets none: its lines go only where --log sends them.
    Session();
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void out(const std::string& line);  // a line of the result
    void err(const std::string& line);  // a line saying why something failed

    // The console was made for this run and closes with it: the caller lets
    // the person read it first (waitForKey).
    bool ownConsole() const { return own_; }
    void waitForKey(const std::string& prompt);

private:
    bool own_ = false;
    void* out_ = nullptr;
    void* err_ = nullptr;
    bool outIsConsole_ = false, errIsConsole_ = false;
};

}  // namespace dbtool::console
