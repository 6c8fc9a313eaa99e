// The console's main window with the built Clients and Groups pages, as
// vrconsole shows them: the section bar keeps its narrow width and the page
// with its row of buttons fits the right-hand pane at common window widths,
// also after the user moved to another view and back.
#include <gtest/gtest.h>

#include <QAction>
#include <QHeaderView>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QTest>

#include <chrono>
#include <functional>
#include <future>
#include <iterator>
#include <string>
#include <memory>
#include <thread>

#include "common/base/ipv4.h"
#include "common/base/testing/temp_dir.h"
#include "common/base/testing/test_addr.h"
#include "console/clients/CPageClients.h"
#include "console/clients/CPageGroups.h"
#include "console/shell/pages/CClientsPageBase.h"
#include "console/shell/pages/CTreeListWnd.h"
#include "console/app/clients_tab.h"
#include "console/shell/pages/testing/fake_server.h"
#include "console/shell/pages/testing/test_records.h"
#include "console/shell/core/client_list_export.h"
#include "console/shell/core/client_tables.h"
#include "console/shell/core/client_status.h"
#include "console/shell/core/comm_dispatcher.h"
#include "console/shell/core/list_layout.h"
#include "common/ini/ini_tree.h"
#include "common/proto/machine_records.h"
#include "common/proto/messages.h"
#include "qcomm/qcomm.h"
#include "console/shell/core/console_context.h"
#include "console/shell/ui/console_ui_bridge.h"
#include "console/shell/ui/CMainFrame.h"
#include "console/shell/ui/CPropertyView.h"
#include "console/shell/ui/CTxView.h"
#include <QLabel>
#include "console/shell/ui/splitters.h"
#include "console/shell/ui/testing/recording_launcher.h"
#include "console/shell/widgets/tests/gui_test_support.h"
#include "qcomm/testing/scripted_peer.h"

namespace vr::console {
namespace {

using testing::client;

// The section bar's width that the frame asks of its splitter.
constexpr int kSectionWidth = 96;

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx_ = std::make_unique<ConsoleContext>(dir_.path() + "/console");
    ctx_->load_on_activation = false;
    env_ = std::make_unique<ClientsPagesEnv>(ClientsPagesEnv{*ctx_, bridge_, nullptr, boxes_.fn(), {}, {}, {}});
    // As vrconsole wires them: the pages' notices come through the window bridge.
    env_->rows_link = &bridge_.ClientsPage();
    frame_ = std::make_unique<CMainFrame>(ctx_.get(), dir_.path() + "/root", &launcher_);
    bridge_.SetFrame(frame_.get());
    frame_->Hooks().clients_tab = [this](CFrameServices* services, QWidget* parent) {
      return MakeClientsTab(*env_, services, parent);
    };
    // As vrconsole does: the built Clients view before the window shows.
    frame_->ActivateTabView(0);
  }
  void TearDown() override {
    bridge_.SetFrame(nullptr);
    frame_.reset();
    // Views the frame let go of (a page switch) are deleted later: before this
    // fixture's links and context go, or a next case's event loop would delete
    // them against freed links.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    (void)ctx_->workers().stop_and_join(std::chrono::milliseconds(5000));
  }

  // The frame shown as a normal window of that size, laid out.
  void ShowAt(int width, int height) {
    frame_->setWindowState(Qt::WindowNoState);
    frame_->resize(width, height);
    frame_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame_.get()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return frame_->width() == width; }, 5000));
    Settle();
  }
  // Runs what the GUI thread has been given so far: the layouts a resize or a
  // new view asked for, queued calls.
  static void Settle() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  }
  CPageClients* ClientsPage() const {
    auto* view = frame_->RightView();
    return view ? qobject_cast<CPageClients*>(view->GetPage(0)) : nullptr;
  }
  // Whether `w` lies whole inside the visible part of the right-hand view.
  bool ShownWhole(const QWidget* w) const {
    const QWidget* viewport = frame_->RightView()->viewport();
    const QRect in_view(w->mapTo(viewport, QPoint(0, 0)), w->size());
    return viewport->rect().contains(in_view);
  }

  ::vr::testing::TempDir dir_{"console_window"};
  std::unique_ptr<ConsoleContext> ctx_;
  CConsoleUiBridge bridge_;
  testing::MessageRecorder boxes_;
  std::unique_ptr<ClientsPagesEnv> env_;
  testing::RecordingLauncher launcher_;
  std::unique_ptr<CMainFrame> frame_;
};

TEST_F(WindowTest, TheSectionBarStaysNarrowAndThePageShowsItsButtonsWhole) {
  for (const int width : {800, 1280}) {
    SCOPED_TRACE(width);
    ShowAt(width, 600);
    // The section bar keeps its width; the page's view takes the rest.
    EXPECT_EQ(frame_->SectionView()->width(), kSectionWidth);
    EXPECT_GT(frame_->RightView()->width(), width - kSectionWidth - 20);
    CPageClients* page = ClientsPage();
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(frame_->RightView()->horizontalScrollBar()->isVisible());
    EXPECT_TRUE(ShownWhole(page->Tree()));
    for (const int id : {CPageClients::kAddToGroupButton, CPageClients::kNewButton, CPageClients::kPropertiesButton,
                         CPageClients::kDeleteButton, CPageClients::kCheckAllButton,
                         CPageClients::kUncheckAllButton, CPageClients::kRefreshButton}) {
      QPushButton* button = page->Button(id);
      ASSERT_NE(button, nullptr) << id;
      EXPECT_TRUE(ShownWhole(button)) << button->text().toStdString();
    }
    // Refresh keeps to the page's right edge, the tree fills the width.
    const QWidget* viewport = frame_->RightView()->viewport();
    const int refresh_right = page->Button(CPageClients::kRefreshButton)->mapTo(viewport, QPoint(0, 0)).x() +
                              page->Button(CPageClients::kRefreshButton)->width();
    EXPECT_GT(refresh_right, viewport->width() - 40);
    EXPECT_GT(page->Tree()->width(), viewport->width() - 60);
    const QString shot =
        QString::fromStdString(testing::screenshot_dir()) + QStringLiteral("/window_%1.png").arg(width);
    EXPECT_TRUE(frame_->grab().save(shot));
  }
}

TEST_F(WindowTest, AnotherViewAndBackKeepTheSectionBarsWidth) {
  ShowAt(1024, 700);
  ASSERT_EQ(frame_->SectionView()->width(), kSectionWidth);
  for (const int view : {1, 2, 3, 0}) {
    frame_->ActivateTabView(view);
    Settle();
    EXPECT_EQ(frame_->RightViewIndex(), view);
    EXPECT_EQ(frame_->SectionView()->width(), kSectionWidth) << "view " << view;
  }
  // Growing the window grows the page's view only.
  frame_->resize(1400, 700);
  ASSERT_TRUE(QTest::qWaitFor([&] { return frame_->width() == 1400; }, 5000));
  Settle();
  EXPECT_EQ(frame_->SectionView()->width(), kSectionWidth);
  ASSERT_NE(ClientsPage(), nullptr);
  EXPECT_TRUE(ShownWhole(ClientsPage()->Button(CPageClients::kRefreshButton)));
}

// ---- The Clients page fed by the console's notices ----

// The console logged in to a scripted server that answers the antivirus poll
// (8091) with alert bits per machine; the notices come from worker threads as
// the dispatcher's do.
class WindowFeedTest : public WindowTest {
 protected:
  void SetUp() override {
    const uint32_t base = ::vr::testing::test_case_base_addr(129);
    WindowTest::SetUp();
    server_ = std::make_unique<testing::FakeServer>(base + 1, base + 2);
    ASSERT_TRUE(server_->Start());
    server_->On(proto::kMsgOnlineCheck, [](const std::vector<uint8_t>& payload) -> int32_t {
      if (payload.size() != 4) return -1;
      const uint32_t id = payload[0] | (payload[1] << 8) | (payload[2] << 16) | (uint32_t{payload[3]} << 24);
      return id == 2 ? 8 : id == 3 ? 16 : 0;
    });
    ep_ = QcommOpenOn(base + 2, proto::kConsolePort, 0);
    ASSERT_NE(ep_, nullptr);
    ctx_->endpoint = ep_;
    ctx_->server_ipv4 = base + 1;
    ctx_->connection = kConnected;
    ctx_->set_server_name("srv");
    ShowAt(1024, 700);
    ASSERT_NE(page(), nullptr);
    ctx_->tables.update([&](ClientTables& t) { t.clients = {client(2, "pc2", 0x0A000002, 1), client(3, "pc3", 0x0A000003, 1),
                     client(4, "pc4", 0x0A000004, 0)}; });
    ASSERT_EQ(page()->LoadClientsTree(false), 1);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !page()->Busy(); }, 10000));
    ASSERT_EQ(page()->Tree()->Model()->TopLevelCount(), 3);
  }
  void TearDown() override {
    (void)ctx_->workers().stop_and_join(std::chrono::milliseconds(5000));
    if (ep_) (void)QcommStop(ep_);
    WindowTest::TearDown();
    if (server_) server_->Stop();
    if (ep_) (void)QcommClose(ep_);
  }
  CPageClients* page() const { return ClientsPage(); }
  QModelIndex Row(uint32_t id) const { return page()->Feed()->RowOf(id); }
  std::string Status(uint32_t id) const {
    return page()->Tree()->Model()->CellText(Row(id), kClientStatus).toStdString();
  }
  int Image(uint32_t id) const { return page()->Tree()->Model()->Image(Row(id)); }
  // Runs `work` on a thread of its own, as the dispatcher's workers do.
  template <typename F>
  auto OnWorker(F work) {
    auto result = std::async(std::launch::async, work);
    // The GUI thread keeps running: the work may hand it something and wait.
    (void)QTest::qWaitFor(
        [&] { return result.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }, 30000);
    return result.get();
  }
  static proto::InformRecord Inform(uint32_t id, const std::string& name, uint32_t ipv4, int32_t countdown) {
    proto::InformRecord inform;
    inform.machine = client(id, name, ipv4, countdown);
    inform.machine.os_name = "Windows 11";
    return inform;
  }
  std::string StatusBar() const { return frame_->StatusPane()->text().toStdString(); }

  std::unique_ptr<testing::FakeServer> server_;
  QcommHandle ep_ = nullptr;
};

TEST_F(WindowFeedTest, OnlineAndOfflineNoticesChangeTheRowsAndTheCounts) {
  EXPECT_TRUE(OnWorker([this] { return bridge_.clients_page_exists(); }));
  EXPECT_EQ(OnWorker([this] { return bridge_.client_image(3); }), kClientImageOnline);

  // pc3 stops: 108050 from the dispatcher's thread.
  (void)OnWorker([this] { return ClientOfflineNotice(*ctx_, bridge_, Inform(3, "pc3", 0x0A000003, 0)); });
  ASSERT_TRUE(QTest::qWaitFor([this] { return Status(3) == "Offline"; }, 5000));
  EXPECT_EQ(Image(3), kClientImageOffline);
  EXPECT_EQ(OnWorker([this] { return bridge_.client_image(3); }), kClientImageOffline);
  EXPECT_EQ(StatusBar(), "3 clients (1 online, 2 offline).");

  // pc4 starts under another address: 108040.
  (void)OnWorker([this] { return ClientOnlineThread(*ctx_, bridge_, Inform(4, "PC4", 0x0A000044, 5)); });
  ASSERT_TRUE(QTest::qWaitFor([this] { return Status(4) == "Online"; }, 5000));
  auto* model = page()->Tree()->Model();
  EXPECT_EQ(model->CellText(Row(4), kClientName).toStdString(), "PC4");
  EXPECT_EQ(model->CellText(Row(4), kClientIp).toStdString(), "10.0.0.68");
  EXPECT_EQ(model->CellText(Row(4), kClientOs).toStdString(), "Windows 11");
  EXPECT_EQ(Image(4), kClientImageOnline);
  EXPECT_EQ(StatusBar(), "3 clients (2 online, 1 offline).");
  // The selection commands read the same state as the rows.
  page()->SelectOffline();
  EXPECT_EQ(page()->CountCheckedClients(), 1);
  EXPECT_TRUE(model->Checked(Row(3)));
}

// The window's command states and the counts are kept from the changes of the
// table and of the checks, not made again from the whole list on each pass.
TEST_F(WindowFeedTest, ConsoleStateCommandStatesAndCountsFollowTheTableAndTheChecks) {
  auto* model = page()->Tree()->Model();
  QAction* restore = frame_->Action(kCmdRestoreDeleted);
  ASSERT_NE(restore, nullptr);
  const struct Step {
    const char* what;
    std::function<void()> change;
    int checked, deleted;
    const char* counts;
  } steps[] = {
      {"as loaded", [] {}, 0, 0, "3 clients (2 online, 1 offline)."},
      {"one row checked", [&] { model->SetChecked(Row(2), true); }, 1, 0, "3 clients (2 online, 1 offline)."},
      {"all checked", [&] { page()->CheckAll(); }, 3, 0, "3 clients (2 online, 1 offline)."},
      {"a client deleted", [&] { MarkClientDeleted(*ctx_, 4, "pc4"); }, 3, 1, "2 clients (2 online, 0 offline)."},
      {"a client gone offline",
       [&] { (void)OnWorker([this] { return ClientOfflineNotice(*ctx_, bridge_, Inform(3, "pc3", 0x0A000003, 0)); }); },
       3, 1,
       "2 clients (1 online, 1 offline)."},
      {"none checked", [&] { page()->UncheckAll(); }, 0, 1, "2 clients (1 online, 1 offline)."},
      {"the mark taken back",
       [&] { ctx_->tables.update([](ClientTables& t) { t.clients[2].deleted = 0; }); }, 0, 0,
       "3 clients (1 online, 2 offline)."},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    frame_->UpdateCommandStates();
    page()->ShowClientCounts();
    const ClientsSelection s = page()->Selection();
    EXPECT_EQ(s.checked, step.checked);
    EXPECT_EQ(s.deleted, step.deleted);
    EXPECT_EQ(restore->isEnabled(), step.deleted > 0);
    EXPECT_EQ(StatusBar(), step.counts);
  }
}

TEST_F(WindowFeedTest, TheAntivirusPollSetsTheImagesItsAnswersSelect) {
  (void)OnWorker([this] { return ClientOfflineNotice(*ctx_, bridge_, Inform(3, "pc3", 0x0A000003, 0)); });
  ASSERT_TRUE(QTest::qWaitFor([this] { return Image(3) == kClientImageOffline; }, 5000));
  // 8091: pc2 bit 8 while online, pc3 bit 16 while offline, pc4 none while offline.
  ASSERT_TRUE(StartClientStatusPoll(*ctx_, bridge_));
  ASSERT_TRUE(QTest::qWaitFor([this] { return Image(2) == 3 && Image(3) == 7; }, 10000))
      << Image(2) << " " << Image(3);
  EXPECT_TRUE(QTest::qWaitFor([this] { return !ctx_->client_poll_running.load(); }, 10000));
  EXPECT_EQ(Image(4), kClientImageOffline);
  EXPECT_EQ(OnWorker([this] { return bridge_.client_image(2); }), 3);
  // 8092 for pc2 (a new alert): the same answer, the same image.
  (void)OnWorker([this] {
    UpdateClientAvIcon(*ctx_, bridge_, 2, 1);
    return 0;
  });
  EXPECT_EQ(Image(2), 3);
}

TEST_F(WindowFeedTest, TheExportReadsTheEnginesWhileThePageExistsAndTheNoticesStopWithIt) {
  ctx_->tables.update([&](ClientTables& t) { t.av_stats = {ClientAvStats{2, "7.1.0.42", 424242}}; });
  auto snapshot = OnWorker([this] { return TakeClientListSnapshot(*ctx_, bridge_); });
  ASSERT_TRUE(snapshot.has_value());
  ASSERT_EQ(snapshot->av_stats.size(), 1u);
  EXPECT_NE(BuildClientList(*snapshot, ClientListForm::kText).find("7.1.0.42 (424242"), std::string::npos)
      << BuildClientList(*snapshot, ClientListForm::kText);

  // Another view: the Clients page is gone, and so are its rows for the notices.
  frame_->ActivateTabView(1);
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(OnWorker([this] { return bridge_.clients_page_exists(); }));
  EXPECT_EQ(OnWorker([this] { return bridge_.client_image(2); }), -1);
  snapshot = OnWorker([this] { return TakeClientListSnapshot(*ctx_, bridge_); });
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_TRUE(snapshot->av_stats.empty());
  // A late notice changes the list only.
  (void)OnWorker([this] { return ClientOfflineNotice(*ctx_, bridge_, Inform(2, "pc2", 0x0A000002, 0)); });
  QCoreApplication::sendPostedEvents();  // what the notice handed to the GUI thread
  QCoreApplication::processEvents();
  EXPECT_EQ(ctx_->tables.snapshot().clients[0].countdown, 0);

  // Back to the Clients view: a new page, attached again.
  frame_->ActivateTabView(0);
  EXPECT_TRUE(OnWorker([this] { return bridge_.clients_page_exists(); }));
}


// ---- What a newcomer meets in the window ----

class ConsoleShellFixWindow : public WindowFeedTest {
 protected:
  std::string GroupCell(uint32_t id) const {
    return page()->Tree()->Model()->CellText(Row(id), kClientGroup).toStdString();
  }
};

TEST_F(ConsoleShellFixWindow, TheServersCountdownNoticeTurnsTheRowOffline) {
  // The console's dispatcher on its endpoint; the server sends 8050 once a
  // machine fell silent (no stop notice), from its own address.
  CommDispatcher dispatcher(*ctx_, bridge_);
  ASSERT_TRUE(dispatcher.start());
  QcommHandle server = QcommOpenOn(ctx_->server_ipv4.load(), proto::kConsolePort + 1, 0);
  ASSERT_NE(server, nullptr);
  ASSERT_EQ(Status(2), "Online");
  const auto record = proto::encode_machine(client(2, "pc2", 0x0A000002, 0));
  const uint32_t console_addr = ctx_->server_ipv4.load() + 1;
  EXPECT_EQ(qcomm::testing::send_message(server, console_addr, proto::kConsolePort, proto::kMsgClientWentOffline, record),
            QCOMM_RELEASED);
  ASSERT_TRUE(QTest::qWaitFor([this] { return Status(2) == "Offline"; }, 5000));
  // Then its image: the offline form of its unread alerts (the server's 8091
  // answer for pc2 is bit 8, online image 3).
  EXPECT_TRUE(QTest::qWaitFor([this] { return Image(2) == 6; }, 5000)) << Image(2);
  EXPECT_EQ(Status(3), "Online");  // the other machine stays as it was
  EXPECT_EQ(StatusBar(), "3 clients (1 online, 2 offline).");
  (void)QcommStop(ep_);
  EXPECT_TRUE(dispatcher.wait_for_end(5000));
  (void)QcommClose(server);
}

TEST_F(ConsoleShellFixWindow, AfterALogoffNoRowOrCountLooksCurrentUntilTheNextLogin) {
  frame_->ShowConnection(true, QStringLiteral("srv"));
  ASSERT_EQ(page()->Tree()->Model()->TopLevelCount(), 3);
  ctx_->connection = 0;
  frame_->ShowConnection(false, QString());
  EXPECT_EQ(page()->Tree()->Model()->TopLevelCount(), 0);
  EXPECT_EQ(StatusBar(), kNotConnectedStatus);
  EXPECT_TRUE(ctx_->tables.snapshot().clients.empty());
  // The Groups page of the same view says so too when shown.
  frame_->ShowPane(Pane::kGroups);
  auto* groups = qobject_cast<CPageGroups*>(frame_->RightView()->GetPage(1));
  ASSERT_NE(groups, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([groups] { return !groups->Busy(); }, 10000));
  EXPECT_EQ(groups->Tree()->Model()->TopLevelCount(), 0);
  EXPECT_EQ(StatusBar(), kNotConnectedStatus);
  frame_->ShowPane(Pane::kClients);
  ASSERT_TRUE(QTest::qWaitFor([this] { return !page()->Busy(); }, 10000));
  // The next login fills the page again.
  ctx_->connection = kConnected;
  ctx_->tables.update([&](ClientTables& t) { t.clients = {client(2, "pc2", 0x0A000002, 1)}; });
  ASSERT_EQ(page()->LoadClientsTree(false), 1);
  ASSERT_TRUE(QTest::qWaitFor([this] { return !page()->Busy(); }, 10000));
  EXPECT_EQ(page()->Tree()->Model()->TopLevelCount(), 1);
  EXPECT_EQ(StatusBar(), "1 client (1 online, 0 offline).");
}

TEST_F(ConsoleShellFixWindow, TheStatusBarBelongsToThePaneShown) {
  ASSERT_EQ(StatusBar(), "3 clients (2 online, 1 offline).");
  for (int view : {1, 2, 3}) {
    frame_->ActivateTabView(view);
    EXPECT_EQ(StatusBar().find("clients"), std::string::npos) << "view " << view << ": " << StatusBar();
  }
  // A refill that ends while another pane shows leaves the status bar alone.
  frame_->ActivateTabView(0);
  frame_->ShowPane(Pane::kGroups);
  const std::string groups_text = StatusBar();
  page()->ShowClientCounts();
  EXPECT_EQ(StatusBar(), groups_text);
}

TEST_F(ConsoleShellFixWindow, UncheckAllIsOneCommandForTheMenuTheToolbarAndTheButton) {
  auto* uncheck = page()->Button(CPageClients::kUncheckAllButton);
  ASSERT_NE(uncheck, nullptr);
  for (bool checked : {false, true}) {
    if (checked) page()->SelectOffline();
    QApplication::processEvents();
    EXPECT_EQ(frame_->IsCommandEnabled(141), uncheck->isEnabled()) << "checked " << checked;
    EXPECT_EQ(frame_->IsCommandEnabled(140), page()->Button(CPageClients::kCheckAllButton)->isEnabled());
  }
  // The menu's Uncheck All does what the button does.
  ASSERT_GT(page()->CountCheckedClients(), 0);
  ASSERT_TRUE(frame_->OnCommand(141));
  EXPECT_EQ(page()->CountCheckedClients(), 0);
}

// Every button of the Clients and Groups pages that has a menu command is on
// exactly when that command is, in each state of its page.
TEST_F(ConsoleShellFixWindow, EachPageButtonIsOnExactlyWhenItsMenuCommandIs) {
  struct Pair {
    int button, command;
  };
  const Pair clients_pairs[] = {{CPageClients::kRefreshButton, 136},
                                {CPageClients::kAddToGroupButton, 137},
                                {CPageClients::kDeleteButton, 139},
                                {CPageClients::kCheckAllButton, 140},
                                {CPageClients::kUncheckAllButton, 141}};
  auto expect_same = [this](CClientsPageBase* p, const Pair* pairs, size_t n, const std::string& state) {
    QApplication::processEvents();
    // The toolbar's actions as they stand, before anything looks at a menu.
    for (size_t i = 0; i < n; ++i) {
      QPushButton* b = p->Button(pairs[i].button);
      ASSERT_NE(b, nullptr) << pairs[i].button;
      QAction* action = frame_->Action(pairs[i].command);
      ASSERT_NE(action, nullptr) << pairs[i].command;
      EXPECT_EQ(action->isEnabled(), b->isEnabled()) << state << ": toolbar, command " << pairs[i].command;
    }
    for (size_t i = 0; i < n; ++i) {
      EXPECT_EQ(frame_->IsCommandEnabled(pairs[i].command), p->Button(pairs[i].button)->isEnabled())
          << state << ": menu, command " << pairs[i].command;
    }
  };
  expect_same(page(), clients_pairs, std::size(clients_pairs), "clients, none checked");
  EXPECT_FALSE(page()->Button(CPageClients::kDeleteButton)->isEnabled());
  page()->SelectOffline();
  ASSERT_GT(page()->CountCheckedClients(), 0);
  expect_same(page(), clients_pairs, std::size(clients_pairs), "clients, some checked");
  EXPECT_TRUE(page()->Button(CPageClients::kDeleteButton)->isEnabled());

  ctx_->tables.update([&](ClientTables& t) { t.groups = {testing::group(3, "Lab", "")}; });
  ctx_->tables.update([&](ClientTables& t) { t.clients = {client(2, "pc2", 0x0A000002, 1, 3)}; });
  frame_->ShowPane(Pane::kGroups);
  auto* groups = qobject_cast<CPageGroups*>(frame_->RightView()->GetPage(1));
  ASSERT_NE(groups, nullptr);
  ASSERT_EQ(groups->LoadGroupsTree(false), 1);
  ASSERT_TRUE(QTest::qWaitFor([groups] { return !groups->Busy(); }, 10000));
  const Pair group_pairs[] = {{CPageGroups::kRefreshButton, 142},
                              {CPageGroups::kNewButton, 143},
                              {CPageGroups::kDeleteButton, 144},
                              {CPageGroups::kPropertiesButton, 145},
                              {CPageGroups::kRemoveClientButton, 146}};
  auto* model = groups->Tree()->Model();
  ASSERT_GE(model->TopLevelCount(), 1);
  const QModelIndex group_row = model->TopLevel(0);
  ASSERT_GE(model->rowCount(group_row), 1);
  struct Highlight {
    const char* what;
    QModelIndex row;
    bool delete_on, remove_on;
  } highlights[] = {
      {"a group", group_row, true, false},
      {"a client of the group", model->index(0, 0, group_row), false, true},
  };
  for (const Highlight& h : highlights) {
    groups->Tree()->setCurrentIndex(h.row);
    expect_same(groups, group_pairs, std::size(group_pairs), std::string("groups, ") + h.what);
    EXPECT_EQ(groups->Button(CPageGroups::kDeleteButton)->isEnabled(), h.delete_on) << h.what;
    EXPECT_EQ(groups->Button(CPageGroups::kRemoveClientButton)->isEnabled(), h.remove_on) << h.what;
  }
}

TEST_F(ConsoleShellFixWindow, AGroupNameWithAnAmpersandIsShownAsStored) {
  ctx_->tables.update([&](ClientTables& t) { t.groups = {testing::group(3, "A & B", "Sales && Front desk")}; });
  ctx_->tables.update([&](ClientTables& t) { t.clients = {client(2, "pc2", 0x0A000002, 1, 3), client(3, "pc3", 0x0A000003, 1)}; });
  ASSERT_EQ(page()->LoadClientsTree(false), 1);
  ASSERT_TRUE(QTest::qWaitFor([this] { return !page()->Busy(); }, 10000));
  EXPECT_EQ(GroupCell(2), "A & B");
  frame_->ShowPane(Pane::kGroups);
  auto* groups = qobject_cast<CPageGroups*>(frame_->RightView()->GetPage(1));
  ASSERT_NE(groups, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([groups] { return !groups->Busy(); }, 10000));
  auto* model = groups->Tree()->Model();
  ASSERT_GE(model->TopLevelCount(), 1);
  EXPECT_EQ(model->CellText(model->TopLevel(0), 0).toStdString(), "A & B (1)");
  EXPECT_EQ(model->CellText(model->TopLevel(0), 1).toStdString(), "Sales && Front desk");
}

TEST_F(ConsoleShellFixWindow, ColumnsFitTheirContentsOnTheFirstFill) {
  const std::string long_name = "FAKE-000123-WORKSTATION-ABCDEF";  // 30 characters
  ASSERT_EQ(long_name.size(), 30u);
  ctx_->tables.update([&](ClientTables& t) { t.clients = {client(2, long_name, 0x0A000002, 1), client(3, "pc3", 0x0A000003, 1)}; });
  frame_->ActivateTabView(1);
  frame_->ActivateTabView(0);  // a new page: its first fill
  ASSERT_EQ(page()->LoadClientsTree(false), 1);
  ASSERT_TRUE(QTest::qWaitFor([this] { return !page()->Busy(); }, 10000));
  CTreeListWnd* tree = page()->Tree();
  const QRect cell = tree->visualRect(Row(2));
  const int text = tree->fontMetrics().horizontalAdvance(QString::fromStdString(long_name));
  EXPECT_GE(tree->header()->sectionSize(0), tree->FitWidth(0));
  EXPECT_GT(cell.width(), text) << "the name is clipped";
  // Every title is whole too.
  for (int c = 0; c < tree->Model()->columnCount(); ++c) {
    const QString title = tree->Model()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    EXPECT_GT(tree->header()->sectionSize(c), tree->header()->fontMetrics().horizontalAdvance(title))
        << title.toStdString();
  }
}

TEST_F(ConsoleShellFixWindow, ChosenWidthsAndSortAreKeptThroughAPageSwitchAndARestart) {
  const std::string ini_path = dir_.path() + "/vrconsole.ini";
  ctx_->ini = IniTreeDb::FromText(ini_path, "");
  CTreeListWnd* tree = page()->Tree();
  tree->header()->resizeSection(2, 222);  // as a drag of the divider does
  tree->SortByColumn(1, true);            // a click on the title
  const bool ascending = tree->Model()->SortAscending();
  auto expect_kept = [&](const char* when) {
    ASSERT_EQ(page()->LoadClientsTree(false), 1);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !page()->Busy(); }, 10000));
    EXPECT_EQ(page()->Tree()->header()->sectionSize(2), 222) << when;
    EXPECT_EQ(page()->Tree()->Model()->SortColumn(), 1) << when;
    EXPECT_EQ(page()->Tree()->Model()->SortAscending(), ascending) << when;
  };
  frame_->ActivateTabView(1);
  frame_->ActivateTabView(0);
  expect_kept("after another view");
  // A restart: a fresh context's memory, the file read again.
  ctx_->clients_sort = SortMemory{};
  ctx_->ini = IniTreeDb::Load(ini_path);
  ASSERT_NE(ctx_->ini, nullptr);
  frame_->ActivateTabView(1);
  frame_->ActivateTabView(0);
  expect_kept("after a restart");
}

TEST(ConsoleShellFixListLayout, StoredTextsReadBackOrAreIgnoredWhole) {
  struct Case {
    const char* text;
    bool read;
    int32_t column;
    std::vector<int32_t> widths;
  } const cases[] = {
      {"1 0 150 222 90", true, 1, {150, 222, 90}},
      {"-1 1", true, -1, {}},            // no sort, widths still to fit
      {"2 1 150  90", true, 2, {150, 90}},  // doubled blank
      {"1 2 150", false, 0, {}},         // a direction other than 0 or 1
      {"1 0 0", false, 0, {}},           // a width of 0
      {"1 0 150x", false, 0, {}},        // not a number
      {"1", false, 0, {}},               // too short
      {"", false, 0, {}},
  };
  for (const Case& c : cases) {
    SortMemory m;
    ASSERT_EQ(ParseListLayout(c.text, &m), c.read) << '"' << c.text << '"';
    if (!c.read) continue;
    EXPECT_EQ(m.column, c.column) << c.text;
    EXPECT_EQ(m.widths, c.widths) << c.text;
    SortMemory again;
    ASSERT_TRUE(ParseListLayout(ListLayoutText(m), &again)) << c.text;
    EXPECT_EQ(again.widths, m.widths);
  }
}

}  // namespace
}  // namespace vr::console
