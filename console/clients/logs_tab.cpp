// The Logs tab view with its pages (see logs_tab.h).
#include "console/clients/logs_tab.h"

namespace vr::console {

CTabLogs* MakeLogsTab(ClientsPagesEnv& env, CFrameServices* frame, QWidget* parent, const PageMaker& reports) {
  (void)env;
  CPropertyViewPage* page0 = reports ? reports() : nullptr;
  auto* view = new CTabLogs(frame, parent, page0, nullptr);
  if (page0) page0->setParent(view);
  return view;
}

}  // namespace vr::console
