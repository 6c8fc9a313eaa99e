// The update settings dialog (see CDlgMainPulseUpdate.h).
#include "console/settings/CDlgMainPulseUpdate.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/proto/messages.h"
#include "common/proto/payloads.h"
#include "console/settings/CDlgLiveCheckStatus.h"
#include "console/settings/CDlgLiveSettings.h"

namespace vr::console {

namespace {
// Shows the server's update settings and lets the administrator change them or start a check.
// Every load passes through StartLoad, which disables the controls and starts the worker; its
// result returns to OnLoaded by a queued call. A change travels with the reload that follows it,
// so the window shows what the server then holds and not what was clicked. The editor and the
// check window share m_child, which keeps them from being open together.
constexpr int kFirstField = 1287;
const char* const kLabels[] = {"Server's Last Update:", "Server's Last Check For Updates:",
                               "Server Main Update Location:", "Server Alternative Update Location:"};
}  // namespace

CDlgMainPulseUpdate::CDlgMainPulseUpdate(UpdateDialogsEnv env, QWidget* parent)
    : QDialog(parent), m_env(std::move(env)) {
  setWindowTitle(QStringLiteral("PulseUpdate Server Settings"));
  auto* intro = new QLabel(QStringLiteral("The update service on the management server's machine keeps the "
                                          "antivirus products of the server up to date. Its settings:"),
                           this);
  intro->setWordWrap(true);
  auto* grid = new QGridLayout;
  for (int i = 0; i < 4; ++i) {
    grid->addWidget(new QLabel(QString::fromLatin1(kLabels[i]), this), i, 0);
    m_fields[i] = new QLabel(this);
    // The names run from field1287 to field1290, in the order of the labels.
    m_fields[i]->setObjectName(QStringLiteral("field%1").arg(kFirstField + i));
    m_fields[i]->setTextInteractionFlags(Qt::TextSelectableByMouse);
    grid->addWidget(m_fields[i], i, 1);
  }
  grid->setColumnStretch(1, 1);
  m_automatic = new QCheckBox(QStringLiteral("Enable Automatic Check For Updates"), this);
  m_settings = new QPushButton(QStringLiteral("Update Settings"), this);
  m_check = new QPushButton(QStringLiteral("Check For Updates"), this);
  m_close = new QPushButton(QStringLiteral("Close Window"), this);
  // Buttons in a QDialog are auto-default otherwise, and Enter would press one of them.
  for (QPushButton* b : {m_settings, m_check, m_close}) b->setAutoDefault(false);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(m_settings);
  buttons->addWidget(m_check);
  buttons->addStretch(1);
  buttons->addWidget(m_close);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(intro);
  layout->addLayout(grid);
  layout->addWidget(m_automatic);
  layout->addStretch(1);
  layout->addLayout(buttons);
  resize(520, 240);

  connect(m_settings, &QPushButton::clicked, this, &CDlgMainPulseUpdate::OnUpdateSettings);
  connect(m_check, &QPushButton::clicked, this, &CDlgMainPulseUpdate::OnCheck);
  // The clicked signal comes from the user alone. OnLoaded's setChecked does not raise it, so
  // showing a loaded value never sends a change back to the server.
  connect(m_automatic, &QCheckBox::clicked, this, &CDlgMainPulseUpdate::OnAutomatic);
  connect(m_close, &QPushButton::clicked, this, &CDlgMainPulseUpdate::reject);

  // The worker's function gets copies of these pointers and of the waits instead of the dialog
  // itself. The context and the UI object are held by reference and must outlive the dialog.
  ConsoleContext* ctx = &m_env.ctx;
  ConsoleUi* ui = &m_env.ui;
  const RequestWaits waits = m_env.waits;
  m_job = std::make_unique<LiveSettingsJob>(
      [ctx, ui, waits](std::stop_token stop) {
        ServerRequests requests(*ctx, *ui, waits, std::move(stop));
        return requests.reqdidoroinifile();
      },
      m_env.reload_pause_ms, m_env.locale);
  // The first load has no change to send, so it is not a reload.
  StartLoad(false);
}

CDlgMainPulseUpdate::~CDlgMainPulseUpdate() {
  // The worker is stopped and joined before the window it reports to goes.
  m_job->Stop();
}

QLabel* CDlgMainPulseUpdate::Field(int id) const {
  // For example, 1289 gives index 2, the main update location, while 1291 gives 4 and so null.
  const int i = id - kFirstField;
  return i >= 0 && i < 4 ? m_fields[i] : nullptr;
}

void CDlgMainPulseUpdate::DisableUpdateControls() {
  for (QWidget* w : std::initializer_list<QWidget*>{m_settings, m_check, m_automatic, m_close}) w->setEnabled(false);
  for (QLabel* f : m_fields) f->setText(QStringLiteral("loading data..."));
}

void CDlgMainPulseUpdate::StartLoad(bool reload, std::function<void()> change) {
  DisableUpdateControls();
  // Set before the worker starts, so a quick answer cannot be overtaken by this line.
  m_loading = true;
  QPointer<CDlgMainPulseUpdate> self(this);
  const bool started = m_job->Start(
      reload,
      [self](const LiveSettingsResult& result) {
        QMetaObject::invokeMethod(
            self, [self, result] { if (self) self->OnLoaded(result); }, Qt::QueuedConnection);
      },
      std::move(change));
  // No callback will come from a worker that did not start. An empty result handed over here ends
  // the loading state and enables Close again.
  if (!started) OnLoaded(LiveSettingsResult{});
}

void CDlgMainPulseUpdate::OnLoaded(const LiveSettingsResult& result) {
  m_loading = false;
  // Close works after a failure too; the other controls stay disabled, as there are no settings to
  // act on.
  m_close->setEnabled(true);
  if (result.outcome != LiveSettingsResult::kLoaded) {
    for (QLabel* f : m_fields) f->setText(QStringLiteral("no data"));
    const QString text =
        result.outcome == LiveSettingsResult::kCannotOpen
            ? QStringLiteral("Failed to open file.")
            : QStringLiteral("Failed to get the update settings from the Summit server. Please check the "
                             "PulseUpdate service on the DU Radure.");
    AskOver(this, m_env.hook, text, QMessageBox::Critical);
    return;
  }
  // Only a successful load sets the path that the settings editor opens.
  m_path = result.path;
  const UpdateSettingsView& v = result.view;
  const std::string texts[] = {v.last_updated, v.last_checked, v.location1, v.location2};
  for (int i = 0; i < 4; ++i) m_fields[i]->setText(QString::fromStdString(texts[i]));
  m_automatic->setChecked(v.automatic);
  for (QWidget* w : std::initializer_list<QWidget*>{m_settings, m_check, m_automatic}) w->setEnabled(true);
}

void CDlgMainPulseUpdate::OnUpdateSettings() {
  // The editor needs a file from an earlier load, and one child window at a time is allowed.
  if (m_path.empty() || m_child) return;
  auto* dialog = new CDlgLiveSettings(m_path, m_env.hook, this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  m_child = dialog;
  connect(dialog, &QDialog::finished, this, [this, dialog](int result) {
    m_child = nullptr;
    // Cancel sends nothing, and neither does OK while a load is running.
    if (result != QDialog::Accepted || m_job->Running()) return;
    proto::UpdateSettingsPath m;
    // The path and the flag are copied out now, because the dialog deletes itself after closing
    // while the change is sent later.
    m.path = dialog->SentPath();
    m.apply_to_clients = dialog->ApplyToClients();
    StartLoad(true, [this, m] { (void)ServerRequests(m_env.ctx, m_env.ui).RequestSetUpdateSettings(m); });
  });
  dialog->open();
}

void CDlgMainPulseUpdate::OnAutomatic(bool on) {
  // The click has already flipped the box; the reload below sets it to the value in the loaded
  // file.
  if (m_job->Running()) return;
  StartLoad(true, [this, on] { (void)ServerRequests(m_env.ctx, m_env.ui).RequestAutomaticUpdate(on); });
}

void CDlgMainPulseUpdate::OnCheck() {
  if (m_child) return;
  ConsoleContext* ctx = &m_env.ctx;
  ConsoleUi* ui = &m_env.ui;
  auto* dialog = new CDlgLiveCheckStatus(
      m_env.ctx.update_status,
      [ctx, ui] { return ServerRequests(*ctx, *ui).RequestUpdateCheck() == proto::kStatusOk; },
      m_env.check_step_ms, this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  m_child = dialog;
  // Cleared as soon as the child finishes, so m_child does not point at a deleted dialog and the
  // next one can open.
  connect(dialog, &QDialog::finished, this, [this] { m_child = nullptr; });
  dialog->open();
}

void CDlgMainPulseUpdate::reject() {
  if (m_job->Running()) return;  // the worker's answer is still to come
  QDialog::reject();
}

void CDlgMainPulseUpdate::closeEvent(QCloseEvent* event) {
  // The title bar follows the same rule as reject: the window stays until the worker has ended.
  if (m_job->Running()) {
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

}  // namespace vr::console
