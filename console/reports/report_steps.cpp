// The report job's step list (see report_steps.h).
#include "console/reports/report_steps.h"

#include <cstdio>

#include "common/base/bytes.h"
#include "common/proto/messages.h"
#include "console/reports/report_job.h"
#include "console/res/text_ids.h"
#include "console/shell/core/console_strings.h"
#include "console/shell/core/result_files.h"

namespace vr::console {

// Keeps the state of one report job and turns each event into changed rows plus an effect for the
// owner to act on. Server messages carry the list from sending to downloading; the owner then
// reports the download's progress, its result and the unpacking. A step moves on by Done on its
// row and Active on the next. Fail and a successful unpacking set the flags behind ended(), which
// each event method checks first, so a late event returns no effect.
uint32_t ReportFailureText(uint32_t code) {
  switch (code) {
    case kReportSendFailed: return kTextErrorSendingRequestCheckServer;
    case proto::kMsgReportExists: return kTextErrorCreatingReportAnotherReport;
    case proto::kMsgReportNoResultFiles: return kTextNoResponseFiles;
    case proto::kMsgReportNoValidResultFiles: return kTextNoValidResponseFiles;
    default: return kTextErrorCreatingReport;
  }
}

// A total of 0 is caught before the division. The percentage is rounded, not cut: 2 of 3 gives "67
// %", and 999 of 1000 already reads "100 %". Nothing is capped here; OnDownloadProgress does that
// for its own numbers.
std::string PercentText(uint64_t done, uint64_t total) {
  const double percent = total == 0 ? 0.0 : static_cast<double>(done) * 100.0 / static_cast<double>(total);
  char text[64];
  std::snprintf(text, sizeof text, "%.0f %%", percent);
  return text;
}

std::string PackedReportLocalName(std::string_view server_path) {
  const auto base = result_local_name(server_path);
  // Five characters are the least that leave a name, and the check also keeps size() - 4 from
  // wrapping below zero. The last four characters are cut whatever they are: "weekly.abc" becomes
  // "weekly".
  if (!base || base->size() <= 4) return {};
  std::string name = base->substr(0, base->size() - 4);
  return IsPlainReportName(name) ? name : std::string();
}

ReportSteps::ReportSteps() {
  // The action texts are found by adding the row to the first text id, so the seven ids must be
  // consecutive and in the order of ReportStepRow.
  for (int row = 0; row < kStepCount; ++row)
    rows_.push_back({LoadResCString(kTextSendingRequest + row), {}, kStepNoImage});
  rows_[kStepSending].image = kStepActiveImage;
}

void ReportSteps::Done(int row, std::string result) {
  rows_[row].image = kStepDoneImage;
  rows_[row].result = std::move(result);
}

void ReportSteps::Active(int row, std::string result) {
  rows_[row].image = kStepActiveImage;
  rows_[row].result = std::move(result);
}

// The rows are left as they stand, so the step that was in progress keeps its picture. The code is
// stored unchanged, while the box text comes from ReportFailureText, where several codes share one
// text.
ReportStepEffect ReportSteps::Fail(uint32_t code) {
  failed_ = true;
  downloading_ = false;
  error_code_ = code;
  ReportStepEffect effect;
  effect.kind = ReportStepEffect::kFailed;
  effect.box_text = ReportFailureText(code);
  return effect;
}

ReportStepEffect ReportSteps::OnJobSent(int32_t status) {
  // A status of 1 changes no row: sending stays in progress until the server reports its file
  // count.
  if (ended() || status == 1) return {};
  rows_[kStepSending].result = LoadResCString(kTextReportWizardError);
  return Fail(kReportSendFailed);
}

ReportStepEffect ReportSteps::OnServerMessage(uint32_t id, std::span<const uint8_t> data) {
  if (ended()) return {};
  ByteReader r(data);
  // A payload shorter than its words changes nothing.
  auto words = [&](size_t n) { return data.size() >= 4 * n; };
  switch (id) {
    case proto::kMsgReportFilesListed: {
      if (!words(1)) return {};
      const uint32_t count = r.u32();
      Done(kStepSending, LoadResCString(kTextStepOk));
      Active(kStepListing, std::to_string(count));
      return {};
    }
    case proto::kMsgReportParseProgress: {
      if (!words(2)) return {};
      // The total comes first in the payload. Words 4 and 1 give "4" on the listing row and "25 %"
      // on the parsing row; repeated messages simply overwrite both.
      const uint32_t total = r.u32();
      const uint32_t parsed = r.u32();
      Done(kStepListing, std::to_string(total));
      Active(kStepParsing, PercentText(parsed, total));
      return {};
    }
    case proto::kMsgReportParsed:
      Done(kStepParsing, "100 %");
      Active(kStepSaving);
      return {};
    case proto::kMsgReportSaved:
      Done(kStepSaving, LoadResCString(kTextStepOk));
      Active(kStepPacking);
      return {};
    case proto::kMsgReportPacked: {
      const std::string path = r.cstring(true);
      Done(kStepPacking, LoadResCString(kTextStepOk));
      Active(kStepDownloading);
      local_name_ = PackedReportLocalName(path);
      // The name is checked before downloading_ is set, so an unusable one ends the job without a
      // download effect.
      if (local_name_.empty()) return Fail(kReportUnpackFailed);
      downloading_ = true;
      ReportStepEffect effect;
      effect.kind = ReportStepEffect::kDownload;
      effect.remote_path = path;
      effect.local_name = local_name_;
      return effect;
    }
    case proto::kMsgReportFetchFailed:
    case proto::kMsgReportOpenFailed:
    case proto::kMsgReportNoMemory:
    case proto::kMsgReportHeaderFailed:
    case proto::kMsgReportSaveFailed:
    case proto::kMsgReportPackFailed:
    case proto::kMsgReportExists:
    case proto::kMsgReportNoResultFiles:
    case proto::kMsgReportNoValidResultFiles: return Fail(id);
    default: return {};
  }
}

void ReportSteps::OnDownloadProgress(uint64_t done, uint64_t total) {
  if (ended() || !downloading_) return;
  // A count beyond the total is capped: 120 of 100 shows "100 %".
  rows_[kStepDownloading].result = PercentText(done > total ? total : done, total);
}

ReportStepEffect ReportSteps::OnDownloaded(int32_t result) {
  if (ended() || !downloading_) return {};
  // Cleared before the result is looked at, so a second call for the same download is ignored.
  downloading_ = false;
  if (result != 0) return Fail(kReportDownloadFailed);
  Done(kStepDownloading, "100 %");
  Active(kStepUnpacking);
  return {};
}

ReportStepEffect ReportSteps::OnUnpacked(bool ok) {
  // The unpacking row becomes active only in OnDownloaded after a good result, so its picture
  // serves as the check that the download came first.
  if (ended() || rows_[kStepUnpacking].image != kStepActiveImage) return {};
  if (!ok) return Fail(kReportUnpackFailed);
  Done(kStepUnpacking, LoadResCString(kTextStepOk));
  finished_ = true;
  ReportStepEffect effect;
  effect.kind = ReportStepEffect::kFinished;
  effect.local_name = local_name_;
  return effect;
}

}  // namespace vr::console
