// ScriptedServerFixture: a GoogleTest fixture for the console's server link. A
// test peer on the server's port 8200 answers each message id as its Script
// says and sends the file reply to the console's dispatcher; the QFT serving
// side on the server's port 700 serves a temp folder holding the packed
// answers. The console side: a context with its endpoint on 8300, the
// dispatcher, and a RecordingConsoleUi. Header-only, for test programs.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/base/bytes.h"
#include "common/base/file_util.h"
#include "common/base/testing/temp_dir.h"
#include "common/base/testing/test_addr.h"
#include "common/packed/packed_file.h"
#include "common/proto/machine_records.h"
#include "common/proto/messages.h"
#include "common/qft/qft.h"
#include "console/shell/core/comm_dispatcher.h"
#include "console/shell/core/console_context.h"
#include "console/shell/core/server_requests.h"
#include "console/shell/core/testing/recording_console_ui.h"
#include "console/shell/core/testing/records.h"
#include "qcomm/qcomm.h"

namespace vr::console::testing {

// A text as a message carries it: its bytes and a NUL.
inline std::vector<uint8_t> text_with_nul(const std::string& text) {
  std::vector<uint8_t> v(text.begin(), text.end());
  v.push_back(0);
  return v;
}

// How the scripted server answers one message id.
struct Script {
  int32_t status = 1;           // the answer to the request
  bool reply = true;            // whether the file reply follows
  std::string remote;           // the reply's text (the remote path)
  std::vector<uint8_t> prefix;  // words before the text (8917's result)
  uint32_t delay_ms = 0;        // 0: the reply before the answer; else after the answer, this late
  uint32_t reply_id = 0;        // the reply's id when not the request's
  std::vector<int32_t> next_statuses;  // answers of the next requests, one each, before `status`
  // When set, the answer to each request from its data, instead of `status`.
  std::function<int32_t(const std::vector<uint8_t>& data)> status_of;
};

inline Script answer(std::string remote, uint32_t delay_ms = 0, std::vector<uint8_t> prefix = {}) {
  Script s;
  s.remote = std::move(remote);
  s.delay_ms = delay_ms;
  s.prefix = std::move(prefix);
  return s;
}
// No file reply; the request answered with `status`.
inline Script silent(int32_t status = 1) {
  Script s;
  s.status = status;
  s.reply = false;
  return s;
}


class ScriptedServerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    const uint32_t base = ::vr::testing::test_case_base_addr(address_block_);
    server_addr_ = base + 1;
    console_addr_ = base + 2;
    std::filesystem::create_directories(served_ + "/data");
    ctx_ = std::make_unique<ConsoleContext>(dir_.path() + "/console");
    std::filesystem::create_directories(ctx_->temp_folder());
    ctx_->console_id = 0x1234ABCD;
    ep_ = QcommOpenOn(console_addr_, proto::kConsolePort, 0);
    ASSERT_NE(ep_, nullptr);
    ctx_->endpoint = ep_;
    ctx_->server_ipv4 = server_addr_;
    ctx_->connection = kConnected;
    server_ = QcommOpenOn(server_addr_, proto::kServerPort, 0);
    ASSERT_NE(server_, nullptr);
    QcommHandle qft_ep = QcommOpenOn(server_addr_, kQftPort, 0);
    ASSERT_NE(qft_ep, nullptr);
    QftServerConfig config;
    config.accept = [](uint32_t) { return true; };
    config.served_folders = {served_};
    qft_ = std::make_unique<QftServerThread>(qft_ep, config);
    ASSERT_EQ(qft_->Start(), 0);
    server_thread_ = std::thread([this] { serve(); });
    dispatcher_ = std::make_unique<CommDispatcher>(*ctx_, dispatcher_ui_ != nullptr ? *dispatcher_ui_ : ui_);
    ASSERT_TRUE(dispatcher_->start());
  }
  void TearDown() override {
    (void)QcommStop(ep_);
    if (dispatcher_) {
      EXPECT_TRUE(dispatcher_->wait_for_end(5000));
    }
    dispatcher_.reset();
    (void)ctx_->workers().stop_and_join(std::chrono::milliseconds(5000));
    (void)QcommStop(server_);
    server_thread_.join();
    for (auto& t : late_) t.join();
    (void)QcommClose(server_);
    qft_->QftServerStop();
    ctx_.reset();
    (void)QcommClose(ep_);
  }

  void serve() {
    std::vector<uint8_t> buf(64 * 1024);
    while (true) {
      uint32_t from = 0, port = 0, id = 0, len = 0;
      const int32_t h =
          QcommReceive(server_, &from, &port, &id, &len, buf.data(), static_cast<uint32_t>(buf.size()));
      if (h == QCOMM_STOPPED) break;
      if (h < 0) continue;
      Script s;
      const std::vector<uint8_t> request(buf.begin(), buf.begin() + std::min<size_t>(len, buf.size()));
      {
        std::lock_guard<std::mutex> l(mutex_);
        received_.push_back({id, request});
        auto it = scripts_.find(id);
        if (it == scripts_.end()) {
          (void)QcommRelease(server_, h);
          continue;
        }
        s = it->second;
        // A queued status answers this request once; then the script's own.
        if (!it->second.next_statuses.empty()) {
          s.status = it->second.next_statuses.front();
          it->second.next_statuses.erase(it->second.next_statuses.begin());
        }
      }
      if (s.status_of) s.status = s.status_of(request);
      std::vector<uint8_t> data = s.prefix;
      data.insert(data.end(), s.remote.begin(), s.remote.end());
      data.push_back(0);
      const uint32_t reply_id = s.reply_id != 0 ? s.reply_id : id;
      if (s.reply && s.delay_ms == 0) {
        (void)send_to_console(reply_id, data);
      }
      (void)QcommAnswer(server_, h, s.status);
      (void)QcommRelease(server_, h);
      if (s.reply && s.delay_ms > 0) {
        late_.emplace_back([this, reply_id, data, d = s.delay_ms] {
          std::this_thread::sleep_for(std::chrono::milliseconds(d));
          (void)send_to_console(reply_id, data);
        });
      }
    }
  }
  int32_t send_to_console(uint32_t id, const std::vector<uint8_t>& data) {
    return QcommSend(server_, console_addr_, proto::kConsolePort, id, static_cast<uint32_t>(data.size()),
                     data.data());
  }
  void script(uint32_t id, Script s) {
    std::lock_guard<std::mutex> l(mutex_);
    scripts_[id] = std::move(s);
  }
  int count(uint32_t id) {
    std::lock_guard<std::mutex> l(mutex_);
    return static_cast<int>(std::count_if(received_.begin(), received_.end(), [&](auto& r) { return r.first == id; }));
  }
  std::vector<uint8_t> last_payload(uint32_t id) {
    std::lock_guard<std::mutex> l(mutex_);
    for (auto it = received_.rbegin(); it != received_.rend(); ++it) {
      if (it->first == id) return it->second;
    }
    return {};
  }
  // A packed answer holding `name` with `bytes`, served as `package`.
  std::string serve_file(const std::string& package, const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string file = served_ + "/data/" + name;
    EXPECT_TRUE(write_file_atomic(file, bytes));
    const std::string path = served_ + "/" + package;
    EXPECT_EQ(PackSingleFile(path, file), 1);
    return path;
  }
  std::string log_text() {
    std::ifstream in(ctx_->log_path());
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Records back to back, then `extra` bytes of a record cut short.
  template <typename Record>
  static std::vector<uint8_t> records_file(const std::vector<Record>& records, size_t extra = 0) {
    std::vector<uint8_t> out;
    for (const auto& r : records) {
      ByteWriter w;
      proto::encode(w, r);
      out.insert(out.end(), w.data().begin(), w.data().end());
    }
    out.resize(out.size() + extra, 0x41);
    return out;
  }
  static std::vector<uint8_t> machines_file(const std::vector<proto::MachineRecord>& ms, size_t extra = 0) {
    return records_file(ms, extra);
  }
  static std::vector<uint8_t> groups_file(const std::vector<proto::GroupRecord>& gs, size_t extra = 0) {
    return records_file(gs, extra);
  }
  static RequestWaits short_waits() {
    RequestWaits w;
    w.list_ms = w.active_tasks_ms = w.long_ms = w.net_builder_ms = 400;
    w.alerts_ms = 100;
    w.alerts_waits = 3;
    w.server_time_ms = 400;
    return w;
  }

  ::vr::testing::TempDir dir_{"console_req"};
  std::string served_ = dir_.path() + "/server";
  uint32_t server_addr_ = 0, console_addr_ = 0;
  std::unique_ptr<ConsoleContext> ctx_;
  QcommHandle ep_ = nullptr, server_ = nullptr;
  std::unique_ptr<QftServerThread> qft_;
  RecordingConsoleUi ui_;
  std::unique_ptr<CommDispatcher> dispatcher_;
  std::thread server_thread_;
  std::vector<std::thread> late_;
  std::mutex mutex_;
  std::map<uint32_t, Script> scripts_;
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> received_;
  // The second part of the loopback addresses (127.B.x.y); a derived fixture
  // sets its own in its constructor.
  uint32_t address_block_ = 127;
  // The windows the dispatcher talks to (null: ui_); a derived fixture may set
  // its own in its constructor.
  ConsoleUi* dispatcher_ui_ = nullptr;
};

}  // namespace vr::console::testing
