// The result-retention dialog (see CRspSettingsDlg.h).
#include "console/reports/CRspSettingsDlg.h"

#include <ctime>

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTabWidget>
#include <QVBoxLayout>

#include "common/ini/ini_tree.h"
#include "console/res/text_ids.h"
#include "console/shell/core/console_context.h"
#include "console/shell/core/console_strings.h"
#include "console/reports/retention_orders.h"
#include "console/shell/core/result_files.h"

namespace vr::console {

// Lets the user edit how long response files and alerts are kept, saves the choice in the
// console's settings and clears old local result files. StartRetentionSettings() is the whole
// path: a worker loads the server's values, the GUI thread runs the dialog, and another worker
// saves what was chosen. The values passed in supply the day counts and the server switch, while
// the local-delete switch is read from the console's ini under ini_mutex, or is true when there is
// no ini. Work on the server and on files stays off the GUI thread.
CRspSettingsDlg::CRspSettingsDlg(ConsoleContext& ctx, const RetentionValues& values, QWidget* parent)
    : QDialog(parent), m_ctx(ctx), m_values(values) {
  setWindowTitle(QStringLiteral("Settings"));
  {
    std::lock_guard<std::mutex> lock(ctx.ini_mutex);
    m_values.local_delete = ctx.ini ? LocalDeleteSetting(*ctx.ini) : true;
  }
  ctx.log().log_stamped("18iul - rsp days: %d, alert days: %d", m_values.days, m_values.alert_days);

  auto* tabs = new QTabWidget(this);
  auto* page = new QWidget(tabs);
  tabs->addTab(page, QString::fromStdString(LoadResCString(kTextGeneral)));
  // Deletion counts as active only with the switch on and a positive count: switch on with 0 days
  // shows the second sentence.
  const QString now = m_values.server_deletes && m_values.days > 0
                          ? QStringLiteral("The server is currently set to delete task response files older than "
                                           "%1 day(s).")
                                .arg(m_values.days)
                          : QStringLiteral("The server currently deletes no task response files.");
  m_explanation = new QLabel(
      now + QStringLiteral("\n\nYou can change this setting below. An entry of 0 means that no files will be deleted."),
      page);
  m_explanation->setWordWrap(true);
  m_days = new QLineEdit(QString::number(m_values.days), page);
  m_days->setMaximumWidth(60);
  m_serverDeletes = new QCheckBox(QStringLiteral("delete task response files."), page);
  m_serverDeletes->setChecked(m_values.server_deletes);
  m_localDelete = new QCheckBox(QStringLiteral("Also delete this console's copies of older response files."), page);
  m_localDelete->setChecked(m_values.local_delete);
  m_alertDays = new QLineEdit(QString::number(m_values.alert_days), page);
  m_alertDays->setMaximumWidth(60);

  auto* grid = new QGridLayout;
  grid->addWidget(new QLabel(QStringLiteral("Erase response files older than"), page), 0, 0);
  grid->addWidget(m_days, 0, 1);
  grid->addWidget(new QLabel(QStringLiteral("day(s)."), page), 0, 2);
  grid->addWidget(m_serverDeletes, 1, 0, 1, 3);
  grid->addWidget(m_localDelete, 2, 0, 1, 3);
  grid->addWidget(new QLabel(QStringLiteral("Delete alerts older than"), page), 3, 0);
  grid->addWidget(m_alertDays, 3, 1);
  grid->addWidget(new QLabel(QStringLiteral("day(s)."), page), 3, 2);
  grid->setColumnStretch(3, 1);
  auto* page_layout = new QVBoxLayout(page);
  page_layout->addWidget(m_explanation);
  page_layout->addLayout(grid);
  page_layout->addStretch();

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &CRspSettingsDlg::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &CRspSettingsDlg::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tabs);
  layout->addWidget(buttons);
  setMinimumWidth(460);
}

void CRspSettingsDlg::accept() {
  // Both counts are checked before anything is saved or deleted.
  const auto decided = DecideRetention(m_days->text().toStdString(), m_alertDays->text().toStdString(),
                                       m_serverDeletes->isChecked(), m_localDelete->isChecked());
  // Returning here keeps the dialog open with the typed values, and m_values still holds the
  // earlier ones.
  if (!decided) {
    (void)m_box(this, QString::fromStdString(LoadResCString(kTextInvalidDaysNumberEnterValid)),
                QString::fromStdString(LoadResCString(kTextConsoleCaption)), MessageIcon::kWarning, QMessageBox::Ok);
    return;
  }
  // Replaced as a whole after both counts have passed, so Values() does not mix old and new
  // entries.
  m_values = *decided;
  m_cleanDays = 0;
  if (m_ctx.ini) {
    // The mutex is handed over rather than locked here; a std::mutex must not be locked twice by
    // the same thread.
    const auto clean = SaveRetentionSettings(*m_ctx.ini, m_ctx.ini_mutex, m_values);
    if (!clean) m_ctx.log().log_stamped("CONSOLE: the result retention could not be saved in vrconsole.ini");
    // A failed save counts as 0 days, so no local files are deleted on the strength of a setting
    // that was not stored. The dialog still closes as accepted and its caller gets the new values.
    m_cleanDays = clean.value_or(0);
  }
  m_ctx.log().log_stamped("18iul - dialog close, rsp days: %d, alert days: %d", m_values.days, m_values.alert_days);
  if (m_cleanDays > 0) {
    // The dialog may be destroyed before the worker runs, so the task captures the context pointer
    // and a copy of the day count, not `this`.
    ConsoleContext* ctx = &m_ctx;
    const int32_t days = m_cleanDays;
    (void)ctx->workers().start("DeleteOldResultFiles", [ctx, days](std::stop_token) {
      const int removed = DeleteOldResultFiles(ctx->results_folder(), 1, days, std::time(nullptr));
      if (removed > 0) ctx->log().log_stamped("CONSOLE: %d old result files deleted", removed);
    });
  }
  QDialog::accept();
}

// Writes to `values` only after OK; on Cancel the caller's copy is unchanged and the result is
// false.
bool RunRetentionDialog(ConsoleContext& ctx, QWidget* parent, RetentionValues& values) {
  CRspSettingsDlg dialog(ctx, values, parent);
  if (dialog.exec() != QDialog::Accepted) return false;
  values = dialog.Values();
  return true;
}

void StartRetentionSettings(ConsoleContext& ctx, ConsoleUi& ui, QWidget* parent,
                            std::function<void(const QString& text, const QString& caption)> tell_error) {
  // Becomes null if the parent widget is destroyed while the server is being asked.
  QPointer<QWidget> owner(parent);
  // Copied into each task below, because this function returns before they run. The context is
  // captured by reference and must outlive them.
  const RetentionOrders orders(ctx, ui);
  // The two questions to the server run on a worker; the dialog on the GUI thread.
  (void)ctx.workers().start("RetentionSettings", [&ctx, owner, orders, tell_error](std::stop_token) {
    const std::optional<RetentionValues> loaded = orders.Load();
    // Posts the lambda to the application object's thread, the GUI thread, where widgets may be
    // created. The call is queued, so the worker does not wait for the dialog to close.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [&ctx, owner, orders, tell_error, loaded] {
          // Also ends here when the parent passed in was null: neither the error nor the dialog
          // appears.
          if (!owner) return;
          if (!loaded) {
            tell_error(QString::fromStdString(LoadResCString(kTextErrorRetrievingServerSettingsCheck)),
                       QString::fromStdString(LoadResCString(kTextConsoleCaption)));
            return;
          }
          // The loaded values are kept beside the edited copy because Save() takes both.
          const RetentionValues before = *loaded;
          RetentionValues chosen = before;
          // Blocks in the dialog's own event loop; after Cancel no save task is started and the
          // server's settings stay as they were.
          if (!RunRetentionDialog(ctx, owner, chosen)) return;
          (void)ctx.workers().start("RetentionSave",
                                    [orders, before, chosen](std::stop_token) { orders.Save(before, chosen); });
        },
        Qt::QueuedConnection);
  });
}

}  // namespace vr::console
