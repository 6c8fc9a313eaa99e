// The Network Builder wizard's filter page: the filters by which the server
// sorts the computers it finds into groups (added, edited, deleted, checked
// and ordered by drag and drop) and the run's three options. It fetches the
// server's network list when first shown.
#pragma once

#include <QPoint>
#include <QWizardPage>

#include "console/netbuilder/net_filter_model.h"
#include "console/netbuilder/netbuilder_job.h"

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTableView;

namespace vr::console {

class CNetBuilderWiz;

class CNetBuilderFilters : public QWizardPage {
  Q_OBJECT

 public:
  explicit CNetBuilderFilters(CNetBuilderWiz* sheet);

  void initializePage() override;
  bool isComplete() const override;

  // ---- The page's operations (buttons, keys, context menu) ----
  void OnAddFilter();
  void OnEditFilter();
  void OnDeleteFilter();
  void OnMoveUp();
  void OnMoveDown();

  // ---- For tests ----
  [[nodiscard]] NetFilterModel* Model() const { return m_model; }
  [[nodiscard]] QTableView* List() const { return m_list; }
  [[nodiscard]] bool Waiting() const { return m_waiting; }
  [[nodiscard]] bool Busy() const { return m_busy; }
  [[nodiscard]] QLabel* EmptyText() const { return m_empty; }
  [[nodiscard]] QLabel* WaitText() const { return m_waitText; }
  [[nodiscard]] QPushButton* AddButton() const { return m_add; }
  [[nodiscard]] QPushButton* EditButton() const { return m_edit; }
  [[nodiscard]] QPushButton* DeleteButton() const { return m_delete; }
  [[nodiscard]] QPushButton* UpButton() const { return m_up; }
  [[nodiscard]] QPushButton* DownButton() const { return m_down; }
  [[nodiscard]] NetBuilderOptions Options() const;
  void SetOptions(const NetBuilderOptions& options);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ShowWaitView(bool waiting);
  // completeChanged, then the Back button's state.
  void Changed();
  void ShowLists(const NetListFetch& fetched);
  void UpdateButtons();
  void ShowContextMenu(const QPoint& at);
  int FirstSelectedRow() const;
  void SelectRow(int row);
  // The list took the focus: the empty list passes it to Add, a list without a
  // selection selects the focused row (else the first).
  void ListFocused();
  // Drag and drop of a row inside the list.
  void DragMove(const QPoint& at);
  void DragEnd(const QPoint& at);
  void HideMarker();

  CNetBuilderWiz* m_sheet;
  NetFilterModel* m_model;
  QTableView* m_list = nullptr;
  QLabel* m_empty = nullptr;
  QLabel* m_hint = nullptr;
  QLabel* m_note = nullptr;
  QLabel* m_waitText = nullptr;
  QLabel* m_waitMore = nullptr;
  QProgressBar* m_waitBar = nullptr;
  QLabel* m_marker = nullptr;
  QPushButton* m_add = nullptr;
  QPushButton* m_edit = nullptr;
  QPushButton* m_delete = nullptr;
  QPushButton* m_up = nullptr;
  QPushButton* m_down = nullptr;
  QCheckBox* m_noJoin = nullptr;
  QCheckBox* m_emptyGroup = nullptr;
  QCheckBox* m_restore = nullptr;
  bool m_started = false;
  bool m_waiting = false;
  bool m_busy = false;
  int m_dragRow = -1;
  bool m_dragging = false;
  QPoint m_pressAt;
};

}  // namespace vr::console
