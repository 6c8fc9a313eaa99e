// The console's scheduler requests (see sched_requests.h).
#include "server/sched/sched_requests.h"

#include <cstring>

#include "common/base/bytes.h"
#include "common/proto/messages.h"

namespace vr::sched {
namespace {

ConsoleMessage result_message(uint32_t id, int result) {
  ByteWriter w(4);
  w.u32(static_cast<uint32_t>(result));
  return {id, w.take()};
}

SchedAnswer refused() {
  SchedAnswer a;
  a.status = proto::kStatusFailed;
  return a;
}

}  // namespace

std::optional<SchedCreateRequest> SchedRequests::parse_sched_create(std::span<const uint8_t> payload) {
  constexpr size_t kHead = proto::SchedEventRecord::kHeadSize;
  if (payload.size() <= kHead) return std::nullopt;
  SchedCreateRequest req;
  ByteReader r(payload.first(kHead));
  if (!proto::decode_head(r, &req.event)) return std::nullopt;
  std::span<const uint8_t> path = payload.subspan(kHead);
  if (!path.empty() && path.back() == 0) path = path.first(path.size() - 1);
  if (path.empty() || path.size() > kMaxSchedCreatePath) return std::nullopt;
  if (std::memchr(path.data(), 0, path.size()) != nullptr) return std::nullopt;
  req.path.assign(reinterpret_cast<const char*>(path.data()), path.size());
  return req;
}

SchedAnswer SchedRequests::sched_create_add(uint32_t task_id, const proto::SchedEventRecord& event) {
  const int result = scheduler_.AddScheduledEvent(task_id, event);
  ByteWriter w(8);
  w.u32(task_id);
  w.u32(static_cast<uint32_t>(result));
  SchedAnswer a;
  a.to_console.push_back({proto::kMsgSchedCreate, w.take()});
  scheduler_.wake();
  return a;
}

SchedAnswer SchedRequests::sched_delete(std::span<const uint8_t> payload) {
  if (payload.size() != 4) return refused();
  ByteReader r(payload);
  const uint32_t task_id = r.u32();
  const int result = scheduler_.DeleteScheduledEvent(task_id);
  // Only the file of an event that was there: an unknown id may name a task
  // file that a running task still uses.
  if (result != kSchedNotFound) (void)task_files_.delete_task_file(task_id);
  SchedAnswer a;
  a.to_console.push_back(result_message(proto::kMsgSchedDelete, result));
  return a;
}

SchedAnswer SchedRequests::sched_modify(uint32_t msg_id, std::span<const uint8_t> payload) {
  proto::SchedEventRecord ev;
  if (!proto::decode_sched_event(payload, &ev)) return refused();
  const int result = scheduler_.ModifyScheduledEvent(ev.task_id, ev);
  SchedAnswer a;
  a.to_console.push_back(result_message(msg_id, result));
  scheduler_.wake();
  return a;
}

int SchedRequests::sched_export(const std::string& path) { return scheduler_.ExportSchedule(path); }

SchedAnswer SchedRequests::sched_run_now(std::span<const uint8_t> payload) {
  proto::SchedEventRecord ev;
  if (!proto::decode_sched_event(payload, &ev)) return refused();
  const uint32_t source_id = ev.task_id;
  ev.flags = proto::kTaskStateRunNow;
  SchedAnswer a;
  int result = kSchedDuplicate;
  // Each id is taken and released before the table lock is taken, so this
  // request and the scheduler's pass never wait on each other's lock.
  for (int attempt = 0; attempt < 2 && result == kSchedDuplicate; ++attempt) {
    const std::optional<uint32_t> new_id = task_ids_.take_task_id();
    if (!new_id) return a;
    // An id that an event already uses keeps its task file: copying over it
    // would give that event this task's settings.
    if (scheduler_.ScheduledEventExists(*new_id) != 0) continue;
    if (!task_files_.copy_task_file(source_id, *new_id)) return a;
    result = scheduler_.AddScheduledEvent(*new_id, ev);
  }
  a.to_console.push_back(result_message(proto::kMsgSchedRunNow, result));
  a.to_console.push_back({proto::kMsgTaskStatus, {}});
  scheduler_.wake();
  return a;
}

SchedAnswer SchedRequests::sched_restart(TaskLauncher& launcher) {
  const int result = scheduler_.sched_create(launcher);
  SchedAnswer a;
  a.to_console.push_back(result_message(proto::kMsgSchedRestart, result));
  return a;
}

}  // namespace vr::sched
