// The clients page of the report wizard without widgets: the groups in the
// group list's order, each with its clients in client-list order, and a last
// "Others" for the clients without a group. Clients with machine id 0, or
// marked deleted or completely deleted, are left out. One pass over the
// clients, whatever the number of groups.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/proto/machine_records.h"

namespace vr::console {

// The client images of the tree (widget_images.h): online, offline.
inline constexpr int kReportClientOnline = 0;
inline constexpr int kReportClientOffline = 1;

struct ReportClientItem {
  std::string name;
  uint32_t machine_id = 0;
  int image = kReportClientOffline;  // online while the client's countdown runs
};

struct ReportClientGroup {
  std::string name;
  uint32_t group_id = 0;  // 0: "Others"
  std::vector<ReportClientItem> clients;
};

// A client shown in the tree (a machine id, no deletion mark).
bool IsReportableClient(const proto::MachineRecord& m);

// The groups, then "Others" (text 326). A group id that two groups share
// gathers its clients under the first of them.
std::vector<ReportClientGroup> BuildReportClientGroups(const std::vector<proto::GroupRecord>& groups,
                                                       const std::vector<proto::MachineRecord>& clients);

}  // namespace vr::console
