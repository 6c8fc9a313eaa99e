// The local product's service, end to end with the real programs on loopback
// machines 127.122.<pid>.x:
//  - tasks: an agent runs the update-settings task types against
//    "vrproduct-sim serve" (settings written, the service told to reload, the
//    current settings reported; two tasks at a time; a silent service);
//  - console requests through a server with an agent on its own machine and one
//    on another: the update ini path (30001 -> 30002), settings for every
//    machine (30003), the status report of the other machine (31001), and a
//    service message reaching the console (50006).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/base/bytes.h"
#include "common/base/file_util.h"
#include "common/ini/ini_tree.h"
#include "common/packed/packed_file.h"
#include "common/proto/payloads.h"
#include "common/registry/registry.h"
#include "agent/update/ini_path_request.h"
#include "tests/e2e/harness/harness.h"
#include "tests/e2e/harness/machines.h"

namespace vr::e2e {
namespace {

namespace fs = std::filesystem;

// The third part stays within 1 to 200, which fits a uint8_t: process id 4321 gives 1 + 4321 % 200
// = 122, so the machines are 127.122.122.x. Runs whose process ids differ by a multiple of 200 get
// the same block.
const LoopbackBlock kNet{122, static_cast<uint8_t>(1 + ::getpid() % 200)};

// Upper case and zero padded to eight digits, as in the ID line of vragent.ini and the report's
// file names: 0x2A gives "0000002A". Task files use lower case and are formatted separately.
std::string hex8(uint32_t v) {
  char t[16];
  std::snprintf(t, sizeof t, "%08X", v);
  return t;
}

// A machine here is an address with a root folder and an agent folder, both named after that
// address under tmp_. A test plants a machine, starts programs on it with start_agent and
// start_service, then reads the files they leave through the path helpers. plant comes before
// start_agent, because it writes the vragent.ini that tells the agent its server.
class UpdateE2E : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no program is looked up under an
  // empty path.
  void SetUp() override { ASSERT_FALSE(bin_dir().empty()) << "VR_BIN_DIR is not set"; }

  // Both the started programs and vrpeer_send get this environment, so a message can be sent as if
  // from a given machine.
  Env machine(uint32_t addr) const { return {{"VR_MACHINE_ADDR", addr_text(addr)}, {"VR_MACHINE_ROOT", root(addr)}}; }
  std::string root(uint32_t addr) const { return tmp_.sub("root-" + addr_text(addr)); }
  std::string agent_home(uint32_t addr) const { return tmp_.sub("agent-" + addr_text(addr)); }
  std::string update_ini(uint32_t addr) const {
    return root(addr) + "/Program Files/Norvane/Vestrel Desktop/update.ini";
  }
  std::string service_log(uint32_t addr) const { return root(addr) + "/product-service.log"; }

  // The output file is named from program, tag and address. A second run of one program on the
  // same machine needs its own tag, such as "-silent", to keep the two outputs apart.
  std::unique_ptr<Process> start(const std::string& name, const std::vector<std::string>& args, uint32_t addr,
                                 Env extra = {}, const std::string& tag = "") {
    Env env = machine(addr);
    // Assigned after the machine's own variables, so an entry in extra wins over one of the same
    // name.
    for (auto& [k, v] : extra) env[k] = v;
    fs::create_directories(root(addr));
    return Process::start(
        {bin_path(name), args, env, tmp_.path(), tmp_.sub(name + tag + "_" + addr_text(addr) + ".out")});
  }

  // A machine with the product planted (and the status program in its
  // agent's products.dat); its agent reports to `server`.
  void plant(uint32_t addr, uint32_t server, const std::string& id_line = "") {
    fs::create_directories(agent_home(addr));
    const auto r = run_tool(bin_path("vrproduct-sim"), {"plant", "--root", root(addr), "--state", "on",
                                                        "--agent-home", agent_home(addr)});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    // Host name and machine id both contain the address, so two planted machines never present the
    // same identity to the server.
    ASSERT_EQ(run_tool(bin_path("vrproduct-sim"), {"identity", "--root", root(addr), "--hostname",
                                                   "UPD-" + addr_text(addr), "--machine-id", "upd-" + addr_text(addr)})
                  .exit_code,
              0);
    // id_line lands inside [LocalData] and must bring its own newline. With an ID the agent starts
    // out with a known id; left empty, the id has to come from registration with a real server.
    ASSERT_TRUE(write_file_atomic(agent_home(addr) + "/vragent.ini",
                                  "[LocalData]\nKVTServ\t= " + addr_text(server) + "\n" + id_line +
                                      "InformInterval\t= 2\n"));
  }

  std::unique_ptr<Process> start_agent(uint32_t addr) {
    auto p = start("vragent", {"debug"}, addr, {{"VR_HOME", agent_home(addr)}, {"VR_SYSTEMCTL", ""}});
    // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value. A
    // failed wait is recorded and the caller still gets the pointer.
    EXPECT_TRUE(p);
    // Messages for the agent go to 8100 and its files are served on 700; the two open
    // independently, so both are waited for.
    EXPECT_TRUE(wait_for_port(addr, real_port(8100), Ms(15000))) << addr_text(addr);
    EXPECT_TRUE(wait_for_port(addr, real_port(700), Ms(15000))) << addr_text(addr);
    return p;
  }

  std::unique_ptr<Process> start_service(uint32_t addr, std::vector<std::string> extra = {},
                                         const std::string& tag = "") {
    std::vector<std::string> args = {"serve", "--root", root(addr)};
    // Extra arguments follow the fixed ones, for example "--silent" or "--emit 50006".
    args.insert(args.end(), extra.begin(), extra.end());
    auto p = start("vrproduct-sim", args, addr, {}, tag);
    EXPECT_TRUE(p);
    EXPECT_TRUE(wait_for_port(addr, real_port(6826), Ms(10000))) << addr_text(addr);
    return p;
  }

  // The machine id the agent on `addr` stored after its registration, 0 until then.
  uint32_t stored_id(uint32_t addr) const { return agent_stored_id(agent_home(addr)); }

  // The roots, agent folders and output files live below this folder. As a fixture member it
  // outlives the processes, which are locals of the test bodies.
  TempDir tmp_{"vr_e2e_update"};
};

// ---- tasks against the product service --------------------------------------------------------

TEST_F(UpdateE2E, SettingsTasksThroughTheProductService) {
  // No vrserver runs in this test; vrpeer and vrqft play it at the server's address. The other
  // test uses hosts 11 and 12, so the two never compete for a port.
  const uint32_t server = kNet.host(1), agent = kNet.host(2);
  // Nothing here hands out ids, so the agent's is planted. The same value must appear in the
  // package and result file names.
  constexpr uint32_t kMachineId = 0x0C0FFEE1;
  plant(agent, server, "ID\t= " + hex8(kMachineId) + "\n");

  // The server's side: messages recorded by vrpeer, packages served by vrqft.
  const std::string server_dir = tmp_.sub("server");
  fs::create_directories(server_dir);
  // The recorder and the file server are up before the agent starts, so its first message already
  // finds a listener.
  auto peer = start("vrpeer", {"listen", "8200"}, server);
  ASSERT_TRUE(peer);
  ASSERT_TRUE(wait_for_port(server, real_port(8200), Ms(10000)));
  auto files = start("vrqft", {"serve", server_dir, "--accept", addr_text(agent)}, server);
  ASSERT_TRUE(files);
  ASSERT_TRUE(wait_for_port(server, real_port(700), Ms(10000)));
  auto service = start_service(agent);
  auto agent_p = start_agent(agent);

  // One package per task; 8000 for each, back to back.
  auto send_task = [&](uint32_t task_id, const std::string& type, const std::string& extra) {
    char name[32];
    // Task id, then machine id, in lower case: task 0x20000001 gives "200000010c0ffee1". result_of
    // builds the same stem for the .rsp file.
    std::snprintf(name, sizeof name, "%08x%08x", task_id, kMachineId);
    const std::string tsk = server_dir + "/" + name + ".tsk";
    // extra follows the [Task] keys, so it must open with a section of its own; an empty string
    // leaves [Task] alone.
    ASSERT_TRUE(write_file_atomic(tsk, "[Task]\nName\t= upd\nType\t= " + type +
                                           "\nqCommID\t= 8100\nTemplate\t= \"Update\"\n" + extra));
    // The package has to exist before 8000 goes out, because the message carries only its path and
    // the agent fetches the file by it.
    ASSERT_EQ(BuildTaskPackage(tsk, server_dir + "/" + name + ".xip"), 1);
    const auto exec = proto::encode_task_exec(proto::TaskExec{task_id, agent, server_dir + "/" + name + ".xip"});
    const std::string bin = tmp_.sub(std::string(name) + ".8000");
    ASSERT_TRUE(write_file_atomic(bin, exec));
    EXPECT_EQ(vrpeer_send(agent, 8100, 8000, {"@" + bin}, machine(server)), "1");
  };
  auto result_of = [&](uint32_t task_id) {
    char name[48];
    std::snprintf(name, sizeof name, "/Task Results/%08x%08x.rsp", task_id, kMachineId);
    return read_text(agent_home(agent) + name);
  };

  // The key is sent as "hours" and read back below as "Hours", and the quoted address is read back
  // without its quotes, so the test covers key case and unquoting too.
  send_task(0x20000001, "kp_live_cl_settings", "[Settings]\nhours\t= 9\nUpdateLocation2\t= \"http://mirror.test/\"\n");
  // Sent without waiting for the first task, so the two may overlap. The checks on this result
  // look only at values the first task leaves alone, and hold whichever finishes first.
  send_task(0x20000002, "kp_live_cl_settings_get", "");
  // One 8190 is expected per task; the result files are read only after both have arrived.
  ASSERT_TRUE(wait_until([&] { return peer_messages(peer->output(), 8190).size() >= 2; }, Ms(30000)))
      << peer->output() << read_text(agent_home(agent) + "/vragent.log");
  EXPECT_NE(result_of(0x20000001).find("[New Settings]\nName = \"Update settings\"\nType = string\n"
                                       "Value = Settings successfully set. (Code 1)\n"),
            std::string::npos)
      << result_of(0x20000001);
  const std::string got = result_of(0x20000002);
  EXPECT_NE(got.find("[Current Settings]\nName = \"Update settings\"\nType = string\n"
                     "Value = Settings successfully set. (Code 1)\n"),
            std::string::npos)
      << got;
  EXPECT_NE(got.find("[Panel_Location1]\nName   \t= Main Update Location \nState\t= 1\n"
                     "Value\t= \"http://update.vestrel.test/\"\n"),
            std::string::npos)
      << got;
  // The nine panels, in their order.
  size_t at = 0;
  for (const char* panel : {"[Panel_Location1]", "[Panel_Proxy1]", "[Panel_space]", "[Panel_Location2]",
                            "[Panel_Proxy2]", "[Panel_space]", "[Panel_Auto]", "[Panel_LastUpdated]",
                            "[Panel_LastChecked]"}) {
    // Each search starts one character past the last match, so the names must come in this order
    // and the second [Panel_space] must follow [Panel_Proxy2]. Additional panels in between would
    // go unnoticed.
    at = got.find(panel, at);
    ASSERT_NE(at, std::string::npos) << panel << "\n" << got;
    ++at;
  }
  EXPECT_EQ(ini_value(update_ini(agent), "Settings", "Hours"), "9");
  EXPECT_EQ(ini_value(update_ini(agent), "Settings", "UpdateLocation2"), "http://mirror.test/");
  // The service writes its log in another process, so the line is waited for. Message 50101 is the
  // reload order and has no payload.
  EXPECT_TRUE(wait_for_text(service_log(agent), "msg id=50101 from=127.0.0.1 len=0", Ms(10000)));

  // A silent service: both tasks end with the failure result after the agent's
  // wait for the service (one after the other at worst).
  EXPECT_EQ(service->stop(Ms(5000)), 0);
  auto silent = start_service(agent, {"--silent"}, "-silent");
  // Taken before the tasks are sent, so the measured time covers the agent's whole wait.
  const auto t0 = std::chrono::steady_clock::now();
  send_task(0x20000003, "kp_live_cl_settings", "[Settings]\nHours\t= 1\n");
  send_task(0x20000004, "kp_live_cl_settings_get", "");
  // The upper limit allows two full waits in a row plus slack. Failed tasks are counted by 8192,
  // not 8190.
  ASSERT_TRUE(wait_until([&] { return peer_messages(peer->output(), 8192).size() >= 2; },
                         2 * agent::update::kIniPathWait + kClockSlack))
      << peer->output();
  // The lower limit shows that the agent really waited for the service instead of failing at once;
  // 500 ms are allowed for timing differences.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, agent::update::kIniPathWait - Ms(500));
  for (uint32_t id : {0x20000003u, 0x20000004u}) {
    EXPECT_NE(result_of(id).find("Value = Failed !  (Could not read data from the Update Server.)\n"),
              std::string::npos)
        << result_of(id);
  }
  // Still the 9 of the first task: the failed one carried Hours = 1, which must not reach the
  // file.
  EXPECT_EQ(ini_value(update_ini(agent), "Settings", "Hours"), "9");

  // The agent stops first, while its peers still run, and only its exit code is checked.
  EXPECT_EQ(agent_p->stop(Ms(20000)), 0) << agent_p->output();
  silent->stop(Ms(5000));
  files->stop(Ms(5000));
  peer->stop(Ms(5000));
}

// ---- console requests through the server -------------------------------------------------------

TEST_F(UpdateE2E, ConsoleRequestsReachTheProductServicesAndTheStatusProgram) {
  const uint32_t server = kNet.host(11), remote = kNet.host(12);
  const std::string server_home = tmp_.sub("server-home");
  fs::create_directories(server_home);
  // Neither machine gets an ID line, so both ids come from registration. The server's own machine
  // also runs an agent, which reports to its own address.
  plant(server, server);
  plant(remote, server);
  // The server is installed on its machine: that machine's agent serves the
  // server's folder to every machine.
  ASSERT_EQ(RegistryStore(root(server)).set_string("Software\\Norvane\\Vestrel Duridovada Server", "Path",
                                                    server_home),
            RegStatus::kOk);

  // Started before the agents, so that they find a server to register with.
  auto server_p = start("vrserver", {"debug"}, server, {{"VR_HOME", server_home}, {"VR_SYSTEMCTL", ""}});
  ASSERT_TRUE(server_p);
  ASSERT_TRUE(wait_for_port(server, real_port(8200), Ms(15000))) << server_p->output();
  auto local_agent = start_agent(server);
  auto remote_agent = start_agent(remote);
  // The requests below depend on registered agents, and 31001 names the remote one by this id.
  ASSERT_TRUE(wait_until([&] { return stored_id(server) != 0 && stored_id(remote) != 0; }, Ms(30000)));
  const uint32_t remote_id = stored_id(remote);

  // The console runs on the server's machine.
  auto console = start("vrpeer", {"listen", "8300"}, server, {}, "-console");
  ASSERT_TRUE(console);
  ASSERT_TRUE(wait_for_port(server, real_port(8300), Ms(10000)));
  // The login follows the listener, since the server's later messages are delivered to port 8300.
  ASSERT_EQ(vrpeer_send(server, 8200, 8100, {console_login_item()}, machine(server)), "1");
  // Started after the login, so that the emitted message finds a console to go to.
  auto local_service = start_service(server, {"--emit", "50006"});
  auto remote_service = start_service(remote);

  // A message of the service reaches the console through the agent and the server.
  ASSERT_TRUE(wait_until([&] { return !peer_messages(console->output(), 50006).empty(); }, Ms(30000)))
      << console->output();
  EXPECT_EQ(peer_message_text(console->output(), 50006), "product service message 50006");

  // 30001: the update ini of the server's machine, packed for the console.
  ASSERT_EQ(vrpeer_send(server, 8200, 30001, {}, machine(server)), "1");
  // The "1" above only acknowledges the request; the package path arrives later as a separate
  // 30002.
  ASSERT_TRUE(wait_until([&] { return !peer_messages(console->output(), 30002).empty(); }, Ms(20000)))
      << console->output() << read_text(agent_home(server) + "/vragent.log");
  const std::string packed = peer_message_text(console->output(), 30002);
  EXPECT_TRUE(packed.ends_with("update.ini.xtmp")) << packed;
  const std::string unpacked = tmp_.sub("unpacked-ini");
  fs::create_directories(unpacked);
  ASSERT_EQ(PackageExtract(packed, unpacked), 1) << packed;
  // Compared before 30003 below changes the live file.
  EXPECT_EQ(read_text(unpacked + "/update.ini"), read_text(update_ini(server)));

  // 30003 with the apply-to-clients flag: the console's settings file reaches
  // both machines' update ini.
  const std::string settings = agent_home(server) + "/console/newsettings.ini";
  fs::create_directories(agent_home(server) + "/console");
  ASSERT_TRUE(write_file_atomic(settings, "[Settings]\nHours\t= 11\nUseProxy1\t= 1\nProxySets1\t= proxy.test:3128\n"));
  const std::string req = tmp_.sub("30003.bin");
  // The message carries just the path and the flag, so the settings file is written first. The 1
  // is the apply-to-clients flag.
  ASSERT_TRUE(write_file_atomic(req, proto::encode_update_settings_path(proto::UpdateSettingsPath{settings, 1})));
  ASSERT_EQ(vrpeer_send(server, 8200, 30003, {"@" + req}, machine(server)), "1");
  for (uint32_t m : {server, remote}) {
    EXPECT_TRUE(wait_until([&] { return ini_value(update_ini(m), "Settings", "Hours") == "11"; }, Ms(30000)))
        << addr_text(m) << "\n" << read_text(agent_home(m) + "/vragent.log");
    // Read without another wait: once Hours shows 11, the proxy setting is expected to be in the
    // file as well.
    EXPECT_EQ(ini_value(update_ini(m), "Settings", "ProxySets1"), "proxy.test:3128") << addr_text(m);
    // The space after the id keeps a longer number that begins with 50101 from matching.
    EXPECT_TRUE(wait_for_text(service_log(m), "msg id=50101 ", Ms(10000))) << addr_text(m);
  }

  // 31001 for the other machine: its status program is started, writes its
  // report, and the server fetches the package.
  ASSERT_EQ(vrpeer_send(server, 8200, 31001, {"u32:" + std::to_string(remote_id)}, machine(server)), "1");
  ASSERT_TRUE(wait_until([&] { return !peer_messages(console->output(), 31001).empty(); }, Ms(30000)))
      << console->output() << read_text(agent_home(remote) + "/vragent.log") << remote_agent->output();
  proto::AvsReportReply reply;
  ASSERT_TRUE(proto::decode_avs_report_reply(peer_messages(console->output(), 31001).front(), &reply));
  EXPECT_EQ(reply.machine_id, remote_id);
  // Fatal, because the path is unpacked below and is only of use when the status is 0.
  ASSERT_EQ(reply.status, 0u) << read_text(agent_home(remote) + "/vragent.log");
  EXPECT_TRUE(reply.path.ends_with(hex8(remote_id) + "_avs.xip")) << reply.path;
  const std::string report = tmp_.sub("unpacked-report");
  fs::create_directories(report);
  ASSERT_EQ(PackageExtract(reply.path, report), 1) << reply.path;
  const std::string list = read_text(report + "/" + hex8(remote_id) + "_avs.rsp");
  // The list names the files by their full paths on the remote machine, while the package unpacks
  // flat: Images/shield.png comes out as shield.png.
  const std::string folder = agent_home(remote) + "/Temp/AvStats/";
  EXPECT_NE(list.find("0000\t= " + folder + "report.htm"), std::string::npos) << list;
  EXPECT_NE(list.find("0001\t= " + folder + "Images/shield.png"), std::string::npos) << list;
  // The machine's id inside the page ties the report to the machine that was asked.
  EXPECT_NE(read_text(report + "/report.htm").find(hex8(remote_id)), std::string::npos);
  EXPECT_EQ(read_text(report + "/shield.png"), "PNG shield\n");

  // The agents stop before the server they report to, and these three must exit with 0; the
  // helpers' exit codes are not checked.
  EXPECT_EQ(remote_agent->stop(Ms(20000)), 0);
  EXPECT_EQ(local_agent->stop(Ms(20000)), 0);
  EXPECT_EQ(server_p->stop(Ms(20000)), 0) << server_p->output();
  local_service->stop(Ms(5000));
  remote_service->stop(Ms(5000));
  console->stop(Ms(5000));
}

}  // namespace
}  // namespace vr::e2e
