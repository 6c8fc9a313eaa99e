// The Logs tab view with its pages (see logs_tab.h).
#include "console/app/logs_tab.h"

#include "console/clients/CPageActivityLog.h"

namespace vr::console {

CTabLogs* MakeLogsTab(ClientsPagesEnv& env, CFrameServices* frame, QWidget* parent, const PageMaker& reports) {
  CPropertyViewPage* page0 = reports ? reports() : nullptr;
  auto* log = new CPageActivityLog(env);
  auto* view = new CTabLogs(frame, parent, page0, log);
  if (page0) page0->setParent(view);
  log->setParent(view);
  return view;
}

}  // namespace vr::console
