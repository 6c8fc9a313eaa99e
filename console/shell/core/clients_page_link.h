// ClientsPageLink: how the dispatcher's client notices reach the Clients page,
// and what the page publishes for the questions other threads ask about it.
//
// The page attaches itself while it exists (GUI thread). The console's window
// side (ConsoleUi) hands each row change to the attached page on the GUI
// thread, and answers "does the page exist" and "which image does this
// client's row show" from what the page published here, under this object's
// mutex: a worker never waits for the GUI thread to ask. The page publishes
// its rows' images after each refill and each image change, so a question
// costs one look-up whatever the number of clients.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "console/shell/core/console_ui.h"

namespace vr::console {

// What the Clients page does for the notices. Called on the GUI thread only.
class ClientRowsTarget {
 public:
  virtual ~ClientRowsTarget() = default;
  // ConsoleUi::client_row_online / client_row_offline / set_client_image.
  virtual void ClientRowOnline(const ClientRowKey& key, const std::string& name, const std::string& ipv4_text,
                               const std::string& os_name, const std::string& online_text) = 0;
  virtual void ClientRowOffline(const ClientRowKey& key, const std::string& offline_text) = 0;
  virtual void SetClientRowImage(uint32_t machine_id, int image) = 0;
  // ConsoleUi::refresh_clients_page: the client list read into the tree again.
  virtual void RereadClientList() = 0;
};

class ClientsPageLink {
 public:
  // GUI thread. The page attaches when it is made and detaches when it goes;
  // a detach of a page that is not the attached one changes nothing.
  void Attach(ClientRowsTarget* page);
  void Detach(const ClientRowsTarget* page);
  // GUI thread: the attached page (null: none).
  [[nodiscard]] ClientRowsTarget* Page() const;

  // The page's rows' images: the whole table (after a refill or a removal),
  // or one row's (-1: the row is gone).
  void PublishImages(std::unordered_map<uint32_t, int> images);
  void PublishImage(uint32_t machine_id, int image);

  // Any thread.
  [[nodiscard]] bool Exists() const;
  // The image of the row with that machine id; -1 when the page or the row
  // does not exist.
  [[nodiscard]] int Image(uint32_t machine_id) const;

 private:
  mutable std::mutex mutex_;
  ClientRowsTarget* page_ = nullptr;           // guarded by mutex_
  std::unordered_map<uint32_t, int> images_;  // guarded by mutex_
};

}  // namespace vr::console
