// The delivery's handlers on the server's dispatcher, the result-fetch worker,
// and the server-side links (see delivery_handlers.h).
#include "server/delivery/delivery_handlers.h"

#include <sys/resource.h>

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "common/base/ipv4.h"
#include "common/base/log_throttle.h"
#include "common/base/peer_text.h"
#include "common/proto/messages.h"
#include "common/proto/payloads.h"
#include "common/qft/qft.h"
#include "server/core/handlers.h"
#include "server/core/server.h"
#include "server/delivery/result_fetch_queue.h"
#include "server/delivery/run_again.h"

namespace vr::delivery {
namespace {

using server::Message;
using server::Reply;
using server::Sender;

// An answer from `m`'s sender was refused: -1, and one line per sender a minute.
void refuse(server::Server& s, LogThrottle& refusals, const Message& m, Reply& r, const char* why) {
  uint32_t held = 0;
  if (refusals.allow(m.sender, &held)) {
    s.log("VRSERVER: task answer " + std::to_string(m.id) + " from " + format_ipv4(m.sender) + " refused: " + why +
          (held > 0 ? " (" + std::to_string(held) + " more refused since the last line)" : std::string()));
  }
  r.answer(proto::kStatusFailed);
}

void answer(server::Server& s, LogThrottle& refusals, const Message& m, Reply& r, int32_t status) {
  if (const char* why = refusal_reason(status)) {
    refuse(s, refusals, m, r, why);
  } else if (status != kNoAnswer) {
    r.answer(status);
  }
}

// Fetches an announced result file into its results folder, tells the agent
// it may delete its copy when the fetch succeeded, and tells the console where
// the file is (whatever the fetch gave, as the console expects the notice).
void ResultFetchThread(server::Server& s, const ResultFetch& f, std::stop_token st) {
  auto fetch = [&] {
    return server::fetch_file(s, f.agent_addr, f.remote_path, f.local_path, st, server::FetchKind::kTaskResult);
  };
  int32_t rc = fetch();
  if (rc == kQftNoLocalFile) {
    // The template's results folder is made with its first result (the file
    // cannot be created before anything is asked of the agent).
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(f.local_path).parent_path(), ec);
    rc = fetch();
  }
  if (rc == 0) {
    const auto path = proto::encode_path(f.remote_path);
    (void)QcommSendWait(s.endpoint(), f.agent_addr, proto::kAgentPort, proto::kMsgDeleteResultFile,
                        static_cast<uint32_t>(path.size()), path.data());
  } else {
    s.log("VRSERVER: result file \"" + printable_text(f.remote_path) + "\" from " + format_ipv4(f.agent_addr) +
          " cannot be fetched (" + std::to_string(rc) + ")");
  }
  proto::ResultFileNotice notice{f.task_id, f.machine_id, f.local_path};
  s.relay_task_notice(proto::kMsgTaskResultReady, proto::encode_result_file_notice(notice), f.machine_id);
}

}  // namespace

void install_delivery_handlers(server::Server& s, DeliveryService& d) {
  AgentAnswers& a = d.answers();
  const auto machine = Sender::kRegistered;
  // The dispatcher lets only registered machines send these; each answer must
  // name the sender's own machine and a task sent to it (agent_answers.h).
  auto refusals = s.sender_log_throttle("task messages");
  const std::pair<uint32_t, int32_t (AgentAnswers::*)(uint32_t, std::span<const uint8_t>)> simple[] = {
      {proto::kMsgTaskPackageTaken, &AgentAnswers::package_taken},
      {proto::kMsgTaskNotSentToClient, &AgentAnswers::task_not_sent},
      {proto::kMsgTaskSentToClient, &AgentAnswers::task_sent},
      {proto::kMsgTaskStarted, &AgentAnswers::task_started},
      {proto::kMsgTaskFailedClientBusy, &AgentAnswers::client_busy},
      {proto::kMsgTaskRoutedRunning, &AgentAnswers::routed_running},
      {proto::kMsgTaskProgressForward, &AgentAnswers::client_id_forward},
  };
  for (const auto& [id, fn] : simple) {
    s.set_handler(id, machine, [&s, &a, refusals, fn = fn](const Message& m, Reply& r) {
      answer(s, *refusals, m, r, (a.*fn)(s.registered_machine(m.sender), m.data));
    });
  }
  for (uint32_t id : {proto::kMsgStopTask, proto::kMsgQueryTaskStatus}) {
    s.set_handler(id, Sender::kConsole, [&s, &a, refusals](const Message& m, Reply& r) {
      answer(s, *refusals, m, r, a.forward_to_agent(m.id, m.data));
    });
  }
  // 9065: answered with the outcome, so the work (a file copy and a local
  // launch) is done before the answer.
  s.set_handler(proto::kMsgRunTaskAgain, Sender::kConsole, [&s, &d](const Message& m, Reply& r) {
    const int32_t status = RunTaskAgain(d.context(), d.launcher(), s.task_ids(), m.data);
    if (status != proto::kStatusOk) s.log("VRSERVER: a task cannot be run again");
    r.answer(status);
  });
  rlimit files{};
  const uint64_t limit = ::getrlimit(RLIMIT_NOFILE, &files) == 0 ? files.rlim_cur : 1024;
  auto fetches = std::make_shared<ResultFetchQueue>(
      s.workers(), [&s](const ResultFetch& f, std::stop_token st) { ResultFetchThread(s, f, st); },
      [&s](const std::string& line) { s.log(line); }, ResultFetchQueue::kWorkers,
      ResultFetchQueue::max_workers_for_limit(limit));
  for (uint32_t id : {proto::kMsgTaskResultReady, proto::kMsgTaskResultReadyErrors}) {
    s.set_handler(id, machine, [&s, &a, refusals, fetches](const Message& m, Reply& r) {
      ResultFetch fetch;
      const int32_t status = a.result_ready(m.id, m.sender, s.registered_machine(m.sender), m.data, &fetch);
      if (const char* why = refusal_reason(status)) {
        refuse(s, *refusals, m, r, why);
        return;
      }
      // A notice that cannot be read is answered 1 and ignored.
      r.answer(proto::kStatusOk);
      if (status == proto::kStatusOk) fetches->push(std::move(fetch));
    });
  }
}

DeliveryContext server_delivery_context(server::Server& s, tasks::ActiveTaskTable& table,
                                        sched::ConsoleNotifier& console, AgentLink& agents) {
  DeliveryContext c;
  c.pending_dir = s.paths().pending_tasks_dir;
  c.results_dir = s.paths().results_dir;
  c.queue_file = s.paths().queue_file;
  c.clock = &s.clock();
  c.machines = &s.machines();
  c.active_tasks = &table;
  c.console = &console;
  c.agents = &agents;
  return c;
}

void ServerConsoleLink::send_to_console(uint32_t msg_id, std::vector<uint8_t> data) {
  send_machine_notice(0, msg_id, std::move(data));
}

void ServerConsoleLink::send_machine_notice(uint32_t machine_id, uint32_t msg_id, std::vector<uint8_t> data) {
  // A launch's 8960 comes from the scheduler's thread and goes before the
  // scheduler's own 9090 about the same event, which is sent at once.
  if (msg_id == proto::kMsgTaskLaunched) {
    (void)s_.send_to_console(msg_id, data);
    return;
  }
  s_.relay_task_notice(msg_id, std::move(data), machine_id);
}

QcommAgentLink::QcommAgentLink(std::function<QcommHandle()> endpoint, size_t threads, size_t max_queued,
                               size_t sender_share)
    : endpoint_(std::move(endpoint)), thread_count_(threads), max_queued_(max_queued), sender_share_(sender_share) {}

bool QcommAgentLink::start() {
  std::lock_guard lock(mutex_);
  if (!threads_.empty()) return false;
  try {
    for (size_t i = 0; i < thread_count_; ++i) {
      threads_.emplace_back([this](std::stop_token st) { sender(st); });
    }
  } catch (const std::system_error&) {
    for (auto& t : threads_) t.request_stop();
    cv_.notify_all();
    threads_.clear();  // joins
    return false;
  }
  return true;
}

QcommAgentLink::~QcommAgentLink() { stop(); }

void QcommAgentLink::stop() {
  std::vector<std::jthread> threads;
  {
    std::lock_guard lock(mutex_);
    threads.swap(threads_);
    jobs_.clear();
    per_sender_.clear();
  }
  for (auto& t : threads) t.request_stop();
  cv_.notify_all();
  threads.clear();  // joins
}

void QcommAgentLink::post(uint32_t addr, uint32_t port, uint32_t id, std::span<const uint8_t> data) {
  (void)post_for(0, addr, port, id, data);
}

bool QcommAgentLink::post_for(uint32_t sender, uint32_t addr, uint32_t port, uint32_t id,
                              std::span<const uint8_t> data) {
  {
    std::lock_guard lock(mutex_);
    if (threads_.empty() || jobs_.size() >= max_queued_) return false;
    if (sender != 0) {
      size_t& mine = per_sender_[sender];
      if (mine >= sender_share_) return false;
      ++mine;
    }
    jobs_.push_back(Job{addr, port, id, std::vector<uint8_t>(data.begin(), data.end()), sender});
  }
  cv_.notify_one();
  return true;
}

void QcommAgentLink::sender(std::stop_token st) {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      if (!cv_.wait(lock, st, [this] { return !jobs_.empty(); })) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
      if (job.sender != 0) {
        const auto it = per_sender_.find(job.sender);
        if (it != per_sender_.end() && --it->second == 0) per_sender_.erase(it);
      }
    }
    const QcommHandle ep = endpoint_();
    if (ep == nullptr || job.addr == 0) continue;
    // The endpoint's send time-out bounds the wait; the result is not used.
    (void)QcommSendWait(ep, job.addr, job.port, job.id, static_cast<uint32_t>(job.data.size()),
                        job.data.empty() ? nullptr : job.data.data());
  }
}

}  // namespace vr::delivery
