// The serving side of QFT: one receive loop on the host's transfer endpoint and
// one thread per active transfer slot (at most 512).
//
// Every message is checked (accepted sender, known transfer, sender of the
// transfer, bounded lengths and block numbers). Opens, closes, aborts and
// strangers go through the receive loop; starts and block requests of an open
// transfer are taken by a receive callback as they arrive. Either records the
// request in the slot and wakes the slot's thread; the thread sends the file size, then for each
// block request sends the pieces still wanted, side by side with a few shared
// helper threads (the block's last piece after all others), and reads the next
// block ahead while the requester stores this one.
// A slot's mutex and condition variable stand in for its named semaphore. Slot
// threads are owned by the server: a finished thread is joined when its slot is
// taken again, and all of them at stop.
//
// Only regular files inside the served folders are served: the requested path's
// folder is resolved (realpath), it must lie below one of the resolved folders,
// and its last component must not be a symlink. The host's folders go only to
// the senders it accepts; on the management server's machine the files peers
// fetch from the server's folder go to the console and the registered
// machines, each kind to those that fetch it (qft_served_files.h).
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/base/bytes.h"
#include "common/base/confine.h"
#include "common/base/file_util.h"
#include "common/base/ipv4.h"
#include "common/base/log_throttle.h"
#include "common/base/peer_text.h"
#include "common/proto/messages.h"
#include "common/qft/qft.h"
#include "common/qft/qft_piece_senders.h"
#include "common/qft/qft_registered_peers.h"
#include "common/qft/qft_served_files.h"
#include "common/qft/qft_wire.h"
#include "common/registry/registry.h"

namespace vr {

static_assert(kQftMsgOpen == proto::kMsgQftOpen && kQftMsgStart == proto::kMsgQftStart &&
              kQftMsgBlockRequest == proto::kMsgQftBlockRequest &&
              kQftMsgFileSize == proto::kMsgQftFileSize && kQftMsgPiece == proto::kMsgQftDataPiece &&
              kQftMsgEndOfFile == proto::kMsgQftEndOfFile && kQftMsgAbort == proto::kMsgQftAbort &&
              kQftMsgClose == proto::kMsgQftClose);

namespace {

struct Slot {
  std::mutex mu;
  std::condition_variable_any cv;
  // Guarded by mu:
  bool in_use = false;
  bool finished = false;      // its thread has ended; joined when the slot is taken again
  uint32_t id = 0;
  uint32_t addr = 0;
  uint32_t port = 0;
  bool start_pending = false;
  bool started = false;
  bool request_pending = false;
  uint32_t block = 0;         // number of the last accepted block request (0: none yet)
  qft::PieceFlags flags{};
  bool closing = false;
  bool last_block_sent = false;  // the file's last block went out at least once
  // Owned by the slot's thread while it runs:
  int fd = -1;
  uint64_t size = 0;
  std::string name;
  std::string real;             // the served file's resolved path
  bool remove_when_fetched = false;
  bool stranger = false;        // counted in the strangers' share of the table
  std::jthread thread;
};

// Threads that send pieces beside the slot threads: enough for a block's pieces
// to travel side by side on a few connections, few enough for a small machine.
constexpr unsigned kPieceHelpers = 3;

}  // namespace

std::string QftFindServerProductPath(const std::string& machine_root) {
  RegistryStore store(machine_root);
  std::string path;
  if (store.get_string(kServerProductKey, "Path", &path) != RegStatus::kOk) return std::string();
  return path;
}

bool QftRecordServerProductPath(const std::string& machine_root, const std::string& folder) {
  return RegistryStore(machine_root).set_string(kServerProductKey, "Path", folder) == RegStatus::kOk;
}

std::string QftFindConsoleFolder(const std::string& machine_root) {
  std::string path;
  if (RegistryStore(machine_root).get_string(kConsoleProductKey, "Path", &path) != RegStatus::kOk) return {};
  return path;
}

struct QftServerThread::Impl {
  QcommHandle ep = nullptr;
  QftServerConfig cfg;
  std::vector<std::string> roots;   // resolved folders of the host
  std::string server_root;          // resolved server folder when the server is installed here
  // The server's registered machines and its logged-in console (with server_root only).
  std::unique_ptr<QftRegisteredPeers> registered;
  std::unique_ptr<QftConsolePeer> console;
  std::array<Slot, kQftSlots> slots;
  std::mutex table_mu;              // allocation of slots
  uint32_t counter = 0;             // guarded by table_mu; 1..0x7FFF
  std::atomic<bool> stop_flag{false};
  // One line per sender and minute; the count of a burst that stopped is
  // written at the next refusal a second on, or at the stop.
  LogThrottle refusal_log{LogThrottle::kDefaultIntervalMs, LogThrottle::kDefaultMaxKeys,
                          [this](uint64_t key, uint32_t count) { log_held_back(key, count); }};
  qft::PieceSenders senders;        // shared by the slot threads
  std::jthread loop;
  bool started = false;

  bool host_accepts(uint32_t sender) const {
    return sender == kLoopback || (cfg.accept && cfg.accept(sender));
  }
  // Whether the sender's messages are handled at all: everyone's on the
  // server's machine (QftServeFile then limits what a stranger gets).
  bool accepted(uint32_t sender) const { return !server_root.empty() || host_accepts(sender); }
  struct Served {
    std::string real;      // "" when this sender may not fetch it
    bool once = false;     // a file made for one fetch: removed once fetched
    bool granted = false;  // made for this sender (grant list), or asked by the console or the machine itself
  };
  // The real path of a requested file that this sender may fetch.
  Served served_path(const std::string& path, uint32_t sender) const;
  void log_refusal(uint32_t sender, const std::string& path);
  void log_held_back(uint64_t key, uint32_t count);

  // The slot of a transfer id when it is active and driven by `sender`.
  Slot* slot_of(uint32_t id, uint32_t sender, std::unique_lock<std::mutex>& lock) {
    uint32_t index = id & 0xFFFFu;
    if (index >= kQftSlots) return nullptr;
    Slot& s = slots[index];
    lock = std::unique_lock(s.mu);
    if (!s.in_use || s.finished || s.id != id || s.addr != sender) {
      lock.unlock();
      return nullptr;
    }
    return &s;
  }

  int32_t QftServeFile(const std::string& path, uint32_t sender, uint32_t sender_port);
  int32_t on_start(uint32_t sender, uint32_t length, const uint8_t* data);
  int32_t on_block_request(uint32_t sender, uint32_t length, const uint8_t* data);

  // Start and block requests of a transfer, from the sender that opened it, are
  // answered on qcomm's event thread as they arrive: they only record the request
  // and wake the slot's thread, which spares each block a hand-over through the
  // receive loop. Everything else (and any message that matches no transfer of
  // its sender) is declined and goes to the loop, which checks the sender.
  static int32_t on_arrival(void* context, uint32_t sender, uint32_t sender_port, uint32_t id,
                            uint32_t length, const void* data);

  void QftServeThread(Slot& s, std::stop_token stop);
  // Sends the pieces of a block whose flag is 0, back to back.
  void QftSendBlock(uint32_t id, uint32_t addr, uint32_t port, uint32_t block, const uint8_t* data,
                    uint32_t bytes, const qft::PieceFlags& flags, const std::stop_token& stop);
  void run(std::stop_token stop);
  void handle(int32_t msg, uint32_t sender, uint32_t sender_port, uint32_t id, uint32_t length,
              const uint8_t* data);
  void stop_slots();
};

QftServerThread::Impl::Served QftServerThread::Impl::served_path(const std::string& path,
                                                                 uint32_t sender) const {
  // Below the server's folder only the files peers fetch, each to the peers
  // that fetch it (the host's own folders may hold the server's folder or lie
  // inside it), and the files made for one peer to that peer.
  if (!server_root.empty()) {
    if (auto real = confine_real_path(path, server_root)) {
      const size_t skip = server_root == "/" ? 1 : server_root.size() + 1;
      const std::string_view relative = std::string_view(*real).substr(skip);
      const QftAudience audience = qft_server_file_audience(relative);
      if (audience != QftAudience::kNobody) {
        QftRequester who;
        who.local = sender == kLoopback;
        who.console = console && console->is_console(sender);
        who.registered = audience == QftAudience::kMachines && !who.local && !who.console && registered &&
                         registered->contains(sender);
        if (qft_audience_admits(audience, who)) return {*real, false, who.local || who.console};
        return {};
      }
      const auto grant = qft_find_grant(qft_read_grants(path_join(server_root, kQftGrantList)), relative,
                                        sender, std::time(nullptr));
      if (grant) return {*real, grant->once, grant->addr != 0};
      return {};
    }
  }
  if (!host_accepts(sender)) return {};
  for (const std::string& root : roots) {
    if (auto real = confine_real_path(path, root)) return {*real, false};
  }
  if (cfg.extra_folders) {
    for (const std::string& folder : cfg.extra_folders()) {
      const std::string root = real_folder(folder);
      if (root.empty()) continue;
      if (auto real = confine_real_path(path, root)) return {*real, false};
    }
  }
  return {};
}

void QftServerThread::Impl::log_held_back(uint64_t key, uint32_t count) {
  if (!cfg.log) return;
  cfg.log("VRAGENT: " + std::to_string(count) + " more refused file requests from " +
          (key == LogThrottle::kOverflowKey ? std::string("other senders") : format_ipv4(static_cast<uint32_t>(key))) +
          " held back since the last line");
}

void QftServerThread::Impl::log_refusal(uint32_t sender, const std::string& path) {
  uint32_t held = 0;
  if (!cfg.log || !refusal_log.allow(sender, &held)) return;
  std::string line = "VRAGENT: file request from " + format_ipv4(sender) + " refused: " + printable_text(path);
  if (held > 0) line += " (" + std::to_string(held) + " more refused since its last line)";
  cfg.log(line);
}

int32_t QftServerThread::Impl::QftServeFile(const std::string& path, uint32_t sender,
                                         uint32_t sender_port) {
  if (path.empty() || path.size() > kQftMaxServedName || path[0] != '/') {
    log_refusal(sender, path);
    return -1;
  }
  const Served served = served_path(path, sender);
  const std::string& real = served.real;
  int fd = real.empty() ? -1 : ::open(real.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  struct stat st{};
  if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    ::close(fd);
    fd = -1;
  }
  if (fd < 0) {
    log_refusal(sender, path);
    return -1;
  }

  std::lock_guard table(table_mu);
  // One sender holds at most kQftSlotsPerSender transfers. Senders that are
  // neither accepted by the host nor granted the file leave the last
  // kQftReservedSlots free for those that are, and of them, those that are not
  // registered machines of the server share kQftStrangerSlots: strangers, from
  // however many addresses, never take the slots of the console or of the
  // registered machines. The list of those is looked at only once the strangers'
  // share is full.
  uint32_t own = 0, busy = 0, strangers = 0;
  for (Slot& s : slots) {
    std::lock_guard lock(s.mu);
    if (!s.in_use || s.finished) continue;
    ++busy;
    if (s.addr == sender) ++own;
    if (s.stranger) ++strangers;
  }
  const bool privileged = served.granted || host_accepts(sender);
  bool stranger = !privileged;
  if (stranger && strangers >= kQftStrangerSlots && registered && registered->contains(sender)) stranger = false;
  const char* refusal = nullptr;
  if (own >= kQftSlotsPerSender) {
    refusal = " (too many open transfers)";
  } else if ((!privileged && busy + kQftReservedSlots >= kQftSlots) ||
             (stranger && strangers >= kQftStrangerSlots)) {
    refusal = " (no free transfer)";
  }
  if (refusal != nullptr) {
    ::close(fd);
    log_refusal(sender, path + refusal);
    return -1;
  }
  for (uint32_t i = 0; i < kQftSlots; ++i) {
    Slot& s = slots[i];
    std::unique_lock lock(s.mu);
    if (s.in_use && !s.finished) continue;
    // A finished thread has left its function; joining it is immediate.
    std::jthread old = std::move(s.thread);
    lock.unlock();
    if (old.joinable()) old.join();
    lock.lock();
    counter = counter % 0x7FFFu + 1;
    s.in_use = true;
    s.finished = false;
    s.id = (counter << 16) | i;
    s.addr = sender;
    s.port = sender_port;
    s.start_pending = s.started = s.request_pending = s.closing = s.last_block_sent = false;
    s.block = 0;
    s.flags.fill(0);
    s.fd = fd;
    s.size = static_cast<uint64_t>(st.st_size);
    s.name = path;
    s.real = real;
    s.remove_when_fetched = served.once;
    s.stranger = stranger;
    try {
      s.thread = std::jthread([this, &s](std::stop_token t) { QftServeThread(s, t); });
    } catch (const std::system_error&) {
      s.in_use = false;
      s.fd = -1;
      ::close(fd);
      return -1;
    }
    return static_cast<int32_t>(s.id);
  }
  ::close(fd);
  return -1;  // every slot busy
}

void QftServerThread::Impl::QftSendBlock(uint32_t id, uint32_t addr, uint32_t port, uint32_t block,
                                         const uint8_t* data, uint32_t bytes,
                                         const qft::PieceFlags& flags, const std::stop_token& stop) {
  std::array<uint32_t, kQftPiecesPerBlock> wanted{};
  uint32_t count = 0;
  const uint32_t pieces = qft::piece_count(bytes);
  for (uint32_t i = 0; i < pieces; ++i)
    if (flags[i] == 0) wanted[count++] = i;
  auto send_piece = [&](uint32_t i) {
    uint8_t piece[kQftPieceHeaderSize + kQftPieceSize];
    const uint32_t len = qft::piece_length(bytes, i);
    ByteWriter w(kQftPieceHeaderSize);
    w.u32(id);
    w.u32(qft::piece_word(block, i));
    std::memcpy(piece, w.data().data(), kQftPieceHeaderSize);
    std::memcpy(piece + kQftPieceHeaderSize, data + size_t(i) * kQftPieceSize, len);
    (void)QcommSendWait(ep, addr, port, kQftMsgPiece, static_cast<uint32_t>(kQftPieceHeaderSize + len),
                        piece);
  };
  // The requester takes the block's last piece as the sign that the pass is over
  // and asks for what is missing: it goes out only after every other piece of the
  // pass has been answered. The others travel side by side.
  const bool last_wanted = count > 0 && wanted[count - 1] == pieces - 1;
  const uint32_t spread = last_wanted ? count - 1 : count;
  const std::function<void(uint32_t)> send_nth = [&](uint32_t k) { send_piece(wanted[k]); };
  senders.run(spread, send_nth, stop);
  if (last_wanted && !stop.stop_requested()) send_piece(pieces - 1);
}

void QftServerThread::Impl::QftServeThread(Slot& s, std::stop_token stop) {
  std::vector<uint8_t> block_buf(kQftBlockSize);
  uint32_t loaded = 0;        // block number held in block_buf
  uint32_t loaded_bytes = 0;
  std::vector<uint8_t> ahead_buf(kQftBlockSize);  // the block after `loaded`, read ahead
  uint32_t ahead = 0;
  uint32_t ahead_bytes = 0;
  uint32_t id, addr, port;
  {
    std::lock_guard lock(s.mu);
    id = s.id;
    addr = s.addr;
    port = s.port;
  }
  auto send_word = [&](uint32_t msg) {
    auto w = qft::encode_word(id);
    (void)QcommSendWait(ep, addr, port, msg, 4, w.data());
  };

  for (;;) {
    bool send_size = false;
    bool serve_block = false;
    uint32_t block = 0;
    qft::PieceFlags flags{};
    {
      std::unique_lock lock(s.mu);
      bool woke = s.cv.wait_for(lock, stop, std::chrono::milliseconds(cfg.request_wait_ms), [&] {
        return s.start_pending || (s.request_pending && s.started) || s.closing;
      });
      if (!woke || s.closing || stop.stop_requested()) break;
      if (s.start_pending) {
        s.start_pending = false;
        send_size = !s.started;
      } else {
        s.request_pending = false;
        serve_block = true;
        block = s.block;
        flags = s.flags;
      }
    }
    if (send_size) {
      auto data = qft::encode_file_size(id, s.size);
      int32_t r = QcommSend(ep, addr, port, kQftMsgFileSize, static_cast<uint32_t>(data.size()),
                            data.data());
      if (r == 1) {
        std::lock_guard lock(s.mu);
        s.started = true;
      }
      continue;
    }
    if (!serve_block) continue;
    bool fresh = block != loaded;
    if (fresh && block == ahead && ahead_bytes > 0) {
      block_buf.swap(ahead_buf);
      loaded = block;
      loaded_bytes = ahead_bytes;
      ahead = 0;
    } else if (fresh) {
      if (block != loaded + 1) {
        send_word(kQftMsgAbort);
        break;
      }
      bool error = false;
      uint64_t offset = uint64_t(block - 1) * kQftBlockSize;
      size_t n = read_fd_at(s.fd, block_buf.data(), kQftBlockSize, offset, error);
      if (error || n == 0) {
        const bool complete = offset >= s.size && !error;
        send_word(complete ? kQftMsgEndOfFile : kQftMsgAbort);
        std::lock_guard lock(s.mu);
        if (complete && s.remove_when_fetched && s.last_block_sent) {
          (void)::unlink(s.real.c_str());
          s.remove_when_fetched = false;
        }
        break;
      }
      loaded = block;
      loaded_bytes = static_cast<uint32_t>(n);
    }
    if (uint64_t(loaded) * kQftBlockSize >= s.size) {
      std::lock_guard lock(s.mu);
      s.last_block_sent = true;  // before its pieces: the requester's close may follow at once
    }
    QftSendBlock(id, addr, port, loaded, block_buf.data(), loaded_bytes, flags, stop);
    // Read the next block while the requester stores this one and asks for it.
    if (fresh && uint64_t(loaded) * kQftBlockSize < s.size) {
      bool error = false;
      ahead = loaded + 1;
      ahead_bytes = static_cast<uint32_t>(
          read_fd_at(s.fd, ahead_buf.data(), kQftBlockSize, uint64_t(loaded) * kQftBlockSize, error));
      if (error) ahead_bytes = 0;
    }
  }

  std::lock_guard lock(s.mu);
  if (s.fd >= 0) ::close(s.fd);
  s.fd = -1;
  s.finished = true;
}

int32_t QftServerThread::Impl::on_start(uint32_t sender, uint32_t length, const uint8_t* data) {
  if (length < 4) return -1;
  std::unique_lock<std::mutex> lock;
  Slot* s = slot_of(ByteReader(data, length).u32(), sender, lock);
  if (!s) return -1;
  if (!s->started) s->start_pending = true;
  lock.unlock();
  s->cv.notify_all();
  return 1;
}

int32_t QftServerThread::Impl::on_block_request(uint32_t sender, uint32_t length,
                                                const uint8_t* data) {
  auto req = qft::decode_block_request(data, length);
  if (!req) return -1;
  std::unique_lock<std::mutex> lock;
  Slot* s = slot_of(req->id, sender, lock);
  if (!s) return -1;
  // Only the current block again or the next one.
  if (req->block == 0 || (req->block != s->block && req->block != s->block + 1)) return -1;
  s->block = req->block;
  s->flags = req->flags;
  s->request_pending = true;
  lock.unlock();
  s->cv.notify_all();
  return 1;
}

int32_t QftServerThread::Impl::on_arrival(void* context, uint32_t sender, uint32_t /*sender_port*/,
                                          uint32_t id, uint32_t length, const void* data) {
  auto* self = static_cast<Impl*>(context);
  if ((id != kQftMsgStart && id != kQftMsgBlockRequest) || length < 4 || !data)
    return QCOMM_RELEASED;
  const auto* bytes = static_cast<const uint8_t*>(data);
  {
    // Only a transfer this sender opened: its acceptance was checked at the open.
    std::unique_lock<std::mutex> lock;
    if (!self->slot_of(ByteReader(bytes, length).u32(), sender, lock)) return QCOMM_RELEASED;
  }
  return id == kQftMsgStart ? self->on_start(sender, length, bytes)
                            : self->on_block_request(sender, length, bytes);
}

void QftServerThread::Impl::handle(int32_t msg, uint32_t sender, uint32_t sender_port, uint32_t id,
                                   uint32_t length, const uint8_t* data) {
  switch (id) {
    case kQftMsgOpen: {
      const void* nul = std::memchr(data, 0, length);
      int32_t answer = -1;
      if (nul) answer = QftServeFile(std::string(reinterpret_cast<const char*>(data)), sender, sender_port);
      (void)QcommAnswer(ep, msg, answer);
      return;
    }
    case kQftMsgStart:
      (void)QcommAnswer(ep, msg, on_start(sender, length, data));
      return;
    case kQftMsgBlockRequest:
      (void)QcommAnswer(ep, msg, on_block_request(sender, length, data));
      return;
    case kQftMsgClose:
    case kQftMsgAbort: {
      // The requester is done with the transfer: its slot ends now instead of
      // after the silence time-out.
      if (length < 4) break;
      std::unique_lock<std::mutex> lock;
      Slot* s = slot_of(ByteReader(data, length).u32(), sender, lock);
      if (!s) break;
      s->closing = true;
      // A file made for one fetch goes once its requester has had it all,
      // before the close is released: a second fetch finds nothing.
      if (id == kQftMsgClose && s->remove_when_fetched && s->last_block_sent) {
        (void)::unlink(s->real.c_str());
        s->remove_when_fetched = false;
      }
      lock.unlock();
      s->cv.notify_all();
      break;
    }
    default:
      break;
  }
}

void QftServerThread::Impl::run(std::stop_token stop) {
  std::vector<uint8_t> buf(kQftMaxPath);
  for (;;) {
    uint32_t sender = 0, sender_port = 0, id = 0, length = 0;
    int32_t msg = QcommReceive(ep, &sender, &sender_port, &id, &length, buf.data(),
                               static_cast<uint32_t>(buf.size()));
    if (msg == QCOMM_STOPPED) break;
    if (msg < 0) continue;
    if (stop_flag.load() || stop.stop_requested()) {
      (void)QcommRelease(ep, msg);
      break;
    }
    length = std::min<uint32_t>(length, static_cast<uint32_t>(buf.size()));
    if (!accepted(sender)) {
      std::fprintf(stderr, "VRAGENT: message [%d] from [%08X] was rejected too.\n",
                   static_cast<int>(id), sender);
    } else {
      handle(msg, sender, sender_port, id, length, buf.data());
    }
    (void)QcommRelease(ep, msg);
  }
  stop_flag.store(false);
}

void QftServerThread::Impl::stop_slots() {
  for (Slot& s : slots) {
    std::jthread t;
    {
      std::lock_guard lock(s.mu);
      t = std::move(s.thread);
    }
    if (t.joinable()) {
      t.request_stop();
      t.join();
    }
    std::lock_guard lock(s.mu);
    s.in_use = false;
    s.finished = false;
  }
}

QftServerThread::QftServerThread(QcommHandle endpoint, QftServerConfig config)
    : impl_(std::make_unique<Impl>()) {
  impl_->ep = endpoint;
  impl_->cfg = std::move(config);
}

QftServerThread::~QftServerThread() { QftServerStop(); }

int QftServerThread::Start() {
  Impl& m = *impl_;
  if (m.started || !m.ep) return -1;
  const std::string server =
      m.cfg.machine_root.empty() ? std::string() : QftFindServerProductPath(m.cfg.machine_root);
  if (!server.empty()) m.server_root = real_folder(server);
  if (!m.server_root.empty()) {
    m.registered = std::make_unique<QftRegisteredPeers>(path_join(m.server_root, "machines.dat"));
    m.console = std::make_unique<QftConsolePeer>(path_join(m.server_root, kQftConsoleFile));
  }
  for (const std::string& f : m.cfg.served_folders) {
    std::string real = real_folder(f);
    if (!real.empty()) m.roots.push_back(real);
  }
  (void)m.senders.start(kPieceHelpers);
  if (QcommSetCallback(m.ep, &Impl::on_arrival, &m) != QCOMM_RELEASED_WAIT) return -1;
  try {
    m.loop = std::jthread([&m](std::stop_token t) { m.run(t); });
  } catch (const std::system_error&) {
    (void)QcommRemoveCallback(m.ep, &Impl::on_arrival, &m);
    return -1;
  }
  m.started = true;
  return 0;
}

void QftServerThread::QftServerRequestStop() { impl_->stop_flag.store(true); }

void QftServerThread::QftServerStop() {
  Impl& m = *impl_;
  if (!m.ep) return;
  (void)QcommStop(m.ep);
  if (m.started) (void)QcommRemoveCallback(m.ep, &Impl::on_arrival, &m);
  if (m.loop.joinable()) {
    m.loop.request_stop();
    m.loop.join();
  }
  m.stop_slots();
  m.senders.stop();
  m.refusal_log.flush_held_back(true);
  (void)QcommClose(m.ep);
  m.ep = nullptr;
  m.started = false;
}

int QftServerThread::active_slots() const {
  int n = 0;
  for (Slot& s : impl_->slots) {
    std::lock_guard lock(s.mu);
    if (s.in_use && !s.finished) ++n;
  }
  return n;
}

}  // namespace vr
