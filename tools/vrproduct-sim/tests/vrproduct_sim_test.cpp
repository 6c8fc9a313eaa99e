// vrproduct-sim run as a program: what it plants is what the agent reads.
#include <gtest/gtest.h>

#include <filesystem>

#include "agent/core/product_state.h"
#include "agent/products/products_db.h"
#include "common/base/file_util.h"
#include "common/ini/ini_tree.h"
#include "common/registry/service_states.h"
#include "tests/e2e/harness/harness.h"

namespace vr {
namespace {

using e2e::bin_path;
using e2e::run_tool;

// Runs the built vrproduct-sim binary as a child process and checks its work through the agent's
// own readers, so a change in either the planted format or the way it is read fails here. The
// first test plants states and identity files under a machine root and reads them back with
// FillLocalProductStatus. The second adds an agent home and looks at products.dat, the service
// states and the update ini. Both need the binaries' folder, and both plant into the same root
// more than once, so later runs must replace what earlier ones left.
TEST(VrProductSim, PlantedStatesReadBackByTheAgent) {
  ASSERT_FALSE(e2e::bin_dir().empty()) << "VR_BIN_DIR is not set";
  e2e::TempDir tmp("vr_product_sim");
  const std::string root = tmp.sub("root");
  // The four numbers are what the agent reports, not what was typed: 2 for on, 1 for off, 0 when
  // no product is found.
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    bool present;
    uint32_t shield, firewall, antispam, update;
  };
  // The order matters because all rows share one root: "none" comes after four plants and must
  // still read as absent. With "--shield 7" the agent reports 2, so a nonzero value other than 1
  // also counts as on.
  const Case cases[] = {
      {{"--state", "on"}, 0, true, 2, 2, 2, 2},
      {{"--state", "off"}, 0, true, 1, 1, 1, 1},
      {{"--state", "mixed"}, 0, true, 2, 1, 2, 1},
      {{"--state", "off", "--shield", "7"}, 0, true, 2, 1, 1, 1},
      {{"--state", "none"}, 0, false, 0, 0, 0, 0},
      {{"--state", "sideways"}, 2, false, 0, 0, 0, 0},
      {{"--state", "on", "--signatures", "-3"}, 2, false, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"plant", "--root", root};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = run_tool(bin_path("vrproduct-sim"), args);
    ASSERT_EQ(r.exit_code, c.exit_code) << c.args[1] << r.output;
    // A refused command line is judged by its exit code alone; the zeros in those rows are not
    // compared.
    if (c.exit_code != 0) continue;
    agent::LocalProductState s;
    EXPECT_EQ(agent::FillLocalProductStatus(root, s), c.present ? 1 : 0) << c.args[1];
    EXPECT_EQ(s.shield, c.shield) << c.args[1];
    EXPECT_EQ(s.firewall, c.firewall) << c.args[1];
    EXPECT_EQ(s.antispam, c.antispam) << c.args[1];
    EXPECT_EQ(s.update, c.update) << c.args[1];
  }
  const auto r = run_tool(bin_path("vrproduct-sim"),
                          {"plant", "--root", root, "--state", "on", "--product", "Vestrel Desktop 6", "--signatures",
                           "99", "--engines", "6.0.1", "--last-update", "1189850400"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  agent::LocalProductState s;
  ASSERT_EQ(agent::FillLocalProductStatus(root, s), 1);
  EXPECT_EQ(s.product_name, "Vestrel Desktop 6");
  EXPECT_EQ(s.signatures, 99u);
  EXPECT_EQ(s.engines_version, "6.0.1");
  EXPECT_TRUE(s.has_last_update);
  EXPECT_EQ(s.last_update, 1189850400);

  ASSERT_EQ(run_tool(bin_path("vrproduct-sim"), {"identity", "--root", root, "--hostname", "PC7", "--machine-id", "abc"}).exit_code, 0);
  EXPECT_EQ(e2e::read_text(root + "/etc/hostname"), "PC7\n");
  EXPECT_EQ(e2e::read_text(root + "/etc/machine-id"), "abc\n");
}

// The status program in an agent's products.dat (an existing product kept),
// the services' states, and the update ini the service names.
TEST(VrProductSim, PlantedStatusProgramServicesAndUpdateIni) {
  ASSERT_FALSE(e2e::bin_dir().empty()) << "VR_BIN_DIR is not set";
  e2e::TempDir tmp("vr_product_sim");
  const std::string root = tmp.sub("root"), home = tmp.sub("agent");
  std::filesystem::create_directories(home);
  // The file exists before the tool runs, so finding Av again below shows that its entry was
  // merged in and the file not replaced.
  ASSERT_TRUE(write_file_atomic(home + "/products.dat", std::string("[Root]\nName\t= InstalledProducts\n\n"
                                                                    "[Av]\nParent\t= root\nName\t= AV\n")));
  // "1" goes first so that "0" has a service to take away; the products.dat entry must be there
  // after both rounds.
  for (const char* installed : {"1", "0"}) {
    const auto r = run_tool(bin_path("vrproduct-sim"), {"plant", "--root", root, "--state", "off", "--agent-home",
                                                        home, "--status-service", installed});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    agent::ProductsDb db(home + "/products.dat", home + "/products.dat.bak");
    ASSERT_EQ(db.Open(), 0);
    EXPECT_EQ(db.ReadValue("AvstatsServer", "Image"), bin_path("vrproduct-sim"));
    EXPECT_EQ(db.ReadValue("AvstatsServer", "qCommID"), "6827");
    EXPECT_EQ(db.ReadValue("AvstatsServer", "Servicename"), "VestrelAvStats");
    EXPECT_EQ(db.ReadValue("Av", "Name"), "AV");
    ServiceStateStore services(root);
    EXPECT_EQ(services.exists("VestrelAvStats"), std::string(installed) == "1");
    EXPECT_EQ(services.get("VestrelUpdate"), (ServiceState{kServiceAutoStart, kServiceRunning}));
  }
  auto ini = IniTreeDb::Load(root + "/Program Files/Norvane/Vestrel Desktop/update.ini");
  ASSERT_TRUE(ini);
  // Starting at -1 keeps an untouched variable from passing for the expected 0. For LastChecked
  // only the presence of a readable number is checked.
  int32_t automatic = -1, last = -1;
  EXPECT_EQ(ini->GetValue("Settings", "AutomaticUpdate", automatic), 1);
  EXPECT_EQ(automatic, 0);  // state "off"
  EXPECT_EQ(ini->GetValue("Statistics", "LastChecked", last), 1);
}

}  // namespace
}  // namespace vr
