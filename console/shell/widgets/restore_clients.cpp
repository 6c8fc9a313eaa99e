// Restoring and permanently deleting deleted clients on the server.
#include "console/shell/widgets/restore_clients.h"

#include "common/base/ipv4.h"
#include "common/port/log_file.h"
#include "console/res/text_ids.h"
#include "console/shell/widgets/widget_text.h"

namespace vr::console {

QString DeletedClientLogLine(DeletedClientAction action, const proto::MachineRecord& client) {
  const uint32_t id =
      action == DeletedClientAction::kRestore ? kTextClientRestoredDeletedState : kTextClientPermanentelyDeleted;
  // The table's text has two "%s": the name, then the address. They are filled
  // here, so a name never acts as a format.
  QString line = ResText(id);
  const QString values[2] = {QString::fromStdString(client.name),
                             QString::fromStdString(format_ipv4(client.ipv4))};
  qsizetype from = 0;
  for (const QString& value : values) {
    const qsizetype at = line.indexOf(QStringLiteral("%s"), from);
    if (at < 0) break;
    line.replace(at, 2, value);
    from = at + value.size();
  }
  return line;
}

int SendDeletedClients(const DeletedClientSender& send, DeletedClientAction action,
                       const std::vector<proto::MachineRecord>& clients, LogFile& log) {
  int sent = 0;
  for (const proto::MachineRecord& client : clients) {
    if (send(action, client) != 1) continue;
    ++sent;
    log.log_stamped("%s", DeletedClientLogLine(action, client).toUtf8().constData());
  }
  return sent;
}

}  // namespace vr::console
