// The rules of the Clients page's commands on the checked clients, apart from
// the window: which items of the right-click menu are enabled, what Properties
// does with the selection, the addresses and argument lists of Ping and Manage
// Services, the request file of Import Templates, and the split of the checked
// clients for a task from a template. The page asks these and acts on the
// answers; nothing here touches a widget or the network.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/ini/ini_tree.h"
#include "common/proto/machine_records.h"

namespace vr::console {

// Commands of the Clients page (the frame's Clients menu and the right-click
// menu reach the same handlers).
enum ClientCommand : int {
  kCmdExecuteTask = 215,  // the template menu
  kCmdInstallProducts = 447,
  kCmdAddCheckedToGroup = 173,
  kCmdDeleteChecked = 300,
  kCmdPing = 304,
  kCmdManageServices = 307,
  kCmdFindClients = 407,
  kCmdExportClientList = 408,
  kCmdSelectAll = 185,
  kCmdDeselectAll = 186,
  kCmdSelectOnline = 305,
  kCmdSelectOffline = 306,
  kCmdRefreshClients = 177,
  kCmdRestoreDeleted = 400,
  kCmdSelectUnsupported = 880,
  kCmdImportTemplates = 256,
  kCmdImportTemplatesButton = 257,  // the frame's toolbar twin: always disabled
  kCmdShowAlertsOfChecked = 413,
  kCmdClientProperties = 175,
};

// What the menu rules look at: the checked rows, the rows of the tree and the
// counts over the console's client list.
struct ClientsSelection {
  int checked = 0;              // checked rows
  int checked_unsupported = 0;  // of those, clients without a machine id
  int tree_rows = 0;            // rows of the tree
  int deleted = 0;              // CountDeletedClients of the client list
  int unsupported = 0;          // CountUnsupportedClients of the client list
  std::string single_os;        // the operating system of the one checked client (checked == 1)
  bool single_unsupported = false;
};

struct ClientsMenuItem {
  int command = 0;
  const char* text = "";
  bool enabled = false;
};

// The right-click menu in its order (215 first, 175 last) with each item's
// state, and its default item (bold).
struct ClientsMenu {
  std::vector<ClientsMenuItem> items;
  int default_command = 0;
};
[[nodiscard]] ClientsMenu ClientsContextMenu(const ClientsSelection& selection);
// Whether a command of the page is enabled for the selection (the frame's
// Clients menu follows the right-click menu); nullopt for commands the
// right-click menu does not hold.
[[nodiscard]] std::optional<bool> ClientsCommandEnabled(const ClientsSelection& selection, int command);

// Whether an operating system name (any case) is one that has no services
// console: "windows 98", "windows 95", "windows mi"; with `nt_too` also
// "windows nt" (the menu's rule for one checked client).
[[nodiscard]] bool IsOldWindows(const std::string& os_name, bool nt_too);

// What Properties does with the checked clients.
enum class PropertiesStep {
  kNotOne,   // text 525
  kOffline,  // text 526
  kNoId,     // nothing
  kRequest,  // the products request for the client
};
[[nodiscard]] PropertiesStep ClientPropertiesStep(int checked, const proto::MachineRecord* one);
// The dialog's title "%s (%s)": the client's name and the address text of its id.
[[nodiscard]] std::string ClientPropertiesTitle(const std::string& name, uint32_t ipv4);

// The addresses of the client list by machine id (the first node of an id), to
// look up many clients in one pass.
class ClientAddressBook {
 public:
  explicit ClientAddressBook(const std::vector<proto::MachineRecord>& clients);
  // 0 for id 0 or an id the list does not hold.
  [[nodiscard]] uint32_t operator()(uint32_t machine_id) const;

 private:
  std::unordered_map<uint32_t, uint32_t> by_id_;
};

// Name look-up: the first IPv4 address a name resolves to (getaddrinfo), or
// nullopt.
using ResolveName = std::function<std::optional<uint32_t>(const std::string& name)>;
[[nodiscard]] std::optional<uint32_t> ResolveFirstAddress(const std::string& name);

// The longest text a ping or services target may be.
inline constexpr size_t kMaxToolTarget = 1000;

// The address Ping aims at: the client-list address of the client's id, or for
// a client without one the first address its name resolves to. nullopt: no
// target (no address known).
[[nodiscard]] std::optional<uint32_t> PingAddress(const proto::MachineRecord& c, const ClientAddressBook& book,
                                                  const ResolveName& resolve);
// "ping -c 4 -W 2 ADDR" as an argument list (no shell).
[[nodiscard]] std::vector<std::string> PingArguments(uint32_t ipv4);

// The registry key and value that name the services tool, started with the
// client's dotted address.
inline constexpr const char* kConsoleKey = "Software\\Norvane\\Vestrel Duridovada Console";
inline constexpr const char* kServicesToolValue = "ServicesTool";
// The address Manage Services aims at: nullopt for an old Windows (skipped);
// the list's address of the id, else the record's own.
[[nodiscard]] std::optional<uint32_t> ServicesAddress(const proto::MachineRecord& c, const ClientAddressBook& book);
// Whether a program and its arguments, joined by blanks, stay within
// kMaxToolTarget characters.
[[nodiscard]] bool ToolTargetFits(const std::string& program, const std::vector<std::string>& arguments);

// The deployment tool's target list: each name followed by ';'.
[[nodiscard]] std::string InstallTargets(const std::vector<std::string>& names);

// Import Templates: writes [Clients] "%04d" = "%08X" (a counter from 0) for
// every online client with a machine id; `log_lines` gets one line per client
// (63142 asked, 63143 refused), with the address text of its id in `book`.
// The number of keys written, -1 when the file refused one.
int WriteTemplateImportRequest(IniTreeDb& request, const std::vector<proto::MachineRecord>& checked,
                               const ClientAddressBook& book, std::vector<std::string>* log_lines);

// A task from a template: the machine ids of the checked clients that have
// one and the names of those that have none.
struct TemplateTargets {
  std::vector<uint32_t> machine_ids;
  std::vector<std::string> skipped;
};
[[nodiscard]] TemplateTargets SplitTemplateTargets(const std::vector<proto::MachineRecord>& checked);
// Text 522 followed by the skipped names, one a line (plain text).
[[nodiscard]] std::string SkippedClientsText(const std::vector<std::string>& skipped);

}  // namespace vr::console
