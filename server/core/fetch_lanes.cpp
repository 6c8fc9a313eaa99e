// Admission and turns of the server's fetches (see the header).
#include "server/core/fetch_lanes.h"

namespace vr::server {
namespace {

size_t index_of(FetchLanes::Lane lane) { return static_cast<size_t>(lane); }

}  // namespace

FetchLanes::Ticket::Ticket(Ticket&& other) noexcept
    : lanes_(other.lanes_), key_(other.key_), lane_(other.lane_), running_(other.running_) {
  // The emptied source skips the release in its destructor, so a moved ticket gives its place back
  // once.
  other.lanes_ = nullptr;
}

FetchLanes::Ticket::~Ticket() {
  if (lanes_ != nullptr) lanes_->release(*this);
}

std::optional<FetchLanes::Ticket> FetchLanes::admit(uint32_t peer, Lane lane) {
  // The lane fills the high half: peer 0x0A000001 has key 0x10A000001 among the machines and
  // 0x0A000001 for the console, so one address is counted apart in each lane.
  const uint64_t key = uint64_t{static_cast<uint32_t>(lane)} << 32 | peer;
  std::lock_guard lock(mu_);
  const size_t most = lane == Lane::kConsole ? limits_.console_admitted : limits_.max_admitted;
  // Tested before peers_[key], which would otherwise leave an empty entry behind for a refused
  // peer.
  if (admitted_[index_of(lane)] >= most) return std::nullopt;
  Peer& p = peers_[key];
  if (p.admitted >= kMaxPerPeer) return std::nullopt;
  ++p.admitted;
  ++admitted_[index_of(lane)];
  return Ticket(this, key, lane);
}

bool FetchLanes::try_begin_locked(Ticket& ticket) {
  if (ticket.running_) return true;
  Peer& p = peers_[ticket.key_];
  if (p.running) return false;
  // Only the machines' lane has a cap on running fetches; the console's is held back by its peer's
  // running flag alone.
  if (ticket.lane_ == Lane::kMachines && running_[index_of(Lane::kMachines)] >= limits_.max_running) return false;
  p.running = true;
  ++running_[index_of(ticket.lane_)];
  ticket.running_ = true;
  return true;
}

bool FetchLanes::try_begin(Ticket& ticket) {
  std::lock_guard lock(mu_);
  return try_begin_locked(ticket);
}

bool FetchLanes::wait_begin(Ticket& ticket, std::stop_token stop) {
  std::unique_lock lock(mu_);
  ++waiting_;
  // The predicate takes the turn itself, so testing and claiming are one step under the lock. A
  // stop request ends the wait after one last try; on false the ticket stays admitted until it is
  // destroyed.
  const bool begun = turn_.wait(lock, stop, [&] { return try_begin_locked(ticket); });
  --waiting_;
  return begun;
}

void FetchLanes::release(Ticket& ticket) {
  {
    std::lock_guard lock(mu_);
    auto it = peers_.find(ticket.key_);
    if (it != peers_.end()) {
      if (ticket.running_) {
        it->second.running = false;
        --running_[index_of(ticket.lane_)];
      }
      if (--it->second.admitted == 0) peers_.erase(it);
    }
    --admitted_[index_of(ticket.lane_)];
    ticket.running_ = false;
  }
  // Waiters wait for different peers, so waking just one could pick a ticket that still cannot
  // begin and leave the freed turn unused.
  turn_.notify_all();
}

size_t FetchLanes::running(Lane lane) const {
  std::lock_guard lock(mu_);
  return running_[index_of(lane)];
}

size_t FetchLanes::admitted(Lane lane) const {
  std::lock_guard lock(mu_);
  return admitted_[index_of(lane)];
}

size_t FetchLanes::waiting() const {
  std::lock_guard lock(mu_);
  return waiting_;
}

}  // namespace vr::server
