// The Network Builder wizard's shared labels (see wizard_text.h).
#include "console/netbuilder/wizard_text.h"

#include <QLabel>

namespace vr::console {

QLabel* WrappedLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  return label;
}

}  // namespace vr::console
