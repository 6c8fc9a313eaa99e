// A task file's target sections (see target_sections.h).
#include "console/shell/core/target_sections.h"

#include <cctype>
#include <cstdio>
#include <utility>

namespace vr::console {

// Rewrites one section of a task file as numbered ids, then the fixed keys, then the other keys it
// held. The new lines are built in memory before the old section is deleted, because the kept
// values must be read while it exists. IsTargetKey picks out the old numbered lines to drop:
// "0012" and "10000" match, "012" and "12a4" do not.
bool IsTargetKey(const std::string& key) {
  if (key.size() < 4) return false;
  for (char c : key) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

bool RewriteTargetSection(IniTreeDb& tsi, const std::string& section, const std::string& name,
                          const std::string& parent, const std::vector<uint32_t>& ids) {
  const bool existed = tsi.HasSection(section);
  if (ids.empty() && !existed) return true;
  std::vector<std::pair<std::string, std::string>> keys = {
      {"Parent", parent}, {"Name", name},   {"Type", "list"}, {"IType", "PathListItem_Template"},
      {"State", "1"},     {"Value", "0"}, {"List", section}};
  std::vector<std::pair<std::string, std::string>> lines;
  lines.reserve(ids.size() + keys.size());
  for (size_t i = 0; i < ids.size(); ++i) {
    char key[24], value[16];
    std::snprintf(key, sizeof key, "%04zu", i);
    std::snprintf(value, sizeof value, "%08X", ids[i]);
    lines.emplace_back(key, value);
  }
  // Taken before the loop because keys grows inside it; an old Parent or Name is skipped, so the
  // new one wins.
  const size_t fixed = keys.size();
  for (const auto& line : tsi.SectionKeys(section)) {
    if (IsTargetKey(line.key)) continue;
    bool known = false;
    for (size_t k = 0; k < fixed; ++k) known = known || keys[k].first == line.key;
    std::string value;
    if (!known && tsi.GetValue(section, line.key, value) == 1) keys.emplace_back(line.key, value);
  }
  lines.insert(lines.end(), keys.begin(), keys.end());
  if (existed && tsi.DeleteSection(section) != 1) return false;
  return tsi.AddNewKeys(section, lines) == 1;
}

}  // namespace vr::console
