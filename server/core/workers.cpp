// Requests handled by workers because they fetch a file from a peer or wait for
// an agent: the antivirus report of one machine (31001), a machine's products
// file (8061 asks the agent, whose 8062 names the file) and a file announced
// with 8092 by a registered machine, within its quota, into its own folder. Each worker owns a copy of what it needs; the server's stop asks
// it to end and waits for it.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "common/base/bytes.h"
#include "common/base/ipv4.h"
#include "common/base/log_throttle.h"
#include "common/base/peer_text.h"
#include "common/proto/messages.h"
#include "common/proto/payloads.h"
#include "server/core/asked_machines.h"
#include "server/core/handlers.h"
#include "server/register/machine_register.h"
#include "server/core/server.h"
#include "server/core/temp_fetch_quota.h"

namespace vr::server {
namespace {

namespace fs = std::filesystem;

// How long after its 8061 an agent's products file (8062) is taken.
constexpr uint64_t kProductsAnswerTimeMs = 2 * 60 * 1000;

void start_worker(Server& s, const char* name, std::function<void(std::stop_token)> fn) {
  if (!s.workers().start(name, std::move(fn))) s.log(std::string("VRSERVER: worker ") + name + " not started");
}

// 8061 from the console: the machine's agent is asked for its products file
// (and may send one 8062 for it). The agent sends its 8062 and waits for the
// answer before it answers the 8061, so the question goes from a worker: asked
// from the dispatcher, each would wait for the other until the send's time-out.
void on_client_products(Server& s, AskedMachines& asked, const Message& m, Reply& r) {
  const uint32_t id = first_word(m.data);
  if (id == 0) {
    r.answer(proto::kStatusFailed);
    return;
  }
  if (!s.machines().IsMachineOnline(id)) {
    r.answer(proto::kStatusMachineOffline);
    return;
  }
  r.answer(proto::kStatusOk);
  const uint32_t ip = s.machines().GetMachineIpById(id);
  asked.expect(s.sender_address(ip), s.clock().steady_ms());
  start_worker(s, "AskProductsThread", [&s, ip](std::stop_token) {
    (void)QcommSendWait(s.endpoint(), ip, proto::kAgentPort, proto::kMsgGetClientProducts, 0, nullptr);
  });
}

void AvStatusReportThread(Server& s, uint32_t machine_id, std::stop_token st) {
  proto::AvsReportReply reply;
  reply.machine_id = machine_id;
  const uint32_t ip = s.machines().GetMachineIpById(machine_id);
  const uint64_t before = s.avs_report_serial();
  (void)QcommSendWait(s.endpoint(), ip, proto::kAgentPort, proto::kMsgAvsReport, 0, nullptr);

  Server::AvsReport report;
  uint64_t seen = before;
  const auto deadline = std::chrono::steady_clock::now() + s.config().avs_report_wait;
  bool got = false;
  while (!st.stop_requested() && !s.stop_flag()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    report = s.wait_avs_report(seen, left, st);
    if (report.serial == seen) continue;
    seen = report.serial;
    if (report.machine_id == machine_id) {
      got = true;
      break;
    }
  }
  // The report is kept under the machine's own name, the one its agent gives
  // it and the one a later time-out offers as its cached copy (one case, as
  // file names here tell cases apart): no name an agent gives replaces
  // another machine's report.
  char name[32];
  std::snprintf(name, sizeof(name), "%08X_avs.xip", machine_id);
  const std::string cached = s.paths().avs_dir + "/" + name;
  if (!got) {
    std::error_code ec;
    if (fs::is_regular_file(cached, ec)) {
      reply.status = 3;
      reply.path = cached;
    } else {
      reply.status = 2;
    }
  } else {
    const auto base = peer_file_base_name(report.path);
    if (base && fetch_file(s, ip, report.path, cached, st, FetchKind::kAgentReport) == 0) {
      reply.status = 0;
      reply.path = cached;
    } else {
      reply.status = 4;
    }
  }
  (void)s.send_to_console(proto::kMsgAvsReport, proto::encode_avs_report_reply(reply));
}

// The folder of the files a machine sends the server unasked (8092) or asked
// (8062): its own, inside "Temp", so no name it gives reaches the server's own
// files there.
std::string machine_files_folder(const Server& s, uint32_t machine_id) {
  char name[16];
  std::snprintf(name, sizeof name, "%08X", machine_id);
  return s.paths().temp_dir + "/" + kMachineFilesFolder + "/" + name;
}

void GetFileAndReplyThread(Server& s, uint32_t agent, std::string remote, std::stop_token st) {
  const auto base = peer_file_base_name(remote);
  // The machine's own folder: whatever the agent calls its file, it replaces
  // none of the server's own files in "Temp".
  const std::string folder = machine_files_folder(s, s.registered_machine(agent));
  std::error_code ec;
  if (base) fs::create_directories(folder, ec);
  const std::string local = base ? folder + "/" + *base : std::string();
  if (base && fetch_file(s, agent, remote, local, st, FetchKind::kAgentReport) == 0) {
    // The console fetches what the server's machine serves it: the file packed
    // among the console's files, as every file reply.
    const int32_t sent = send_file_reply(s, proto::kMsgClientProductsReady, local);
    fs::remove(local, ec);
    if (sent == kFileReplyNotPacked) (void)s.send_to_console(proto::kMsgClientProductsReady, {});
  } else {
    s.log("VRSERVER: products file \"" + printable_text(remote) + "\" from " + format_ipv4(agent) +
          " cannot be fetched");
    (void)s.send_to_console(proto::kMsgClientProductsReady, {});
  }
}

void GetFileToTempThread(Server& s, TempFetchQuota& quota, FetchLanes::Ticket& ticket, uint32_t peer,
                         uint32_t machine_id, uint64_t cap, std::string remote, std::stop_token st) {
  const auto base = peer_file_base_name(remote);
  uint64_t written = 0;
  if (!base) {
    s.log("VRSERVER: file name \"" + printable_text(remote) + "\" from " + format_ipv4(peer) + " refused");
  } else {
    // The machine's older files go first, so its folder never holds more
    // than the files and bytes it may fetch in an hour.
    const std::string folder = machine_files_folder(s, machine_id);
    std::error_code ec;
    fs::create_directories(folder, ec);
    (void)MakeRoom(folder, TempFetchQuota::kMaxFiles, TempFetchQuota::kMaxBytes - cap);
    const std::string local = folder + "/" + *base;
    const int32_t rc = fetch_file(s, peer, remote, local, st, FetchKind::kAgentReport, cap, &ticket);
    if (rc == 0) {
      const auto size = fs::file_size(local, ec);
      written = ec ? cap : size;
    } else {
      s.log("VRSERVER: file " + printable_text(remote) + " cannot be fetched (" + std::to_string(rc) + ")");
    }
  }
  quota.end(peer, written);
}

}  // namespace

void install_worker_handlers(Server& s) {
  s.set_handler(proto::kMsgAvsReport, Sender::kConsole, [&s](const Message& m, Reply& r) {
    r.answer(proto::kStatusOk);
    const uint32_t id = first_word(m.data);
    start_worker(s, "AvStatusReportThread", [&s, id](std::stop_token st) { AvStatusReportThread(s, id, st); });
  });
  auto products_senders = std::make_shared<AskedMachines>(kProductsAnswerTimeMs);
  // Keyed by the sender, or for 8092 by the sender and the reason (high word).
  auto refusals = s.log_throttle([](uint64_t key, uint32_t count) {
    const std::string from =
        key == LogThrottle::kOverflowKey ? "other senders" : format_ipv4(static_cast<uint32_t>(key));
    const char* what = key == LogThrottle::kOverflowKey ? "products files and named files"
                       : (key >> 32) == 0                 ? "products files"
                                                          : "named files";
    return "VRSERVER: " + std::to_string(count) + " more refused " + what + " from " + from +
           " held back since the last line";
  });
  s.set_handler(proto::kMsgGetClientProducts, Sender::kConsole, [&s, products_senders](const Message& m, Reply& r) {
    on_client_products(s, *products_senders, m, r);
  });
  // Only an agent asked by 8061 may send its products file: the server fetches
  // it and passes it on to the console.
  s.set_handler(proto::kMsgClientProductsReady, Sender::kHandler, [&s, products_senders, refusals](const Message& m,
                                                                                                   Reply& r) {
    if (!products_senders->take(s.sender_address(m.sender), s.clock().steady_ms())) {
      uint32_t held = 0;
      if (refusals->allow(m.sender, &held)) {
        s.log("VRSERVER: products file from " + format_ipv4(m.sender) + " refused: not asked for it" +
              (held > 0 ? " (" + std::to_string(held) + " more refused since the last line)" : std::string()));
      }
      r.answer(proto::kStatusFailed);
      return;
    }
    r.answer(proto::kStatusOk);
    std::string remote = path_field(m.data.data(), m.data.size(), proto::kMaxPathChars);
    const uint32_t agent = m.sender;
    start_worker(s, "GetFileAndReplyThread", [&s, agent, remote](std::stop_token st) {
      GetFileAndReplyThread(s, agent, remote, st);
    });
  });
  // A file named by a registered machine, from its own address, is fetched
  // into that machine's folder in "Temp" within its quota.
  auto temp_quota = std::make_shared<TempFetchQuota>(s.clock());
  s.set_handler(proto::kMsgClientsChanged, Sender::kRegistered, [&s, temp_quota, refusals](const Message& m, Reply&) {
    // No status answer; 68 bytes come before the path.
    const uint32_t peer = m.sender;
    // One throttled line per sender and reason.
    auto key = [peer](TempFetchQuota::Refusal why) {
      return (uint64_t{proto::kMsgClientsChanged * 4u + static_cast<uint32_t>(why)} << 32) | peer;
    };
    if (m.data.size() <= 68) return;
    TempFetchQuota::Refusal why = TempFetchQuota::Refusal::kNone;
    const auto cap = temp_quota->begin(peer, &why);
    if (!cap) {
      uint32_t held = 0;
      if (refusals->allow(key(why), &held)) {
        s.log("VRSERVER: file named by " + format_ipv4(peer) + " refused: " +
              (why == TempFetchQuota::Refusal::kBusy ? "its last file is still being fetched"
                                                     : "its files for this hour are used up") +
              (held > 0 ? " (" + std::to_string(held) + " more refused since the last line)" : std::string()));
      }
      return;
    }
    std::string remote = path_field(m.data.data() + 68, m.data.size() - 68, proto::kMaxPathChars);
    // Admitted to its lane before a worker starts: fetches that wait for
    // their turn are bounded, and so are their workers.
    auto admitted = s.fetch_lanes().admit(peer, fetch_lane(s, peer));
    if (!admitted) {
      temp_quota->end(peer, 0);
      log_lane_refusal(s, peer, remote);
      return;
    }
    auto ticket = std::make_shared<FetchLanes::Ticket>(std::move(*admitted));
    const uint64_t bytes = *cap;
    const uint32_t machine_id = s.registered_machine(peer);
    if (!s.workers().start("GetFileToTempThread",
                           [&s, temp_quota, peer, machine_id, bytes, remote, ticket](std::stop_token st) {
                             GetFileToTempThread(s, *temp_quota, *ticket, peer, machine_id, bytes, remote, st);
                           })) {
      temp_quota->end(peer, 0);
      s.log("VRSERVER: worker GetFileToTempThread not started");
    }
  });
}

}  // namespace vr::server
