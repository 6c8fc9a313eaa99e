// The Network Builder wizard's last page (see CNetBuilderWizFinish.h).
#include "console/netbuilder/CNetBuilderWizFinish.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include "console/netbuilder/CNetBuilderWiz.h"
#include "console/netbuilder/netbuilder_job.h"
#include "console/netbuilder/wizard_text.h"
#include "console/res/text_ids.h"
#include "console/shell/widgets/widget_text.h"

namespace vr::console {

namespace {


}  // namespace

// The constructor only lays out the widgets. The job starts in initializePage(), which QWizard
// calls when the user arrives here, once the filters and options are settled.
CNetBuilderWizFinish::CNetBuilderWizFinish(CNetBuilderWiz* sheet)
    : QWizardPage(sheet),
      m_sheet(sheet),
      m_text(WrappedLabel(QStringLiteral("Please wait while the server will complete the operations."), this)),
      m_bar(new QProgressBar(this)) {
  setTitle(ResText(kTextFinishingSettings));
  setSubTitle(ResText(kTextWizardPerformingRequestedTasks));
  // A range of 0 to 0 turns the bar into a busy indicator; the job reports no progress in between.
  m_bar->setRange(0, 0);
  m_bar->setTextVisible(false);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_text);
  layout->addWidget(m_bar);
  layout->addStretch(1);
}

// Everything the job needs from the pages is copied here on the GUI thread, so the worker never
// reads a widget or the model. Only ctx and ui go by reference.
void CNetBuilderWizFinish::initializePage() {
  m_done = false;
  m_bar->show();
  if (wizard()) wizard()->setButtonText(QWizard::CancelButton, QStringLiteral("Close"));
  CNetBuilderFilters* filters = m_sheet->Filters();
  std::vector<std::string> domains;
  for (const QString& d : m_sheet->Domains()) domains.push_back(d.toStdString());
  const NetBuilderOptions options = filters->Options();
  const std::vector<NetFilter> rows = filters->Model()->Filters();
  ConsoleContext& ctx = m_sheet->Env().ctx;
  ConsoleUi& ui = m_sheet->Env().ui;
  const RequestWaits waits = m_sheet->Waits();
  // Runs on the GUI thread, either queued by RunJob or called directly below. Capturing this is
  // sound because RunJob skips the call once the wizard, which owns this page, is gone.
  auto finish = [this](int32_t result) {
    m_bar->hide();
    m_text->setText(
        ResText(result == 0 ? kTextWizardSuccessfullyCompletedJobClick : kTextWizardFailedCompleteJobClick));
    // Must be set before completeChanged: the wizard answers that signal by asking isComplete()
    // again.
    m_done = true;
    emit completeChanged();
    emit m_sheet->runFinished(result);
  };
  if (!m_sheet->RunJob<int32_t>(
          [&ctx, &ui, waits, domains, options, rows](std::stop_token stop) {
            return RunNetBuilderFilters(ctx, ui, waits, stop, domains, options, rows);
          },
          finish)) {
    // No worker started, so no queued result will come; without this call the bar would run
    // forever.
    finish(kNoServerResult);
  }
}

}  // namespace vr::console
