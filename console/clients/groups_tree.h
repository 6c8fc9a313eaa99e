// The Groups page's rules, apart from its window: the two-level tree of groups
// and their member clients, the count texts, the group look-ups, and how the
// server's answers to the group messages read.
//
// A group row shows "%s (%d)" of its name (each "&" doubled) and its number of
// members, and its description; a member row shows the client's name and
// " - %s" of its dotted address (empty for address 0). Members are the shown
// clients (neither deletion flag) whose group id is the group's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <QString>

#include "common/proto/machine_records.h"
#include "console/shell/pages/tree_list_model.h"

namespace vr::console {

// Column numbers of the Groups page.
inline constexpr int kGroupColumnName = 0;
inline constexpr int kGroupColumnDescription = 1;

// Row values: a group row carries its group id with kGroupRowFlag set; a
// member row carries the client's position in the client list.
inline constexpr quint64 kGroupRowFlag = quint64{1} << 63;
[[nodiscard]] inline bool IsGroupRowValue(quint64 value) { return (value & kGroupRowFlag) != 0; }
[[nodiscard]] inline uint32_t GroupIdOfRow(quint64 value) { return static_cast<uint32_t>(value); }

[[nodiscard]] bool IsGroupMember(const proto::MachineRecord& client, uint32_t group_id);
[[nodiscard]] int CountGroupMembers(const std::vector<proto::MachineRecord>& clients, uint32_t group_id);
// Column 0 of a group row: "%s (%d)" of the name with "&" doubled.
[[nodiscard]] QString GroupRowText(const proto::GroupRecord& group, int members);
// A group row without its count (a group just made, until the next refill).
[[nodiscard]] TreeListRow NewGroupRow(const proto::GroupRecord& group);
// Column 1 of a member row: " - %s" of the address of the listed client with
// that machine id, else of the record's own; empty when that address is 0.
[[nodiscard]] QString MemberAddressText(const std::vector<proto::MachineRecord>& clients,
                                        const proto::MachineRecord& member);
// Every group in list order with its members as children.
[[nodiscard]] std::vector<TreeListRow> GroupRows(const std::vector<proto::GroupRecord>& groups,
                                                 const std::vector<proto::MachineRecord>& clients);
// "1 group." / "%d groups.": texts 540/541 after a refill, 63151/63152 after a
// change (the same words).
[[nodiscard]] std::string GroupCountText(int groups, bool after_refill);

// The first group with that id: its name, else "No group name" (63160); its
// description, else an empty text.
[[nodiscard]] std::string FindGroupNameById(const std::vector<proto::GroupRecord>& groups, uint32_t id);
[[nodiscard]] std::string FindGroupDescriptionById(const std::vector<proto::GroupRecord>& groups, uint32_t id);

// The server's answer to a new group (8081) or a group change (8137).
enum class GroupAnswer {
  kFailed,    // below -1, and 0 for a new group (0 is "no group", never a group's id)
  kNameUsed,  // -1
  kDone,      // a new group's id (above 0), or a change taken (0 and above)
};
[[nodiscard]] GroupAnswer ReadNewGroupAnswer(int32_t answer);
[[nodiscard]] GroupAnswer ReadModifyGroupAnswer(int32_t answer);

}  // namespace vr::console
