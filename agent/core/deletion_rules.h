// Which files the server may have the agent delete.
//
// Messages 8191 (a result file the server has taken), 15001 (a task package or
// an alert file the server refused) and 16001 (an alert file the server has
// stored) name a file on the agent's machine. The agent deletes a named file
// only when, after its separators are made '/' and "." components dropped, it is
// an absolute path without ".." that lies inside one of the agent's own folders
// for that kind and ends with one of the expected suffixes (compared without
// case), and when its real path (folders resolved, the file itself not a
// symlink) still lies inside that folder:
//   8191   "Task Results/" ... ".rsp"
//   15001  "Temp/" ... ".xip", "Alerts/" ... ".alert"
//   16001  "Alerts/" ... ".alert"
// Anything else is refused and logged; the file stays.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vr::agent {

struct AgentPaths;

enum class DeletionKind { kResultFile, kPackageOrAlert, kConfirmedAlert };

// The checked real path, or nullopt when the name may not be deleted.
[[nodiscard]] std::optional<std::string> checked_deletion_path(const AgentPaths& paths,
                                                               DeletionKind kind,
                                                               std::string_view name);

// A path with '\' made '/', repeated separators and "." components dropped;
// nullopt when it holds ".." or a NUL, or is not absolute.
[[nodiscard]] std::optional<std::string> normalise_absolute_path(std::string_view name);

// Removes a queued deletion's file when it still lies inside the agent's
// folder (a symlink may have been put on its way since it was checked). True
// when the file is gone.
bool remove_confined_file(const AgentPaths& paths, const std::string& path);

}  // namespace vr::agent
