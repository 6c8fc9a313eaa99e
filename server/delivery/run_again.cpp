// Running a task again on one machine (see run_again.h).
#include "server/delivery/run_again.h"

#include <filesystem>
#include <system_error>

#include "common/proto/messages.h"
#include "common/proto/payloads.h"
#include "common/proto/task_records.h"
#include "server/delivery/task_files.h"
#include "server/register/machine_register.h"
#include "server/sched/sched_time.h"
#include "server/tasks/active_tasks.h"

namespace vr::delivery {
namespace {

// A text as its fixed field holds it: at most field - 1 bytes, then a NUL.
std::string field_text(const std::string& text, size_t field) {
  return text.size() < field ? text : text.substr(0, field - 1);
}

void remove_copy(const DeliveryContext& ctx, uint32_t task_id) {
  std::error_code ec;
  std::filesystem::remove(task_file_path(ctx.pending_dir, task_id), ec);
}

}  // namespace

int32_t RunTaskAgain(const DeliveryContext& ctx, TaskDelivery& launcher, sched::TaskIdSource& task_ids,
                     std::span<const uint8_t> payload) {
  proto::RunTaskAgain req;
  if (!proto::decode_run_task_again(payload, &req)) return proto::kStatusFailed;
  // A machine the register no longer holds would be skipped by the launch:
  // nothing would run, so the request fails before it takes an id.
  if (!ctx.machines->FindMachineById(req.machine_id)) return proto::kStatusFailed;
  const std::optional<uint32_t> new_id = task_ids.take_task_id();
  if (!new_id) return proto::kStatusFailed;

  if (MakeSingleTargetTaskFile(ctx.pending_dir, req.task_id, *new_id, req.machine_id, *ctx.machines) != 1) {
    remove_copy(ctx, *new_id);
    return proto::kStatusFailed;
  }

  proto::SchedEventRecord event;
  const std::optional<sched::SchedDate> now = sched::sched_date_of(ctx.clock->now());
  if (now) {
    event.day = now->day;
    event.month = now->month;
    event.year = now->year;
    event.second = now->second;
    event.minute = now->minute;
    event.hour = now->hour;
  }
  event.kind = 0;  // immediate
  event.flags = proto::kTaskStateRunNow;
  event.name = field_text(req.name, proto::SchedEventRecord::kNameSize);
  event.description = field_text(req.text, proto::SchedEventRecord::kDescriptionSize);
  event.task_id = *new_id;

  const bool launched = launcher.SendPendingTask(*new_id, event) == 0;
  // The launch adds nothing for a machine marked deleted, or for one that
  // already waits for the same template: then the task did not run again.
  if (!launched || ctx.active_tasks->GetActiveTaskEndTime(*new_id, req.machine_id) < 0) {
    remove_copy(ctx, *new_id);
    return proto::kStatusFailed;
  }
  return proto::kStatusOk;
}

}  // namespace vr::delivery
