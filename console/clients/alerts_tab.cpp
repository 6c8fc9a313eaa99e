// The Alerts tab view with its pages (see alerts_tab.h).
#include "console/clients/alerts_tab.h"

#include "console/clients/CPageAlerts.h"

namespace vr::console {

CTabAlerts* MakeAlertsTab(ClientsPagesEnv& env, CFrameServices* frame, QWidget* parent) {
  auto* alerts = new CPageAlerts(env);
  auto* view = new CTabAlerts(frame, parent, alerts, nullptr);
  alerts->setParent(view);
  return view;
}

}  // namespace vr::console
