// What the Clients page's Properties dialog shows for one client, apart from
// the window: the client as the console knows it (name, address, group,
// status, operating system, agent version, machine id, when the server last
// stored its statistics), its antivirus product from those statistics, and
// the products database the client's agent sent (products.dat, rooted at
// "InstalledProducts").
//
// The file is an ini tree the task-settings tree shows read-only: a label
// "Client" and a label "Antivirus" (each an item whose "Name" is a pattern
// "Label: %s" filled with its "Value"), followed by the agent's sections as
// they came. Texts from the client (names, system, product) are written as
// printable text on one line; nothing here touches a widget or the network.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "common/proto/machine_records.h"
#include "console/shell/pages/client_rows.h"

namespace vr::console {

struct ClientPropertiesFacts {
  proto::MachineRecord client;  // as the console's client list holds it
  uint32_t ipv4 = 0;            // the client-list address of its machine id
  std::string group_name;       // empty: in no group
  // The client's statistics entry, when the server has one.
  std::optional<ClientAvStatsEntry> statistics;
};

// The section names of the two labels and the prefix of their items' sections.
inline constexpr const char* kClientPropertiesSection = "ClientProperties";
inline constexpr const char* kClientAntivirusSection = "ClientProperties_Antivirus";

// The text of the tree's file: the two labels with their items, then
// `products_text` (the agent's products.dat; empty when there is none).
[[nodiscard]] std::string ClientPropertiesText(const ClientPropertiesFacts& facts, const std::string& products_text);

// Writes that text to `out_path` from the products file at `products_path`
// (a missing or unreadable one leaves the client's own labels alone). False
// when `out_path` cannot be written.
[[nodiscard]] bool WriteClientPropertiesFile(const ClientPropertiesFacts& facts, const std::string& products_path,
                                             const std::string& out_path);

// "DD/MM/YYYY hh:mm:ss" of a moment in local time; "N/A" (873) for 0.
[[nodiscard]] std::string ClientPropertiesTime(std::time_t when);

}  // namespace vr::console
