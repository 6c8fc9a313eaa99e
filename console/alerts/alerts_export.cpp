// The alert list as an HTML page (see alerts_export.h).
#include "console/alerts/alerts_export.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "common/base/file_util.h"
#include "common/ini/ini_tree.h"
#include "console/alerts/alert_details.h"
#include "console/res/html_resources.h"
#include "console/res/html_template.h"

namespace vr::console {

namespace {

constexpr char kNoInformation[] = "Could not read alert information.";
constexpr char kNoDetails[] = "n/a";

// A level above 2 gives an empty word, which leaves the type blank in that alert's block.
std::string LevelWord(uint32_t level) {
  switch (level) {
    case 0: return "Critical";
    case 1: return "Warning";
    case 2: return "Information";
    default: return {};
  }
}

// Our own text with the alert id put in for every "_ALERTID_".
std::string WithId(std::string text, const std::string& id) {
  // Both outer underscores belong to the mark and vanish with it: with id 42, "div_ALERTID_1"
  // becomes "div421" and "HTMLALERT_ALERTID_toggle" becomes "HTMLALERT42toggle".
  const std::string mark = "_ALERTID_";
  // The search resumes behind the inserted id, so inserted text is never scanned again and the
  // loop ends for any id.
  for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + id.size())) {
    text.replace(at, mark.size(), id);
  }
  return text;
}

// The remainder keeps two digits, which also shortens a tm_year: 124 gives "24", and 5 gives "05".
std::string Two(int v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d", v % 100);
  return buf;
}

}  // namespace

// Every record yields a row in the same order, even when its name is refused or its file cannot be
// loaded; such a row keeps file_read false and has no lines.
std::vector<AlertExportRow> CollectAlertExportRows(const std::vector<proto::AlertRecord>& records,
                                                   const std::string& temp_folder, const AlertFileFetch& fetch) {
  std::vector<AlertExportRow> rows;
  rows.reserve(records.size());
  for (const proto::AlertRecord& r : records) {
    AlertExportRow row{r, {}, false};
    if (const auto name = AlertLocalName(r.path)) {
      const std::string local = temp_folder + *name;
      auto file = IniTreeDb::Load(local);
      // An empty fetch function tests false, so then only the copies already in the temp folder
      // are used.
      if (!file && fetch) {
        // Fetched beside its name, so a transfer cut short is never taken for the file.
        const std::string part = local + ".part";
        std::error_code ec;
        if (fetch(r.path, part)) std::filesystem::rename(part, local, ec);
        // After a successful rename nothing is left under this name and the call does nothing;
        // after a failed fetch or rename it clears what was left behind. Whether the file can be
        // had is decided by the load that follows, not by ec.
        std::filesystem::remove(part, ec);
        file = IniTreeDb::Load(local);
      }
      if (file) {
        row.file_read = true;
        for (const AlertTextLine& l : AlertTextLines(*file)) row.lines.push_back(l.text);
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string BuildAlertsHtmlText(const std::vector<AlertExportRow>& rows, const std::string& server_name,
                                const std::tm& now) {
  // Loaded once and filled anew for each row.
  const std::string block = LoadHtmlResource(877);
  std::string alerts, expand_all, collapse_all, expanded_chain, collapsed_chain;
  uint64_t fallback = 0x100000000ull;  // ids for names that give none: never a real alert's number
  for (const AlertExportRow& row : rows) {
    const int64_t number = AlertIdFromName(row.record.path);
    // The id becomes part of the script names of the block, so rows without a number must not
    // share one. The first such row gets 4294967296, the next 4294967297.
    const std::string id = std::to_string(number >= 0 ? static_cast<uint64_t>(number) : fallback++);
    std::string summary = kNoInformation, details = kNoDetails;
    // A file that was read but gave no lines leaves both texts empty; the "could not read" wording
    // is kept for rows without a file.
    if (row.file_read) {
      summary.clear();
      details.clear();
      for (size_t i = 0; i < row.lines.size(); ++i) {
        // Each line is escaped before the breaks are added, so the "<BR>" stays markup. Lines "a"
        // and "b" give the summary "a" and the details "a<BR>b".
        const std::string line = html_peer_text(row.lines[i]);
        if (i == 0) summary = line;
        if (i > 0) details += "<BR>";
        details += line;
      }
    }
    // With a single line the summary already shows everything, so no link is offered.
    const bool more = row.file_read && row.lines.size() > 1;
    // The attributes use double quotes because this text is also placed inside single-quoted
    // script strings below. Returning false keeps the browser from following "#".
    const std::string link = "<a href=\"#\" onclick=\"toggleviewAlert_ALERTID_(); return false;\">";
    alerts += fill_template(
        block, {{"_TYPE_", LevelWord(row.record.level)},
                {"_APPLICATION_", html_peer_text(row.record.product_name)},
                {"_COMPUTERNAME_", html_peer_text(row.record.machine_name)},
                {"_SUBJECT_", html_peer_text(row.record.subject)},
                {"_DATE_", html_peer_text(row.record.date)},
                {"_TIME_", html_peer_text(row.record.time)},
                {"_COMPUTER_", html_peer_text(row.record.machine_ip)},
                {"_SUMMARY_", summary},
                {"<alert></alert>", details},
                {"_ALERTID_", id},
                {"_MORE_", more ? WithId(link + "more...</a>", id) : std::string()},
                {"_DIVALERT2MORE_",
                 more ? WithId("\t\tdiv_ALERTID_2.innerHTML = '" + link + "more...</a>';", id) : std::string()},
                {"_DIVALERT2LESS_",
                 more ? WithId("\t\tdiv_ALERTID_2.innerHTML = '" + link + "less...</a>';", id) : std::string()}});
    expand_all += WithId("\t\tdiv_ALERTID_1.innerHTML = HTMLALERT_ALERTID_EXPANDED;\n\t\tHTMLALERT_ALERTID_toggle = 1;\n", id);
    collapse_all += WithId("\t\tdiv_ALERTID_1.innerHTML = HTMLALERT_ALERTID_SUMMARY;\n\t\tHTMLALERT_ALERTID_toggle = 0;\n", id);
    // Each term ends in "&&", and the "true" appended at the end closes the chain. Ids 7 and 9
    // give "(HTMLALERT7toggle == 1) && (HTMLALERT9toggle == 1) && true"; without rows the
    // condition is plain "true".
    expanded_chain += WithId("(HTMLALERT_ALERTID_toggle == 1) && ", id);
    collapsed_chain += WithId("(HTMLALERT_ALERTID_toggle == 0) && ", id);
  }
  const std::string button = LoadHtmlResource(876);
  auto make_button = [&button](const char* name, const char* label, const char* function) {
    return fill_template(button, {{"_BUTTON_", name}, {"_LABEL_", label}, {"_FUNCTION_", function}});
  };
  const std::string time = Two(now.tm_hour) + ":" + Two(now.tm_min) + ":" + Two(now.tm_sec);
  // tm_mon counts from 0 and tm_year from 1900, so 5 March 2024 (2, 5, 124) is written "03/05/24".
  const std::string date = Two(now.tm_mon + 1) + "/" + Two(now.tm_mday) + "/" + Two(now.tm_year);
  return fill_template(LoadHtmlResource(875),
                       {{"_BUTTON1_", make_button("Button1", "Expand All", "toggleall1")},
                        {"_BUTTON2_", make_button("Button2", "Collapse All", "toggleall2")},
                        {"_EXPANDALL_", expand_all},
                        {"_COLLAPSEALL_", collapse_all},
                        {"_&&exp_", expanded_chain + "true"},
                        {"_&&col_", collapsed_chain + "true"},
                        {"_ALERTS_", alerts},
                        {"_SERVER_NAME_", html_peer_text(server_name)},
                        {"_HTMTIME_", time},
                        {"_HTMDATE_", date}});
}

int BuildAlertsHtml(const std::string& path, const std::vector<proto::AlertRecord>& records,
                    const std::string& server_name, const std::string& temp_folder, const AlertFileFetch& fetch,
                    std::time_t now) {
  std::tm local{};
  // The time is converted before anything is collected, so a failure returns 0 without a fetch or
  // a write. localtime_r fills the caller's own struct, where localtime would share one buffer
  // between threads.
  if (localtime_r(&now, &local) == nullptr) return 0;
  const std::string page = BuildAlertsHtmlText(CollectAlertExportRows(records, temp_folder, fetch), server_name, local);
  return write_file_atomic(path, std::string_view(page)) ? 1 : 0;
}

}  // namespace vr::console
