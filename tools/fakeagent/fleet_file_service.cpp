// The fleet's file transfer (see fleet_file_service.h).
#include "tools/fakeagent/fleet_file_service.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <system_error>

#include "common/base/bytes.h"
#include "common/base/confine.h"
#include "common/base/file_util.h"
#include "common/qft/qft.h"

namespace vr::fakeagent {

// Serves files to one accepted requester in numbered blocks, with a few sender threads shared by
// all hosts. on_message runs in the endpoint's callback: it opens a transfer in a fixed table of
// slots, or notes what is asked for and queues the slot. sender() takes slots from queue_ and
// calls serve() to read and send with mutex_ released. That mutex guards the hosts, slots, free
// list and queue. A busy slot belongs to its sender, so others mark it closing instead of freeing
// it. attach() comes first; detach() returns the endpoint once no sender uses it.
struct FleetFileService::Host : std::enable_shared_from_this<Host> {
  QcommHandle endpoint = nullptr;
  FleetFileService* service = nullptr;
  std::vector<std::string> roots;  // resolved folders
  bool attached = true;            // guarded by the service's mutex_
  int busy = 0;                    // its transfers being sent now; guarded by mutex_
};

// One slot of the table. queued and busy are never both true, so at most one sender works on a
// transfer and its blocks go out one after another.
struct FleetFileService::Transfer {
  bool in_use = false;
  uint32_t id = 0;
  std::shared_ptr<Host> host;
  uint32_t addr = 0;  // the requester
  uint32_t port = 0;
  int fd = -1;
  uint64_t size = 0;
  bool started = false;     // the file size was taken
  uint32_t block = 0;       // the last accepted block request (0: none yet)
  qft::PieceFlags flags{};
  Work work = Work::none;   // what the requester asked for and no sender did yet
  bool queued = false;      // in queue_
  bool busy = false;        // a sender thread works on it
  bool closing = false;     // ended while busy: freed when the sender is done
  std::chrono::steady_clock::time_point last_request{};
};

namespace {

// Callers check first that at least 4 bytes are there.
uint32_t first_word(const uint8_t* data, uint32_t length) { return ByteReader(data, length).u32(); }

}  // namespace

FleetFileService::FleetFileService(Config config)
    : config_([&] {
        // A transfer id keeps the slot index in its low 16 bits, so there can be no more than
        // 65536 slots.
        config.max_transfers = std::clamp<size_t>(config.max_transfers, 1, 65536);
        config.senders = std::max<size_t>(config.senders, 1);
        return config;
      }()),
      slots_(config_.max_transfers) {
  free_.reserve(slots_.size());
  // Pushed from the top down, so that slot 0 lies at the back and is handed out first.
  for (size_t i = slots_.size(); i-- > 0;) free_.push_back(static_cast<uint32_t>(i));
}

FleetFileService::~FleetFileService() { stop(); }

bool FleetFileService::start() {
  if (!threads_.empty()) return false;
  for (size_t i = 0; i < config_.senders; ++i) {
    try {
      threads_.emplace_back([this](std::stop_token st) { sender(st); });
    } catch (const std::system_error&) {
      // Fewer threads than asked for will do; start() fails only when none could be created.
      break;
    }
  }
  return !threads_.empty();
}

void FleetFileService::stop() {
  for (auto& t : threads_) t.request_stop();
  cv_.notify_all();
  threads_.clear();  // joins
  std::lock_guard lock(mutex_);
  queue_.clear();
  // With the senders joined no slot is busy, so each one in use can be freed directly.
  for (auto& t : slots_) {
    if (t.in_use) free_locked(t);
  }
}

bool FleetFileService::attach(uint32_t host, QcommHandle endpoint, const std::vector<std::string>& folders) {
  if (endpoint == nullptr) return false;
  auto h = std::make_shared<Host>();
  h->endpoint = endpoint;
  h->service = this;
  for (const auto& f : folders) {
    // Resolved once here, as open_transfer() confines each requested path to these folders. One
    // folder that cannot be resolved fails the whole call.
    std::string real = real_folder(f);
    if (real.empty()) return false;
    h->roots.push_back(std::move(real));
  }
  {
    std::lock_guard lock(mutex_);
    // hosts_ keeps the Host alive while the callback holds a bare pointer to it. A number already
    // attached is refused.
    if (!hosts_.emplace(host, h).second) return false;
  }
  // On failure the entry is taken out again and the endpoint stays the caller's to close.
  if (QcommSetCallback(endpoint, &FleetFileService::on_message, h.get()) != QCOMM_RELEASED_WAIT) {
    std::lock_guard lock(mutex_);
    hosts_.erase(host);
    return false;
  }
  return true;
}

QcommHandle FleetFileService::detach(uint32_t host) {
  std::shared_ptr<Host> h;
  {
    std::lock_guard lock(mutex_);
    auto it = hosts_.find(host);
    if (it == hosts_.end()) return nullptr;
    h = it->second;
  }
  // No callback runs for it after this (the callback takes mutex_, so it is
  // not held here).
  (void)QcommRemoveCallback(h->endpoint, &FleetFileService::on_message, h.get());
  std::unique_lock lock(mutex_);
  // A sender that finishes after this sees the flag and frees its slot, even if more work was
  // asked for.
  h->attached = false;
  for (auto& t : slots_) {
    if (!t.in_use || t.host != h) continue;
    if (t.busy) {
      t.closing = true;
    } else {
      free_locked(t);
    }
  }
  // The wait releases mutex_, which the senders need to finish. The entry stays in hosts_ until
  // then, so the number cannot be attached again too early.
  idle_cv_.wait(lock, [&] { return h->busy == 0; });
  hosts_.erase(host);
  return h->endpoint;
}

size_t FleetFileService::transfers() const {
  std::lock_guard lock(mutex_);
  return slots_.size() - free_.size();
}

uint64_t FleetFileService::served() const {
  std::lock_guard lock(mutex_);
  return served_;
}

int32_t FleetFileService::on_message(void* context, uint32_t sender, uint32_t port, uint32_t id, uint32_t length,
                                     const void* data) {
  auto* host = static_cast<Host*>(context);
  FleetFileService& self = *host->service;
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (sender != self.config_.accept_addr) return -1;  // refused, whatever it is
  switch (id) {
    case kQftMsgOpen:
      // The transfer gets its own share of the Host, so the Host lives as long as any slot refers
      // to it.
      return self.open_transfer(host->shared_from_this(), sender, port, bytes, length);
    case kQftMsgStart:
    case kQftMsgBlockRequest:
      return self.request(sender, id, length, bytes);
    case kQftMsgClose:
    case kQftMsgAbort:
      self.end_transfer(sender, length, bytes, id == kQftMsgClose);
      return 1;
    default:
      return -1;
  }
}

int32_t FleetFileService::open_transfer(const std::shared_ptr<Host>& host, uint32_t sender, uint32_t port,
                                        const uint8_t* data, uint32_t length) {
  // The path is read up to its zero, so a zero must lie within the given length.
  if (data == nullptr || length == 0 || std::memchr(data, 0, length) == nullptr) return -1;
  const std::string path(reinterpret_cast<const char*>(data));
  if (path.empty() || path.size() > kQftMaxServedName || path[0] != '/') return -1;
  std::string real;
  for (const auto& root : host->roots) {
    if (auto r = confine_real_path(path, root)) {
      real = *r;
      break;
    }
  }
  if (real.empty()) return -1;
  // O_NONBLOCK keeps the open of a pipe from hanging the callback; fstat below then turns away all
  // but regular files. O_NOFOLLOW refuses a link put in place of the resolved file.
  const int fd = ::open(real.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return -1;
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  // Taken only now, so that no other transfer waits for this one's path lookup and open.
  std::lock_guard lock(mutex_);
  // Quiet transfers are ended first, since one of them may give up the slot needed here.
  expire_locked(std::chrono::steady_clock::now());
  if (free_.empty() || !host->attached) {
    ::close(fd);
    return -1;
  }
  const uint32_t index = free_.back();
  free_.pop_back();
  // Runs from 1 to 0x7FFF and then starts at 1 again, so an id is never 0 and, returned as
  // int32_t, never negative like the -1 of a refusal.
  counter_ = counter_ % 0x7FFFu + 1;
  Transfer& t = slots_[index];
  t = Transfer{};
  t.in_use = true;
  // Counter 3 in slot 5 gives 0x00030005.
  t.id = (counter_ << 16) | index;
  t.host = host;
  t.addr = sender;
  t.port = port;
  t.fd = fd;
  t.size = static_cast<uint64_t>(st.st_size);
  t.last_request = std::chrono::steady_clock::now();
  return static_cast<int32_t>(t.id);
}

FleetFileService::Transfer* FleetFileService::find_locked(uint32_t id, uint32_t sender) {
  const uint32_t index = id & 0xFFFFu;
  if (index >= slots_.size()) return nullptr;
  Transfer& t = slots_[index];
  // The whole id is compared: after slot 5 is reused, the old 0x00030005 no longer matches
  // 0x00040005. A closing transfer counts as gone.
  if (!t.in_use || t.closing || t.id != id || t.addr != sender) return nullptr;
  return &t;
}

int32_t FleetFileService::request(uint32_t sender, uint32_t id, uint32_t length, const uint8_t* data) {
  if (data == nullptr || length < 4) return -1;
  std::lock_guard lock(mutex_);
  if (id == kQftMsgStart) {
    Transfer* t = find_locked(first_word(data, length), sender);
    if (t == nullptr) return -1;
    t->last_request = std::chrono::steady_clock::now();
    // Once the size was taken, a repeated start only renews the time of the last request.
    if (!t->started) {
      t->work = Work::size;
      queue_locked(*t);
    }
    return 1;
  }
  const auto req = qft::decode_block_request(data, length);
  if (!req) return -1;
  Transfer* t = find_locked(req->id, sender);
  // Only the current block again or the next one. (It may come before the
  // sender of the size has seen the size's answer: it is served after.)
  if (t == nullptr || req->block == 0 || (req->block != t->block && req->block != t->block + 1)) {
    return -1;
  }
  // After block 4, only 4 or 5 gets here. A new transfer stands at 0, so its first block must be
  // 1.
  t->block = req->block;
  t->flags = req->flags;
  t->work = Work::block;
  t->last_request = std::chrono::steady_clock::now();
  queue_locked(*t);
  return 1;
}

void FleetFileService::end_transfer(uint32_t sender, uint32_t length, const uint8_t* data, bool complete) {
  if (data == nullptr || length < 4) return;
  std::lock_guard lock(mutex_);
  Transfer* t = find_locked(first_word(data, length), sender);
  if (t == nullptr) return;
  // An abort is not counted. find_locked() skips closing slots, so a repeated close is not counted
  // twice.
  if (complete) ++served_;
  if (t->busy) {
    t->closing = true;
  } else {
    free_locked(*t);
  }
}

void FleetFileService::queue_locked(Transfer& t) {
  if (t.queued || t.busy) return;  // a busy one is queued again when its sender is done
  t.queued = true;
  queue_.push_back(t.id & 0xFFFFu);
  cv_.notify_one();
}

void FleetFileService::free_locked(Transfer& t) {
  if (t.fd >= 0) ::close(t.fd);
  const uint32_t index = t.id & 0xFFFFu;
  // Otherwise the queue would still hold the index when the slot has a new owner.
  if (t.queued) std::erase(queue_, index);
  t = Transfer{};
  free_.push_back(index);
}

void FleetFileService::expire_locked(std::chrono::steady_clock::time_point now) {
  for (auto& t : slots_) {
    // A busy slot is left alone, as its sender is reading from the file descriptor without the
    // lock.
    if (t.in_use && !t.busy && now - t.last_request > config_.request_wait) free_locked(t);
  }
}

void FleetFileService::sender(std::stop_token st) {
  auto last_sweep = std::chrono::steady_clock::now();
  std::unique_lock lock(mutex_);
  while (!st.stop_requested()) {
    if (queue_.empty()) {
      // Woken by work, or once a second to end transfers gone quiet.
      cv_.wait_for(lock, st, std::chrono::seconds(1), [this] { return !queue_.empty(); });
      const auto now = std::chrono::steady_clock::now();
      if (now - last_sweep >= std::chrono::seconds(1)) {
        last_sweep = now;
        expire_locked(now);
      }
      continue;
    }
    Transfer& t = slots_[queue_.front()];
    queue_.pop_front();
    t.queued = false;
    const Work work = t.work;
    t.work = Work::none;
    if (work == Work::none) continue;
    // Copied under the lock, because request() may change both while serve() runs.
    const uint32_t block = t.block;
    const qft::PieceFlags flags = t.flags;
    t.busy = true;
    ++t.host->busy;
    lock.unlock();
    const bool alive = serve(t, work, block, flags);
    lock.lock();
    t.busy = false;
    // free_locked() clears the slot and with it t.host, so the Host is held here for the lines
    // that follow.
    const auto host = t.host;
    --host->busy;
    if (!alive || t.closing || !host->attached) {
      free_locked(t);
    } else if (t.work != Work::none) {
      queue_locked(t);
    }
    idle_cv_.notify_all();
  }
}

// Returns false when the transfer is over and its slot is to be freed. A size the requester did
// not take returns true with started still false, so a new start sends it again.
bool FleetFileService::serve(Transfer& t, Work work, uint32_t block, const qft::PieceFlags& flags) {
  // Fields other than the request's are fixed while the transfer is busy.
  QcommHandle ep = t.host->endpoint;
  auto send_word = [&](uint32_t msg) {
    const auto w = qft::encode_word(t.id);
    (void)QcommSendWait(ep, t.addr, t.port, msg, 4, w.data());
  };
  if (work == Work::size) {
    const auto data = qft::encode_file_size(t.id, t.size);
    const int32_t r = QcommSend(ep, t.addr, t.port, kQftMsgFileSize, static_cast<uint32_t>(data.size()), data.data());
    if (r == 1) {
      // request() reads started under the same lock.
      std::lock_guard lock(mutex_);
      t.started = true;
    }
    return true;
  }
  std::vector<uint8_t> buf(kQftBlockSize);
  // Blocks count from 1: block 3 starts at 2 * kQftBlockSize. request() refuses block 0, which
  // would wrap here.
  const uint64_t offset = uint64_t(block - 1) * kQftBlockSize;
  bool error = false;
  const size_t n = read_fd_at(t.fd, buf.data(), buf.size(), offset, error);
  if (error || n == 0) {
    // No bytes at or past the size is the normal end: a file of exactly one block ends at block 2,
    // an empty one at block 1. No bytes before the size means the file became shorter, and that
    // aborts.
    send_word(offset >= t.size && !error ? kQftMsgEndOfFile : kQftMsgAbort);
    return false;
  }
  const uint32_t bytes = static_cast<uint32_t>(n);
  const uint32_t pieces = qft::piece_count(bytes);
  // The requester takes the block's last piece as the end of the pass: it goes last.
  std::vector<uint32_t> order;
  for (uint32_t i = 0; i < pieces; ++i) {
    // Flags 0, 1, 0 send pieces 0 and 2 only.
    if (flags[i] == 0) order.push_back(i);
  }
  uint8_t piece[kQftPieceHeaderSize + kQftPieceSize];
  for (uint32_t i : order) {
    const uint32_t len = qft::piece_length(bytes, i);
    ByteWriter w(kQftPieceHeaderSize);
    w.u32(t.id);
    w.u32(qft::piece_word(block, i));
    std::memcpy(piece, w.data().data(), kQftPieceHeaderSize);
    std::memcpy(piece + kQftPieceHeaderSize, buf.data() + size_t(i) * kQftPieceSize, len);
    // Only a stopped endpoint ends the pass. Another failed piece is passed over; the requester
    // can ask for the same block again.
    if (QcommSendWait(ep, t.addr, t.port, kQftMsgPiece, static_cast<uint32_t>(kQftPieceHeaderSize + len), piece) ==
        QCOMM_STOPPED) {
      return false;
    }
  }
  return true;
}

}  // namespace vr::fakeagent
