// The Alerts tab view with its pages (see alerts_tab.h).
#include "console/app/alerts_tab.h"

#include "console/alerts/CPageAlerts.h"
#include "console/settings/CPageEmailSettings.h"

namespace vr::console {

// Builds both pages first because the view's constructor takes them, then makes the view their Qt
// parent, so that deleting the view deletes them; the lookup casts the page back, or gives null.
CTabAlerts* MakeAlertsTab(ClientsPagesEnv& env, CFrameServices* frame, QWidget* parent) {
  auto* alerts = new CPageAlerts(env);
  auto* email = new CPageEmailSettings(env);
  auto* view = new CTabAlerts(frame, parent, alerts, email);
  alerts->setParent(view);
  email->setParent(view);
  return view;
}

CPageAlerts* AlertsPageOf(CTabAlerts* view) {
  return view ? qobject_cast<CPageAlerts*>(view->PageAlerts()) : nullptr;
}

}  // namespace vr::console
