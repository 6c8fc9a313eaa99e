// The report wizard's client groups (see report_client_tree.h).
#include "console/reports/report_client_tree.h"

#include <unordered_map>

#include "console/res/text_ids.h"
#include "console/shell/core/console_strings.h"

namespace vr::console {

bool IsReportableClient(const proto::MachineRecord& m) {
  return m.machine_id != 0 && m.deleted == 0 && m.completely_deleted == 0;
}

std::vector<ReportClientGroup> BuildReportClientGroups(const std::vector<proto::GroupRecord>& groups,
                                                       const std::vector<proto::MachineRecord>& clients) {
  std::vector<ReportClientGroup> out;
  out.reserve(groups.size() + 1);
  std::unordered_map<uint32_t, size_t> index;  // group id -> its place in `out`
  index.reserve(groups.size());
  for (const auto& g : groups) {
    out.push_back({g.name, g.group_id, {}});
    // Group id 0 is "Others"; a repeated id keeps its first group.
    if (g.group_id != 0) (void)index.emplace(g.group_id, out.size() - 1);
  }
  out.push_back({LoadResCString(kTextReportWizardOthers), 0, {}});
  const size_t others = out.size() - 1;
  for (const auto& m : clients) {
    if (!IsReportableClient(m)) continue;
    size_t place = others;
    if (m.group_id != 0) {
      const auto it = index.find(m.group_id);
      if (it == index.end()) continue;  // a group the list does not know: shown nowhere
      place = it->second;
    }
    out[place].clients.push_back({m.name, m.machine_id, m.countdown == 0 ? kReportClientOffline : kReportClientOnline});
  }
  return out;
}

}  // namespace vr::console
