// Message boxes of the shared dialogs. Every dialog shows its messages through
// a MessageBoxFn, which the owner may replace (the default opens a QMessageBox);
// tests replace it to see what would be shown without a modal loop.
#pragma once

#include <functional>

#include <QMessageBox>
#include <QString>

#include "console/shell/widgets/dialog_rules.h"

namespace vr::console {

// Returns the button pressed (QMessageBox::Ok, Yes, No, ...).
using MessageBoxFn = std::function<int(QWidget* parent, const QString& text, const QString& caption,
                                       MessageIcon icon, QMessageBox::StandardButtons buttons)>;

[[nodiscard]] MessageBoxFn DefaultMessageBox();

// Shows a checker's message with its string-table texts.
int ShowDialogMessage(const MessageBoxFn& box, QWidget* parent, const DialogMessage& message);

}  // namespace vr::console
