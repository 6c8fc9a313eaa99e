// The targets page's groups and the task file's target sections (see
// new_task_targets.h).
#include "console/tasks/new_task_targets.h"

#include <unordered_map>

#include "console/res/text_ids.h"
#include "console/shell/core/console_strings.h"
#include "console/shell/core/target_sections.h"

namespace vr::console {

namespace {


}  // namespace

std::vector<TargetGroup> BuildTargetGroups(const std::vector<proto::MachineRecord>& clients,
                                           const std::vector<proto::GroupRecord>& groups) {
  std::vector<TargetGroup> out;
  out.reserve(groups.size() + 1);
  std::unordered_map<uint32_t, size_t> slot;  // group id -> entry
  for (const auto& g : groups) {
    if (g.group_id == 0 || slot.contains(g.group_id)) continue;
    slot.emplace(g.group_id, out.size());
    out.push_back(TargetGroup{g.group_id, g.name, {}});
  }
  const size_t others = out.size();
  out.push_back(TargetGroup{0, LoadResCString(kTextNewTaskOthers), {}});
  for (const auto& c : clients) {
    if (c.machine_id == 0 || c.deleted != 0 || c.completely_deleted != 0) continue;
    // A client of a group the list does not know is not offered, as its group is not.
    const auto at = c.group_id == 0 ? slot.end() : slot.find(c.group_id);
    if (c.group_id != 0 && at == slot.end()) continue;
    TargetGroup& group = at == slot.end() ? out[others] : out[at->second];
    group.clients.push_back(TargetClient{c.machine_id, c.name, c.countdown != 0});
  }
  return out;
}

std::string TargetGroupText(const TargetGroup& group) {
  const size_t n = group.clients.size();
  const std::string text = LoadResCString(n == 1 ? kTextOneClient : kTextNewTaskClients);
  std::string out;
  // "%s" takes the name, "%d" the count; the texts are never used as formats.
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 2, "%s") == 0) {
      out += group.name;
      ++i;
    } else if (text.compare(i, 2, "%d") == 0) {
      out += std::to_string(n);
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool WriteTargetSections(IniTreeDb& task_file, const TargetChoice& choice) {
  const std::string targets = LoadResCString(kTextTarget);
  return RewriteTargetSection(task_file, "Target_Groups", "Target Group(s)", "null", choice.whole_groups) &&
         RewriteTargetSection(task_file, "Destination", targets, "null", choice.clients);
}

}  // namespace vr::console
