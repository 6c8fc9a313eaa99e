// The Network Builder wizard end to end on 127.194.x: the console runs in this
// process offscreen with its main window as vrconsole wires it (the Clients
// tab, the wizard on command 33023), its machine's agent serving the console's
// folder to the server; two more agents are clients of the server, and the
// Clients page lists the three machines once the console logged in. The server
// works with a real directory.
//
//  - The test directory (ws01, ws02, srv01; the server's names resolve through
//    a hosts file of the test, in namespaces of its own): the filter "ws*" of
//    the directory's own naming context into the new group "Workstations" ends
//    with the success text; Finish refills the Clients page with ws01 and
//    ws02 beside the agents' machines, and the Groups page, refreshed, shows
//    "Workstations (2)".
//  - A directory that takes the connection and never answers: a wizard closed
//    while its run waits there, and the next one opened meanwhile says the
//    server is busy and leaves only Cancel.
//  - A directory that refuses the connection: the run ends as failed and
//    makes no group.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>

#include <algorithm>
#include <string>

#include "common/base/file_util.h"
#include "console/netbuilder/CNetBuilderWiz.h"
#include "console/clients/CPageClients.h"
#include "console/clients/CPageGroups.h"
#include "console/shell/pages/CTreeListWnd.h"
#include "tests/e2e/harness/clients_frame_scenario.h"
#include "tests/e2e/netbuild/directory_fixture.h"

namespace vr::e2e {
namespace {

using console::CNetBuilderWiz;
using console::NetFilter;
using console::NetListFetch;

// The directory's time-outs the server runs with (seconds): a run on a silent
// directory lasts about that long, the window in which the busy message shows.
constexpr int kDirectoryTimeoutS = 6;

const LoopbackBlock kNet{194, static_cast<uint8_t>(1 + ::getpid() % 200)};
const uint32_t kServer = kNet.host(1);
const uint32_t kConsole = kNet.host(2);
const uint32_t kAgents[] = {kNet.host(3), kNet.host(4)};
const uint32_t kDirectory = kNet.host(5);
const uint32_t kWs01 = kNet.host(21);
const uint32_t kWs02 = kNet.host(22);
const uint32_t kSrv01 = kNet.host(23);

constexpr const char* kDone = "The Wizard successfully completed the job. Click Finish to close the Wizard.";
constexpr const char* kFailed = "The Wizard failed to complete the job. Click Finish to close the Wizard.";
constexpr const char* kBusy =
    "The server is still processing the last set of filters. Please close the wizard and try again later.";

class EmailNetBuilderE2E : public ClientsFrameScenario {
 protected:
  // The console's folder lies in what its machine's agent serves to the server.
  EmailNetBuilderE2E()
      : ClientsFrameScenario("vr_e2e_netbuild_wizard", kServer, kConsole, ConsoleMachine::Folder::kInAgentHome) {}
  void TearDown() override {
    delete wizard_.data();
    ClientsFrameScenario::TearDown();
  }

  // The server with the directory at `uri` (through `wrap`), and the serving
  // of its folder to the console.
  void StartServer(const std::string& uri, std::vector<std::string> wrap = {}) {
    server_ = start_directory_server(tmp_, machines_, kServer, server_home_, uri, kDirectoryTimeoutS, std::move(wrap));
    ASSERT_TRUE(server_);
    const uint32_t console[] = {kConsole};
    server_files_ = machines_.serve_files(kServer, server_home_, console);
    ASSERT_TRUE(server_files_);
  }

  // The agents registered (the console's machine's one serving the console's
  // folder to the server), the console logged in, and its window with the
  // Clients tab, listing the agents' machines, and the wizard's command.
  void OpenConsole() {
    ASSERT_TRUE(StartRegisteredAgents(kAgents, Ms(30000))) << read_text(server_home_ + "/vrserver.log");
    ASSERT_TRUE(LogIn());
    OpenClientsFrame(boxes_.fn(), QSize(1024, 600));
    frame_->Hooks().network_builder = [this] { console::ShowNetBuilderWizard(*env_, frame_.get(), wizard_); };
    frame_->ActivateTabView(0);
    ASSERT_NE(clients_page(), nullptr);
    std::vector<std::string> listed;
    ASSERT_TRUE(ClientsPageLists(agent_names_, Ms(30000), &listed)) << ::testing::PrintToString(listed);
  }

  // A wizard from the menu command, moved on to its Filters page; the list
  // request's outcome (-1 when none came).
  int OpenFilters(const NetFilter& added) {
    EXPECT_TRUE(frame_->OnCommand(33023));
    if (!wizard_) return -1;
    wizard_->SetFilterDialog([this, added](QWidget*, const QStringList& domains, const QStringList&, bool,
                                           NetFilter* filter) {
      offered_domains_ = domains;
      *filter = added;
      return true;
    });
    QSignalSpy loaded(wizard_.data(), &CNetBuilderWiz::listsLoaded);
    wizard_->next();
    EXPECT_EQ(wizard_->currentPage(), wizard_->Filters());
    // The list request waits on the directory's time-outs at worst.
    if (!loaded.wait(static_cast<int>((Ms(3 * kDirectoryTimeoutS * 1000) + kClockSlack).count()))) return -1;
    return loaded.front().front().toInt();
  }

  console::CPageClients* clients_page() const { return shown_page<console::CPageClients>(0); }
  console::CPageGroups* groups_page() const { return shown_page<console::CPageGroups>(1); }

  Machines machines_{tmp_};
  std::unique_ptr<Process> server_, server_files_;
  console::testing::MessageRecorder boxes_;
  QPointer<CNetBuilderWiz> wizard_;
  QStringList offered_domains_;
};

TEST_F(EmailNetBuilderE2E, AWorkstationFilterFillsItsGroupFromTheDirectory) {
  if (!namespaces_permitted()) GTEST_SKIP() << kNoNamespaces;
  std::string uri;
  auto slapd = start_directory_with_hosts(tmp_, kDirectory, kWs01, kWs02, kSrv01, &uri);
  ASSERT_TRUE(slapd);
  ASSERT_NO_FATAL_FAILURE(StartServer(uri, with_hosts_file(tmp_.sub("hosts"))));
  ASSERT_NO_FATAL_FAILURE(OpenConsole());

  // The list from the server offers the directory's naming contexts.
  ASSERT_EQ(OpenFilters({"<Active Directory current domain>", "ws*", "Workstations", true}), NetListFetch::kFetched)
      << read_text(server_home_ + "/vrserver.log");
  console::CNetBuilderFilters* page = wizard_->Filters();
  EXPECT_EQ(page->Model()->rowCount(), 0);
  EXPECT_TRUE(page->EmptyText()->isVisible());
  EXPECT_EQ(wizard_->Domains(), (QStringList{"dc=branch,dc=test", "dc=vr,dc=test"}));
  page->OnAddFilter();
  ASSERT_EQ(page->Model()->rowCount(), 1);
  EXPECT_EQ(offered_domains_, wizard_->Domains());

  // Next runs the filters on the server and says how it went.
  QSignalSpy finished(wizard_.data(), &CNetBuilderWiz::runFinished);
  wizard_->next();
  ASSERT_EQ(wizard_->currentPage(), wizard_->Finish());
  ASSERT_TRUE(finished.wait(static_cast<int>((Ms(2 * kDirectoryTimeoutS * 1000) + kClockSlack).count())))
      << read_text(server_home_ + "/vrserver.log");
  EXPECT_EQ(finished.front().front().toInt(), 0) << read_text(server_home_ + "/vrserver.log");
  EXPECT_EQ(wizard_->Finish()->ResultText()->text().toStdString(), kDone);

  // Finish: the console's lists are fetched again on a worker and the Clients
  // page, refilled from them, lists the two workstations beside the agents'
  // machines, nothing pressed there.
  ASSERT_TRUE(wizard_->button(QWizard::FinishButton)->isEnabled());
  wizard_->button(QWizard::FinishButton)->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return wizard_.isNull(); }, 5000));
  console::CPageClients* clients = clients_page();
  std::vector<std::string> expected = agent_names_;
  expected.insert(expected.end(), {"ws01", "ws02"});
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> names;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        names = row_names(clients);
        std::sort(names.begin(), names.end());
        return names == expected;
      },
      30000))
      << ::testing::PrintToString(names);

  // The Groups page, refreshed, shows the new group with its two members.
  frame_->ShowPane(console::Pane::kGroups);
  console::CPageGroups* groups = groups_page();
  ASSERT_NE(groups, nullptr);
  groups->Refresh();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !groups->Busy(); }, 30000));
  EXPECT_EQ(row_names(groups), std::vector<std::string>{"Workstations (2)"});

  EXPECT_EQ(server_->stop(Ms(20000)), 0) << server_->output();
  EXPECT_EQ(slapd->stop(Ms(10000)), 0) << slapd->output();
}

TEST_F(EmailNetBuilderE2E, AWizardOpenedWhileARunWaitsOnTheDirectorySaysTheServerIsBusy) {
  Listener silent(kDirectory);
  ASSERT_NE(silent.port, 0u);
  ASSERT_NO_FATAL_FAILURE(StartServer("ldap://" + addr_text(kDirectory) + ":" + std::to_string(silent.port)));
  ASSERT_NO_FATAL_FAILURE(OpenConsole());

  // The first wizard's list comes without domains once the directory's
  // time-outs passed; its run then waits there too.
  ASSERT_EQ(OpenFilters({"<Active Directory current domain>", "*", "Everything", true}), NetListFetch::kFetched)
      << read_text(server_home_ + "/vrserver.log");
  EXPECT_TRUE(wizard_->Domains().isEmpty());
  wizard_->Filters()->OnAddFilter();
  wizard_->next();
  ASSERT_EQ(wizard_->currentPage(), wizard_->Finish());
  // The server took the filters (they are in its settings) and runs them.
  ASSERT_TRUE(wait_until([&] { return read_text(server_home_ + "/vrserver.ini").find("Everything") != std::string::npos; },
                         Ms(20000)))
      << read_text(server_home_ + "/vrserver.log");

  // The administrator closes it and opens the wizard again.
  wizard_->reject();
  ASSERT_TRUE(QTest::qWaitFor([&] { return wizard_.isNull(); }, 5000));
  boxes_.shown.clear();
  ASSERT_EQ(OpenFilters({}), NetListFetch::kBusy) << read_text(server_home_ + "/vrserver.log");
  console::CNetBuilderFilters* page = wizard_->Filters();
  ASSERT_EQ(boxes_.shown.size(), 1u);
  EXPECT_EQ(boxes_.shown[0].text.toStdString(), kBusy);
  EXPECT_EQ(page->WaitText()->text().toStdString(), kBusy);
  EXPECT_TRUE(page->WaitText()->isVisible());
  EXPECT_FALSE(page->List()->isVisible());
  EXPECT_FALSE(page->AddButton()->isEnabled());
  EXPECT_FALSE(wizard_->button(QWizard::BackButton)->isEnabled());
  EXPECT_FALSE(wizard_->button(QWizard::CommitButton)->isEnabled());
  EXPECT_TRUE(wizard_->button(QWizard::CancelButton)->isEnabled());

  // The run ends on the directory's time-outs, having placed nothing.
  ASSERT_TRUE(wait_for_text(server_home_ + "/vrserver.log", "network builder request applied",
                            Ms(2 * kDirectoryTimeoutS * 1000) + kClockSlack))
      << read_text(server_home_ + "/vrserver.log");
  EXPECT_EQ(server_->stop(Ms(20000)), 0) << server_->output();
}

// A server whose directory cannot be reached: the run is shown as failed, and
// the filter's group is not made (before, "successfully completed" and an
// empty group).
class DailyWorkNetBuilder : public EmailNetBuilderE2E {};

TEST_F(DailyWorkNetBuilder, ARunWhoseDirectoryCannotBeReachedIsShownAsFailedAndMakesNoGroup) {
  // Nobody listens on the directory's port: every connection is refused.
  ASSERT_NO_FATAL_FAILURE(StartServer("ldap://" + addr_text(kDirectory) + ":9"));
  ASSERT_NO_FATAL_FAILURE(OpenConsole());
  ASSERT_EQ(OpenFilters({"<Active Directory current domain>", "LAB*", "Lab", true}), NetListFetch::kFetched)
      << read_text(server_home_ + "/vrserver.log");
  wizard_->Filters()->OnAddFilter();
  QSignalSpy finished(wizard_.data(), &CNetBuilderWiz::runFinished);
  wizard_->next();
  ASSERT_EQ(wizard_->currentPage(), wizard_->Finish());
  ASSERT_TRUE(finished.wait(static_cast<int>((Ms(2 * kDirectoryTimeoutS * 1000) + kClockSlack).count())))
      << read_text(server_home_ + "/vrserver.log");
  EXPECT_NE(finished.front().front().toInt(), 0) << read_text(server_home_ + "/vrserver.log");
  EXPECT_EQ(wizard_->Finish()->ResultText()->text().toStdString(), kFailed);
  EXPECT_NE(read_text(server_home_ + "/vrserver.log").find("cannot be reached"), std::string::npos)
      << read_text(server_home_ + "/vrserver.log");

  // Finish refetches the lists; the Groups page, refreshed, has no "Lab".
  wizard_->button(QWizard::FinishButton)->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return wizard_.isNull(); }, 5000));
  frame_->ShowPane(console::Pane::kGroups);
  console::CPageGroups* groups = groups_page();
  ASSERT_NE(groups, nullptr);
  groups->Refresh();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !groups->Busy(); }, 30000));
  EXPECT_TRUE(row_names(groups).empty()) << ::testing::PrintToString(row_names(groups));
  EXPECT_EQ(server_->stop(Ms(20000)), 0) << server_->output();
}

}  // namespace
}  // namespace vr::e2e
