// The Alerts tab view with its built pages: Alerts and Email Settings.
#pragma once

#include <functional>
#include <string>

#include <QCoreApplication>
#include <QWidget>

#include "console/shell/pages/page_jobs.h"
#include "console/shell/ui/tab_views.h"

namespace vr::console {

class CFrameServices;

// `env` outlives the view.
[[nodiscard]] CTabAlerts* MakeAlertsTab(ClientsPagesEnv& env, CFrameServices* frame, QWidget* parent = nullptr);

// The frame's export of the alert list (its hook export_alerts_html): the
// Alerts page of `view` writes its rows; without that page (another view is
// shown) the page is written without alerts. `done` gets, on the GUI thread,
// whether the page was written.
void ExportAlertsList(CTabAlerts* view, ClientsPagesEnv& env, const std::string& path,
                      std::function<void(bool)> done);

}  // namespace vr::console
