// The frame scenarios of the Clients side's pages (the Clients tab's and the
// Alerts tab's): the pages' environment over the window bridge and the main
// frame that builds the scenario's tab views from it, as vrconsole wires them.
// Header-only: the scenarios link vr_console_clients.
#pragma once

#include <QSize>
#include <QTest>

#include <algorithm>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "console/shell/pages/CClientsPageBase.h"
#include "console/clients/CPageClients.h"
#include "console/shell/pages/CTreeListWnd.h"
#include "console/app/alerts_tab.h"
#include "console/app/clients_tab.h"
#include "console/shell/pages/page_jobs.h"
#include "tests/e2e/harness/console_scenario.h"

namespace vr::e2e {

class ClientsFrameScenario : public ConsoleFrameScenario {
 protected:
  using ConsoleFrameScenario::ConsoleFrameScenario;

  // The frame with the Clients tab view (its rows following the dispatcher's
  // notices through the bridge), questions answered by `box`.
  void OpenClientsFrame(console::MessageBoxFn box, QSize size) { OpenTabs(true, false, std::move(box), size); }
  // The frame with the Alerts tab view, questions answered by `box`.
  void OpenAlertsFrame(console::MessageBoxFn box, QSize size) { OpenTabs(false, true, std::move(box), size); }
  // The frame with both.
  void OpenClientsAndAlertsFrame(console::MessageBoxFn box, QSize size) {
    OpenTabs(true, true, std::move(box), size);
  }

  // The first column of a Clients tab page's top-level rows, in their order.
  static std::vector<std::string> row_names(console::CClientsPageBase* page) {
    std::vector<std::string> out;
    console::TreeListModel* m = page->Tree()->Model();
    for (int i = 0; i < m->TopLevelCount(); ++i) out.push_back(m->CellText(m->TopLevel(i), 0).toStdString());
    return out;
  }
  // Whether the Clients page (page 0 of the Clients tab view, shown first
  // when another view is shown), refreshed until it does within `limit`,
  // lists exactly the machines `names`; what it listed last in `*listed`,
  // sorted.
  bool ClientsPageLists(std::vector<std::string> names, Ms limit, std::vector<std::string>* listed) {
    std::sort(names.begin(), names.end());
    if (shown_page<console::CPageClients>(0) == nullptr) frame_->ActivateTabView(0);
    auto* page = shown_page<console::CPageClients>(0);
    if (page == nullptr) return false;
    return wait_until(
        [&] {
          page->OnRefresh();
          if (!wait_gui([page] { return !page->Busy(); }, 30000)) return false;
          *listed = row_names(page);
          std::sort(listed->begin(), listed->end());
          return *listed == names;
        },
        limit);
  }

  // The console's machine's agent, named "DESK-<address>", and agents of the
  // server on `addrs`, named "LAB-<address>"; true once each has registered
  // (stored its machine id) within `limit`. Their names in agent_names_.
  [[nodiscard]] bool StartRegisteredAgents(std::span<const uint32_t> addrs, Ms limit) {
    if (!console_.StartAgent("DESK-")) return false;
    agent_names_ = {"DESK-" + addr_text(console_.addr())};
    for (uint32_t a : addrs) agent_names_.push_back("LAB-" + addr_text(a));
    const uint32_t desk[] = {console_.addr()};
    return start_registered_agents(tmp_, addrs, console_.server(), "LAB-", limit, &agents_).size() == addrs.size() &&
           wait_for_agent_ids(tmp_, desk, limit).size() == 1;
  }

  std::unique_ptr<console::ClientsPagesEnv> env_;
  std::vector<std::unique_ptr<Process>> agents_;
  std::vector<std::string> agent_names_;

 private:
  void OpenTabs(bool clients, bool alerts, console::MessageBoxFn box, QSize size) {
    env_ = std::make_unique<console::ClientsPagesEnv>(
        console::ClientsPagesEnv{console_.ctx(), bridge_, bridge_.WaitDialog(), std::move(box), {}, {}, {}});
    if (clients) env_->rows_link = &bridge_.ClientsPage();
    OpenFrame(
        [this, clients, alerts](console::FrameHooks& hooks) {
          if (clients) {
            hooks.clients_tab = [this](console::CFrameServices* services, QWidget* parent) {
              return console::MakeClientsTab(*env_, services, parent);
            };
          }
          if (alerts) {
            hooks.alerts_tab = [this](console::CFrameServices* services, QWidget* parent) {
              return console::MakeAlertsTab(*env_, services, parent);
            };
          }
        },
        size);
  }
};

}  // namespace vr::e2e
