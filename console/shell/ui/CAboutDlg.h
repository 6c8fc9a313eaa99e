// The About box: the program's name and version ("Version %d.%d.%d" of the
// build), the legal notice, and links to the maker's web site, web store,
// support and sales addresses.
#pragma once

#include <QDialog>

class QLabel;

namespace vr::console {

class CWebLink;

// The version text of a "major.minor.patch" version.
QString VersionText(const QString& version);

class CAboutDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CAboutDlg(QWidget* parent = nullptr);
  QLabel* VersionLabel() const { return m_version; }
  QList<CWebLink*> Links() const { return m_links; }
  QLabel* LegalLabel() const { return m_legal; }

 private:
  QLabel* m_version;
  QLabel* m_legal;
  QList<CWebLink*> m_links;
};

}  // namespace vr::console
