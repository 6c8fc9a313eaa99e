/*
 * Two small dialogs. In the connect dialog, accept checks the server and stores it, so Server() is
 * empty until OK has succeeded, while Password() reads the edit field whenever it is called. The
 * suspended dialog has no buttons of its own and shows a fixed message above a waiting text that
 * can be replaced while it is open.
 */
#include "console/shell/ui/ConnectServerDlg.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "console/res/text_ids.h"
#include "console/shell/widgets/widget_text.h"

namespace vr::console {

ConnectServerDlg::ConnectServerDlg(const std::vector<std::string>& servers, const std::string& last,
                                   QWidget* parent)
    : QDialog(parent) {
  setWindowTitle(QStringLiteral("Connect to Vestrel Duridovada Server"));
  setObjectName(QStringLiteral("145"));
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  m_combo = new QComboBox(this);
  m_combo->setObjectName(QStringLiteral("1000"));
  m_combo->setEditable(true);
  // Enter does not add typed text to the list; accept reads it from the edit line.
  m_combo->setInsertPolicy(QComboBox::NoInsert);
  m_combo->setMinimumWidth(240);
  for (const std::string& s : servers) m_combo->addItem(QString::fromStdString(s));
  const QString preselect = QString::fromStdString(last);
  if (!preselect.isEmpty()) {
    // This match ignores case, so a last server that differs from an entry only in case selects
    // that entry and is not added again.
    int index = m_combo->findText(preselect, Qt::MatchFixedString);
    if (index < 0) {
      m_combo->addItem(preselect);
      index = m_combo->count() - 1;
    }
    m_combo->setCurrentIndex(index);
  }
  m_password = new QLineEdit(this);
  m_password->setObjectName(QStringLiteral("1003"));
  m_password->setEchoMode(QLineEdit::Password);
  m_password->setMaxLength(kMaxPassword);
  form->addRow(QStringLiteral("Server Name/IP:"), m_combo);
  form->addRow(QStringLiteral("Password:"), m_password);
  layout->addLayout(form);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &ConnectServerDlg::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &ConnectServerDlg::reject);
  layout->addWidget(buttons);
  // The server is filled in already, so typing can start at the password.
  if (!preselect.isEmpty()) m_password->setFocus();
}

// The limit counts UTF-16 units; the UTF-8 string returned can be longer than 32 bytes.
std::string ConnectServerDlg::Password() const { return m_password->text().left(kMaxPassword).toStdString(); }

void ConnectServerDlg::accept() {
  const QString server = m_combo->currentText().trimmed();
  // Spaces alone count as empty after the trim. Returning without QDialog::accept keeps the dialog
  // open.
  if (server.isEmpty()) {
    m_box(this, ResText(kTextEnterSelectServerConnect), ResText(kTextConsoleCaption), MessageIcon::kError,
          QMessageBox::Ok);
    m_combo->setFocus();
    return;
  }
  m_server = server.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0 ? std::string("127.0.0.1")
                                                                                     : server.toStdString();
  // Called after m_server is set, because it emits accepted and finished, and their slots may read
  // Server().
  QDialog::accept();
}

CSuspendedConsole::CSuspendedConsole(const QString& text, const QString& waiting, QWidget* parent)
    : QDialog(parent) {
  setWindowTitle(ResText(kTextConsoleTitle));
  setObjectName(QStringLiteral("930"));
  auto* layout = new QVBoxLayout(this);
  auto* message = new QLabel(text, this);
  message->setObjectName(QStringLiteral("1299"));
  message->setWordWrap(true);
  layout->addWidget(message);
  m_waiting = new QLabel(waiting, this);
  m_waiting->setObjectName(QStringLiteral("1264"));
  m_waiting->setWordWrap(true);
  layout->addWidget(m_waiting);
  setMinimumWidth(380);
}

void CSuspendedConsole::SetWaitingText(const QString& waiting) { m_waiting->setText(waiting); }

QString CSuspendedConsole::WaitingText() const { return m_waiting->text(); }

}  // namespace vr::console
