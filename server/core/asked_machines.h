// AskedMachines: the machines the server asked to send it something, each
// until its answer arrives or the time allowed for it is over. A message that
// only answers such a request (a template package, a products file) is taken
// from an asked machine alone; anyone else's is refused, so a stranger cannot
// make the server fetch files or pass them on to the console.
//
// A machine asked again before it answered may send one answer per request.
// The table is bounded: when it is full, the entries whose time is over are
// dropped, and a new machine is not recorded while none has expired.
// Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace vr::server {

class AskedMachines {
 public:
  static constexpr size_t kMaxWaiting = 1u << 20;  // more than any register holds
  static constexpr uint32_t kMaxAsksPerMachine = 16;

  // `answer_time_ms`: how long after the last request an answer is taken.
  explicit AskedMachines(uint64_t answer_time_ms) : answer_time_ms_(answer_time_ms) {}
  AskedMachines(const AskedMachines&) = delete;
  AskedMachines& operator=(const AskedMachines&) = delete;

  // `addr` was asked at `now_ms`.
  void expect(uint32_t addr, uint64_t now_ms);
  // True when `addr` was asked and its time is not over; the answer uses up
  // one request.
  [[nodiscard]] bool take(uint32_t addr, uint64_t now_ms);

 private:
  struct Waiting {
    uint64_t until_ms = 0;  // end of the time for its answers
    uint32_t asks = 0;      // requests not answered yet
  };
  const uint64_t answer_time_ms_;
  std::mutex mu_;
  std::unordered_map<uint32_t, Waiting> waiting_;  // guarded by mu_
};

}  // namespace vr::server
