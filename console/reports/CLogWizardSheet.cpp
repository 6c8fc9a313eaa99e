// The report wizard (see CLogWizardSheet.h).
#include "console/reports/CLogWizardSheet.h"

#include <mutex>

#include <QAbstractButton>
#include <QButtonGroup>
#include <QDateTimeEdit>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "common/proto/messages.h"
#include "console/reports/CCreateReportDlg.h"
#include "console/reports/report_client_tree.h"
#include "console/reports/report_jobs.h"
#include "console/res/text_ids.h"
#include "console/shell/core/console_strings.h"
#include "console/shell/core/server_requests.h"
#include "console/shell/core/template_catalogue.h"
#include "console/shell/ui/wait_dialogs.h"
#include "console/shell/widgets/CClientsTreeCtrl.h"
#include "console/shell/widgets/CSelectionTreeCtrl.h"
#include "console/shell/widgets/widget_images.h"
#include "console/shell/task_tree/template_index.h"

namespace vr::console {

namespace {

QString Res(uint32_t id) { return QString::fromStdString(LoadResCString(id)); }

// The longest name and description the edits take.
constexpr int kMaxEditChars = 519;

// The fields are filled by position: hour, minute, second, then day, month, year. A change of
// their order in ReportMoment would still compile and mix up the values.
ReportMoment MomentOf(const QDateTime& t) {
  const QDate d = t.date();
  const QTime c = t.time();
  return {static_cast<uint32_t>(c.hour()),  static_cast<uint32_t>(c.minute()), static_cast<uint32_t>(c.second()),
          static_cast<uint32_t>(d.day()),   static_cast<uint32_t>(d.month()),  static_cast<uint32_t>(d.year())};
}

}  // namespace

// ---- Intro ----

CLogWizPageIntro::CLogWizPageIntro(QWidget* parent) : QWizardPage(parent) {
  auto* welcome = new QLabel(
      QStringLiteral("Welcome to the Vestrel Report Wizard. This wizard will help you create reports on the tasks "
                     "performed over the clients computers."),
      this);
  welcome->setWordWrap(true);
  // Starts from the label's own font, so the heading stays three points larger than whatever the
  // style uses.
  QFont big = welcome->font();
  big.setPointSize(big.pointSize() + 3);
  big.setBold(true);
  welcome->setFont(big);
  auto* next = new QLabel(QStringLiteral("Click Next to continue."), this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 24, 24, 24);
  layout->addWidget(welcome);
  layout->addSpacing(16);
  layout->addWidget(next);
  layout->addStretch();
}

// ---- Template ----

CLogWizPageTemplate::CLogWizPageTemplate(CLogWizardSheet* sheet) : QWizardPage(sheet), m_sheet(sheet) {
  setTitle(Res(kTextStep25));
  setSubTitle(Res(kTextSelectTaskTemplateList));
  m_tree = new QTreeWidget(this);
  m_tree->setHeaderHidden(true);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_tree);
  connect(m_tree, &QTreeWidget::currentItemChanged, this, [this] { OnSelection(); });
  connect(m_tree, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
    // A double click acts as Next, but only on a template: the heading and the folders carry
    // negative numbers. next() still runs validatePage, so the clients are fetched on this way
    // too.
    if (item != nullptr && item->data(0, Qt::UserRole).toInt() >= 0 && wizard()) wizard()->next();
  });
}

// Runs each time the page is entered going forward, so the templates are requested anew and an
// earlier choice is forgotten. Without a connection the tree stays empty and Next stays disabled.
void CLogWizPageTemplate::initializePage() {
  m_tree->clear();
  m_paths.clear();
  m_selectedPath.clear();
  ReportJobs& jobs = m_sheet->Env().jobs;
  ConsoleContext& ctx = jobs.Context();
  if (!ctx.connected()) return;
  // The index and the flag are shared with the work by shared_ptr, and the waits are copied into
  // it. None of these may be a reference to a local: the wait can be cancelled, and this function
  // may then return while the work still holds them.
  auto root = std::make_shared<TemplateIndexNode>();
  auto loaded = std::make_shared<bool>(false);
  const RequestWaits waits = m_sheet->Env().waits;
  const bool ran =
      m_sheet->RunWaiting(Res(kTextRequestingTaskTemplatesTakeSeveral), [&ctx, &jobs, root, loaded, waits] {
        ServerRequests requests(ctx, jobs.Ui(), waits);
        auto catalogue = OpenTemplateCatalogue(ctx, requests, true);
        // Leaves *loaded false, which is how the code after the wait learns of the failure.
        if (!catalogue) return;
        LoadTemplateIndex(*root, *catalogue, ctx.temp_folder());
        *loaded = true;
      });
  // A cancelled wait gets no error box, and the index is not touched, as the work may still be
  // filling it.
  if (!ran) return;
  if (!*loaded) {
    (void)m_sheet->ShowBox(kTextReportWizardErrorLoadingTaskTemplatesTry, MessageIcon::kError);
    return;
  }
  const QIcon folder_icon = style()->standardIcon(QStyle::SP_DirIcon);
  const QIcon file_icon = style()->standardIcon(QStyle::SP_FileIcon);
  auto* top = new QTreeWidgetItem(m_tree, QStringList(Res(kTextReportWizardTaskTemplates)));
  // The number kept in each item tells what it is: zero or more is an index into m_paths, anything
  // negative is not a template. The heading has -1 and the folders -2, -3 and so on.
  top->setData(0, Qt::UserRole, -1);
  top->setIcon(0, folder_icon);
  int folder_data = -1;
  // Depth first, siblings in index order; every item expanded after its children.
  std::function<void(const TemplateIndexNode&, QTreeWidgetItem*)> add = [&](const TemplateIndexNode& node,
                                                                            QTreeWidgetItem* parent) {
    for (const auto& child : node.children) {
      auto* item = new QTreeWidgetItem(parent, QStringList(QString::fromStdString(child->name)));
      // A node's own picture comes first; the style's file or folder icon stands in when it has
      // none.
      if (!child->small_bitmap.isNull()) {
        item->setIcon(0, QIcon(QPixmap::fromImage(child->small_bitmap)));
      } else {
        item->setIcon(0, child->is_template() ? file_icon : folder_icon);
      }
      if (child->is_template()) {
        // Taken before the path is added, so it is the index the path is about to get: the first
        // template has 0.
        item->setData(0, Qt::UserRole, static_cast<int>(m_paths.size()));
        m_paths.push_back(child->file_name);
      } else {
        item->setData(0, Qt::UserRole, --folder_data);
        add(*child, item);
      }
    }
    parent->setExpanded(true);
  };
  add(*root, top);
  // The items hold their own copies of names and icons by now, so the index can go.
  FreeTemplateIndex(*root);
  m_tree->scrollToItem(top);
  emit completeChanged();
}

// Selecting a folder leaves m_selectedPath at the template chosen before. isComplete() therefore
// looks at the current item as well, and Next is disabled on a folder even though a path is still
// stored.
void CLogWizPageTemplate::OnSelection() {
  QTreeWidgetItem* item = m_tree->currentItem();
  const int data = item ? item->data(0, Qt::UserRole).toInt() : -1;
  if (data >= 0 && static_cast<size_t>(data) < m_paths.size()) m_selectedPath = m_paths[static_cast<size_t>(data)];
  emit completeChanged();
}

bool CLogWizPageTemplate::isComplete() const {
  QTreeWidgetItem* item = m_tree->currentItem();
  return item != nullptr && item->data(0, Qt::UserRole).toInt() >= 0 && !m_selectedPath.empty();
}

bool CLogWizPageTemplate::validatePage() {
  m_sheet->MutableAnswers().template_path = m_selectedPath;
  // The clients are fetched before their page shows; a failure keeps this page.
  ReportJobs& jobs = m_sheet->Env().jobs;
  ConsoleContext& ctx = jobs.Context();
  // Starts at 0, so a request that brings no result counts as a failure; only 1 lets the wizard go
  // on. It is shared with the work for the same reason as the index in initializePage().
  auto fetched = std::make_shared<int>(0);
  const RequestWaits waits = m_sheet->Env().waits;
  const bool ran =
      m_sheet->RunWaiting(Res(kTextReportWizardRequestingClientsListServer), [&ctx, &jobs, fetched, waits] {
        ServerRequests requests(ctx, jobs.Ui(), waits);
        *fetched = requests.RequestMachinesList();
      });
  // After a cancelled wait the page stays as it is, without a box; Next starts the request again.
  if (!ran) return false;
  if (*fetched != 1) {
    (void)m_sheet->ShowBox(kTextErrorLoadingClientsCheckServer, MessageIcon::kError);
    return false;
  }
  return true;
}

// ---- Clients ----

CLogWizPageClients::CLogWizPageClients(CLogWizardSheet* sheet) : QWizardPage(sheet), m_sheet(sheet) {
  setTitle(Res(kTextStep35));
  setSubTitle(Res(kTextSelectClientsList));
  // Back from the period page would fetch the clients again: this page commits.
  setCommitPage(true);
  m_tree = new CClientsTreeCtrl(this);
  m_tree->Initialise();
  m_tree->setHeaderHidden(true);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_tree);
  // A mark can change through a click, a key or an item's data. Both signals make the wizard ask
  // isComplete() again, which enables or disables Next.
  connect(m_tree, &CClientsTreeCtrl::clickedOrKeyPressed, this, &QWizardPage::completeChanged);
  connect(m_tree, &QTreeWidget::itemChanged, this, &QWizardPage::completeChanged);
}

void CLogWizPageClients::initializePage() {
  ConsoleContext& ctx = m_sheet->Env().jobs.Context();
  // The groups are built inside the read and returned by value, so no widget work happens while
  // the tables are being read.
  const std::vector<ReportClientGroup> groups =
      ctx.tables.read([](const ClientTables& t) { return BuildReportClientGroups(t.groups, t.clients); });
  // The items are made apart from the tree and added in one batch: one
  // insertion for the whole list, whatever the number of clients.
  const QList<QIcon> images = ClientImages();
  const QIcon group_icon = style()->standardIcon(QStyle::SP_DirIcon);
  auto make = [](const std::string& text, const QIcon& icon, uint32_t data) {
    auto* item = new QTreeWidgetItem(QStringList{QString::fromStdString(text)});
    // The items are not user-checkable in Qt's sense: the tree control handles the marks itself
    // through SetCheckState and GetCheckState.
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    item->setIcon(0, icon);
    item->setData(0, Qt::UserRole, data);
    // Every item starts in state 1; state 2 is the one counted as checked below.
    CSelectionTreeCtrl::SetCheckState(item, 1);
    return item;
  };
  QList<QTreeWidgetItem*> tops;
  tops.reserve(static_cast<qsizetype>(groups.size()));
  for (const auto& g : groups) {
    // A group carries 0 instead of a machine id. That number is not read, because CheckedClients()
    // looks only at the items below the groups.
    QTreeWidgetItem* top = make(g.name, group_icon, 0);
    QList<QTreeWidgetItem*> children;
    children.reserve(static_cast<qsizetype>(g.clients.size()));
    for (const auto& c : g.clients) {
      // An image number past the end of the list gives an empty icon instead of reading outside
      // it.
      children.push_back(make(c.name, c.image < images.size() ? images[c.image] : QIcon(), c.machine_id));
    }
    top->addChildren(children);
    tops.push_back(top);
  }
  m_tree->setUpdatesEnabled(false);
  m_tree->clear();
  // The tree has just been rebuilt without marks, so the machines chosen on an earlier visit must
  // go too.
  m_sheet->MutableAnswers().machines.clear();
  m_tree->addTopLevelItems(tops);
  // Expanding works only for an item that is already in a tree, so this has to follow the
  // insertion.
  for (QTreeWidgetItem* top : tops) top->setExpanded(top->childCount() > 0);
  m_tree->setUpdatesEnabled(true);
  emit completeChanged();
}

// Gives the ids in the order of the tree. A group's own state is not consulted: what counts is the
// mark on each client.
std::vector<uint32_t> CLogWizPageClients::CheckedClients() const {
  std::vector<uint32_t> ids;
  for (int g = 0; g < m_tree->topLevelItemCount(); ++g) {
    const QTreeWidgetItem* top = m_tree->topLevelItem(g);
    for (int c = 0; c < top->childCount(); ++c) {
      const QTreeWidgetItem* item = top->child(c);
      if (CSelectionTreeCtrl::GetCheckState(item) == 2) ids.push_back(item->data(0, Qt::UserRole).toUInt());
    }
  }
  return ids;
}

// Stops at the first checked client instead of collecting them all, since it is asked again after
// every change of an item.
bool CLogWizPageClients::isComplete() const {
  for (int g = 0; g < m_tree->topLevelItemCount(); ++g) {
    const QTreeWidgetItem* top = m_tree->topLevelItem(g);
    for (int c = 0; c < top->childCount(); ++c) {
      if (CSelectionTreeCtrl::GetCheckState(top->child(c)) == 2) return true;
    }
  }
  return false;
}

bool CLogWizPageClients::validatePage() {
  m_sheet->MutableAnswers().machines = CheckedClients();
  // Holds the page when nothing is checked, whatever the state of the button.
  return !m_sheet->Answers().machines.empty();
}

// ---- Settings ----

CLogWizPageSettings::CLogWizPageSettings(CLogWizardSheet* sheet) : QWizardPage(sheet), m_sheet(sheet) {
  setTitle(Res(kTextStep45));
  setSubTitle(Res(kTextSetReportTimePeriod));
  const QString format = QStringLiteral("HH:mm:ss  dddd, MMM dd, yyyy");
  // Read once for both ends, so that they cannot fall on different days around midnight. The
  // default period runs from 00:00:00 thirty days ago to 23:59:59 today, which covers 31 calendar
  // days.
  const QDate today = QDate::currentDate();
  m_from = new QDateTimeEdit(QDateTime(today.addDays(-30), QTime(0, 0, 0)), this);
  m_to = new QDateTimeEdit(QDateTime(today, QTime(23, 59, 59)), this);
  for (QDateTimeEdit* e : {m_from, m_to}) {
    e->setDisplayFormat(format);
    e->setCalendarPopup(true);
  }
  m_fromLabel = new QLabel(QStringLiteral("From"), this);
  m_toLabel = new QLabel(QStringLiteral("To"), this);
  m_multiple = new QRadioButton(QStringLiteral("Multiple results"), this);
  m_single = new QRadioButton(QStringLiteral("Single result (use only the last result from a client)"), this);
  m_multiple->setChecked(true);
  auto* modes = new QButtonGroup(this);
  modes->addButton(m_multiple);
  modes->addButton(m_single);
  // One connection is enough: the two buttons exclude each other, so choosing the single result
  // also toggles this one.
  connect(m_multiple, &QRadioButton::toggled, this, [this] { OnMode(); });
  auto* grid = new QGridLayout(this);
  grid->addWidget(m_multiple, 0, 0, 1, 2);
  grid->addWidget(m_fromLabel, 1, 0);
  grid->addWidget(m_from, 1, 1);
  grid->addWidget(m_toLabel, 2, 0);
  grid->addWidget(m_to, 2, 1);
  grid->addWidget(m_single, 3, 0, 1, 2);
  grid->setColumnStretch(1, 1);
  grid->setRowStretch(4, 1);
}

// The mark set in the constructor came before the connection, so the pickers get their enabled
// state here. Their dates are not reset, and a period chosen earlier survives going back.
void CLogWizPageSettings::initializePage() { OnMode(); }

void CLogWizPageSettings::OnMode() {
  const bool on = m_multiple->isChecked();
  for (QWidget* w : std::initializer_list<QWidget*>{m_from, m_to, m_fromLabel, m_toLabel}) w->setEnabled(on);
}

bool CLogWizPageSettings::validatePage() {
  // The period is kept in both modes; the disabled pickers still give theirs.
  ReportWizardAnswers& a = m_sheet->MutableAnswers();
  a.start = MomentOf(m_from->dateTime());
  a.end = MomentOf(m_to->dateTime());
  a.multiple_results = m_multiple->isChecked();
  return true;
}

// ---- Final ----

CLogWizPageFinal::CLogWizPageFinal(CLogWizardSheet* sheet) : QWizardPage(sheet), m_sheet(sheet) {
  setTitle(Res(kTextStep55));
  setSubTitle(Res(kTextFinalStepSetReportFile));
  m_name = new QLineEdit(this);
  m_name->setMaxLength(kMaxEditChars);
  m_description = new QLineEdit(this);
  m_description->setMaxLength(kMaxEditChars);
  auto* grid = new QGridLayout(this);
  grid->addWidget(new QLabel(QStringLiteral("Report name:"), this), 0, 0);
  grid->addWidget(m_name, 0, 1);
  grid->addWidget(new QLabel(QStringLiteral("Description:"), this), 1, 0);
  grid->addWidget(m_description, 1, 1);
  grid->setRowStretch(2, 1);
  setFinalPage(true);
}

void CLogWizPageFinal::initializePage() {
  const ReportWizardAnswers& a = m_sheet->Answers();
  // The proposed name is made from the period. Going back and coming forward again writes it anew,
  // over any name typed before, and so does the description.
  m_name->setText(QString::fromStdString(DefaultReportName(a.start, a.end)));
  m_description->setText(Res(kTextVestrelReportFile));
}

bool CLogWizPageFinal::validatePage() {
  const std::string name = m_name->text().toStdString();
  // The form of the name is checked first, without a request, so that a malformed name does not
  // cost a round trip to the server.
  if (!IsValidReportName(name)) {
    (void)m_sheet->ShowBox(kTextInvalidReportNameNameMust, MessageIcon::kWarning);
    return false;
  }
  ReportJobs& jobs = m_sheet->Env().jobs;
  // Pointers to the shared objects are copied into the work, so it holds no reference to locals of
  // this function.
  ConsoleContext* ctx = &jobs.Context();
  ConsoleUi* ui = &jobs.Ui();
  auto status = std::make_shared<int32_t>(0);
  // The extension is needed only for the question to the server; the answers keep the bare name.
  const std::string file = name + ".rep";
  // With an empty text the wait cannot be cancelled and shows "Please wait...". Should it end in
  // any other way than finished, the page stays.
  if (!m_sheet->RunWaiting(QString(), [ctx, ui, status, file] {
        *status = ServerRequests(*ctx, *ui).RequestReportFileExists(file);
      })) {
    return false;
  }
  if (*status == 1) {
    (void)m_sheet->ShowBox(kTextInvalidReportNameAnotherReport, MessageIcon::kWarning);
    return false;
  }
  // Any other answer lets the wizard finish; the server's maker refuses a
  // duplicate itself (10095).
  ReportWizardAnswers& a = m_sheet->MutableAnswers();
  // Stored only after both checks, so a refused name does not reach the answers.
  a.name = name;
  a.description = m_description->text().toStdString();
  return true;
}

// ---- The sheet ----

CLogWizardSheet::CLogWizardSheet(ReportWizardEnv env, QWidget* parent) : QWizard(parent), m_env(std::move(env)) {
  setWindowTitle(Res(kTextVestrelDuridovadaLogWizard));
  setWizardStyle(QWizard::ModernStyle);
  setOption(QWizard::NoBackButtonOnStartPage, true);
  // The clients page is a commit page and shows the Commit button; with this text it looks like
  // Next on the other pages.
  setButtonText(QWizard::CommitButton, buttonText(QWizard::NextButton));
  m_template = new CLogWizPageTemplate(this);
  m_clients = new CLogWizPageClients(this);
  m_settings = new CLogWizPageSettings(this);
  m_final = new CLogWizPageFinal(this);
  setPage(kIntro, new CLogWizPageIntro(this));
  setPage(kTemplate, m_template);
  setPage(kClients, m_clients);
  setPage(kSettings, m_settings);
  setPage(kFinal, m_final);
  setMinimumSize(560, 420);
}

// Runs `work` on the console's workers behind a wait dialog and is true only when the work
// finished. Callers may read what it produced only then. The work gets no handle to the wait and
// cannot tell that it was cancelled, so it must own or share everything it writes to.
bool CLogWizardSheet::RunWaiting(const QString& text, std::function<void()> work) {
  CWaitDlgEx wait(
      m_env.jobs.Context().workers(), [work = std::move(work)](WaitWork&) { work(); }, windowIcon(),
      Res(kTextVestrelReportWizard), QStringLiteral("Are you sure you want to cancel this operation?"),
      text.isEmpty() ? kWaitNoCancel : 0, text.isEmpty() ? QStringLiteral("Please wait...") : text, this);
  // The question asked before cancelling goes through the same box function as the wizard's own
  // messages.
  wait.SetMessageBox(m_env.box);
  return wait.Run() == CWaitDlgEx::kFinished;
}

int CLogWizardSheet::ShowBox(uint32_t text, MessageIcon icon) {
  return m_env.box(this, Res(text), Res(kTextConsoleCaption), icon, QMessageBox::Ok);
}

void StartReportWizard(ReportWizardEnv env, QWidget* parent) {
  ReportJobs& jobs = env.jobs;
  // One report at a time: while the progress dialog of an earlier one is open, the wizard does not
  // start at all.
  if (jobs.ProgressDialogOpen()) {
    (void)env.box(parent, QStringLiteral("A report is being created. Please wait until it is finished."),
                  Res(kTextConsoleCaption), MessageIcon::kInformation, QMessageBox::Ok);
    return;
  }
  // The sheet gets a copy of `env`, because its box function is still needed after the wizard has
  // ended.
  CLogWizardSheet sheet(env, parent);
  if (sheet.exec() != QDialog::Accepted) return;
  // Made on the heap because it outlives this function and deletes itself when its job is idle. It
  // takes its own copy of the answers, since the sheet that holds them is destroyed on return.
  auto* dialog = new CCreateReportDlg(jobs, sheet.Answers(), parent);
  // Must come before Start(), so that a failure right after the start already uses this box.
  dialog->SetMessageBox(env.box);
  dialog->Start();
}

}  // namespace vr::console
