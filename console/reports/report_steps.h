// The seven steps of a report job as the create-report dialog lists them, and
// how each server message, the download and the unpacking move them on.
//
// Pure state: the owner (CreateReportJob) feeds it on one thread and acts on
// the effect each call returns (start the download, show a failure, finish).
// Once the job has failed or finished, later messages change nothing.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vr::console {

// A row's picture: none, in progress, done.
inline constexpr int kStepNoImage = -1;
inline constexpr int kStepActiveImage = 0;
inline constexpr int kStepDoneImage = 1;

// Rows of the step list.
enum ReportStepRow : int {
  kStepSending = 0,   // "Sending request"
  kStepListing,       // "Creating file list"
  kStepParsing,       // "Parsing files"
  kStepSaving,        // "Saving report"
  kStepPacking,       // "Packing report"
  kStepDownloading,   // "Downloading report"
  kStepUnpacking,     // "Unpacking report"
  kStepCount
};

struct ReportStep {
  std::string action;  // the step's text
  std::string result;  // "OK", a count, a percentage, "Error"
  int image = kStepNoImage;
  bool operator==(const ReportStep&) const = default;
};

// The console's own failure codes beside the server's message ids.
inline constexpr uint32_t kReportDownloadFailed = 21001;
inline constexpr uint32_t kReportUnpackFailed = 21002;
inline constexpr uint32_t kReportSendFailed = 10079;  // the server did not take the job

// What the owner does after a step.
struct ReportStepEffect {
  enum Kind { kNone, kDownload, kFailed, kFinished } kind = kNone;
  uint32_t box_text = 0;     // kFailed: the text id of the failure's box
  std::string remote_path;   // kDownload: the server's packed report
  std::string local_name;    // kDownload: the report's name on the console
};

// The box text of a failure code: 308 the job was not taken, 309 a report of
// that name exists (10095), 311 no result files (10088), 312 no valid result
// files (10090), 310 every other failure.
uint32_t ReportFailureText(uint32_t code);

// The dispatcher's answer to a step message: 1 while a create-report dialog is
// open (the step is queued for it), 2 otherwise (the server's maker stops).
inline int32_t ReportStepAnswer(bool dialog_open) { return dialog_open ? 1 : 2; }

// "%.0f %%" of done * 100 / total; "0 %" for a total of 0.
std::string PercentText(uint64_t done, uint64_t total);

class ReportSteps {
 public:
  ReportSteps();  // the seven rows, row 0 in progress

  const std::vector<ReportStep>& rows() const { return rows_; }
  bool ended() const { return failed_ || finished_; }
  bool failed() const { return failed_; }
  bool finished() const { return finished_; }
  uint32_t error_code() const { return error_code_; }
  const std::string& local_name() const { return local_name_; }

  // The server's answer to the job (10079): anything but 1 fails with 308.
  ReportStepEffect OnJobSent(int32_t status);
  // 10080-10092, 10095. A payload shorter than its words changes nothing; a
  // 10084 whose path gives no usable local name fails (21002).
  ReportStepEffect OnServerMessage(uint32_t id, std::span<const uint8_t> data);
  // The download's progress (row 5); ignored outside the download.
  void OnDownloadProgress(uint64_t done, uint64_t total);
  // The download's result: 0 fetched; anything else (-7 too) fails (21001).
  ReportStepEffect OnDownloaded(int32_t result);
  // The unpacking and the move into "Task Results/": done or failed (21002).
  ReportStepEffect OnUnpacked(bool ok);

 private:
  ReportStepEffect Fail(uint32_t code);
  void Done(int row, std::string result);
  void Active(int row, std::string result = {});

  std::vector<ReportStep> rows_;
  bool failed_ = false, finished_ = false;
  bool downloading_ = false;
  uint32_t error_code_ = 0;
  std::string local_name_;
};

// The report's name on the console for the packed report's server path: the
// base name after the last '/' or '\' without its last 4 characters (the
// packing extension). Empty when that leaves no plain name.
std::string PackedReportLocalName(std::string_view server_path);

}  // namespace vr::console
