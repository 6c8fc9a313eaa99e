// The Network Builder wizard (see CNetBuilderWiz.h).
#include "console/netbuilder/CNetBuilderWiz.h"

#include "console/netbuilder/CNetBuilderWizIntro.h"
#include "console/netbuilder/wizard_text.h"
#include "console/res/text_ids.h"
#include "console/shell/pages/page_drawings.h"
#include "console/shell/widgets/CNetAddFilter.h"
#include "console/shell/widgets/widget_text.h"

namespace vr::console {

namespace {

QStringList to_list(const std::vector<std::string>& names) {
  QStringList out;
  for (const std::string& n : names) out << QString::fromStdString(n);
  return out;
}

bool default_filter_dialog(QWidget* parent, const QStringList& domains, const QStringList& groups, bool edit,
                           NetFilter* filter) {
  CNetAddFilter dialog(domains, groups, edit, QString::fromStdString(filter->domain),
                       QString::fromStdString(filter->filter), QString::fromStdString(filter->group), parent);
  if (dialog.exec() != QDialog::Accepted) return false;
  filter->domain = dialog.Domain().toStdString();
  filter->filter = dialog.Filter().toStdString();
  filter->group = dialog.Group().toStdString();
  return true;
}

}  // namespace

CNetBuilderWiz::CNetBuilderWiz(ClientsPagesEnv& env, QWidget* parent)
    : QWizard(parent), m_env(env), m_filterDialog(default_filter_dialog) {
  setWindowTitle(ResText(kTextNetworkBuilderWizard));
  setWizardStyle(QWizard::ModernStyle);
  setOption(QWizard::NoBackButtonOnLastPage, true);
  setOption(QWizard::HaveHelpButton, false);
  setPixmap(QWizard::LogoPixmap, NetBuilderHeader());
  m_filters = new CNetBuilderFilters(this);
  m_finish = new CNetBuilderWizFinish(this);
  // The side picture on the welcome page only: the filter list takes the width.
  auto* intro = new CNetBuilderWizIntro(this);
  intro->setPixmap(QWizard::WatermarkPixmap, NetBuilderWatermark());
  addPage(intro);
  addPage(m_filters);
  addPage(m_finish);
  // The run cannot be taken back: the finish page has no way back.
  m_filters->setCommitPage(true);
  setButtonText(QWizard::CommitButton, buttonText(QWizard::NextButton));
  resize(680, 540);
}

CNetBuilderWiz::~CNetBuilderWiz() { m_stop->request_stop(); }

void CNetBuilderWiz::SetLists(const NetBuilderLists& lists) {
  m_domains = to_list(lists.domains);
  m_groups = to_list(lists.groups);
}

void CNetBuilderWiz::done(int result) {
  // The waits of the workers end; what they bring back is dropped.
  m_stop->request_stop();
  if (result == QDialog::Accepted) {
    // The machines the run placed and the groups it made, then the Clients
    // page's tree from them. Without the machines the console would go on
    // showing the list from before the run: none of the machines found, the
    // new groups empty.
    ConsoleContext& ctx = m_env.ctx;
    ConsoleUi& ui = m_env.ui;
    const RequestWaits waits = m_waits;
    (void)ctx.workers().start("network builder groups", [&ctx, &ui, waits](std::stop_token stop) {
      ServerRequests requests(ctx, ui, waits, stop);
      (void)requests.RequestMachinesList();
      (void)requests.RequestGroupsList();
      if (!stop.stop_requested()) ui.refresh_clients_page();
    });
  }
  QWizard::done(result);
}

void ShowNetBuilderWizard(ClientsPagesEnv& env, QWidget* parent, QPointer<CNetBuilderWiz>& current) {
  if (current) {
    current->show();
    current->raise();
    current->activateWindow();
    return;
  }
  auto* wizard = new CNetBuilderWiz(env, parent);
  wizard->setAttribute(Qt::WA_DeleteOnClose);
  wizard->setWindowModality(Qt::NonModal);
  current = wizard;
  wizard->show();
  wizard->raise();
  wizard->activateWindow();
}

}  // namespace vr::console
