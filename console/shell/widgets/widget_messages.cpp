/*
 * Turns a dialog's message into a box on screen. ShowDialogMessage composes the text and caption
 * from the string table and hands them to whichever MessageBoxFn the caller holds; the default one
 * opens a modal QMessageBox and returns the button pressed.
 */
#include "console/shell/widgets/widget_messages.h"

#include "console/res/text_ids.h"
#include "console/shell/widgets/widget_text.h"

namespace vr::console {

MessageBoxFn DefaultMessageBox() {
  return [](QWidget* parent, const QString& text, const QString& caption, MessageIcon icon,
            QMessageBox::StandardButtons buttons) {
    // Stays as it is for kInformation, whose case sets nothing.
    QMessageBox::Icon qicon = QMessageBox::Information;
    switch (icon) {
      case MessageIcon::kWarning:
        qicon = QMessageBox::Warning;
        break;
      case MessageIcon::kError:
        qicon = QMessageBox::Critical;
        break;
      case MessageIcon::kQuestion:
        qicon = QMessageBox::Question;
        break;
      case MessageIcon::kInformation:
        break;
    }
    QMessageBox box(qicon, caption, text, buttons, parent);
    // Texts carry names from servers and agents: never read as markup.
    box.setTextFormat(Qt::PlainText);
    return box.exec();
  };
}

int ShowDialogMessage(const MessageBoxFn& box, QWidget* parent, const DialogMessage& message) {
  const QString text = ComposeMessageText(message, [](uint32_t id) { return ResText(id); });
  // A caption id of 0 means the message has none of its own, and the console's caption is used.
  const QString caption = ResText(message.caption_id ? message.caption_id : kTextConsoleCaption);
  return box(parent, text, caption, message.icon, QMessageBox::Ok);
}

}  // namespace vr::console
