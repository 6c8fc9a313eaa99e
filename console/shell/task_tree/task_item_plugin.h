// Custom task-setting items: the library a "custom" item names is loaded, its
// function called once with the item's record and the open task file, and the
// library unloaded again (tsi_plugin.h states the function's side).
//
// The Dll text must be a plain base name (no '/' or '\', not "." or "..", no
// ".."); "X.dll" (any case) names "X.so", any other name is taken as it stands;
// the library is looked for in the task file's folder only. A refused name, a
// library that does not load and a missing function are logged and change
// nothing. One library is loaded at a time: a call made while one is loaded (a
// function that activates another item) is refused.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/ini/ini_tree.h"

namespace vr::console {

// A log line of the settings tree (written to the console's log by its owner).
using TaskTreeLog = std::function<void(const std::string& line)>;

// What a custom item's function may change: State and Value.
struct CustomItemValues {
  uint32_t section = 0;  // the section's number in the file from 1; 0 for list entries
  int32_t state = 0;
  int32_t type = 0;
  std::string name;
  std::string value;  // clear text
  std::string section_name;
};

enum class CustomItemRun : int {
  kCalled = 0,      // the function ran; `values` holds what it left
  kRefusedName,     // the Dll text is not a plain name
  kNotLoaded,       // the library could not be loaded
  kNoFunction,      // the library has no such function
  kBusy,            // another library is loaded
};

// The library a Dll text names beside `task_path` (its folder up to the last
// '/', or "./" when it has none); nullopt when the text is not a plain name.
[[nodiscard]] std::optional<std::string> CustomItemLibraryPath(std::string_view task_path,
                                                               std::string_view dll);

class CustomItemRunner {
 public:
  explicit CustomItemRunner(TaskTreeLog log = {}) : log_(std::move(log)) {}

  // Loads the library, calls `function` ("tsi_run" when empty) with a record of
  // `values` (texts cut to 255 bytes) and a handle on `ini`, unloads the
  // library. On kCalled `values` holds the record's State and Value after the
  // call (texts terminated); otherwise nothing changed.
  [[nodiscard]] CustomItemRun Run(IniTreeDb& ini, std::string_view dll, std::string_view function,
                                  CustomItemValues& values);
  bool loaded() const { return loaded_; }

 private:
  TaskTreeLog log_;
  bool loaded_ = false;
};

}  // namespace vr::console
