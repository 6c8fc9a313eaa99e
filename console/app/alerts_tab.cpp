// The Alerts tab view with its pages (see alerts_tab.h).
#include "console/app/alerts_tab.h"

#include <ctime>

#include "console/alerts/CPageAlerts.h"
#include "console/settings/CPageEmailSettings.h"
#include "console/alerts/alerts_export.h"

namespace vr::console {

CTabAlerts* MakeAlertsTab(ClientsPagesEnv& env, CFrameServices* frame, QWidget* parent) {
  auto* alerts = new CPageAlerts(env);
  auto* email = new CPageEmailSettings(env);
  auto* view = new CTabAlerts(frame, parent, alerts, email);
  alerts->setParent(view);
  email->setParent(view);
  return view;
}

void ExportAlertsList(CTabAlerts* view, ClientsPagesEnv& env, const std::string& path,
                      std::function<void(bool)> done) {
  auto* page = view ? qobject_cast<CPageAlerts*>(view->PageAlerts()) : nullptr;
  if (page != nullptr) {
    if (!page->ExportTo(path, false, done)) done(false);
    return;
  }
  const std::string server = env.ctx.server_name();
  const std::string temp = env.ctx.temp_folder();
  if (!RunPageJob<int>(
          env, QCoreApplication::instance(), QString(),
          [path, server, temp](std::stop_token) {
            return BuildAlertsHtml(path, {}, server, temp, {}, std::time(nullptr));
          },
          [done](int written) { done(written == 1); })) {
    done(false);
  }
}

}  // namespace vr::console
