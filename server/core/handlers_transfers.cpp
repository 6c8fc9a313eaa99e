// Files the server takes in for other machines: task files and template
// packages (8186, 8184), a template import request whose clients are each told
// to send their templates (8183), the local agent's update settings passed to the
// console (30002), and update settings distributed to the machines (30003).
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "common/base/file_util.h"
#include "common/base/ipv4.h"
#include "common/base/log_throttle.h"
#include "common/base/peer_text.h"
#include "common/ini/ini_tree.h"
#include "common/packed/packed_file.h"
#include "common/proto/messages.h"
#include "common/proto/payloads.h"
#include "common/qft/qft.h"
#include "server/core/asked_machines.h"
#include "server/core/console_files.h"
#include "server/core/handlers.h"
#include "server/core/server.h"
#include "server/register/machine_register.h"

namespace vr::server {
namespace {

// Starts a worker that fetches `remote` from `peer` into `local` and then runs
// `then(result)`.
void fetch_then(Server& s, const char* name, FetchKind kind, uint32_t peer, std::string remote, std::string local,
                std::function<void(int32_t)> then) {
  const bool started = s.workers().start(name, [&s, kind, peer, remote, local, then](std::stop_token st) {
    const int32_t rc = fetch_file(s, peer, remote, local, st, kind);
    if (rc != 0 && rc != kQftTooLarge && rc != kQftNoSpace) {
      s.log("VRSERVER: \"" + printable_text(remote) + "\" from " + format_ipv4(peer) + " cannot be fetched (" +
            std::to_string(rc) + ")");
    }
    if (then) then(rc);
  });
  if (!started) s.log(std::string("VRSERVER: worker ") + name + " not started");
}

// The machines told to send their templates (8183) may each send one package
// (8184) within the export's time: a package from anyone else would be
// unpacked over "Task Templates".
constexpr uint64_t kTemplateExportTimeMs = 10 * 60 * 1000;

// 8183: the request file names the machines ([Clients] "%04d" = "%08X" id) that
// are each told to send their templates.
void send_templates_request(Server& s, const std::string& request_file, AskedMachines& senders) {
  auto ini = IniTreeDb::Load(request_file);
  if (!ini) return;
  for (int i = 0;; ++i) {
    char key[16];
    std::snprintf(key, sizeof(key), "%04d", i);
    uint32_t id = 0;
    if (ini->GetValue("Clients", key, id, "%08X") != 1) break;
    const uint32_t ip = s.machines().GetMachineIpById(id);
    if (ip == 0) {
      s.log("VRSERVER: template import: machine " + std::to_string(id) + " has no address");
      continue;
    }
    senders.expect(ip, s.clock().steady_ms());
    (void)QcommSendWait(s.endpoint(), ip, proto::kAgentPort, proto::kMsgRequestImportTaskTemplates, 0, nullptr);
  }
}

}  // namespace

void install_transfer_handlers(Server& s) {
  auto template_senders = std::make_shared<AskedMachines>(kTemplateExportTimeMs);
  auto refusals = s.sender_log_throttle("task template packages");
  s.set_handler(proto::kMsgNewTask, Sender::kConsole, [&s](const Message& m, Reply& r) {
    const std::string remote = path_field(m.data.data(), m.data.size(), proto::kMaxPathChars);
    const auto base = peer_file_base_name(remote);
    if (!base) {
      r.answer(proto::kStatusFailed);
      return;
    }
    r.answer(proto::kStatusOk);
    fetch_then(s, "GetFileThread", FetchKind::kTemplate, m.sender, remote, path_join(s.paths().templates_dir, *base), nullptr);
  });
  s.set_handler(proto::kMsgImportTaskTemplates, Sender::kHandler, [&s, template_senders, refusals](const Message& m,
                                                                                                  Reply& r) {
    if (!template_senders->take(m.sender, s.clock().steady_ms())) {
      uint32_t held = 0;
      if (refusals->allow(m.sender, &held)) {
        s.log("VRSERVER: task templates from " + format_ipv4(m.sender) + " refused: not asked for them" +
              (held > 0 ? " (" + std::to_string(held) + " more refused since the last line)" : std::string()));
      }
      r.answer(proto::kStatusFailed);
      return;
    }
    r.answer(proto::kStatusOk);
    const std::string remote = path_field(m.data.data(), m.data.size(), proto::kMaxPathChars);
    const std::string local = path_join(s.paths().temp_dir, "01010101.xtmp");
    fetch_then(s, "TemplatesUnpackThread", FetchKind::kTemplate, m.sender, remote, local, [&s, local](int32_t rc) {
      if (rc == 0 && PackageExtract(local, s.paths().templates_dir) != 1) {
        s.log("VRSERVER: template package " + local + " cannot be unpacked");
      }
    });
  });
  s.set_handler(proto::kMsgRequestImportTaskTemplates, Sender::kConsole, [&s, template_senders](const Message& m,
                                                                                                 Reply& r) {
    r.answer(proto::kStatusOk);
    const std::string remote = path_field(m.data.data(), m.data.size(), proto::kMaxPathChars);
    char name[32];
    std::snprintf(name, sizeof(name), "%08x.itt", static_cast<uint32_t>(s.clock().now()));
    const std::string local = path_join(s.paths().temp_dir, name);
    fetch_then(s, "SendTemplatesToClientsThread", FetchKind::kConsoleFile, m.sender, remote, local, [&s, local, template_senders](int32_t rc) {
      if (rc == 0) send_templates_request(s, local, *template_senders);
    });
  });
  s.set_handler(proto::kMsgUpdateIniReady, Sender::kLocalAgent, [&s](const Message& m, Reply& r) {
    const std::string path = path_field(m.data.data(), m.data.size(), proto::kMaxPathChars);
    const auto base = peer_file_base_name(path);
    std::error_code ec;
    if (!base || !std::filesystem::is_regular_file(path, ec)) {
      r.answer(proto::kStatusFailed);
      return;
    }
    r.answer(proto::kStatusOk);
    // A copy in "Temp" is packed, so the packed file is written in the server's folder.
    const std::string copy = path_join(s.paths().temp_dir, *base);
    std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) {
      s.log("VRSERVER: \"" + printable_text(path) + "\" cannot be copied");
      return;
    }
    (void)send_file_reply(s, m.id, copy);
    std::filesystem::remove(copy, ec);  // its packed copy is the console's
  });
  s.set_handler(proto::kMsgSetUpdateSettingsPath, Sender::kConsole, [&s](const Message& m, Reply& r) {
    proto::UpdateSettingsPath req;
    const bool ok = proto::decode_update_settings_path(m.data, &req) && !req.path.empty();
    const auto base = ok ? peer_file_base_name(req.path) : std::nullopt;
    if (!base) {
      r.answer(proto::kStatusFailed);
      return;
    }
    r.answer(proto::kStatusOk);
    // The agents fetch the settings from "Temp/Update Settings", under a name
    // with a random part that only the machines told about it learn, for ten
    // minutes (console_files.h).
    const std::string local = s.console_files().update_settings_path(*base);
    const uint32_t console = m.sender;
    const bool all = req.apply_to_clients != 0;
    fetch_then(s, "DistributeUpdateSettingsThread", FetchKind::kConsoleFile, console, req.path, local, [&s, local, console, all](int32_t rc) {
      if (rc != 0 || !s.console_files().grant(local, 0, false)) return;
      const auto data = proto::encode_path(local);
      auto send = [&](uint32_t addr) {
        (void)QcommSendWait(s.endpoint(), addr, proto::kAgentPort, proto::kMsgSetUpdateSettingsPath,
                            static_cast<uint32_t>(data.size()), data.data());
      };
      send(kLoopback);
      if (!all) return;
      (void)s.machines().ForEachActiveMachine([&](uint32_t, const proto::MachineRecord& rec) {
        if (rec.ipv4 != 0 && !s.stop_flag()) send(rec.ipv4);
        return s.stop_flag() ? 1 : 0;
      });
      send(console);
    });
  });
}

}  // namespace vr::server
