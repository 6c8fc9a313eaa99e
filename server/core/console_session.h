// The console session: which console is logged in to the server, and the rules by
// which a second console is refused or takes over.
//
// One console at a time is logged in. A second console is refused (9095) and
// remembered as pending with the time of its first attempt; when it repeats its
// login within 10 s it takes over, and the first console must be told (8105). A
// retry after 10 s or more is refused again and clears the pending console, so
// the next attempt opens a new 10-second window.
//
// The session only decides; the dispatcher sends the messages. The password check
// is the caller's (it passes whether the password matched). The fields are
// written by the dispatcher and read by workers that notify the console, so they
// are guarded by a mutex.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>

#include "common/base/clock.h"

namespace vr::server {

// What a login attempt leads to.
struct LoginDecision {
  int32_t status = 0;             // the answer: 1, 9092 or 9095
  uint32_t notify_taken_over = 0; // non-zero: send 8105 (newcomer's address) to this console
  bool report_pending = false;    // accepted: report export/import/network-builder results
};

struct ConsoleSessionState {
  uint32_t registered = 0;       // address of the logged-in console, 0 = none
  std::time_t login_time = 0;
  uint32_t pending = 0;          // address of a second console that asked, 0 = none
  std::time_t pending_time = 0;  // time of its first attempt
};

class ConsoleSession {
 public:
  static constexpr std::time_t kTakeoverWindowSeconds = 10;

  explicit ConsoleSession(const Clock& clock) : clock_(clock) {}

  // A login (8100) from `sender` whose password matched or not.
  LoginDecision login(uint32_t sender, bool password_ok);
  // A sign-off (8110): clears the session when `sender` is the logged-in console.
  // True when it was.
  bool logoff(uint32_t sender);
  // A password change by `sender` with the right current password: it becomes the
  // logged-in console (without the takeover rules, as a change implies a login).
  void register_console(uint32_t sender);

  uint32_t registered() const;
  ConsoleSessionState state() const;

  // Called with the new address (0: none) each time the logged-in console
  // changes, under the session's lock, so the calls keep the order of the
  // changes. Set before the dispatcher runs.
  void set_change_listener(std::function<void(uint32_t console)> listener);

 private:
  const Clock& clock_;
  mutable std::mutex mu_;
  ConsoleSessionState s_;  // guarded by mu_
  std::function<void(uint32_t)> listener_;  // guarded by mu_
  void changed_locked() {
    if (listener_) listener_(s_.registered);
  }
};

}  // namespace vr::server
