// Login, takeover and sign-off rules of the console session (see the header).
#include "server/core/console_session.h"

#include "common/proto/messages.h"

namespace vr::server {

LoginDecision ConsoleSession::login(uint32_t sender, bool password_ok) {
  LoginDecision d;
  if (!password_ok) {
    d.status = proto::kStatusWrongPassword;
    return d;
  }
  std::lock_guard lock(mu_);
  const std::time_t now = clock_.now();
  // A repeated login of the logged-in console keeps its login_time and calls no listener, as the
  // address is unchanged. A newcomer's pending attempt also stays, with its window still running.
  if (s_.registered == sender) {
    d.status = proto::kStatusOk;
    d.report_pending = true;
    return d;
  }
  if (s_.registered == 0) {
    s_.registered = sender;
    s_.pending = 0;
    s_.pending_time = 0;
    s_.login_time = now;
    changed_locked();
    d.status = proto::kStatusOk;
    d.report_pending = true;
    return d;
  }
  // There is one pending slot: a third console overwrites the second, so two newcomers that
  // alternate are refused each time and neither takes over.
  if (s_.pending != sender) {
    s_.pending = sender;
    s_.pending_time = now;
    d.status = proto::kStatusLoginRefused;
    return d;
  }
  // The pending console repeats its login. A clock that went backwards counts as
  // within the window rather than as an endless refusal.
  const std::time_t waited = now - s_.pending_time;
  // With a first attempt at 100, a retry at 109 has waited 9 and takes over; one at 110 has waited
  // 10 and is refused.
  if (waited < kTakeoverWindowSeconds) {
    // Must be read before the next line overwrites the old address.
    d.notify_taken_over = s_.registered;
    s_.registered = sender;
    s_.pending = 0;
    s_.pending_time = 0;
    s_.login_time = now;
    changed_locked();
    d.status = proto::kStatusOk;
    d.report_pending = true;
    return d;
  }
  s_.pending = 0;
  s_.pending_time = now;
  d.status = proto::kStatusLoginRefused;
  return d;
}

bool ConsoleSession::logoff(uint32_t sender) {
  std::lock_guard lock(mu_);
  if (s_.registered == 0 || s_.registered != sender) return false;
  // The reset also forgets a pending newcomer, whose next login then finds no console registered
  // and is accepted at once.
  s_ = ConsoleSessionState{};
  changed_locked();
  return true;
}

void ConsoleSession::register_console(uint32_t sender) {
  std::lock_guard lock(mu_);
  if (s_.registered != sender) {
    s_.registered = sender;
    s_.login_time = clock_.now();
    changed_locked();
  }
  if (s_.pending == sender) {
    s_.pending = 0;
    s_.pending_time = 0;
  }
}

uint32_t ConsoleSession::registered() const {
  std::lock_guard lock(mu_);
  return s_.registered;
}

// The listener runs with mu_ held, so it must not call back into this session. It hears later
// changes only, not the current address.
void ConsoleSession::set_change_listener(std::function<void(uint32_t)> listener) {
  std::lock_guard lock(mu_);
  listener_ = std::move(listener);
}

ConsoleSessionState ConsoleSession::state() const {
  std::lock_guard lock(mu_);
  return s_;
}

}  // namespace vr::server
