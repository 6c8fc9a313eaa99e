// The alert list as an HTML page (BuildAlertsHtml): one block per alert, in
// list order, with its type, fields and text lines (the first line as the
// summary, all lines behind a "more..." link), expand-all and collapse-all
// buttons, the server's name and the time of the export. The page comes from
// the templates 875 (page), 876 (a button) and 877 (an alert block).
//
// Every text from the server or an agent is escaped; the alert files are read
// from the temp folder, where a fetch (given by the caller, run on a worker)
// puts the missing ones first; an alert whose file cannot be had shows
// "Could not read alert information." and "n/a". The page is written
// atomically. No widgets; runs on any thread.
#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "common/proto/alert_records.h"

namespace vr::console {

// One alert of the page: its record and the text lines of its file (none read:
// `file_read` false).
struct AlertExportRow {
  proto::AlertRecord record;
  std::vector<std::string> lines;
  bool file_read = false;
};

// Fetches the server's file `remote` into `local`; true when it arrived.
using AlertFileFetch = std::function<bool(const std::string& remote, const std::string& local)>;

// The rows of `records`: each alert file read from `temp_folder` under its
// base name, fetched first when it is not there (`fetch` may be empty).
[[nodiscard]] std::vector<AlertExportRow> CollectAlertExportRows(const std::vector<proto::AlertRecord>& records,
                                                                 const std::string& temp_folder,
                                                                 const AlertFileFetch& fetch);
// The page's text for `rows`, the server's name and the local time `now`.
[[nodiscard]] std::string BuildAlertsHtmlText(const std::vector<AlertExportRow>& rows, const std::string& server_name,
                                              const std::tm& now);
// Collects, builds and writes the page to `path`. 1 written, 0 not.
[[nodiscard]] int BuildAlertsHtml(const std::string& path, const std::vector<proto::AlertRecord>& records,
                                  const std::string& server_name, const std::string& temp_folder,
                                  const AlertFileFetch& fetch, std::time_t now);

}  // namespace vr::console
