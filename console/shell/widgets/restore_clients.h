// The sends of the restore-deleted-clients dialog, apart from its widgets: each
// chosen client's machine record goes to the server, and every client the server
// took is written to the console's log.
//
// Each client goes to the server through `send` (the console's requester, a
// restore or a permanent delete of its machine record): a send counts when the
// server answers 1; a client whose send fails is skipped. The log lines are the
// string-table texts 318 (restored) and 321 (deleted) with the client's name and
// dotted address.
//
// Blocking: runs on a worker thread, never on the GUI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include <QString>

#include "common/proto/machine_records.h"

namespace vr {
class LogFile;
}

namespace vr::console {

enum class DeletedClientAction { kRestore, kDeleteForGood };

// One client's order; the server's status.
using DeletedClientSender = std::function<int32_t(DeletedClientAction, const proto::MachineRecord&)>;

// The log line of one client, without the time stamp.
[[nodiscard]] QString DeletedClientLogLine(DeletedClientAction action,
                                           const proto::MachineRecord& client);

// Sends every record in order; returns how many the server took.
[[nodiscard]] int SendDeletedClients(const DeletedClientSender& send, DeletedClientAction action,
                                     const std::vector<proto::MachineRecord>& clients,
                                     LogFile& log);

}  // namespace vr::console
