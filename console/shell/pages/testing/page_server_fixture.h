// The pages' GUI tests' common ground: a console context logged in to a
// scripted server peer (FakeServer) on the test's own loopback addresses, its
// dispatcher, a recording ConsoleUi, a recording frame, recorded message
// boxes (answering Yes) and the pages' environment. Derived fixtures build
// their view in their own SetUp after StartConsole.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "common/base/testing/temp_dir.h"
#include "common/base/testing/test_addr.h"
#include "console/shell/pages/page_jobs.h"
#include "console/shell/pages/testing/fake_server.h"
#include "console/shell/core/comm_dispatcher.h"
#include "console/shell/core/testing/recording_console_ui.h"
#include "console/shell/ui/testing/recording_frame.h"
#include "console/shell/ui/wait_dialogs.h"
#include "console/shell/widgets/tests/gui_test_support.h"

namespace vr::console::testing {

class PageServerFixture : public ::testing::Test {
 protected:
  // The console on 127.<block>.x.2 with console id `console_id`, the server
  // peer on .1; the dispatcher tells `dispatch_ui` (null: the recording ui_)
  // about the server's notices. Use with ASSERT_NO_FATAL_FAILURE.
  void StartConsole(uint32_t block, uint32_t console_id, ConsoleUi* dispatch_ui = nullptr) {
    const uint32_t base = ::vr::testing::test_case_base_addr(block);
    server_addr_ = base + 1;
    console_addr_ = base + 2;
    ctx_ = std::make_unique<ConsoleContext>(dir_.path() + "/console");
    std::filesystem::create_directories(ctx_->temp_folder());
    ctx_->console_id = console_id;
    ep_ = QcommOpenOn(console_addr_, proto::kConsolePort, 0);
    ASSERT_NE(ep_, nullptr);
    ctx_->endpoint = ep_;
    ctx_->server_ipv4 = server_addr_;
    ctx_->connection = kConnected;
    ctx_->set_server_name("srv");
    ctx_->load_on_activation = false;
    server_ = std::make_unique<FakeServer>(server_addr_, console_addr_);
    ASSERT_TRUE(server_->Start());
    dispatcher_ = std::make_unique<CommDispatcher>(*ctx_, dispatch_ui ? *dispatch_ui : ui_);
    ASSERT_TRUE(dispatcher_->start());
    boxes_.answer = QMessageBox::Yes;
    env_ = std::make_unique<ClientsPagesEnv>(ClientsPagesEnv{*ctx_, ui_, &wait_, boxes_.fn(), {}, {}, {}});
  }
  // The workers, the endpoint and the dispatcher stopped; call after the
  // windows built on the context are gone.
  void StopConsole() {
    if (ctx_) (void)ctx_->workers().stop_and_join(std::chrono::milliseconds(5000));
    if (ep_) (void)QcommStop(ep_);
    if (dispatcher_) {
      EXPECT_TRUE(dispatcher_->wait_for_end(5000));
    }
    dispatcher_.reset();
    if (server_) server_->Stop();
    ctx_.reset();
    if (ep_) (void)QcommClose(ep_);
    ep_ = nullptr;
  }

  ::vr::testing::TempDir dir_{"console_pages"};
  uint32_t server_addr_ = 0, console_addr_ = 0;
  CWaitDialogHost wait_;
  std::unique_ptr<ConsoleContext> ctx_;
  QcommHandle ep_ = nullptr;
  std::unique_ptr<FakeServer> server_;
  RecordingConsoleUi ui_;
  std::unique_ptr<CommDispatcher> dispatcher_;
  RecordingFrame frame_;
  MessageRecorder boxes_;
  std::unique_ptr<ClientsPagesEnv> env_;
};

}  // namespace vr::console::testing
