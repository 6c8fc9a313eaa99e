// The Network Builder wizard's last page: hands the filters and options to
// the server and shows its result.
#pragma once

#include <QWizardPage>

class QLabel;
class QProgressBar;

namespace vr::console {

class CNetBuilderWiz;

class CNetBuilderWizFinish : public QWizardPage {
  Q_OBJECT

 public:
  explicit CNetBuilderWizFinish(CNetBuilderWiz* sheet);

  void initializePage() override;
  bool isComplete() const override { return m_done; }

  [[nodiscard]] QLabel* ResultText() const { return m_text; }
  [[nodiscard]] bool Done() const { return m_done; }

 private:
  CNetBuilderWiz* m_sheet;
  QLabel* m_text;
  QProgressBar* m_bar;
  bool m_done = false;
};

}  // namespace vr::console
