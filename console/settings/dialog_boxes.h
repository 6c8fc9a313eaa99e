// Boxes of the console's own dialogs: the frame's box hook (tests, the
// scripted user) answers first; otherwise a box opens over the dialog that
// asks, window-modal and without a nested wait, and `done` gets the button.
#pragma once

#include <functional>
#include <optional>

#include <QMessageBox>
#include <QString>

class QWidget;

namespace vr::console {

using BoxAnswerHook =
    std::function<std::optional<int>(const QString& text, const QString& caption, QMessageBox::StandardButtons)>;

void AskOver(QWidget* over, const BoxAnswerHook& hook, const QString& text, QMessageBox::Icon icon,
             QMessageBox::StandardButtons buttons = QMessageBox::Ok, std::function<void(int)> done = {});

// The console's title, the caption of these boxes.
QString ConsoleTitle();

}  // namespace vr::console
