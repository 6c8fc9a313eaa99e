// The main window's Export Alerts (its menu command 33047), run by the Alerts
// feature: the path asked for, the Alerts page's rows written there as HTML
// (their alert files fetched from the server on a worker first; without the
// page, a page without alerts) and where it went told. The window only calls
// its hook.
#pragma once

#include <functional>
#include <string>

#include <QString>

class QWidget;

namespace vr::console {

class CPageAlerts;
struct ClientsPagesEnv;

// The name an alert export is written to: ".html" added unless the chosen
// name ends in ".html", ".HTML", ".htm" or ".HTM".
QString AlertExportName(const QString& chosen);

// Writes the rows of `page` (null: a page without alerts) as HTML to `path`;
// `done` gets, on the GUI thread, whether the page was written.
void ExportAlertsList(CPageAlerts* page, ClientsPagesEnv& env, const std::string& path,
                      std::function<void(bool)> done);

struct AlertMenuExport {
  // The save dialog over its parent; empty when cancelled (unset: the file
  // dialog of HTML files).
  std::function<QString(QWidget* parent)> choose_path;
  // Where the list was written (text 940 with the path, caption 57344).
  std::function<void(const QString& text, const QString& caption)> tell;
  // Whether it was written, once the export ended (not after a cancel).
  std::function<void(bool written)> finished;
};

// Asks for the path (a cancel does nothing), writes the list to
// AlertExportName of it under the wait cursor and tells where it went once it
// was written (nothing is told when it was not, or when `parent` went).
void ExportAlertsFromMenu(CPageAlerts* page, ClientsPagesEnv& env, QWidget* parent, const AlertMenuExport& how);

}  // namespace vr::console
