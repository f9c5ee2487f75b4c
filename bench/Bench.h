#pragma once
// What the benchmarks share: how they time and sum the runs up, and the
// password of the private server that FIREBIRD names.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace dbtool::bench {

inline double seconds(const std::function<void()>& f) {
    const auto t = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The median of each pair's ratio (ours / theirs, timed one after the other):
// a drift of the machine's load between pairs cancels out of it.
inline double pairedRatio(const std::vector<double>& ours, const std::vector<double>& theirs) {
    std::vector<double> r;
    for (std::size_t i = 0; i < ours.size() && i < theirs.size(); ++i) r.push_back(ours[i] / theirs[i]);
    return median(r);
}

inline std::string sysdbaPassword() {
    const char* dir = std::getenv("FIREBIRD");
    std::ifstream in(std::string(dir ? dir : "") + "/sysdba.password");
    std::string pw;
    std::getline(in, pw);
    return pw;
}

}  // namespace dbtool::bench
