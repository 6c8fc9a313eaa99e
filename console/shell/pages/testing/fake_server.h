// A scripted stand-in for the management server, for the page tests: a qcomm
// peer on the server's port 8200 whose answer to each message id is a
// function of the payload (it may sleep to play a slow server, and may send the
// console a file reply first), and a QFT serving side over a temp folder that
// holds the packed answer files.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/base/file_util.h"
#include "common/base/testing/temp_dir.h"
#include "common/packed/packed_file.h"
#include "common/proto/messages.h"
#include "common/qft/qft.h"
#include "qcomm/qcomm.h"
#include "qcomm/testing/scripted_peer.h"

namespace vr::console::testing {

class FakeServer {
 public:
  // The answer to one message (runs on the server's receive thread).
  using Handler = std::function<int32_t(const std::vector<uint8_t>& payload)>;

  FakeServer(uint32_t addr, uint32_t console_addr) : addr_(addr), console_addr_(console_addr) {}
  ~FakeServer() { Stop(); }

  bool Start() {
    peer_ = std::make_unique<qcomm::testing::ScriptedPeer>(addr_, proto::kServerPort, 0);
    ep_ = peer_->ep();
    QcommHandle qft_ep = QcommOpenOn(addr_, kQftPort, 0);
    if (ep_ == nullptr || qft_ep == nullptr) return false;
    QftServerConfig config;
    config.accept = [](uint32_t) { return true; };
    config.served_folders = {dir_.path()};
    qft_ = std::make_unique<QftServerThread>(qft_ep, config);
    if (qft_->Start() != 0) return false;
    // Each message answered by its handler; one without a handler is released.
    peer_->set_script([this](const qcomm::testing::Received& m) -> std::optional<int32_t> {
      Handler handler;
      {
        std::lock_guard<std::mutex> l(mutex_);
        if (auto it = handlers_.find(m.id); it != handlers_.end()) handler = it->second;
      }
      if (!handler) return std::nullopt;
      return handler(m.data);
    });
    return true;
  }
  void Stop() {
    if (peer_ == nullptr) return;
    peer_->stop();
    ep_ = nullptr;
    if (qft_) qft_->QftServerStop();
  }

  void On(uint32_t id, Handler handler) {
    std::lock_guard<std::mutex> l(mutex_);
    handlers_[id] = std::move(handler);
  }
  // A list request (8060, 8070) or the statistics request (25002) answered with
  // `status` after the console got `reply_id` naming the packed `name`.
  void ServeFile(uint32_t id, uint32_t reply_id, const std::string& name, const std::vector<uint8_t>& bytes,
                 int32_t status) {
    const std::string file = dir_.path() + "/data/" + name;
    std::filesystem::create_directories(dir_.path() + "/data");
    (void)write_file_atomic(file, bytes);
    const std::string package = dir_.path() + "/" + name + ".pkg";
    (void)PackSingleFile(package, file);
    On(id, [this, reply_id, package, status](const std::vector<uint8_t>&) {
      std::vector<uint8_t> text(package.begin(), package.end());
      text.push_back(0);
      (void)peer_->send(console_addr_, proto::kConsolePort, reply_id, text);
      return status;
    });
  }
  // The folder the QFT serving side serves (files planted there can be fetched).
  const std::string& Folder() const { return dir_.path(); }
  // A message of the server to the console (from a handler as well).
  int32_t SendToConsole(uint32_t id, const std::vector<uint8_t>& data) {
    return peer_->send(console_addr_, proto::kConsolePort, id, data);
  }
  // The payloads received for `id`, in order.
  std::vector<std::vector<uint8_t>> Received(uint32_t id) {
    std::vector<std::vector<uint8_t>> out;
    if (!peer_) return out;
    for (auto& m : peer_->messages()) {
      if (m.id == id) out.push_back(std::move(m.data));
    }
    return out;
  }

 private:
  uint32_t addr_, console_addr_;
  ::vr::testing::TempDir dir_{"console_pages_server"};
  std::unique_ptr<qcomm::testing::ScriptedPeer> peer_;
  QcommHandle ep_ = nullptr;  // the peer's, for the server's own sends
  std::unique_ptr<QftServerThread> qft_;
  std::mutex mutex_;
  std::map<uint32_t, Handler> handlers_;  // guarded by mutex_
};

}  // namespace vr::console::testing
