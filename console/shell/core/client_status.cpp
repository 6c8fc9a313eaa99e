// Client rows: online and offline notices and the antivirus icon of each row.
#include "console/shell/core/client_status.h"

#include <strings.h>

#include <optional>

#include "common/base/bytes.h"
#include "common/base/ipv4.h"
#include "common/proto/messages.h"
#include "console/res/text_ids.h"
#include "console/shell/core/console_strings.h"
#include "qcomm/qcomm.h"

namespace vr::console {

namespace {

constexpr uint32_t kPollTimeoutMs = 20000;
constexpr uint32_t kDefaultTimeoutMs = 5000;

bool same_name(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

// The page's key for a row carries id, name and address together, so that a client without an id
// can be told apart too.
ClientRowKey key_of(const proto::MachineRecord& node) {
  return ClientRowKey{node.machine_id, node.name, format_ipv4(node.ipv4)};
}

// The answer to 8091 for one client; outside 0..63 means no answer.
int32_t ask_alert_bits(ConsoleContext& ctx, uint32_t machine_id) {
  ByteWriter w;
  w.u32(machine_id);
  return QcommSend(ctx.endpoint.load(), ctx.server_ipv4.load(), proto::kServerPort, proto::kMsgOnlineCheck,
                   static_cast<uint32_t>(w.data().size()), w.data().data());
}

}  // namespace

// Bits are tested in order and the first hit wins: 24 (8 and 16) gives 3 for a countdown of 5 and
// 6 for a countdown of 0. Lower bits pick no image, so 7 counts as none; the result is then -1, or
// the plain online or offline image if the caller wants one.
int client_av_image(uint32_t bits, int32_t countdown, bool plain_when_none) {
  const bool online = countdown > 0;
  if (bits & 8) return online ? 3 : 6;
  if (bits & 16) return online ? 4 : 7;
  if (bits & 32) return online ? 5 : 8;
  if (!plain_when_none) return -1;
  return online ? kImageOnline : kImageOffline;
}

// Changes the first matching row only. The returned query lets the caller ask for the icon
// afterwards; it is empty when no row matched.
IconQuery ClientOnlineThread(ConsoleContext& ctx, ConsoleUi& ui, const proto::InformRecord& inform) {
  const proto::MachineRecord& rec = inform.machine;
  struct Changed {
    ClientRowKey key;
    std::string name, address;
    IconQuery query;
  };
  // The row is changed under the lock; the page hears of it after.
  const std::optional<Changed> changed = ctx.tables.update([&rec](ClientTables& t) -> std::optional<Changed> {
    for (auto& node : t.clients) {
      // A record without an id matches only rows that have none either, so a client with an id is
      // never changed through an equal name and address.
      const bool match = rec.machine_id != 0
                             ? node.machine_id == rec.machine_id
                             : node.machine_id == 0 && same_name(node.name, rec.name) && node.ipv4 == rec.ipv4;
      if (!match) continue;
      // The key is taken before name and address are overwritten, so it holds the values the row
      // had until now; the new ones travel separately in `name` and `address`.
      Changed c{key_of(node), {}, {}, {}};
      node.countdown = rec.countdown;
      node.ipv4 = rec.ipv4;
      node.name = rec.name.substr(0, proto::MachineRecord::kNameSize);
      c.name = node.name;
      c.address = format_ipv4(node.ipv4);
      c.query = IconQuery{node.machine_id, node.countdown};
      return c;
    }
    return std::nullopt;
  });
  if (!changed) return IconQuery{};
  ui.client_row_online(changed->key, changed->name, changed->address,
                       rec.os_name.substr(0, proto::MachineRecord::kOsNameSize), LoadResCString(kTextNoticeOnline));
  return changed->query;
}

// Unlike the online notice this goes through the whole list and changes each matching row. Clients
// without an id are marked offline but give no query, since the alert question needs an id.
std::vector<IconQuery> ClientOfflineNotice(ConsoleContext& ctx, ConsoleUi& ui,
                                           const proto::InformRecord& inform) {
  const proto::MachineRecord& rec = inform.machine;
  std::vector<ClientRowKey> rows;
  std::vector<IconQuery> queries;
  ctx.tables.update([&](ClientTables& t) {
    for (auto& node : t.clients) {
      if (rec.machine_id != 0) {
        // A client already offline (countdown 0 or less) stays as it is.
        if (node.machine_id != rec.machine_id || node.countdown <= 0) continue;
      } else if (node.machine_id != 0 || !same_name(node.name, rec.name) || node.ipv4 != rec.ipv4) {
        continue;
      }
      node.countdown = rec.countdown;
      rows.push_back(key_of(node));
      if (node.machine_id != 0) queries.push_back(IconQuery{node.machine_id, node.countdown});
    }
  });
  const std::string offline = LoadResCString(kTextNoticeOffline);
  for (const auto& key : rows) ui.client_row_offline(key, offline);
  return queries;
}

// A machine that is not in the list gets countdown 0, which client_av_image() treats as offline.
IconQuery ClientIconQuery(const ConsoleContext& ctx, uint32_t machine_id) {
  IconQuery q{machine_id, 0};
  if (machine_id == 0) return q;
  q.countdown = ctx.tables.read([machine_id](const ClientTables& t) {
    for (const auto& node : t.clients) {
      if (node.machine_id == machine_id) return node.countdown;
    }
    return int32_t{0};
  });
  return q;
}

// Touches the image only for an answer with one of the bits 8, 16 or 32. With 0, with lower bits
// alone or without a usable answer the present image stays; going back to the plain image is left
// to RefreshClientAvIcon().
void UpdateClientAvIcon(ConsoleContext& ctx, ConsoleUi& ui, uint32_t machine_id, int32_t countdown) {
  if (machine_id == 0) return;
  const int32_t status = ask_alert_bits(ctx, machine_id);
  if (status < 1 || status > 63) return;
  const int image = client_av_image(static_cast<uint32_t>(status), countdown, /*plain_when_none=*/false);
  if (image >= 0) ui.set_client_image(machine_id, image);
}

uint32_t RefreshClientAvIcon(ConsoleContext& ctx, ConsoleUi& ui, std::stop_token stop) {
  // Goes by index and reads one node per round, so the lock is free while the server is asked. The
  // list may shrink or be sorted in between, which is why the bound is tested again under the lock
  // in each round.
  for (size_t i = 0; !stop.stop_requested() && ctx.clients_page_active.load() && !ctx.closing.load(); ++i) {
    // The node is read under the lock; the question goes out without it.
    const std::optional<IconQuery> node = ctx.tables.read([i](const ClientTables& t) -> std::optional<IconQuery> {
      if (i >= t.clients.size()) return std::nullopt;
      return IconQuery{t.clients[i].machine_id, t.clients[i].countdown};
    });
    if (!node) break;
    const IconQuery q = *node;
    if (q.machine_id == 0) continue;
    QcommEndpoint* ep = ctx.endpoint.load();
    (void)QcommSetTimeout(ep, 1, kPollTimeoutMs);
    const int32_t status = ask_alert_bits(ctx, q.machine_id);
    (void)QcommSetTimeout(ep, 1, kDefaultTimeoutMs);
    // The timeout is put back above this line, as the `continue` would otherwise leave the poll's
    // 20 s on the endpoint. 0 is accepted here, because a client without alerts has to get its
    // plain image back.
    if (status < 0 || status > 63) continue;
    // The question may have taken seconds, so the page is checked again before it is touched.
    if (!ui.clients_page_exists() || !ctx.clients_page_active.load()) break;
    const int image = client_av_image(static_cast<uint32_t>(status), q.countdown, /*plain_when_none=*/true);
    const int current = ui.client_image(q.machine_id);
    // A negative current image leaves the row alone, and an equal one is not set again.
    if (current >= 0 && current != image) ui.set_client_image(q.machine_id, image);
  }
  return 0;
}

// The exchange lets only one poll run at a time; a second call returns false. The flag is cleared
// by the worker when it ends, or here when no worker started, since otherwise no poll could start
// again. The worker holds references, so the context and the windows must outlive it.
bool StartClientStatusPoll(ConsoleContext& ctx, ConsoleUi& ui) {
  bool expected = false;
  if (!ctx.client_poll_running.compare_exchange_strong(expected, true)) return false;
  const bool started = ctx.workers().start("client status poll", [&ctx, &ui](std::stop_token st) {
    (void)RefreshClientAvIcon(ctx, ui, st);
    ctx.client_poll_running.store(false);
  });
  if (!started) ctx.client_poll_running.store(false);
  return started;
}

}  // namespace vr::console
