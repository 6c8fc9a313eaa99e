// Result files: the header text and the atomic write.
#include "agent/tasks/result_file.h"

#include <cstdio>

#include "common/base/file_util.h"
#include "common/base/ipv4.h"

namespace vr::agent::tasks {

std::string result_file_name(uint32_t task_id, uint32_t machine_id) {
  char name[32];
  std::snprintf(name, sizeof name, "%08x%08x.rsp", task_id, machine_id);
  return name;
}

std::string result_header_text(const ResultHeader& h) {
  std::tm tm{};
  const std::time_t t = h.written_at;
  localtime_r(&t, &tm);
  const std::string name = h.machine_name.substr(0, kMachineNameMax);
  const uint32_t ip = h.machine_ip;
  std::string out = "[General]\n";
  char line[512];
  std::snprintf(line, sizeof line, "Machine_ID = %08X\n", h.machine_id);
  out += line;
  std::snprintf(line, sizeof line, "Machine_IP = %d.%d.%d.%d\n", int(ip >> 24), int((ip >> 16) & 0xFF),
                int((ip >> 8) & 0xFF), int(ip & 0xFF));
  out += line;
  out += "Machine_name = \"" + name + "\"\n";
  out += "Template = \"" + h.template_name + "\"\n";
  out += "Description = \"" + h.description + "\"\n";
  std::snprintf(line, sizeof line, "Time = %.2d:%.2d:%.2d\n", tm.tm_hour, tm.tm_min, tm.tm_sec);
  out += line;
  std::snprintf(line, sizeof line, "Date = %.2d/%.2d/%4d\n", tm.tm_mon + 1, tm.tm_mday,
                tm.tm_year + 1900);
  out += line;
  out += "Status = \"finished\"\n\n";
  return out;
}

bool write_result_file(const std::string& path, const ResultHeader& header,
                       const std::string& sections) {
  return write_file_atomic(path, result_header_text(header) + sections);
}

}  // namespace vr::agent::tasks
