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
class CPageAlerts;

// `env` outlives the view.
[[nodiscard]] CTabAlerts* MakeAlertsTab(ClientsPagesEnv& env, CFrameServices* frame, QWidget* parent = nullptr);

// The Alerts page of `view`; null without one (the view not built yet).
[[nodiscard]] CPageAlerts* AlertsPageOf(CTabAlerts* view);

}  // namespace vr::console
