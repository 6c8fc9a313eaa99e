// A qcomm endpoint: receive queue, message handles, callbacks, stop and close
// (see endpoint.h).
#include "qcomm/src/endpoint.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "common/base/ipv4.h"

namespace vr::qcomm {
namespace {

// The callback this thread is calling (and its endpoint), so that a callback
// may remove itself without waiting for its own return.
thread_local const void* tl_offer_endpoint = nullptr;
thread_local const void* tl_offer_entry = nullptr;

// How long a full endpoint waits at most before it looks again for room to
// accept (a connection that gave way wakes it sooner).
constexpr auto kAcceptWait = std::chrono::milliseconds(20);
// How old the idle list may be before a full endpoint that ran through it
// looks at its connections again.
constexpr auto kRescanEvery = std::chrono::milliseconds(100);
// How old the idle list may be at all before a full endpoint lists its idle
// connections anew (the list is made only when room is wanted, never by the
// sweep, which does not sort the connections of an endpoint at rest).
constexpr auto kIdleListLife = std::chrono::seconds(2);

}  // namespace

class CallGuard {
 public:
  explicit CallGuard(Endpoint& ep) : ep_(ep) { ep_.active_calls_.fetch_add(1); }
  ~CallGuard() { ep_.active_calls_.fetch_sub(1); }
  CallGuard(const CallGuard&) = delete;
  CallGuard& operator=(const CallGuard&) = delete;

 private:
  Endpoint& ep_;
};

std::shared_ptr<Endpoint> Endpoint::open(Runtime& runtime, uint32_t machine_addr, uint32_t port,
                                         uint32_t port_offset) {
  asio::io_context& io = runtime.next_io();
  if (port > 0xFFFF || (port != 0 && port + port_offset > 0xFFFF)) return nullptr;
  asio::ip::tcp::acceptor acceptor(io);
  asio::error_code ec;
  acceptor.open(asio::ip::tcp::v4(), ec);
  if (ec) return nullptr;
  acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  // Accepted connections inherit it from the listening socket (one call
  // here instead of one per connection).
  asio::error_code nodelay_ec;
  acceptor.set_option(asio::ip::tcp::no_delay(true), nodelay_ec);
  const uint16_t bind_port = static_cast<uint16_t>(port == 0 ? 0 : port + port_offset);
  acceptor.bind(asio::ip::tcp::endpoint(asio::ip::address_v4(machine_addr), bind_port), ec);
  if (ec) return nullptr;
  acceptor.listen(4096, ec);
  if (ec) return nullptr;
  uint32_t app_port = port;
  if (port == 0) {
    const uint32_t bound = acceptor.local_endpoint(ec).port();
    if (ec) return nullptr;
    app_port = bound >= port_offset ? bound - port_offset : bound;
  }
  const int stop_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stop_fd < 0) return nullptr;
  auto ep = std::make_shared<Endpoint>(runtime, io, machine_addr, app_port, port_offset, stop_fd);
  runtime.own().fetch_add(kOwnDescriptors, std::memory_order_relaxed);
  ep->acceptor_ = std::move(acceptor);
  ep->accepted_nodelay_ = !nodelay_ec;
  ep->start_accept();
  ep->start_sweep();
  return ep;
}

Endpoint::Endpoint(Runtime& runtime, asio::io_context& io, uint32_t machine_addr, uint32_t app_port,
                   uint32_t port_offset, int stop_fd)
    : runtime_(runtime),
      machine_addr_(machine_addr),
      app_port_(app_port),
      stop_fd_(stop_fd),
      acceptor_(io),
      sweep_timer_(io),
      accept_retry_(io),
      sender_(machine_addr, app_port, port_offset, stop_fd, runtime) {}

Endpoint::~Endpoint() {
  sender_.close_all();
  ::close(stop_fd_);
  if (wake_fd_ >= 0) {
    ::close(wake_fd_);
    runtime_.own().fetch_sub(1, std::memory_order_relaxed);
  }
  if (acceptor_.is_open()) {
    asio::error_code ignored;
    acceptor_.close(ignored);
  }
  runtime_.own().fetch_sub(kOwnDescriptors, std::memory_order_relaxed);
}

Admission Endpoint::admission() {
  return Admission::for_limit(runtime_.open_file_limit(), runtime_.other_descriptors());
}

bool Endpoint::room_for_one_more() {
  Admission limits = admission();
  size_t held = runtime_.incoming();
  // The last connection came on a descriptor in the reserve: the process
  // holds more than it counted, so one gives way before the next comes.
  const bool reserve_touched = fd_in_reserve_.exchange(false);
  if (held < limits.budget && !reserve_touched) return true;
  // Idle connections of this endpoint's own sends go first (a busy peer's
  // only once idle for Sender::kBusyPeer; looked for at most every
  // Sender::kLineSweepEvery, not at every accept).
  if (sender_.sweep_at_line(Sender::Clock::now()) > 0 && !reserve_touched) {
    limits = admission();
    held = runtime_.incoming();
    if (held < limits.budget) return true;
  }
  // Then accepted ones give way: one for the connection waiting, and a few
  // more so a stream of new senders does not wait for each close in turn.
  // The accept waits until they closed (forget() wakes it).
  const size_t over = held >= limits.budget ? held - limits.budget : 0;
  bool looked_at_all = false;
  if (relieve(over + 1 + limits.budget / kExtraVictimShare, &looked_at_all) > 0 || !looked_at_all) return false;
  // Nothing can give way (the process's sends or files hold the room): the
  // new one comes into the ceiling rather than wait for nothing.
  return held < limits.ceiling;
}

size_t Endpoint::relieve(size_t wanted, bool* looked_at_all) {
  const auto now = Incoming::Clock::now();
  bool rescan = false;
  {
    std::lock_guard lock(mu_);
    rescan = (idle_.empty() && now - scanned_at_ >= kRescanEvery) || now - scanned_at_ >= kIdleListLife;
  }
  // The idle list is what the last scan saw; looked at again when it ran dry
  // or grew old.
  if (rescan) list_idle(now);
  if (looked_at_all) *looked_at_all = rescan;
  std::vector<std::shared_ptr<Incoming>> silent;
  std::vector<Victim> idle;
  {
    std::lock_guard lock(mu_);
    // Silent connections first, oldest first (the ones behind a connection
    // still within its grace are younger).
    while (silent.size() < wanted && !fresh_.empty()) {
      auto c = fresh_.front().lock();
      if (c && c->fresh() && !c->silent(now)) break;
      fresh_.pop_front();
      if (c && c->fresh()) silent.push_back(std::move(c));
    }
    Victim v;
    while (silent.size() + idle.size() < wanted && take_idle_locked(v)) idle.push_back(std::move(v));
  }
  for (auto& c : silent) c->give_way_if_silent();
  for (auto& v : idle) v.conn->give_way_if_idle(v.since);
  return silent.size() + idle.size();
}

void Endpoint::start_accept() {
  std::lock_guard lock(accept_mu_);
  if (!acceptor_.is_open() || accept_pending_) return;
  std::weak_ptr<Endpoint> weak = weak_from_this();
  if (!room_for_one_more()) {
    // Full: new connections wait in the listening queue (their senders wait
    // within their time-out) until a connection that gave way is closed, or
    // at most kAcceptWait, then the room is looked at again.
    if (timers_closed_) return;
    waiting_for_room_.store(true);
    accept_retry_.expires_after(kAcceptWait);
    accept_retry_.async_wait([weak](const asio::error_code& e) {
      if (auto s = weak.lock(); s && !e) s->start_accept();
    });
    return;
  }
  accept_pending_ = true;
  // The new connection is made on the next loop in turn, where it is read and
  // written from then on: its socket joins that loop's event poll once, where
  // accepting on the acceptor's loop and moving it over joined two polls and
  // left one. The loops all live as long as the runtime, which outlives every
  // endpoint, so the pending accept may name another loop.
  Runtime::Loop& loop = runtime_.next_loop();
  // The peer's address comes with the accept (no query of the socket after);
  // one accept is pending at a time, so one place holds it.
  acceptor_.async_accept(loop.io, accept_peer_, [weak, &loop](const asio::error_code& ec, asio::ip::tcp::socket socket) {
    auto self = weak.lock();
    if (!self) return;
    asio::ip::address peer;
    {
      // Read before the next accept may reuse the place.
      std::lock_guard lock(self->accept_mu_);
      self->accept_pending_ = false;
      peer = self->accept_peer_.address();
    }
    if (ec == asio::error::operation_aborted) return;
    if (ec) {
      // Out of descriptors and the like: try again a little later rather
      // than spin.
      std::lock_guard lock(self->accept_mu_);
      if (self->timers_closed_) return;
      self->accept_retry_.expires_after(std::chrono::milliseconds(50));
      self->accept_retry_.async_wait([weak](const asio::error_code& e) {
        if (auto s = weak.lock(); s && !e) s->start_accept();
      });
      return;
    }
    const uint32_t remote_addr = peer.is_v4() ? peer.to_v4().to_uint() : 0;
    if (!self->accepted_nodelay_) {
      asio::error_code ignored;
      socket.set_option(asio::ip::tcp::no_delay(true), ignored);
    }
    const int handle = socket.native_handle();
    auto conn = std::make_shared<Incoming>(std::move(socket), weak, remote_addr, loop.outbox);
    const Admission limits = self->admission();
    bool keep = false;
    {
      std::lock_guard lock(self->mu_);
      keep = self->admit_locked(conn, handle, limits);
    }
    if (keep) {
      conn->start();
    } else {
      conn->close();
    }
    self->start_accept();
  });
}

bool Endpoint::admit_locked(const std::shared_ptr<Incoming>& conn, int fd, const Admission& limits) {
  if (stopped_) return false;
  const auto held = per_peer_.find(conn->remote_addr());
  if (held != per_peer_.end() && held->second >= Admission::kPerPeer) return false;
  const size_t held_now = runtime_.incoming();
  if (limits.full(held_now, fd)) {
    // Accepted with room, so full only when the process took descriptors
    // meanwhile (another endpoint, a send, a file): kept up to the ceiling,
    // and the next accept makes room first; closed beyond it.
    if (held_now >= limits.ceiling) return false;
    if (fd >= 0 && static_cast<size_t>(fd) >= limits.reserve_from) fd_in_reserve_.store(true);
  }
  conns_.emplace(conn.get(), conn);
  ++per_peer_[conn->remote_addr()];
  runtime_.add_incoming(1);
  fresh_.push_back(conn);
  return true;
}

bool Endpoint::take_idle_locked(Victim& victim) {
  while (!idle_.empty()) {
    IdleEntry e = std::move(idle_.front());
    idle_.pop_front();
    auto conn = e.conn.lock();
    if (conn && !conn->closed()) {
      victim = Victim{std::move(conn), e.since};
      return true;
    }
  }
  return false;
}

void Endpoint::start_sweep() {
  std::lock_guard lock(accept_mu_);
  if (timers_closed_) return;
  std::weak_ptr<Endpoint> weak = weak_from_this();
  // Arming it again cancels a wait under way, so a new period takes over at
  // once and there is never more than one sweep pending.
  sweep_timer_.expires_after(sweep_every_);
  sweep_timer_.async_wait([weak](const asio::error_code& ec) {
    auto self = weak.lock();
    if (!self || ec) return;
    const auto now = Incoming::Clock::now();
    self->close_expired(now);
    self->sender_.sweep(now, self->runtime_.crowded());
    // Beyond the budget (the process's sends or files took descriptors
    // since): idle connections give way until it holds again.
    const Admission limits = self->admission();
    const size_t held = self->runtime_.incoming();
    if (held > limits.budget) self->relieve(held - limits.budget);
    // Told before the next sweep is armed: whoever sees sweep n knows that
    // sweep n + 1 starts after it looked.
    const uint64_t done = self->sweeps_.fetch_add(1) + 1;
    SweepHook hook = nullptr;
    void* context = nullptr;
    {
      std::lock_guard lock(self->accept_mu_);
      hook = self->sweep_hook_;
      context = self->sweep_hook_context_;
    }
    if (hook) hook(context, done);
    self->start_sweep();
  });
}

int32_t Endpoint::set_sweep_period(std::chrono::milliseconds every) {
  if (every.count() <= 0) return QCOMM_FAILED;
  {
    std::lock_guard lock(accept_mu_);
    sweep_every_ = every;
  }
  start_sweep();
  return QCOMM_OK;
}

void Endpoint::set_sweep_hook(SweepHook hook, void* context) {
  std::lock_guard lock(accept_mu_);
  sweep_hook_ = hook;
  sweep_hook_context_ = context;
}

void Endpoint::close_expired(Incoming::Clock::time_point now) {
  // Looked at under the lock, without a reference taken to each connection:
  // only the ones to close are held, and closed after it (a close calls
  // forget()).
  std::vector<std::shared_ptr<Incoming>> expired;
  {
    std::lock_guard lock(mu_);
    for (auto& [key, c] : conns_) {
      if (c->expired(now)) expired.push_back(c);
    }
    std::erase_if(fresh_, [](const std::weak_ptr<Incoming>& w) {
      auto c = w.lock();
      return !c || !c->fresh();
    });
  }
  for (auto& c : expired) (void)c->close_if_expired(now);
}

void Endpoint::list_idle(Incoming::Clock::time_point now) {
  std::vector<IdleEntry> idle;
  {
    std::lock_guard lock(mu_);
    const int64_t ticks = now.time_since_epoch().count();
    for (auto& [key, c] : conns_) {
      int64_t since = 0, next = 0;
      if (c->idle(ticks, &since, &next)) idle.push_back({since, next, c});
    }
  }
  std::sort(idle.begin(), idle.end(), [](const IdleEntry& a, const IdleEntry& b) {
    return gives_way_before(a.since, a.next, b.since, b.next);
  });
  std::lock_guard lock(mu_);
  idle_.assign(std::make_move_iterator(idle.begin()), std::make_move_iterator(idle.end()));
  scanned_at_ = now;
}

void Endpoint::forget(Incoming* conn) {
  std::shared_ptr<Incoming> direct;  // let go outside the lock
  {
    std::lock_guard lock(mu_);
    // A receive at it finds it closed and lets it go itself.
    if (direct_.get() == conn && !direct_busy_) direct = std::move(direct_);
    if (conns_.erase(conn) == 0) return;
    runtime_.drop_incoming(1);
    const auto held = per_peer_.find(conn->remote_addr());
    if (held != per_peer_.end() && --held->second == 0) per_peer_.erase(held);
  }
  // A place came free: an accept waiting for room looks again now.
  if (waiting_for_room_.exchange(false)) {
    std::weak_ptr<Endpoint> weak = weak_from_this();
    asio::post(sweep_timer_.get_executor(), [weak] {
      if (auto s = weak.lock()) s->start_accept();
    });
  }
}

bool Endpoint::deliver(const std::shared_ptr<Incoming>& conn, uint32_t remote_addr, const Hello& hello,
                       const MessageHeader& header, const uint8_t* data, std::vector<uint8_t>* owned, bool direct) {
  // A sender on this machine that addressed 127.0.0.1 is reported as 127.0.0.1;
  // the flag counts only from this machine's own address.
  uint32_t sender_addr = remote_addr;
  if ((hello.flags & kHelloLocalAlias) != 0 &&
      (machine_addr_ == 0 ? is_loopback(remote_addr) : remote_addr == machine_addr_)) {
    sender_addr = kLoopback;
  }
  const uint32_t sender_port = hello.app_port;
  const uint32_t length = header.length;

  if (stopped_flag_) {
    conn->reply(header.sequence, Outcome::stopped, 0);
    return false;
  }
  // Read directly, the message came while the endpoint had neither filter
  // nor callbacks (registering one waits for a direct read to end).
  if (!direct && have_filter_) {
    QcommDropFilter filter;
    void* context;
    {
      std::lock_guard lock(cb_mu_);
      filter = filter_;
      context = filter_context_;
    }
    if (filter) {
      const int32_t action = filter(context, sender_addr, sender_port, header.id, length, data);
      if (action == QCOMM_TEST_SWALLOW) {
        conn->reply(header.sequence, Outcome::released, 0);
        return false;
      }
      if (action == QCOMM_TEST_DROP) {
        conn->forget_message();
        return false;
      }
    }
  }
  if (!direct && have_callbacks_) {
    if (auto status = offer_to_callbacks(sender_addr, sender_port, header.id, length, data)) {
      conn->reply(header.sequence, Outcome::answered, *status);
      return false;
    }
  }
  Outcome refusal = Outcome::answered;
  bool wake = false;
  bool poke = false;
  {
    std::lock_guard lock(mu_);
    if (stopped_) {
      refusal = Outcome::stopped;
    } else if (queue_.size() >= queue_limit_) {
      refusal = Outcome::busy;
    } else {
      std::vector<uint8_t> bytes;
      if (owned) {
        bytes = std::move(*owned);
      } else if (length <= kSpareBlockSize && !spare_blocks_.empty()) {
        bytes = std::move(spare_blocks_.back());
        spare_blocks_.pop_back();
        bytes.assign(data, data + length);
      } else {
        bytes.reserve(std::max<size_t>(length, 256));
        bytes.assign(data, data + length);
      }
      queue_.push_back(Message{conn, header.sequence, sender_addr, sender_port, header.id, std::move(bytes)});
      queued_.store(queue_.size(), std::memory_order_release);
      if (direct) {
        // The receive that read it takes it.
        ++counts_.direct;
      } else {
        ++counts_.handed;
        // Only a parked receive needs the wake-up call; a receive waiting on
        // the direct connection gets one wake-up event until it looks.
        wake = sleepers_ > 0;
        poke = !wake && direct_busy_ && !poked_;
        if (poke) poked_ = true;
        if (wake || poke) ++counts_.wakeups;
      }
    }
  }
  if (refusal != Outcome::answered) {
    conn->reply(header.sequence, refusal, 0);
    return false;
  }
  if (wake) cv_.notify_one();
  if (poke) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_fd_, &one, sizeof one);
  }
  return true;
}

bool Endpoint::take_direct(const std::shared_ptr<Incoming>& conn) {
  if (have_callbacks_ || have_filter_ || stopped_flag_) return false;
  bool wake = false;
  {
    std::lock_guard lock(mu_);
    // Checked again under the lock: registering a callback or a filter
    // publishes it before it looks for a direct connection under this lock.
    if (stopped_ || closed_ || direct_ || have_callbacks_ || have_filter_) return false;
    if (wake_fd_ < 0) {
      wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
      if (wake_fd_ < 0) return false;
      runtime_.own().fetch_add(1, std::memory_order_relaxed);
    }
    if (!conn->detach_for_direct()) return false;
    direct_ = conn;
    // A receive that went to sleep before the connection was offered would
    // not read it: it comes to it now.
    wake = sleepers_ > 0;
    if (wake) ++counts_.wakeups;
  }
  if (wake) cv_.notify_one();
  return true;
}

void Endpoint::serve_direct(std::unique_lock<std::mutex>& lock) {
  std::shared_ptr<Incoming> conn = direct_;
  direct_busy_ = true;
  poked_ = false;
  lock.unlock();
  Incoming::DirectRead outcome = Incoming::DirectRead::closed;
  const int fd = conn->begin_direct();
  if (fd >= 0) {
    pollfd fds[3] = {{fd, POLLIN | POLLRDHUP, 0}, {wake_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    const int n = ::poll(fds, 3, -1);
    if (n > 0 && (fds[1].revents & POLLIN) != 0) {
      uint64_t count = 0;
      [[maybe_unused]] const ssize_t r = ::read(wake_fd_, &count, sizeof count);
    }
    outcome = Incoming::DirectRead::keep;
    if (n > 0 && fds[0].revents != 0 && !stopped_flag_ && !have_callbacks_ && !have_filter_) {
      outcome = conn->read_direct();
    }
    conn->end_direct();
  }
  lock.lock();
  direct_busy_ = false;
  poked_ = false;
  const bool keep = outcome == Incoming::DirectRead::keep && !stopped_ && !have_callbacks_ && !have_filter_ &&
                    !conn->closed();
  if (!keep && direct_ == conn) direct_.reset();
  // Another receive may take the turn (or the registration waiting for it
  // may go on).
  if (keep && sleepers_ > 0 && queue_.empty()) cv_.notify_one();
  direct_cv_.notify_all();
  if (keep) return;
  lock.unlock();
  if (outcome == Incoming::DirectRead::closed) {
    conn->close();
  } else {
    conn->resume_async();
  }
  conn.reset();
  lock.lock();
}

void Endpoint::end_direct_reading() {
  std::shared_ptr<Incoming> conn;
  {
    std::unique_lock lock(mu_);
    if (direct_ && direct_busy_ && wake_fd_ >= 0) {
      const uint64_t one = 1;
      [[maybe_unused]] const ssize_t n = ::write(wake_fd_, &one, sizeof one);
    }
    direct_cv_.wait(lock, [this] { return !direct_busy_; });
    conn = std::move(direct_);
  }
  if (conn) conn->resume_async();
}

Endpoint::ReceiveCounts Endpoint::receive_counts() const {
  std::lock_guard lock(mu_);
  return counts_;
}

std::optional<int32_t> Endpoint::offer_to_callbacks(uint32_t sender_addr, uint32_t sender_port, uint32_t id,
                                                    uint32_t length, const uint8_t* data) {
  // The list is shared, not copied: entries removed meanwhile stay valid for
  // this offer, which skips them.
  std::shared_ptr<const CallbackList> entries;
  {
    std::lock_guard lock(cb_mu_);
    entries = callback_list_;
  }
  for (const auto& entry : *entries) {
    CallbackEntry* e = entry.get();
    e->running.fetch_add(1);
    std::optional<int32_t> taken;
    if (!e->removed.load()) {
      const void* outer_endpoint = tl_offer_endpoint;
      const void* outer_entry = tl_offer_entry;
      tl_offer_endpoint = this;
      tl_offer_entry = e;
      const int32_t result = e->cb(e->context, sender_addr, sender_port, id, length, data);
      tl_offer_endpoint = outer_endpoint;
      tl_offer_entry = outer_entry;
      if (result != QCOMM_RELEASED) taken = result;
    }
    if (e->running.fetch_sub(1) == 1 && e->removed.load()) {
      // A removal may be waiting for this call to end.
      std::lock_guard lock(cb_mu_);
      cb_cv_.notify_all();
    }
    if (taken) return taken;
  }
  return std::nullopt;
}

void Endpoint::wait_callback_idle(std::unique_lock<std::mutex>& lock, const std::shared_ptr<CallbackEntry>& e) {
  // A callback removing itself cannot wait for its own return.
  const int own = tl_offer_endpoint == this && tl_offer_entry == e.get() ? 1 : 0;
  cb_cv_.wait(lock, [&] { return e->running.load() <= own; });
}

void Endpoint::publish_callbacks_locked() {
  callback_list_ = std::make_shared<const CallbackList>(callbacks_);
  have_callbacks_ = !callbacks_.empty();
}

int32_t Endpoint::set_callback(QcommCallback cb, void* context) {
  if (cb == nullptr) return QCOMM_FAILED;
  {
    std::lock_guard lock(cb_mu_);
    for (auto& e : callbacks_) {
      if (e->cb == cb && e->context == context) return QCOMM_FAILED;
    }
    callbacks_.push_back(std::make_shared<CallbackEntry>(cb, context));
    publish_callbacks_locked();
  }
  // Every message from here on is offered to it first, on an event thread.
  end_direct_reading();
  return QCOMM_RELEASED_WAIT;  // "registered"
}

int32_t Endpoint::remove_callback(QcommCallback cb, void* context) {
  std::unique_lock lock(cb_mu_);
  auto it = std::find_if(callbacks_.begin(), callbacks_.end(),
                         [&](const auto& e) { return e->cb == cb && e->context == context; });
  if (it == callbacks_.end()) return QCOMM_FAILED;
  auto entry = *it;
  entry->removed.store(true);
  callbacks_.erase(it);
  publish_callbacks_locked();
  wait_callback_idle(lock, entry);
  return QCOMM_OK;
}

void Endpoint::set_filter(QcommDropFilter filter, void* context) {
  {
    std::lock_guard lock(cb_mu_);
    filter_ = filter;
    filter_context_ = context;
    have_filter_ = filter != nullptr;
  }
  if (filter != nullptr) end_direct_reading();
}

int32_t Endpoint::set_queue_limit(uint32_t messages) {
  if (messages == 0) return QCOMM_FAILED;
  std::lock_guard lock(mu_);
  queue_limit_ = messages;
  return QCOMM_OK;
}

int32_t Endpoint::set_timeout(uint32_t kind, uint32_t ms) {
  if (kind == 1) {
    timeout_ms_ = ms;
    return QCOMM_OK;
  }
  if (kind == 2 && ms > 0) {
    sender_.set_idle_limit(std::chrono::milliseconds(ms));
    return QCOMM_OK;
  }
  return QCOMM_FAILED;
}

void Endpoint::limits(uint32_t* a, uint32_t* b, uint32_t* c, uint32_t* max_data) const {
  if (a) *a = 1;
  if (b) {
    std::lock_guard lock(mu_);
    *b = queue_limit_;
  }
  if (c) *c = timeout_ms_;
  if (max_data) *max_data = kMaxData;
}

Endpoint::Slot* Endpoint::find_taken_locked(int32_t handle) {
  if (handle <= 0) return nullptr;
  Slot& slot = taken_[static_cast<size_t>(handle) & (taken_.size() - 1)];
  return slot.handle == handle ? &slot : nullptr;
}

int32_t Endpoint::keep_taken_locked(Message&& msg) {
  if (2 * (taken_count_ + 1) > taken_.size()) {
    // Twice the size: two handles that share a slot now shared one before, so
    // every kept message finds its slot free.
    std::vector<Slot> bigger(2 * taken_.size());
    for (auto& s : taken_) {
      if (s.handle != 0) bigger[static_cast<size_t>(s.handle) & (bigger.size() - 1)] = std::move(s);
    }
    taken_.swap(bigger);
  }
  // Handles count up (1 after INT32_MAX); a handle whose slot is in use is
  // passed over, so a message kept for long never shares its handle.
  while (true) {
    last_handle_ = last_handle_ == INT32_MAX ? 1 : last_handle_ + 1;
    Slot& slot = taken_[static_cast<size_t>(last_handle_) & (taken_.size() - 1)];
    if (slot.handle != 0) continue;
    slot.handle = last_handle_;
    slot.msg = std::move(msg);
    ++taken_count_;
    return last_handle_;
  }
}

int32_t Endpoint::receive(uint32_t* sender_addr, uint32_t* sender_port, uint32_t* id, uint32_t* length,
                          void* buffer, uint32_t buffer_size) {
  CallGuard guard(*this);
  std::unique_lock lock(mu_);
  while (true) {
    if (!stopped_ && queue_.empty()) {
      if (direct_ && !direct_busy_) {
        // The connection of the last message is read on this thread.
        serve_direct(lock);
        continue;
      }
      // Parked until a message, the stop, or a direct connection to read: an
      // idle loop costs nothing, and a busy one finds its next message
      // queued without waiting.
      ++sleepers_;
      cv_.wait(lock, [&] { return stopped_ || !queue_.empty() || (direct_ && !direct_busy_); });
      --sleepers_;
      continue;
    }
    if (stopped_) return QCOMM_STOPPED;
    Message msg = std::move(queue_.front());
    queue_.pop_front();
    queued_.store(queue_.size(), std::memory_order_release);
    const size_t size = msg.data.size();
    if (size > buffer_size || (size != 0 && buffer == nullptr)) {
      // Refused to its sender; this loop goes on waiting.
      lock.unlock();
      msg.conn->reply(msg.sequence, Outcome::too_large, 0);
      lock.lock();
      continue;
    }
    // The one copy, into the caller's buffer. A small block is copied under the
    // lock (a fraction of a microsecond) so it goes back to the spare blocks at
    // once; a large one is copied after, away from the event threads' path.
    const bool small = msg.data.capacity() <= kSpareBlockSize;
    if (small) {
      if (size != 0) std::memcpy(buffer, msg.data.data(), size);
      if (spare_blocks_.size() < kSpareBlocks) spare_blocks_.push_back(std::move(msg.data));
    }
    lock.unlock();
    if (!small) {
      std::memcpy(buffer, msg.data.data(), size);
      msg.data = {};
    }
    msg.data.clear();
    if (sender_addr) *sender_addr = msg.sender_addr;
    if (sender_port) *sender_port = msg.sender_port;
    if (id) *id = msg.id;
    if (length) *length = static_cast<uint32_t>(size);
    std::lock_guard taken_lock(taken_mu_);
    return keep_taken_locked(std::move(msg));
  }
}

bool Endpoint::hand_over_now() const {
  // With messages waiting, the receive loop is the one thread they all pass
  // through: its replies go to the event threads (in batches), so it spends
  // its time taking messages, not in system calls. Otherwise the reply is
  // written at once, which is the quickest way back to an idle sender.
  return queued_.load(std::memory_order_relaxed) > 0;
}

int32_t Endpoint::answer(int32_t message, int32_t status) {
  std::shared_ptr<Incoming> conn;
  uint32_t sequence = 0;
  {
    std::lock_guard lock(taken_mu_);
    Slot* slot = find_taken_locked(message);
    if (slot == nullptr || slot->msg.answered) return QCOMM_FAILED;
    slot->msg.answered = true;
    conn = slot->msg.conn;
    sequence = slot->msg.sequence;
  }
  conn->reply(sequence, Outcome::answered, status, hand_over_now());
  return QCOMM_OK;
}

int32_t Endpoint::release(int32_t message) {
  Message msg;
  {
    std::lock_guard lock(taken_mu_);
    Slot* slot = find_taken_locked(message);
    if (slot == nullptr) return QCOMM_FAILED;
    msg = std::move(slot->msg);
    slot->msg = Message{};
    slot->handle = 0;
    --taken_count_;
  }
  if (!msg.answered) {
    msg.conn->reply(msg.sequence, Outcome::released, 0, hand_over_now());
  }
  return QCOMM_OK;
}

int32_t Endpoint::send(uint32_t addr, uint32_t port, uint32_t id, uint32_t length, const void* data, bool wait) {
  CallGuard guard(*this);
  if (stopped_flag_) return QCOMM_STOPPED;
  return sender_.send(addr, port, id, length, data, wait, timeout_ms_);
}

void Endpoint::send_batch(uint32_t addr, uint32_t port, QcommBatchItem* items, size_t count) {
  CallGuard guard(*this);
  if (stopped_flag_) {
    for (size_t i = 0; i < count; ++i) items[i].result = QCOMM_STOPPED;
    return;
  }
  sender_.send_batch(addr, port, items, count, true, timeout_ms_);
}

int32_t Endpoint::stop() {
  std::deque<Message> queued;
  std::shared_ptr<Incoming> direct;
  {
    std::lock_guard lock(mu_);
    if (stopped_) return QCOMM_OK;
    stopped_ = true;
    stopped_flag_ = true;
    queued.swap(queue_);
    queued_ = 0;
    // Back to its event loop, which answers what comes on it "stopped" (a
    // receive reading it now does the same when the stop event wakes it).
    if (!direct_busy_) direct = std::move(direct_);
  }
  cv_.notify_all();
  if (direct) direct->resume_async();
  sender_.stop();
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(stop_fd_, &one, sizeof one);
  for (auto& m : queued) m.conn->reply(m.sequence, Outcome::stopped, 0);
  std::lock_guard lock(accept_mu_);
  asio::error_code ignored;
  acceptor_.close(ignored);
  return QCOMM_OK;
}

void Endpoint::close() {
  stop();
  // Callers still inside a call were woken by the stop; let them leave.
  while (active_calls_.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  {
    std::unique_lock lock(cb_mu_);
    auto entries = std::move(callbacks_);
    callbacks_.clear();
    publish_callbacks_locked();
    for (auto& e : entries) {
      e->removed.store(true);
      wait_callback_idle(lock, e);
    }
  }
  {
    std::lock_guard lock(accept_mu_);
    timers_closed_ = true;
    sweep_timer_.cancel();
    accept_retry_.cancel();
  }
  std::unordered_map<Incoming*, std::shared_ptr<Incoming>> conns;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    direct_.reset();
    conns.swap(conns_);
    runtime_.drop_incoming(conns.size());
    per_peer_.clear();
    fresh_.clear();
    idle_.clear();
  }
  {
    std::lock_guard lock(taken_mu_);
    for (auto& slot : taken_) slot = Slot{};
    taken_count_ = 0;
  }
  for (auto& [key, c] : conns) c->close();
  sender_.close_all();
}

}  // namespace vr::qcomm
