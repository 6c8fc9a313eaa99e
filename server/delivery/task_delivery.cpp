// The task launcher (see task_delivery.h): the launch loop over the task's
// explicit machines and groups, and the per-machine step that makes the
// per-machine copy, its package, the running-task record and the notice.
#include "server/delivery/task_delivery.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/base/file_util.h"
#include "common/base/ipv4.h"
#include "common/ini/ini_text.h"
#include "common/ini/ini_tree.h"
#include "common/packed/packed_file.h"
#include "common/proto/messages.h"
#include "common/strings/string_table.h"
#include "server/delivery/task_files.h"
#include "server/register/machine_register.h"
#include "server/tasks/active_tasks.h"

namespace vr::delivery {
namespace {

constexpr uint32_t kTargetsTextId = 40007;  // "Target(s)"
constexpr int32_t kOfflineCountdown = -10;

std::string list_key(int index) {
  char key[16];
  std::snprintf(key, sizeof(key), "%04d", index);
  return key;
}

std::string machine_id_text(uint32_t id) {
  char text[16];
  std::snprintf(text, sizeof(text), "%08X", id);
  return text;
}

bool read_qcomm_id(const IniTreeDb& task, uint32_t* out) {
  int32_t v = 0;
  if (task.GetValue("LocalData", "qCommID", v, "%d") != 1) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

std::string read_template(const IniTreeDb& task) {
  std::string t;
  if (task.GetValue("Task", "Template", t) != 1) return {};
  if (t.size() > kMaxTemplateChars) t.resize(kMaxTemplateChars);
  return t;
}

// The text every per-machine copy starts from: the task file without its
// target lists (Destination, Target_Groups, Executed_Machines). The agent runs
// its own copy and never reads them, and a copy that carried them would make a
// task to N machines write N copies of a list of N machines. Empty when the
// text cannot be had.
std::string machine_copy_base(const IniTreeDb& task) {
  auto base = IniTreeDb::FromText(task.Path(), task.Text());
  if (!base) return {};
  for (const char* section : {kDestinationSection, kTargetGroupsSection, kExecutedMachinesSection}) {
    (void)base->DeleteSection(section);
  }
  return base->Text();
}

// The per-machine copy of the task file: the launch's base text with the
// machine's identity, written to `copy_path`; its text in `*text`. Null when
// the copy cannot be made or written. The copy is not flushed to disk: a crash
// loses the notices that would name it (they live in memory until the server
// stops), so a flush per machine would buy nothing and cost most of a launch to
// thousands of machines.
std::unique_ptr<IniTreeDb> write_machine_copy(const std::string& base_text, const std::string& copy_path,
                                              const std::optional<server::MachineRecord>& rec, uint32_t machine_id,
                                              std::string* text) {
  auto copy = IniTreeDb::FromText(copy_path, base_text);
  if (!copy) return nullptr;
  (void)copy->SetValue("Task", "Machine_ip", format_ipv4(rec ? rec->ipv4 : 0));
  (void)copy->SetValue("Task", "Machine_id", machine_id, "%08X");
  (void)copy->SetValue("Task", "Machine_name", rec ? rec->name : std::string());
  *text = copy->Text();
  if (!replace_file(copy_path, *text)) return nullptr;
  return copy;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The key lines of one section by name, read in one walk, for the launch's
// numbered lists ("0000", "0001", ...): each key is then found at once, where
// a read through the tree walks the section again for every key (a task to
// 20,000 machines would walk 200 million lines). The first line of a name
// counts, as in the tree's own reads.
class NumberedList {
 public:
  NumberedList(const IniTreeDb& file, std::string_view section) : file_(file), section_(section) {
    for (auto& k : file.SectionKeys(section)) values_.emplace(lower(k.key), std::move(k.raw_value));
  }
  // As IniTreeDb::GetValue(section, key, *out, "%x"): 1 when the key is there
  // (`out` kept when its value does not scan), otherwise not 1.
  int read_hex(const std::string& key, uint32_t* out) const {
    const auto it = values_.find(lower(key));
    if (it == values_.end()) return -2;
    std::string ref_section, ref_key;
    if (IniTreeDb::IsReference(it->second, ref_section, ref_key) == 1) {
      return file_.GetValue(section_, key, *out, "%x");
    }
    if (const auto v = ini_text::scan_int(it->second, "%x")) *out = *v;
    return 1;
  }

 private:
  const IniTreeDb& file_;
  const std::string section_;
  std::unordered_map<std::string, std::string> values_;
};

// The text a key line's value reads as (one enclosing pair of quotes removed).
std::string value_text(const std::string& raw) {
  if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') return raw.substr(1, raw.size() - 2);
  return raw;
}

}  // namespace

void TaskDelivery::write_listed(IniTreeDb& task) {
  if (executed_.empty()) return;
  const auto old = task.SectionKeys(kExecutedMachinesSection);
  if (old.empty()) {
    (void)task.AddNewKeys(kExecutedMachinesSection, executed_);
  } else {
    // A task launched before: its list keeps its other keys, the keys of this
    // launch take their new values, and the section is written whole again.
    std::vector<std::pair<std::string, std::string>> merged;
    std::unordered_map<std::string, size_t> at;
    merged.reserve(old.size() + executed_.size());
    for (const auto& k : old) {
      if (at.emplace(lower(k.key), merged.size()).second) merged.emplace_back(k.key, value_text(k.raw_value));
    }
    for (auto& [key, value] : executed_) {
      const auto it = at.find(lower(key));
      if (it != at.end()) {
        merged[it->second].second = std::move(value);
      } else {
        merged.emplace_back(std::move(key), std::move(value));
      }
    }
    (void)task.DeleteSection(kExecutedMachinesSection);
    (void)task.AddNewKeys(kExecutedMachinesSection, merged);
  }
  executed_.clear();
}

TaskDelivery::TaskDelivery(const DeliveryContext& ctx, TaskNoticeQueue& pending) : ctx_(ctx), pending_(pending) {}

int TaskDelivery::SendPendingTask(uint32_t task_id, const proto::SchedEventRecord& event) {
  std::lock_guard launch(launcher_mutex_);
  auto task = IniTreeDb::Load(task_file_path(ctx_.pending_dir, task_id));
  if (!task) return -1;
  copy_base_ = machine_copy_base(*task);
  // The machines the file lists already, so that a group member is looked up
  // in a set rather than in the growing section.
  listed_.clear();
  for (const auto& line : task->SectionKeys(kExecutedMachinesSection)) {
    std::string v = line.raw_value;
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    char* end = nullptr;
    const unsigned long id = std::strtoul(v.c_str(), &end, 16);
    if (!v.empty() && end != nullptr && *end == '\0') listed_.insert(static_cast<uint32_t>(id));
  }
  launching_ = true;
  executed_.clear();
  packages_.emplace();

  // [Executed_Machines] grows in memory and is written and saved once per
  // loop, not once per machine (a write or a save per machine costs the
  // square of the targets).
  int index = 0;
  const NumberedList destination(*task, kDestinationSection);
  for (int i = 0;; ++i) {
    uint32_t machine_id = 0;
    if (destination.read_hex(list_key(i), &machine_id) != 1) break;
    if (!ctx_.machines->FindMachineById(machine_id)) continue;
    executed_.emplace_back(list_key(index), machine_id_text(machine_id));
    listed_.insert(machine_id);
    ++index;
    const MachineStep step = deliver_to_machine(*task, task_id, event, machine_id);
    if (step == MachineStep::kNoCopy || step == MachineStep::kNoQcommId) break;
  }
  if (index > 0) {
    write_listed(*task);
    (void)task->Save();
  }

  const NumberedList groups(*task, kTargetGroupsSection);
  for (int i = 0;; ++i) {
    uint32_t group_id = 0;
    if (groups.read_hex(list_key(i), &group_id) != 1) break;
    index = ctx_.machines->ForEachMachineInGroup(
        index, group_id, [&](const server::MachineRecord& m, int at) {
          return SendPendingTaskToMachine(group_id, *task, task_id, event, at, m.machine_id);
        });
  }
  write_listed(*task);

  if (index > 0) {
    // The console shows the launched machines as a list item of the task.
    const std::string name = ErrorBoxById(kTargetsTextId);
    (void)task->SetValue(kExecutedMachinesSection, "Parent", "null");
    (void)task->SetValue(kExecutedMachinesSection, "Name", name);
    (void)task->SetValue(kExecutedMachinesSection, "Type", "list");
    (void)task->SetValue(kExecutedMachinesSection, "IType", "PathListItem_Template");
    (void)task->SetValue(kExecutedMachinesSection, "State", "1");
    (void)task->SetValue(kExecutedMachinesSection, "Value", "0");
    (void)task->SetValue(kExecutedMachinesSection, "List", kExecutedMachinesSection);
    (void)task->Save();
  }
  task.reset();
  launching_ = false;
  copy_base_.clear();
  packages_.reset();
  ctx_.console->send_to_console(proto::kMsgTaskLaunched, {});
  return 0;
}

int TaskDelivery::SendPendingTaskToMachine(uint32_t group_id, IniTreeDb& task_file, uint32_t task_id,
                                           const proto::SchedEventRecord& event, int index,
                                           uint32_t machine_id) {
  (void)group_id;
  // Within a launch the machines listed so far are in listed_; a caller
  // outside a launch is checked against the file's list.
  const bool listed = launching_ ? listed_.count(machine_id) != 0
                                 : task_file.FindKeyByValue(kExecutedMachinesSection, machine_id_text(machine_id)) == 1;
  if (listed) return -1;
  if (launching_) {
    executed_.emplace_back(list_key(index), machine_id_text(machine_id));
  } else {
    (void)task_file.SetValue(kExecutedMachinesSection, list_key(index), machine_id, "%08X");
  }
  listed_.insert(machine_id);
  (void)deliver_to_machine(task_file, task_id, event, machine_id);
  return 0;
}

MachineStep TaskDelivery::deliver_to_machine(IniTreeDb& task_file, uint32_t task_id,
                                             const proto::SchedEventRecord& event, uint32_t machine_id) {
  const auto rec = ctx_.machines->FindMachineById(machine_id);
  const bool online = rec && rec->countdown > 0;
  const bool wait_for_client = (event.kind & proto::kSchedKindWaitForClient) != 0;
  const uint32_t ipv4 = rec ? rec->ipv4 : 0;

  if (!online && !wait_for_client) {
    uint32_t qcomm_id = 0;
    if (!read_qcomm_id(task_file, &qcomm_id)) return MachineStep::kOfflineNoRecord;
    if (ctx_.active_tasks->AddActiveTask(machine_id, task_id, qcomm_id, event, kOfflineCountdown,
                                         read_template(task_file), ipv4) != 0) {
      return MachineStep::kOfflineNoRecord;
    }
    return MachineStep::kOfflineRecord;
  }
  if (rec && (rec->deleted != 0 || rec->completely_deleted != 0)) return MachineStep::kDeleted;

  const std::string copy_path = machine_task_file_path(ctx_.pending_dir, task_id, machine_id);
  const std::string base = copy_base_.empty() ? machine_copy_base(task_file) : copy_base_;
  std::string copy_text;
  const auto copy = base.empty() ? nullptr : write_machine_copy(base, copy_path, rec, machine_id, &copy_text);
  if (!copy) return MachineStep::kNoCopy;
  const std::string package = machine_package_path(ctx_.pending_dir, task_id, machine_id);
  // Built from the copy in memory. Within a launch the dependencies, the same
  // for every machine, are packed once. A package that cannot be built is not
  // fatal here: the agent's fetch fails and the running record times out with
  // the plain time-out reason.
  std::optional<TaskPackageBuilder> own;
  TaskPackageBuilder& packages = packages_ ? *packages_ : own.emplace();
  (void)packages.Build(copy_path, *copy, copy_text, package);

  uint32_t qcomm_id = 0;
  if (!read_qcomm_id(task_file, &qcomm_id)) return MachineStep::kNoQcommId;
  const std::string template_name = read_template(task_file);

  if (online) {
    if (ctx_.active_tasks->AddActiveTask(machine_id, task_id, qcomm_id, event, tasks::kLaunchCountdown,
                                         template_name, ipv4) != 0) {
      return MachineStep::kNotQueued;
    }
  } else {
    if (ctx_.active_tasks->IsTaskWaitingForClient(template_name, machine_id) == 1) {
      return MachineStep::kAlreadyWaiting;
    }
    if (ctx_.active_tasks->AddActiveTask(machine_id, task_id, qcomm_id, event, tasks::kLaunchCountdown,
                                         template_name, ipv4) != 0) {
      return MachineStep::kNotQueued;
    }
    ctx_.active_tasks->SetActiveTaskState(task_id, machine_id, 0xE00);
  }

  proto::TaskNotice notice;
  notice.package_path = package;
  notice.machine_id = machine_id;
  notice.ipv4 = ipv4;
  notice.task_id = task_id;
  notice.hold = online ? 0 : 1;
  return pending_.push(notice) == 0 ? MachineStep::kQueued : MachineStep::kNotQueued;
}

}  // namespace vr::delivery
