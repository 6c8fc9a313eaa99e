/*
 * Shows progress while work runs elsewhere, in two ways. CWaitDialogHost takes show and close
 * requests from any thread, records the latest one under a mutex and lets Apply bring the dialog
 * into line on the host's own thread. CWaitDlgEx starts a function on a worker pool and runs
 * modally until its timer sees the work end or the user confirms a cancel. The dialog and its work
 * share a WaitWork, whose running flag is cleared by the worker when it ends and by the dialog to
 * ask it to stop.
 */
#include "console/shell/ui/wait_dialogs.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include "common/base/worker_pool.h"
#include "console/shell/ui/ColorPanelWnd.h"

namespace vr::console {

namespace {

// How often a wait held back by an open pop-up menu looks whether it closed.
constexpr int kPopupRetryMs = 50;

// Without a window to centre over, the dialog stays where it is. The dialog's own centre offset is
// subtracted to get its top left corner: over a 300 x 200 frame at (0, 0), a 100 x 50 dialog moves
// to (149, 99) - (49, 24) = (100, 75).
void CentreOver(QWidget* dialog, QWidget* over) {
  if (!over) over = dialog->parentWidget();
  if (!over) return;
  const QRect area = over->window()->frameGeometry();
  dialog->move(area.center() - dialog->rect().center());
}

}  // namespace

ColorPanelWnd* MakeWaitBar(QWidget* parent) {
  auto* bar = new ColorPanelWnd(parent);
  const QPalette pal = parent->palette();
  bar->SetColors(pal.color(QPalette::Dark), pal.color(QPalette::Button));
  bar->SetBackground(pal.color(QPalette::Button));
  bar->SetLength(50);
  bar->SetStep(5);
  bar->setFixedHeight(14);
  return bar;
}

// ---- CWaitDlg ----

CWaitDlg::CWaitDlg(const QString& text, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      m_text(new QLabel(text, this)),
      m_bar(MakeWaitBar(this)),
      m_timer(new QTimer(this)) {
  setWindowTitle(QStringLiteral("Please wait"));
  setWindowModality(Qt::ApplicationModal);
  m_text->setObjectName(QStringLiteral("1010"));
  m_text->setWordWrap(true);
  m_text->setMinimumWidth(280);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_text);
  auto* frame = new QFrame(this);  // the bar sits one pixel inside a sunken frame
  frame->setFrameShape(QFrame::StyledPanel);
  frame->setFrameShadow(QFrame::Sunken);
  auto* inner = new QHBoxLayout(frame);
  inner->setContentsMargins(1, 1, 1, 1);
  m_bar->setParent(frame);
  inner->addWidget(m_bar);
  layout->addWidget(frame);
  connect(m_timer, &QTimer::timeout, this, [this] {
    m_bar->Step();
    m_bar->update();
  });
  m_timer->start(kWaitTickMs);
}

void CWaitDlg::SetText(const QString& text) { m_text->setText(text); }
QString CWaitDlg::Text() const { return m_text->text(); }

// ---- CWaitDialogHost ----

CWaitDialogHost::CWaitDialogHost(QWidget* main_window) : m_mainWindow(main_window) {}

CWaitDialogHost::~CWaitDialogHost() { delete m_dialog.data(); }

// The lock's scope ends before Schedule, because on the host's own thread that calls Apply
// directly, and Apply locks the same mutex.
void CWaitDialogHost::ShowWaitDialog(const QString& text) {
  {
    std::lock_guard lock(m_mutex);
    m_wanted = true;
    m_text = text;
  }
  Schedule();
}

void CWaitDialogHost::CloseWaitDialog() {
  {
    std::lock_guard lock(m_mutex);
    m_wanted = false;
  }
  Schedule();
}

// A worker only posts the call and goes on without waiting for the dialog. The post carries no
// text or state, since Apply reads what is wanted when it runs: a show and a close made before the
// GUI thread gets a turn queue two calls, both find nothing wanted, and no dialog appears.
void CWaitDialogHost::Schedule() {
  if (QThread::currentThread() == thread()) {
    Apply();
  } else {
    QMetaObject::invokeMethod(this, &CWaitDialogHost::Apply, Qt::QueuedConnection);
  }
}

void CWaitDialogHost::Apply() {
  ++m_looks;
  bool wanted;
  QString text;
  {
    std::lock_guard lock(m_mutex);
    wanted = m_wanted;
    text = m_text;
  }
  if (!wanted) {
    if (m_dialog) {
      m_dialog->EndWait();
      m_dialog->deleteLater();
      // Cleared at once, although the deletion comes later, so a show that follows builds a new
      // dialog instead of reusing the ended one.
      m_dialog = nullptr;
    }
    return;
  }
  if (m_dialog) {
    m_dialog->SetText(text);
    return;
  }
  // Only a new dialog is held back; the text of one already shown changes even while a menu is
  // open. If the wait is closed before the retry fires, Apply finds it unwanted and the chain of
  // retries ends.
  if (QApplication::activePopupWidget() != nullptr) {
    RetryAfterPopup();
    return;
  }
  m_dialog = new CWaitDlg(text, m_mainWindow);
  m_dialog->adjustSize();
  CentreOver(m_dialog, m_mainWindow);
  m_dialog->show();
}

void CWaitDialogHost::RetryAfterPopup() {
  if (m_popupRetry == nullptr) {
    m_popupRetry = new QTimer(this);
    m_popupRetry->setSingleShot(true);
    m_popupRetry->setInterval(kPopupRetryMs);
    connect(m_popupRetry, &QTimer::timeout, this, &CWaitDialogHost::Apply);
  }
  // One timer: a wait shown again and again while the menu is open still
  // looks once per interval.
  if (!m_popupRetry->isActive()) m_popupRetry->start();
}

// ---- CWaitDlgEx ----

void WaitWork::SetText(const QString& text) {
  // Held across both the check and the post, since the dialog's destructor clears m_label under
  // the same mutex: the label cannot go away between the two.
  std::lock_guard lock(m_mutex);
  if (!m_label) return;
  QLabel* label = m_label.data();
  // Queued to the label's thread; dropped by Qt if the label goes first.
  QMetaObject::invokeMethod(label, [label, text] { label->setText(text); }, Qt::QueuedConnection);
}

CWaitDlgEx::CWaitDlgEx(WorkerPool& workers, WaitWorkFn work, const QIcon& icon, const QString& caption,
                       const QString& cancel_question, uint32_t flags, const QString& text, QWidget* parent)
    : QDialog(parent),
      m_workers(workers),
      m_fn(std::move(work)),
      m_icon(icon),
      m_caption(caption),
      m_question(cancel_question),
      m_flags(flags),
      m_work(std::make_shared<WaitWork>()),
      m_text(new QLabel(text, this)),
      m_bar(MakeWaitBar(this)),
      m_cancel(new QPushButton(QStringLiteral("Cancel"), this)),
      m_timer(new QTimer(this)) {
  setWindowTitle(caption);
  m_text->setObjectName(QStringLiteral("1114"));
  m_text->setWordWrap(true);
  m_text->setMinimumWidth(260);
  {
    std::lock_guard lock(m_work->m_mutex);
    m_work->m_label = m_text;
  }
  auto* layout = new QVBoxLayout(this);
  // Room for the icon drawn at (25, 25).
  if (!m_icon.isNull()) layout->setContentsMargins(25 + 32 + 12, 12, 12, 12);
  layout->addWidget(m_text);
  layout->addWidget(m_bar);
  auto* buttons = new QDialogButtonBox(this);
  buttons->addButton(m_cancel, QDialogButtonBox::RejectRole);
  layout->addWidget(buttons);
  m_cancel->setEnabled(!(m_flags & kWaitNoCancel));
  connect(m_cancel, &QPushButton::clicked, this, &CWaitDlgEx::reject);
  connect(m_timer, &QTimer::timeout, this, &CWaitDlgEx::Tick);
}

// Runs before the base class deletes the child label, so work that outlives a cancelled dialog
// finds no label and its SetText does nothing.
CWaitDlgEx::~CWaitDlgEx() {
  std::lock_guard lock(m_work->m_mutex);
  m_work->m_label = nullptr;
}

int CWaitDlgEx::Run() {
  // Set before the start: a short job could otherwise clear the flag first and have it set again,
  // and Tick would never see the end.
  m_work->running = true;
  // The job holds its own share of the WaitWork and a copy of the function, so both outlive the
  // dialog. Whatever the function captured by reference must still last until the work ends.
  const bool started = m_workers.start("wait work", [work = m_work, fn = m_fn](std::stop_token) {
    if (fn) fn(*work);
    work->running = false;
  });
  if (!started) {
    m_work->running = false;
    return kNotStarted;
  }
  CentreOver(this, parentWidget());
  m_timer->start(kWaitTickMs);
  return exec();
}

// The bar moves before the flag is checked, so even work that ended at once shows one step, with
// the head at 5.
void CWaitDlgEx::Tick() {
  m_bar->Step();
  m_bar->update();
  if (!m_work->running) {
    m_timer->stop();
    done(kFinished);
  }
}

// The Cancel button and Escape both arrive here, so the flag has to be tested again although the
// button is disabled. Ticks go on while the question is open, and Tick stops the timer when it
// finishes the dialog; an inactive timer therefore means the result is already kFinished and a
// late Yes must not replace it.
void CWaitDlgEx::reject() {
  if (m_flags & kWaitNoCancel) return;
  const int answer = m_box(this, m_question, m_caption, MessageIcon::kQuestion, QMessageBox::Yes | QMessageBox::No);
  // The work may have ended while the question was open: then it finished.
  if (answer != QMessageBox::Yes || !m_timer->isActive()) return;
  // This only asks the work to stop. The dialog closes without waiting, and the function has to
  // poll the flag itself.
  m_work->running = false;
  m_timer->stop();
  done(kCancelled);
}

void CWaitDlgEx::paintEvent(QPaintEvent* event) {
  QDialog::paintEvent(event);
  if (m_icon.isNull()) return;
  QPainter painter(this);
  m_icon.paint(&painter, QRect(25, 25, 32, 32));
}

}  // namespace vr::console
