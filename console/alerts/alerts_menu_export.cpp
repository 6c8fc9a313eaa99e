// The main window's Export Alerts (see alerts_menu_export.h).
#include "console/alerts/alerts_menu_export.h"

#include <cstdio>
#include <ctime>

#include <QApplication>
#include <QCoreApplication>
#include <QFileDialog>
#include <QPointer>

#include "console/alerts/CPageAlerts.h"
#include "console/alerts/alerts_export.h"
#include "console/res/text_ids.h"
#include "console/shell/core/console_strings.h"
#include "console/shell/pages/page_jobs.h"
#include "console/shell/widgets/widget_text.h"

namespace vr::console {

// The comparison is case-sensitive: "list.HTM" stays as it is, while "list.Html" becomes
// "list.Html.html".
QString AlertExportName(const QString& chosen) {
  for (const char* ending : {".html", ".HTML", ".htm", ".HTM"}) {
    if (chosen.endsWith(QLatin1String(ending))) return chosen;
  }
  return chosen + QStringLiteral(".html");
}

void ExportAlertsList(CPageAlerts* page, ClientsPagesEnv& env, const std::string& path,
                      std::function<void(bool)> done) {
  if (page != nullptr) {
    // The callback is passed on without a move, so it can still be called here when the page does
    // not start the export.
    if (!page->ExportTo(path, false, done)) done(false);
    return;
  }
  // Both strings are read before the job starts and captured by value, so the worker's function
  // does not touch env.
  const std::string server = env.ctx.server_name();
  const std::string temp = env.ctx.temp_folder();
  if (!RunPageJob<int>(
          env, QCoreApplication::instance(), QString(),
          [path, server, temp](std::stop_token) {
            return BuildAlertsHtml(path, {}, server, temp, {}, std::time(nullptr));
          },
          [done](int written) { done(written == 1); })) {
    // A job that did not start must still report, because the menu export restores the cursor only
    // in this callback.
    done(false);
  }
}

void ExportAlertsFromMenu(CPageAlerts* page, ClientsPagesEnv& env, QWidget* parent, const AlertMenuExport& how) {
  const QString chosen = how.choose_path
                             ? how.choose_path(parent)
                             : QFileDialog::getSaveFileName(parent, QString(), QString(), QStringLiteral("HTML (*.html)"));
  if (chosen.isEmpty()) return;
  const QString path = AlertExportName(chosen);
  // Override cursors stack, so this one needs exactly one restore, made first thing in the
  // callback.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // The parent may be destroyed while the export runs; the pointer then turns null and the message
  // is skipped, but the finished hook still runs.
  QPointer<QWidget> owner(parent);
  // The hooks are captured by copy because the callback can run after this function has returned.
  ExportAlertsList(page, env, path.toStdString(), [owner, path, how](bool written) {
    QApplication::restoreOverrideCursor();
    if (owner && written && how.tell) {
      char text[1024];
      std::snprintf(text, sizeof text, LoadResText(kTextAlertsSuccesfullyExported), path.toUtf8().constData());
      how.tell(QString::fromUtf8(text), ResText(kTextConsoleTitle));
    }
    if (how.finished) how.finished(written);
  });
}

}  // namespace vr::console
