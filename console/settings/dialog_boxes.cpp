// Boxes of the console's own dialogs (see dialog_boxes.h).
#include "console/settings/dialog_boxes.h"

#include <QWidget>

#include "console/res/text_ids.h"
#include "console/shell/core/console_strings.h"

namespace vr::console {

// Puts a question through the hook or, when there is none or it gives no answer, through a message
// box, and passes the button to the callback.
QString ConsoleTitle() { return QString::fromStdString(LoadResCString3(kTextConsoleTitle)); }

void AskOver(QWidget* over, const BoxAnswerHook& hook, const QString& text, QMessageBox::Icon icon,
             QMessageBox::StandardButtons buttons, std::function<void(int)> done) {
  const QString caption = ConsoleTitle();
  if (hook) {
    // A hook's answer runs `done` before AskOver returns; with a box, `done` runs later, once the
    // box finishes.
    if (const auto answer = hook(text, caption, buttons)) {
      if (done) done(*answer);
      return;
    }
  }
  auto* box = new QMessageBox(icon, caption, text, buttons, over);
  box->setAttribute(Qt::WA_DeleteOnClose);
  QObject::connect(box, &QMessageBox::finished, box, [done = std::move(done)](int button) {
    if (done) done(button);
  });
  box->open();
}

}  // namespace vr::console
