// The task intake: 8000 into AgentTaskTable, the intake thread that fetches
// packages and hands tasks over, and the executor threads.
#include "agent/tasks/task_intake.h"

#include <sys/stat.h>

#include <condition_variable>
#include <cstdio>
#include <system_error>

#include "agent/tasks/notifier.h"
#include "agent/tasks/task_format.h"
#include "agent/tasks/task_link.h"
#include "agent/tasks/task_router.h"
#include "agent/tasks/task_header.h"
#include "common/base/bytes.h"
#include "common/base/file_util.h"
#include "common/base/ipv4.h"
#include "common/ini/ini_tree.h"
#include "common/packed/packed_file.h"
#include "common/port/log_file.h"
#include "common/proto/messages.h"
#include "common/proto/payloads.h"

namespace vr::agent::tasks {
namespace {

// Waits `ms` or until `stop` is requested.
void nap(std::stop_token stop, uint32_t ms) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  cv.wait_for(lock, stop, std::chrono::milliseconds(ms), [] { return false; });
}

}  // namespace

TaskIntake::TaskIntake(TaskEnv env, std::function<uint32_t()> own_machine_id, IntakeConfig config)
    : env_(std::move(env)),
      own_machine_id_(std::move(own_machine_id)),
      config_(config),
      own_address_(kLoopback) {
  // Result files name the machine by the address the server sees, which the
  // last 8000 told.
  if (!env_.own_address) env_.own_address = [this] { return own_address_.load(); };
}

TaskIntake::~TaskIntake() { Stop(); }

int TaskIntake::Start() {
  if (intake_thread_.joinable()) return -1;
  executor_stop_ = std::stop_source();
  try {
    intake_thread_ = std::jthread([this](std::stop_token st) { intake_loop(st); });
  } catch (const std::system_error&) {
    return -1;
  }
  return 0;
}

void TaskIntake::Stop() {
  if (intake_thread_.joinable()) {
    intake_thread_.request_stop();
    intake_thread_.join();
  }
  executor_stop_.request_stop();
  reap_executors(true);
  table_.clear();
}

std::optional<int32_t> TaskIntake::on_task_exec(uint32_t sender_addr, uint32_t sender_port,
                                                std::span<const uint8_t> data) {
  log_fmt(env_.log, "VRAGENT: message MSG_TASKEXEC received from server...\n");
  proto::TaskExec m;
  if (!proto::decode_task_exec(data, &m) || m.package_path.empty() ||
      m.package_path.size() >= TaskEntry::kMaxPath) {
    log_fmt(env_.log, "VRAGENT: task message of %zu bytes was not stored", data.size());
    return std::nullopt;
  }
  TaskEntry entry;
  entry.path = m.package_path;
  entry.machine_id = own_machine_id_ ? own_machine_id_() : 0;
  entry.sender_addr = sender_addr;
  entry.sender_port = sender_port;
  entry.task_id = m.task_id;
  size_t slot = 0;
  switch (table_.add(entry, &slot)) {
    case StoreResult::kDuplicate:
      log_fmt(env_.log, "VRAGENT: same task received. was not stored [%d]", static_cast<int>(m.task_id));
      return std::nullopt;
    case StoreResult::kFull:
      log_fmt(env_.log, "VRAGENT: task failed to be stored. current_add = %d",
              static_cast<int>(table_.take_position()));
      return 0;
    case StoreResult::kStored:
      break;
  }
  own_address_ = m.machine_ipv4;
  log_fmt(env_.log, "VRAGENT: storing task, current add = %d", static_cast<int>(slot));
  wake_intake();
  return 1;
}

void TaskIntake::show_end_message_for_result(uint32_t task_id, const std::string& result_path) {
  uint32_t machine_id = 0;
  if (env_.notifier == nullptr || !proto::machine_id_from_result_path(result_path, &machine_id)) {
    return;
  }
  char name[32];
  std::snprintf(name, sizeof name, "%08x%08x.tsk", task_id, machine_id);
  const uint32_t folders = folder_counter_.load();
  for (uint32_t i = 0; i < folders; ++i) {
    const std::string file = path_join(path_join(env_.temp_folder, format("Task%04u", i)), name);
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) continue;
    if (auto task = IniTreeDb::Load(file)) {
      if (auto text = end_message(*task)) env_.notifier->show(NoticeKind::kInformation, *text);
    }
    return;
  }
}

void TaskIntake::intake_loop(std::stop_token stop) {
  while (!stop.stop_requested()) {
    intake_step(stop);
    reap_executors(false);
    if (table_.count() > 0) {
      nap(stop, config_.pass_pause_ms);
      continue;
    }
    std::unique_lock lock(wake_mu_);
    wake_cv_.wait(lock, stop, [this] { return wake_; });
    wake_ = false;
  }
}

void TaskIntake::wake_intake() {
  {
    std::lock_guard lock(wake_mu_);
    wake_ = true;
  }
  wake_cv_.notify_all();
}

void TaskIntake::intake_step(std::stop_token stop) {
  size_t position = 0;
  const auto found = table_.peek(&position);
  if (found) {
    TaskEntry entry = *found;
    if (entry.tries > 0) {
      log_fmt(env_.log, "VRAGENT: process task [%d] with fileleng=[%d], and file=[%s]\n",
              static_cast<int>(entry.task_id), static_cast<int>(entry.path.size()), entry.path.c_str());
    }
    const std::string remote_name(base_name(entry.path));
    if (!is_safe_base_name(remote_name)) {
      log_fmt(env_.log, "VRAGENT: task [%d] names no package file [%s]", static_cast<int>(entry.task_id),
              entry.path.c_str());
      table_.remove(position, entry.task_id);
    } else {
      const std::string package =
          path_join(env_.temp_folder, format("%04u_%s", package_counter_++, remote_name.c_str()));
      const int32_t rc = env_.link->fetch_file(entry.sender_addr, entry.path, package, stop);
      if (rc == 0) {
        log_fmt(env_.log, "VRAGENT: task_hanlder requests 2 svr 2 delete xip file [%s]\n",
                entry.path.c_str());
        const std::span<const uint8_t> remote(reinterpret_cast<const uint8_t*>(entry.path.data()),
                                              entry.path.size());
        (void)env_.link->send_server(proto::kMsgDeletePackageFile, remote);
        log_fmt(env_.log, "VRAGENT: create [%s] temp file name...\n", package.c_str());
        ByteWriter w;
        w.u32(1);
        w.u32(entry.task_id);
        w.u32(entry.machine_id);
        const int32_t sent = env_.link->send_server(proto::kMsgTaskPackageTaken, w.take());
        log_fmt(env_.log, "VRAGENT: sent msg res [%d] to server:%d.\n", sent,
                static_cast<int>(proto::kMsgTaskPackageTaken));
        const uint32_t folder = folder_counter_++;
        auto done = std::make_shared<std::atomic<bool>>(false);
        try {
          std::lock_guard lock(executors_mu_);
          executors_.push_back(Executor{
              std::jthread([this, entry, package, folder, done, st = executor_stop_.get_token()] {
                run_executor(entry, package, folder, st);
                done->store(true);
                wake_intake();  // to be joined
              }),
              done});
        } catch (const std::system_error&) {
          log_fmt(env_.log, "VRAGENT: task executor for task [%d] could not be started",
                  static_cast<int>(entry.task_id));
        }
        entry.tries = 2;
      } else {
        log_fmt(env_.log, "VRAGENT: rez_qft errorare = %d\n", rc);
        entry.tries += 1;
        table_.set_tries(position, entry.task_id, entry.tries);
      }
      if (entry.tries > 1) table_.remove(position, entry.task_id);
    }
  }
  table_.advance();
}

void TaskIntake::run_executor(TaskEntry entry, std::string package, uint32_t folder_number,
                              std::stop_token stop) {
  log_fmt(env_.log, "VRAGENT: task executor thread started...\n");
  const std::string folder = path_join(env_.temp_folder, format("Task%04u", folder_number));
  log_fmt(env_.log, "VRAGENT: create temp dir [%s]...", folder.c_str());
  int result = kExecNotRun;
  std::vector<PackedMemberInfo> members;
  const bool made = ::mkdir(folder.c_str(), 0755) == 0 || errno == EEXIST;
  // The task file is the package's first member ("%08x%08x.tsk").
  const bool listed = made && PackageList(package, &members) == 1 && !members.empty() &&
                      members.front().header.name.ends_with(".tsk");
  const int unpacked = listed ? UnpackTaskPackage(package, folder) : 0;
  if (unpacked == kPackageTooLarge) {
    log_fmt(env_.log, "VRAGENT: package [%s] would unpack beyond %llu MiB or the free space; refused",
            package.c_str(), static_cast<unsigned long long>(kPackageMaxUnpackedBytes >> 20));
  } else if (unpacked == 1) {
    const std::string task_file = path_join(folder, members.front().header.name);
    log_fmt(env_.log, "VRAGENT: before executing: c_unziped_task_file =%s , c_local_temp_dir = %s",
            task_file.c_str(), folder.c_str());
    result = ExecuteTaskFile(env_, folder, entry, task_file, stop);
  } else {
    log_fmt(env_.log, "VRAGENT: package [%s] holds no task file", package.c_str());
  }
  if (result == kExecDone) {
    log_fmt(env_.log, "VRAGENT: task successfuly launched...\n");
  } else {
    log_fmt(env_.log, "VRAGENT: task failed to be executed...\n");
  }
  log_fmt(env_.log, "VRAGENT: task executor thread closed...\n");
}

void TaskIntake::reap_executors(bool all) {
  std::list<Executor> finished;
  {
    std::lock_guard lock(executors_mu_);
    for (auto it = executors_.begin(); it != executors_.end();) {
      if (all || it->done->load()) {
        auto next = std::next(it);
        finished.splice(finished.end(), executors_, it);
        it = next;
      } else {
        ++it;
      }
    }
  }
  // Joined outside the lock (the jthreads' destructors join).
  finished.clear();
}

}  // namespace vr::agent::tasks
