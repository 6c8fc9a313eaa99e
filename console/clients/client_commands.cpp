// The Clients page's command rules (see client_commands.h).
#include "console/clients/client_commands.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "console/res/text_ids.h"
#include "console/shell/pages/client_rows.h"
#include "console/shell/core/console_strings.h"
#include "console/shell/core/server_requests.h"

namespace vr::console {

namespace {

// The unsigned char parameter matters: std::tolower is undefined for negative values, which bytes
// above 0x7F would become where char is signed.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The right-click menu: command and text, in order.
struct MenuRow {
  int command;
  const char* text;
};
// Table order is menu order. The table is also the list of commands ClientsCommandEnabled answers
// for, so a command added here needs a rule in both functions below, or it is enabled with checked
// rows and disabled without.
constexpr MenuRow kMenuRows[] = {
    {kCmdExecuteTask, "&Execute Task"},
    {kCmdInstallProducts, "Install Vestrel Products"},
    {kCmdAddCheckedToGroup, "&Add Selected Clients to Group..."},
    {kCmdDeleteChecked, "Delete Selected Clients"},
    {kCmdPing, "Ping Client"},
    {kCmdManageServices, "Manage Client's Services"},
    {kCmdFindClients, "Search for clients..."},
    {kCmdExportClientList, "Export &List..."},
    {kCmdSelectAll, "&Select all Clients"},
    {kCmdDeselectAll, "&Deselect all Clients"},
    {kCmdSelectOnline, "Select all Online Clients"},
    {kCmdSelectOffline, "Select all Offline Clients"},
    {kCmdRefreshClients, "&Refresh\tF5"},
    {kCmdRestoreDeleted, "Restore Deleted Clients"},
    {kCmdSelectUnsupported, "Select all Unsupported Clients"},
    {kCmdImportTemplates, "Import Tasks Templates from Selected Clients"},
    {kCmdShowAlertsOfChecked, "Display Alerts for the Selected Client(s)"},
    {kCmdClientProperties, "Properties"},
};

// Reached only with at least one checked row; commands without a case need nothing beyond that.
bool enabled_with_checked(const ClientsSelection& s, int command) {
  switch (command) {
    // single_os is meaningful only for exactly one checked client. With two or more checked the
    // item stays enabled, even if all are old systems, and ServicesAddress then refuses such
    // clients one by one.
    case kCmdManageServices: return !(s.checked == 1 && IsOldWindows(s.single_os, true));
    case kCmdImportTemplates:
    // One unsupported client among the checked ones is enough to disable both commands.
    case kCmdShowAlertsOfChecked: return s.checked_unsupported == 0;
    case kCmdClientProperties: return s.checked == 1 && !s.single_unsupported;
    default: return true;
  }
}

// With nothing checked, only commands that act on the whole list remain; the ones that need
// checked rows, and Deselect all, fall to the default.
bool enabled_without_checked(const ClientsSelection& s, int command) {
  switch (command) {
    case kCmdRefreshClients: return true;
    case kCmdFindClients:
    case kCmdExportClientList:
    case kCmdSelectAll:
    case kCmdSelectOnline:
    case kCmdSelectOffline: return s.tree_rows > 0;
    default: return false;
  }
}

}  // namespace

bool IsOldWindows(const std::string& os_name, bool nt_too) {
  const std::string os = lower(os_name);
  // Substring match on the lowered name, so text before or after is ignored: "Microsoft Windows
  // Millennium Edition" matches through "windows mi".
  for (const char* old : {"windows 98", "windows 95", "windows mi"}) {
    if (os.find(old) != std::string::npos) return true;
  }
  return nt_too && os.find("windows nt") != std::string::npos;
}

std::optional<bool> ClientsCommandEnabled(const ClientsSelection& s, int command) {
  // The counts decide these two whatever is checked.
  if (command == kCmdRestoreDeleted) return s.deleted != 0;
  if (command == kCmdSelectUnsupported) return s.unsupported != 0;
  const bool listed = std::any_of(std::begin(kMenuRows), std::end(kMenuRows),
                                  [command](const MenuRow& row) { return row.command == command; });
  // nullopt keeps "not in this menu" apart from "disabled"; kCmdImportTemplatesButton, for
  // example, ends here.
  if (!listed) return std::nullopt;
  return s.checked > 0 ? enabled_with_checked(s, command) : enabled_without_checked(s, command);
}

ClientsMenu ClientsContextMenu(const ClientsSelection& s) {
  ClientsMenu menu;
  // Dereferencing is valid because each command comes from kMenuRows itself, so the lookup never
  // yields nullopt.
  for (const MenuRow& row : kMenuRows) menu.items.push_back({row.command, row.text, *ClientsCommandEnabled(s, row.command)});
  menu.default_command = s.checked > 0 ? kCmdExecuteTask : kCmdRefreshClients;
  return menu;
}

// The order of the tests decides the answer: a client that is both offline and without an id gives
// kOffline. The null test comes first because the later ones read the record.
PropertiesStep ClientPropertiesStep(int checked, const proto::MachineRecord* one) {
  if (checked != 1 || one == nullptr) return PropertiesStep::kNotOne;
  if (one->countdown < 1) return PropertiesStep::kOffline;
  if (one->machine_id == 0) return PropertiesStep::kNoId;
  return PropertiesStep::kRequest;
}

std::string ClientPropertiesTitle(const std::string& name, uint32_t ipv4) {
  return FormatText("%s (%s)", name.c_str(), ClientIpText(ipv4).c_str());
}

ClientAddressBook::ClientAddressBook(const std::vector<proto::MachineRecord>& clients) {
  by_id_.reserve(clients.size());
  for (const auto& c : clients) {
    // emplace does not overwrite, so later records with the same id are ignored. Id 0 is left out
    // because unrelated clients can share it.
    if (c.machine_id != 0) by_id_.emplace(c.machine_id, c.ipv4);  // the first node of an id
  }
}

uint32_t ClientAddressBook::operator()(uint32_t machine_id) const {
  const auto it = by_id_.find(machine_id);
  return it == by_id_.end() ? 0 : it->second;
}

std::optional<uint32_t> ResolveFirstAddress(const std::string& name) {
  if (name.empty()) return std::nullopt;
  addrinfo hints{};
  // Restricts the answers to IPv4; the other hints stay zero, meaning no restriction.
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return std::nullopt;
  std::optional<uint32_t> out;
  for (const addrinfo* a = found; a != nullptr && !out; a = a->ai_next) {
    if (a->ai_family == AF_INET && a->ai_addr != nullptr) {
      out = ntohl(reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr);
    }
  }
  // The address was copied into out before the list is released.
  freeaddrinfo(found);
  return out;
}

std::optional<uint32_t> PingAddress(const proto::MachineRecord& c, const ClientAddressBook& book,
                                    const ResolveName& resolve) {
  // A client with an id is never looked up by name, even when the book has no address for it. An
  // empty resolver counts as a failed look-up.
  const uint32_t ip = c.machine_id != 0 ? book(c.machine_id) : (resolve ? resolve(c.name).value_or(0) : 0);
  // 0.0.0.0 would ping this machine: no target.
  if (ip == 0) return std::nullopt;
  return ip;
}

std::vector<std::string> PingArguments(uint32_t ipv4) { return {"-c", "4", "-W", "2", FormatIpAddress(ipv4)}; }

std::optional<uint32_t> ServicesAddress(const proto::MachineRecord& c, const ClientAddressBook& book) {
  // Windows NT passes here, unlike in the menu's rule for a single checked client.
  if (IsOldWindows(c.os_name, false)) return std::nullopt;
  const uint32_t ip = book(c.machine_id);
  // For id 0 the book answers 0, which selects the record's own address. When that is 0 too, the
  // result is an engaged 0, not nullopt.
  return ip != 0 ? ip : c.ipv4;
}

bool ToolTargetFits(const std::string& program, const std::vector<std::string>& arguments) {
  size_t length = program.size();
  // The 1 is the blank before each argument: "ping" with "-c" and "4" counts 4 + 3 + 2 = 9.
  for (const auto& a : arguments) length += 1 + a.size();
  return length <= kMaxToolTarget;
}

std::string InstallTargets(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += n + ";";
  return out;
}

int WriteTemplateImportRequest(IniTreeDb& request, const std::vector<proto::MachineRecord>& checked,
                               const ClientAddressBook& book, std::vector<std::string>* log_lines) {
  std::vector<std::pair<std::string, std::string>> keys;
  for (const auto& c : checked) {
    // Looked up for refused clients too, since their log line also names the address.
    const std::string ip = ClientIpText(book(c.machine_id));
    const bool asked = c.countdown > 0 && c.machine_id != 0;
    if (asked) {
      char key[16], value[16];
      // The number is taken before the key is added and counts asked clients only, so there are no
      // gaps: with the second of three clients offline, the keys are 0000 and 0001.
      std::snprintf(key, sizeof key, "%04d", static_cast<int>(keys.size()));
      std::snprintf(value, sizeof value, "%08X", c.machine_id);
      keys.emplace_back(key, value);
    }
    if (log_lines) {
      log_lines->push_back(FormatText(
          LoadResStringStatic(asked ? kTextRequestedTaskTemplatesClient : kTextCannotRequestTaskTemplatesOffline),
          c.name.c_str(), ip.c_str()));
    }
  }
  // With nobody to ask, the request is left untouched.
  if (keys.empty()) return 0;
  // All keys go in with one call, and any result but 1 becomes -1. The log lines have already been
  // added by then.
  return request.AddNewKeys("Clients", keys) == 1 ? static_cast<int>(keys.size()) : -1;
}

TemplateTargets SplitTemplateTargets(const std::vector<proto::MachineRecord>& checked) {
  TemplateTargets out;
  out.machine_ids.reserve(checked.size());
  // Both lists keep the checked order, and each client lands in exactly one of them.
  for (const auto& c : checked) {
    if (IsUnsupportedClient(c)) {
      out.skipped.push_back(c.name);
    } else {
      out.machine_ids.push_back(c.machine_id);
    }
  }
  return out;
}

std::string SkippedClientsText(const std::vector<std::string>& skipped) {
  std::string text = LoadResCString(kTextFollowingClientsSkipped);
  for (const auto& name : skipped) text += "\n" + name;
  return text;
}

}  // namespace vr::console
