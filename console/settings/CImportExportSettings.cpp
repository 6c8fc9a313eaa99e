// The settings import/export wizard (see CImportExportSettings.h).
#include "console/settings/CImportExportSettings.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFileDialog>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "common/ini/ini_tree.h"
#include "console/settings/settings_backup.h"

namespace vr::console {

namespace {

// Builds the wizard's eight pages and leads along one of two paths: ids 0, 1, 2, 3, 4 to export or
// 0, 1, 5, 6, 7 to import. Each page is a SettingsPage whose rules are lambdas calling back into
// the wizard, so the state stays in one object. A check that needs the server or an answer from
// the user returns false to Next and, once it passes, calls Proceed(), which presses Next again.
// The choices gather in ctx.settings_job on the way; done() adds the mode and RunJob() sends the
// job from a worker. Workers touch the wizard's widgets only through calls queued to it.
constexpr const char* kBackupFilter = "Vestrel Backup (*.vrk);;All files (*)";

// A page whose rules the wizard gives.
class SettingsPage : public QWizardPage {
 public:
  using QWizardPage::QWizardPage;
  // The four rules are optional: one left empty falls back to what QWizardPage does, except that
  // validate then simply lets Next through. They have to be set before the page is shown, because
  // the wizard asks for them as soon as it gets there.
  std::function<bool()> complete;
  std::function<bool()> validate;
  std::function<void()> init;
  std::function<int()> next;

  bool isComplete() const override { return complete ? complete() : QWizardPage::isComplete(); }
  bool validatePage() override { return validate ? validate() : true; }
  void initializePage() override {
    if (init) init();
  }
  int nextId() const override { return next ? next() : QWizardPage::nextId(); }
  // QWizard does not poll isComplete(); it asks again only after completeChanged. Whatever a
  // complete rule depends on must therefore end in a call of this, or Next keeps its old state.
  void Changed() { emit completeChanged(); }
};

// A file page: its header, an edit box and a Browse button (returned) in a row,
// Next enabled while the trimmed text is not empty.
QPushButton* make_file_page(SettingsPage* page, const QString& title, const QString& subtitle, QLineEdit** edit) {
  page->setTitle(title);
  page->setSubTitle(subtitle);
  *edit = new QLineEdit(page);
  auto* browse = new QPushButton(QStringLiteral("Browse..."), page);
  auto* row = new QHBoxLayout;
  row->addWidget(*edit, 1);
  row->addWidget(browse);
  auto* layout = new QVBoxLayout(page);
  layout->addLayout(row);
  layout->addStretch(1);
  // The lambda takes a copy of the widget pointer, not the edit parameter, which is only the
  // address where the caller wants the pointer stored.
  QLineEdit* box = *edit;
  page->complete = [box] { return !box->text().trimmed().isEmpty(); };
  // textChanged also fires for setText(), so a path filled in from the ini file or a file dialog
  // enables Next just as typing does.
  QObject::connect(box, &QLineEdit::textChanged, page, &SettingsPage::Changed);
  return browse;
}

QLabel* wrapped(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  return label;
}

// Our own pictures: a shield on a blue band.
QPixmap wizard_picture(int w, int h) {
  QPixmap picture(w, h);
  picture.fill(QColor(0x1F, 0x4E, 0x8C));
  QPainter p(&picture);
  p.setRenderHint(QPainter::Antialiasing);
  // The shield is a square of two thirds of the shorter side, centred. For 150 x 390 that gives s
  // = 100 with its corner at x = 25, y = 145; for 48 x 48 it gives s = 32 at 8, 8.
  const int s = std::min(w, h) * 2 / 3;
  const QRectF box((w - s) / 2.0, (h - s) / 2.0, s, s);
  QPainterPath shield;
  // The outline starts at the top centre, drops to the right shoulder 20% down, curves to the
  // bottom point and mirrors back up the left side. In the 100 pixel case the shoulders lie 20
  // below the top and the curves' control points 25 above the bottom.
  shield.moveTo(box.center().x(), box.top());
  shield.lineTo(box.right(), box.top() + s * 0.2);
  shield.quadTo(box.right(), box.bottom() - s * 0.25, box.center().x(), box.bottom());
  shield.quadTo(box.left(), box.bottom() - s * 0.25, box.left(), box.top() + s * 0.2);
  shield.closeSubpath();
  p.fillPath(shield, QColor(0xE8, 0xEE, 0xF6));
  return picture;
}

}  // namespace

CImportExportSettings::CImportExportSettings(SettingsWizardEnv env, QWidget* parent)
    : QWizard(parent), m_env(std::move(env)) {
  setWindowTitle(QStringLiteral("Import/Export Settings Wizard"));
  setWizardStyle(QWizard::ModernStyle);
  setOption(QWizard::NoCancelButtonOnLastPage, false);
  setOption(QWizard::HaveHelpButton, false);
  setPixmap(QWizard::LogoPixmap, wizard_picture(48, 48));
  // A widget with a parent would otherwise depend on the dialog flags alone; Qt::Window gives the
  // wizard a window of its own even when it has one.
  setWindowFlag(Qt::Window, true);
  // The ids are the PageId values, and the next rules return the same values. A new page needs its
  // id in the enum, a setPage() here and a next rule that leads to it.
  setPage(kIntro, MakeIntro(false));
  setPage(kChoice, MakeChoice());
  setPage(kExportOptions, MakeOptions(false));
  setPage(kExportFile, MakeExportFile());
  setPage(kExportFinish, MakeIntro(true));
  setPage(kImportFile, MakeImportFile());
  setPage(kImportOptions, MakeOptions(true));
  auto* import_final = MakeIntro(true);
  setPage(kImportFinal, import_final);
  setStartId(kIntro);
  resize(640, 440);
}

// A worker holds raw pointers to the context and the UI, so it is asked to stop and given up to
// five seconds to end before the members go. Both objects have to outlive the wizard.
CImportExportSettings::~CImportExportSettings() { (void)m_workers.stop_and_join(std::chrono::milliseconds(5000)); }

// Serves three pages: the welcome page and, with final_page set, the last page of each path. The
// two final pages are alike; done() tells them apart by their id.
QWizardPage* CImportExportSettings::MakeIntro(bool final_page) {
  auto* page = new SettingsPage(this);
  // The welcome and completing pages show the picture down their left side, without a header.
  page->setPixmap(QWizard::WatermarkPixmap, wizard_picture(150, 390));
  QFont bold(QStringLiteral("Verdana"), 12, QFont::Bold);
  auto* title = new QLabel(final_page ? QStringLiteral("Completing the Import/Export Settings Wizard")
                                      : QStringLiteral("Welcome to the Import/Export Settings Wizard"),
                           page);
  title->setFont(bold);
  title->setWordWrap(true);
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(title);
  if (final_page) {
    layout->addWidget(wrapped(QStringLiteral("The Vestrel Duridovada Console will be suspended while the server "
                                             "exports or imports the settings, and reconnects when it is done."),
                              page));
    layout->addWidget(wrapped(QStringLiteral("To initiate the process, press Finish."), page));
    // Without this rule QWizardPage would go on to the next higher id, and the export's last page
    // (4) would lead into the import's file page (5). -1 ends the path, and setFinalPage() puts
    // Finish on the page.
    page->next = [] { return -1; };
    page->setFinalPage(true);
  } else {
    layout->addWidget(wrapped(QStringLiteral("This wizard exports the settings of the Vestrel Duridovada server "
                                             "into a backup file and imports them from one."),
                              page));
    layout->addWidget(wrapped(QStringLiteral("You can import/export client and group lists, task templates, "
                                             "reports, alerts, active tasks, scheduled tasks, email settings, for "
                                             "further use."),
                              page));
    layout->addWidget(wrapped(QStringLiteral("To continue, click Next."), page));
    page->next = [] { return kChoice; };
  }
  layout->addStretch(1);
  return page;
}

QWizardPage* CImportExportSettings::MakeChoice() {
  auto* page = new SettingsPage(this);
  page->setTitle(QStringLiteral("What would you like to do?"));
  m_export = new QRadioButton(QStringLiteral("Export Settings"), page);
  m_import = new QRadioButton(QStringLiteral("Import Settings"), page);
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(m_export);
  layout->addWidget(wrapped(QStringLiteral("Back up the chosen settings of the server into a file."), page));
  layout->addWidget(m_import);
  layout->addWidget(wrapped(QStringLiteral("Restore the chosen settings of the server from a backup file."), page));
  layout->addStretch(1);
  layout->addWidget(wrapped(QStringLiteral("Note: exporting any settings that are still active, running or "
                                           "scheduled to run later, may result in wrong information being "
                                           "displayed or in the failure to run such settings after import."),
                            page));
  // Neither button starts checked, so Next stays disabled until the user has decided. Both radio
  // buttons share the page as parent, which makes them exclusive.
  page->complete = [this] { return m_export->isChecked() || m_import->isChecked(); };
  // This is where the paths part: import jumps from id 1 to 5, export goes on to 2. The complete
  // rule has made sure that one of the two is checked.
  page->next = [this] { return m_import->isChecked() ? kImportFile : kExportOptions; };
  for (QRadioButton* b : {m_export, m_import}) connect(b, &QRadioButton::toggled, page, &SettingsPage::Changed);
  return page;
}

QWizardPage* CImportExportSettings::MakeOptions(bool import) {
  auto* page = new SettingsPage(this);
  page->setTitle(import ? QStringLiteral("Import Options") : QStringLiteral("Export/Backup Options"));
  page->setSubTitle(import ? QStringLiteral("Choose the options to be imported")
                           : QStringLiteral("Select the options to export/backup"));
  auto* layout = new QVBoxLayout(page);
  QCheckBox* all = new QCheckBox(
      import ? QStringLiteral("Import all the available settings") : QStringLiteral("Export all settings"), page);
  // The third state is needed to show that only some of the categories are checked. A click would
  // make Qt step through all three states by itself, which is why the clicked handler below sets
  // the state anew.
  all->setTristate(true);
  layout->addWidget(all);
  std::vector<QCheckBox*>& boxes = import ? m_importBoxes : m_exportBoxes;
  auto* under_all = new QVBoxLayout;
  under_all->setContentsMargins(20, 0, 0, 0);
  layout->addLayout(under_all);
  for (const BackupCategory* c : OfferedCategories()) {
    auto* box = new QCheckBox(QString::fromLatin1(import ? c->import_text : c->export_text), page);
    // The bit travels with the widget, so CheckedMask() and PrepareImportOptions() need no table
    // that maps a box's position to its category.
    box->setProperty("categoryBit", c->bit);
    under_all->addWidget(box);
    boxes.push_back(box);
    // Runs for a user's click on one category. Code that changes many boxes blocks their signals
    // and calls SyncAllBox() once at the end instead.
    connect(box, &QCheckBox::toggled, page, [this, import, page] {
      SyncAllBox(import);
      page->Changed();
    });
  }
  (import ? m_importAll : m_exportAll) = all;
  // The "all" box's state follows the boxes; a click on it sets them all.
  connect(all, &QCheckBox::clicked, page, [this, import, page] {
    // Connected to clicked, not toggled: SyncAllBox() changes this box from code, and that must
    // not count as a request to set all categories.
    ClickAll(import);
    page->Changed();
  });
  layout->addStretch(1);
  if (import) {
    layout->addWidget(wrapped(QStringLiteral("Note: the disabled options cannot be found in the specified file or no "
                                             "settings/files matched the set options, at import."),
                              page));
    page->init = [this] { PrepareImportOptions(); };
    page->validate = [this] { return ValidateImportOptions(); };
    page->next = [] { return kImportFinal; };
  } else {
    page->validate = [this] { return ValidateExportOptions(); };
    page->next = [] { return kExportFile; };
  }
  // Both options pages stay incomplete while a worker is busy, so Next cannot be pressed a second
  // time during the export requests.
  page->complete = [this, import] { return AnyChecked(import) && !m_busy; };
  return page;
}

QWizardPage* CImportExportSettings::MakeExportFile() {
  auto* page = new SettingsPage(this);
  QPushButton* browse = make_file_page(page, QStringLiteral("Choose the file to be exported"),
                                       QStringLiteral("Select the file to which you want the settings to be exported"),
                                       &m_exportEdit);
  page->init = [this] { m_exportEdit->setText(QString::fromStdString(IniPath("Export"))); };
  page->validate = [this] { return ValidateExportFile(); };
  page->next = [] { return kExportFinish; };
  // textEdited fires only for typing, not for setText(). A path set by SetBrowsedExportPath() thus
  // keeps its mark until the user changes it by hand, after which the overwrite question is due
  // again.
  connect(m_exportEdit, &QLineEdit::textEdited, this, [this] { m_fromBrowse = false; });
  connect(browse, &QPushButton::clicked, this, [this] {
    auto* dialog = new QFileDialog(this, QStringLiteral("Export Settings"), QString(), QString::fromLatin1(kBackupFilter));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    dialog->selectFile(QStringLiteral("backup.vrk"));
    connect(dialog, &QFileDialog::fileSelected, this, &CImportExportSettings::SetBrowsedExportPath);
    // open() returns at once and leaves the event loop to the wizard, so the dialog lives on the
    // heap and deletes itself on closing. A cancelled dialog emits no fileSelected and leaves the
    // edit box as it was.
    dialog->open();
  });
  return page;
}

QWizardPage* CImportExportSettings::MakeImportFile() {
  auto* page = new SettingsPage(this);
  QPushButton* browse = make_file_page(page, QStringLiteral("Choose the file to be imported"),
                                       QStringLiteral("Select a valid backup file"), &m_importEdit);
  page->init = [this] {
    m_importEdit->setText(QString::fromStdString(IniPath("Import")));
    m_importEdit->selectAll();
  };
  page->validate = [this] { return ValidateImportFile(); };
  page->next = [] { return kImportOptions; };
  connect(browse, &QPushButton::clicked, this, [this] {
    // The dialog starts in the folder of the path now in the box: for "/data/old.vrk" it opens
    // "/data".
    const QString start = QFileInfo(m_importEdit->text().trimmed()).absolutePath();
    auto* dialog = new QFileDialog(this, QStringLiteral("Import Settings"), start, QString::fromLatin1(kBackupFilter));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    connect(dialog, &QFileDialog::fileSelected, m_importEdit, &QLineEdit::setText);
    dialog->open();
  });
  return page;
}

// ---- The options pages ----

uint32_t CImportExportSettings::CheckedMask(bool import) const {
  // A box counts only if it is checked and enabled, so a category the backup lacks can never get
  // into the import mask. Boxes with the bits 0x2 and 0x8, say, would give 0xA; no box gives 0.
  uint32_t mask = 0;
  for (const QCheckBox* b : CategoryBoxes(import)) {
    if (b->isChecked() && b->isEnabled()) mask |= b->property("categoryBit").toUInt();
  }
  return mask;
}

namespace {
// Copies the widgets' states into plain values for the rules in settings_backup.h. The order is
// that of the boxes, and ClickAll() relies on it when it writes the states back by index.
std::vector<CategoryBox> box_states(const std::vector<QCheckBox*>& boxes) {
  std::vector<CategoryBox> states;
  for (const QCheckBox* b : boxes) states.push_back({b->isChecked(), b->isEnabled()});
  return states;
}
}  // namespace

void CImportExportSettings::SyncAllBox(bool import) {
  QCheckBox* all = AllBox(import);
  const AllBoxState state = AllBoxStateOf(box_states(CategoryBoxes(import)));
  // The state set here is a result, not a choice by the user, so nobody is to hear of it.
  const QSignalBlocker quiet(all);
  all->setCheckState(state == AllBoxState::kChecked   ? Qt::Checked
                     : state == AllBoxState::kPartial ? Qt::PartiallyChecked
                                                      : Qt::Unchecked);
}

void CImportExportSettings::ClickAll(bool import) {
  auto states = box_states(CategoryBoxes(import));
  ClickAllBox(states);
  const auto& boxes = CategoryBoxes(import);
  for (size_t i = 0; i < boxes.size(); ++i) {
    // With signals on, each box would run SyncAllBox() while the others still had their old state.
    // They are blocked, and the "all" box is worked out once after the loop; the caller then
    // reports the change to the page.
    const QSignalBlocker quiet(boxes[i]);
    boxes[i]->setChecked(states[i].checked);
  }
  SyncAllBox(import);
}

bool CImportExportSettings::AnyChecked(bool import) const { return CheckedMask(import) != 0; }

void CImportExportSettings::SetBusy(bool busy) {
  m_busy = busy;
  for (int id : pageIds()) {
    // SettingsPage has no Q_OBJECT macro, so qobject_cast cannot be used for it.
    if (auto* p = dynamic_cast<SettingsPage*>(page(id))) p->Changed();
  }
  // Comes after the loop because QWizard sets its buttons anew, Back among them, on each
  // completeChanged.
  if (QAbstractButton* back = button(QWizard::BackButton)) back->setEnabled(!busy);
}

void CImportExportSettings::Proceed() {
  // next() runs the current page's validate rule again. With m_proceed set, that rule returns true
  // at once instead of repeating its questions or requests. The flag is cleared right after, so a
  // later press of Next is checked in full.
  m_proceed = true;
  next();
  m_proceed = false;
}

bool CImportExportSettings::ValidateExportOptions() {
  // The second pass, made by Proceed() after the requests are done. It has to be tested before
  // anything else, or the requests would start over.
  if (m_proceed) return true;
  if (m_busy) return false;
  const uint32_t mask = CheckedMask(false);
  m_env.ctx.settings_job.export_mask = mask;
  // The server prepares each chosen category; the sends wait on a worker.
  SetBusy(true);
  // The wizard may be closed while the worker runs. The QPointer turns null then, and the queued
  // call and the answer to the question test it before they touch a member.
  QPointer<CImportExportSettings> self(this);
  ConsoleContext* ctx = &m_env.ctx;
  ConsoleUi* ui = &m_env.ui;
  const bool started = m_workers.start("ExportRequests", [self, ctx, ui, mask](std::stop_token stop) {
    ServerRequests requests(*ctx, *ui, {}, stop);
    uint32_t failed = 0;
    for (const BackupCategory& c : BackupCategories()) {
      // Skipped are categories that were not chosen, those for which no check message exists and,
      // after a stop request, all the rest. A skipped category does not count as failed.
      if ((mask & c.bit) == 0 || ServerRequests::ExportCheckMessage(c.bit) == 0 || stop.stop_requested()) continue;
      if (requests.RequestExportCheck(c.bit) <= 0) failed |= c.bit;
    }
    QMetaObject::invokeMethod(
        self,
        [self, failed] {
          if (!self) return;
          self->SetBusy(false);
          // An empty question means that nothing is missing, and the wizard goes on by itself.
          // Otherwise Yes goes on without the failed categories' data being ready, and any other
          // answer stays on the options page.
          const std::string question = MissingCategoriesQuestion(failed);
          if (question.empty()) {
            self->Proceed();
            return;
          }
          AskOver(self, self->m_env.hook, QString::fromStdString(question), QMessageBox::Warning,
                  QMessageBox::Yes | QMessageBox::No, [self](int button) {
                    if (self && button == QMessageBox::Yes) self->Proceed();
                  });
        },
        Qt::QueuedConnection);
  });
  // When no worker starts, no queued call will come to end the busy state, so it is ended here.
  if (!started) SetBusy(false);
  return false;
}

bool CImportExportSettings::ValidateExportFile() {
  if (m_proceed) return true;
  const ExportPathStep step = CheckExportPath(m_exportEdit->text().toStdString(), m_fromBrowse);
  QPointer<CImportExportSettings> self(this);
  // The common end of every good outcome: the path goes into the job and the ini file before
  // Proceed() moves on. The path is copied into the lambda because an answer may come after this
  // function has returned.
  auto accept = [self, path = step.path] {
    if (!self) return;
    self->m_env.ctx.settings_job.export_path = path;
    self->SaveIniPath("Export", path);
    self->Proceed();
  };
  // The common end of every failure: tells the reason, then selects the path so that typing
  // replaces it. Nothing is stored.
  auto stay = [self](const std::string& text) {
    if (!self) return;
    AskOver(self, self->m_env.hook, QString::fromStdString(text), QMessageBox::Critical);
    self->m_exportEdit->selectAll();
    self->m_exportEdit->setFocus();
  };
  switch (step.kind) {
    case ExportPathStep::kAccepted: accept(); break;
    case ExportPathStep::kInvalid:
    case ExportPathStep::kCannotCreate: stay(step.text); break;
    case ExportPathStep::kAskFolders:
      AskOver(this, m_env.hook, QString::fromStdString(step.text), QMessageBox::Question,
              QMessageBox::Yes | QMessageBox::No, [accept, stay, path = step.path](int button) {
                if (button != QMessageBox::Yes) return;
                std::string error;
                // The folders are made only after a Yes. If that fails, the error text takes the
                // same way as an invalid path.
                if (CreateExportFolders(path, &error)) {
                  accept();
                } else {
                  stay(error);
                }
              });
      break;
    case ExportPathStep::kAskOverwrite:
      AskOver(this, m_env.hook, QString::fromStdString(step.text), QMessageBox::Warning,
              QMessageBox::Yes | QMessageBox::No, [accept](int button) {
                if (button == QMessageBox::Yes) accept();
              });
      break;
  }
  // False even when accept() has already run: Proceed() has then turned the page inside this call,
  // and true would make the outer Next turn a second one.
  return false;
}

void CImportExportSettings::SetBrowsedExportPath(const QString& path) {
  m_exportEdit->setText(path);
  m_fromBrowse = true;
}

bool CImportExportSettings::ValidateImportFile() {
  const std::string path = m_importEdit->text().trimmed().toStdString();
  // The clean-up of a backup chosen before must not meet this one's files.
  if (!m_workers.wait_for_all(std::chrono::milliseconds(5000))) return false;
  // The unpacked files other than export.dat go on a worker.
  const std::string import_folder = m_env.ctx.temp_folder() + "Import";
  // The callback lets PrepareImportFile() hand the clean-up to a worker. The folder name is
  // captured by value, so the thread needs nothing of the wizard.
  const ImportFileStep step = PrepareImportFile(path, m_env.ctx.temp_folder(), [this, import_folder] {
    (void)m_workers.start("ImportSettingsThread",
                          [import_folder](std::stop_token) { (void)DeleteImportFiles(import_folder); });
  });
  if (!step.ok) {
    AskOver(this, m_env.hook, QString::fromStdString(step.text), QMessageBox::Critical);
    return false;
  }
  // Marks the options page for a reset only when another file was chosen. Going back and accepting
  // the same path keeps the categories already checked. The first accepted path differs from the
  // empty start value and so counts as changed.
  if (path != m_lastImport) m_backupChanged = true;
  m_lastImport = path;
  m_env.ctx.settings_job.backup_mask = step.backup_mask;
  m_env.ctx.settings_job.import_path = path;
  SaveIniPath("Import", path);
  return true;
}

void CImportExportSettings::PrepareImportOptions() {
  if (!m_backupChanged) return;
  const uint32_t available = m_env.ctx.settings_job.backup_mask;
  for (QCheckBox* b : m_importBoxes) {
    const QSignalBlocker quiet(b);
    // Unchecks every box and enables those whose bit is in the backup's mask. With a mask of 0x6,
    // only the boxes for 0x2 and 0x4 could be chosen. The signals are blocked so that the "all"
    // box is updated once, below.
    b->setChecked(false);
    b->setEnabled((available & b->property("categoryBit").toUInt()) != 0);
  }
  SyncAllBox(true);
}

bool CImportExportSettings::ValidateImportOptions() {
  m_env.ctx.settings_job.import_mask = CheckedMask(true);
  // From here the choices belong to this backup: coming back to the page without a new file leaves
  // them alone.
  m_backupChanged = false;
  return true;
}

// ---- [Paths] of vrconsole.ini ----

std::string CImportExportSettings::IniPath(const char* key) const {
  std::lock_guard<std::mutex> lock(m_env.ctx.ini_mutex);
  std::string value;
  // No ini tree and no such entry both give an empty string, which leaves the edit box empty and
  // Next disabled. GetValue() reports a found entry with 1.
  if (!m_env.ctx.ini || m_env.ctx.ini->GetValue("Paths", key, value) != 1) return {};
  return value;
}

void CImportExportSettings::SaveIniPath(const char* key, const std::string& path) {
  std::lock_guard<std::mutex> lock(m_env.ctx.ini_mutex);
  if (!m_env.ctx.ini) return;
  // Success is 1 for SetValue() but 0 for Save(). A failure is only logged, since the path is a
  // convenience for the next run and must not hold up the wizard.
  if (m_env.ctx.ini->SetValue("Paths", key, path) != 1 || m_env.ctx.ini->Save() != 0) {
    m_env.ctx.log().log_stamped("CONSOLE: the %s path could not be kept in vrconsole.ini.", key);
  }
}

// ---- Finish ----

void CImportExportSettings::done(int result) {
  // Cancel and closing the window end here, and no job is sent.
  if (result != QDialog::Accepted) {
    QWizard::done(result);
    return;
  }
  // Read before QWizard::done(), while the final page is still the current one. 2 stands for
  // import and 1 for export; RunJob() picks the request by it.
  m_env.ctx.settings_job.mode = currentId() == kImportFinal ? 2 : 1;
  QWizard::done(result);
  RunJob();
}

void CImportExportSettings::RunJob() {
  m_busy = true;
  QPointer<CImportExportSettings> self(this);
  ConsoleContext* ctx = &m_env.ctx;
  ConsoleUi* ui = &m_env.ui;
  const RequestWaits waits = m_env.waits;
  // Copied on the GUI thread so that the worker and the queued call go by the same mode, whatever
  // the shared job holds later.
  const int32_t mode = ctx->settings_job.mode;
  const bool started = m_workers.start("SettingsJob", [self, ctx, ui, waits, mode](std::stop_token stop) {
    ServerRequests requests(*ctx, *ui, waits, std::move(stop));
    const int32_t result = mode == 2 ? requests.RequestSettingsImport() : requests.RequestSettingsExport();
    // The two requests report success differently: an import has started when its result has no
    // failure text, an export when the result is 1.
    const bool started_job = mode == 2 ? ImportRequestFailureText(result).empty() : result == 1;
    // Imported templates make the cached catalogue out of date.
    if (mode == 2 && started_job && (ctx->settings_job.import_mask & 0x2) != 0) ctx->template_catalogue_stale = true;
    QMetaObject::invokeMethod(
        self,
        [self, result, mode] {
          if (!self) return;
          self->m_busy = false;
          self->m_jobResult = result;
          const std::string text = mode == 2 ? ImportRequestFailureText(result) : ExportRequestFailureText(result);
          // The wizard is already hidden, so the message goes over its parent. m_jobResult is set
          // before jobDone is emitted, which lets a receiver read JobResult().
          if (!text.empty()) AskOver(self->parentWidget(), self->m_env.hook, QString::fromStdString(text), QMessageBox::Critical);
          emit self->jobDone(result);
        },
        Qt::QueuedConnection);
  });
  if (!started) m_busy = false;
}

}  // namespace vr::console
