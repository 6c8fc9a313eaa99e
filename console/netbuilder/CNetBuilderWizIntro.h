// The Network Builder wizard's welcome page.
#pragma once

#include <QWizardPage>

namespace vr::console {

class CNetBuilderWizIntro : public QWizardPage {
  Q_OBJECT
 public:
  explicit CNetBuilderWizIntro(QWidget* parent = nullptr);
};

}  // namespace vr::console
