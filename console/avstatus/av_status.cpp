// The Antivirus Status page's rules (see av_status.h).
#include "console/avstatus/av_status.h"

#include "common/base/file_util.h"

#include "console/res/html_resources.h"
#include "console/res/html_template.h"
#include "console/res/text_ids.h"
#include "console/shell/core/console_strings.h"

namespace vr::console {

namespace {

// The page's own texts.
constexpr const char* kTextOff = "OFF";
constexpr const char* kTextOn = "ON";
constexpr const char* kTextNever = "never";
constexpr const char* kTextLoadError = "Error loading data.";
constexpr const char* kTextTooOld = "Data is older than 3 days.";
constexpr const char* kTextServerColumn = " - ";

// The HTML resources.
constexpr uint32_t kHtmlExportHead = 63101;
constexpr uint32_t kHtmlExportRow = 63102;
constexpr uint32_t kHtmlExportEnd = 63103;
constexpr uint32_t kHtmlErrorPage = 885;

// The status of a state field that counts as on.
constexpr uint32_t kStateOn = 2;

struct ColumnSpec {
  const char* title;
  int width;
  bool centred;
};
// The entries stand in the order of AvStatusColumn: AvStatusColumnCentred indexes the table by
// column number, and the titles and widths are handed out in this order while the cells are filled
// by the enum. A column added to the enum alone would leave a last entry here with a null title
// and width 0.
constexpr ColumnSpec kColumns[kAvColumnCount] = {
    {"Name", 140, false},        {"IP Address", 80, false},      {"Product Name", 150, false},
    {"Shield", 41, true},        {"Firewall", 49, true},         {"Antispam", 58, true},
    {"Pulse! Update", 105, true}, {"Last update", 145, false},  {"Engines Version", 151, false}};

QString q(const std::string& text) { return QString::fromStdString(text); }

// The unsupported test comes first, so such a client gets its own image whatever its online state.
// A type 1 client with machine id 0 gives 10, not 12.
int row_image(const proto::MachineRecord& c) {
  const bool server = c.machine_type == kAvServerMachineType;
  if (IsUnsupportedClient(c)) return server ? kAvImageUnsupportedServer : kAvImageUnsupported;
  if (server) return IsOnlineClient(c) ? kAvImageServerOnline : kAvImageServerOffline;
  return IsOnlineClient(c) ? kAvImageOnline : kAvImageOffline;
}

// Columns 2 to 8 of a client with an entry; false when a field was invalid or
// the data is old.
bool entry_texts(const ClientAvStatsEntry& e, std::time_t now, std::vector<QString>& cells) {
  const AvStatsRecord& r = e.record;
  // AvStateText and AvLastUpdateText overwrite `valid` at each call, so it is folded into
  // `complete` right after every one. A later valid field would otherwise hide an earlier invalid
  // one.
  bool complete = true;
  bool valid = true;
  cells[kAvShield] = q(AvStateText(r.ShieldStatus, &valid));
  complete = complete && valid;
  cells[kAvFirewall] = q(AvStateText(r.FirewallStatus, &valid));
  complete = complete && valid;
  cells[kAvAntispam] = q(AvStateText(r.AntispamStatus, &valid));
  complete = complete && valid;
  cells[kAvUpdate] = q(AvStateText(r.PulseUpdateStatus, &valid));
  complete = complete && valid;
  cells[kAvLastUpdate] = q(AvLastUpdateText(r.LastUpdate, &valid));
  complete = complete && valid;
  if (r.ProductName.empty()) complete = false;
  cells[kAvProduct] = q(r.ProductName.empty() ? std::string(kTextLoadError) : r.ProductName);
  if (r.EnginesVersion.empty()) complete = false;
  const std::string version = r.EnginesVersion.empty() ? std::string(kTextLoadError) : r.EnginesVersion;
  cells[kAvEngines] =
      q(r.VirusSignatures != 0
            ? FormatText("%s (%u %s)", version.c_str(), r.VirusSignatures, LoadResStringStatic(kTextSignatures))
            : FormatText("%s (%s)", version.c_str(), LoadResStringStatic(kTextNotAvailable)));
  // Stored before now and more than three days ago; a time in the future is
  // not old.
  const int64_t age = static_cast<int64_t>(now) - static_cast<int64_t>(e.stored);
  // Exactly 259200 seconds is still fresh, 259201 is old. The subtraction is signed, so a time one
  // day ahead gives -86400 and passes.
  if (age > kAvStatusFreshSeconds) {
    // This replaces whatever the date field gave above, a valid date or its error text, so the
    // check has to follow the fields. The other columns keep their old values on show.
    cells[kAvLastUpdate] = QString::fromLatin1(kTextTooOld);
    complete = false;
  }
  return complete;
}

}  // namespace

QStringList AvStatusColumnTitles() {
  QStringList titles;
  for (const ColumnSpec& c : kColumns) titles << QString::fromLatin1(c.title);
  return titles;
}

QList<int> AvStatusColumnWidths() {
  QList<int> widths;
  for (const ColumnSpec& c : kColumns) widths << c.width;
  return widths;
}

// The range test must stay ahead of the look-up, since it is what keeps a bad index out of the
// table; such a column counts as not centred.
bool AvStatusColumnCentred(int column) { return column >= 0 && column < kAvColumnCount && kColumns[column].centred; }

// 0 and 3 give the same text and differ only in `valid`, which is written on every call, so a
// caller may reuse one flag.
std::string AvStateText(uint32_t state, bool* valid) {
  *valid = state <= kStateOn;
  switch (state) {
    case 1: return kTextOff;
    case kStateOn: return kTextOn;
    default: return LoadResCString(kTextNotAvailable);
  }
}

std::string AvLastUpdateText(const std::array<uint8_t, 6>& when, bool* valid) {
  // The third byte is an offset from 1970: 56 gives 2026, and the largest, 255, gives 2225. The
  // year therefore needs no range check.
  const unsigned month = when[0], day = when[1], year = 1970u + when[2], hour = when[3], minute = when[4],
                 second = when[5];
  *valid = true;
  // Only month, day and year decide "never"; the time bytes are not looked at, so 1 1 0 0 0 1 is
  // "never" too. The test must precede the range check, or the same bytes would print as
  // 01/01/1970.
  if (month == 1 && day == 1 && when[2] == 0) return kTextNever;
  if (day < 1 || day > 31 || month < 1 || month > 12 || hour > 23 || minute > 59 || second > 59) {
    *valid = false;
    return kTextLoadError;
  }
  // The month is stored first but printed second: 12 31 56 23 59 58 becomes "31/12/2026 23:59:58".
  return FormatText("%.2u/%.2u/%.4u %.2u:%.2u:%.2u", day, month, year, hour, minute, second);
}

AvStatusTable BuildAvStatusRows(const std::vector<proto::MachineRecord>& clients,
                                const std::vector<ClientAvStatsEntry>& entries, std::time_t now) {
  const FirstAvEntries first(entries);
  const QString na = q(LoadResCString(kTextNotAvailable));
  AvStatusTable table;
  table.rows.reserve(clients.size());
  for (const auto& c : clients) {
    if (!IsShownClient(c)) continue;
    TreeListRow row;
    // All nine cells exist from here on, so entry_texts can write by index, and a client without
    // an entry already shows "N/A" in columns 2 to 8.
    row.cells.assign(kAvColumnCount, na);
    row.cells[kAvName] = q(c.name);
    row.cells[kAvIp] = q(ClientIpText(c.ipv4));
    row.image = row_image(c);
    row.data = c.machine_id;
    // Unsupported clients share machine id 0, so a look-up by it could give them all one entry's
    // data.
    const ClientAvStatsEntry* e = c.machine_id != 0 ? first(c.machine_id) : nullptr;
    const bool complete = e != nullptr && entry_texts(*e, now, row.cells);
    // This runs after entry_texts because only the texts are replaced: `complete` still stands, so
    // a type 1 row with a valid, fresh entry is black. With machine id 0 the "N/A" cells stay.
    if (c.machine_type == kAvServerMachineType && c.machine_id != 0) {
      for (int i = kAvProduct; i < kAvColumnCount; ++i) row.cells[static_cast<size_t>(i)] = kTextServerColumn;
    }
    row.colour = complete ? 0x000000u : kAvRowGrey;
    ++table.counts.clients;
    // The counters read the raw states, not the cells, so type 1 machines and entries that are old
    // or partly invalid count too.
    if (e != nullptr) {
      table.counts.shield += e->record.ShieldStatus == kStateOn ? 1 : 0;
      table.counts.firewall += e->record.FirewallStatus == kStateOn ? 1 : 0;
      table.counts.antispam += e->record.AntispamStatus == kStateOn ? 1 : 0;
      table.counts.update += e->record.PulseUpdateStatus == kStateOn ? 1 : 0;
    }
    table.rows.push_back(std::move(row));
  }
  return table;
}

std::string AvStatusCountsText(const AvStatusCounts& n) {
  // Both texts receive the same five arguments in the same order, each as a long, so their
  // conversions must agree with this list. Zero clients takes the plural text.
  return FormatText(LoadResStringStatic(n.clients == 1 ? kTextAvStatusCountsOneClient : kTextAvStatusCounts),
                    static_cast<long>(n.clients), static_cast<long>(n.shield), static_cast<long>(n.firewall),
                    static_cast<long>(n.antispam), static_cast<long>(n.update));
}

// 4 and 102 share a text, as do 104 and 121; the error page prints the number as well, which tells
// them apart.
std::string AVStatsRequestErrorText(int code) {
  switch (code) {
    case 1: return "Server internal error.";
    case 2: return "No data was received for the specified product. Check the client machine and the products status.";
    case 3: return "This is older data.";
    case 4:
    case 102: return "Could not transfer the data from the Summit server. Please check the server status and try again.";
    case 101: return "A previous data request came back.";
    case 103: return "Could not unpack the data from the Summit server. Please check the server status and try again.";
    case 104:
    case 121: return "Failed to open local file.";
    case 105: return "Incorrect data received.";
    case 106: return "Failed to read data.";
    case 107: return "The report's name is not valid.";
    case 108: return "Could not get the real file size.";
    case 109: return "Failed to allocate memory.";
    case 110: return "An internal error has occurred while processing request.";
    case 111: return "Failed to communicate with the Summit server. Please check the server status.";
    case 112: return "Did not receive an answer from the Summit server. Please check the server status.";
    default: return "Unknown error code.";
  }
}

std::string AvStatusErrorPage(int code) {
  return fill_template(LoadHtmlResource(kHtmlErrorPage),
                       {{"__ERR_CODE", std::to_string(code)}, {"__ERR_MSG", html_peer_text(AVStatsRequestErrorText(code))}});
}

std::string BuildAvStatusHtml(const std::vector<std::vector<QString>>& rows, const std::string& server_name) {
  // The marks count from 1 and the columns from 0, so kAvShield (3) fills %AVSTATSCOLUMN4%.
  static constexpr std::string_view kColumnMarks[kAvColumnCount] = {
      "%AVSTATSCOLUMN1%", "%AVSTATSCOLUMN2%", "%AVSTATSCOLUMN3%", "%AVSTATSCOLUMN4%", "%AVSTATSCOLUMN5%",
      "%AVSTATSCOLUMN6%", "%AVSTATSCOLUMN7%", "%AVSTATSCOLUMN8%", "%AVSTATSCOLUMN9%"};
  std::string page =
      fill_template(LoadHtmlResource(kHtmlExportHead),
                    {{"%PAGETITLE%", html_peer_text(LoadResCString(kTextAvStatusPageTitle))},
                     {"%MAINTITLE%", html_peer_text(LoadResCString(kTextAvStatusMainTitle))},
                     {"%MAINDESCRIPTIONSERVER%", html_peer_text(server_name)},
                     {"%MAINDESCRIPTION%", html_peer_text(LoadResCString(kTextAntivirusStatusSummitServer))}});
  const std::string row_template = LoadHtmlResource(kHtmlExportRow);
  // The vector is reused for every row, so the inner loop sets all nine fills each time; a row
  // with fewer cells gets empty texts instead of the previous row's.
  std::vector<TemplateFill> fills(kAvColumnCount);
  for (const auto& row : rows) {
    for (int i = 0; i < kAvColumnCount; ++i) {
      const size_t at = static_cast<size_t>(i);
      fills[at] = {kColumnMarks[i], html_peer_text(at < row.size() ? row[at].toStdString() : std::string())};
    }
    // The nine fills go in with one call, and a cell that itself reads %AVSTATSCOLUMN2% stays as
    // typed. Filling mark by mark would put the address into it.
    page += fill_template(row_template, fills);
  }
  page += LoadHtmlResource(kHtmlExportEnd);
  return page;
}

bool WriteAvStatusHtml(const std::string& path, const std::vector<std::vector<QString>>& rows,
                       const std::string& server_name) {
  return write_file_atomic(path, BuildAvStatusHtml(rows, server_name));
}

}  // namespace vr::console
