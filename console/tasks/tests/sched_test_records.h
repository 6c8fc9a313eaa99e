// The scheduled-task records and scheduler.dat files of the Scheduled Tasks
// tests: a record listed or not by its flags, with its next run, and the file
// that holds records (with stray bytes after them when asked).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/proto/task_records.h"

namespace vr::console::testing {

struct SchedWhen {
  uint32_t day, month, year, hour = 0, minute = 0, second = 0;
};

// Task `id` named `name` (described "about <name>") of schedule `kind`, next run at `when`.
inline proto::SchedEventRecord SchedEvent(uint32_t id, const std::string& name, uint32_t flags, uint32_t kind,
                                          SchedWhen when) {
  proto::SchedEventRecord r;
  r.task_id = id;
  r.name = name;
  r.description = "about " + name;
  r.flags = flags;
  r.kind = kind;
  r.day = when.day;
  r.month = when.month;
  r.year = when.year;
  r.hour = when.hour;
  r.minute = when.minute;
  r.second = when.second;
  return r;
}

// The records one after the other, then `extra` bytes 0x41.
inline std::vector<uint8_t> SchedFile(const std::vector<proto::SchedEventRecord>& records, size_t extra = 0) {
  std::vector<uint8_t> out;
  for (const auto& r : records) {
    const auto bytes = proto::encode_sched_event(r);
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  out.resize(out.size() + extra, 0x41);
  return out;
}

}  // namespace vr::console::testing
