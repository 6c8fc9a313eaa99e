// The E-mail Settings page (see CPageEmailSettings.h).
#include "console/settings/CPageEmailSettings.h"

#include <algorithm>
#include <filesystem>
#include <memory>

#include <QEvent>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimer>

#include "console/res/text_ids.h"
#include "console/shell/pages/page_drawings.h"
#include "console/shell/core/console_strings.h"
#include "console/shell/ui/CPropertyView.h"
#include "console/shell/ui/frame_services.h"
#include "console/shell/widgets/CAddNewEmail.h"
#include "console/shell/widgets/widget_text.h"

namespace vr::console {

namespace {

// Edits a local copy of the server's e-mail settings and sends it back as a whole. Reload()
// fetches and parses the settings file in a page job, and ShowLoaded() fills and enables the
// controls, which are disabled until a load succeeds. Changes by the user pass through
// MarkEmailSettingsModified(), and the Save button's enabled state then serves as the mark for
// unsaved changes that OnTestSettings() reads. OnSaveChanges() checks the fields, writes a
// temporary file and sends it in another job. m_loading and m_sending keep a second load or a
// second send from starting meanwhile.
constexpr int kToolbarButtons = 21;
// In pixels: the address column, then the level columns. The first is a minimum, which
// OnInitDialog() raises if the add row's text needs more.
constexpr int kColumnWidths[EmailAddressModel::kColumnCount] = {250, 75, 75, 75};

// Row 0 in grey; the level cells as the on/off marks at their centre.
class LevelDelegate : public QStyledItemDelegate {
 public:
  explicit LevelDelegate(QObject* parent)
      : QStyledItemDelegate(parent), m_on(MailLevelImage(true)), m_off(MailLevelImage(false)) {}

  // Three cases: the add row is drawn as usual but in grey, addresses are left to the base class,
  // and level cells are drawn wholly by hand.
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    if (index.row() == 0) {
      QStyleOptionViewItem grey(option);
      // Both colours are changed so that the row stays grey when it is selected too.
      grey.palette.setColor(QPalette::Text, QColor(0x80, 0x80, 0x80));
      grey.palette.setColor(QPalette::HighlightedText, QColor(0x80, 0x80, 0x80));
      QStyledItemDelegate::paint(painter, grey, index);
      return;
    }
    if (index.column() == 0) {
      QStyledItemDelegate::paint(painter, option, index);
      return;
    }
    const bool selected = option.state & QStyle::State_Selected;
    // State_Active says that the window is active, not that the list has the keyboard. A selection
    // in an inactive window gets the paler colour.
    const bool focus = option.state & QStyle::State_Active;
    // The base class is not called for these cells, so the selection's background has to be filled
    // here, before the mark is drawn over it.
    if (selected) {
      painter->fillRect(option.rect, focus ? option.palette.highlight() : option.palette.midlight());
    }
    const QPixmap& image = index.data(EmailAddressModel::LevelRole).toBool() ? m_on : m_off;
    // Centres the mark with integer division: in a cell 75 wide that starts at 250, an image 16
    // wide begins at 250 + 37 - 8 = 279. eventFilter() tests clicks by the cell's left edge and
    // width, so a mark moved here needs its click area moved as well.
    const int x = option.rect.left() + option.rect.width() / 2 - image.width() / 2;
    const int y = option.rect.top() + (option.rect.height() - image.height()) / 2;
    painter->drawPixmap(x, y, image);
  }

 private:
  QPixmap m_on, m_off;
};

QLineEdit* make_edit(QWidget* parent, int limit, int y, int width) {
  auto* edit = new QLineEdit(parent);
  edit->setMaxLength(limit);
  edit->setGeometry(110, y, width, 22);
  return edit;
}

QLabel* make_label(QWidget* parent, const char* text, int y) {
  auto* label = new QLabel(QString::fromUtf8(text), parent);
  label->setGeometry(10, y, 96, 22);
  return label;
}

// Returns false on Cancel and leaves both outputs untouched. After OK the ticked levels are
// combined into one value; with none ticked, flags is 0 and the result is still true.
bool default_add_dialog(QWidget* parent, QString* address, uint32_t* flags) {
  CAddNewEmail dialog(parent);
  if (dialog.exec() != QDialog::Accepted) return false;
  *address = dialog.Address();
  *flags = (dialog.Critical() ? kMailCritical : 0) | (dialog.Warning() ? kMailWarning : 0) |
           (dialog.Information() ? kMailInformation : 0);
  return true;
}

}  // namespace

CPageEmailSettings::CPageEmailSettings(ClientsPagesEnv& env, QWidget* parent)
    : CPropertyViewPage(0, parent), m_env(env), m_addDialog(default_add_dialog) {
  setWindowTitle(ResText(kTextEmailSettings));
}

bool CPageEmailSettings::OnInitDialog() {
  // The positions below are fixed pixels made for this size: the group box, for instance, ends at
  // 573 x 373 and so leaves 7 on each side. The size must be set before InitWindow() and the
  // AddControl() calls.
  resize(580, 380);
  make_label(this, "From:", 10);
  make_label(this, "Greetings:", 38);
  make_label(this, "SMTP Server:", 66);
  make_label(this, "SMTP Port:", 94);
  m_from = make_edit(this, kMailFromLimit, 10, 310);
  m_greetings = make_edit(this, kMailGreetingsLimit, 38, 310);
  m_server = make_edit(this, kMailServerLimit, 66, 310);
  m_port = make_edit(this, kMailPortLimit, 94, 80);
  m_save = new QPushButton(QStringLiteral("Save Changes"), this);
  m_discard = new QPushButton(QStringLiteral("Discard Changes"), this);
  m_test = new QPushButton(QStringLiteral("Test Settings"), this);
  int y = 10;
  for (QPushButton* b : {m_save, m_discard, m_test}) {
    b->setGeometry(440, y, 130, 26);
    y += 32;
  }
  m_group = new QGroupBox(QStringLiteral("Email Configuration"), this);
  m_group->setGeometry(7, 126, 566, 247);
  m_model = new EmailAddressModel(this);
  // The list is a sibling of the group box, not its child, and lies over it because it is created
  // later. Disabling the group would therefore not disable the list, and SetControlsEnabled()
  // names both.
  m_list = new QTableView(this);
  m_list->setGeometry(17, 146, 546, 217);
  m_list->setModel(m_model);
  // The view does not take ownership of a delegate; the parent given here is what frees it.
  m_list->setItemDelegate(new LevelDelegate(m_list));
  m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  m_list->setShowGrid(true);
  m_list->setWordWrap(false);
  m_list->verticalHeader()->hide();
  m_list->verticalHeader()->setDefaultSectionSize(22);
  m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_list->setContextMenuPolicy(Qt::CustomContextMenu);
  for (int c = 0; c < EmailAddressModel::kColumnCount; ++c) m_list->setColumnWidth(c, kColumnWidths[c]);
  // The add row's text is shown whole.
  const QString add_text = m_model->index(0, 0).data().toString();
  // With a text 300 wide the column becomes 324, while a text of 200 needs only 224 and leaves it
  // at 250.
  m_list->setColumnWidth(0, std::max(kColumnWidths[0], m_list->fontMetrics().horizontalAdvance(add_text) + 24));
  // A table's mouse events arrive at its viewport, so a filter on the table itself would miss the
  // clicks.
  m_list->viewport()->installEventFilter(this);

  for (QLineEdit* edit : {m_from, m_greetings, m_server, m_port}) {
    // textEdited ignores setText(), so filling the fields after a load does not count as a change
    // by the user.
    connect(edit, &QLineEdit::textEdited, this, [this] { MarkEmailSettingsModified(); });
  }
  connect(m_save, &QPushButton::clicked, this, [this] { OnSaveChanges(); });
  connect(m_discard, &QPushButton::clicked, this, [this] { OnDiscardChanges(); });
  connect(m_test, &QPushButton::clicked, this, [this] { OnTestSettings(); });
  connect(m_list, &QWidget::customContextMenuRequested, this, &CPageEmailSettings::ShowContextMenu);
  // The selection model is created by setModel(), so this has to come after it and would have to
  // be made again for another model.
  connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { UpdateToolbarState(); });

  InitWindow(kSizeWidth | kSizeHeight, std::nullopt, this, false);
  // The port field is not in this group: it keeps its width of 80 when the others grow.
  for (QLineEdit* edit : {m_from, m_greetings, m_server}) (void)AddControl(edit, 0, 100, 0, 0);
  for (QPushButton* b : {m_save, m_discard, m_test}) (void)AddControl(b, 100, 100, 0, 0);
  (void)AddControl(m_group, 0, 100, 0, 100);
  (void)AddControl(m_list, 0, 100, 0, 100);
  SetControlsEnabled(false);
  return true;
}

bool CPageEmailSettings::IsCurrentPage() const { return View() != nullptr && View()->GetActivePage() == this; }

// A job can end after the user has gone to another page, whose status text must not be
// overwritten.
void CPageEmailSettings::Status(uint32_t text) {
  if (Frame() && IsCurrentPage()) Frame()->SetStatusText(ResText(text));
}

int CPageEmailSettings::Box(const QString& text, MessageIcon icon, QMessageBox::StandardButtons buttons) {
  return m_env.box(this, text, ResText(kTextConsoleCaption), icon, buttons);
}

bool CPageEmailSettings::OnSetActive() {
  if (Frame()) {
    // The slots count from 0, so this page's three buttons, 18 to 20, are the last of the 21.
    Frame()->ResetToolbarButtons(kToolbarButtons);
    (void)Frame()->SetToolbarButton(18, kToolRefresh, 0, 14);
    (void)Frame()->SetToolbarButton(19, kToolAdd, 0, 44);
    (void)Frame()->SetToolbarButton(20, kToolDelete, 0, 39);
  }
  if (m_env.ctx.load_on_activation.load()) {
    if (Frame()) Frame()->SetStatusText(ResText(kTextLoadingEmailSettingsWait));
    // Reload() itself turns off only Save and Discard, so Test is turned off here for the time of
    // the load.
    m_test->setEnabled(false);
    Reload();
  }
  return CPropertyViewPage::OnSetActive();
}

bool CPageEmailSettings::OnCommand(int command) {
  // Menu and toolbar have separate ids for the same action. False means that the command was not
  // handled, which is also the answer when another page is in front.
  switch (command) {
    case kCmdAddAddress:
    case kToolAdd:
      if (!IsCurrentPage()) return false;
      OnAddAddress();
      return true;
    case kCmdDeleteAddress:
    case kToolDelete:
      if (!IsCurrentPage()) return false;
      OnDeleteAddress();
      return true;
    case kCmdRefresh:
    case kToolRefresh:
      if (!IsCurrentPage()) return false;
      Reload();
      return true;
    default: return false;
  }
}

// ---- Loading ----

void CPageEmailSettings::Reload() {
  if (m_loading) return;
  m_save->setEnabled(false);
  m_discard->setEnabled(false);
  m_loading = true;
  ConsoleContext& ctx = m_env.ctx;
  ConsoleUi& ui = m_env.ui;
  const RequestWaits waits = m_waits;
  // The job captures no page pointer: the context and the UI are taken by reference and have to
  // outlive it, and the waits are copied. Its result reaches the widgets through the second
  // lambda.
  auto work = [&ctx, &ui, waits](std::stop_token stop) {
    Loaded loaded;
    ServerRequests requests(ctx, ui, waits, stop);
    const std::string path = requests.RequestAlertsEmailSettings();
    // An empty path means that no file came. The log line is kept for the other case, a file that
    // came but could not be parsed.
    if (!path.empty()) {
      loaded.ok = LoadEmailSettingsFile(path, &loaded.settings);
      if (!loaded.ok) ctx.log().log_stamped("CONSOLE: the e-mail settings file from the server cannot be read");
    }
    return loaded;
  };
  if (!RunPageJob<Loaded>(m_env, this, ResText(kTextLoadingEmailSettings), work, [this](Loaded loaded) {
        m_loading = false;
        ShowLoaded(loaded);
        emit loadFinished(loaded.ok);
      })) {
    // The job was not started, so its callback will not clear the flag; left set, it would block
    // every later refresh.
    m_loading = false;
  }
}

void CPageEmailSettings::ShowLoaded(const Loaded& loaded) {
  if (!loaded.ok) {
    // Nothing of an earlier load stays editable: the page waits for F5.
    if (Frame() && IsCurrentPage()) Frame()->ResetToolbarButtons(0);
    Status(kTextFailedLoadEmailSettingsPress);
    SetControlsEnabled(false);
    return;
  }
  // Has to precede the rest: a disabled field cannot take the focus, and this call also turns off
  // all three buttons, Test among them, whose state is worked out below.
  SetControlsEnabled(true);
  m_from->setText(QString::fromStdString(loaded.settings.from));
  m_greetings->setText(QString::fromStdString(loaded.settings.greetings));
  m_server->setText(QString::fromStdString(loaded.settings.smtp_server));
  m_port->setText(QString::fromStdString(loaded.settings.smtp_port));
  // Setting a text leaves the cursor at its end; moved back, a long value shows its beginning.
  for (QLineEdit* edit : {m_from, m_greetings, m_server, m_port}) edit->setCursorPosition(0);
  m_model->SetRecipients(loaded.settings.recipients);
  // Called for the Test button, which depends on the recipients and fields just filled in. It also
  // turns on Save and Discard, so these are turned off again straight after: freshly loaded
  // settings have no changes.
  MarkEmailSettingsModified();
  m_save->setEnabled(false);
  m_discard->setEnabled(false);
  Status(kTextDone);
  UpdateToolbarState();
  if (IsCurrentPage()) m_from->setFocus();
}

void CPageEmailSettings::SetControlsEnabled(bool on) {
  for (QWidget* w : std::initializer_list<QWidget*>{m_from, m_greetings, m_server, m_port, m_list, m_group}) {
    w->setEnabled(on);
  }
  // Disabled whatever the argument is. Save, Discard and Test depend on more than a finished load,
  // and ShowLoaded() and MarkEmailSettingsModified() decide on them.
  for (QPushButton* b : {m_save, m_discard, m_test}) b->setEnabled(false);
}

void CPageEmailSettings::MarkEmailSettingsModified() {
  // Discard follows Save: there is something to discard exactly when there is
  // something to save.
  m_save->setEnabled(true);
  m_discard->setEnabled(true);
  // Row 0 is the add row, so a list with one row has no recipient and one with two rows has one. A
  // test needs a recipient, a server and a port.
  const bool any = m_model->rowCount() > 1;
  m_test->setEnabled(any && !m_server->text().isEmpty() && !m_port->text().isEmpty());
}

EmailSettings CPageEmailSettings::CollectSettings() const {
  EmailSettings s;
  s.from = m_from->text().toStdString();
  s.greetings = m_greetings->text().toStdString();
  s.smtp_server = m_server->text().toStdString();
  s.smtp_port = m_port->text().toStdString();
  s.recipients = m_model->Recipients();
  return s;
}

// ---- The list ----

void CPageEmailSettings::OnAddAddress() {
  // The list is enabled only after a successful load, so this also refuses the toolbar and menu
  // commands when there are no settings to change.
  if (!m_list->isEnabled()) return;
  QString address;
  uint32_t flags = 0;
  if (!m_addDialog(this, &address, &flags)) return;
  if (!address.isEmpty()) {
    const int row = m_model->AddAddress(address, flags);
    m_list->scrollTo(m_model->index(row, 0));
  }
  MarkEmailSettingsModified();
}

void CPageEmailSettings::OnDeleteAddress() {
  if (!m_list->isEnabled()) return;
  std::vector<int> rows;
  for (const QModelIndex& index : m_list->selectionModel()->selectedRows()) {
    // The add row can be part of an extended selection, and it must never be deleted. If it was
    // the only one selected, rows stays empty and no question is asked.
    if (index.row() > 0) rows.push_back(index.row());
  }
  if (rows.empty()) return;
  if (m_env.box(this, ResText(kTextReallyWantDeleteSelectedAddress), ResText(kTextEmailDelete), MessageIcon::kQuestion,
                QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) {
    return;
  }
  (void)m_model->RemoveRows(std::move(rows));
  MarkEmailSettingsModified();
  UpdateToolbarState();
}

bool CPageEmailSettings::eventFilter(QObject* watched, QEvent* event) {
  // m_list is tested first because events can arrive before OnInitDialog() has created it. The
  // press is only watched: it always goes on to the base class, so the table still selects the
  // row.
  if (m_list && watched == m_list->viewport() && event->type() == QEvent::MouseButtonPress && m_list->isEnabled()) {
    const auto* mouse = static_cast<QMouseEvent*>(event);
    const QPoint at = mouse->position().toPoint();
    const QModelIndex index = m_list->indexAt(at);
    if (mouse->button() == Qt::LeftButton && index.isValid()) {
      if (index.row() == 0 && index.column() == 0) {
        // After the click has been handled: the dialog has a loop of its own.
        QTimer::singleShot(0, this, [this] { OnAddAddress(); });
      } else if (index.row() > 0 && index.column() > 0) {
        // visualRect() and the mouse position both use the viewport's coordinates and can be
        // compared directly, even when the list is scrolled. A click beside the mark only selects,
        // and the settings count as changed only if ToggleLevel() reports a change.
        const QRect cell = m_list->visualRect(index);
        if (EmailAddressModel::HitsLevel(at.x(), cell.left(), cell.width()) &&
            m_model->ToggleLevel(index.row(), index.column())) {
          MarkEmailSettingsModified();
        }
      }
    }
  }
  return CPropertyViewPage::eventFilter(watched, event);
}

void CPageEmailSettings::UpdateToolbarState() {
  if (!Frame() || !IsCurrentPage()) return;
  // With the add row and two recipients selected the count is 2. A disabled list reports -1, which
  // sets it apart from a list with nothing selected, 0.
  int selected = 0;
  for (const QModelIndex& index : m_list->selectionModel()->selectedRows()) {
    if (index.row() > 0) ++selected;
  }
  // Delete is offered for the recipients selected, never for the add row.
  (void)Frame()->UpdateToolbarForPane(ToolbarPane::kEmailSettings, m_list->isEnabled() ? selected : -1);
}

void CPageEmailSettings::ShowContextMenu(const QPoint& at) {
  const QModelIndex index = m_list->indexAt(at);
  // An empty area gives an invalid index and still gets the menu, so an address can be added to a
  // short list. The add row gets none, and neither does a page that is offline or not loaded.
  if ((index.isValid() && index.row() == 0) || !m_env.ctx.connected() || !m_list->isEnabled()) return;
  bool any = false;
  for (const QModelIndex& row : m_list->selectionModel()->selectedRows()) any = any || row.row() > 0;
  QMenu menu(this);
  struct Item {
    int command;
    const char* text;
    // The id of the text shown in the status bar while the entry is hovered. In the entry's own
    // text, the part after the tab is drawn as a shortcut but does not register one.
    uint32_t prompt;
    bool enabled;
  } const items[] = {{kCmdAddAddress, "Add Email Address", 888, true},
                     {kCmdDeleteAddress, "Delete Address", 889, any},
                     {kCmdRefresh, "Refresh\tF5", 890, true}};
  for (const Item& item : items) {
    if (item.command == kCmdRefresh) menu.addSeparator();
    QAction* action = menu.addAction(QString::fromUtf8(item.text));
    action->setEnabled(item.enabled);
    // Copied into the lambda, like the command below, rather than held through the loop's
    // reference.
    connect(action, &QAction::hovered, this, [this, prompt = item.prompt] {
      if (Frame()) Frame()->SetStatusText(ResText(prompt));
    });
    connect(action, &QAction::triggered, this, [this, command = item.command] { (void)OnCommand(command); });
  }
  // For a scroll area such as the table, the requested position is relative to the viewport, so
  // the viewport has to convert it.
  menu.exec(m_list->viewport()->mapToGlobal(at));
}

// ---- Save and test ----

void CPageEmailSettings::OnSaveChanges(std::function<void(bool)> then) {
  // Every outcome of a save that gets past the m_sending test below goes through here, whether
  // refused, failed or applied. The signal comes first, then the caller's continuation. A call
  // made during another send returns without either.
  auto finish = [this, then](bool applied) {
    emit saveFinished(applied);
    if (then) then(applied);
  };
  if (m_sending) return;
  const EmailSettings settings = CollectSettings();
  std::string field;
  const EmailCheck check = CheckEmailSettings(settings, &field);
  if (check != EmailCheck::kOk) {
    (void)Box(QString::fromStdString(EmailCheckText(check, field)), MessageIcon::kWarning);
    finish(false);
    return;
  }
  // Only a warning: the save goes on with the address as typed.
  if (!FromAddressLooksValid(settings.from)) (void)Box(ResText(kTextEMailAddressUsedField), MessageIcon::kWarning);
  std::error_code ec;
  // The error code is not looked at here, since a folder that could not be made shows up as a
  // failed write below. The folder name and the file name are joined without a separator, so
  // temp_folder() has to end in one.
  std::filesystem::create_directories(m_env.ctx.temp_folder(), ec);
  const std::string path = m_env.ctx.temp_folder() + "email_settings.tmp";
  if (SaveEmailSettingsFile(path, settings) != 1) {
    (void)Box(ResText(kTextCannotWriteEmailSettingsFile), MessageIcon::kError);
    finish(false);
    return;
  }
  m_sending = true;
  m_save->setEnabled(false);
  ConsoleContext& ctx = m_env.ctx;
  ConsoleUi& ui = m_env.ui;
  const RequestWaits waits = m_waits;
  auto work = [&ctx, &ui, waits, path](std::stop_token stop) {
    ServerRequests requests(ctx, ui, waits, stop);
    return requests.RequestSetAlertsEmailFile(path);
  };
  const bool started = RunPageJob<int32_t>(m_env, this, QString(), work, [this, finish](int32_t result) {
    m_sending = false;
    // Only 1 means that the server took the settings. No answer has a text of its own, because the
    // outcome is then unknown; any other value is put into the message, so that a result of 5
    // replaces "%d" with "5".
    if (result == 1) {
      m_save->setEnabled(false);
      m_discard->setEnabled(false);
      finish(true);
      return;
    }
    // Not applied: the edits stay, and Save with them.
    m_save->setEnabled(true);
    m_discard->setEnabled(true);
    const QString text = result == kNoServerResult
                             ? ResText(kTextServerDidNotAnswerOutcome)
                             : ResText(kTextServerDidNotTakeNew).replace(QStringLiteral("%d"), QString::number(result));
    (void)Box(text, MessageIcon::kError);
    finish(false);
  });
  if (!started) {
    // Without a job there is no callback to undo the state set above, so the send mark and the
    // Save button are restored here.
    m_sending = false;
    m_save->setEnabled(true);
    finish(false);
  }
}

void CPageEmailSettings::OnTestSettings() {
  if (m_sending) return;
  // An enabled Save button means unsaved changes. Yes saves and then tests, No tests without
  // saving, and Cancel does neither.
  if (m_save->isEnabled()) {
    const int answer = Box(ResText(kTextMadeChangesEMailSettings), MessageIcon::kWarning,
                           QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    if (answer == QMessageBox::Cancel) return;
    if (answer == QMessageBox::Yes) {
      // The test follows only a save the server applied.
      OnSaveChanges([this](bool applied) {
        if (applied) RunTest();
      });
      return;
    }
  }
  RunTest();
}

void CPageEmailSettings::RunTest() {
  // A port the server cannot use would only make the test fail later on.
  std::string field;
  // Only a bad port stops the test; other results of the check are let through. The request itself
  // carries no settings, so the fields are read just for this check.
  if (CheckEmailSettings(CollectSettings(), &field) == EmailCheck::kBadPort) {
    (void)Box(QString::fromStdString(EmailCheckText(EmailCheck::kBadPort, field)), MessageIcon::kWarning);
    return;
  }
  // Shared with OnSaveChanges(), so a save and a test cannot overlap.
  m_sending = true;
  ConsoleContext& ctx = m_env.ctx;
  ConsoleUi& ui = m_env.ui;
  const RequestWaits waits = m_waits;
  auto work = [&ctx, &ui, waits](std::stop_token stop) {
    ServerRequests requests(ctx, ui, waits, stop);
    return requests.RequestTestEmailSettings();
  };
  const bool started = RunPageJob<int>(m_env, this, QString(), work, [this](int sent) {
    m_sending = false;
    // A refused test was told by the request itself (821).
    if (sent == 1) (void)Box(ResText(kTextThreeAlertsShouldGeneratedOne), MessageIcon::kInformation);
    // Emitted for a failed test as well, with false. A test stopped by the port check or a job
    // that did not start emits nothing.
    emit testFinished(sent == 1);
  });
  if (!started) m_sending = false;
}

}  // namespace vr::console
