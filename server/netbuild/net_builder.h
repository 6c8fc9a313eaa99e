// The network builder: places the machines of the network into groups by the
// console's filters, and writes the network list the console's wizard offers.
//
// A filter is {domain, name pattern, group, enabled}. Running one lists the
// machines of its domain from the name source (a domain that cannot be listed
// ends the filter before anything changes), makes its group when the register
// has none of that name (the next group id), empties it first when asked, and puts
// every machine whose name matches the pattern into the group: a machine the
// register knows changes group (unless "no join" is set and it is already in a
// group; a deleted one only when "restore deleted" is set, and is then
// restored); an unknown one is added with the address its name resolves to (0,
// shown offline, when it does not resolve).
//
// The filters in force are kept in [NetFilters] of vrserver.ini, which changes
// only through the settings' own read-change-save, and [NetBuilder] WorkCounter
// counts the requests applied. The register is saved before a run's result is
// reported, so a console is never told of a change that a crash could lose.
//
// Files (ini tree text; docs/protocol.md):
//   netfilters.dat (the console's request): [Options] NoJoin, EmptyGroup,
//     RestoreDel; [NetFilters] Filter%04dDomain, ...String, ...Group, ...Enabled.
//   netlist.dat: [Domains] "%04d" = domain, [NetFilters] as in vrserver.ini (at
//     most kMaxListedFilters), [Groups] "%04d" = group name.
//
// Thread safety: one run at a time (the server never starts a second); the
// register, the settings and the resolver lock for themselves.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "server/netbuild/name_source.h"

namespace vr {
class IniTreeDb;
}
namespace vr::server {
class MachineRegister;
}

namespace vr::netbuild {

struct NetOptions {
  bool no_join = false;      // a machine already in a group stays there
  bool empty_group = false;  // the group is emptied before the filter adds to it
  bool restore_del = false;  // a deleted machine that matches is restored
};

// ApplyNetFilters results.
enum : int32_t {
  kApplyDone = 0,
  kApplyNoRequest = -1,    // the console's file cannot be loaded
  kApplyNotSaved = -2,     // vrserver.ini or the register cannot be saved
  kApplyFilterFailed = -3, // stored and counted, but an enabled filter could not run
};

// WriteNetList results.
enum : int32_t {
  kListWritten = 0,
  kListNotCreated = -1,
  kListNotLoaded = -2,
};

class NetBuilder {
 public:
  // ServerSettings::Change: runs the function on the freshly loaded vrserver.ini
  // and saves it when the function returns true; 1 done, 0 failed.
  using ChangeSettings = std::function<int(const std::function<bool(IniTreeDb&)>&)>;
  using LogFn = std::function<void(std::string_view)>;

  static constexpr int kMaxListedFilters = 1002;

  // `current_domain` is the domain text that asks for the name source's own
  // domain (compared without regard to case).
  NetBuilder(server::MachineRegister& machines, NameSource& names, HostResolver& resolver,
             ChangeSettings change_settings, std::string current_domain, LogFn log);

  // Applies the console's request file: see the header comment.
  [[nodiscard]] int32_t ApplyNetFilters(const std::string& request_path);
  // Runs one filter. 1 ran; 0 the domain cannot be listed or the group cannot
  // be made (nothing is added then, no group either).
  [[nodiscard]] int RunNetFilter(std::string_view group, const std::string& domain,
                                 std::string_view pattern, const NetOptions& options);
  // Puts one machine, by name, into a group. 1 placed or added; 0 left alone
  // (completely deleted, deleted without restore, or kept by no join). A filter
  // places all its machines in one batch of the same rules.
  [[nodiscard]] int AssignMachineToGroup(std::string_view name, std::string_view os, uint32_t group_id,
                                         const NetOptions& options);
  // Writes the network list file (written whole, also when the name source
  // cannot be reached: it then has no [Domains]).
  [[nodiscard]] int32_t WriteNetList(const std::string& path);

 private:
  // Places the machines into the group: known names in one pass of the register,
  // then the unknown ones resolved (outside the register's lock) and added. The
  // number placed or added.
  int place_machines(const std::vector<DirectoryComputer>& computers, uint32_t group_id,
                     const NetOptions& options);
  void log(const std::string& line) const {
    if (log_) log_(line);
  }

  server::MachineRegister& machines_;
  NameSource& names_;
  HostResolver& resolver_;
  const ChangeSettings change_settings_;
  const std::string current_domain_;
  const LogFn log_;
};

}  // namespace vr::netbuild
