// Task files for the settings tree's tests, written as their sections.
#pragma once

#include <fstream>
#include <iterator>
#include <string>

#include "common/base/file_util.h"
#include "console/shell/task_tree/task_item_rules.h"

namespace vr::console::testing {

// One item's section.
inline std::string item_section(const std::string& section, const std::string& parent, const std::string& type,
                                const std::string& name, int state = 0, const std::string& value = "",
                                const std::string& extra = "") {
  return "[" + section + "]\nParent\t= " + parent + "\nName\t= " + name + "\nType\t= " + type +
         "\nState\t= " + std::to_string(state) + "\nValue\t= " + (value.empty() ? "\"\"" : value) + "\n" + extra;
}

inline std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The scan template of the golden files and the folder holding them.
inline std::string golden_path(const std::string& name) { return std::string(VR_TASK_TREE_GOLDEN_DIR) + "/" + name; }

}  // namespace vr::console::testing
