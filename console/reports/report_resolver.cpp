// The report resolver without widgets (see report_resolver.h).
#include "console/reports/report_resolver.h"

#include <cstdio>
#include <limits>
#include <unordered_map>

#include "common/ini/ini_text.h"
#include "console/reports/report_job.h"
#include "console/res/text_ids.h"
#include "console/shell/core/template_catalogue.h"

namespace vr::console {

// Turns the template names and computers a report gathered into the rows, button states and
// machine ids the resolver dialog needs. Catalogue paths are cut to bare file names when read, and
// matching compares those with the report's names, giving index pairs instead of copies. A row's
// report position is also the template index that selects its computers. The functions share no
// state; machine ids are written straight into the caller's computer list.
std::string ResolverBaseName(std::string_view path) {
  size_t cut = path.rfind('\\');
  if (cut == std::string_view::npos) cut = path.rfind('/');
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

std::vector<ResolverTemplate> ReadResolverCatalogue(const IniTreeDb& catalogue) {
  std::vector<ResolverTemplate> out;
  for (const std::string& section : CatalogueTemplateSections(catalogue)) {
    ResolverTemplate t;
    std::string path;
    // An entry whose FileName can't be read is still added, with an empty file name, so positions
    // in the result follow the catalogue's sections one for one.
    if (catalogue.GetValue(section, "FileName", path) == 1) t.file_name = ResolverBaseName(path);
    (void)catalogue.GetValue(section, "ScriptName", t.script_name);
    std::string bitmap;
    // The image is read from Temp only when it is a plain file name there.
    if (catalogue.GetValue(section, "List_bmp", bitmap) == 1 && IsPlainReportName(bitmap)) t.bitmap = bitmap;
    out.push_back(std::move(t));
  }
  return out;
}

std::vector<ResolverTaskRow> MatchResolverTemplates(const std::vector<std::string>& report_templates,
                                                    const std::vector<ResolverTemplate>& catalogue) {
  std::vector<ResolverTaskRow> rows;
  for (size_t p = 0; p < report_templates.size(); ++p) {
    for (size_t i = 0; i < catalogue.size(); ++i) {
      if (ini_text::iequals(catalogue[i].file_name, report_templates[p])) {
        rows.push_back({p, i});
        // Stopping here keeps one row per report name even when several catalogue entries share a
        // file name.
        break;
      }
    }
  }
  return rows;
}

std::vector<size_t> ResolverComputersOf(const std::vector<ReportResolverComputer>& computers, size_t p) {
  std::vector<size_t> out;
  for (size_t i = 0; i < computers.size(); ++i) {
    if (computers[i].template_index == p) out.push_back(i);
  }
  return out;
}

std::string ResolverAddressText(const ReportResolverComputer& c) {
  // Four ints of at most 11 characters, three dots and the terminator need 48 bytes, so 64 can't
  // truncate.
  char text[64];
  std::snprintf(text, sizeof text, "%d.%d.%d.%d", static_cast<int>(c.ip[0]), static_cast<int>(c.ip[1]),
                static_cast<int>(c.ip[2]), static_cast<int>(c.ip[3]));
  return text;
}

ResolverButtons ResolverButtonState(const std::vector<bool>& checked) {
  ResolverButtons b;
  // Stays true for an empty list, hence the separate empty check below before offering "unselect
  // all".
  bool all = true;
  for (const bool c : checked) {
    b.run = b.run || c;
    all = all && c;
  }
  b.select_all = !checked.empty();
  b.select_text = (!checked.empty() && all) ? kTextUnselectAllButton : kTextSelectAllButton;
  return b;
}

void FillResolverMachineIds(const std::vector<proto::MachineRecord>& clients,
                            const std::vector<proto::GroupRecord>& groups,
                            std::vector<ReportResolverComputer>& computers) {
  // The walk's order as one rank: the group's first position (no group: after
  // every group), then the client's position.
  std::unordered_map<uint32_t, size_t> group_rank;
  // emplace keeps the first position of a repeated group id.
  for (size_t g = 0; g < groups.size(); ++g) group_rank.emplace(groups[g].group_id, g);
  struct Best {
    size_t group = 0, client = 0;
    uint32_t machine_id = 0;
  };
  std::unordered_map<std::string, Best> by_name;
  by_name.reserve(computers.size());
  // Computers with the same name in different case share one entry, so one found under several
  // templates gets the same id in each.
  for (const auto& c : computers) by_name.emplace(ini_text::to_lower(c.name), Best{SIZE_MAX, SIZE_MAX, 0});
  for (size_t i = 0; i < clients.size(); ++i) {
    const proto::MachineRecord& m = clients[i];
    if (m.deleted != 0 || m.completely_deleted != 0 || m.machine_id == 0) continue;
    size_t rank = SIZE_MAX;
    if (const auto it = group_rank.find(m.group_id); it != group_rank.end()) {
      rank = it->second;
    } else if (m.group_id == 0) {
      // One past the last group's rank: with groups {7, 3}, group 7 ranks 0, group 3 ranks 1 and
      // ungrouped clients 2.
      rank = groups.size();
    } else {
      continue;  // a group the console does not list: never walked
    }
    const auto found = by_name.find(ini_text::to_lower(m.name));
    if (found == by_name.end()) continue;
    Best& best = found->second;
    // The lower rank wins whatever the client order: with those groups, a client in group 7
    // replaces an earlier namesake in group 3. On equal ranks the earlier client stays.
    if (rank < best.group || (rank == best.group && i < best.client)) best = {rank, i, m.machine_id};
  }
  for (auto& c : computers) {
    const auto it = by_name.find(ini_text::to_lower(c.name));
    if (it != by_name.end() && it->second.machine_id != 0) c.machine_id = it->second.machine_id;
  }
}

}  // namespace vr::console
