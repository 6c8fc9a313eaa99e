// A fleet of fake agents in one process, for end-to-end tests, benchmarks and
// load runs (a whole network played from one process): each agent has its own
// loopback address, its own endpoint on port 8100 and, while it has a file for
// the server to fetch, its own file transfer on port 700, and does with a task
// what an agent does:
//   registers with 108041 and reports with 108040 (again every report period,
//   so the server keeps it online); as an agent does, one whose registration
//   was not answered 1 registers again at its next report;
//   on 8000 fetches the task package from the sender's port 700, tells the
//   server 15001 (package path) and 15002 {1, task id, machine id}, unpacks
//   the package, sends 8003 {task id, machine id}, writes the result file
//   "<results>/%08x%08x.rsp" (task id, own machine id) in the agents' result
//   format and announces it with 8190 {task id, path};
//   on 8191 deletes the named result file when it is its own.
// A silent fleet takes every message but never answers a task.
// Alert mode (raise_alerts): each agent writes alert files into its "Alerts"
// folder (served by its file transfer) and announces each with 16007
// {machine id, path}; 16001 deletes the named file when it is its own and
// counts it confirmed, 15001 for one of its alerts counts it refused.
//
// Event-driven, on a fixed set of threads whatever the number of agents or
// transfers: messages are taken by a receive callback and handled on a pool of
// worker threads, registrations and reports are jobs of that pool (the reports
// of a period spread evenly over it), and every agent's file transfer is served
// by the fleet's one FleetFileService (its own few sender threads). An agent's
// transfer endpoint (a listening socket) is open only from the announcement of
// a result or alert until the server has fetched it, so the number of agents is
// bounded by the process's open files (a listening socket and a connection or
// two per agent), not by threads.
//
// Names and ids: agent i has machine id first_machine_id + i and the name
// "FAKE-<id in hex>", so fleets whose id ranges do not overlap (fleet_ids()
// gives each seed its own range) never take each other's machines.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qcomm/qcomm.h"
#include "tools/fakeagent/fleet_file_service.h"

namespace vr::fakeagent {

struct FleetConfig {
  uint32_t server_addr = 0;       // host order
  uint32_t first_addr = 0;        // the first agent's address; the others follow
  uint32_t count = 1;
  uint32_t first_machine_id = 0x00A00001;
  uint32_t port_offset = 0;       // added to every port bound or connected
  std::string root;               // each agent's folder: <root>/<dotted address>/
  bool silent = false;
  uint32_t report_seconds = 20;   // 108040 period
  size_t workers = 8;
  size_t file_senders = 4;        // threads sending the agents' files
  bool quiet = false;             // no line per finished task
  bool serve_always = false;      // file transfer open from the start (not only while files wait)
  std::function<void(const std::string&)> log;  // may be empty
};

// What the fleet did so far (for tests and benchmarks).
// The first machine id of the fleet of `seed` (1..4095): each seed owns a
// range of 2^20 ids.
uint32_t fleet_first_id(uint32_t seed);

struct FleetCounters {
  std::atomic<uint64_t> registered{0};       // 108041 answered 1
  std::atomic<uint64_t> register_failures{0};
  std::atomic<uint64_t> reports{0};          // 108040 answered 1
  std::atomic<uint64_t> report_failures{0};
  std::atomic<uint64_t> tasks_received{0};
  std::atomic<uint64_t> packages_fetched{0};
  std::atomic<uint64_t> fetch_failures{0};
  std::atomic<uint64_t> results_announced{0};
  std::atomic<uint64_t> results_deleted{0};
  // From a result's announcement (8190 taken) until the server deleted it
  // (8191): how long results waited to be fetched, in milliseconds.
  std::atomic<uint64_t> result_wait_total_ms{0};
  std::atomic<uint64_t> result_wait_max_ms{0};
  std::atomic<uint64_t> alerts_announced{0};  // 16007 taken by the server
  std::atomic<uint64_t> alerts_confirmed{0};  // 16001 for an own alert file
  std::atomic<uint64_t> alerts_refused{0};    // 15001 for an own alert file
};

class Fleet {
 public:
  explicit Fleet(FleetConfig config);
  ~Fleet();  // stop()
  Fleet(const Fleet&) = delete;
  Fleet& operator=(const Fleet&) = delete;

  // Opens every agent's endpoint, starts the workers and registers every
  // agent (all at once, on the workers). 0 done; -1 an endpoint could not be
  // opened (nothing stays open).
  [[nodiscard]] int start();
  // Waits until every agent's registration was answered; false at the limit.
  bool wait_registered(std::chrono::milliseconds limit);
  void stop();

  const FleetCounters& counters() const { return counters_; }
  uint32_t machine_id(uint32_t index) const { return config_.first_machine_id + index; }
  uint32_t address(uint32_t index) const { return config_.first_addr + index; }
  std::string results_dir(uint32_t index) const;
  std::string alerts_dir(uint32_t index) const;
  // Alert mode: every agent writes `per_agent` alert files (levels 1 to 3 in
  // turn) and announces them, on the fleet's workers. The number written.
  uint64_t raise_alerts(uint32_t per_agent);
  // The same in two steps, so a benchmark times the announcements and the
  // server's intake without the agents' own writes: write_alerts writes the
  // files, announce_alerts announces every file written and not announced yet.
  uint64_t write_alerts(uint32_t per_agent);
  void announce_alerts();

  struct Agent;

 private:
  struct Job {
    Agent* agent;
    uint32_t sender;
    uint32_t id;
    std::vector<uint8_t> data;
  };
  static int32_t on_message(void* context, uint32_t sender, uint32_t port, uint32_t id, uint32_t length,
                            const void* data);
  void post(Job job);
  void worker(std::stop_token st);
  void reporter(std::stop_token st);
  void handle(const Job& job);
  // The agent's file transfer runs while it has files for the server.
  bool serve_files(Agent& a);
  void stop_serving(Agent& a);
  // Ends the agent's file transfer and closes its endpoint (under qft_mutex).
  void close_file_transfer(Agent& a);
  // Counts the wait of a result file the server has deleted (fetched).
  void note_fetched(Agent& a, const std::string& path);
  void run_task(Agent& a, uint32_t sender, const std::vector<uint8_t>& data);
  void announce_alert(Agent& a, const std::vector<uint8_t>& path);
  void alert_answer(Agent& a, uint32_t id, const std::vector<uint8_t>& data);
  int32_t send_to_server(Agent& a, uint32_t id, const std::vector<uint8_t>& data);
  void report(Agent& a, uint32_t id);
  void log(const std::string& line) const;

  const FleetConfig config_;
  FleetCounters counters_;
  std::unique_ptr<FleetFileService> files_;  // before agents_: they are detached first
  std::vector<std::unique_ptr<Agent>> agents_;
  std::mutex mutex_;
  std::condition_variable_any cv_;
  std::deque<Job> jobs_;
  std::vector<Job> unannounced_;  // alert files written, not yet announced (the caller's thread)
  std::vector<std::jthread> workers_;
  std::jthread reporter_;
};

}  // namespace vr::fakeagent
