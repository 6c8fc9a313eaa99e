// The new-task wizard's sheet, its intro page and its pictures (see CWizSheet.h).
#include "console/tasks/CWizSheet.h"

#include <algorithm>
#include <ctime>
#include <memory>
#include <utility>

#include <QCoreApplication>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

#include "console/res/text_ids.h"
#include "console/shell/core/console_strings.h"

namespace vr::console {

namespace {

// Hosts the wizard's pages, draws its pictures and starts the creation on Finish. The constructor
// reserves a path for the template's copy and keeps it in the NewTaskRun that the pages share
// through the sheet. On a page change the sheet first tells the page being left by Back, then
// activates the one shown. Finish passes the run to a worker, which releases the copy when the
// creation ends; in other cases the destructor releases it, and m_finishing tells the two apart.
constexpr uint32_t kHeaderBitmap = 103;
constexpr uint32_t kWatermarkBitmap = 344;

QString text(uint32_t id) { return QString::fromStdString(LoadResCString(id)); }

// A shield with a tick: the sheet's emblem, `size` pixels square.
void draw_emblem(QPainter& p, const QRectF& box) {
  QPainterPath shield;
  const double w = box.width(), h = box.height(), x = box.left(), y = box.top();
  // The points are fractions of the box, so the emblem scales with it: in the header's box, 40 by
  // 44 at (4, 2), the top point lies at (24, 2) and the bottom one at (24, 46).
  shield.moveTo(x + w * 0.5, y);
  shield.lineTo(x + w * 0.95, y + h * 0.15);
  shield.cubicTo(x + w * 0.95, y + h * 0.6, x + w * 0.75, y + h * 0.85, x + w * 0.5, y + h);
  shield.cubicTo(x + w * 0.25, y + h * 0.85, x + w * 0.05, y + h * 0.6, x + w * 0.05, y + h * 0.15);
  shield.closeSubpath();
  QLinearGradient fill(box.topLeft(), box.bottomRight());
  fill.setColorAt(0, QColor(61, 149, 255));
  fill.setColorAt(1, QColor(20, 60, 140));
  p.setPen(QPen(QColor(15, 40, 100), std::max(1.0, w / 32)));
  p.setBrush(fill);
  p.drawPath(shield);
  QPainterPath tick;
  tick.moveTo(x + w * 0.28, y + h * 0.5);
  tick.lineTo(x + w * 0.45, y + h * 0.68);
  tick.lineTo(x + w * 0.74, y + h * 0.32);
  // The stroke grows with the emblem but never drops below 2: a width of 40 gives about 4.4, a
  // width of 100 about 11.1.
  p.setPen(QPen(Qt::white, std::max(2.0, w / 9), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  p.drawPath(tick);
}

}  // namespace

// An id other than these two gives a null pixmap, so a request naming another watermark id gets an
// intro page without a picture.
QPixmap WizardBitmap(uint32_t id) {
  if (id == kHeaderBitmap) {
    QPixmap pixmap(48, 48);
    // A new QPixmap has undefined contents, so the area around the shield must be cleared. The
    // watermark below needs no such step because its gradient covers the whole rectangle.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    draw_emblem(p, QRectF(4, 2, 40, 44));
    return pixmap;
  }
  if (id == kWatermarkBitmap) {
    // As tall as the intro page of the sheet's size.
    QPixmap pixmap(164, 460);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient back(0, 0, 0, 460);
    back.setColorAt(0, QColor(61, 149, 255));
    back.setColorAt(1, QColor(12, 44, 110));
    p.fillRect(pixmap.rect(), back);
    draw_emblem(p, QRectF(32, 40, 100, 112));
    return pixmap;
  }
  return {};
}

// ---- CWizPage ----

CWizPage::CWizPage(CWizSheet* sheet) : QWizardPage(sheet), m_sheet(sheet) {}

// The value must be stored before the signal, because QWizard answers completeChanged by calling
// isComplete, which returns it.
void CWizPage::AllowNext(bool allowed) {
  if (m_nextAllowed == allowed) return;
  m_nextAllowed = allowed;
  emit completeChanged();
}

// ---- CWizPageIntro ----

CWizPageIntro::CWizPageIntro(CWizSheet* sheet) : CWizPage(sheet) {
  // No title: the page shows the watermark and no header.
  auto* layout = new QVBoxLayout(this);
  auto* welcome = new QLabel(text(kTextWelcomeVestrelTasksWizard), this);
  welcome->setObjectName(QStringLiteral("welcome"));
  QFont font = welcome->font();
  font.setPointSizeF(font.pointSizeF() * 1.5);
  font.setBold(true);
  welcome->setFont(font);
  welcome->setWordWrap(true);
  auto* body = new QLabel(text(kTextWizardCreatesTaskTaskTemplate), this);
  body->setWordWrap(true);
  auto* next = new QLabel(QStringLiteral("Click Next to continue."), this);
  layout->addWidget(welcome);
  layout->addSpacing(16);
  layout->addWidget(body);
  layout->addStretch(1);
  layout->addWidget(next);
}

// ---- CWizSheet ----

CWizSheet::CWizSheet(WizardServices& services, const NewTaskWizardRequest& request, QWidget* parent)
    : QWizard(parent), m_services(services), m_copies(services.copies) {
  setWindowTitle(QString::fromStdString(request.caption));
  setWizardStyle(QWizard::ModernStyle);
  // The watermark belongs to the intro page alone; the other pages show the header.
  setPixmap(QWizard::LogoPixmap, WizardBitmap(kHeaderBitmap));
  // The targets are written once: the page after them offers no way back.
  setButtonText(QWizard::CommitButton, buttonText(QWizard::NextButton));
  m_run.template_path = request.template_path;
  m_run.targets_page = request.targets_page;
  // The run is filled in before the first page is shown, since the pages read the template, the
  // copy path and the targets choice from it.
  m_run.copy_path = services.copies->Reserve(services.ctx.temp_folder(), request.template_path);

  m_intro = new CWizPageIntro(this);
  m_intro->setPixmap(QWizard::WatermarkPixmap, WizardBitmap(request.watermark_bitmap));
  m_task = new CWizPageTask(this);
  // addPage gives out rising ids in the order of the calls, and OnPageChanged relies on that to
  // recognise Back. With the targets page the summary has id 4, without it 3.
  addPage(m_intro);
  addPage(m_task);
  if (m_run.targets_page) {
    m_targets = new CWizPageNetTree(this);
    addPage(m_targets);
  }
  m_sched = new CWizPageSched(this);
  m_final = new CWizPageFinal(this);
  addPage(m_sched);
  addPage(m_final);
  connect(this, &QWizard::currentIdChanged, this, &CWizSheet::OnPageChanged);
  resize(640, 500);
}

CWizSheet::~CWizSheet() {
  // After a Finish the worker still needs the copy and releases it itself. The sheet's own
  // m_copies is used because the services may already be gone.
  if (!m_finishing) m_copies->Release(m_run.copy_path);
}

void CWizSheet::OnPageChanged(int id) {
  // QWizard reports -1 when no page is current; m_lastId then keeps its value.
  if (id < 0) return;
  // A smaller id means Back: going from 2 to 1 calls OnWizardBack on page 2 before page 1 is
  // activated, so what the first page saves is there when the second loads. Moving on with Next
  // goes through validatePage instead.
  if (id < m_lastId) {
    if (auto* left = qobject_cast<CWizPage*>(page(m_lastId))) left->OnWizardBack();
  }
  m_lastId = id;
  if (auto* shown = qobject_cast<CWizPage*>(page(id))) shown->OnSetActive();
}

// Without a box function nothing is shown and the answer is Ok.
int CWizSheet::Box(const QString& message, const QString& caption, MessageIcon icon) {
  return m_services.box ? m_services.box(this, message, caption, icon, QMessageBox::Ok) : QMessageBox::Ok;
}

void CWizSheet::accept() {
  // Finish is final: the sheet closes whatever the creation's outcome.
  m_finishing = true;
  // The worker may run on after the sheet is gone, so it captures these locals and a copy of
  // m_run, never the sheet itself. The context and the UI are held by reference and must outlive
  // it.
  ConsoleContext& ctx = m_services.ctx;
  ConsoleUi& ui = m_services.ui;
  auto copies = m_services.copies;
  const RequestWaits waits = m_services.waits;
  std::function<void(CreationOutcome)> created = m_services.created;
  const bool started = ctx.workers().start(
      "new task", [&ctx, &ui, copies, waits, created, run = m_run](std::stop_token stop) {
        ServerRequests requests(ctx, ui, waits, stop);
        const CreationOutcome outcome =
            CreateNewTask(ctx, ui, requests, run, std::chrono::milliseconds(waits.create_task_ms));
        // Released only after CreateNewTask has returned, whatever the outcome, because the run
        // given to it names this copy.
        copies->Release(run.copy_path);
        if (created) {
          QMetaObject::invokeMethod(
              QCoreApplication::instance(), [created, outcome] { created(outcome); }, Qt::QueuedConnection);
        }
      });
  if (!started) {
    // No worker took the copy over, so the destructor has to release it again.
    m_finishing = false;
    (void)Box(QString::fromStdString(LoadResCString(kTextRequestCreateTaskCouldNot)),
              QString::fromStdString(LoadResCString(kTextWizardErrorCaption)), MessageIcon::kError);
  }
  QWizard::accept();
}

}  // namespace vr::console
