// The Clients page's rows fed by the console's notices (see client_rows_feed.h).
#include "console/clients/client_rows_feed.h"

#include <strings.h>

#include <algorithm>

#include "common/base/ipv4.h"
#include "console/shell/pages/client_rows.h"

namespace vr::console {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

// Writes only when the text differs, so a repeated notice does not touch the cell again.
void set_text(TreeListModel& model, const QModelIndex& row, int column, const QString& text) {
  if (model.CellText(row, column) != text) (void)model.SetCellText(row, column, text);
}

}  // namespace

ClientRowsFeed::ClientRowsFeed(TreeListModel& model, std::vector<proto::MachineRecord>& records, QObject* parent)
    : QObject(parent), m_model(model), m_records(records) {
  // A refill replaces every row; a deletion takes rows away. Sorting keeps
  // the persistent indexes right by itself.
  connect(&m_model, &QAbstractItemModel::modelReset, this, &ClientRowsFeed::Rebuild);
  // Removed or inserted rows can change which row is the first of an id, so the whole index is
  // built again.
  connect(&m_model, &QAbstractItemModel::rowsRemoved, this, &ClientRowsFeed::Rebuild);
  connect(&m_model, &QAbstractItemModel::rowsInserted, this, &ClientRowsFeed::Rebuild);
  // Covers rows the model already holds. No link is attached yet, so nothing is published.
  Rebuild();
}

// Detaches from the link so that it does not keep a pointer to a destroyed feed. A link still
// connected must therefore be alive at this point.
ClientRowsFeed::~ClientRowsFeed() { Connect(nullptr); }

// The old link is detached before the new one is stored. Rebuild comes after m_link is set because
// it then publishes the images of the current rows to the new link.
void ClientRowsFeed::Connect(ClientsPageLink* link) {
  if (m_link) m_link->Detach(this);
  m_link = link;
  if (m_link == nullptr) return;
  m_link->Attach(this);
  Rebuild();
}

// Starts from empty indexes on each call and walks only top-level rows. A row whose value has no
// record is skipped and cannot be reached by a notice.
void ClientRowsFeed::Rebuild() {
  m_byId.clear();
  m_withoutId.clear();
  std::unordered_map<uint32_t, int> images;
  for (int i = 0; i < m_model.TopLevelCount(); ++i) {
    const QModelIndex row = m_model.TopLevel(i);
    const proto::MachineRecord* record = RecordOf(row);
    if (record == nullptr) continue;
    if (record->machine_id == 0) {
      m_withoutId.emplace_back(row);
      continue;
    }
    // The first row of an id is the one the notices change.
    if (m_byId.emplace(record->machine_id, QPersistentModelIndex(row)).second) {
      // Runs only when the id was new to the index, so the published image belongs to the same row
      // RowOf returns.
      images.emplace(record->machine_id, m_model.Image(row));
    }
  }
  if (m_link) m_link->PublishImages(std::move(images));
}

// The pointer leads into m_records and is valid only until that vector is resized or refilled, so
// callers fetch it anew for each row.
proto::MachineRecord* ClientRowsFeed::RecordOf(const QModelIndex& row) const {
  if (!row.isValid()) return nullptr;
  const quint64 at = m_model.Data(row);
  // The bounds check covers rows whose value is not a position in the current records.
  return at < m_records.size() ? &m_records[at] : nullptr;
}

QModelIndex ClientRowsFeed::RowOf(uint32_t machine_id) const {
  if (machine_id == 0) return {};
  const auto it = m_byId.find(machine_id);
  return it == m_byId.end() ? QModelIndex() : QModelIndex(it->second);
}

// An id gives at most one row. Without an id, each row with the same name and address is returned,
// so duplicates change together.
std::vector<QModelIndex> ClientRowsFeed::RowsOf(const ClientRowKey& key) const {
  std::vector<QModelIndex> rows;
  if (key.machine_id != 0) {
    const QModelIndex row = RowOf(key.machine_id);
    if (row.isValid()) rows.push_back(row);
    return rows;
  }
  for (const QPersistentModelIndex& kept : m_withoutId) {
    const QModelIndex row(kept);
    const proto::MachineRecord* record = RecordOf(row);
    if (record && strcasecmp(record->name.c_str(), key.name.c_str()) == 0 &&
        format_ipv4(record->ipv4) == key.ipv4_text) {
      rows.push_back(row);
    }
  }
  return rows;
}

int ClientRowsFeed::ImageOf(uint32_t machine_id) const {
  const QModelIndex row = RowOf(machine_id);
  return row.isValid() ? m_model.Image(row) : -1;
}

void ClientRowsFeed::Publish(uint32_t machine_id, int image) {
  if (m_link && machine_id != 0) m_link->PublishImage(machine_id, image);
}

void ClientRowsFeed::ClientRowOnline(const ClientRowKey& key, const std::string& name, const std::string& ipv4_text,
                                     const std::string& os_name, const std::string& online_text) {
  bool changed = false;
  // The rows are collected before the loop starts, so changing a record's name or address inside
  // it cannot affect which rows match.
  for (const QModelIndex& row : RowsOf(key)) {
    proto::MachineRecord* record = RecordOf(row);
    if (record == nullptr) continue;
    // Raises 0 to 1 but keeps a larger value, such as 5. A countdown below 1 counts as offline in
    // ClientPropertiesStep.
    record->countdown = std::max(record->countdown, 1);
    record->name = name;
    record->os_name = os_name;
    const auto ipv4 = parse_ipv4(ipv4_text);
    // Text that is not an IPv4 address leaves the record's address alone, while the cell shows
    // that text as it came.
    if (ipv4) record->ipv4 = *ipv4;
    set_text(m_model, row, kClientName, q(name));
    // The address in the page's own form ("N/A" for 0.0.0.0).
    set_text(m_model, row, kClientIp, ipv4 ? q(ClientIpText(*ipv4)) : q(ipv4_text));
    set_text(m_model, row, kClientStatus, q(online_text));
    set_text(m_model, row, kClientOs, q(os_name));
    // A client without a machine id keeps the unsupported image.
    if (record->machine_id != 0) {
      (void)m_model.SetImage(row, kClientImageOnline);
      Publish(record->machine_id, kClientImageOnline);
    }
    changed = true;
  }
  // Called once after the loop, when rows and records agree again, and not at all if the key
  // matched nothing.
  if (changed && m_stateChanged) m_stateChanged();
}

void ClientRowsFeed::ClientRowOffline(const ClientRowKey& key, const std::string& offline_text) {
  bool changed = false;
  for (const QModelIndex& row : RowsOf(key)) {
    proto::MachineRecord* record = RecordOf(row);
    if (record == nullptr) continue;
    // Marks the record offline for the selection commands; name, address and system keep their
    // last known values.
    record->countdown = 0;
    set_text(m_model, row, kClientStatus, q(offline_text));
    if (record->machine_id != 0) {
      (void)m_model.SetImage(row, kClientImageOffline);
      Publish(record->machine_id, kClientImageOffline);
    }
    changed = true;
  }
  if (changed && m_stateChanged) m_stateChanged();
}

// Changes the image alone: the record's countdown stays and m_stateChanged is not run. An unknown
// id or a negative image is ignored.
void ClientRowsFeed::SetClientRowImage(uint32_t machine_id, int image) {
  const QModelIndex row = RowOf(machine_id);
  if (!row.isValid() || image < 0) return;
  if (m_model.Image(row) != image) (void)m_model.SetImage(row, image);
  // Published even when the row already had this image, so the link is brought in line with the
  // row.
  Publish(machine_id, image);
}

void ClientRowsFeed::RereadClientList() {
  // Without a callback from SetReread the request does nothing.
  if (m_reread) m_reread();
}

}  // namespace vr::console
