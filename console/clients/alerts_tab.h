// The Alerts tab view with the built Alerts page (the e-mail settings page
// stays an empty page until it is built).
#pragma once

#include <QWidget>

#include "console/clients/page_jobs.h"
#include "console/shell/ui/tab_views.h"

namespace vr::console {

class CFrameServices;

// `env` outlives the view.
[[nodiscard]] CTabAlerts* MakeAlertsTab(ClientsPagesEnv& env, CFrameServices* frame, QWidget* parent = nullptr);

}  // namespace vr::console
