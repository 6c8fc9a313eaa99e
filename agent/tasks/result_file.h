// Result files: "%08x%08x.rsp" (task id, own machine id) in the agent's
// "Task Results" folder, the typed-ini text the server fetches and merges into
// reports.
//
// The header section, then one or more result sections:
//   [General]
//   Machine_ID = %08X            own machine id
//   Machine_IP = %d.%d.%d.%d     own address as the server sees it
//   Machine_name = "%s"          computer name (at most 128 characters)
//   Template = "%s"              [Task] Template, "unknown" when missing
//   Description = "%s"           the report title of the task type
//   Time = %.2d:%.2d:%.2d        local time of writing
//   Date = %.2d/%.2d/%4d         month, day, year
//   Status = "finished"
//   (empty line)
// A result file is built in memory and written atomically, complete, before any
// message announces it.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace vr::agent::tasks {

inline constexpr size_t kMachineNameMax = 128;

struct ResultHeader {
  uint32_t machine_id = 0;
  uint32_t machine_ip = 0;      // host-order (first part of the dotted form highest)
  std::string machine_name;
  std::string template_name;    // already "unknown" when the task had none
  std::string description;
  std::time_t written_at = 0;   // shown in local time
};

// "%08x%08x.rsp".
std::string result_file_name(uint32_t task_id, uint32_t machine_id);

// The header section text.
std::string result_header_text(const ResultHeader& header);

// Writes header + sections to `path` atomically. True written.
[[nodiscard]] bool write_result_file(const std::string& path, const ResultHeader& header,
                                     const std::string& sections);

}  // namespace vr::agent::tasks
