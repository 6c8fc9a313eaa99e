// The frame scenarios of the Clients side's pages (the Clients tab's and the
// Alerts tab's): the pages' environment over the window bridge and the main
// frame that builds the scenario's tab view from it, as vrconsole wires them.
// Header-only: the scenarios link vr_console_clients.
#pragma once

#include <QSize>

#include <memory>
#include <utility>

#include "console/clients/alerts_tab.h"
#include "console/clients/clients_tab.h"
#include "console/clients/page_jobs.h"
#include "tests/e2e/harness/console_scenario.h"

namespace vr::e2e {

class ClientsFrameScenario : public ConsoleFrameScenario {
 protected:
  using ConsoleFrameScenario::ConsoleFrameScenario;

  // The frame with the Clients tab view (its rows following the dispatcher's
  // notices through the bridge), questions answered by `box`.
  void OpenClientsFrame(console::MessageBoxFn box, QSize size) {
    MakeEnv(std::move(box));
    env_->rows_link = &bridge_.ClientsPage();
    OpenFrame(
        [this](console::FrameHooks& hooks) {
          hooks.clients_tab = [this](console::CFrameServices* services, QWidget* parent) {
            return console::MakeClientsTab(*env_, services, parent);
          };
        },
        size);
  }
  // The frame with the Alerts tab view, questions answered by `box`.
  void OpenAlertsFrame(console::MessageBoxFn box, QSize size) {
    MakeEnv(std::move(box));
    OpenFrame(
        [this](console::FrameHooks& hooks) {
          hooks.alerts_tab = [this](console::CFrameServices* services, QWidget* parent) {
            return console::MakeAlertsTab(*env_, services, parent);
          };
        },
        size);
  }

  std::unique_ptr<console::ClientsPagesEnv> env_;

 private:
  void MakeEnv(console::MessageBoxFn box) {
    env_ = std::make_unique<console::ClientsPagesEnv>(
        console::ClientsPagesEnv{console_.ctx(), bridge_, bridge_.WaitDialog(), std::move(box), {}, {}, {}});
  }
};

}  // namespace vr::e2e
