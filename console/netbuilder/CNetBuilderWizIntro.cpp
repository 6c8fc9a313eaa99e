// The Network Builder wizard's welcome page (see CNetBuilderWizIntro.h).
#include "console/netbuilder/CNetBuilderWizIntro.h"

#include <QFont>
#include <QLabel>
#include <QVBoxLayout>

#include "console/netbuilder/wizard_text.h"

namespace vr::console {

// Builds the whole page once, top to bottom; nothing here changes later, and no title is set, so
// the text stands alone.
CNetBuilderWizIntro::CNetBuilderWizIntro(QWidget* parent) : QWizardPage(parent) {
  // No header: the welcome text is the page's title.
  auto* layout = new QVBoxLayout(this);
  auto* welcome = WrappedLabel(QStringLiteral("Welcome to the Network Builder Wizard"), this);
  QFont font(QStringLiteral("Verdana"));
  font.setPointSize(12);
  font.setBold(true);
  welcome->setFont(font);
  layout->addWidget(welcome);
  layout->addSpacing(12);
  // Each paragraph becomes its own wrapped label, so the layout spaces them and each one reflows
  // with the page width.
  for (const char* text :
       {"This Wizard will help you join your network computers into groups. Grouped computers can be "
        "administrated as one.",
        "The Wizard will ask you to select one or more domains from which new groups will be created, based on "
        "rules you will be asked to configure later on.",
        "To continue, click Next."}) {
    layout->addWidget(WrappedLabel(QString::fromUtf8(text), this));
  }
  // The stretch takes the spare height and keeps the text at the top when the wizard grows.
  layout->addStretch(1);
}

}  // namespace vr::console
