// The Antivirus Status page's rules, apart from its window: the nine column
// texts of a client's row with its image and colour, the five counters of the
// status bar, the texts of a failed report request with their error page, and
// the HTML export of the list.
//
// A row is built from the client-list record (shown unless deleted or
// completely deleted, client_rows.h) and the first statistics entry with the
// client's machine id, found with one hash look-up per client. The row is
// black only when an entry was found and every field of it was valid and
// fresh; any other row is grey (0x909090). A machine of type 1 (a server
// product with its own report) shows " - " in columns 2 to 8.
//
// Texts from agents (names, product, engines) are kept as they came in the
// rows; the export escapes every one of them.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include <QList>
#include <QString>
#include <QStringList>

#include "common/proto/machine_records.h"
#include "console/shell/pages/client_rows.h"
#include "console/shell/pages/tree_list_model.h"

namespace vr::console {

enum AvStatusColumn : int {
  kAvName = 0,
  kAvIp,
  kAvProduct,
  kAvShield,
  kAvFirewall,
  kAvAntispam,
  kAvUpdate,
  kAvLastUpdate,
  kAvEngines,
  kAvColumnCount
};

// Row images (the Clients page's list with the drawings of 9 to 12).
inline constexpr int kAvImageOnline = 0;
inline constexpr int kAvImageOffline = 1;
inline constexpr int kAvImageUnsupported = 9;
inline constexpr int kAvImageUnsupportedServer = 10;  // machine id 0, type 1
inline constexpr int kAvImageServerOnline = 11;       // type 1
inline constexpr int kAvImageServerOffline = 12;

// The colour of a row whose data is missing, invalid or old.
inline constexpr uint32_t kAvRowGrey = 0x909090;

// The machine type whose rows show " - " and whose report the page shows.
inline constexpr int8_t kAvServerMachineType = 1;

// How old (seconds before now) the data may be before it is "older than 3 days".
inline constexpr int64_t kAvStatusFreshSeconds = 259200;

// The column titles, widths and whether each is centred.
[[nodiscard]] QStringList AvStatusColumnTitles();
[[nodiscard]] QList<int> AvStatusColumnWidths();
[[nodiscard]] bool AvStatusColumnCentred(int column);

// A status field's text: 0 "N/A", 1 "OFF", 2 "ON"; any other value "N/A" and
// `valid` false.
[[nodiscard]] std::string AvStateText(uint32_t state, bool* valid);
// LastUpdate (month, day, years since 1970, hour, minute, second) as
// "DD/MM/YYYY hh:mm:ss"; 1 1 0 is "never"; a day outside 1..31, a month
// outside 1..12, an hour above 23 or a minute or second above 59 is "Error
// loading data." with `valid` false.
[[nodiscard]] std::string AvLastUpdateText(const std::array<uint8_t, 6>& when, bool* valid);

struct AvStatusCounts {
  int clients = 0, shield = 0, firewall = 0, antispam = 0, update = 0;
  bool operator==(const AvStatusCounts&) const = default;
};

// The rows of the shown clients in client-list order (each row's value is the
// machine id) and the counters.
struct AvStatusTable {
  std::vector<TreeListRow> rows;
  AvStatusCounts counts;
};
[[nodiscard]] AvStatusTable BuildAvStatusRows(const std::vector<proto::MachineRecord>& clients,
                                              const std::vector<ClientAvStatsEntry>& entries, std::time_t now);

// The status bar's text (908 for one client, 909 otherwise).
[[nodiscard]] std::string AvStatusCountsText(const AvStatusCounts& counts);

// The text of a failed report request's code ("Unknown error code." for a
// code it does not know).
[[nodiscard]] std::string AVStatsRequestErrorText(int code);
// The error page (885) with the code and its text.
[[nodiscard]] std::string AvStatusErrorPage(int code);

// The export: the head (63101) with the titles and the server's name, one row
// (63102) per row of `rows` (their nine texts), the end (63103).
[[nodiscard]] std::string BuildAvStatusHtml(const std::vector<std::vector<QString>>& rows,
                                            const std::string& server_name);
// Writes that page to `path` atomically (a temporary file renamed over it);
// false when it cannot be written (nothing is left behind then).
[[nodiscard]] bool WriteAvStatusHtml(const std::string& path, const std::vector<std::vector<QString>>& rows,
                                     const std::string& server_name);

}  // namespace vr::console
