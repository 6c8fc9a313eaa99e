// Asking the local product service for the path of its update ini.
//
// The agent sends 50001 (no data) to the service on 127.0.0.1:6826; the service
// answers with a 50001 of its own carrying the path, which the agent's receiver
// hands to on_answer(). The answer carries nothing that names the request, so
// requests are served one at a time: a requester owns the answer slot from
// before its send until its wait ends, an answer is taken only while a request
// waits and only once, and an answer that comes when nobody waits (a late one
// after a time-out) is dropped instead of being read by the next request.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>

namespace vr::agent::update {

// The longest update-ini path the service may send.
inline constexpr size_t kMaxIniPathChars = 260;
// How long a request waits for the service's answer.
inline constexpr std::chrono::milliseconds kIniPathWait{5000};

// The path in a 50001 from the service: text up to its NUL (or the end of the
// data); nullopt when empty, longer than kMaxIniPathChars, or followed by
// anything but NUL padding.
[[nodiscard]] std::optional<std::string> parse_ini_path_answer(std::span<const uint8_t> data);

class IniPathRequester {
 public:
  // `send_request` sends 50001 to the service and returns qcomm's result.
  explicit IniPathRequester(std::function<int32_t()> send_request,
                            std::chrono::milliseconds wait = kIniPathWait);

  enum class Result { kOk, kNotSent, kNoAnswer };
  // Sends the request and waits for the answer (at most the wait, or until
  // `stop` is requested). The path on kOk.
  Result Request(std::string* path, std::stop_token stop = {});

  // GetLocalUpdateIniPath: the path, nullopt when it could not be had.
  std::optional<std::string> GetLocalUpdateIniPath(std::stop_token stop = {});

  // The receiver's 50001 from the service. True when a waiting request took it.
  bool on_answer(std::span<const uint8_t> data);

 private:
  const std::function<int32_t()> send_request_;
  const std::chrono::milliseconds wait_;

  std::mutex request_mu_;  // held by the one request in progress
  std::mutex mu_;
  std::condition_variable_any cv_;
  bool waiting_ = false;              // guarded by mu_
  std::optional<std::string> answer_; // guarded by mu_
};

}  // namespace vr::agent::update
