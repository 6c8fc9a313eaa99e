// What the task pages' benchmarks share: their command line (COUNT and
// ROUNDS), the fleet the console knows (COUNT clients "ws-N", ids 1 to COUNT
// at 10.0.x.y, every third one offline, spread over the groups in turn) and
// the id lines of a task file's target list naming ids 1 to COUNT.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/proto/machine_records.h"
#include "console/shell/core/console_context.h"

namespace vr::bench {

struct TaskBenchArgs {
  int count = 20000;
  int rounds = 5;
};

// COUNT and ROUNDS from the command line (defaults 20000 and 5); false, after
// the usage line on standard error, when they are out of range.
inline bool ParseTaskBenchArgs(int argc, char** argv, const char* name, TaskBenchArgs* out) {
  if (argc > 1) out->count = std::atoi(argv[1]);
  if (argc > 2) out->rounds = std::atoi(argv[2]);
  if (out->count >= 10 && out->rounds >= 1) return true;
  std::fprintf(stderr, "usage: %s [COUNT >= 10] [ROUNDS >= 1]\n", name);
  return false;
}

// The console's lists: `count` clients and `groups` groups ("group-N", "floor
// N % 7"); without groups every client is in none.
inline void AddBenchFleet(console::ConsoleContext& ctx, int count, int groups) {
  ctx.tables.update([&](console::ClientTables& t) {
    for (int g = 0; g < groups; ++g) {
      t.groups.push_back(proto::GroupRecord{"group-" + std::to_string(g), "floor " + std::to_string(g % 7),
                                            static_cast<uint32_t>(g + 1)});
    }
  });
  for (int i = 0; i < count; ++i) {
    proto::MachineRecord m;
    m.machine_id = static_cast<uint32_t>(i + 1);
    m.group_id = groups > 0 ? static_cast<uint32_t>(i % groups + 1) : 0;
    m.name = "ws-" + std::to_string(i);
    m.ipv4 = 0x0A000000u + static_cast<uint32_t>(i + 1);
    m.countdown = i % 3 == 0 ? 0 : 10;
    ctx.tables.update([&](console::ClientTables& t) { t.clients.push_back(std::move(m)); });
  }
}

// "0000\t= 00000001\n" ... : the keys of a target list naming ids 1 to `count`.
inline std::string IdListLines(int count) {
  std::string text;
  char line[48];
  for (int i = 0; i < count; ++i) {
    std::snprintf(line, sizeof line, "%04d\t= %08X\n", i, static_cast<unsigned>(i + 1));
    text += line;
  }
  return text;
}

}  // namespace vr::bench
