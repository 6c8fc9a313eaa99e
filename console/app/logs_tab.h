// The Logs tab view with its pages: the Reports page made by the reports
// library (through a maker, so that this folder does not depend on it) and
// the Activity Log page.
#pragma once

#include <functional>

#include <QWidget>

#include "console/shell/pages/page_jobs.h"
#include "console/shell/ui/tab_views.h"

namespace vr::console {

class CFrameServices;

// Makes a page of another library for the view; null: the titled empty page.
using PageMaker = std::function<CPropertyViewPage*()>;

// `env` outlives the view; `reports` makes page 0 (unset or null: the titled
// empty page).
[[nodiscard]] CTabLogs* MakeLogsTab(ClientsPagesEnv& env, CFrameServices* frame, QWidget* parent = nullptr,
                                    const PageMaker& reports = {});

}  // namespace vr::console
