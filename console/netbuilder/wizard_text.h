// What the Network Builder wizard's pages share: the wizard's caption and
// their word-wrapped labels.
#pragma once

#include <cstdint>

#include <QString>

class QLabel;
class QWidget;

namespace vr::console {

// A label of `parent` showing `text` word-wrapped.
QLabel* WrappedLabel(const QString& text, QWidget* parent);

}  // namespace vr::console
