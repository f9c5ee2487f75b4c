#pragma once
// Where a command's lines go: `line` for results, `error` for why something
// failed. The command line wires them to the console (and --log FILE); tests
// collect them.
#include <functional>
#include <string>

namespace dbtool::cli {

struct Printer {
    std::function<void(const std::string&)> line;
    std::function<void(const std::string&)> error;
};

}  // namespace dbtool::cli
