// The targets page's groups and the task file's target sections (see
// new_task_targets.h).
#include "console/tasks/new_task_targets.h"

#include <cctype>
#include <cstdio>
#include <unordered_map>
#include <utility>

#include "console/shell/core/console_strings.h"

namespace vr::console {

namespace {

constexpr uint32_t kTextOthers = 392;
constexpr uint32_t kTextOneClient = 63258;
constexpr uint32_t kTextClients = 63259;
constexpr uint32_t kTextTargets = 63260;

// "%04d" keys: four digits, more from "10000" on.
bool is_target_key(const std::string& key) {
  if (key.size() < 4) return false;
  for (char c : key) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// The fixed keys of a target section, as list items of the settings tree read them.
std::vector<std::pair<std::string, std::string>> fixed_keys(const std::string& section, const std::string& name) {
  return {{"Parent", "null"}, {"Name", name},  {"Type", "list"}, {"IType", "PathListItem_Template"},
          {"State", "1"},     {"Value", "0"}, {"List", section}};
}

// The section rebuilt whole: the ids as "%04d" keys, the fixed keys, and the
// other keys it held. Without ids and without a section nothing is written.
bool rewrite_section(IniTreeDb& tsi, const std::string& section, const std::string& name,
                     const std::vector<uint32_t>& ids) {
  const bool existed = tsi.HasSection(section);
  if (ids.empty() && !existed) return true;
  auto keys = fixed_keys(section, name);
  std::vector<std::pair<std::string, std::string>> lines;
  lines.reserve(ids.size() + keys.size());
  for (size_t i = 0; i < ids.size(); ++i) {
    char key[24], value[16];
    std::snprintf(key, sizeof key, "%04zu", i);
    std::snprintf(value, sizeof value, "%08X", ids[i]);
    lines.emplace_back(key, value);
  }
  for (const auto& line : tsi.SectionKeys(section)) {
    if (is_target_key(line.key)) continue;
    bool fixed = false;
    for (const auto& k : keys) fixed = fixed || k.first == line.key;
    std::string value;
    if (!fixed && tsi.GetValue(section, line.key, value) == 1) keys.emplace_back(line.key, value);
  }
  lines.insert(lines.end(), keys.begin(), keys.end());
  if (existed && tsi.DeleteSection(section) != 1) return false;
  return tsi.AddNewKeys(section, lines) == 1;
}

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
  out.push_back(TargetGroup{0, LoadResCString(kTextOthers), {}});
  for (const auto& c : clients) {
    if (c.machine_id == 0 || c.deleted != 0 || c.completely_deleted != 0) continue;
    // A client of a group the list does not know is nobody's: it shows under no group.
    const auto at = c.group_id == 0 ? slot.end() : slot.find(c.group_id);
    if (c.group_id != 0 && at == slot.end()) continue;
    TargetGroup& group = at == slot.end() ? out[others] : out[at->second];
    group.clients.push_back(TargetClient{c.machine_id, c.name, c.countdown != 0});
  }
  return out;
}

std::string TargetGroupText(const TargetGroup& group) {
  const size_t n = group.clients.size();
  const std::string text = LoadResCString(n == 1 ? kTextOneClient : kTextClients);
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
  const std::string targets = LoadResCString(kTextTargets);
  return rewrite_section(task_file, "Target_Groups", "Target Group(s)", choice.whole_groups) &&
         rewrite_section(task_file, "Destination", targets, choice.clients);
}

}  // namespace vr::console
