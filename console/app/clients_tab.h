// The Clients tab view with its built pages: Clients, Groups, Antivirus Status.
#pragma once

#include <QWidget>

#include "console/shell/pages/page_jobs.h"
#include "console/shell/ui/tab_views.h"

namespace vr::console {

class CFrameServices;

// `env` outlives the view.
[[nodiscard]] CTabClients* MakeClientsTab(ClientsPagesEnv& env, CFrameServices* frame, QWidget* parent = nullptr);

}  // namespace vr::console
