// Routing rounds: probe, start the program from the products database, deliver.
#include "agent/tasks/task_router.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "agent/products/products_db.h"
#include "agent/tasks/notifier.h"
#include "agent/tasks/program_runner.h"
#include "agent/tasks/task_format.h"
#include "agent/tasks/task_link.h"
#include "common/base/bytes.h"
#include "common/port/log_file.h"
#include "common/proto/messages.h"

namespace vr::agent::tasks {
namespace {

// Hands a task to another program on this machine and tells the server how that went. route_task
// probes the program's port round by round; an answer of 0 or 1 leads to the delivery and ends the
// routing, while silence in the first round makes it look up and start the program. The waits go
// through pause_for, whose false result ends the routing early because the agent stops.
constexpr size_t kRoutedPathMax = 2044;  // characters of the task file path sent

// Builds the 8-byte body shared by the routing notices to the server: task id first, then machine
// id.
std::vector<uint8_t> task_pair(const TaskEntry& e) {
  ByteWriter w;
  w.u32(e.task_id);
  w.u32(e.machine_id);
  return w.take();
}

}  // namespace

bool pause_for(const TaskEnv& env, uint32_t ms, std::stop_token stop) {
  if (stop.stop_requested()) return false;
  // A sleep supplied by the environment is not woken by the stop token, so the token is checked
  // again afterwards.
  if (env.sleep) return env.sleep(ms) && !stop.stop_requested();
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  // The predicate stays false, so a spurious wake-up does not shorten the pause; the time running
  // out or a stop request ends it.
  cv.wait_for(lock, stop, std::chrono::milliseconds(ms), [] { return false; });
  return !stop.stop_requested();
}

// With routing_rounds at 0 nothing is probed and the task counts as not run.
int route_task(const TaskEnv& env, const IniTreeDb& task, const TaskHeader& spec,
               const TaskEntry& entry, const std::string& task_file, std::stop_token stop) {
  log_fmt(env.log, "VRAGENT: this message must be routed...\n");
  const auto pair = task_pair(entry);
  for (uint32_t round = 0; round < env.routing_rounds; ++round) {
    const int32_t probe = env.link->send_local(spec.qcomm_id, kMsgRoutedProbe, {});
    if (probe == 0 || probe == 1) {
      if (env.notifier != nullptr) {
        if (auto text = start_message(task)) env.notifier->show(NoticeKind::kWarning, *text);
      }
      log_fmt(env.log, "VRAGENT: Sending message to client...,ptsk_rtask->task_id=%x, msg=%x",
              entry.task_id, proto::kMsgTaskExec);
      ByteWriter w;
      w.u32(entry.task_id);
      // Cuts an overlong path so that the message stays bounded: 4 bytes of id, at most 2044 of
      // path and the closing NUL make 2049 at most.
      const std::string path = task_file.substr(0, kRoutedPathMax);
      w.bytes(path.data(), path.size());
      w.u8(0);
      const auto data = w.take();
      // The answer chooses the notice to the server, and no further round follows, so one call
      // does not deliver the task twice.
      const int32_t answer = env.link->send_local(spec.qcomm_id, proto::kMsgTaskExec, data);
      if (answer == 3) {
        (void)env.link->send_server(proto::kMsgTaskSentToClient, pair);
        log_fmt(env.log, "VRAGENT: sent TASKSENTTOCLIENT pt server, cu %x %x", entry.task_id,
                entry.machine_id);
      } else if (answer == 1) {
        (void)env.link->send_server(proto::kMsgTaskFailedClientBusy, pair);
        log_fmt(env.log, "VRAGENT: sent MSG_TASKFAILED_CLIENTBUSY pt server, cu %x %x", entry.task_id,
                entry.machine_id);
      }
      return kExecDone;
    }
    if (probe == -8) {
      // Limits the look-up and the launch to one per call; later rounds just probe again, so a
      // slowly starting program is not launched a second time.
      if (round == 0) {
        log_fmt(env.log, "VRAGENT: entering route with MAXRETRY = %d and i = %d", 2, static_cast<int>(round));
        if (env.products == nullptr || !env.products->loaded()) return kExecDone;
        if (auto image = env.products->FindProgramForPort(spec.qcomm_id)) {
          log_fmt(env.log, "VRAGENT: launching program [%s]...", image->c_str());
          const int started = env.start_program ? env.start_program({*image, "/qcomm"})
                                                : start_program({*image, "/qcomm"});
          if (started != 0) {
            (void)env.link->send_wait_server(proto::kMsgTaskNotSentToClient, pair);
            log_fmt(env.log, "VRAGENT: create process failed. Send TASKNOTSENTTOCLIENT pt server, cu %x %x",
                    entry.task_id, entry.machine_id);
          }
          log_fmt(env.log, "VRAGENT: q_process_run returned: %d. Sleeping 6 secs...", started);
          // This pause comes on top of the one that closes the round, so a launched program has
          // both before the second probe.
          if (!pause_for(env, env.routing_start_pause_ms, stop)) return kExecNotRun;
        } else {
          (void)env.link->send_wait_server(proto::kMsgTaskRoutedRunning, pair);
        }
      }
    } else if (probe == 2) {
      log_fmt(env.log, "VRAGENT: errror sending messages to LOCALMACHINE");
    } else {
      log_fmt(env.log, "VRAGENT: qcomm communication error %d %x.", probe, static_cast<uint32_t>(probe));
    }
    // Also runs after the last round, so giving up comes one pause after the final probe.
    if (!pause_for(env, env.routing_round_pause_ms, stop)) return kExecNotRun;
  }
  log_fmt(env.log, "VRAGENT: task %x for qcommid [%d] could not be routed", entry.task_id,
          static_cast<int>(spec.qcomm_id));
  return kExecNotRun;
}

}  // namespace vr::agent::tasks
