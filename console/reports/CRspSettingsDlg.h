// The "Settings" dialog of result retention (command 33008): how many days
// the server keeps task response files and alert files, whether the server
// deletes response files at all, and whether the console deletes its own old
// copies. OK checks both day counts before anything is saved; the console's
// choices go to [RSP] of vrconsole.ini under the context's ini mutex, and the
// clean-up of old local results runs on a worker after the dialog closed.
#pragma once

#include <functional>
#include <optional>

#include <QDialog>
#include <QString>

#include "console/reports/retention_rules.h"
#include "console/shell/widgets/widget_messages.h"

class QCheckBox;
class QLabel;
class QLineEdit;

namespace vr::console {

class ConsoleContext;
class ConsoleUi;

class CRspSettingsDlg : public QDialog {
  Q_OBJECT

 public:
  // `values`: the server's settings; local deletion is read from [RSP] Delete.
  CRspSettingsDlg(ConsoleContext& ctx, const RetentionValues& values, QWidget* parent = nullptr);

  void SetMessageBox(MessageBoxFn box) { m_box = std::move(box); }
  // After OK: the values chosen.
  const RetentionValues& Values() const { return m_values; }
  // After OK: the days the local clean-up ran with (0: none ran).
  int32_t CleanDays() const { return m_cleanDays; }

  QLineEdit* DaysEdit() const { return m_days; }
  QLineEdit* AlertDaysEdit() const { return m_alertDays; }
  QCheckBox* ServerDeletes() const { return m_serverDeletes; }
  QCheckBox* LocalDelete() const { return m_localDelete; }
  QLabel* Explanation() const { return m_explanation; }

 public slots:
  void accept() override;

 private:
  ConsoleContext& m_ctx;
  RetentionValues m_values;
  int32_t m_cleanDays = 0;
  MessageBoxFn m_box = DefaultMessageBox();
  QLabel* m_explanation = nullptr;
  QLineEdit* m_days = nullptr;
  QLineEdit* m_alertDays = nullptr;
  QCheckBox* m_serverDeletes = nullptr;
  QCheckBox* m_localDelete = nullptr;
};

// The dialog on the server's values, modally; false on Cancel, else the
// values chosen.
bool RunRetentionDialog(ConsoleContext& ctx, QWidget* parent, RetentionValues& values);

// The main window's 33008 (FrameHooks::retention_settings): the server's
// values asked for on a worker (RetentionOrders), the dialog on them, the
// choice sent on a worker. `tell_error` shows why nothing could be set (the
// server did not answer). The dialog and `tell_error` run on the GUI thread,
// only while `parent` lives.
void StartRetentionSettings(ConsoleContext& ctx, ConsoleUi& ui, QWidget* parent,
                            std::function<void(const QString& text, const QString& caption)> tell_error);

}  // namespace vr::console
