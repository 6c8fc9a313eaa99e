// The target sections of a task file ([Destination], [Target_Groups]): the ids
// as "%04d" keys from "0000" ("10000" and on past 9999) with the id as "%08X",
// and the fixed keys that make the section a list item of the settings tree
// (Parent, Name, Type "list", IType "PathListItem_Template", State "1", Value
// "0", List = the section's name).
//
// A section is rewritten whole, in one pass: the server reads the keys up to
// the first gap, so no key of an earlier choice may stay, and a key-by-key
// rewrite would scan the section for every one of tens of thousands of ids.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/ini/ini_tree.h"

namespace vr::console {

// Whether a key is one of the "%04d" target keys.
bool IsTargetKey(const std::string& key);

// The ids, then the fixed keys with `parent` and `name`, then the other keys the
// section held (their values kept). Without ids and without the section nothing
// is written. false when a value cannot be stored.
[[nodiscard]] bool RewriteTargetSection(IniTreeDb& task_file, const std::string& section, const std::string& name,
                                        const std::string& parent, const std::vector<uint32_t>& ids);

}  // namespace vr::console
