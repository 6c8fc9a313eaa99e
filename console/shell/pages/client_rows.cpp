// The Clients page's rules (see client_rows.h).
#include "console/shell/pages/client_rows.h"

#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <unordered_map>

#include "console/res/text_ids.h"
#include "console/shell/core/console_context.h"
#include "console/shell/core/console_strings.h"
#include "console/shell/core/server_requests.h"

namespace vr::console {

namespace {

// Turns the console's client, group and antivirus tables into the rows, texts and counts the
// Clients page shows. ClientRows builds one hash look-up for groups and one for antivirus entries,
// then lets row_texts fill the cells of each shown client. The small Is...Client tests decide
// status text, image and counts alike, so a changed rule has to be changed there.
// ReadClientsAvStatsFile produces the antivirus table that the engines column reads, and
// ClientFiguresCache keeps the counts until the client table's version moves.
QString q(const std::string& text) { return QString::fromStdString(text); }

// A signature count decides the form: version "7.1" with 1200 signatures reads "7.1 (1200
// signatures)", and with 0 it reads "7.1 (N/A signatures)". The 16-byte buffer holds the longest
// 32-bit number, ten digits.
std::string engines_text(const ClientAvStatsEntry* e) {
  if (e == nullptr) return LoadResCString(kTextNoEngineEntry);
  const AvStatsRecord& r = e->record;
  if (r.VirusSignatures != 0) {
    char count[16];
    std::snprintf(count, sizeof count, "%u", r.VirusSignatures);
    return r.EnginesVersion + " (" + count + " " + LoadResCString(kTextSignatures) + ")";
  }
  if (r.EnginesVersion.empty()) return LoadResCString(kTextNoEnginesVersion);
  return r.EnginesVersion + " (" + LoadResCString(kTextNoEnginesVersion) + " " + LoadResCString(kTextSignatures) + ")";
}

// Column 1's text for every group id of the list (the first group of an id).
class GroupNames {
 public:
  explicit GroupNames(const std::vector<proto::GroupRecord>& groups) {
    names_.reserve(groups.size());
    // emplace does not replace an existing key, so the first of several groups with one id gives
    // the name.
    for (const auto& g : groups) names_.emplace(g.group_id, QString::fromStdString(g.name));
    none_ = QString::fromStdString(LoadResCString(kTextNoGroup));
  }
  // The reference points into this object, so it must be copied before the object goes away;
  // row_texts copies it into a cell.
  const QString& operator()(uint32_t group_id) const {
    auto it = names_.find(group_id);
    return it == names_.end() ? none_ : it->second;
  }

 private:
  std::unordered_map<uint32_t, QString> names_;
  QString none_;
};

std::vector<QString> row_texts(const proto::MachineRecord& c, const GroupNames& groups,
                               const std::string& server_name, const FirstAvEntries& av) {
  // Cells are placed by ClientColumn number, so a new column needs both an enum value and an
  // assignment here.
  std::vector<QString> cells(kClientColumnCount);
  cells[kClientName] = q(c.name);
  cells[kClientGroup] = groups(c.group_id);
  cells[kClientIp] = q(ClientIpText(c.ipv4));
  cells[kClientStatus] = q(ClientStatusText(c));
  cells[kClientVersion] = q(ClientVersionText(c.agent_version));
  cells[kClientOs] = q(c.os_name);
  cells[kClientParentServer] = q(IsUnsupportedClient(c) ? LoadResCString(kTextNotAvailable) : server_name);
  cells[kClientEngines] = q(engines_text(av(c.machine_id)));
  return cells;
}

}  // namespace

std::string FormatText(const char* format, ...) {
  char buf[1024];
  va_list args;
  va_start(args, format);
  // vsnprintf cuts longer output and still ends it with a zero byte.
  std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  return buf;
}

// Keeps pointers to the table's elements, and of entries with the same id the first, which is also
// the one EnginesText finds by scanning.
FirstAvEntries::FirstAvEntries(const std::vector<ClientAvStatsEntry>& table) {
  first_.reserve(table.size());
  for (const auto& e : table) first_.emplace(e.machine_id, &e);
}

const ClientAvStatsEntry* FirstAvEntries::operator()(uint32_t machine_id) const {
  const auto it = first_.find(machine_id);
  return it == first_.end() ? nullptr : it->second;
}

bool IsShownClient(const proto::MachineRecord& c) { return c.deleted == 0 && c.completely_deleted == 0; }
// Id 0 wins over the countdown, so a client is exactly one of unsupported, online and offline: id
// 5 with countdown 1 is online, with 0 offline. The deleted flags play no part here; callers test
// IsShownClient separately.
bool IsUnsupportedClient(const proto::MachineRecord& c) { return c.machine_id == 0; }
bool IsOnlineClient(const proto::MachineRecord& c) { return c.machine_id != 0 && c.countdown >= 1; }
bool IsOfflineClient(const proto::MachineRecord& c) { return c.machine_id != 0 && c.countdown < 1; }

bool HasIpText(uint32_t ipv4) { return strncasecmp(FormatIpAddress(ipv4).c_str(), "0.0.0.0", 8) != 0; }

std::string ClientIpText(uint32_t ipv4) {
  return HasIpText(ipv4) ? FormatIpAddress(ipv4) : LoadResCString(kTextNotAvailable);
}

std::string ClientVersionText(uint32_t version) {
  if (version == 0) return LoadResCString(kTextClientsUnknown);
  return FormatIpAddress(version);
}

std::string ClientStatusText(const proto::MachineRecord& c) {
  if (IsUnsupportedClient(c)) return LoadResCString(kTextNotAvailable);
  return LoadResCString(IsOnlineClient(c) ? kTextClientsOnline : kTextClientsOffline);
}

int ClientImage(const proto::MachineRecord& c) {
  if (IsUnsupportedClient(c)) return kClientImageUnsupported;
  return IsOnlineClient(c) ? kClientImageOnline : kClientImageOffline;
}

std::string EnginesText(const std::vector<ClientAvStatsEntry>& table, uint32_t machine_id) {
  for (const auto& e : table) {
    if (e.machine_id == machine_id) return engines_text(&e);
  }
  return engines_text(nullptr);
}

// Builds both look-ups for a single row; for a whole list ClientRows builds them once and shares
// them.
std::vector<QString> ClientRowTexts(const proto::MachineRecord& c, const std::vector<proto::GroupRecord>& groups,
                                    const std::string& server_name,
                                    const std::vector<ClientAvStatsEntry>& av_table) {
  return row_texts(c, GroupNames(groups), server_name, FirstAvEntries(av_table));
}

std::vector<TreeListRow> ClientRows(const std::vector<proto::MachineRecord>& clients,
                                    const std::vector<proto::GroupRecord>& groups, const std::string& server_name,
                                    const std::vector<ClientAvStatsEntry>& av_table) {
  const GroupNames names(groups);
  const FirstAvEntries av(av_table);
  std::vector<TreeListRow> rows;
  rows.reserve(clients.size());
  for (size_t i = 0; i < clients.size(); ++i) {
    const auto& c = clients[i];
    if (!IsShownClient(c)) continue;
    TreeListRow row;
    row.cells = row_texts(c, names, server_name, av);
    row.image = ClientImage(c);
    // The position counts skipped clients too: with the second of three deleted, the rows carry 0
    // and 2. It is valid only for the list these rows were made from.
    row.data = i;
    rows.push_back(std::move(row));
  }
  return rows;
}

ClientCounts CountClients(const std::vector<proto::MachineRecord>& clients) {
  ClientCounts n;
  for (const auto& c : clients) {
    if (!IsShownClient(c)) continue;
    if (IsUnsupportedClient(c)) {
      ++n.unsupported;
    } else if (IsOnlineClient(c)) {
      ++n.online;
    } else {
      ++n.offline;
    }
  }
  return n;
}

// The total comes first in the format arguments and picks the singular text only at exactly 1, so
// an empty list uses the plural one.
std::string ClientCountsText(const ClientCounts& n) {
  char buf[256];
  if (n.unsupported > 0) {
    const int total = n.online + n.offline + n.unsupported;
    std::snprintf(
        buf, sizeof buf,
        LoadResStringStatic(total == 1 ? kTextClientOnlineOfflineUnsupported : kTextClientsOnlineOfflineUnsupported),
        total, n.online, n.offline, n.unsupported);
  } else {
    const int total = n.online + n.offline;
    std::snprintf(buf, sizeof buf,
                  LoadResStringStatic(total == 1 ? kTextClientOnlineOffline : kTextClientsOnlineOffline), total,
                  n.online, n.offline);
  }
  return buf;
}

// A client with both flags set is counted here and in CountCompletelyDeletedClients, so the two
// results may overlap.
int CountDeletedClients(const std::vector<proto::MachineRecord>& clients) {
  int n = 0;
  for (const auto& c : clients) n += c.deleted != 0 ? 1 : 0;
  return n;
}

int CountCompletelyDeletedClients(const std::vector<proto::MachineRecord>& clients) {
  int n = 0;
  for (const auto& c : clients) n += c.completely_deleted != 0 ? 1 : 0;
  return n;
}

int CountUnsupportedClients(const std::vector<proto::MachineRecord>& clients) {
  int n = 0;
  for (const auto& c : clients) n += IsShownClient(c) && IsUnsupportedClient(c) ? 1 : 0;
  return n;
}

ClientListFigures FigureClients(const std::vector<proto::MachineRecord>& clients) {
  ClientListFigures f;
  f.counts = CountClients(clients);
  f.deleted = CountDeletedClients(clients);
  f.completely_deleted = CountCompletelyDeletedClients(clients);
  f.unsupported = CountUnsupportedClients(clients);
  return f;
}

const ClientListFigures& ClientFiguresCache::Get(const OwnedState<ClientTables>& tables) {
  // An empty version_ equals no version, so the first call makes the figures. The cache has no
  // lock of its own, and the returned reference shows new figures after a later rebuild.
  if (version_ == tables.version()) return figures_;
  // The version is read under the lock, with the table it belongs to.
  tables.read([&](const ClientTables& t) {
    version_ = tables.version();
    figures_ = FigureClients(t.clients);
    return 0;
  });
  return figures_;
}

bool ReadClientsAvStatsFile(const std::string& path, const std::vector<proto::MachineRecord>& clients,
                            std::time_t now, std::vector<ClientAvStatsEntry>* out, AvStatsAge age) {
  out->clear();
  std::vector<AvStatsEntry> entries;
  // The list was cleared above and is filled only after a successful read, so a failure leaves it
  // empty.
  if (AvStatsReadRecords(path, entries, {}) != 1) return false;
  // The first shown client of every machine id.
  std::unordered_map<uint32_t, const proto::MachineRecord*> by_id;
  by_id.reserve(clients.size());
  for (const auto& c : clients) {
    if (IsShownClient(c) && c.machine_id != 0) by_id.emplace(c.machine_id, &c);
  }
  out->reserve(entries.size());
  for (auto& e : entries) {
    // Signed 64-bit arithmetic keeps the limit from wrapping. With now at 1000000 the limit is
    // 740799: an entry of that time is dropped, one of 740800 kept.
    if (age == AvStatsAge::kFresh && static_cast<int64_t>(e.time) <= static_cast<int64_t>(now) - kAvStatsMaxAge) {
      continue;
    }
    const auto it = e.machine_id == 0 ? by_id.end() : by_id.find(e.machine_id);
    if (it == by_id.end()) continue;
    const proto::MachineRecord& c = *it->second;
    // The values follow the field order of ClientAvStatsEntry. Name and address come from the
    // client list, not the file; several entries with one id are all kept, in file order.
    out->push_back({c.name, c.ipv4, c.machine_id, std::move(e.record), e.time});
  }
  return true;
}

std::vector<ClientAvStats> ShortAvStats(const std::vector<ClientAvStatsEntry>& table) {
  std::vector<ClientAvStats> out;
  out.reserve(table.size());
  // The braces fill ClientAvStats by position, so this order must match its fields.
  for (const auto& e : table) out.push_back({e.machine_id, e.record.EnginesVersion, e.record.VirusSignatures});
  return out;
}

}  // namespace vr::console
