// A recording TaskLink for the task tests: every send is kept (thread-safe, the
// executors send from their own threads), answers come from per-message rules,
// and fetches copy a prepared file.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "agent/tasks/task_link.h"
#include "common/base/file_util.h"

namespace vr::agent::tasks::testing {

struct Sent {
  enum Kind { kServer, kServerWait, kLocal } kind;
  uint32_t port = 0;  // kLocal
  uint32_t id = 0;
  std::vector<uint8_t> data;
  std::string text() const { return std::string(data.begin(), data.end()); }
};

class FakeLink : public TaskLink {
 public:
  // Answer of a message (by id); default 1 for the server, -8 for local ports.
  std::function<int32_t(const Sent&)> answer;
  // Called with each server notice (8190/8192) before it returns.
  std::function<void(const Sent&)> on_notice;
  // Files the server "holds": remote path -> local file to copy.
  std::map<std::string, std::string> files;
  int fetches = 0;

  int32_t send_server(uint32_t id, std::span<const uint8_t> data) override {
    return record({Sent::kServer, 0, id, {data.begin(), data.end()}});
  }
  int32_t send_wait_server(uint32_t id, std::span<const uint8_t> data) override {
    return record({Sent::kServerWait, 0, id, {data.begin(), data.end()}});
  }
  int32_t send_local(uint32_t port, uint32_t id, std::span<const uint8_t> data) override {
    return record({Sent::kLocal, port, id, {data.begin(), data.end()}});
  }
  int32_t fetch_file(uint32_t, const std::string& remote, const std::string& local,
                     std::stop_token) override {
    std::string source;
    {
      std::lock_guard lock(mu_);
      ++fetches;
      auto it = files.find(remote);
      if (it == files.end()) return -2;
      source = it->second;
    }
    auto bytes = read_file(source);
    return bytes && write_file_atomic(local, *bytes) ? 0 : -1;
  }

  // Forgets what was sent (the rules stay).
  void reset() {
    std::lock_guard lock(mu_);
    sent_.clear();
    fetches = 0;
  }

  std::vector<Sent> sent() const {
    std::lock_guard lock(mu_);
    return sent_;
  }
  std::vector<Sent> sent_with(uint32_t id) const {
    std::vector<Sent> out;
    for (const auto& s : sent()) {
      if (s.id == id) out.push_back(s);
    }
    return out;
  }
  // Waits until a message with `id` was sent (or `limit` passes).
  bool wait_for(uint32_t id, std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] {
      for (const auto& s : sent_) {
        if (s.id == id) return true;
      }
      return false;
    });
  }

 private:
  int32_t record(Sent s) {
    if ((s.id == 8190 || s.id == 8192) && on_notice) on_notice(s);
    int32_t a = answer ? answer(s) : (s.kind == Sent::kLocal ? -8 : 1);
    {
      std::lock_guard lock(mu_);
      sent_.push_back(std::move(s));
    }
    cv_.notify_all();
    return a;
  }

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Sent> sent_;
};

// The two words at the front of a payload.
inline std::pair<uint32_t, uint32_t> two_words(const std::vector<uint8_t>& d) {
  auto word = [&](size_t at) {
    return at + 4 <= d.size() ? uint32_t(d[at]) | uint32_t(d[at + 1]) << 8 |
                                    uint32_t(d[at + 2]) << 16 | uint32_t(d[at + 3]) << 24
                              : 0u;
  };
  return {word(0), word(4)};
}

}  // namespace vr::agent::tasks::testing
