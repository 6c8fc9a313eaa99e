// The Clients page's link to the console's notices (see clients_page_link.h).
#include "console/shell/core/clients_page_link.h"

namespace vr::console {

// Keeps the attached page's pointer and a table from machine id to row image, both under one
// mutex, so that look-ups never touch the page itself. Attaching or detaching empties the table,
// and images count only while a page is attached.
void ClientsPageLink::Attach(ClientRowsTarget* page) {
  std::lock_guard<std::mutex> lock(mutex_);
  page_ = page;
  images_.clear();
}

void ClientsPageLink::Detach(const ClientRowsTarget* page) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A page that goes after its successor has attached must not cut the successor's link.
  if (page_ != page) return;
  page_ = nullptr;
  images_.clear();
}

ClientRowsTarget* ClientsPageLink::Page() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return page_;
}

void ClientsPageLink::PublishImages(std::unordered_map<uint32_t, int> images) {
  std::lock_guard<std::mutex> lock(mutex_);
  images_ = std::move(images);
}

void ClientsPageLink::PublishImage(uint32_t machine_id, int image) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A negative image removes the entry, so a later look-up gives -1.
  if (image < 0) {
    images_.erase(machine_id);
  } else {
    images_[machine_id] = image;
  }
}

bool ClientsPageLink::Exists() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return page_ != nullptr;
}

int ClientsPageLink::Image(uint32_t machine_id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (page_ == nullptr) return -1;
  const auto it = images_.find(machine_id);
  return it == images_.end() ? -1 : it->second;
}

}  // namespace vr::console
