// ClientRowsFeed: the Clients page's rows as the console's notices change them
// between two refills, without widgets. A client that comes online (108040) or
// goes offline (108050) changes its row's status, address, name and system
// texts and its image; the antivirus poll and 8092 (message 8091's answers)
// change the image alone. The record behind the row follows, so the page's
// selection commands and counts read the same state as the tree.
//
// Rows are found through an index by machine id (rebuilt at each refill and
// removal, kept across sorts by persistent indexes), so a notice costs the
// same whatever the number of clients; a client without a machine id is found
// by its computer name (without regard to case) and its address text among the
// few rows without one. Every image change is published to the ClientsPageLink,
// from which other threads read the rows' images.
//
// GUI thread only (the thread of the model).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include <QObject>
#include <QPersistentModelIndex>

#include "common/proto/machine_records.h"
#include "console/shell/pages/tree_list_model.h"
#include "console/shell/core/clients_page_link.h"

namespace vr::console {

class ClientRowsFeed : public QObject, public ClientRowsTarget {
  Q_OBJECT

 public:
  // `model` holds the page's rows, each row's value the position of its record
  // in `records`; both outlive the feed.
  ClientRowsFeed(TreeListModel& model, std::vector<proto::MachineRecord>& records, QObject* parent = nullptr);
  ~ClientRowsFeed() override;

  // Attaches the feed to `link` as the page (null: none), detaching it from
  // the one before.
  void Connect(ClientsPageLink* link);
  // What RereadClientList runs (the page's refill without a fetch).
  void SetReread(std::function<void()> reread) { m_reread = std::move(reread); }
  // Runs after a notice changed a client's state (the page's counts).
  void SetStateChanged(std::function<void()> changed) { m_stateChanged = std::move(changed); }

  // The image of the row with that machine id; -1 when there is none.
  [[nodiscard]] int ImageOf(uint32_t machine_id) const;
  // The top-level row of that machine id (invalid when none).
  [[nodiscard]] QModelIndex RowOf(uint32_t machine_id) const;
  // The rows a notice's key names: by machine id, or for id 0 by name and
  // address text.
  [[nodiscard]] std::vector<QModelIndex> RowsOf(const ClientRowKey& key) const;

  // ---- ClientRowsTarget ----
  void ClientRowOnline(const ClientRowKey& key, const std::string& name, const std::string& ipv4_text,
                       const std::string& os_name, const std::string& online_text) override;
  void ClientRowOffline(const ClientRowKey& key, const std::string& offline_text) override;
  void SetClientRowImage(uint32_t machine_id, int image) override;
  void RereadClientList() override;

 private:
  // The index and the published images, from the model's rows.
  void Rebuild();
  proto::MachineRecord* RecordOf(const QModelIndex& row) const;
  void Publish(uint32_t machine_id, int image);

  TreeListModel& m_model;
  std::vector<proto::MachineRecord>& m_records;
  ClientsPageLink* m_link = nullptr;
  std::unordered_map<uint32_t, QPersistentModelIndex> m_byId;
  std::vector<QPersistentModelIndex> m_withoutId;
  std::function<void()> m_reread;
  std::function<void()> m_stateChanged;
};

}  // namespace vr::console
