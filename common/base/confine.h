// Confinement of paths named by peers to the folders they belong to.
//
// A name that passes a text check can still lead out of its folder through a
// symlinked sub-folder ("Temp/link/passwd" with "Temp/link" -> "/etc"). Before a
// file named by a peer is read, served or deleted, its folder part is resolved
// (every symlink on the way followed) and the result must lie strictly below the
// resolved folder; the last component itself must not be a symlink, so nothing
// is followed out of the folder at the moment of use either.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vr {

// The resolved form of an existing folder (realpath), or "" when it cannot be resolved.
std::string real_folder(const std::string& folder);

// True when `real` lies strictly below `root` (both resolved, no trailing '/').
bool path_is_below(std::string_view real, std::string_view root);

// The real path of `path` (absolute) when it lies strictly below the resolved
// folder `real_root`: its parent folder resolved, its last component not a
// symlink, not "." or "..". The entry itself need not exist (a file already gone
// may still be asked for). nullopt otherwise.
[[nodiscard]] std::optional<std::string> confine_real_path(const std::string& path,
                                                           const std::string& real_root);

}  // namespace vr
