// Files written without a name and named only when whole (O_TMPFILE), for
// writers of many new files in large folders. Header of file_util.cpp.
#pragma once

#include <string>

namespace vr {

// A file without a name in the folder of `target` (O_TMPFILE, close-on-exec),
// written before name_unnamed_file gives it its name: a program killed on the
// way leaves nothing behind, and a new file costs the folder one entry where a
// temporary name and a rename cost it three changes. -1 with errno where the
// folder cannot hold one (or is not there).
[[nodiscard]] int create_unnamed_beside(const std::string& target);
// Gives the unnamed file `fd` the name `path` in one step: linked in when the
// name is free, otherwise linked under a temporary name (as create_temp_beside
// names it) and renamed over the file there. False with errno when it cannot.
[[nodiscard]] bool name_unnamed_file(int fd, const std::string& path);

}  // namespace vr
