// The Clients page's rules, apart from its window: the eight column texts and
// the image of a client's row, the engines column from the antivirus statistics,
// the client counts of the status bar, the counts the main frame's menus use,
// and the reader of the server's avstats.dat for the page.
//
// A client is shown unless it is deleted or completely deleted. It is
// unsupported without a machine id; otherwise it is online with a countdown of
// 1 or more and offline below that. Every test here uses that one rule, so the
// status column, the image, the counts and the selection commands agree.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <QString>

#include "common/avstats/avstats.h"
#include "common/base/owned_state.h"
#include "common/proto/machine_records.h"
#include "console/shell/core/console_context.h"
#include "console/shell/pages/tree_list_model.h"

namespace vr::console {

struct ClientAvStats;

// Column numbers of the Clients page.
enum ClientColumn : int {
  kClientName = 0,
  kClientGroup,
  kClientIp,
  kClientStatus,
  kClientVersion,
  kClientOs,
  kClientParentServer,
  kClientEngines,
  kClientColumnCount
};

// Images of the page's image list.
inline constexpr int kClientImageOnline = 0;
inline constexpr int kClientImageOffline = 1;
inline constexpr int kGroupImage = 2;
inline constexpr int kClientImageUnsupported = 9;

// One antivirus entry of the page: the client's name, address and id and a copy
// of its latest record.
struct ClientAvStatsEntry {
  std::string name;
  uint32_t ipv4 = 0;
  uint32_t machine_id = 0;
  AvStatsRecord record;
  uint32_t stored = 0;  // when the server stored the entry (seconds since 1970)
};

// An entry dated this many seconds before now, or earlier, is too old to show
// on the Clients page.
inline constexpr int64_t kAvStatsMaxAge = 259201;

// The first entry of every machine id of a table, found by one hash look-up.
// The table outlives it and does not change meanwhile.
class FirstAvEntries {
 public:
  explicit FirstAvEntries(const std::vector<ClientAvStatsEntry>& table);
  // Null when the table has no entry with that id.
  [[nodiscard]] const ClientAvStatsEntry* operator()(uint32_t machine_id) const;

 private:
  std::unordered_map<uint32_t, const ClientAvStatsEntry*> first_;
};

// printf into a string (texts of the string table filled with values), at
// most 1023 bytes.
std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

[[nodiscard]] bool IsShownClient(const proto::MachineRecord& c);
[[nodiscard]] bool IsUnsupportedClient(const proto::MachineRecord& c);
[[nodiscard]] bool IsOnlineClient(const proto::MachineRecord& c);
[[nodiscard]] bool IsOfflineClient(const proto::MachineRecord& c);

// The dotted address, or "N/A" (873) for one that reads "0.0.0.0".
[[nodiscard]] std::string ClientIpText(uint32_t ipv4);
// Whether the address gives a text (the log lines' forms with the address).
[[nodiscard]] bool HasIpText(uint32_t ipv4);
// "%d.%d.%d.%d" most significant byte first, or "unknown" (509) for 0.
[[nodiscard]] std::string ClientVersionText(uint32_t version);
// "N/A" (873) without a machine id, else "Online" (508) or "Offline" (507).
[[nodiscard]] std::string ClientStatusText(const proto::MachineRecord& c);
[[nodiscard]] int ClientImage(const proto::MachineRecord& c);
// Column 7 from the first entry with the machine id: no entry "N/A" (63135);
// signatures "%s (%u %s)" with "signatures" (910); none and no engine text
// "N/A" (854); none with an engine text "%s (%s %s)" with "N/A" (854).
[[nodiscard]] std::string EnginesText(const std::vector<ClientAvStatsEntry>& table, uint32_t machine_id);
// The eight texts of a client's row. `groups` names column 1 ("No group" (817)
// when the id matches none), `server_name` column 6 ("N/A" (873) without a
// machine id).
[[nodiscard]] std::vector<QString> ClientRowTexts(const proto::MachineRecord& c,
                                                  const std::vector<proto::GroupRecord>& groups,
                                                  const std::string& server_name,
                                                  const std::vector<ClientAvStatsEntry>& av_table);
// The rows of every shown client in list order; each row's value is the
// client's position in `clients`.
[[nodiscard]] std::vector<TreeListRow> ClientRows(const std::vector<proto::MachineRecord>& clients,
                                                  const std::vector<proto::GroupRecord>& groups,
                                                  const std::string& server_name,
                                                  const std::vector<ClientAvStatsEntry>& av_table);

struct ClientCounts {
  int online = 0, offline = 0, unsupported = 0;
};
[[nodiscard]] ClientCounts CountClients(const std::vector<proto::MachineRecord>& clients);
// The status bar's text: 534/535 with unsupported clients, else 897/898.
[[nodiscard]] std::string ClientCountsText(const ClientCounts& counts);

// Over the whole list: deleted flag set; second flag set; machine id 0 and
// neither flag set.
[[nodiscard]] int CountDeletedClients(const std::vector<proto::MachineRecord>& clients);
[[nodiscard]] int CountCompletelyDeletedClients(const std::vector<proto::MachineRecord>& clients);
[[nodiscard]] int CountUnsupportedClients(const std::vector<proto::MachineRecord>& clients);

// The figures of the client list that the window shows on each pass over its
// command states and in its status bar.
struct ClientListFigures {
  ClientCounts counts;
  int deleted = 0, completely_deleted = 0, unsupported = 0;
};
[[nodiscard]] ClientListFigures FigureClients(const std::vector<proto::MachineRecord>& clients);

// The figures of a console's client table, made again only when the table
// changed (its version moved) since they were last made: a window asking
// four times a second costs nothing while the list stays as it is.
class ClientFiguresCache {
 public:
  const ClientListFigures& Get(const OwnedState<ClientTables>& tables);

 private:
  std::optional<uint64_t> version_;
  ClientListFigures figures_;
};

// Which entries ReadClientsAvStatsFile keeps: those not older than
// kAvStatsMaxAge before now (later ones kept), or every one.
enum class AvStatsAge { kFresh, kAny };

// Reads avstats.dat: every entry of that age whose machine id is that of a
// shown client with an id, with that client's name and address and the time
// the entry was stored. False (and `out` empty) when the file is missing or
// damaged: the page then shows no antivirus data at all.
[[nodiscard]] bool ReadClientsAvStatsFile(const std::string& path,
                                          const std::vector<proto::MachineRecord>& clients, std::time_t now,
                                          std::vector<ClientAvStatsEntry>* out,
                                          AvStatsAge age = AvStatsAge::kFresh);
// The short form the client-list export reads (the console context's table).
[[nodiscard]] std::vector<ClientAvStats> ShortAvStats(const std::vector<ClientAvStatsEntry>& table);

}  // namespace vr::console
