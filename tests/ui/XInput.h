#pragma once
// Real X input for the Qt window tests: xdotool started with a line of
// arguments, and the screen point of a widget to aim it at.
#include <spawn.h>
#include <unistd.h>

#include <QPoint>
#include <QWidget>
#include <sstream>
#include <string>
#include <vector>

namespace dbtool::testing {

inline std::vector<std::string> words(const std::string& s) {
    std::vector<std::string> r;
    std::stringstream in(s);
    for (std::string w; in >> w;) r.push_back(w);
    return r;
}

// xdotool with these arguments, not waited for.
inline pid_t xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    return posix_spawnp(&pid, "xdotool", nullptr, nullptr, argv.data(), environ) == 0 ? pid : 0;
}

// The screen point of `inside` (the centre when unset) of `w`, as "x y".
inline std::string at(QWidget* w, QPoint inside = {}) {
    const QPoint p = w->mapToGlobal(inside.isNull() ? w->rect().center() : inside);
    return std::to_string(p.x()) + " " + std::to_string(p.y());
}

}  // namespace dbtool::testing
