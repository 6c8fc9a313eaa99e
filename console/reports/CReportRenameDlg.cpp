// The folder name dialog (see CReportRenameDlg.h).
#include "console/reports/CReportRenameDlg.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "console/reports/report_folders.h"
#include "console/res/text_ids.h"
#include "console/shell/widgets/widget_text.h"

namespace vr::console {

// Asks for a folder name and hands it back through m_name. The name passed in fills the edit box
// and picks the title: empty means create, otherwise rename. OK runs accept(), which replaces
// m_name after FolderNameProblem has found nothing, so after Cancel Name() still returns the name
// passed in.
CReportRenameDlg::CReportRenameDlg(std::string name, MessageBoxFn box, QWidget* parent)
    : QDialog(parent), m_name(std::move(name)), m_box(std::move(box)) {
  setWindowTitle(ResText(m_name.empty() ? kTextCreateFolder : kTextRenameFolderTitle));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("Folder name:"), this));
  m_edit = new QLineEdit(QString::fromStdString(m_name), this);
  // The limit counts UTF-16 units, while accept() checks the UTF-8 text, which can have more
  // bytes.
  m_edit->setMaxLength(64);
  layout->addWidget(m_edit);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &CReportRenameDlg::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &CReportRenameDlg::reject);
  layout->addWidget(buttons);
  m_edit->setFocus();
}

void CReportRenameDlg::accept() {
  const std::string name = m_edit->text().toStdString();
  if (const auto problem = FolderNameProblem(name)) {
    (void)m_box(this, ResText(*problem), ResText(kTextConsoleCaption), MessageIcon::kWarning, QMessageBox::Ok);
    return;
  }
  m_name = name;
  QDialog::accept();
}

}  // namespace vr::console
