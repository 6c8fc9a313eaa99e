// RequestAvsReportFile: a client's antivirus status report, asked of the server
// (31001), which gets it from the client and answers with a package. The
// package is unpacked into a folder of its own under Temp ("%08X_avs", the
// machine id), emptied first so a report of an earlier fetch is never taken
// for this one; its list names the report, whose picture references are then
// made to point beside it.
//
// The pause and the waits end at once when the request's stop token is
// stopped (the caller cancels) or the console closes.
#include "console/shell/core/avs_report.h"

#include <strings.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>

#include "common/base/confine.h"
#include "common/base/file_util.h"
#include "common/base/stop_waits.h"
#include "common/ini/ini_tree.h"
#include "common/packed/packed_file.h"
#include "common/proto/messages.h"
#include "common/proto/payloads.h"
#include "common/qft/qft.h"
#include "console/shell/core/server_requests.h"

namespace vr::console {

namespace {

// A report larger than this is not read into memory.
constexpr uint64_t kMaxReportSize = 64ull << 20;

std::string hex_id(uint32_t id) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08X", id);
  return buf;
}

}  // namespace

std::optional<std::string> AvsReportFileName(std::string_view value) {
  size_t cut = value.find_last_of("\\/");
  if (cut == std::string_view::npos) cut = value.find_last_of(':');
  const std::string_view name = cut == std::string_view::npos ? value : value.substr(cut + 1);
  if (name.find(':') != std::string_view::npos || !is_safe_base_name(name)) return std::nullopt;
  return std::string(name);
}

std::string RemoveImagesPrefix(std::string_view text) {
  static constexpr std::string_view kImages = "images\\";
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text.size() - i >= kImages.size() && strncasecmp(text.data() + i, kImages.data(), kImages.size()) == 0) {
      i += kImages.size();
      continue;
    }
    out.push_back(text[i++]);
  }
  return out;
}

int ServerRequests::RequestAvsReportFile(uint32_t machine_id, std::string* report_path) {
  std::string unused;
  std::string& path = report_path != nullptr ? *report_path : unused;
  path.clear();
  std::lock_guard<std::mutex> one_at_a_time(ctx_.request_lock(RequestKind::kAvsReport));
  const AnyStop stop(stop_, ctx_.closing.token());
  const std::stop_token cancel = stop.token();

  // A pause in which the caller may still change its mind: nothing is sent then.
  if (!pause_for(cancel, std::chrono::milliseconds(waits_.avs_pause_ms))) return kAvsCancelled;
  AnswerSlot& slot = ctx_.answer(RequestKind::kAvsReport);
  slot.open();
  if (send(proto::kMsgAvsReport, proto::encode_u32(machine_id)) != proto::kStatusOk) {
    slot.close();
    return kAvsSendFailed;
  }

  // This machine's answer; an answer for another one (a request given up
  // earlier) starts a fresh wait.
  proto::AvsReportReply reply;
  for (;;) {
    const auto answer =
        slot.wait(cancel, std::chrono::steady_clock::now() + std::chrono::milliseconds(waits_.avs_wait_ms));
    if (!answer) {
      slot.close();
      if (cancel.stop_requested()) return kAvsCancelled;
      ctx_.log().log_stamped("CONSOLE: no status report answer for client %08X.", machine_id);
      return kAvsTimedOut;
    }
    if (proto::decode_avs_report_reply(std::span<const uint8_t>(answer->data(), proto::AvsReportReply::kSize),
                                       &reply) &&
        reply.machine_id == machine_id) {
      break;
    }
  }
  slot.close();
  const int status = static_cast<int>(reply.status);
  if (status != kAvsReportFresh && status != kAvsReportCached) return status;

  const std::string folder = ctx_.temp_folder() + hex_id(machine_id) + "_avs/";
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  std::filesystem::create_directories(folder, ec);
  if (cancel.stop_requested()) return kAvsCancelled;
  const std::string local = FormatAnswerTempPath(ctx_, RequestKind::kAvsReport);
  if (reply.path.empty() || GetServerFile(reply.path, local) != kQftOk) return kAvsFetchFailed;
  const int unpacked = PackageExtract(local, folder);
  std::filesystem::remove(local, ec);
  if (unpacked != 1) return kAvsUnpackFailed;

  const auto list = IniTreeDb::Load(folder + hex_id(machine_id) + "_avs.rsp");
  if (!list) return kAvsNoList;
  std::string value;
  if (list->GetValue("Dependencies", "0000", value) != 1) return kAvsNoReportName;
  // The report keeps its own name in the folder; a name (or a link) that would
  // lead out of it is refused.
  const auto name = AvsReportFileName(value);
  if (!name) return kAvsBadReportName;
  const std::string report = folder + *name;
  const std::string root = real_folder(folder);
  if (root.empty() || !confine_real_path(report, root)) return kAvsBadReportName;

  if (!std::filesystem::is_regular_file(report, ec)) return kAvsNoReport;
  const auto size = std::filesystem::file_size(report, ec);
  if (ec) return kAvsNoReport;
  if (size > kMaxReportSize) return kAvsNoMemory;
  const auto text = read_file(report, kMaxReportSize);
  if (!text) return kAvsOpenFailed;
  const std::string cleaned =
      RemoveImagesPrefix(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
  if (!write_file_atomic(report, std::string_view(cleaned))) return kAvsWriteFailed;
  path = report;
  return status;
}

}  // namespace vr::console
