// QFT: moves one file from a peer to the local machine over qcomm messages.
//
// The requester (qft_getfile) asks port 700 of the machine holding the file; the
// serving side (QftServerThread) answers there. A file travels in blocks of 65280
// bytes, each block as up to 32 pieces of 2040 bytes sent back to back; the
// requester asks again, with piece flags, for the pieces it is missing, so one
// request and one answer per block suffice when nothing is lost.
//
// Messages (docs/protocol.md, "QFT file transfer"; all words u32 little-endian):
//   10100 open         path with terminator (at most 2044 bytes); answer: transfer id
//   10106 start        transfer id; answer 1 (-1 unknown transfer)
//   10103 block req    id, block number (first 1), 32 piece flags (1 held, 0 wanted)
//   10102 file size    id, u64 size (serving side -> requester)
//   600   data piece   id, piece word (block number << 16 | piece index), <= 2040 bytes
//   950   end of file  id
//   10101 abort        id (or 0 / all ones)
//   10104 close        id
// Transfer id: (allocation counter, 15 bits, never 0) << 16 | slot index (0..511),
// so it is always positive and never mistaken for a failure.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "qcomm/qcomm.h"

namespace vr {

constexpr uint32_t kQftPort = 700;
constexpr uint32_t kQftBlockSize = 65280;
constexpr uint32_t kQftPieceSize = 2040;
constexpr uint32_t kQftPiecesPerBlock = 32;
constexpr uint32_t kQftMaxPath = 2044;  // bytes of the open's path, terminator included
constexpr uint32_t kQftSlots = 512;
constexpr size_t kQftMaxServedName = 261;  // longest remote path the serving side keeps
// Room the requester leaves on the local disk beyond the file it takes.
constexpr uint64_t kQftFreeSpaceReserve = 16ull << 20;
// Open transfers of one sender at a time on a serving side.
constexpr uint32_t kQftSlotsPerSender = 16;
// Slots that only the host's accepted senders and the holders of a grant may
// take: strangers from many addresses never fill the table.
constexpr uint32_t kQftReservedSlots = 64;
// Slots that senders neither accepted, granted nor registered with the server
// of the host may hold together.
constexpr uint32_t kQftStrangerSlots = 64;
static_assert(kQftStrangerSlots + kQftReservedSlots < kQftSlots);
static_assert(kQftPieceSize * kQftPiecesPerBlock == kQftBlockSize);

enum QftMessage : uint32_t {
  kQftMsgPiece = 600,
  kQftMsgEndOfFile = 950,
  kQftMsgOpen = 10100,
  kQftMsgAbort = 10101,
  kQftMsgFileSize = 10102,
  kQftMsgBlockRequest = 10103,
  kQftMsgClose = 10104,
  kQftMsgStart = 10106,
};

constexpr size_t kQftBlockRequestSize = 8 + 4 * kQftPiecesPerBlock;  // 136
constexpr size_t kQftPieceHeaderSize = 8;

// qft_getfile results.
enum : int32_t {
  kQftOk = 0,
  kQftFailed = -1,        // path too long, open refused, a send ended at -1, local write
  kQftNoData = -2,        // no size within 10 s, block incomplete after 8 requests,
                          // serving side aborted, block request not sent
  kQftNoCallback = -3,    // the receive callback could not be registered
  kQftNoLocalFile = -4,   // the local file cannot be created
  kQftNoMemory = -8,
  kQftAborted = -9,       // the caller's stop token asked to stop
  kQftTooLarge = -20,     // the file is larger than the caller's cap (nothing written)
  kQftNoSpace = -21,      // the local disk has no room for it and the reserve
};
// Any other negative result is qcomm's result for an open or start that could not
// be sent (-5, -7, -8, -12, -16...). Every non-zero result is a failure.

// Progress: (context, bytes received so far, file size), after each block.
using QftProgress = void (*)(void* context, uint64_t received, uint64_t size);

struct QftGetOptions {
  uint32_t port = kQftPort;        // the serving side's port on the peer
  QftProgress progress = nullptr;
  void* context = nullptr;
  std::stop_token stop;            // stop requested: the transfer ends with kQftAborted
  uint32_t size_wait_ms = 10000;   // wait for the file size
  uint32_t block_wait_ms = 5000;   // wait per block request
  // The largest file taken (0: no cap); a larger one is refused when its size
  // arrives, before anything is written.
  uint64_t max_size = 0;
};

// Fetches `remote_path` from `peer_addr` into `local_path` through `endpoint` (the
// caller's own endpoint; its receive callback is used for the transfer's duration).
// The file is written unnamed beside `local_path` (or under a temporary name
// where the folder cannot hold an unnamed file) and given its name only when
// complete: a failed transfer leaves no partial file and an existing file at
// `local_path` is replaced only by a complete one.
// 0 fetched; a negative code otherwise (see above).
[[nodiscard]] int32_t qft_getfile(QcommHandle endpoint, uint32_t peer_addr,
                                  const std::string& remote_path, const std::string& local_path,
                                  const QftGetOptions& options = {});
// The form of the requesters that pass only a progress callback.
[[nodiscard]] int32_t qft_getfile(QcommHandle endpoint, uint32_t peer_addr,
                                  const std::string& remote_path, const std::string& local_path,
                                  QftProgress progress, void* context);

// The registry key whose value "Path" names the folder of the management server
// installed on this machine (written by the server at its start and install).
inline constexpr const char* kServerProductKey = "Software\\Norvane\\Vestrel Duridovada Server";
// Whether the management server is installed on this machine: the value "Path"
// of kServerProductKey in the machine's registry store under `machine_root`.
// Returns the server's folder, empty when it is not installed.
std::string QftFindServerProductPath(const std::string& machine_root);
// Records `folder` as that value, so the machine's agent serves the server's
// folder from its next start. False when the store cannot be written.
bool QftRecordServerProductPath(const std::string& machine_root, const std::string& folder);

// The registry key whose value "Path" names the folder of the console installed
// on this machine (written by the console at its start).
inline constexpr const char* kConsoleProductKey = "Software\\Norvane\\Vestrel Duridovada Console";
// That folder, empty when no console recorded one.
std::string QftFindConsoleFolder(const std::string& machine_root);

// What the serving side's host gives it.
struct QftServerConfig {
  // Whether a sender (host-order address) may use the serving side. Required;
  // called from the serving side's receive loop.
  std::function<bool(uint32_t sender_addr)> accept;
  // The folders whose files may be served (sub-folders included). Paths are
  // compared after resolving links (realpath); a file outside them is refused.
  std::vector<std::string> served_folders;
  // When non-empty, the registry store of this machine root is read at start: a
  // machine with the management server installed serves every sender, and the
  // server's folder is served too.
  std::string machine_root;
  uint32_t request_wait_ms = 20000;  // a slot ends after this long without a request
  // Folders named afresh at each open, served as served_folders are (the local
  // console's folder, which the console records after the host started).
  // Optional; called from the serving side's receive loop.
  std::function<std::vector<std::string>()> extra_folders;
  // Where refused requests are logged (at most one line per sender and
  // minute). Optional; called from the serving side's receive loop.
  std::function<void(const std::string& line)> log;
};

// The serving side on the host's transfer endpoint (port 700). It owns the
// endpoint from construction on, its receive loop thread and one thread per
// active transfer slot; all of them are joined by QftServerStop (or the destructor).
class QftServerThread {
 public:
  QftServerThread(QcommHandle endpoint, QftServerConfig config);
  ~QftServerThread();
  QftServerThread(const QftServerThread&) = delete;
  QftServerThread& operator=(const QftServerThread&) = delete;

  // Starts the receive loop. 0 started; -1 already started or no endpoint.
  [[nodiscard]] int Start();
  // Asks the loop to stop (it ends at its next message or at QftServerStop).
  void QftServerRequestStop();
  // Stops the endpoint, joins the loop and every slot thread, closes the endpoint.
  void QftServerStop();

  // Number of slots in use (for tests and diagnostics).
  int active_slots() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vr
