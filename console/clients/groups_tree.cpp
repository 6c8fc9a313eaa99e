// The Groups page's rules (see groups_tree.h).
#include "console/clients/groups_tree.h"

#include <cstdio>
#include <unordered_map>

#include "console/res/text_ids.h"
#include "console/shell/pages/client_rows.h"
#include "console/shell/core/console_strings.h"
#include "console/shell/core/server_requests.h"

namespace vr::console {

// Builds the rows and texts of the two-level group tree from plain lists of groups and clients,
// and reads the server's group answers. GroupRows makes the whole tree, starting each group with
// NewGroupRow and setting its counted name with GroupRowText once the members are known. Row
// values tie the view back to the data: a group row holds its id and a member row its position in
// the client list, so member values hold only for the list they were built from. The functions
// keep no state.
bool IsGroupMember(const proto::MachineRecord& client, uint32_t group_id) {
  return client.group_id == group_id && IsShownClient(client);
}

int CountGroupMembers(const std::vector<proto::MachineRecord>& clients, uint32_t group_id) {
  int n = 0;
  for (const auto& c : clients) n += IsGroupMember(c, group_id) ? 1 : 0;
  return n;
}

QString GroupRowText(const proto::GroupRecord& group, int members) {
  return QStringLiteral("%1 (%2)").arg(QString::fromStdString(group.name)).arg(members);
}

TreeListRow NewGroupRow(const proto::GroupRecord& group) {
  TreeListRow row;
  row.cells = {QString::fromStdString(group.name), QString::fromStdString(group.description)};
  row.image = kGroupImage;
  // The flag is bit 63 and the id fills the low 32 bits, so id 7 becomes 0x8000000000000007 and
  // GroupIdOfRow gets 7 back by dropping the upper half.
  row.data = kGroupRowFlag | group.group_id;
  return row;
}

namespace {

QString address_text(uint32_t ipv4) {
  if (ipv4 == 0) return {};
  return QStringLiteral(" - %1").arg(QString::fromStdString(FormatIpAddress(ipv4)));
}

}  // namespace

QString MemberAddressText(const std::vector<proto::MachineRecord>& clients, const proto::MachineRecord& member) {
  uint32_t ipv4 = member.ipv4;
  // Id 0 identifies no client, so such a record keeps its own address. Otherwise the first listed
  // client with the id decides, as in GroupRows.
  if (member.machine_id != 0) {
    for (const auto& c : clients) {
      if (c.machine_id == member.machine_id) {
        ipv4 = c.ipv4;
        break;
      }
    }
  }
  return address_text(ipv4);
}

std::vector<TreeListRow> GroupRows(const std::vector<proto::GroupRecord>& groups,
                                   const std::vector<proto::MachineRecord>& clients) {
  // One pass over the clients: the members of each group in list order, and the
  // address of the first client of each machine id.
  std::unordered_map<uint32_t, std::vector<size_t>> members;
  std::unordered_map<uint32_t, uint32_t> first_address;
  for (size_t i = 0; i < clients.size(); ++i) {
    const auto& c = clients[i];
    // emplace keeps the first address seen for an id, and it runs before the test for shown
    // clients. If a hidden record comes first, a later shown record with the same id therefore
    // displays the hidden one's address.
    if (c.machine_id != 0) first_address.emplace(c.machine_id, c.ipv4);
    if (IsShownClient(c)) members[c.group_id].push_back(i);
  }
  std::vector<TreeListRow> rows;
  rows.reserve(groups.size());
  for (const auto& g : groups) {
    TreeListRow row = NewGroupRow(g);
    if (auto it = members.find(g.group_id); it != members.end()) {
      row.children.reserve(it->second.size());
      for (size_t i : it->second) {
        const auto& c = clients[i];
        // The index operator cannot add an entry here, because the pass above stored each nonzero
        // id.
        const uint32_t ipv4 = c.machine_id != 0 ? first_address[c.machine_id] : c.ipv4;
        TreeListRow member;
        member.cells = {QString::fromStdString(c.name), address_text(ipv4)};
        member.image = ClientImage(c);
        member.data = i;
        row.children.push_back(std::move(member));
      }
    }
    // Replaces the bare name from NewGroupRow. The number is that of the child rows, so the text
    // and the tree agree, and an empty group shows (0).
    row.cells[kGroupColumnName] = GroupRowText(g, static_cast<int>(row.children.size()));
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string GroupCountText(int groups, bool after_refill) {
  // Only 1 takes the singular text; 0 goes through the plural format like larger numbers.
  if (groups == 1) return LoadResCString(after_refill ? kTextOneGroupAfterRefill : kTextOneGroup);
  char buf[128];
  std::snprintf(buf, sizeof buf, LoadResStringStatic(after_refill ? kTextGroupsCountAfterRefill : kTextGroupsCount),
                groups);
  return buf;
}

std::string FindGroupNameById(const std::vector<proto::GroupRecord>& groups, uint32_t id) {
  for (const auto& g : groups) {
    if (g.group_id == id) return g.name;
  }
  return LoadResCString(kTextNoGroupName);
}

std::string FindGroupDescriptionById(const std::vector<proto::GroupRecord>& groups, uint32_t id) {
  for (const auto& g : groups) {
    if (g.group_id == id) return g.description;
  }
  return {};
}

GroupAnswer ReadNewGroupAnswer(int32_t answer) {
  // Tested first, since the -1 for a name in use would otherwise fall in with the failures.
  if (answer == -1) return GroupAnswer::kNameUsed;
  return answer > 0 ? GroupAnswer::kDone : GroupAnswer::kFailed;
}

GroupAnswer ReadModifyGroupAnswer(int32_t answer) {
  if (answer == -1) return GroupAnswer::kNameUsed;
  return answer >= 0 ? GroupAnswer::kDone : GroupAnswer::kFailed;
}

}  // namespace vr::console
