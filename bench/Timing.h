#pragma once
// What the benchmarks time with and how they sum the runs up.
#include <algorithm>
#include <chrono>
#include <functional>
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

}  // namespace dbtool::bench
