// The new-task wizard's options and targets pages (see CWizSheet.h).
#include <memory>
#include <unordered_set>
#include <vector>

#include <QAbstractButton>
#include <QCheckBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QVBoxLayout>

#include "console/shell/core/console_strings.h"
#include "console/res/text_ids.h"
#include "console/shell/widgets/CClientsTreeCtrl.h"
#include "console/shell/task_tree/CTaskSettingsTree.h"
#include "console/tasks/CWizSheet.h"
#include "console/tasks/new_task_record.h"
#include "console/tasks/new_task_targets.h"
#include "console/shell/task_tree/task_item_images.h"

namespace vr::console {

namespace {

// Lets the user edit the run's copy of the template and choose the computers it goes to. Both
// pages work on the file at copy_path: the options page loads it into a settings tree and saves it
// when the page is left, and the targets page then reads earlier destinations from it and writes
// the new choice back. Saving closes the options tree, so each activation has to load it again.
// Next on the targets page follows the ticks in its tree.
constexpr int kImageGroup = 2;
// Holds the group id on a top-level item and the machine id on a child. Fill writes it; Preselect
// and validatePage read it back.
constexpr int kIdRole = Qt::UserRole;

QString text(uint32_t id) { return QString::fromStdString(LoadResCString(id)); }

// The wait cursor for the length of a scope (GUI thread).
class BusyCursor {
 public:
  BusyCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
  ~BusyCursor() { QGuiApplication::restoreOverrideCursor(); }
  // A copy would call restoreOverrideCursor a second time and take away a cursor set by someone
  // else.
  BusyCursor(const BusyCursor&) = delete;
  BusyCursor& operator=(const BusyCursor&) = delete;
};

}  // namespace

// ---- CWizPageTask ----

CWizPageTask::CWizPageTask(CWizSheet* sheet) : CWizPage(sheet) {
  setTitle(text(kTextSelectTaskOptions));
  setSubTitle(text(kTextWizardTaskSubtitle));
  auto* layout = new QVBoxLayout(this);
  m_tree = new CTaskSettingsTree(this);
  m_tree->setObjectName(QStringLiteral("options"));
  m_tree->SetMessageBox(sheet->Services().box);
  m_failure = new QLabel(text(kTextSelectedTaskTemplateCouldntLoaded), this);
  m_failure->setWordWrap(true);
  m_failure->hide();
  m_saveDefault = new QCheckBox(QStringLiteral("Save settings as default"), this);
  layout->addWidget(m_tree, 1);
  layout->addWidget(m_failure, 1);
  layout->addWidget(m_saveDefault);
}

void CWizPageTask::OnSetActive() {
  // validatePage tests the enabled state too, so a disabled box does not count even when ticked.
  m_saveDefault->setEnabled(m_sheet->HasTargetsPage());
  BusyCursor busy;
  NewTaskRun& run = m_sheet->Run();
  // The tree is not loaded when the copy could not be made. m_loaded also tells SaveTree whether
  // there is anything to save.
  m_loaded = CopyTemplateOnce(run) && m_tree->Load(QString::fromStdString(run.copy_path), kTaskItemImagesId);
  if (!m_loaded) {
    // Only Cancel remains.
    m_tree->hide();
    m_saveDefault->hide();
    m_failure->show();
    AllowNext(false);
    // This has to follow AllowNext: its completeChanged makes QWizard work out its button states
    // again, which would enable Back.
    if (QAbstractButton* back = m_sheet->button(QWizard::BackButton)) back->setEnabled(false);
    return;
  }
  for (int i = 0; i < m_tree->topLevelItemCount(); ++i) m_tree->topLevelItem(i)->setExpanded(true);
  if (m_tree->topLevelItemCount() > 0) m_tree->scrollToItem(m_tree->topLevelItem(0));
  m_failure->hide();
  m_tree->show();
  m_saveDefault->show();
  AllowNext(true);
}

// Saves and closes the tree, which is closed even when saving failed. After that m_loaded is
// false, so a second call does nothing and returns true, and the tree needs OnSetActive before it
// can be used again. Save returns 0 on success.
bool CWizPageTask::SaveTree() {
  if (!m_loaded) return true;
  const int saved = m_tree->Save();
  m_tree->Close();
  m_loaded = false;
  if (saved != 0) {
    (void)m_sheet->Box(text(kTextCouldNotOpenTaskFile), text(kTextWizardErrorCaption), MessageIcon::kError);
    return false;
  }
  return true;
}

// The sheet calls this once the page has already changed, so a failed save can be reported by
// SaveTree but cannot stop the move.
void CWizPageTask::OnWizardBack() { (void)SaveTree(); }

bool CWizPageTask::validatePage() {
  if (!SaveTree()) {
    // The tree is shown again from the copy as it is.
    OnSetActive();
    return false;
  }
  const bool save = m_saveDefault->isEnabled() && m_saveDefault->isChecked();
  // Failing to keep the defaults is reported but does not hold the user here, since the task's own
  // copy is already saved.
  if (!KeepAsDefaults(m_sheet->Run(), save)) {
    (void)m_sheet->Box(text(kTextCouldNotOpenTaskFile), text(kTextWizardErrorCaption), MessageIcon::kError);
  }
  return true;
}

// ---- CWizPageNetTree ----

CWizPageNetTree::CWizPageNetTree(CWizSheet* sheet) : CWizPage(sheet) {
  setTitle(text(kTextSelectTargetComputers));
  setSubTitle(text(kTextWizardTargetsSubtitle));
  // The targets are written once: no way back past this page.
  setCommitPage(true);
  auto* layout = new QVBoxLayout(this);
  m_tree = new CClientsTreeCtrl(this);
  m_tree->setObjectName(QStringLiteral("targets"));
  m_tree->Initialise();
  m_tree->setHeaderHidden(true);
  auto* tip = new QHBoxLayout;
  auto* icon = new QLabel(this);
  icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(16, 16));
  icon->setAlignment(Qt::AlignTop);
  auto* tip_text = new QLabel(
      QStringLiteral("If you assign a scheduled task to a particular group, it will apply to all computers in that "
                     "group, including those you add after assigning the task."),
      this);
  tip_text->setWordWrap(true);
  tip->addWidget(icon);
  tip->addWidget(tip_text, 1);
  layout->addWidget(m_tree, 1);
  layout->addLayout(tip);
  connect(m_tree, &CClientsTreeCtrl::clickedOrKeyPressed, this, &CWizPageNetTree::UpdateNext);
}

// The order matters: Next is off while the tree is rebuilt, Preselect needs the items made by
// Fill, and UpdateNext judges the ticks that result.
void CWizPageNetTree::OnSetActive() {
  AllowNext(false);
  Fill();
  Preselect();
  UpdateNext();
}

void CWizPageNetTree::Fill() {
  // The page may be activated more than once; without clearing, each visit would add the groups
  // again.
  m_tree->clear();
  // Built under the lock: the dispatcher may change the lists while the page shows them.
  const std::vector<TargetGroup> tree = m_sheet->Services().ctx.tables.read(
      [](const ClientTables& t) { return BuildTargetGroups(t.clients, t.groups); });
  // Painting is held back until all items are in, so the tree does not redraw for each one.
  m_tree->setUpdatesEnabled(false);
  for (const TargetGroup& group : tree) {
    QTreeWidgetItem* top = m_tree->InsertClient(QString::fromStdString(TargetGroupText(group)), kImageGroup);
    top->setData(0, kIdRole, group.group_id);
    for (const TargetClient& client : group.clients) {
      QTreeWidgetItem* item =
          m_tree->InsertClient(QString::fromStdString(client.name), client.online ? kImageOnline : kImageOffline, top);
      item->setData(0, kIdRole, client.machine_id);
    }
  }
  m_tree->setUpdatesEnabled(true);
}

// Ticks the clients whose ids the copy already lists as destinations. A copy that cannot be loaded
// or lists none leaves the tree as Fill built it.
void CWizPageNetTree::Preselect() {
  const std::unique_ptr<IniTreeDb> task_file = IniTreeDb::Load(m_sheet->Run().copy_path);
  if (!task_file) return;
  const std::vector<uint32_t> ids = DestinationIds(*task_file);
  const std::unordered_set<uint32_t> chosen(ids.begin(), ids.end());
  if (chosen.empty()) return;
  for (int g = 0; g < m_tree->topLevelItemCount(); ++g) {
    QTreeWidgetItem* top = m_tree->topLevelItem(g);
    for (int c = 0; c < top->childCount(); ++c) {
      QTreeWidgetItem* item = top->child(c);
      if (!chosen.contains(item->data(0, kIdRole).toUInt())) continue;
      // ToggleItem flips the state, so an item that is already ticked (state 2) must be left alone
      // or it would lose its tick.
      if (CSelectionTreeCtrl::GetCheckState(item) != 2) m_tree->ToggleItem(item);
      // With several matches the last one ends up as the current item.
      m_tree->setCurrentItem(item);
      top->setExpanded(true);
    }
  }
}

// Next needs at least one ticked client. A group's own state is not looked at, so a group without
// clients does not enable it. Both loops stop at the first tick found.
void CWizPageNetTree::UpdateNext() {
  bool any = false;
  for (int g = 0; g < m_tree->topLevelItemCount() && !any; ++g) {
    QTreeWidgetItem* top = m_tree->topLevelItem(g);
    for (int c = 0; c < top->childCount() && !any; ++c) any = CSelectionTreeCtrl::GetCheckState(top->child(c)) == 2;
  }
  AllowNext(any);
}

// A ticked group is stored as a whole and its clients are not listed again. If group 7 is in state
// 2 and group 9 has only client 21 ticked, the choice is whole_groups {7} and clients {21}.
// Clients under group id 0 are always listed one by one.
bool CWizPageNetTree::validatePage() {
  std::unique_ptr<IniTreeDb> task_file = IniTreeDb::Load(m_sheet->Run().copy_path);
  TargetChoice choice;
  for (int g = 0; g < m_tree->topLevelItemCount(); ++g) {
    QTreeWidgetItem* top = m_tree->topLevelItem(g);
    const uint32_t group_id = top->data(0, kIdRole).toUInt();
    if (group_id != 0 && CSelectionTreeCtrl::GetCheckState(top) == 2) {
      choice.whole_groups.push_back(group_id);
      continue;
    }
    for (int c = 0; c < top->childCount(); ++c) {
      if (CSelectionTreeCtrl::GetCheckState(top->child(c)) == 2) {
        choice.clients.push_back(top->child(c)->data(0, kIdRole).toUInt());
      }
    }
  }
  // The tests run left to right: the null check must come before the dereference, and the file is
  // saved only after the sections were written. Save returns 0 on success.
  if (!task_file || !WriteTargetSections(*task_file, choice) || task_file->Save() != 0) {
    (void)m_sheet->Box(text(kTextCouldNotOpenTaskFile), text(kTextWizardErrorCaption), MessageIcon::kError);
    return false;
  }
  return true;
}

}  // namespace vr::console
