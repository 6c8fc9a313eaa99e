// A ProcessLauncher for tests: records each program and its arguments instead
// of starting it, and answers with `succeed`.
#pragma once

#include <string>
#include <vector>

#include "console/shell/ui/outside_tools.h"

namespace vr::console::testing {

class RecordingLauncher : public ProcessLauncher {
 public:
  struct Call {
    std::string program;
    std::vector<std::string> args;
  };
  std::vector<Call> calls;
  bool succeed = true;

  bool Start(const std::string& program, const std::vector<std::string>& args) override {
    calls.push_back({program, args});
    return succeed;
  }
};

}  // namespace vr::console::testing
