// The clock of the console pages' benchmarks: the seconds since a moment and
// the median of the rounds.
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

namespace vr::bench {

using Steady = std::chrono::steady_clock;

inline double seconds_since(Steady::time_point t0) {
  return std::chrono::duration<double>(Steady::now() - t0).count();
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

}  // namespace vr::bench
