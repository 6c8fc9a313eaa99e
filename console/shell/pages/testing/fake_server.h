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
#include <string>
#include <thread>
#include <vector>

#include "common/base/file_util.h"
#include "common/base/testing/temp_dir.h"
#include "common/packed/packed_file.h"
#include "common/proto/messages.h"
#include "common/qft/qft.h"
#include "qcomm/qcomm.h"

namespace vr::console::testing {

class FakeServer {
 public:
  // The answer to one message (runs on the server's receive thread).
  using Handler = std::function<int32_t(const std::vector<uint8_t>& payload)>;

  FakeServer(uint32_t addr, uint32_t console_addr) : addr_(addr), console_addr_(console_addr) {}
  ~FakeServer() { Stop(); }

  bool Start() {
    ep_ = QcommOpenOn(addr_, proto::kServerPort, 0);
    QcommHandle qft_ep = QcommOpenOn(addr_, kQftPort, 0);
    if (ep_ == nullptr || qft_ep == nullptr) return false;
    QftServerConfig config;
    config.accept = [](uint32_t) { return true; };
    config.served_folders = {dir_.path()};
    qft_ = std::make_unique<QftServerThread>(qft_ep, config);
    if (qft_->Start() != 0) return false;
    thread_ = std::thread([this] { Serve(); });
    return true;
  }
  void Stop() {
    if (ep_ == nullptr) return;
    (void)QcommStop(ep_);
    if (thread_.joinable()) thread_.join();
    (void)QcommClose(ep_);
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
      (void)QcommSend(ep_, console_addr_, proto::kConsolePort, reply_id, static_cast<uint32_t>(text.size()),
                      text.data());
      return status;
    });
  }
  // The folder the QFT serving side serves (files planted there can be fetched).
  const std::string& Folder() const { return dir_.path(); }
  // A message of the server to the console (from a handler as well).
  int32_t SendToConsole(uint32_t id, const std::vector<uint8_t>& data) {
    return QcommSend(ep_, console_addr_, proto::kConsolePort, id, static_cast<uint32_t>(data.size()), data.data());
  }
  // The payloads received for `id`, in order.
  std::vector<std::vector<uint8_t>> Received(uint32_t id) {
    std::lock_guard<std::mutex> l(mutex_);
    std::vector<std::vector<uint8_t>> out;
    for (const auto& [got, payload] : received_) {
      if (got == id) out.push_back(payload);
    }
    return out;
  }

 private:
  void Serve() {
    std::vector<uint8_t> buf(64 * 1024);
    while (true) {
      uint32_t from = 0, port = 0, id = 0, len = 0;
      const int32_t h = QcommReceive(ep_, &from, &port, &id, &len, buf.data(), static_cast<uint32_t>(buf.size()));
      if (h == QCOMM_STOPPED) break;
      if (h < 0) continue;
      const std::vector<uint8_t> payload(buf.begin(), buf.begin() + std::min<size_t>(len, buf.size()));
      Handler handler;
      {
        std::lock_guard<std::mutex> l(mutex_);
        received_.emplace_back(id, payload);
        if (auto it = handlers_.find(id); it != handlers_.end()) handler = it->second;
      }
      if (handler) (void)QcommAnswer(ep_, h, handler(payload));
      (void)QcommRelease(ep_, h);
    }
  }

  uint32_t addr_, console_addr_;
  ::vr::testing::TempDir dir_{"console_pages_server"};
  QcommHandle ep_ = nullptr;
  std::unique_ptr<QftServerThread> qft_;
  std::thread thread_;
  std::mutex mutex_;
  std::map<uint32_t, Handler> handlers_;
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> received_;
};

}  // namespace vr::console::testing
