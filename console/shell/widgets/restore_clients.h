// The sends of the restore-deleted-clients dialog, apart from its widgets: each
// chosen client's machine record goes to the server, and every client the server
// took is written to the console's log.
//
// Restore sends message 8138, a permanent delete 8121, each with the client's
// 324-byte machine record, to port 8200 of the server. A send counts when the
// server answers 1; a client whose send fails is skipped. The log lines are the
// string-table texts 318 (restored) and 321 (deleted) with the client's name and
// dotted address.
//
// Blocking: runs on a worker thread, never on the GUI thread.
#pragma once

#include <cstdint>
#include <vector>

#include <QString>

#include "common/proto/machine_records.h"
#include "qcomm/qcomm.h"

namespace vr {
class LogFile;
}

namespace vr::console {

enum class DeletedClientAction { kRestore, kDeleteForGood };

inline constexpr uint32_t kServerPort = 8200;

// The log line of one client, without the time stamp.
[[nodiscard]] QString DeletedClientLogLine(DeletedClientAction action,
                                           const proto::MachineRecord& client);

// Sends every record in order; returns how many the server took.
[[nodiscard]] int SendDeletedClients(QcommHandle endpoint, uint32_t server,
                                     DeletedClientAction action,
                                     const std::vector<proto::MachineRecord>& clients,
                                     LogFile& log);

}  // namespace vr::console
