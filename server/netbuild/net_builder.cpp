#include "server/netbuild/net_builder.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <unordered_set>
#include <vector>

#include "common/base/bytes.h"
#include "common/base/file_util.h"
#include "common/ini/ini_tree.h"
#include "common/proto/machine_records.h"
#include "server/netbuild/wildcard.h"
#include "server/register/machine_register.h"

namespace vr::netbuild {
namespace {

constexpr const char* kFiltersSection = "NetFilters";
constexpr const char* kFilterParts[4] = {"Domain", "String", "Group", "Enabled"};

struct Filter {
  std::string parts[4];  // domain, pattern, group, enabled text
  int32_t enabled = 0;
};

std::string filter_key(int index, int part) {
  char key[48];
  std::snprintf(key, sizeof key, "Filter%04d%s", index, kFilterParts[part]);
  return key;
}

// The filters of a file's [NetFilters], numbered from 0 and read up to the first
// missing key. A last filter with only some of its keys comes last in the list,
// and the number of keys it has goes to `partial_parts` (0 when none is partial).
std::vector<Filter> read_filters(const IniTreeDb& ini, int max_filters, int* partial_parts) {
  // One pass over the section (a look-up per key would scan it once per key).
  std::map<std::string, std::string> values;
  for (auto& line : ini.SectionKeys(kFiltersSection)) {
    std::string key = line.key;
    for (auto& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string v = std::move(line.raw_value);
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    values.emplace(std::move(key), std::move(v));  // the first of duplicate keys counts
  }
  std::vector<Filter> out;
  *partial_parts = 0;
  for (int i = 0; i < max_filters; ++i) {
    Filter f;
    int parts = 0;
    for (; parts < 4; ++parts) {
      std::string key = filter_key(i, parts);
      for (auto& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      auto it = values.find(key);
      if (it == values.end()) break;
      f.parts[parts] = it->second;
    }
    if (parts < 4) {
      *partial_parts = parts;
      // The partial filter's keys are copied as they stand; it never runs.
      if (parts > 0) out.push_back(std::move(f));
      break;
    }
    f.enabled = static_cast<int32_t>(std::strtol(f.parts[3].c_str(), nullptr, 10));
    out.push_back(std::move(f));
  }
  return out;
}

// Writes the filters (the partial last one with the keys it has) into a
// section that holds none.
void write_filters(IniTreeDb& ini, const std::vector<Filter>& filters, int partial_parts) {
  std::vector<std::pair<std::string, std::string>> keys;
  for (size_t i = 0; i < filters.size(); ++i) {
    const bool last_partial = partial_parts > 0 && i + 1 == filters.size();
    const int parts = last_partial ? partial_parts : 4;
    for (int p = 0; p < parts; ++p) keys.emplace_back(filter_key(static_cast<int>(i), p), filters[i].parts[p]);
  }
  // Texts read from a file's lines hold no line break, and the key names are
  // ours: nothing here is refused.
  (void)ini.AddNewKeys(kFiltersSection, keys);
}

bool read_flag(const IniTreeDb& ini, const char* key) {
  int32_t v = 0;
  (void)ini.GetValue("Options", key, v, "%d");
  return v != 0;
}

}  // namespace

NetBuilder::NetBuilder(server::MachineRegister& machines, NameSource& names, HostResolver& resolver,
                       ChangeSettings change_settings, std::string current_domain, LogFn log)
    : machines_(machines),
      names_(names),
      resolver_(resolver),
      change_settings_(std::move(change_settings)),
      current_domain_(std::move(current_domain)),
      log_(std::move(log)) {}

int32_t NetBuilder::ApplyNetFilters(const std::string& request_path) {
  const auto request = IniTreeDb::Load(request_path);
  if (!request) {
    log("VRSERVER: the network builder request " + request_path + " cannot be loaded");
    return kApplyNoRequest;
  }
  NetOptions options;
  options.no_join = read_flag(*request, "NoJoin");
  options.empty_group = read_flag(*request, "EmptyGroup");
  options.restore_del = read_flag(*request, "RestoreDel");
  int partial = 0;
  // The request's own numbering has no upper bound but the file's size.
  const auto filters = read_filters(*request, INT32_MAX, &partial);

  // The console's filters replace those in force, before they run.
  int32_t result = kApplyDone;
  const int stored = change_settings_([&](IniTreeDb& ini) {
    (void)ini.DeleteSection(kFiltersSection);
    write_filters(ini, filters, partial);
    return true;
  });
  if (stored != 1) {
    log("VRSERVER: the network filters cannot be stored in vrserver.ini");
    result = kApplyNotSaved;
  }

  const size_t whole = partial > 0 ? filters.size() - 1 : filters.size();
  bool filter_failed = false;
  for (size_t i = 0; i < whole; ++i) {
    const Filter& f = filters[i];
    if (f.enabled == 0) continue;
    if (RunNetFilter(f.parts[2], f.parts[0], f.parts[1], options) != 1) {
      filter_failed = true;
      log("VRSERVER: network filter " + std::to_string(i) + " (\"" + f.parts[1] + "\" into \"" + f.parts[2] +
          "\") could not run: its domain cannot be listed or its group cannot be made");
    }
  }

  const int counted = change_settings_([](IniTreeDb& ini) {
    int32_t counter = 0;
    (void)ini.GetValue("NetBuilder", "WorkCounter", counter, "%d");
    return ini.SetValue("NetBuilder", "WorkCounter", counter + 1, "%d") == 1;
  });
  if (counted != 1) {
    log("VRSERVER: [NetBuilder] WorkCounter cannot be raised");
    result = kApplyNotSaved;
  }
  if (machines_.SaveMachines() != 1) {
    log("VRSERVER: the machines placed by the network builder cannot be saved");
    result = kApplyNotSaved;
  }
  // The console shows a run with a filter that could not run as failed.
  if (result == kApplyDone && filter_failed) result = kApplyFilterFailed;
  return result;
}

int NetBuilder::RunNetFilter(std::string_view group, const std::string& domain, std::string_view pattern,
                             const NetOptions& options) {
  const std::string name = proto::stored_group_name(group);
  if (name.empty()) return 0;
  // The machines first: a filter whose domain cannot be listed changes
  // nothing, not even its group.
  std::vector<DirectoryComputer> computers;
  const bool current = server::equal_ignore_case(domain, current_domain_);
  if (!names_.ListComputers(domain, current, &computers)) return 0;
  std::erase_if(computers, [&](const DirectoryComputer& c) { return MatchWildcard(c.name, pattern) != 1; });

  uint32_t group_id = 0;
  if (const auto found = machines_.FindGroupByName(name)) {
    group_id = found->group_id;
    if (options.empty_group) (void)machines_.ClearGroupMembers(group_id);
  } else {
    server::GroupRecord record;
    record.name = name;
    const int created = machines_.CreateGroup(record);
    if (created <= 0) {
      log("VRSERVER: group \"" + name + "\" cannot be created (" + std::to_string(created) + ")");
      return 0;
    }
    group_id = static_cast<uint32_t>(created);
  }
  (void)place_machines(computers, group_id, options);
  return 1;
}

int NetBuilder::AssignMachineToGroup(std::string_view name, std::string_view os, uint32_t group_id,
                                     const NetOptions& options) {
  return place_machines({{std::string(name), std::string(os)}}, group_id, options) == 1 ? 1 : 0;
}

int NetBuilder::place_machines(const std::vector<DirectoryComputer>& computers, uint32_t group_id,
                               const NetOptions& options) {
  // The names as the register stores them, so a run finds its machines again.
  std::vector<std::string> names;
  names.reserve(computers.size());
  for (const auto& c : computers) names.push_back(proto::stored_machine_name(c.name));
  int placed = 0;
  std::vector<size_t> unknown;
  machines_.VisitMachinesByName(names, [&](size_t i, server::MachineRecord* m) {
    if (m == nullptr) {
      unknown.push_back(i);
      return;
    }
    if (m->completely_deleted != 0) return;
    if (m->deleted != 0) {
      if (!options.restore_del) return;
      m->deleted = 0;
    }
    if (options.no_join && m->group_id != 0) return;
    m->group_id = group_id;
    ++placed;
  });

  // Unknown names: each resolved once, without the register's lock held.
  std::vector<server::MachineRegister::MachineEntry> entries;
  std::unordered_set<std::string> seen;
  size_t unresolved = 0;
  std::string examples;
  for (size_t i : unknown) {
    std::string key = names[i];
    for (auto& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!seen.insert(std::move(key)).second) continue;
    const uint32_t address = resolver_.Resolve(names[i]);
    if (address == 0 && ++unresolved <= 5) examples += (examples.empty() ? "" : ", ") + names[i];
    entries.push_back({names[i], computers[i].os, group_id, address});
  }
  if (unresolved > 0) {
    log("VRSERVER: " + std::to_string(unresolved) + " name(s) do not resolve and are added without an address (" +
        examples + (unresolved > 5 ? ", ..." : "") + ")");
  }
  return placed + machines_.AddMachineEntriesIfNew(entries);
}

int32_t NetBuilder::WriteNetList(const std::string& path) {
  if (!write_file_atomic(path, std::string())) {
    log("VRSERVER: " + path + " cannot be created");
    return kListNotCreated;
  }
  const auto list = IniTreeDb::Load(path);
  if (!list) return kListNotLoaded;

  std::vector<std::string> domains;
  if (names_.ListDomains(&domains)) {
    std::vector<std::pair<std::string, std::string>> keys;
    for (const auto& d : domains) {
      // A name that cannot be stored on a line is left out without a gap.
      if (d.find_first_of("\r\n") != std::string::npos) continue;
      char key[16];
      std::snprintf(key, sizeof key, "%04zu", keys.size());
      keys.emplace_back(key, d);
    }
    (void)list->AddNewKeys("Domains", keys);
  }
  int partial = 0;
  std::vector<Filter> filters;
  (void)change_settings_([&](IniTreeDb& ini) {
    filters = read_filters(ini, kMaxListedFilters, &partial);
    return false;  // read only
  });
  write_filters(*list, filters, partial);
  if (machines_.WriteGroupsToIni(*list) != 0) {
    // A list with nothing in it stays the empty file written above.
    if (!list->Text().empty()) {
      log("VRSERVER: " + path + " cannot be written");
      return kListNotCreated;
    }
  }
  return kListWritten;
}

}  // namespace vr::netbuild
