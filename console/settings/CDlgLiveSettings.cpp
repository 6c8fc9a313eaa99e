// The update settings editor (see CDlgLiveSettings.h).
#include "console/settings/CDlgLiveSettings.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QVBoxLayout>

#include "common/base/file_util.h"
#include "common/ini/ini_tree.h"
#include "console/settings/update_settings_logic.h"
#include "console/shell/task_tree/CTaskSettingsTree.h"
#include "console/shell/task_tree/task_item_images.h"

namespace vr::console {

// Edits update settings through a temporary copy laid out for the settings tree. The constructor
// reads the settings file, writes the copy beside it and loads that into the tree. OK saves the
// tree to the copy, merges the copy into a fresh read of the settings and stores the result under
// a unique name. The destructor removes the copy, while the file to send stays on disk.
CDlgLiveSettings::CDlgLiveSettings(const std::string& settings_path, BoxAnswerHook hook, QWidget* parent)
    : QDialog(parent), m_path(settings_path), m_copy(settings_path + ".items"), m_hook(std::move(hook)) {
  setWindowTitle(QStringLiteral("PulseUpdate Server Settings"));
  m_tree = new CTaskSettingsTree(this);
  m_tree->setObjectName(QStringLiteral("tree1291"));
  m_clients = new QCheckBox(QStringLiteral("Apply these settings on the managed clients as well"), this);
  auto* icon = new QLabel(this);
  icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(16, 16));
  auto* row = new QHBoxLayout;
  row->addWidget(icon);
  row->addWidget(m_clients, 1);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &CDlgLiveSettings::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &CDlgLiveSettings::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_tree, 1);
  layout->addLayout(row);
  layout->addWidget(buttons);
  resize(460, 380);

  const auto file = IniTreeDb::Load(m_path);
  // The steps depend on each other and stop at the first failure: the tree loads the copy only
  // once it has been written in full.
  m_loaded = file && write_file_atomic(m_copy, UpdateSettingsTreeText(*file)) &&
             m_tree->Load(QString::fromStdString(m_copy), kTaskItemImagesId);
  if (!m_loaded) {
    AskOver(this, m_hook, QStringLiteral("Error loading file. Please close this window and try again."),
            QMessageBox::Critical);
  }
}

CDlgLiveSettings::~CDlgLiveSettings() {
  std::error_code ec;
  std::filesystem::remove(m_copy, ec);
}

void CDlgLiveSettings::accept() {
  // With nothing loaded, OK acts as Cancel, so no file is made from an empty tree.
  if (!m_loaded) {
    reject();
    return;
  }
  const bool saved = m_tree->Save() == 0;
  m_tree->Close();
  const auto copy = saved ? IniTreeDb::Load(m_copy) : nullptr;
  // The settings are read again as the base for the merge, since the copy holds only the tree's
  // form of them.
  auto file = IniTreeDb::Load(m_path);
  if (file) {
    // A new name for each change, so a later load never replaces a file the server has yet to fetch.
    std::string name = m_path + "-sent-XXXXXX";
    // mkstemp creates the file and writes its unique ending over the six X characters in name, so
    // the final path is known only after this call.
    const int fd = ::mkstemp(name.data());
    if (fd >= 0) {
      (void)::close(fd);
      m_sent = name;
      file = IniTreeDb::FromText(m_sent, file->Text());
    } else {
      file.reset();
    }
  }
  // A null copy also stands for a failed tree save.
  if (!copy || !file || !ApplyUpdateSettingsTree(*copy, *file) || file->Save() != 0) {
    AskOver(this, m_hook, QStringLiteral("Error loading file. Please close this window and try again."),
            QMessageBox::Critical);
    // The tree is closed already, so the base version is called.
    QDialog::reject();
    return;
  }
  m_apply = m_clients->isChecked() ? 1 : 0;
  QDialog::accept();
}

void CDlgLiveSettings::reject() {
  m_tree->Close();
  QDialog::reject();
}

}  // namespace vr::console
