// The new-task wizard's targets: the groups and their clients the targets page
// offers (from copies of the console's client and group lists), the clients a
// task file names already, and the two target sections written into the task
// file once the administrator has chosen.
//
// [Target_Groups] lists the groups whose every client was chosen, [Destination]
// the other chosen clients; each as "%04d" keys from "0000" with the id as
// "%08X", and the fixed keys that make the section a list item of the settings
// tree. The keys of an earlier choice are removed first: the server reads the
// keys up to the first gap, so a stale key would still aim the task at a client.
//
// No widgets; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/ini/ini_tree.h"
#include "common/proto/machine_records.h"

namespace vr::console {

struct TargetClient {
  uint32_t machine_id = 0;
  std::string name;
  bool online = false;  // countdown not 0
};

struct TargetGroup {
  uint32_t group_id = 0;  // 0: "Others", the clients without a group
  std::string name;
  std::vector<TargetClient> clients;
};

// One entry per group in list order, then "Others" (text 392): each with its
// eligible clients (a machine id, no deletion mark) in client-list order.
std::vector<TargetGroup> BuildTargetGroups(const std::vector<proto::MachineRecord>& clients,
                                           const std::vector<proto::GroupRecord>& groups);
// A group row's text: "%s (1 client)" (63258) or "%s (%d clients)" (63259).
std::string TargetGroupText(const TargetGroup& group);

// What was chosen: groups chosen whole (never 0) and single clients.
struct TargetChoice {
  std::vector<uint32_t> whole_groups;
  std::vector<uint32_t> clients;
};

// Writes both sections (replacing the "%04d" keys of an earlier choice; a
// section with nothing chosen keeps no such key). false when a value cannot
// be stored.
[[nodiscard]] bool WriteTargetSections(IniTreeDb& task_file, const TargetChoice& choice);

}  // namespace vr::console
