// The delivery's place in the vrserver program: its message handlers on the
// server's dispatcher, and the server-side links it needs.
//
//   install_delivery_handlers  15002, 8001-8004, 20100, 8900 and 8190/8192 from
//                              agents; 8005, 8180 and 9065 (run a task again,
//                              run_again.h) from the logged-in console.
//                              8190/8192 queue a fetch of the result file into
//                              "Task Results/<template>/" for a few fetch workers
//                              (result_fetch_queue.h), which tell the agent 8191
//                              when the fetch succeeded and relay the console 8190
//                              {task, machine, local path}.
//   QcommAgentLink             AgentLink over the server's endpoint: each post
//                              is sent-and-waited on one of a few sender
//                              threads, within the endpoint's send time-out.
//   ServerConsoleLink          the ConsoleNotifier of the logged-in console: its
//                              notices but 8960 go through the server's task
//                              notice relay in the order they were made
//                              (Server::relay_task_notice), so no handler waits
//                              on the console.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "qcomm/qcomm.h"
#include "server/delivery/delivery_ports.h"
#include "server/delivery/delivery_service.h"

namespace vr::server {
class Server;
}

namespace vr::delivery {

// Call before ServerStart (handlers are set then).
void install_delivery_handlers(server::Server& s, DeliveryService& d);

// A DeliveryContext for the server's folders, clock and register.
DeliveryContext server_delivery_context(server::Server& s, tasks::ActiveTaskTable& table,
                                        sched::ConsoleNotifier& console, AgentLink& agents);

class QcommAgentLink final : public AgentLink {
 public:
  // `endpoint` gives the endpoint to send from. At most `max_queued` sends
  // wait; more are dropped (the delivery sends again by its own rule), and at
  // most `sender_share` of them posted for one peer (post_for). No
  // thread runs before start(), so the object may be built before the
  // program has set up its signal handling.
  explicit QcommAgentLink(std::function<QcommHandle()> endpoint, size_t threads = 6,
                          size_t max_queued = 8192, size_t sender_share = 64);
  // Stops the sender threads (queued sends are dropped) and joins them.
  ~QcommAgentLink() override;
  // Starts the sender threads. False when already started or a thread cannot
  // be started.
  bool start();
  // Posts before start() and after stop() are dropped.
  void post(uint32_t addr, uint32_t port, uint32_t id, std::span<const uint8_t> data) override;
  // The same for a message that peer `sender` caused (0: none): dropped also
  // when that peer's share of the queue is taken, so one peer's flood cannot
  // crowd the others' sends out. False when dropped.
  bool post_for(uint32_t sender, uint32_t addr, uint32_t port, uint32_t id, std::span<const uint8_t> data);
  void stop();

 private:
  struct Job {
    uint32_t addr, port, id;
    std::vector<uint8_t> data;
    uint32_t sender = 0;  // the peer whose share it takes, or 0
  };
  void sender(std::stop_token st);

  std::function<QcommHandle()> endpoint_;
  const size_t thread_count_;
  const size_t max_queued_;
  const size_t sender_share_;
  std::mutex mutex_;
  std::condition_variable_any cv_;
  std::deque<Job> jobs_;
  std::unordered_map<uint32_t, size_t> per_sender_;  // waiting jobs of a peer
  std::vector<std::jthread> threads_;
};

class ServerConsoleLink final : public sched::ConsoleNotifier {
 public:
  explicit ServerConsoleLink(server::Server& s) : s_(s) {}
  void send_to_console(uint32_t msg_id, std::vector<uint8_t> data) override;
  void send_machine_notice(uint32_t machine_id, uint32_t msg_id, std::vector<uint8_t> data) override;

 private:
  server::Server& s_;
};

}  // namespace vr::delivery
