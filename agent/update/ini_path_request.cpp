// The one-at-a-time request for the update-ini path (see ini_path_request.h).
#include "agent/update/ini_path_request.h"

#include <algorithm>

#include "qcomm/qcomm.h"

namespace vr::agent::update {

// Makes one blocking call out of a send and an answer that arrives on another thread. Request
// opens the answer slot, sends and sleeps on cv_; on_answer checks the bytes, fills the slot and
// wakes it. A time-out or a stop ends the wait with the slot closed again.
std::optional<std::string> parse_ini_path_answer(std::span<const uint8_t> data) {
  const auto nul = std::find(data.begin(), data.end(), uint8_t{0});
  // Without a NUL this range is empty and the whole data is the path. "/p" NUL NUL gives "/p";
  // "/p" NUL "x" is refused.
  if (std::any_of(nul, data.end(), [](uint8_t b) { return b != 0; })) return std::nullopt;
  const size_t n = static_cast<size_t>(nul - data.begin());
  if (n == 0 || n > kMaxIniPathChars) return std::nullopt;
  return std::string(data.begin(), nul);
}

IniPathRequester::IniPathRequester(std::function<int32_t()> send_request, std::chrono::milliseconds wait)
    : send_request_(std::move(send_request)), wait_(wait) {}

IniPathRequester::Result IniPathRequester::Request(std::string* path, std::stop_token stop) {
  std::lock_guard one_at_a_time(request_mu_);
  {
    std::lock_guard lock(mu_);
    answer_.reset();
    waiting_ = true;
  }
  // Sent without holding mu_, so on_answer can store an answer that comes before the wait begins;
  // the wait then finds it at once.
  const int32_t sent = send_request_ ? send_request_() : QCOMM_FAILED;
  std::unique_lock lock(mu_);
  Result result = Result::kNoAnswer;
  // Released without an answer still reached the service.
  if (sent < 0 && sent != QCOMM_RELEASED && sent != QCOMM_RELEASED_WAIT) {
    result = Result::kNotSent;
  } else if (cv_.wait_for(lock, stop, wait_, [this] { return answer_.has_value(); })) {
    *path = std::move(*answer_);
    result = Result::kOk;
  }
  waiting_ = false;
  answer_.reset();
  return result;
}

std::optional<std::string> IniPathRequester::GetLocalUpdateIniPath(std::stop_token stop) {
  std::string path;
  if (Request(&path, stop) != Result::kOk) return std::nullopt;
  return path;
}

bool IniPathRequester::on_answer(std::span<const uint8_t> data) {
  auto path = parse_ini_path_answer(data);
  if (!path) return false;
  std::lock_guard lock(mu_);
  if (!waiting_ || answer_) return false;
  answer_ = std::move(*path);
  cv_.notify_all();
  return true;
}

}  // namespace vr::agent::update
