// The Network Builder's files (see netbuilder_lists.h).
#include "console/netbuilder/netbuilder_lists.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "common/base/bytes.h"
#include "common/ini/ini_tree.h"

namespace vr::console {

namespace {

// Counted in bytes, not characters. A text of 1023 one-byte characters followed by a two-byte one
// keeps 1023 bytes, because the limit would fall inside the last character.
constexpr size_t kCellLimit = 1024;

// Pads to four digits: 7 gives "0007". From 10000 on the key would have five, which is why the
// readers below count no further than 9999.
std::string number_key(int n) {
  char key[16];
  std::snprintf(key, sizeof key, "%04d", n);
  return key;
}

std::string filter_key(int n, const char* part) {
  char key[40];
  std::snprintf(key, sizeof key, "Filter%04d%s", n, part);
  return key;
}

// At most kCellLimit bytes, cut on a character boundary.
std::string cell(const std::string& text) { return text.substr(0, fit_text_length(text, kCellLimit + 1)); }

std::vector<std::string> read_names(const IniTreeDb& db, const char* section) {
  std::vector<std::string> names;
  for (int i = 0; i < 10000; ++i) {
    std::string value;
    // The first missing key ends the list: with 0000, 0001 and 0003 present, two names are read.
    if (db.GetValue(section, number_key(i), value) != 1) break;
    names.push_back(std::move(value));
  }
  SortNamesWithoutCase(names);
  return names;
}

NetBuilderLists read_lists(const IniTreeDb& db) {
  NetBuilderLists lists;
  lists.domains = read_names(db, "Domains");
  lists.groups = read_names(db, "Groups");
  // Filters are not sorted as the names are: their order is the order in which they apply.
  for (int i = 0; i < 10000; ++i) {
    NetFilter f;
    int32_t enabled = 0;
    // The four reads stop at the first that fails. A partly filled f is then dropped, since it is
    // added only after all four succeeded.
    if (db.GetValue("NetFilters", filter_key(i, "Domain"), f.domain) != 1 ||
        db.GetValue("NetFilters", filter_key(i, "String"), f.filter) != 1 ||
        db.GetValue("NetFilters", filter_key(i, "Group"), f.group) != 1 ||
        db.GetValue("NetFilters", filter_key(i, "Enabled"), enabled, "%d") != 1) {
      break;
    }
    f.enabled = enabled != 0;
    lists.filters.push_back(std::move(f));
  }
  return lists;
}

}  // namespace

void SortNamesWithoutCase(std::vector<std::string>& names) {
  // The sort must be stable: "Alpha" and "alpha" compare equal here and keep the order in which
  // the file gave them.
  std::stable_sort(names.begin(), names.end(),
                   [](const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) < 0; });
}

bool LoadNetListFile(const std::string& path, NetBuilderLists* out) {
  const auto db = IniTreeDb::Load(path);
  if (!db) return false;
  *out = read_lists(*db);
  return true;
}

NetBuilderLists ParseNetListText(const std::string& text) {
  return read_lists(*IniTreeDb::FromText(std::string(), text));
}

std::string NetFiltersText(const std::vector<std::string>& domains, const NetBuilderOptions& options,
                           const std::vector<NetFilter>& filters) {
  const auto db = IniTreeDb::FromText(std::string(), std::string());
  std::vector<std::pair<std::string, std::string>> keys;
  int n = 0;
  for (const std::string& d : domains) {
    // The number advances only for a domain that is written. An empty one in the middle therefore
    // leaves no gap, at which a reader would stop: a, empty, b become 0000 and 0001.
    if (!d.empty()) keys.emplace_back(number_key(n++), cell(d));
  }
  if (!keys.empty()) (void)db->AddNewKeys("Domains", keys);
  (void)db->AddNewKeys("Options", {{"NoJoin", options.no_join ? "1" : "0"},
                                   {"EmptyGroup", options.empty_group ? "1" : "0"},
                                   {"RestoreDel", options.restore_deleted ? "1" : "0"}});
  keys.clear();
  // Runs on a signed index, so an empty list starts at -1 and does nothing. Each key keeps its
  // row's number although the rows are written backwards; three rows give Filter0002, Filter0001,
  // Filter0000, and a reader asking by number gets the original order back.
  for (int i = static_cast<int>(filters.size()) - 1; i >= 0; --i) {
    const NetFilter& f = filters[static_cast<size_t>(i)];
    keys.emplace_back(filter_key(i, "Domain"), cell(f.domain));
    keys.emplace_back(filter_key(i, "String"), cell(f.filter));
    keys.emplace_back(filter_key(i, "Group"), cell(f.group));
    keys.emplace_back(filter_key(i, "Enabled"), f.enabled ? "1" : "0");
  }
  if (!keys.empty()) (void)db->AddNewKeys("NetFilters", keys);
  // The first section opens the file (no blank line before it).
  std::string text = db->Text();
  // Only the one leading line break goes; those between sections stay.
  if (!text.empty() && text.front() == '\n') text.erase(0, 1);
  return text;
}

int SaveNetFiltersFile(const std::string& path, const std::vector<std::string>& domains,
                       const NetBuilderOptions& options, const std::vector<NetFilter>& filters) {
  // The finished text is parsed again into a tree that knows `path`, and the tree does the
  // writing. Its 0 for success becomes 1 here, the value callers compare with.
  const auto db = IniTreeDb::FromText(path, NetFiltersText(domains, options, filters));
  return db->Save() == 0 ? 1 : -1;
}

}  // namespace vr::console
