// The file transfer (port 700) of every agent of a fleet, served by one object
// with a fixed set of threads, however many agents serve files and however
// many transfers run at once.
//
// Each agent's transfer endpoint gets the service's receive callback, which
// takes every QFT message on qcomm's event threads and only records it: an
// open checks the sender and the path and opens the file (answered with the
// transfer id), a start or block request marks the transfer's work, a close or
// abort ends it. The messages that go back to the requester (file size,
// pieces, end of file, abort) are sent by a small pool of sender threads,
// one transfer at a time each, since a send waits for its reply. A transfer
// without a request for `request_wait` ends. The table of transfers is
// bounded; an open beyond it is refused (-1), as a full serving side does.
//
// Only the accepted sender is served, and only regular files below the
// agent's folders (the path's folder resolved, the file itself not a link).
//
// Thread safety: attach() and detach() from any thread but the event threads;
// detach() returns once no callback or sender thread touches the endpoint, so
// the caller may close it then.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/qft/qft_wire.h"
#include "qcomm/qcomm.h"

namespace vr::fakeagent {

class FleetFileService {
 public:
  struct Config {
    uint32_t accept_addr = 0;  // the one sender served (the server), host order
    size_t senders = 4;
    size_t max_transfers = 4096;  // at most 65536
    std::chrono::milliseconds request_wait{20000};
  };

  explicit FleetFileService(Config config);
  ~FleetFileService();  // stop()
  FleetFileService(const FleetFileService&) = delete;
  FleetFileService& operator=(const FleetFileService&) = delete;

  // Starts the sender threads. False when already started or none could start.
  bool start();
  // Ends every transfer and joins the senders (attached endpoints stay attached).
  void stop();

  // Serves `folders` on `endpoint` (the agent's port 700) under the key `host`;
  // false when the key is in use, a folder cannot be resolved or the callback
  // cannot be registered.
  bool attach(uint32_t host, QcommHandle endpoint, const std::vector<std::string>& folders);
  // Stops serving `host`: its transfers end and its endpoint is no longer used
  // once this returns. The endpoint, or null when `host` was not attached.
  QcommHandle detach(uint32_t host);

  size_t transfers() const;  // running now
  uint64_t served() const;   // transfers the requester closed with the whole file

 private:
  struct Host;
  struct Transfer;
  enum class Work { none, size, block };

  static int32_t on_message(void* context, uint32_t sender, uint32_t port, uint32_t id, uint32_t length,
                            const void* data);
  int32_t open_transfer(const std::shared_ptr<Host>& host, uint32_t sender, uint32_t port, const uint8_t* data,
                        uint32_t length);
  int32_t request(uint32_t sender, uint32_t id, uint32_t length, const uint8_t* data);
  // `complete`: the requester closed it having the whole file.
  void end_transfer(uint32_t sender, uint32_t length, const uint8_t* data, bool complete);
  // The transfer of `id` driven by `sender`, or null (under mutex_).
  Transfer* find_locked(uint32_t id, uint32_t sender);
  void queue_locked(Transfer& t);
  void free_locked(Transfer& t);
  void sender(std::stop_token st);
  // Does the transfer's work outside the lock; false when it ended.
  bool serve(Transfer& t, Work work, uint32_t block, const qft::PieceFlags& flags);
  void expire_locked(std::chrono::steady_clock::time_point now);

  const Config config_;
  mutable std::mutex mutex_;
  std::condition_variable_any cv_;
  std::condition_variable idle_cv_;  // a transfer's sending ended
  std::unordered_map<uint32_t, std::shared_ptr<Host>> hosts_;
  std::vector<Transfer> slots_;
  std::vector<uint32_t> free_;  // slot indexes not in use
  std::deque<uint32_t> queue_;  // slot indexes with work, each at most once
  uint32_t counter_ = 0;
  uint64_t served_ = 0;
  std::vector<std::jthread> threads_;
};

}  // namespace vr::fakeagent
