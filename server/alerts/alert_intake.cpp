// The intake of the agents' alerts (see alert_intake.h).
#include "server/alerts/alert_intake.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <new>
#include <system_error>

#include "common/base/ipv4.h"
#include "common/base/peer_text.h"

namespace vr::alerts {

AlertIntake::AlertIntake(AlertStore& store, AlertIntakeLink& link, const Clock& clock, AlertIntakeTiming timing)
    : store_(store), link_(link), clock_(clock), timing_(timing) {}

AlertIntake::~AlertIntake() { stop(); }

int AlertIntake::PushAlertNotice(uint32_t machine_id, const std::string& remote_path, uint32_t sender_ip,
                                 bool deleted_machine) {
  if (remote_path.empty() || remote_path.size() > AlertNotice::kMaxRemotePath) return 0;
  std::unique_ptr<AlertNotice> n(new (std::nothrow) AlertNotice);
  if (!n) return 0;
  n->remote_path = remote_path;
  n->machine_id = machine_id;
  n->sender_ip = sender_ip;
  n->deleted_machine = deleted_machine;
  {
    std::lock_guard lock(queue_mu_);
    // Notices being fetched keep their place in the count, so a failed one can return to the queue
    // without exceeding the bound.
    if (queue_.size() + in_flight_ >= timing_.max_queued) return 0;
    // Looked up after the check of the whole queue, because the lookup itself creates an entry for
    // a new sender.
    size_t& mine = per_sender_[sender_ip];
    if (mine >= timing_.max_per_sender) return 0;
    ++mine;
    queue_.push_back(Item{std::move(n), 0, 0});
    ++changes_;
  }
  wait_cv_.notify_one();
  return 1;
}

size_t AlertIntake::queued() const {
  std::lock_guard lock(queue_mu_);
  return queue_.size() + in_flight_;
}

// The caller holds queue_mu_. Called once when a notice is finished or dropped, not when it goes
// back for a retry. Erasing at 0 keeps the map from growing with every sender ever seen.
void AlertIntake::forget_locked(uint32_t sender) {
  const auto it = per_sender_.find(sender);
  if (it != per_sender_.end() && --it->second == 0) per_sender_.erase(it);
}

int AlertIntake::FetchAlertFile(const AlertNotice& notice, std::stop_token st) {
  if (notice.deleted_machine) {
    link_.confirm(notice.sender_ip, notice.remote_path);
    return 1;
  }
  const auto local = store_.TakeAlertPath();
  if (!local) {
    store_.log("VRSERVER: no alert number can be taken");
    return 0;
  }
  // A retry runs this method from the start and so takes a new local path.
  if (link_.fetch(notice.sender_ip, notice.remote_path, *local, st) != 0) return 0;
  AlertParseResult r;
  r.machine_id = notice.machine_id;
  r.sender_ip = notice.sender_ip;
  const int parsed = store_.ParseAlertFile(*local, &r);
  if (parsed == AlertStore::kAlertOfAnotherMachine) {
    // With the error code a failed removal does not throw out of the fetcher's thread.
    std::error_code ec;
    std::filesystem::remove(*local, ec);
    char id[16];
    std::snprintf(id, sizeof id, "%08X", notice.machine_id);
    store_.log("VRSERVER: alert " + printable_text(notice.remote_path) + " from " + format_ipv4(notice.sender_ip) +
               " names another machine than " + id + ", the sender's; refused");
    link_.confirm(notice.sender_ip, notice.remote_path);
    link_.refuse(notice.sender_ip, notice.remote_path);
    return 1;
  }
  if (parsed != 1) {
    store_.log("VRSERVER: alert " + notice.remote_path + " from " + format_ipv4(notice.sender_ip) +
                         " is not valid; kept as " + *local);
    link_.confirm(notice.sender_ip, notice.remote_path);
    link_.refuse(notice.sender_ip, notice.remote_path);
    return 1;
  }
  link_.confirm(notice.sender_ip, notice.remote_path);
  store_.CountNewAlert(r.machine_name, r.machine_id, r.level);
  if (store_.context().console_changed) store_.context().console_changed(r.machine_id, r.machine_name);
  return 1;
}

bool AlertIntake::Step(std::stop_token st) {
  uint64_t seen = 0;
  return step(std::move(st), &seen);
}

// Picks a notice under the lock, fetches it without the lock, then settles the result under the
// lock again.
bool AlertIntake::step(std::stop_token st, uint64_t* seen) {
  Item item;
  {
    std::lock_guard lock(queue_mu_);
    *seen = changes_;
    const uint32_t now = static_cast<uint32_t>(clock_.now());
    auto it = queue_.begin();
    while (it != queue_.end()) {
      // Tested before the due time, so a spent notice goes at the next scan without another wait.
      // With max_tries 10, a notice at 10 tries still gets its 11th; at 11 it is dropped.
      if (it->tries > timing_.max_tries) {
        // Dropped after its last try; the agent announces it again later.
        forget_locked(it->notice->sender_ip);
        queue_.erase(it);
        return true;
      }
      // Signed 64-bit, so a clock set back from 1000 to 990 gives -10, which is not due, instead
      // of a huge unsigned number.
      const int64_t since = static_cast<int64_t>(now) - it->last_try;
      if (fetching_.count(it->notice->sender_ip) == 0 &&
          (it->tries == 0 || since >= static_cast<int64_t>(timing_.retry_seconds))) {
        break;  // negative: not due either
      }
      ++it;
    }
    if (it == queue_.end()) return false;
    item = std::move(*it);
    queue_.erase(it);
    ++item.tries;
    item.last_try = now;
    ++in_flight_;
    fetching_.insert(item.notice->sender_ip);
  }
  // No lock is held here: a slow transfer must not block new notices or the other fetchers.
  const int done = FetchAlertFile(*item.notice, st);
  {
    std::lock_guard lock(queue_mu_);
    --in_flight_;
    fetching_.erase(item.notice->sender_ip);
    if (done == 1) {
      forget_locked(item.notice->sender_ip);
    } else {
      // The wait runs from the end of the failed fetch: started at 1000 and failed at 1030, it is
      // due again at 1091.
      item.last_try = static_cast<uint32_t>(clock_.now());
      queue_.push_back(std::move(item));
    }
    ++changes_;
  }
  wait_cv_.notify_one();  // the sender's next notice may go now
  return true;
}

bool AlertIntake::wait_for_work(std::stop_token st, uint64_t seen) {
  std::unique_lock lock(queue_mu_);
  // step() read `seen` under the same lock as its scan, so a change made between that scan and
  // this wait is noticed at once and no wakeup is lost.
  const auto changed = [&] { return changes_ != seen; };
  if (queue_.empty()) {
    (void)wait_cv_.wait(lock, st, changed);
  } else {
    // Notices wait for their retry, or for their sender's fetch to end.
    (void)wait_cv_.wait_for(lock, st, timing_.retry_check, changed);
  }
  return !st.stop_requested();
}

void AlertIntake::daz_handle_alert_thread(std::stop_token st) {
  uint64_t seen = 0;
  while (!st.stop_requested()) {
    if (step(st, &seen)) continue;
    if (!wait_for_work(st, seen)) return;
  }
}

bool AlertIntake::start() {
  if (!threads_.empty()) return false;
  try {
    for (unsigned i = 0; i < std::max(1u, timing_.fetchers); ++i) {
      threads_.emplace_back([this](std::stop_token st) { daz_handle_alert_thread(st); });
    }
  } catch (const std::system_error&) {
    // Some threads may already run when one cannot be created; they are stopped and joined before
    // the failure is reported.
    stop();
    return false;
  }
  return true;
}

void AlertIntake::stop() {
  // All are asked to stop before the first join, so they wind down together. Notices still queued
  // stay, and a later start() goes on with them.
  for (auto& t : threads_) t.request_stop();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
}

}  // namespace vr::alerts
