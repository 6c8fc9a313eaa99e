// The agent version number made from the program's file version.
#include <gtest/gtest.h>

#include "agent/core/agent_version.h"
#include "common/proto/machine_records.h"

namespace vr::agent {
namespace {

TEST(AgentVersion, Formula) {
  struct Case {
    FileVersion v;
    uint32_t want;
  };
  const Case cases[] = {
      {{2, 1, 3, 7}, 0x02010307},
      {{2, 6, 0, 1}, 0x02060001},
      {{0, 0, 0, 0}, 0},
      // The high byte of the revision is added to its low byte.
      {{1, 2, 3, 0x0105}, 0x01020306},
      // Major and minor keep only their low byte; a large build spills upwards.
      {{0x102, 0x203, 0x0100, 0}, 0x02030000 + (0x0100u << 8)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(agent_version_number(c.v), c.want) << c.v.major << "." << c.v.minor << "." << c.v.build << "." << c.v.revision;
  }
}

TEST(AgentVersion, ParseTable) {
  struct Case {
    const char* text;
    bool ok;
    FileVersion v;
  };
  const Case cases[] = {
      {"2.6.0.1", true, {2, 6, 0, 1}},
      {"3.1", true, {3, 1, 0, 0}},
      {"65535.0.0.65535", true, {65535, 0, 0, 65535}},
      {"", false, {}},
      {"2..0.1", false, {}},
      {"2.6.0.1.5", false, {}},
      {"2.6.x", false, {}},
      {"65536.0", false, {}},
      {"-1.0", false, {}},
  };
  for (const Case& c : cases) {
    const auto v = parse_file_version(c.text);
    ASSERT_EQ(v.has_value(), c.ok) << c.text;
    if (!v) continue;
    EXPECT_EQ(agent_version_number(*v), agent_version_number(c.v)) << c.text;
  }
}

TEST(AgentVersion, ThisBuildNeedsNoUpgrade) {
  EXPECT_GE(build_agent_version(), proto::kCurrentAgentVersion);
}

}  // namespace
}  // namespace vr::agent
