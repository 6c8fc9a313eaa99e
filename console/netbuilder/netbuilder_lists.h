// The Network Builder's files: the server's network list (netlist.dat, read)
// and the console's filter set (netfilters.dat, written); docs/protocol.md 9.10.
//
// netlist.dat: [Domains] and [Groups] hold one name per key "%04d" from 0000
// up to the first missing key; the wizard offers both sorted without regard
// to case. [NetFilters] holds the filters in force, "Filter%04dDomain",
// "...String", "...Group" and "...Enabled" from 0000 up to the first number
// that lacks one of the four keys.
//
// netfilters.dat: [Domains] (the list's domains, "%04d"), [Options] NoJoin,
// EmptyGroup and RestoreDel ("%d"), then [NetFilters] with the filters from
// the last one to the first (so the highest numbers come first in the
// file); no [NetFilters] without filters. Every text is cut to 1024 bytes.
//
// No widgets; any thread.
#pragma once

#include <string>
#include <vector>

namespace vr::console {

struct NetFilter {
  std::string domain;
  std::string filter;  // a name pattern: "*" any run, "?" one character
  std::string group;
  bool enabled = true;
  bool operator==(const NetFilter&) const = default;
};

struct NetBuilderLists {
  std::vector<std::string> domains;  // sorted without case
  std::vector<std::string> groups;   // sorted without case
  std::vector<NetFilter> filters;    // in their order
  bool operator==(const NetBuilderLists&) const = default;
};

struct NetBuilderOptions {
  bool no_join = false;          // leave clients that are in a group where they are
  bool empty_group = false;      // empty the checked filters' groups first
  bool restore_deleted = false;  // restore deleted clients that match
};

// Sorts names ascending without regard to ASCII case, keeping the order of
// names that compare equal.
void SortNamesWithoutCase(std::vector<std::string>& names);

// Reads the server's network list. False when the file cannot be read as ini
// text (`out` is untouched then); an empty file is an empty list.
[[nodiscard]] bool LoadNetListFile(const std::string& path, NetBuilderLists* out);
[[nodiscard]] NetBuilderLists ParseNetListText(const std::string& text);

// The text of netfilters.dat.
[[nodiscard]] std::string NetFiltersText(const std::vector<std::string>& domains, const NetBuilderOptions& options,
                                         const std::vector<NetFilter>& filters);
// Writes it to `path`, atomically. 1 written, -1 not.
[[nodiscard]] int SaveNetFiltersFile(const std::string& path, const std::vector<std::string>& domains,
                                     const NetBuilderOptions& options, const std::vector<NetFilter>& filters);

}  // namespace vr::console
