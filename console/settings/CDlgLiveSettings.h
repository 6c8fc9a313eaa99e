// CDlgLiveSettings ("PulseUpdate Server Settings", dialog 946): the product's
// update settings in the task-settings tree, and whether the managed clients
// take them as well. The tree edits a copy of the settings file with one item
// per setting (update_settings_logic.h); OK writes the edited values back into
// [Settings] of the file and saves it under a new name of its own in the same
// folder (SentPath), which the caller sends: the server fetches that file
// later, and the next load of the settings replaces the fetched one.
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <string>

#include <QDialog>

#include "console/settings/dialog_boxes.h"

class QCheckBox;

namespace vr::console {

class CTaskSettingsTree;

class CDlgLiveSettings : public QDialog {
  Q_OBJECT

 public:
  CDlgLiveSettings(const std::string& settings_path, BoxAnswerHook hook, QWidget* parent = nullptr);
  ~CDlgLiveSettings() override;

  // 1 when the settings go to the managed clients as well (box 1110).
  uint32_t ApplyToClients() const { return m_apply; }
  // The edited settings file to send (after OK).
  const std::string& SentPath() const { return m_sent; }
  bool Loaded() const { return m_loaded; }
  CTaskSettingsTree* Tree() const { return m_tree; }
  QCheckBox* ClientsBox() const { return m_clients; }

 public slots:
  void accept() override;
  void reject() override;

 private:
  std::string m_path;
  std::string m_copy;
  std::string m_sent;
  BoxAnswerHook m_hook;
  CTaskSettingsTree* m_tree = nullptr;
  QCheckBox* m_clients = nullptr;
  uint32_t m_apply = 0;
  bool m_loaded = false;
};

}  // namespace vr::console
