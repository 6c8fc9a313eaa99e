// Client notices coalesced per machine and applied by a few workers (see
// client_notice_queue.h).
#include "console/shell/core/client_notice_queue.h"

#include <cctype>
#include <cstdio>
#include <system_error>
#include <utility>

#include "console/shell/core/client_status.h"

namespace vr::console {

namespace {

// The machine a notice is about, as the notices match nodes: by machine id, or
// by name (any case) and address for a client without one.
std::string key_of(const proto::MachineRecord& m) {
  // Wide enough for the longer of the two heads: "@", eight hex digits, "/" and the NUL make 11
  // bytes. The differing first characters keep an id key from ever equalling an address key.
  char head[24];
  if (m.machine_id != 0) {
    std::snprintf(head, sizeof head, "#%08X", m.machine_id);
    return head;
  }
  std::snprintf(head, sizeof head, "@%08X/", m.ipv4);
  std::string key = head;
  for (char c : m.name.substr(0, proto::MachineRecord::kNameSize)) {
    // Passing a negative char to tolower is undefined, so bytes above 127 in a name go through
    // unsigned char first.
    key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return key;
}

std::string key_of(uint32_t machine_id) {
  proto::MachineRecord m;
  m.machine_id = machine_id;
  return key_of(m);
}

}  // namespace

ClientNoticeQueue::ClientNoticeQueue(ConsoleContext& ctx, ConsoleUi& ui, size_t workers, size_t max_pending)
    : ctx_(ctx), ui_(ui), worker_count_(workers == 0 ? 1 : workers), max_pending_(max_pending) {}

ClientNoticeQueue::~ClientNoticeQueue() { stop(); }

bool ClientNoticeQueue::start() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_ || !threads_.empty()) return false;
  }
  // Runs without mutex_ because the failure path calls stop(), which takes it. That path also
  // joins the workers already made and leaves the queue stopped, so a later start() is refused.
  try {
    for (size_t i = 0; i < worker_count_; ++i) {
      threads_.emplace_back([this](std::stop_token st) { run(st); });
    }
  } catch (const std::system_error&) {
    stop();
    return false;
  }
  return true;
}

void ClientNoticeQueue::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    pending_.clear();
    // Needed for the workers to end: their wait still returns true after a stop request as long as
    // ready_ holds a key. An entry already being applied is finished before the join returns.
    ready_.clear();
  }
  for (auto& t : threads_) t.request_stop();
  wake_.notify_all();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
}

// Keeps one rule with run(): a key is in ready_ once if it is pending and not busy, and otherwise
// not at all. A full queue still takes changes for a machine that already waits. `change` runs
// under mutex_, so it must not call back into the queue.
bool ClientNoticeQueue::merge(const std::string& key, const std::function<void(Entry&)>& change) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_) return false;
    auto it = pending_.find(key);
    if (it == pending_.end()) {
      if (pending_.size() >= max_pending_) return false;
      it = pending_.emplace(key, Entry{}).first;
      // A machine being applied waits for its worker (done in run()).
      if (!busy_.contains(key)) ready_.push_back(key);
    }
    change(it->second);
  }
  wake_.notify_one();
  return true;
}

bool ClientNoticeQueue::push_online(const proto::InformRecord& inform) {
  // Replaces an offline state that still waits, and the reverse holds in push_offline; a requested
  // icon question in the same entry is kept.
  return merge(key_of(inform.machine), [&](Entry& e) {
    e.state = State::kOnline;
    e.inform = inform;
  });
}

bool ClientNoticeQueue::push_offline(const proto::InformRecord& inform) {
  return merge(key_of(inform.machine), [&](Entry& e) {
    e.state = State::kOffline;
    e.inform = inform;
  });
}

bool ClientNoticeQueue::push_icon(uint32_t machine_id) {
  if (machine_id == 0) return true;  // nobody to ask about
  return merge(key_of(machine_id), [&](Entry& e) {
    e.icon = true;
    e.icon_id = machine_id;
  });
}

bool ClientNoticeQueue::idle() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pending_.empty() && busy_.empty();
}

void ClientNoticeQueue::run(std::stop_token stop) {
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    if (!wake_.wait(lock, stop, [this] { return !ready_.empty(); })) return;  // stop asked
    std::string key = std::move(ready_.front());
    ready_.pop_front();
    auto it = pending_.find(key);
    if (it == pending_.end()) continue;
    // Moved out and erased before the lock is released, so a notice arriving during apply() opens
    // a new entry instead of changing this one.
    const Entry entry = std::move(it->second);
    pending_.erase(it);
    busy_.insert(key);
    lock.unlock();
    apply(entry);
    lock.lock();
    busy_.erase(key);
    // Notices that came for this machine meanwhile may go now.
    if (pending_.contains(key)) {
      // merge() did not queue this key while it was busy, so without this step its new entry would
      // stay pending for good.
      ready_.push_back(std::move(key));
      wake_.notify_one();
    }
  }
}

void ClientNoticeQueue::apply(const Entry& e) {
  bool asked = false;
  switch (e.state) {
    case State::kOnline: {
      const IconQuery q = ClientOnlineThread(ctx_, ui_, e.inform);
      if (q.machine_id != 0) {
        UpdateClientAvIcon(ctx_, ui_, q.machine_id, q.countdown);
        asked = true;
      }
      break;
    }
    case State::kOffline:
      for (const IconQuery& q : ClientOfflineNotice(ctx_, ui_, e.inform)) {
        UpdateClientAvIcon(ctx_, ui_, q.machine_id, q.countdown);
        asked = true;
      }
      break;
    case State::kNone: break;
  }
  // The separate question is left out when the state change already asked. It is still needed when
  // that change gave no query, for example an offline notice for a client that was already
  // offline.
  if (e.icon && !asked) {
    const IconQuery q = ClientIconQuery(ctx_, e.icon_id);
    UpdateClientAvIcon(ctx_, ui_, q.machine_id, q.countdown);
  }
}

}  // namespace vr::console
