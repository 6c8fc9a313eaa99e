// wait_until: the one way a unit test waits for something another thread or
// process brings about (a count reached, a file written, a log line, a worker
// set gone idle): it looks at the condition until it holds or the limit
// passes. The limit is a bound for a failing run, never the expected time.
// Header-only, for the unit tests of any library.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace vr::testing {

// True once `done` holds; false when it still does not after `limit`. Looks
// again every `every`.
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit,
                       std::chrono::milliseconds every = std::chrono::milliseconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(every);
  }
}

}  // namespace vr::testing
