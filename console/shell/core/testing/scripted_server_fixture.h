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
#include <optional>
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
#include "qcomm/testing/scripted_peer.h"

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
  bool held = false;            // the reply after the answer, when the test sends it (send_held)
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
// `s` with its reply held back until the test calls send_held: an answer
// that comes after the request gave up, at a known point.
inline Script held(Script s) {
  s.held = true;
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
    peer_ = std::make_unique<qcomm::testing::ScriptedPeer>(server_addr_, proto::kServerPort, 0);
    server_ = peer_->ep();
    ASSERT_NE(server_, nullptr);
    peer_->set_script([this](const qcomm::testing::Received& m) { return serve(m); });
    QcommHandle qft_ep = QcommOpenOn(server_addr_, kQftPort, 0);
    ASSERT_NE(qft_ep, nullptr);
    QftServerConfig config;
    config.accept = [](uint32_t) { return true; };
    config.served_folders = {served_};
    qft_ = std::make_unique<QftServerThread>(qft_ep, config);
    ASSERT_EQ(qft_->Start(), 0);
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
    peer_->stop();
    for (auto& t : late_) t.join();
    qft_->QftServerStop();
    ctx_.reset();
    (void)QcommClose(ep_);
  }

  // The scripted answer to one request (on the peer's receive loop).
  std::optional<int32_t> serve(const qcomm::testing::Received& m) {
    Script s;
    {
      std::lock_guard<std::mutex> l(mutex_);
      auto it = scripts_.find(m.id);
      if (it == scripts_.end()) return std::nullopt;
      s = it->second;
      // A queued status answers this request once; then the script's own.
      if (!it->second.next_statuses.empty()) {
        s.status = it->second.next_statuses.front();
        it->second.next_statuses.erase(it->second.next_statuses.begin());
      }
    }
    if (s.status_of) s.status = s.status_of(m.data);
    std::vector<uint8_t> data = s.prefix;
    data.insert(data.end(), s.remote.begin(), s.remote.end());
    data.push_back(0);
    const uint32_t reply_id = s.reply_id != 0 ? s.reply_id : m.id;
    if (!s.reply) return s.status;
    if (s.held) {
      std::lock_guard<std::mutex> l(mutex_);
      held_.emplace_back(reply_id, data);
    } else if (s.delay_ms == 0) {
      (void)send_to_console(reply_id, data);
    } else {
      // Sent from another thread, after the answer, this late.
      std::lock_guard<std::mutex> l(mutex_);
      late_.emplace_back([this, reply_id, data, d = s.delay_ms] {
        std::this_thread::sleep_for(std::chrono::milliseconds(d));
        (void)send_to_console(reply_id, data);
      });
    }
    return s.status;
  }
  int32_t send_to_console(uint32_t id, const std::vector<uint8_t>& data) {
    return QcommSend(server_, console_addr_, proto::kConsolePort, id, static_cast<uint32_t>(data.size()),
                     data.data());
  }
  // Sends the replies held back so far, in their order; the console's
  // dispatcher has handled each when its send returns. How many it took.
  int send_held() {
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> replies;
    {
      std::lock_guard<std::mutex> l(mutex_);
      replies.swap(held_);
    }
    int sent = 0;
    for (const auto& [id, data] : replies) {
      const int32_t r = send_to_console(id, data);
      if (r >= 0 || r == QCOMM_RELEASED) ++sent;  // taken by the console, answered or not
    }
    return sent;
  }
  void script(uint32_t id, Script s) {
    std::lock_guard<std::mutex> l(mutex_);
    scripts_[id] = std::move(s);
  }
  int count(uint32_t id) { return static_cast<int>(peer_->count(id)); }
  // Every message the server received, in order.
  std::vector<qcomm::testing::Received> received() { return peer_->messages(); }
  std::vector<uint8_t> last_payload(uint32_t id) {
    auto m = peer_->last(id);
    return m ? std::move(m->data) : std::vector<uint8_t>{};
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
  std::unique_ptr<qcomm::testing::ScriptedPeer> peer_;  // the server's endpoint and its loop
  QcommHandle ep_ = nullptr, server_ = nullptr;             // server_: the peer's, for its own sends
  std::unique_ptr<QftServerThread> qft_;
  RecordingConsoleUi ui_;
  std::unique_ptr<CommDispatcher> dispatcher_;
  std::mutex mutex_;
  std::vector<std::thread> late_;                                  // guarded by mutex_
  std::map<uint32_t, Script> scripts_;                             // guarded by mutex_
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> held_;  // guarded by mutex_; send_held sends them
  // The second part of the loopback addresses (127.B.x.y); a derived fixture
  // sets its own in its constructor.
  uint32_t address_block_ = 127;
  // The windows the dispatcher talks to (null: ui_); a derived fixture may set
  // its own in its constructor.
  ConsoleUi* dispatcher_ui_ = nullptr;
};

}  // namespace vr::console::testing
