// The resolver dialog (see CReportResolverDlg.h).
#include "console/reports/CReportResolverDlg.h"

#include <memory>
#include <optional>

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPixmap>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "common/base/peer_text.h"
#include "console/reports/report_jobs.h"
#include "console/res/text_ids.h"
#include "console/shell/core/server_requests.h"
#include "console/shell/core/template_catalogue.h"
#include "console/shell/core/template_wizard.h"
#include "console/shell/ui/wait_dialogs.h"
#include "console/shell/widgets/widget_text.h"

namespace vr::console {

namespace {
// Matches the templates a report names against the server's catalogue, lets the user pick one with
// its computers, and starts the chosen task. RunReportResolver drives it: a worker fills in
// machine ids and reads the catalogue, then the dialog runs on the calling thread, then a second
// worker loads the task. Inside the dialog Fill() has to run before exec(), because it builds
// m_rows and selects the first task. That selection fills the computer list, whose check marks
// drive the buttons. Both lists keep an index under kRoleIndex, but into different things.
constexpr int kRoleIndex = Qt::UserRole + 1;
}  // namespace

CReportResolverDlg::CReportResolverDlg(std::vector<ResolverTemplate> catalogue,
                                       std::vector<std::string> report_templates,
                                       std::vector<ReportResolverComputer> computers, std::string temp_folder,
                                       MessageBoxFn box, QWidget* parent)
    : QDialog(parent),
      m_catalogue(std::move(catalogue)),
      m_reportTemplates(std::move(report_templates)),
      m_computerRecords(std::move(computers)),
      m_tempFolder(std::move(temp_folder)),
      m_box(std::move(box)) {
  setWindowTitle(ResText(kTextConsoleCaption));
  auto* layout = new QVBoxLayout(this);
  m_tasks = new QTreeWidget(this);
  m_tasks->setRootIsDecorated(false);
  m_tasks->setHeaderLabels({ResText(kTextReportTask)});
  m_tasks->setSelectionMode(QAbstractItemView::SingleSelection);
  m_tasks->setIconSize(QSize(16, 16));
  layout->addWidget(m_tasks);
  m_computers = new QTreeWidget(this);
  m_computers->setRootIsDecorated(false);
  m_computers->setHeaderLabels({ResText(kTextReportComputerName), ResText(kTextReportComputerIp)});
  layout->addWidget(m_computers);
  auto* buttons = new QHBoxLayout;
  m_selectAll = new QPushButton(ResText(kTextSelectAllButton), this);
  m_run = new QPushButton(QStringLiteral("Run task"), this);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  buttons->addWidget(m_selectAll);
  buttons->addStretch();
  buttons->addWidget(m_run);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
  m_run->setDefault(true);
  connect(m_run, &QPushButton::clicked, this, &CReportResolverDlg::accept);
  connect(cancel, &QPushButton::clicked, this, &CReportResolverDlg::reject);
  connect(m_selectAll, &QPushButton::clicked, this, &CReportResolverDlg::ToggleAll);
  // The item is null when the list loses its current row, for example when Fill() clears it.
  connect(m_tasks, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
    if (item) FillComputers(static_cast<size_t>(item->data(0, kRoleIndex).toULongLong()));
  });
  // A click on a check box arrives here; changes made by code are blocked and followed by a direct
  // UpdateButtons().
  connect(m_computers, &QTreeWidget::itemChanged, this, [this] { UpdateButtons(); });
  resize(420, 360);
}

bool CReportResolverDlg::Fill() {
  m_tasks->clear();
  m_rows = MatchResolverTemplates(m_reportTemplates, m_catalogue);
  const QPixmap fallback = style()->standardIcon(QStyle::SP_FileIcon).pixmap(16, 16);
  for (const ResolverTaskRow& row : m_rows) {
    const ResolverTemplate& t = m_catalogue[row.catalogue_index];
    auto* item = new QTreeWidgetItem(m_tasks, QStringList{QString::fromStdString(t.script_name)});
    QPixmap image;
    // An entry without a bitmap name skips the load, and a missing or unreadable image ends in the
    // same standard file icon.
    if (t.bitmap.empty() || !image.load(QString::fromStdString(m_tempFolder + t.bitmap))) image = fallback;
    item->setIcon(0, QIcon(image.scaled(16, 16)));
    // A task row stores its position in the report's template list, not its catalogue index,
    // because FillComputers() looks computers up by that position.
    item->setData(0, kRoleIndex, static_cast<qulonglong>(row.report_position));
  }
  m_tasks->resizeColumnToContents(0);
  if (m_rows.empty()) {
    // With no rows nothing becomes current and FillComputers() does not run, so the buttons are
    // set here before the message appears.
    UpdateButtons();
    (void)m_box(this, ResText(kTextNoValidResolverTemplatesFound), ResText(kTextConsoleCaption), MessageIcon::kWarning,
                QMessageBox::Ok);
    return false;
  }
  // This fires currentItemChanged, which fills the computer list for the first task.
  m_tasks->setCurrentItem(m_tasks->topLevelItem(0));
  return true;
}

void CReportResolverDlg::FillComputers(size_t position) {
  // Without the blocker each new row's check mark would emit itemChanged and recompute the buttons
  // from a half-built list. The one call at the end replaces those.
  const QSignalBlocker block(m_computers);
  m_computers->clear();
  for (const size_t i : ResolverComputersOf(m_computerRecords, position)) {
    const ReportResolverComputer& c = m_computerRecords[i];
    auto* item = new QTreeWidgetItem(
        m_computers, QStringList{QString::fromStdString(c.name), QString::fromStdString(ResolverAddressText(c))});
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(0, Qt::Checked);
    // Here the role holds the index into m_computerRecords, so accept() finds the record even
    // though the list shows just a part of them.
    item->setData(0, kRoleIndex, static_cast<qulonglong>(i));
  }
  m_computers->resizeColumnToContents(0);
  m_computers->resizeColumnToContents(1);
  UpdateButtons();
}

void CReportResolverDlg::UpdateButtons() {
  std::vector<bool> checked;
  for (int i = 0; i < m_computers->topLevelItemCount(); ++i) {
    // One flag per row in list order; an empty list gives ResolverButtonState an empty vector.
    checked.push_back(m_computers->topLevelItem(i)->checkState(0) == Qt::Checked);
  }
  const ResolverButtons state = ResolverButtonState(checked);
  m_run->setEnabled(state.run);
  m_selectAll->setEnabled(state.select_all);
  m_selectAll->setText(ResText(state.select_text));
}

void CReportResolverDlg::ToggleAll() {
  // The button's caption is the state: the select-all text means check the rows, any other text
  // means uncheck them. UpdateButtons() sets that caption, so a change to the wording there must
  // keep this comparison working.
  const bool check = m_selectAll->text().compare(ResText(kTextSelectAllButton), Qt::CaseInsensitive) == 0;
  {
    const QSignalBlocker block(m_computers);
    for (int i = 0; i < m_computers->topLevelItemCount(); ++i) {
      m_computers->topLevelItem(i)->setCheckState(0, check ? Qt::Checked : Qt::Unchecked);
    }
  }
  UpdateButtons();
}

// Collects the choice and closes the dialog only when there is both a template and at least one
// machine. Otherwise it returns without a message and the dialog stays open.
void CReportResolverDlg::accept() {
  QTreeWidgetItem* task = m_tasks->currentItem();
  if (!task) return;
  const size_t position = static_cast<size_t>(task->data(0, kRoleIndex).toULongLong());
  // The catalogue's own spelling: the task is looked up by that exact name.
  for (const ResolverTaskRow& row : m_rows) {
    if (row.report_position == position) m_chosen = m_catalogue[row.catalogue_index].file_name;
  }
  // An earlier attempt that was refused below may have left ids here.
  m_machines.clear();
  for (int i = 0; i < m_computers->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* item = m_computers->topLevelItem(i);
    if (item->checkState(0) != Qt::Checked) continue;
    m_machines.push_back(m_computerRecords[static_cast<size_t>(item->data(0, kRoleIndex).toULongLong())].machine_id);
  }
  if (m_chosen.empty() || m_machines.empty()) return;
  QDialog::accept();
}

void RunReportResolver(ReportJobs& jobs, const RequestWaits& waits, MessageBoxFn box, NewTaskWizard* wizard,
                       QWidget* parent, const std::vector<std::string>& templates,
                       std::vector<ReportResolverComputer> computers) {
  ConsoleContext& ctx = jobs.Context();
  // The results live behind shared pointers that the work copies, so they exist as long as either
  // side still holds them.
  auto entries = std::make_shared<std::optional<std::vector<ResolverTemplate>>>();
  auto found = std::make_shared<std::vector<ReportResolverComputer>>(std::move(computers));
  CWaitDlgEx wait(
      ctx.workers(),
      [&ctx, &jobs, waits, entries, found](WaitWork&) {
        // The ids are filled in before the dialog gets its copy of the computers; ChosenMachines()
        // is built from them.
        ctx.tables.read([&found](const ClientTables& t) {
          FillResolverMachineIds(t.clients, t.groups, *found);
          return 0;
        });
        ServerRequests requests(ctx, jobs.Ui(), waits);
        // If the catalogue does not open, the optional stays unset, which is how the code after
        // the wait recognises the failure.
        if (auto catalogue = OpenTemplateCatalogue(ctx, requests, true)) *entries = ReadResolverCatalogue(*catalogue);
      },
      QIcon(), ResText(kTextConsoleCaption), QStringLiteral("Are you sure you want to cancel this operation?"), 0,
      ResText(kTextRequestingTaskTemplatesTakeSeveral), parent);
  wait.SetMessageBox(box);
  // A wait that ended in any other way, such as a cancel, stops here without a further message.
  if (wait.Run() != CWaitDlgEx::kFinished) return;
  // An optional that is set passes this test even with an empty list; Fill() then deals with
  // finding no match.
  if (!*entries) {
    (void)box(parent, ResText(kTextReportErrorLoadingTaskTemplatesTry), ResText(kTextConsoleCaption),
              MessageIcon::kError, QMessageBox::Ok);
    return;
  }
  CReportResolverDlg dialog(std::move(**entries), templates, *found, ctx.temp_folder(), box, parent);
  // The order matters: Fill() has already shown its own message when it returns false, so exec()
  // must not follow. Without a wizard an accepted choice is dropped.
  if (!dialog.Fill() || dialog.exec() != QDialog::Accepted || wizard == nullptr) return;
  // Copies, because the dialog is gone once this function returns while the worker may still be
  // running.
  const std::string chosen = dialog.ChosenTemplate();
  const std::vector<uint32_t> machines = dialog.ChosenMachines();
  ConsoleContext* context = &ctx;
  ConsoleUi* ui = &jobs.Ui();
  (void)ctx.workers().start("RunResolverTask", [context, ui, waits, wizard, chosen, machines](std::stop_token) {
    ServerRequests requests(*context, *ui, waits);
    const int rc = LoadTaskTemplatesIndex(*context, *ui, requests, *wizard, chosen, machines);
    if (rc != kWizardRan) {
      context->log().log_stamped("REPORT: the resolver task %s was not started (%d)", printable_text(chosen).c_str(),
                                 rc);
    }
  });
}

}  // namespace vr::console
