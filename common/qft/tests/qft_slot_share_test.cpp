// The file service of the server's machine shares its transfer slots so that
// strangers never starve the console or the server's registered machines
// (127.61.8.x), and the registered machines' list it reads from machines.dat.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/base/file_util.h"
#include "common/packed/tests/test_dir.h"
#include "common/proto/machine_records.h"
#include "common/qft/qft.h"
#include "common/qft/qft_registered_peers.h"
#include "common/qft/qft_served_files.h"
#include "common/qft/qft_wire.h"
#include "common/registry/registry.h"

namespace vr {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TestDir;
using testing::write_bytes;

// Checks who gets a transfer when slots are scarce, on simulated machines at 127.61.8.x. The first
// test drives the registered machines' list with made-up times, rewriting machines.dat between
// lookups. The second starts a real serving thread on a server folder, lets strangers open
// transfers until their share is used up, and keeps those open while the console, a registered
// machine, another stranger and a newly registered machine each try a fetch. Only then does it
// close one stranger's transfer and expect a new stranger to get in.
constexpr uint32_t ip(uint32_t d) { return (127u << 24) | (61u << 16) | (8u << 8) | d; }
constexpr uint32_t kOffset = 31000;
constexpr uint32_t kRequesterPort = 7002;

// Encoded records are simply laid end to end, with ids counting up from 0x5100 in the order of the
// addresses; an empty list gives an empty file image.
std::vector<uint8_t> machines_file(const std::vector<uint32_t>& addrs) {
  std::vector<uint8_t> out;
  uint32_t id = 0x5100;
  for (uint32_t a : addrs) {
    proto::MachineRecord m;
    m.name = "M" + std::to_string(id);
    m.machine_id = id++;
    m.ipv4 = a;
    const auto b = proto::encode_machine(m);
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

TEST(SecurityQftRegisteredPeers, TheListFollowsMachinesDatAtMostOncePerRecheck) {
  TestDir dir;
  const std::string file = dir / "machines.dat";
  QftRegisteredPeers peers(file, 10s);
  // contains() takes the time as an argument, so the steps move through a minute of rechecks
  // without sleeping.
  const auto t0 = QftRegisteredPeers::Clock::time_point{} + 1000s;
  struct Step {
    const char* what;
    std::vector<uint32_t> written;  // machines.dat before the step; empty: removed
    // False leaves the file as the step before left it; an empty list removes the file only when
    // this is true.
    bool write;
    std::chrono::seconds at;
    uint32_t addr;
    bool want;
  } steps[] = {
      {"no file: nobody", {}, false, 0s, ip(10), false},
      {"written, but looked at again only after the recheck", {ip(10)}, true, 5s, ip(10), false},
      {"after the recheck", {}, false, 10s, ip(10), true},
      {"another address", {}, false, 10s, ip(11), false},
      {"address 0 never counts", {}, false, 10s, 0, false},
      {"a second machine registered", {ip(10), ip(11)}, true, 21s, ip(11), true},
      {"the first one deleted", {ip(11)}, true, 32s, ip(10), false},
      {"the file gone", {}, true, 43s, ip(11), false},
  };
  for (const Step& s : steps) {
    if (s.write) {
      if (s.written.empty()) {
        fs::remove(file);
      } else {
        ASSERT_TRUE(write_file_atomic(file, machines_file(s.written))) << s.what;
      }
    }
    EXPECT_EQ(peers.contains(s.addr, t0 + s.at), s.want) << s.what;
  }
  // A damaged tail keeps the whole records before it.
  auto bytes = machines_file({ip(12), ip(13)});
  // Cuts into the second record only, so ip(12) must still be found and ip(13) must not.
  bytes.resize(bytes.size() - 7);
  ASSERT_TRUE(write_file_atomic(file, bytes));
  EXPECT_TRUE(peers.contains(ip(12), t0 + 60s));
  EXPECT_FALSE(peers.contains(ip(13), t0 + 60s));
}

// Strangers from many addresses hold kQftStrangerSlots transfers at most; the
// console, a registered machine and one registered while they hold them still
// get theirs, and a closed stranger transfer lets the next stranger in.
TEST(SecurityQftSlotShare, StrangersShareTheirSlotsAndNeverStarveTheConsoleOrRegisteredMachines) {
  TestDir dir;
  const fs::path server = dir / "server";
  fs::create_directories(server / "Pending Tasks");
  fs::create_directories(server / "Temp/Update Settings");
  write_bytes(server / "Pending Tasks/0000000100000002.xip", std::vector<uint8_t>(5000, 7));
  // What a stranger may open there: a file handed to any sender.
  write_bytes(server / "Temp/Update Settings/0123-update.ini", std::vector<uint8_t>(5000, 8));
  // Address 0 grants the file to any sender for 600 seconds, and the final false keeps it after a
  // fetch, so it can be opened again and again.
  ASSERT_TRUE(qft_write_grants(server / kQftGrantList,
                               {{"Temp/Update Settings/0123-update.ini", 0, std::time(nullptr) + 600, false}}));
  constexpr uint32_t host = ip(2), console = ip(3), registered = ip(4), later = ip(5), last_stranger = ip(99);
  ASSERT_TRUE(write_file_atomic(server / "machines.dat", machines_file({registered})));
  ASSERT_TRUE(write_file_atomic(server / kQftConsoleFile, qft_console_file_text(console)));
  RegistryStore registry(dir / "root");
  // The serving side finds the server's folder through this registry value under machine_root; cfg
  // names no served folders of its own.
  ASSERT_EQ(registry.set_string("Software\\Norvane\\Vestrel Duridovada Server", "Path", server.string()),
            RegStatus::kOk);
  QcommHandle ep = QcommOpenOn(host, kQftPort, kOffset);
  ASSERT_NE(ep, nullptr);
  QftServerConfig cfg;
  cfg.accept = [](uint32_t sender) { return sender == console; };
  cfg.machine_root = dir / "root";
  QftServerThread serving(ep, cfg);
  ASSERT_EQ(serving.Start(), 0);

  const std::string path = server / "Pending Tasks/0000000100000002.xip";
  const std::string anyones = server / "Temp/Update Settings/0123-update.ini";
  // The open message carries the path followed by a zero byte.
  std::vector<uint8_t> open(anyones.begin(), anyones.end());
  open.push_back(0);
  // Keeps every endpoint open until the end of the test, so the strangers are still there while
  // the others try.
  std::vector<QcommHandle> requesters;
  auto requester = [&](uint32_t addr) {
    requesters.push_back(QcommOpenOn(addr, kRequesterPort, kOffset));
    return requesters.back();
  };
  auto open_from = [&](QcommHandle from) {
    return QcommSendWait(from, host, kQftPort, kQftMsgOpen, static_cast<uint32_t>(open.size()), open.data());
  };

  // Strangers from more addresses than their share needs, each up to its own cap.
  constexpr uint32_t kStrangerAddrs = kQftStrangerSlots / kQftSlotsPerSender + 2;
  uint32_t opened = 0;
  QcommHandle first_stranger = nullptr;
  int32_t first_transfer = 0;
  for (uint32_t a = 0; a < kStrangerAddrs; ++a) {
    QcommHandle from = requester(ip(20 + a));
    ASSERT_NE(from, nullptr);
    for (uint32_t i = 0; i < kQftSlotsPerSender; ++i) {
      const int32_t id = open_from(from);
      // A positive answer is a transfer id; anything else is a refusal, expected once the share is
      // full, so the loop goes on.
      if (id <= 0) continue;
      ++opened;
      if (first_transfer == 0) {
        first_stranger = from;
        first_transfer = id;
      }
    }
  }
  EXPECT_EQ(opened, kQftStrangerSlots);
  // The server's own count must agree with the ids handed out, which shows that refused opens hold
  // no slot.
  EXPECT_EQ(serving.active_slots(), static_cast<int>(kQftStrangerSlots));

  struct Case {
    const char* who;
    uint32_t addr;
    bool served;
  } cases[] = {
      {"the console", console, true},
      {"a registered machine", registered, true},
      {"another stranger", last_stranger, false},
  };
  for (const Case& c : cases) {
    QcommHandle from = requester(c.addr);
    ASSERT_NE(from, nullptr);
    // Clears the copy of the case before, which would otherwise pass for a file fetched by this
    // one.
    fs::remove(dir / "got");
    // The stranger asks for the file granted to anyone, so its refusal comes from the full share
    // and not from the rule on who may read the package.
    EXPECT_EQ(qft_getfile(from, host, c.addr == last_stranger ? anyones : path, dir / "got", nullptr, nullptr) == kQftOk,
              c.served)
        << c.who;
    EXPECT_EQ(fs::exists(dir / "got"), c.served) << c.who;
  }

  // A machine registered meanwhile is served once the list is read again.
  ASSERT_TRUE(write_file_atomic(server / "machines.dat", machines_file({registered, later})));
  QcommHandle from_later = requester(later);
  ASSERT_NE(from_later, nullptr);
  bool served = false;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // The serving side rereads machines.dat only after its recheck interval, so the first tries may
  // be refused; the fetch is repeated for up to 10 seconds.
  while (!served && std::chrono::steady_clock::now() < deadline) {
    fs::remove(dir / "got");
    served = qft_getfile(from_later, host, path, dir / "got", nullptr, nullptr) == kQftOk;
    if (!served) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(served) << "a machine registered after the strangers came";

  // A stranger's closed transfer makes room for the next stranger.
  ASSERT_NE(first_stranger, nullptr);
  // The close names the transfer by its id in a four-byte word and is sent from the endpoint that
  // opened it.
  const auto word = qft::encode_word(static_cast<uint32_t>(first_transfer));
  (void)QcommSendWait(first_stranger, host, kQftPort, kQftMsgClose, 4, word.data());
  QcommHandle next_stranger = requester(last_stranger + 1);
  ASSERT_NE(next_stranger, nullptr);
  bool let_in = false;
  // The slot may be freed a little after the close is answered, so the open is tried up to 200
  // times, 10 ms apart; the first success takes the slot and ends the loop.
  for (int i = 0; i < 200 && !let_in; ++i) {
    let_in = open_from(next_stranger) > 0;
    if (!let_in) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(let_in);
  for (QcommHandle h : requesters) QcommClose(h);
}

}  // namespace
}  // namespace vr
