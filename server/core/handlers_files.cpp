// File replies and file requests: task and result files asked for by name
// (confined to their folders), the antivirus statistics file, the deletion of a
// task template, and the export-category queries that look at folders.
#include <algorithm>
#include <optional>
#include <filesystem>
#include <string>
#include <system_error>

#include "common/avstats/avstats.h"
#include "common/base/bytes.h"
#include "common/base/file_util.h"
#include "common/base/peer_text.h"
#include "common/base/ipv4.h"
#include "common/packed/packed_file.h"
#include "common/packed/template_files.h"
#include "common/proto/messages.h"
#include "common/qft/qft.h"
#include "qcomm/qcomm_budget.h"
#include "server/cleaner/result_cleaner.h"
#include "server/core/console_files.h"
#include "server/core/handlers.h"
#include "server/core/server.h"

namespace vr::server {
namespace {

namespace fs = std::filesystem;

// 8905 / 8910: a named file of a folder sent as a file reply.
void on_named_file(Server& s, const Message& m, Reply& r, const std::string& folder, bool single_name) {
  const std::string name = path_field(m.data.data(), m.data.size(), 259);
  const auto path = confine_to_folder(folder, name, single_name);
  std::error_code ec;
  // The error code keeps a file system error from throwing; it counts as no regular file. A name
  // outside the folder and a missing file get the same answer.
  if (!path || !fs::is_regular_file(*path, ec)) {
    s.log("VRSERVER: file request " + std::to_string(m.id) + " for \"" + name + "\" refused");
    r.answer(proto::kStatusFailed);
    return;
  }
  // The package is written beside its source, so "a.dat" becomes "a.dat.xtmp" in the same folder.
  if (PackSingleFile(*path + ".xtmp", *path) != 1) {
    r.answer(proto::kStatusFailed);
    return;
  }
  r.answer(proto::kStatusOk);
  // The answer covers only the packing. The path follows in a message of its own under the
  // request's id, and the result of that send is not reported.
  ByteWriter w;
  w.cstring(*path + ".xtmp");
  (void)s.send_to_console(m.id, w.data());
}

}  // namespace

int32_t send_file_reply(Server& s, uint32_t id, const std::string& data_file, bool with_dependencies) {
  // Read once, so the test for no console and the grant below use the same address even when
  // another console takes over meanwhile.
  const uint32_t console = s.session().registered();
  if (console == 0) return QCOMM_UNREACHABLE;
  const std::string packed =
      s.console_files().console_file_path(std::string(base_name(data_file)) + ".xtmp");
  const int rc = with_dependencies ? BuildTaskPackage(data_file, packed) : PackSingleFile(packed, data_file);
  // A failed packing may leave part of a file or none at all, so the removal ignores its own
  // error.
  if (rc != 1) {
    std::error_code ec;
    std::filesystem::remove(packed, ec);
    s.log("VRSERVER: cannot pack " + data_file);
    return kFileReplyNotPacked;
  }
  // The grant comes before the send, because the console may ask for the file as soon as it has
  // the path.
  if (!s.console_files().grant(packed, console, true)) return kFileReplyNotPacked;
  ByteWriter w;
  w.cstring(packed);
  const int32_t sent = s.send_to_console(id, w.data());
  // These three results mean the message did not reach the console, so nobody would fetch the
  // package. After any other result the console may know the path, and the file has to stay.
  if (sent == QCOMM_UNREACHABLE || sent == QCOMM_BUSY || sent == QCOMM_STOPPED) {
    std::error_code ec;
    std::filesystem::remove(packed, ec);  // the console never saw its name
  }
  return sent;
}

uint64_t fetch_cap(FetchKind kind) {
  constexpr uint64_t kMiB = 1ull << 20;
  switch (kind) {
    case FetchKind::kTaskResult: return 64 * kMiB;
    case FetchKind::kAlert: return 1 * kMiB;
    case FetchKind::kTemplate: return 32 * kMiB;
    case FetchKind::kBackup: return 1024 * kMiB;
    case FetchKind::kConsoleFile: return 16 * kMiB;
    case FetchKind::kAgentReport: return 64 * kMiB;
  }
  // Reached only by a value outside the enum, which gets the smallest cap. The switch has no
  // default, so compilers can warn when a new kind lacks a case.
  return 1 * kMiB;
}

QftGetOptions fetch_options(FetchKind kind, std::stop_token st) {
  QftGetOptions options;
  options.stop = std::move(st);
  options.max_size = fetch_cap(kind);
  return options;
}

bool log_fetch_refusal(Server& s, FetchKind kind, int32_t rc, uint32_t peer, const std::string& remote,
                       uint64_t cap) {
  if (rc != kQftTooLarge && rc != kQftNoSpace) return false;
  // fetch_file passes the limit it really used, so the line names a caller's smaller cap rather
  // than the kind's own.
  if (cap == 0) cap = fetch_cap(kind);
  s.log("VRSERVER: " + printable_text(remote) + " from " + format_ipv4(peer) + " not fetched: " +
        (rc == kQftTooLarge ? "larger than " + std::to_string(cap) + " bytes"
                            : std::string("no room for it on the disk")));
  return true;
}

void log_lane_refusal(Server& s, uint32_t peer, const std::string& remote) {
  uint32_t held = 0;
  // When the limiter holds a line back, nothing is logged here; the next line it allows for this
  // peer reports the held count.
  if (!s.fetch_refusals().allow(peer, &held)) return;
  s.log("VRSERVER: \"" + printable_text(remote) + "\" from " + format_ipv4(peer) +
        " not fetched: too many fetches waiting" +
        (held > 0 ? " (" + std::to_string(held) + " more refused since the last line)" : std::string()));
}

FetchLanes::Lane fetch_lane(Server& s, uint32_t peer) {
  // The test for 0 matters when no console is logged in: registered() is 0 then and would match an
  // empty address. The lane is chosen at this moment, and a ticket keeps it even if the console
  // changes later.
  return peer != 0 && peer == s.session().registered() ? FetchLanes::Lane::kConsole : FetchLanes::Lane::kMachines;
}

int32_t fetch_file(Server& s, uint32_t peer, const std::string& remote_path,
                   const std::string& local_path, std::stop_token st, FetchKind kind, uint64_t cap,
                   FetchLanes::Ticket* ticket) {
  if (peer == 0 || remote_path.empty()) return kQftFailed;
  QftGetOptions options = fetch_options(kind, st);
  // A caller can only tighten the limit: for a template (32 MiB), a cap of 1 MiB gives 1 MiB,
  // while 100 MiB still gives 32.
  if (cap != 0) options.max_size = std::min(options.max_size, cap);
  // A caller's ticket is used as it is, a task result without one goes on with no ticket, and
  // every other fetch is admitted here.
  const bool admit_here = ticket == nullptr && kind != FetchKind::kTaskResult;
  // Declared at function level so that the place is held through the whole transfer and given back
  // on every return.
  std::optional<FetchLanes::Ticket> own =
      admit_here ? s.fetch_lanes().admit(peer, fetch_lane(s, peer)) : std::nullopt;
  if (admit_here) {
    if (!own) {
      log_lane_refusal(s, peer, remote_path);
      return kQftFailed;
    }
    ticket = &*own;
  }
  // A stop while waiting gives kQftAborted, apart from the kQftFailed of a full lane. A ticket
  // passed in keeps its turn after this function returns, until its owner destroys it.
  if (ticket != nullptr && !s.fetch_lanes().wait_begin(*ticket, st)) return kQftAborted;
  // The file being written counts in the descriptors' one budget, so the
  // connections leave it its room.
  (void)QcommHoldDescriptors(s.endpoint(), 1);
  // Blocks for the whole transfer. The descriptor is counted just before and given back just
  // after, so no return may be put between the two calls.
  const int32_t rc = qft_getfile(s.endpoint(), peer, remote_path, local_path, options);
  (void)QcommHoldDescriptors(s.endpoint(), -1);
  (void)log_fetch_refusal(s, kind, rc, peer, remote_path, options.max_size);
  return rc;
}

void install_file_handlers(Server& s) {
  const auto console = Sender::kConsole;
  s.set_handler(proto::kMsgGetTaskTemplate, console, [&s](const Message& m, Reply& r) {
    on_named_file(s, m, r, s.paths().pending_tasks_dir, true);
  });
  s.set_handler(proto::kMsgGetTaskResults, console, [&s](const Message& m, Reply& r) {
    on_named_file(s, m, r, s.paths().results_dir, false);
  });
  s.set_handler(proto::kMsgDeleteTaskTemplate, console, [&s](const Message& m, Reply& r) {
    const std::string name = path_field(m.data.data(), m.data.size(), 259);
    const auto path = confine_to_folder(s.paths().templates_dir, name, true);
    std::error_code ec;
    // The path is tested first, so an empty one is never dereferenced. Removing a file that does
    // not exist returns false and is answered as failed, as is an error.
    r.answer(path && fs::remove(*path, ec) ? proto::kStatusOk : proto::kStatusFailed);
  });
  s.set_handler(proto::kMsgGetAvStats, console, [&s](const Message&, Reply& r) {
    // The statistics go to the console registered at this moment, and the result of AvStatsSend is
    // passed on as the answer.
    r.answer(s.avstats().AvStatsSend(s.endpoint(), s.session().registered()));
  });
  s.set_handler(proto::kMsgExportHasTaskTemplates, console, [&s](const Message&, Reply& r) {
    r.answer(AnyTaskTemplatesExist(s.paths().templates_dir));
  });
  s.set_handler(proto::kMsgExportHasAlerts, console, [&s](const Message&, Reply& r) {
    r.answer(cleaner::AnyAlertFilesExist(s.paths().alerts_dir));
  });
  s.set_handler(proto::kMsgExportHasAlertMail, console, [&s](const Message&, Reply& r) {
    r.answer(s.settings().HasAlertMailSettings() ? 1 : 0);
  });
  s.set_handler(proto::kMsgExportHasNetFilters, console, [&s](const Message&, Reply& r) {
    r.answer(s.settings().HasNetFilters() ? 1 : 0);
  });
}

}  // namespace vr::server
