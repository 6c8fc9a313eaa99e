#include "console/shell/ui/scripted_user.h"

#include <cstdio>

#include <QComboBox>
#include <QLineEdit>
#include <QPixmap>
#include <QTest>
#include <QTimer>

#include "console/shell/ui/CMainFrame.h"
#include "console/shell/ui/ConnectServerDlg.h"

namespace vr::console {

namespace {

// Time for the frame to lay out and paint before its picture is taken.
constexpr int kSettleMs = 400;
// How often and how long the ready check is asked.
constexpr int kReadyStepMs = 100;
constexpr int kReadyLimitMs = 15000;

}  // namespace

CScriptedUser::CScriptedUser(CMainFrame* frame, ScriptOptions options, QObject* parent)
    : QObject(parent), m_frame(frame), m_options(std::move(options)) {}

void CScriptedUser::Print(const QString& what, const QString& details) {
  std::printf("vrconsole: %s%s%s\n", what.toUtf8().constData(), details.isEmpty() ? "" : " ",
              details.toUtf8().constData());
  std::fflush(stdout);
}

std::optional<int> CScriptedUser::AnswerBox(const QString& text, const QString& caption,
                                            QMessageBox::StandardButtons buttons) {
  Print(QStringLiteral("box"), QStringLiteral("[%1] %2").arg(caption, QString(text).replace('\n', ' ')));
  return (buttons & QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok;
}

bool CScriptedUser::FillConnectDialog(ConnectServerDlg& dialog) {
  ++m_dialogs;
  Print(QStringLiteral("dialog"), QStringLiteral("connect %1").arg(m_dialogs));
  if (m_dialogs > 1 || m_options.connect.empty()) return false;
  QComboBox* combo = dialog.ServerCombo();
  combo->setFocus();
  combo->clearEditText();
  QTest::keyClicks(combo, QString::fromStdString(m_options.connect));
  dialog.PasswordEdit()->setFocus();
  QTest::keyClicks(dialog.PasswordEdit(), QString::fromStdString(m_options.password));
  QTest::keyClick(dialog.PasswordEdit(), Qt::Key_Return);
  return dialog.result() == QDialog::Accepted;
}

void CScriptedUser::OnConnection(bool connected) {
  if (!m_frame) return;
  Print(connected ? QStringLiteral("connected") : QStringLiteral("disconnected"), m_frame->windowTitle());
  if (QAction* a = m_frame->Action(connected ? kCmdDisconnect : kCmdConnect)) {
    Print(QStringLiteral("button0"), a->text().remove('&'));
  }
  if (!connected || m_options.screenshot.empty() || m_shotTaken) return;
  m_shotTaken = true;
  QTimer::singleShot(kSettleMs, this, [this] { ShootWhenReady(kReadyLimitMs / kReadyStepMs); });
}

void CScriptedUser::ShootWhenReady(int tries_left) {
  if (!m_frame) return;
  if (m_ready && !m_ready() && tries_left > 0) {
    QTimer::singleShot(kReadyStepMs, this, [this, tries_left] { ShootWhenReady(tries_left - 1); });
    return;
  }
  // What the load changed is laid out and painted first.
  QTimer::singleShot(m_ready ? kSettleMs : 0, this, [this] {
    if (!m_frame) return;
    (void)SaveScreenshot();
    m_frame->close();
  });
}

bool CScriptedUser::SaveScreenshot() {
  if (!m_frame || m_options.screenshot.empty()) return false;
  const QPixmap picture = m_frame->grab();
  const bool saved = picture.save(QString::fromStdString(m_options.screenshot), "PNG");
  Print(saved ? QStringLiteral("screenshot") : QStringLiteral("screenshot-failed"),
        QStringLiteral("%1 %2x%3").arg(QString::fromStdString(m_options.screenshot)).arg(picture.width()).arg(
            picture.height()));
  return saved;
}

}  // namespace vr::console
