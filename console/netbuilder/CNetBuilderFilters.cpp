// The Network Builder wizard's filter page (see CNetBuilderFilters.h).
#include "console/netbuilder/CNetBuilderFilters.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include "console/netbuilder/CNetBuilderWiz.h"
#include "console/netbuilder/wizard_text.h"
#include "console/res/text_ids.h"
#include "console/shell/pages/page_drawings.h"
#include "console/shell/widgets/widget_text.h"

namespace vr::console {

namespace {

// Shows the wizard's filter list, lets the user add, edit, delete, check and reorder filters, and
// holds three options beside it. The first entry to the page starts a fetch job through the sheet
// and shows a wait view; ShowLists then fills the model or, with a busy server, leaves the page
// blocked. m_waiting and m_busy gate the actions, and m_model owns the filters while the table
// displays them. Model and selection signals lead to UpdateButtons, which ends in Changed, where
// the wizard rereads isComplete. Reordering by mouse is handled in the viewport's event filter
// through DragMove and DragEnd.
constexpr int kColumnWidth = 150;

}  // namespace

CNetBuilderFilters::CNetBuilderFilters(CNetBuilderWiz* sheet)
    : QWizardPage(sheet), m_sheet(sheet), m_model(new NetFilterModel(this)) {
  setTitle(ResText(kTextDefineFilteringCriteriaCreateGroups));
  setSubTitle(ResText(kTextAddFiltersSortComputersFound));
  auto* layout = new QVBoxLayout(this);
  m_hint = WrappedLabel(QStringLiteral("Groups will be created by matching the computers with the filters you create and "
                                  "select. Set a Group Name for each filter you create"),
                   this);
  m_note = WrappedLabel(QStringLiteral("Please check the filters you want to use. Drag & drop the filters to arange "
                                  "their order."),
                   this);
  // As plain text, the "&" in the note cannot be read as the start of an HTML entity.
  m_note->setTextFormat(Qt::PlainText);
  layout->addWidget(m_hint);

  auto* middle = new QHBoxLayout();
  m_list = new QTableView(this);
  m_list->setModel(m_model);
  m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // Without in-place editing, a double click on a row is free to open the filter dialog.
  m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_list->verticalHeader()->hide();
  m_list->verticalHeader()->setDefaultSectionSize(22);
  m_list->setShowGrid(false);
  m_list->setWordWrap(false);
  m_list->setContextMenuPolicy(Qt::CustomContextMenu);
  // The columns come from the model, so the widths are set after setModel.
  for (int c = 0; c < NetFilterModel::kColumnCount; ++c) m_list->setColumnWidth(c, kColumnWidth);
  m_list->horizontalHeader()->setStretchLastSection(true);
  // Both objects need the filter: mouse events arrive at the viewport, key and focus events at the
  // table itself.
  m_list->viewport()->installEventFilter(this);
  m_list->installEventFilter(this);
  m_list->setMinimumHeight(150);
  middle->addWidget(m_list, 1);

  auto* buttons = new QVBoxLayout();
  m_add = new QPushButton(QStringLiteral("&Add Filter..."), this);
  m_edit = new QPushButton(QStringLiteral("&Edit Filter..."), this);
  m_delete = new QPushButton(QStringLiteral("&Delete Filter"), this);
  m_up = new QPushButton(QStringLiteral("Move &Up"), this);
  m_down = new QPushButton(QStringLiteral("Move D&own"), this);
  for (QPushButton* b : {m_add, m_edit, m_delete}) buttons->addWidget(b);
  buttons->addSpacing(12);
  buttons->addWidget(m_up);
  buttons->addWidget(m_down);
  buttons->addStretch(1);
  middle->addLayout(buttons);
  layout->addLayout(middle, 1);
  layout->addWidget(m_note);

  m_noJoin = new QCheckBox(this);
  m_emptyGroup = new QCheckBox(this);
  m_restore = new QCheckBox(this);
  const std::pair<QCheckBox*, const char*> options[] = {
      {m_noJoin, "Do not apply the selected filters to the clients that already belong to a group."},
      {m_emptyGroup,
       "Empty the groups corresponding to checked filters before adding new clients (useful when you want to "
       "change the filter string, but keep the group name)."},
      {m_restore, "If filter criteria match previously deleted clients, then restore them and add them to the group."}};
  for (const auto& [box, text] : options) {
    // A check box with a label that wraps: the label toggles the box.
    auto* row = new QHBoxLayout();
    auto* label = WrappedLabel(QString::fromUtf8(text), this);
    // The buddy link is also how ShowWaitView finds this label again, since no member keeps it.
    label->setBuddy(box);
    row->addWidget(box, 0, Qt::AlignTop);
    row->addWidget(label, 1);
    layout->addLayout(row);
  }

  m_waitText = WrappedLabel(QStringLiteral("Please wait while the server builds the domains list."), this);
  m_waitMore = WrappedLabel(QStringLiteral("This may take a few minutes, depending of your network capabilities."), this);
  m_waitBar = new QProgressBar(this);
  m_waitBar->setRange(0, 0);  // moving without an end
  m_waitBar->setTextVisible(false);
  // Created last but inserted at the top, so the wait texts and bar stand above the hidden
  // controls.
  layout->insertWidget(0, m_waitText);
  layout->insertWidget(1, m_waitMore);
  layout->insertWidget(2, m_waitBar);

  // The text of an empty list lies over the list.
  m_empty = WrappedLabel(ResText(kTextNoFiltersDefinedClickAdd), m_list->viewport());
  m_empty->setAlignment(Qt::AlignCenter);
  m_empty->setGeometry(10, 30, 300, 60);
  // As a child of the viewport, the marker uses the same coordinates as indexAt and visualRect, so
  // DragMove can place it without mapping.
  m_marker = new QLabel(m_list->viewport());
  m_marker->hide();

  connect(m_add, &QPushButton::clicked, this, [this] { OnAddFilter(); });
  connect(m_edit, &QPushButton::clicked, this, [this] { OnEditFilter(); });
  connect(m_delete, &QPushButton::clicked, this, [this] { OnDeleteFilter(); });
  connect(m_up, &QPushButton::clicked, this, [this] { OnMoveUp(); });
  connect(m_down, &QPushButton::clicked, this, [this] { OnMoveDown(); });
  connect(m_list, &QWidget::customContextMenuRequested, this, &CNetBuilderFilters::ShowContextMenu);
  connect(m_list, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex&) { OnEditFilter(); });
  // setModel gives the table its selection model, so this connection has to come after it and
  // would not carry over to another model set later.
  connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { UpdateButtons(); });
  // These two signals share one signature, which lets a single loop variable hold both; the ones
  // below differ and are connected one by one.
  for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved}) {
    connect(m_model, signal, this, [this] { UpdateButtons(); });
  }
  connect(m_model, &QAbstractItemModel::modelReset, this, [this] { UpdateButtons(); });
  connect(m_model, &QAbstractItemModel::rowsMoved, this, [this] { UpdateButtons(); });
  // Checking a filter changes no row count or selection, yet it can change isComplete, so data
  // changes must reach Changed as well.
  connect(m_model, &QAbstractItemModel::dataChanged, this, [this] { UpdateButtons(); });
  // Both calls touch nearly all the widgets and the model, so they stay at the end, after
  // everything has been created.
  ShowWaitView(false);
  UpdateButtons();
}

// The values are positional and must keep the field order of NetBuilderOptions.
NetBuilderOptions CNetBuilderFilters::Options() const {
  return {m_noJoin->isChecked(), m_emptyGroup->isChecked(), m_restore->isChecked()};
}

void CNetBuilderFilters::SetOptions(const NetBuilderOptions& options) {
  m_noJoin->setChecked(options.no_join);
  m_emptyGroup->setChecked(options.empty_group);
  m_restore->setChecked(options.restore_deleted);
}

// Swaps the page between its controls and the wait widgets and records the state in m_waiting. It
// ends in Changed because isComplete depends on that flag. It does not enable or disable the
// controls, so callers run UpdateButtons as well when the flag changes what is usable.
void CNetBuilderFilters::ShowWaitView(bool waiting) {
  m_waiting = waiting;
  for (QWidget* w : std::initializer_list<QWidget*>{m_list, m_add, m_edit, m_delete, m_up, m_down, m_noJoin,
                                                     m_emptyGroup, m_restore, m_hint, m_note}) {
    w->setVisible(!waiting);
  }
  // The option labels follow their boxes.
  for (QCheckBox* box : {m_noJoin, m_emptyGroup, m_restore}) {
    for (QLabel* label : findChildren<QLabel*>()) {
      if (label->buddy() == box) label->setVisible(!waiting);
    }
  }
  m_waitText->setVisible(waiting);
  m_waitMore->setVisible(waiting);
  m_waitBar->setVisible(waiting);
  Changed();
}

// Tells the wizard to reread isComplete, then sets Back. wizard() is null until the page has been
// added to a wizard, as during the constructor's calls, and the currentPage test keeps this page
// from changing Back while another page is shown.
void CNetBuilderFilters::Changed() {
  emit completeChanged();
  // After the wizard's own update of its buttons: no way back while the list
  // is awaited or the server is busy.
  if (wizard() && wizard()->currentPage() == this) {
    wizard()->button(QWizard::BackButton)->setEnabled(!m_waiting && !m_busy);
  }
}

void CNetBuilderFilters::initializePage() {
  // The list is fetched once; going back and forth keeps the edits.
  if (m_started) return;
  // Set before the job starts and not cleared again here, so a later visit neither refetches nor
  // overwrites the user's edits.
  m_started = true;
  ShowWaitView(true);
  // The wizard updates its buttons once the page is shown.
  QTimer::singleShot(0, this, [this] { Changed(); });
  ConsoleContext& ctx = m_sheet->Env().ctx;
  ConsoleUi& ui = m_sheet->Env().ui;
  // The waits, tries and pause are copied into the job, which therefore reads nothing from the
  // page or sheet while it runs. The context and console are held by reference and must outlive
  // it.
  const RequestWaits waits = m_sheet->Waits();
  const int tries = m_sheet->ListTries();
  const auto pause = m_sheet->ListPause();
  const bool started = m_sheet->RunJob<NetListFetch>(
      [&ctx, &ui, waits, tries, pause](std::stop_token stop) {
        return FetchNetBuilderLists(ctx, ui, waits, stop, tries, pause);
      },
      [this](NetListFetch fetched) { ShowLists(fetched); });
  // With no job running, nothing else would deliver a result, so an empty one is handed over at
  // once.
  if (!started) ShowLists(NetListFetch{});
}

// Takes the fetch result and ends the wait. Every outcome but kBusy goes down the normal path, so
// a fetch that brought no filters still opens the page with an empty list. listsLoaded is emitted
// last on both paths, when the page has settled.
void CNetBuilderFilters::ShowLists(const NetListFetch& fetched) {
  if (fetched.outcome == NetListFetch::kBusy) {
    // Only Cancel is left: the server is still applying a filter set.
    m_busy = true;
    // This shows all three wait widgets again, so the bar and the second text have to be hidden
    // after it, not before.
    ShowWaitView(true);
    m_waitBar->hide();
    m_waitMore->hide();
    m_waitText->setText(ResText(kTextServerStillProcessingLastSet));
    UpdateButtons();
    (void)m_sheet->Env().box(this, ResText(kTextServerStillProcessingLastSet), ResText(kTextNetworkBuilderWizard),
                             MessageIcon::kWarning, QMessageBox::Ok);
    emit m_sheet->listsLoaded(fetched.outcome);
    return;
  }
  m_sheet->SetLists(fetched.lists);
  m_model->SetFilters(fetched.lists.filters);
  // Clears m_waiting before UpdateButtons runs; the updates triggered by SetFilters still saw the
  // page as waiting.
  ShowWaitView(false);
  m_list->clearSelection();
  UpdateButtons();
  emit m_sheet->listsLoaded(fetched.outcome);
}

// The wizard may go on once the lists are in, the server is not busy and at least one filter is
// checked.
bool CNetBuilderFilters::isComplete() const { return !m_waiting && !m_busy && m_model->AnyChecked(); }

// Returns the topmost selected row, or -1 with no selection. selectedRows promises no order, so
// the smallest is searched for: rows 4, 1, 3 give 4, then 1, and stay at 1.
int CNetBuilderFilters::FirstSelectedRow() const {
  int first = -1;
  for (const QModelIndex& index : m_list->selectionModel()->selectedRows()) {
    if (first < 0 || index.row() < first) first = index.row();
  }
  return first;
}

// Makes this the single selected row and the current one, so arrow keys continue from it. A
// negative row is ignored, which lets callers pass a model's "nothing moved" result straight in.
void CNetBuilderFilters::SelectRow(int row) {
  if (row < 0) return;
  m_list->clearSelection();
  m_list->selectRow(row);
  m_list->setCurrentIndex(m_model->index(row, 0));
}

// Brings every control in line with the flags, the selection and the row count. Edit, Delete and
// the move buttons go by the topmost selected row.
void CNetBuilderFilters::UpdateButtons() {
  const bool usable = !m_waiting && !m_busy;
  const int first = FirstSelectedRow();
  m_add->setEnabled(usable);
  m_edit->setEnabled(usable && first >= 0);
  m_delete->setEnabled(usable && first >= 0);
  m_up->setEnabled(usable && first > 0);
  // With three filters and row 2 selected, 2 + 1 < 3 fails and Down is off; row 1 gives 2 < 3 and
  // leaves it on.
  m_down->setEnabled(usable && first >= 0 && first + 1 < m_model->rowCount());
  for (QCheckBox* box : {m_noJoin, m_emptyGroup, m_restore}) box->setEnabled(usable);
  m_list->setEnabled(usable);
  m_empty->setVisible(m_model->rowCount() == 0);
  Changed();
}

// The guard is needed although the button is disabled while waiting, because the Insert key and a
// double click on empty space also lead here.
void CNetBuilderFilters::OnAddFilter() {
  if (m_waiting || m_busy) return;
  NetFilter filter;
  if (!m_sheet->FilterDialog()(this, m_sheet->Domains(), m_sheet->Groups(), false, &filter)) return;
  // A new filter starts checked, so adding one is enough to let the wizard go on.
  filter.enabled = true;
  SelectRow(m_model->AddFilter(filter));
}

void CNetBuilderFilters::OnEditFilter() {
  const int row = FirstSelectedRow();
  if (m_waiting || m_busy || row < 0) return;
  // The dialog works on a copy, so cancelling leaves the model as it was. The row test above must
  // come first, since -1 would become a huge index here.
  NetFilter filter = m_model->Filters()[static_cast<size_t>(row)];
  if (!m_sheet->FilterDialog()(this, m_sheet->Domains(), m_sheet->Groups(), true, &filter)) return;
  (void)m_model->SetTexts(row, filter);
}

void CNetBuilderFilters::OnDeleteFilter() {
  if (m_waiting || m_busy || FirstSelectedRow() < 0) return;
  if (m_sheet->Env().box(this, ResText(kTextDeleteSelectedFilter), ResText(kTextNetworkBuilderWizard),
                         MessageIcon::kQuestion, QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) {
    return;
  }
  // Row numbers are collected before anything is removed, because removing rows changes the
  // selection being read.
  std::vector<int> rows;
  for (const QModelIndex& index : m_list->selectionModel()->selectedRows()) rows.push_back(index.row());
  (void)m_model->RemoveRows(std::move(rows));
}

// Moves the topmost selected filter and then selects it alone at its new place, so repeated clicks
// keep moving the same one.
void CNetBuilderFilters::OnMoveUp() { SelectRow(m_model->MoveUp(FirstSelectedRow())); }

void CNetBuilderFilters::OnMoveDown() { SelectRow(m_model->MoveDown(FirstSelectedRow())); }

void CNetBuilderFilters::ShowContextMenu(const QPoint& at) {
  if (m_waiting || m_busy) return;
  const QModelIndex clicked = m_list->indexAt(at);
  const int row = clicked.isValid() ? clicked.row() : -1;
  // A right click outside the selection selects the clicked row, so the actions apply to it; a
  // click inside a selection of several rows keeps them all for Delete.
  if (row >= 0 && !m_list->selectionModel()->isRowSelected(row, {})) SelectRow(row);
  QMenu menu(this);
  // Capturing by reference is enough, as the helper is used just while the menu is being filled;
  // each action is moved into its connection.
  auto add = [&](const char* text, bool enabled, std::function<void()> action) {
    QAction* a = menu.addAction(QString::fromUtf8(text));
    a->setEnabled(enabled);
    connect(a, &QAction::triggered, this, std::move(action));
  };
  add("&Add New Filter", true, [this] { OnAddFilter(); });
  add("&Edit Filter", row >= 0, [this] { OnEditFilter(); });
  add("&Delete Filter", row >= 0, [this] { OnDeleteFilter(); });
  menu.addSeparator();
  add("Move &Up", row > 0, [this] { OnMoveUp(); });
  add("Move D&own", row >= 0 && row + 1 < m_model->rowCount(), [this] { OnMoveDown(); });
  menu.addSeparator();
  add("&Check All Filters", true, [this] { m_model->CheckAll(true); });
  add("&Uncheck All Filters", true, [this] { m_model->CheckAll(false); });
  add("&Invert Filters Check State", true, [this] { m_model->InvertChecks(); });
  // The requested position is in viewport coordinates, so it is mapped from the viewport and not
  // from the table. exec blocks until the menu closes, which keeps the local menu alive long
  // enough.
  menu.exec(m_list->viewport()->mapToGlobal(at));
}

void CNetBuilderFilters::ListFocused() {
  // An empty list has nothing to act on: the focus goes on to Add.
  if (m_model->rowCount() == 0) {
    if (m_add->isEnabled()) m_add->setFocus(Qt::OtherFocusReason);
    return;
  }
  // The keys act on the selected filter: with none, the row the focus is on
  // is selected, or the first row.
  if (FirstSelectedRow() >= 0) return;
  const QModelIndex current = m_list->currentIndex();
  SelectRow(current.isValid() ? current.row() : 0);
}

// Handles keys and focus of the table and the mouse in its viewport. Returning true keeps an event
// from the table; the other events go on, so normal selection still works.
bool CNetBuilderFilters::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_list && event->type() == QEvent::FocusIn) ListFocused();
  if (watched == m_list && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Insert) {
      OnAddFilter();
      return true;
    }
    // Without a selection the key is left to the table.
    if (key->key() == Qt::Key_Delete && FirstSelectedRow() >= 0) {
      OnDeleteFilter();
      return true;
    }
  }
  const bool mouse_event = event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease ||
                           event->type() == QEvent::MouseButtonDblClick || event->type() == QEvent::MouseMove;
  if (m_list && watched == m_list->viewport() && mouse_event) {
    const auto* mouse = static_cast<QMouseEvent*>(event);
    switch (event->type()) {
      case QEvent::MouseButtonPress:
        if (mouse->button() == Qt::LeftButton) {
          const QModelIndex index = m_list->indexAt(mouse->position().toPoint());
          // A press outside the rows stores -1, which keeps later moves from starting a drag. The
          // press itself still reaches the table and selects the row.
          m_dragRow = index.isValid() ? index.row() : -1;
          m_pressAt = mouse->position().toPoint();
          m_dragging = false;
        }
        break;
      case QEvent::MouseButtonDblClick:
        // A double click outside the rows adds a filter.
        if (!m_list->indexAt(mouse->position().toPoint()).isValid()) OnAddFilter();
        break;
      case QEvent::MouseMove:
        if ((mouse->buttons() & Qt::LeftButton) && m_dragRow >= 0) {
          // A drag starts after the pointer has travelled the system's drag distance, so a shaky
          // click does not move a filter. With a distance of 10, going from (40, 30) to (43, 34)
          // counts 7 and does nothing, while (46, 35) counts 11 and starts it.
          if (!m_dragging &&
              (mouse->position().toPoint() - m_pressAt).manhattanLength() >= QApplication::startDragDistance()) {
            m_dragging = true;
            m_list->viewport()->setCursor(Qt::DragMoveCursor);
          }
          if (m_dragging) {
            DragMove(mouse->position().toPoint());
            // Swallowed so that the table does not extend its selection along with the drag.
            return true;
          }
        }
        break;
      case QEvent::MouseButtonRelease:
        if (m_dragging) {
          DragEnd(mouse->position().toPoint());
          return true;
        }
        // A plain click ends here: the remembered row is dropped and the table handles the
        // release.
        m_dragRow = -1;
        break;
      default: break;
    }
  }
  return QWizardPage::eventFilter(watched, event);
}

// Places the marker on the edge where the filter would land, or hides it when the pointer is off
// the rows or in a zone that is neither above nor below.
void CNetBuilderFilters::DragMove(const QPoint& at) {
  const QModelIndex index = m_list->indexAt(at);
  if (!index.isValid()) {
    HideMarker();
    return;
  }
  const QRect row = m_list->visualRect(index);
  const DropZoneKind zone = NetFilterModel::DropZone(at.y(), row.top(), row.bottom());
  if (zone != DropZoneKind::kAbove && zone != DropZoneKind::kBelow) {
    HideMarker();
    return;
  }
  const bool first = index.row() == 0;
  const bool last = index.row() + 1 == m_model->rowCount();
  // The outer edges of the list have their own images; every other edge lies between two rows.
  const DropMarkerKind kind = zone == DropZoneKind::kAbove && first  ? DropMarkerKind::kAboveFirst
                              : zone == DropZoneKind::kBelow && last ? DropMarkerKind::kBelowLast
                                                                     : DropMarkerKind::kBetween;
  const QPixmap image = DropMarkerImage(kind);
  m_marker->setPixmap(image);
  m_marker->resize(image.size());
  // QRect::bottom() is the last pixel inside the row, hence the + 1. A row from 22 to 43 has its
  // lower edge at 44, and an image 10 high is put at 39. Above the first row, 0 - 5 is raised to 0
  // so the image is not cut off.
  const int edge = zone == DropZoneKind::kAbove ? row.top() : row.bottom() + 1;
  m_marker->move(0, std::max(0, edge - image.height() / 2));
  m_marker->show();
  m_marker->raise();
}

// Resets the drag state before any return, so a drop outside the rows also ends the drag and just
// moves nothing. The zone is worked out afresh from the release point with the same DropZone call
// as the marker.
void CNetBuilderFilters::DragEnd(const QPoint& at) {
  HideMarker();
  m_list->viewport()->unsetCursor();
  m_dragging = false;
  const int from = m_dragRow;
  m_dragRow = -1;
  const QModelIndex index = m_list->indexAt(at);
  if (!index.isValid() || from < 0) return;
  const QRect row = m_list->visualRect(index);
  const int moved =
      m_model->MoveByDrop(from, index.row(), NetFilterModel::DropZone(at.y(), row.top(), row.bottom()));
  if (moved >= 0) SelectRow(moved);
}

void CNetBuilderFilters::HideMarker() { m_marker->hide(); }

}  // namespace vr::console
