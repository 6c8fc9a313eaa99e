// The server's part of the result-retention settings (see retention_orders.h).
#include "console/reports/retention_orders.h"

#include <cstdio>

#include "common/base/bytes.h"
#include "common/proto/messages.h"
#include "console/res/text_ids.h"
#include "console/shell/core/console_strings.h"
#include "qcomm/qcomm.h"

namespace vr::console {

namespace {

int32_t Send(ConsoleContext& ctx, uint16_t id, const void* data, uint32_t size) {
  return QcommSend(ctx.endpoint.load(), ctx.server_ipv4.load(), proto::kServerPort, id, size, data);
}

int32_t SendWord(ConsoleContext& ctx, uint16_t id, uint32_t word) {
  ByteWriter w(4);
  w.u32(word);
  return Send(ctx, id, w.data().data(), 4);
}

}  // namespace

std::optional<RetentionValues> RetentionOrders::Load() const {
  const int32_t days = Send(ctx_, proto::kMsgGetResultRetention, nullptr, 0);
  const int32_t alert_days = days < 0 ? -1 : Send(ctx_, proto::kMsgGetAlertRetention, nullptr, 0);
  if (days < 0 || alert_days < 0) return std::nullopt;
  return FromServerWord(days, alert_days);
}

void RetentionOrders::Save(const RetentionValues& before, const RetentionValues& chosen) const {
  if (chosen.days != before.days || chosen.server_deletes != before.server_deletes) {
    const int32_t r = SendWord(ctx_, proto::kMsgSetResultRetention, ServerRetentionWord(chosen));
    char line[512];
    std::snprintf(line, sizeof line,
                  LoadResText(r == 1 ? kTextServerConfigurationDeleteResponseFiles
                                     : kTextServerConfigurationUpdateDeleteResponse),
                  chosen.days);
    ctx_.log().log_stamped("%s", line);
  }
  (void)SendWord(ctx_, proto::kMsgSetAlertRetention, static_cast<uint32_t>(chosen.alert_days));
}

}  // namespace vr::console
