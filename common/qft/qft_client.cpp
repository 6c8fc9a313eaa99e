// The requesting side of QFT (qft_getfile): open, start, then block by block a
// request with the piece flags and the pieces arriving on the endpoint's receive
// callback, asked for again until the block is whole (at most 8 requests).
//
// The callback runs on qcomm's threads and shares the transfer with the caller's
// thread through one mutex and condition variable (in place of a named
// semaphore). When a block becomes whole the callback itself hands the block to
// the caller for writing and asks for the next block at once, so the serving
// side goes on without waiting for the caller's thread to wake; the caller writes
// whole blocks out in order, asks again for missing pieces (after the block's last
// piece or the wait), and asks for the next block itself when the callback could
// not (no free buffer, or its request failed). The file grows unnamed (or
// under a temporary name) beside the target and is named only when complete.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <thread>

#include "common/base/bytes.h"
#include "common/base/file_util.h"
#include "common/base/unnamed_file.h"
#include "common/qft/qft.h"
#include "common/qft/qft_wire.h"

namespace vr {
namespace {

using namespace std::chrono_literals;

constexpr int kSendTries = 8;
constexpr int kBlockPasses = 8;

constexpr int kBlockBuffers = 3;  // the block being fetched and two waiting to be written

struct Transfer {
  QcommHandle ep = nullptr;
  uint32_t peer = 0;
  uint32_t port = kQftPort;
  uint32_t id = 0;

  std::mutex mu;
  std::condition_variable_any cv;
  // Guarded by mu:
  bool have_size = false;
  uint64_t size = 0;
  bool aborted_by_peer = false;
  bool in_block = false;        // pieces are taken only while a block is wanted
  uint32_t block = 0;           // number of the block wanted (first 1)
  uint32_t block_expected = 0;  // its bytes
  uint32_t block_received = 0;
  uint32_t last_piece = 0;
  bool last_seen = false;       // the last piece arrived during this pass
  qft::PieceFlags flags{};
  std::vector<uint8_t> buffer;  // the block being fetched
  uint64_t fetched = 0;         // bytes of the whole blocks so far
  std::deque<std::pair<std::vector<uint8_t>, uint32_t>> whole;  // to be written, in order
  std::vector<std::vector<uint8_t>> spare;                      // free block buffers
  uint32_t chain_failed = 0;    // a block whose request from the callback failed
};

// Starts fetching the block after the last whole one into a spare buffer. Needs
// mu held, a spare buffer and a block left.
void begin_next_block(Transfer& t) {
  t.buffer = std::move(t.spare.back());
  t.spare.pop_back();
  t.block += 1;
  t.block_expected = qft::block_bytes(t.size, t.block);
  t.block_received = 0;
  t.last_piece = qft::piece_count(t.block_expected) - 1;
  t.last_seen = false;
  t.flags.fill(0);
  t.in_block = true;
}

// The block being fetched is whole: hands it over for writing and, when a block
// is left and a buffer is free, begins the next one.
// Needs mu held. True when the next block's request is to be sent by the caller
// of this function.
bool finish_block(Transfer& t) {
  t.whole.emplace_back(std::move(t.buffer), t.block_expected);
  t.fetched += t.block_expected;
  t.in_block = false;
  if (t.fetched >= t.size || t.spare.empty()) return false;
  begin_next_block(t);
  return true;
}

int32_t QftReceiveCallback(void* context, uint32_t sender_addr, uint32_t /*sender_port*/, uint32_t id,
                         uint32_t length, const void* data) {
  auto* t = static_cast<Transfer*>(context);
  if (length < 4 || !data) return QCOMM_RELEASED;
  ByteReader rd(data, length);
  if (rd.u32() != t->id || sender_addr != t->peer) return QCOMM_RELEASED;
  switch (id) {
    case kQftMsgFileSize: {
      if (length < 12) return QCOMM_RELEASED;
      uint64_t size = rd.u64();
      {
        std::lock_guard lock(t->mu);
        if (!t->have_size) {
          t->size = size;
          t->have_size = true;
        }
      }
      t->cv.notify_all();
      return 1;
    }
    case kQftMsgPiece: {
      // Pieces of this transfer are taken even when they are not stored (late,
      // repeated or malformed): declined, they would wait in the endpoint's
      // receive queue for a loop that has no use for them.
      if (length < kQftPieceHeaderSize) return 1;
      uint32_t word = rd.u32();
      uint32_t block = word >> 16;
      uint32_t index = word & 0xFFFFu;
      uint32_t n = length - static_cast<uint32_t>(kQftPieceHeaderSize);
      bool ask = false;
      uint32_t next = 0;
      {
        std::lock_guard lock(t->mu);
        // A piece of another block (a late one of the block before), beyond the
        // last piece, of the wrong length or already held is not stored.
        if (!t->in_block || block != (t->block & 0xFFFFu) || index > t->last_piece ||
            n != qft::piece_length(t->block_expected, index) || t->flags[index] != 0)
          return 1;
        std::memcpy(t->buffer.data() + size_t(index) * kQftPieceSize, rd.rest().data(), n);
        t->flags[index] = 1;
        t->block_received += n;
        if (index == t->last_piece) t->last_seen = true;
        if (!t->last_seen && t->block_received != t->block_expected) return 1;
        if (t->block_received == t->block_expected) {
          ask = finish_block(*t);
          next = t->block;
        }
      }
      t->cv.notify_all();
      if (ask) {
        // One try from here: a failure (or a busy peer, which would want a pause)
        // is left to the caller's thread, which retries as for any request.
        qft::BlockRequest req{t->id, next, {}};
        auto msg = qft::encode_block_request(req);
        int32_t r = QcommSend(t->ep, t->peer, t->port, kQftMsgBlockRequest,
                              static_cast<uint32_t>(msg.size()), msg.data());
        if (r != 1) {
          {
            std::lock_guard lock(t->mu);
            t->chain_failed = next;
          }
          t->cv.notify_all();
        }
      }
      return 1;
    }
    case kQftMsgEndOfFile:
      return 1;
    case kQftMsgAbort: {
      {
        std::lock_guard lock(t->mu);
        t->aborted_by_peer = true;
      }
      t->cv.notify_all();
      return 1;
    }
    default:
      return QCOMM_RELEASED;
  }
}

// Sleeps up to `ms`, or less when `stop` is requested. False when stopped.
bool pause(const std::stop_token& stop, std::chrono::milliseconds ms) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  return !cv.wait_for(lock, stop, ms, [] { return false; }) && !stop.stop_requested();
}

// Up to 8 tries: a result of -1 or more ends them; -7 (busy) waits 2 s first;
// -8 (nobody there) and -16 (own endpoint stopped) end them at once.
int32_t send_with_retries(const Transfer& t, uint32_t msg, const std::vector<uint8_t>& data,
                          const std::stop_token& stop) {
  int32_t r = -1;
  for (int i = 0; i < kSendTries; ++i) {
    r = QcommSend(t.ep, t.peer, t.port, msg, static_cast<uint32_t>(data.size()), data.data());
    if (r >= -1 || r == QCOMM_UNREACHABLE || r == QCOMM_STOPPED) return r;
    if (stop.stop_requested()) return r;
    if (r == QCOMM_BUSY && i + 1 < kSendTries && !pause(stop, 2000ms)) return r;
  }
  return r;
}

void send_abort(const Transfer& t, uint32_t word) {
  auto data = qft::encode_word(word);
  (void)QcommSendWait(t.ep, t.peer, t.port, kQftMsgAbort, 4, data.data());
}

// The temporary file, removed unless kept.
// Whether the folder of `path` has room for `size` bytes and the reserve.
bool room_for(const std::string& path, uint64_t size) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  struct statvfs st{};
  if (::statvfs(folder.c_str(), &st) != 0) return true;  // unknown: the writes will tell
  const uint64_t free_bytes = uint64_t(st.f_bavail) * uint64_t(st.f_frsize);
  return free_bytes >= size && free_bytes - size >= kQftFreeSpaceReserve;
}

struct PartFile {
  std::string path;
  int fd = -1;
  bool keep = false;
  ~PartFile() {
    if (fd >= 0) ::close(fd);
    if (!keep && !path.empty()) ::unlink(path.c_str());
  }
};

// The registered callback, removed on every way out (after which it no longer
// runs, so the transfer may go).
struct CallbackGuard {
  QcommHandle ep;
  Transfer* t;
  bool active = false;
  ~CallbackGuard() {
    if (active) (void)QcommRemoveCallback(ep, QftReceiveCallback, t);
  }
};

int32_t get_file(Transfer& t, const std::string& remote_path, const std::string& local_path,
                 const QftGetOptions& o) {
  const std::stop_token& stop = o.stop;
  if (remote_path.size() + 1 > kQftMaxPath || remote_path.find('\0') != std::string::npos)
    return kQftFailed;
  // The file grows unnamed and is named when whole; where the folder cannot
  // hold an unnamed file, under a temporary name renamed when whole.
  PartFile part;
  part.fd = create_unnamed_beside(local_path);
  if (part.fd < 0) part.fd = create_temp_beside(local_path, &part.path);
  if (part.fd < 0) {
    part.path.clear();
    return kQftNoLocalFile;
  }
  (void)::fchmod(part.fd, 0644);  // mkstemp's 0600 (and the umask) is for the partial file only

  std::vector<uint8_t> open(remote_path.begin(), remote_path.end());
  open.push_back(0);
  int32_t r = send_with_retries(t, kQftMsgOpen, open, stop);
  if (r < 0) return r;
  t.id = static_cast<uint32_t>(r);

  CallbackGuard guard{t.ep, &t};
  if (QcommSetCallback(t.ep, QftReceiveCallback, &t) != QCOMM_RELEASED_WAIT) {
    send_abort(t, t.id);
    return kQftNoCallback;
  }
  guard.active = true;

  r = send_with_retries(t, kQftMsgStart, qft::encode_word(t.id), stop);
  if (r < 0) return r;

  uint64_t size = 0;
  {
    std::unique_lock lock(t.mu);
    t.cv.wait_for(lock, stop, std::chrono::milliseconds(o.size_wait_ms),
                  [&] { return t.have_size || t.aborted_by_peer; });
    if (stop.stop_requested()) {
      lock.unlock();
      send_abort(t, t.id);
      return kQftAborted;
    }
    if (!t.have_size) {
      lock.unlock();
      send_abort(t, t.id);
      return kQftNoData;
    }
    size = t.size;
  }
  // Past the caller's cap, or without room for it, the transfer stops here and
  // the partial file goes.
  if ((o.max_size != 0 && size > o.max_size) || !room_for(local_path, size)) {
    send_abort(t, t.id);
    return o.max_size != 0 && size > o.max_size ? kQftTooLarge : kQftNoSpace;
  }

  // Whole blocks are written out here while the pieces of the next one arrive.
  // A file of fewer blocks needs fewer buffers, and one shorter than a block
  // a buffer of its own size (most results are a few hundred bytes).
  try {
    const uint64_t blocks = size / kQftBlockSize + (size % kQftBlockSize != 0 ? 1 : 0);
    const size_t buffer_size = static_cast<size_t>(std::min<uint64_t>(size, kQftBlockSize));
    std::lock_guard lock(t.mu);
    for (uint64_t i = 0; i < std::min<uint64_t>(blocks, kBlockBuffers); ++i) t.spare.emplace_back(buffer_size);
  } catch (const std::bad_alloc&) {
    send_abort(t, t.id);
    return kQftNoMemory;
  }
  const auto wait = std::chrono::milliseconds(o.block_wait_ms);
  uint64_t written = 0;  // bytes written to the local file
  uint32_t current = 0;  // the block whose passes are counted
  int passes = 0;        // requests sent for it
  bool send = false;
  qft::BlockRequest req{t.id, 0, {}};
  auto deadline = std::chrono::steady_clock::now() + wait;
  std::vector<std::pair<std::vector<uint8_t>, uint32_t>> out;
  {
    std::lock_guard lock(t.mu);
    if (size > 0) {
      begin_next_block(t);  // block 1
      current = req.block = t.block;
      send = true;
    }
  }
  while (written < size) {
    if (send) {
      send = false;
      r = send_with_retries(t, kQftMsgBlockRequest, qft::encode_block_request(req), stop);
      ++passes;
      deadline = std::chrono::steady_clock::now() + wait;
      bool moved_on;
      {
        // The block may have become whole meanwhile (a late piece) and its
        // successor been asked for: the serving side then refuses this request.
        std::lock_guard lock(t.mu);
        moved_on = t.fetched >= std::min<uint64_t>(size, uint64_t(req.block) * kQftBlockSize);
      }
      if (!moved_on && r == -1) return kQftFailed;
      if (!moved_on && r < -1) {
        send_abort(t, t.id);
        return kQftNoData;
      }
    }
    {
      std::unique_lock lock(t.mu);
      t.cv.wait_until(lock, stop, deadline, [&] {
        return t.aborted_by_peer || !t.whole.empty() || t.chain_failed != 0 ||
               (t.in_block && (t.block != current || t.last_seen)) ||
               (!t.in_block && t.fetched < size && !t.spare.empty());
      });
      if (stop.stop_requested()) {
        lock.unlock();
        send_abort(t, t.id);
        return kQftAborted;
      }
      if (t.aborted_by_peer) {
        lock.unlock();
        send_abort(t, 0xFFFFFFFFu);
        return kQftNoData;
      }
      while (!t.whole.empty()) {
        out.push_back(std::move(t.whole.front()));
        t.whole.pop_front();
      }
      const bool timed_out = std::chrono::steady_clock::now() >= deadline;
      if (t.chain_failed != 0) {
        // The callback's request for this block failed: asked again from here.
        send = t.in_block && t.block == t.chain_failed;
        t.chain_failed = 0;
        if (send) {
          current = t.block;
          passes = 0;
        }
      } else if (t.in_block && t.block != current) {
        current = t.block;  // asked for by the callback
        passes = 1;
        deadline = std::chrono::steady_clock::now() + wait;
      } else if (!t.in_block && t.fetched < size && !t.spare.empty()) {
        begin_next_block(t);
        current = t.block;
        passes = 0;
        send = true;
      } else if (t.in_block && (t.last_seen || timed_out)) {
        // The pass is over and the block is not whole: ask for what is missing.
        if (passes >= kBlockPasses) {
          lock.unlock();
          send_abort(t, 0xFFFFFFFFu);
          return kQftNoData;
        }
        send = true;
      }
      if (send) {
        req.block = t.block;
        req.flags = t.flags;
        t.last_seen = false;
      }
    }
    for (auto& [buf, len] : out) {
      if (!write_fd_all(part.fd, buf.data(), len)) {
        send_abort(t, 0);
        return kQftFailed;
      }
      written += len;
      if (o.progress) o.progress(o.context, written, size);
    }
    if (!out.empty()) {
      std::lock_guard lock(t.mu);
      for (auto& [buf, len] : out) t.spare.push_back(std::move(buf));
      out.clear();
    }
  }

  {
    auto close_msg = qft::encode_word(t.id);
    (void)QcommSendWait(t.ep, t.peer, t.port, kQftMsgClose, 4, close_msg.data());
  }
  // No fsync: naming the file only when whole keeps a reader from ever seeing
  // a partial file, which is what matters here; flushing 100 MiB to disk would
  // only stall the caller.
  if (part.path.empty()) {
    if (!name_unnamed_file(part.fd, local_path)) return kQftFailed;
    const int closed = ::close(part.fd);
    part.fd = -1;
    if (closed != 0) {
      ::unlink(local_path.c_str());
      return kQftFailed;
    }
    return kQftOk;
  }
  if (::close(part.fd) != 0) {
    part.fd = -1;
    return kQftFailed;
  }
  part.fd = -1;
  if (::rename(part.path.c_str(), local_path.c_str()) != 0) return kQftFailed;
  part.keep = true;
  return kQftOk;
}

}  // namespace

int32_t qft_getfile(QcommHandle endpoint, uint32_t peer_addr, const std::string& remote_path,
                    const std::string& local_path, const QftGetOptions& options) {
  if (!endpoint || peer_addr == 0) return kQftFailed;
  std::unique_ptr<Transfer> t;
  try {
    t = std::make_unique<Transfer>();
  } catch (const std::bad_alloc&) {
    return kQftNoMemory;
  }
  t->ep = endpoint;
  t->peer = peer_addr;
  t->port = options.port;
  return get_file(*t, remote_path, local_path, options);
}

int32_t qft_getfile(QcommHandle endpoint, uint32_t peer_addr, const std::string& remote_path,
                    const std::string& local_path, QftProgress progress, void* context) {
  QftGetOptions o;
  o.progress = progress;
  o.context = context;
  return qft_getfile(endpoint, peer_addr, remote_path, local_path, o);
}

}  // namespace vr
