// The schedule (9010-9070) and the running tasks (8181, 8912-8918): the
// scheduler and the running-task table do the work; this file takes the
// messages in, fetches the files they name and sends the console its replies.
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include "common/base/file_util.h"
#include "common/base/ipv4.h"
#include "common/base/peer_text.h"
#include "common/proto/messages.h"
#include "common/proto/payloads.h"
#include "server/core/handlers.h"
#include "server/core/server.h"
#include "server/sched/pending_task_files.h"
#include "server/sched/sched_requests.h"
#include "server/sched/scheduler.h"
#include "server/tasks/active_task_requests.h"
#include "server/tasks/active_tasks.h"

namespace vr::server {
namespace {

void answer_and_notify(Server& s, Reply& r, const sched::SchedAnswer& a) {
  r.answer(a.status);
  for (const auto& m : a.to_console) (void)s.send_to_console(m.id, m.data);
}

// 9010: a new task id, the console's task file fetched into "Pending Tasks" under
// it, then the event added; the console gets 9010 {task id, result}. A task file
// that cannot be fetched adds no event; the result is then the transfer's code.
void on_sched_create(Server& s, const Message& m, Reply& r) {
  auto req = sched::SchedRequests::parse_sched_create(m.data);
  if (!req) {
    r.answer(proto::kStatusFailed);
    return;
  }
  const auto id = s.task_ids().take_task_id();
  if (!id) {
    r.answer(proto::kStatusFailed);
    return;
  }
  r.answer(proto::kStatusOk);
  const uint32_t console = m.sender;
  const uint32_t task_id = *id;
  const bool started = s.workers().start("AddScheduledTaskThread", [&s, console, task_id, req = *req](std::stop_token st) {
    const int32_t rc = fetch_file(s, console, req.path, s.task_files().task_file_path(task_id), st, FetchKind::kTemplate);
    if (rc != 0) {
      s.log("VRSERVER: task file \"" + printable_text(req.path) + "\" of a new scheduled task cannot be fetched (" +
            std::to_string(rc) + ")");
      const uint32_t words[2] = {task_id, static_cast<uint32_t>(rc)};
      (void)s.send_to_console(proto::kMsgSchedCreate, proto::encode_u32s(words));
      return;
    }
    const sched::SchedAnswer a = s.sched_requests().sched_create_add(task_id, req.event);
    for (const auto& msg : a.to_console) (void)s.send_to_console(msg.id, msg.data);
  });
  if (!started) s.log("VRSERVER: the new scheduled task cannot be added now");
}

// 8181: the running tasks written for the console and sent as a file reply,
// repeated up to 10 times 100 ms apart until the console's loop took it. The
// repeats run on a worker: ten sends to a console that never takes them would
// otherwise hold the dispatcher, and every agent's message, for ten send
// time-outs.
void on_active_tasks(Server& s, Reply& r) {
  r.answer(proto::kStatusOk);
  // Written in the server's folder: the self-check at start looks for it there.
  const std::string path = path_join(s.paths().home, tasks::kActiveTasksConsoleFile);
  if (tasks::write_active_tasks_for_console(s.active_tasks(), path) != 0) {
    s.log("VRSERVER: cannot write " + path);
    return;
  }
  const bool started = s.workers().start("ActiveTasksReplyThread", [&s, path](std::stop_token st) {
    for (int attempt = 0; attempt < 10 && !s.stop_flag() && !st.stop_requested(); ++attempt) {
      const int32_t rc = send_file_reply(s, proto::kMsgGetActiveTasks, path);
      if (rc == QCOMM_RELEASED_WAIT || rc == kFileReplyNotPacked) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  if (!started) s.log("VRSERVER: the running tasks cannot be sent now");
}

// 8918: the console's deletion list fetched into "Temp", the listed running
// tasks removed, 8918 with the number removed to the console.
void on_delete_selected(Server& s, const Message& m, Reply& r) {
  r.answer(proto::kStatusOk);
  const std::string remote = path_field(m.data.data(), m.data.size(), proto::kMaxPathChars);
  const uint32_t console = m.sender;
  const bool started = s.workers().start("DeleteTasksThread", [&s, console, remote](std::stop_token st) {
    const auto base = peer_file_base_name(remote);
    const std::string local = base ? path_join(s.paths().temp_dir, *base) : std::string();
    std::vector<uint8_t> reply = proto::encode_u32(0);
    if (base && fetch_file(s, console, remote, local, st, FetchKind::kConsoleFile) == 0) {
      if (auto text = read_text_file(local, 16u << 20)) reply = tasks::delete_listed_tasks(s.active_tasks(), *text);
    } else {
      s.log("VRSERVER: task deletion list \"" + printable_text(remote) + "\" cannot be fetched");
    }
    (void)s.send_to_console(proto::kMsgDeleteSelectedTasks, reply);
  });
  if (!started) s.log("VRSERVER: the task deletion cannot be started now");
}

}  // namespace

void install_task_handlers(Server& s) {
  const auto console = Sender::kConsole;
  s.set_handler(proto::kMsgSchedCreate, console, [&s](const Message& m, Reply& r) { on_sched_create(s, m, r); });
  s.set_handler(proto::kMsgSchedDelete, console, [&s](const Message& m, Reply& r) {
    answer_and_notify(s, r, s.sched_requests().sched_delete(m.data));
  });
  for (uint32_t id : {proto::kMsgSchedRename, proto::kMsgSchedProperties}) {
    s.set_handler(id, console, [&s](const Message& m, Reply& r) {
      answer_and_notify(s, r, s.sched_requests().sched_modify(m.id, m.data));
    });
  }
  s.set_handler(proto::kMsgSchedEnum, console, [&s](const Message& m, Reply& r) {
    r.answer(proto::kStatusOk);
    const std::string path = path_join(s.paths().temp_dir, "scheduler.dat");
    if (s.sched_requests().sched_export(path) != 0) {
      s.log("VRSERVER: cannot write " + path);
      return;
    }
    (void)send_file_reply(s, m.id, path);
  });
  s.set_handler(proto::kMsgSchedRunNow, console, [&s](const Message& m, Reply& r) {
    answer_and_notify(s, r, s.sched_requests().sched_run_now(m.data));
  });
  s.set_handler(proto::kMsgSchedRestart, Sender::kConsole, [&s](const Message&, Reply& r) {
    if (s.task_launcher() == nullptr) {
      s.log("VRSERVER: no task delivery: the scheduler cannot be started");
      r.answer(proto::kStatusFailed);
      return;
    }
    answer_and_notify(s, r, s.sched_requests().sched_restart(*s.task_launcher()));
  });
  s.set_handler(proto::kMsgGetActiveTasks, console, [&s](const Message&, Reply& r) { on_active_tasks(s, r); });
  s.set_handler(proto::kMsgMarkActiveTasks, console, [&s](const Message& m, Reply& r) {
    r.answer(tasks::mark_active_tasks(s.active_tasks(), m.data));
  });
  s.set_handler(proto::kMsgRemoveActiveTask, console, [&s](const Message& m, Reply&) {
    // No status answer.
    (void)tasks::remove_active_task(s.active_tasks(), m.data);
  });
  for (uint32_t id : {proto::kMsgDeleteRunningTasks, proto::kMsgDeleteFinishedTasks, proto::kMsgDeleteFailedTasks}) {
    s.set_handler(id, console, [&s](const Message& m, Reply& r) {
      r.answer(tasks::remove_active_tasks_of_kind(s.active_tasks(), m.id));
    });
  }
  s.set_handler(proto::kMsgDeleteSelectedTasks, console,
                [&s](const Message& m, Reply& r) { on_delete_selected(s, m, r); });
  s.set_handler(proto::kMsgExportTaskCount, console, [&s](const Message&, Reply& r) {
    r.answer(static_cast<int32_t>(s.scheduler().events().size() + s.active_tasks().records().size()));
  });
}

}  // namespace vr::server
