// "Add filter" / "Edit filter" of the Network Builder: a domain, a filter string
// (a pattern with "*" and "?") and the group the found machines go to.
#pragma once

#include <QDialog>
#include <QStringList>

#include "console/shell/widgets/widget_messages.h"

class QComboBox;
class QLineEdit;
class QPushButton;

namespace vr::console {

class CNetAddFilter : public QDialog {
  Q_OBJECT

 public:
  // `domains` and `groups`: the choices of the two lists. With `edit`, the
  // values given are the filter's present ones and are preselected.
  CNetAddFilter(const QStringList& domains, const QStringList& groups, bool edit, const QString& domain,
                const QString& filter, const QString& group, QWidget* parent = nullptr);

  void SetMessageBox(MessageBoxFn box) { m_box = std::move(box); }
  [[nodiscard]] QString Domain() const;
  [[nodiscard]] QString Filter() const;
  [[nodiscard]] QString Group() const;
  QComboBox* DomainBox() const { return m_domain; }
  QLineEdit* FilterEdit() const { return m_filter; }
  QComboBox* GroupBox() const { return m_group; }
  QPushButton* OkButton() const { return m_ok; }

 public slots:
  void accept() override;

 private:
  void UpdateOk();

  MessageBoxFn m_box = DefaultMessageBox();
  QComboBox* m_domain;
  QLineEdit* m_filter;
  QComboBox* m_group;
  QPushButton* m_ok = nullptr;
};

}  // namespace vr::console
