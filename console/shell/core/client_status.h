// The client rows' online state and antivirus icons: the notices 108040 (a
// client came online), 108050 (went offline) and 8092 (a client's alerts
// changed), and the Clients page's poll of every client's alert bits (8091).
//
// The client list is changed under "MutexToProtectClients" (25 tries of 10 ms;
// a notice that cannot take it is dropped, the page's next refresh corrects the
// list). Message 8091 is never sent under that mutex: the notices collect what to
// ask and ask afterwards, on a worker.
#pragma once

#include <cstdint>
#include <stop_token>
#include <vector>

#include "common/proto/machine_records.h"
#include "console/shell/core/console_context.h"
#include "console/shell/core/console_ui.h"

namespace vr::console {

// The image for a client's 8091 answer `bits` (status 0..63): online clients
// (countdown above 0) 3, 4, 5 for bit 8, 16, 32 (tested in that order), the
// others 6, 7, 8. With none of the bits: -1 (no change) for a notice, and the
// plain online/offline image 0 or 1 for the poll (`plain_when_none`).
[[nodiscard]] int client_av_image(uint32_t bits, int32_t countdown, bool plain_when_none);

// A client whose icon is to be asked about: machine id and countdown.
struct IconQuery {
  uint32_t machine_id = 0;
  int32_t countdown = 0;
};

// 108040: the matching node takes the record's countdown, address and name and
// its row shows it online. Returns the icon query for the node (machine id 0 when
// nothing matched or the mutex stayed taken).
IconQuery ClientOnlineThread(ConsoleContext& ctx, ConsoleUi& ui, const proto::InformRecord& inform);
// 108050: every matching node that is online takes the record's countdown and its
// row shows it offline. Returns the icon queries to make.
std::vector<IconQuery> ClientOfflineNotice(ConsoleContext& ctx, ConsoleUi& ui,
                                           const proto::InformRecord& inform);
// 8092: the query for the client with that machine id (countdown 0 when it is
// not in the list).
IconQuery ClientIconQuery(const ConsoleContext& ctx, uint32_t machine_id);

// Asks the server for the client's alert bits (8091) and sets its row's image by
// client_av_image (a notice: no bit, no change). Nothing for machine id 0 or an
// answer outside 1..63.
void UpdateClientAvIcon(ConsoleContext& ctx, ConsoleUi& ui, uint32_t machine_id, int32_t countdown);

// The Clients page's poll: walks the client list while the page is active,
// asks 8091 for each client (time-out 20000 ms for that send, 5000 ms after)
// and sets the image of its row when it differs (no bit: 0 or 1). Returns 0.
uint32_t RefreshClientAvIcon(ConsoleContext& ctx, ConsoleUi& ui, std::stop_token stop);
// Starts RefreshClientAvIcon on a worker unless one runs; false when not started.
bool StartClientStatusPoll(ConsoleContext& ctx, ConsoleUi& ui);

}  // namespace vr::console
