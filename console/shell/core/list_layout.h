// The layout of a tree-list the administrator chose (its sort and its column
// widths), kept for the session in the console's context and across restarts
// in vrconsole.ini, where the console keeps its window placement:
//   [ListColumns] <list name> = "<sort column> <direction> <width 0> <width 1> ..."
// (decimal numbers separated by blanks; sort column -1 = none, direction 1
// ascending, 0 descending; no widths = fit the columns to their contents).
// A value that does not read as such is ignored as a whole.
#pragma once

#include <string>
#include <string_view>

#include "console/shell/core/console_context.h"

namespace vr {
class IniTreeDb;
}

namespace vr::console {

// The value's text, and the layout a text gives (false: not a layout).
std::string ListLayoutText(const SortMemory& memory);
[[nodiscard]] bool ParseListLayout(std::string_view text, SortMemory* out);

// Reads the list's layout from the ini into `memory` once per session (the
// memory's loaded flag); later calls keep what the session changed.
void LoadListLayout(const IniTreeDb* ini, std::string_view list, SortMemory* memory);
// Writes the memory's layout under the list's name and saves the file.
void SaveListLayout(IniTreeDb* ini, std::string_view list, const SortMemory& memory);

}  // namespace vr::console
