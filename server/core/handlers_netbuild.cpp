// Network discovery requests of the console and the update request to every
// agent:
//   9220 NetBuilderThread         fetches the console's netfilters.dat from the
//                                 console's machine, applies it, answers 9220
//                                 {u32 result}
//   9210 make_netlist_file_thread writes netlist.dat and sends it as a file reply
//   50004                         passed on to the local agent, then
//                                 UpdateAllClientsThread tells every online agent
//                                 to check for updates (50000)
// One network-builder worker at a time: while one runs, 9210 is answered with
// the text "STILL_ACTIVE" and 9220 with the result -1, so the console's retries
// never start a second run.
#include <atomic>
#include <memory>
#include <string>

#include "common/base/ipv4.h"
#include "common/base/machine_env.h"
#include "common/proto/messages.h"
#include "common/proto/payloads.h"
#include "common/strings/string_table.h"
#include "server/core/handlers.h"
#include "server/core/server.h"
#include "server/netbuild/ldap_directory.h"
#include "server/netbuild/net_builder.h"
#include "server/register/machine_register.h"

namespace vr::server {
namespace {

constexpr const char* kStillActive = "STILL_ACTIVE";
// The domain text that asks for the directory's own domain (string-table text
// 63119, shared with the console's filter dialog).
constexpr uint32_t kCurrentDomainTextId = 63119;
constexpr int32_t kRunRefused = -1;

// What the network-builder workers share; owned by the handlers, which live as
// long as the server, and by the workers, which the server's stop joins.
struct NetBuild {
  explicit NetBuild(Server& s)
      : directory([&s](std::string_view l) { s.log(l); }),
        builder(s.machines(), directory, resolver,
                [&s](const std::function<bool(IniTreeDb&)>& fn) { return s.settings().Change(fn); },
                current_domain_text(), [&s](std::string_view l) { s.log(l); }) {}

  static std::string current_domain_text() {
    const char* text = program_string_table().find(kCurrentDomainTextId);
    return text ? text : "<Active Directory current domain>";
  }

  netbuild::SystemResolver resolver;  // the server's look-up lock is inside
  netbuild::LdapDirectory directory;
  netbuild::NetBuilder builder;
  std::atomic<bool> busy{false};
};

// Clears the busy flag when a worker ends, however it ends.
struct BusyGuard {
  std::atomic<bool>& busy;
  ~BusyGuard() { busy = false; }
};

void start_worker(Server& s, const char* name, std::function<void(std::stop_token)> fn) {
  if (!s.workers().start(name, std::move(fn))) s.log(std::string("VRSERVER: worker ") + name + " not started");
}

void NetBuilderThread(Server& s, NetBuild& nb, uint32_t console, std::string remote, std::string local,
                      std::stop_token st) {
  int32_t result = kRunRefused;
  {
    BusyGuard guard{nb.busy};
    const int32_t fetched = fetch_file(s, console, remote, local, st, FetchKind::kConsoleFile);
    if (fetched != 0) {
      s.log("VRSERVER: network builder request " + remote + " cannot be fetched (" + std::to_string(fetched) + ")");
    } else {
      result = nb.builder.ApplyNetFilters(local);
      s.log("VRSERVER: network builder request applied (" + std::to_string(result) + ")");
    }
  }
  (void)s.send_to_console(proto::kMsgNetBuilderRequest, proto::encode_u32(static_cast<uint32_t>(result)));
}

void make_netlist_file_thread(Server& s, NetBuild& nb) {
  const std::string path = s.paths().home + "/netlist.dat";
  int32_t written;
  {
    BusyGuard guard{nb.busy};
    written = nb.builder.WriteNetList(path);
  }
  if (written != netbuild::kListWritten) {
    s.log("VRSERVER: " + path + " cannot be written (" + std::to_string(written) + ")");
    (void)s.send_to_console(proto::kMsgGetNetList, {});  // the console's request fails at once
    return;
  }
  (void)send_file_reply(s, proto::kMsgGetNetList, path);
}

void UpdateAllClientsThread(Server& s, uint32_t console, std::stop_token st) {
  const uint32_t own = s.config().env.machine_addr;
  auto stopping = [&] { return st.stop_requested() || s.stop_flag(); };
  auto live_check = [&](uint32_t addr) {
    (void)QcommSend(s.endpoint(), addr, proto::kAgentPort, proto::kMsgLiveCheckUpdate, 0, nullptr);
  };
  const bool console_is_here = console == kLoopback || (own != 0 && console == own);
  if (console != 0 && !console_is_here) live_check(console);
  const std::string own_name = machine_computer_name(s.config().env.machine_root);
  for (const auto& m : s.machines().Machines()) {
    if (stopping()) return;
    if (equal_ignore_case(m.name, own_name) || m.ipv4 == console || m.countdown < 1 || m.ipv4 == 0) continue;
    live_check(m.ipv4);
  }
}

}  // namespace

void install_netbuild_handlers(Server& s) {
  auto nb = std::make_shared<NetBuild>(s);
  s.set_handler(proto::kMsgNetBuilderRequest, Sender::kConsole, [&s, nb](const Message& m, Reply& r) {
    const std::string remote = path_field(m.data.data(), m.data.size(), proto::kMaxPathChars);
    const auto base = peer_file_base_name(remote);
    if (!base) {
      s.log("VRSERVER: network builder request \"" + remote + "\" refused");
      r.answer(proto::kStatusFailed);
      return;
    }
    r.answer(proto::kStatusOk);
    const uint32_t console = m.sender;
    if (nb->busy.exchange(true)) {
      s.log("VRSERVER: a network builder request came while another runs; refused");
      start_worker(s, "NetBuilderThread", [&s](std::stop_token) {
        (void)s.send_to_console(proto::kMsgNetBuilderRequest, proto::encode_u32(static_cast<uint32_t>(kRunRefused)));
      });
      return;
    }
    const std::string local = s.paths().temp_dir + "/" + *base;
    if (!s.workers().start("NetBuilderThread", [&s, nb, console, remote, local](std::stop_token st) {
          NetBuilderThread(s, *nb, console, remote, local, st);
        })) {
      nb->busy = false;
      s.log("VRSERVER: worker NetBuilderThread not started");
    }
  });
  s.set_handler(proto::kMsgGetNetList, Sender::kConsole, [&s, nb](const Message&, Reply& r) {
    r.answer(proto::kStatusOk);
    if (nb->busy.exchange(true)) {
      start_worker(s, "make_netlist_file_thread", [&s](std::stop_token) {
        (void)s.send_to_console(proto::kMsgGetNetList, proto::encode_path(kStillActive));
      });
      return;
    }
    if (!s.workers().start("make_netlist_file_thread", [&s, nb](std::stop_token) { make_netlist_file_thread(s, *nb); })) {
      nb->busy = false;
      s.log("VRSERVER: worker make_netlist_file_thread not started");
    }
  });
  s.set_handler(proto::kMsgLiveUpdateList, Sender::kConsole, [&s](const Message& m, Reply& r) {
    r.answer(proto::kStatusOk);
    s.post_to_local_agent(m.id, m.data);
    const uint32_t console = s.session().registered();
    start_worker(s, "UpdateAllClientsThread",
                 [&s, console](std::stop_token st) { UpdateAllClientsThread(s, console, st); });
  });
}

}  // namespace vr::server
