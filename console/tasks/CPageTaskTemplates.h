// CPageTaskTemplates: the Task Templates page. The server's task templates,
// grouped by their group paths, from which the administrator starts the
// new-task wizard for the selected templates, deletes, renames and duplicates
// templates on the server, and reloads the list.
//
// The catalogue is asked of the server on every activation and refresh, on a
// worker while the wait dialog shows; so is every order to the server. A
// rename shows its new label at once and puts the old one back when the
// server refuses it. The page acts on commands only while it is the current
// page of its view. GUI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "console/shell/core/server_requests.h"
#include "console/shell/ui/CPropertyViewPage.h"
#include "console/tasks/tasks_tab.h"
#include "console/tasks/template_list.h"

class QPushButton;
class QTreeView;

namespace vr::console {

// The page's commands: the menu's ids and the frame's toolbar ids.
inline constexpr int kCmdTemplateNewTask = 192;
inline constexpr int kCmdTemplateDelete = 193;
inline constexpr int kCmdTemplateRefresh = 197;
inline constexpr int kCmdTemplateDuplicate = 33034;
inline constexpr int kCmdTemplateRename = 33036;
inline constexpr int kCmdFrameTemplateRefresh = 147;
inline constexpr int kCmdFrameTemplateNewTask = 148;
inline constexpr int kCmdFrameTemplateDelete = 149;
inline constexpr int kCmdFrameTemplateView = 151;
inline constexpr int kCmdTemplateRefreshButton = 1012;

// The status-bar hint of a command of the page's menu (570-573), 0 for none.
[[nodiscard]] uint32_t TemplateCommandHint(int command);

class CPageTaskTemplates : public CPropertyViewPage {
  Q_OBJECT

 public:
  // Asks for the copy's name (preset with the proposed one); nullopt when
  // the administrator cancels. Tests replace it.
  using CopyNameFn = std::function<std::optional<QString>(QWidget* parent, const QString& proposed)>;

  explicit CPageTaskTemplates(TasksPagesEnv& env, QWidget* parent = nullptr);
  ~CPageTaskTemplates() override;

  // ---- The page's operations ----
  void Load();
  // The wizard for every selected template.
  void OnNewTask();
  // The wizard for one row (Enter, a double click); nothing for a group row.
  void StartWizard(int row);
  void OnDeleteTemplates();
  void OnDuplicate();
  // Begins editing the selected template's label; false when it cannot.
  bool OnRename();
  // The edited label of `row` has ended as `text`.
  void OnLabelEdited(int row, const QString& text);

  // ---- For tests and the frame ----
  [[nodiscard]] TemplateListModel* List() const { return m_list; }
  [[nodiscard]] QTreeView* ListView() const { return m_listView; }
  [[nodiscard]] std::vector<int> SelectedRows() const;
  [[nodiscard]] bool Loading() const { return m_loading; }
  void SetWaits(const RequestWaits& waits) { m_waits = waits; }
  void SetCopyNameDialog(CopyNameFn fn) { m_copyName = std::move(fn); }
  // The view mode kept as [TemplatesView] Icon.
  [[nodiscard]] int ViewMode() const { return m_viewMode; }

  bool OnSetActive() override;
  bool OnKillActive() override;
  bool OnCommand(int command) override;

 signals:
  // A load of the list ended (ok: the catalogue came).
  void loadFinished(bool ok);
  // An order to the server (delete, duplicate, rename) came back.
  void ordersFinished();

 protected:
  bool OnInitDialog() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool IsCurrentPage() const;
  // The first selected row when it is a template row, else -1.
  int SelectedTemplate() const;
  void UpdateCommandState();
  void ShowContextMenu(const QPoint& at);
  void Tell(const QString& text, uint32_t caption, MessageIcon icon);
  void SelectRow(int row);

  TasksPagesEnv& m_env;
  TemplateListModel* m_list = nullptr;
  QTreeView* m_listView = nullptr;
  QPushButton* m_refresh = nullptr;
  RequestWaits m_waits;
  CopyNameFn m_copyName;
  int m_viewMode = 0;
  bool m_loading = false;
  bool m_reloadAfterLoad = false;  // a reload was asked for while one ran
  uint64_t m_loadSerial = 0;       // a load's end is dropped when the page was left meanwhile
  std::string m_selectAfterLoad;   // the FileName to select once the list is in
};

}  // namespace vr::console
