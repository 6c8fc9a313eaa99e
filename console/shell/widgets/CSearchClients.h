// The "Search for clients" dialog: finds the top-level rows of the Clients page
// (mode 1) or of the antivirus-status page (mode 2) whose text in one column
// matches, and checks or highlights them (mode 1) or selects them (mode 2). The
// options and a history of 20 search texts are kept in the console's ini file;
// the column searched last is kept for the session by the owner's
// SearchSession. The rules are in client_search.h.
#pragma once

#include <functional>

#include <QDialog>

#include "console/shell/widgets/client_search.h"
#include "console/shell/widgets/widget_messages.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QRadioButton;

namespace vr {
class IniTreeDb;
}

namespace vr::console {

class CTreeListCtrl;

// What the console keeps of the search for the rest of a session.
struct SearchSession {
  QString lastColumn;  // title of the column searched last (at most 255 characters)
};

class CSearchClients : public QDialog {
  Q_OBJECT

 public:
  // `rows`: the page's tree list; `ini`: the console's ini file (null when it
  // is not loaded); `uncheckAll`: the Clients page's operation that clears every
  // check mark (mode 1).
  CSearchClients(SearchMode mode, CTreeListCtrl* rows, IniTreeDb* ini, SearchSession* session,
                 std::function<void()> uncheckAll, QWidget* parent = nullptr);
  // The same over any rows: the column titles and the rows as the search sees
  // them (a page whose tree is a model view).
  CSearchClients(SearchMode mode, QStringList columnTitles, SearchTarget* rows, IniTreeDb* ini,
                 SearchSession* session, std::function<void()> uncheckAll, QWidget* parent = nullptr);

  void SetMessageBox(MessageBoxFn box) { m_box = std::move(box); }
  // Runs the search as the Search button does.
  void Search();

  QComboBox* SearchTextBox() const { return m_text; }
  QComboBox* ColumnBox() const { return m_column; }
  QCheckBox* MatchCaseBox() const { return m_matchCase; }
  QCheckBox* WholeWordBox() const { return m_wholeWord; }
  QCheckBox* WildcardsBox() const { return m_wildcards; }
  QRadioButton* HighlightButton() const { return m_highlight; }
  QRadioButton* SelectButton() const { return m_select; }
  QCheckBox* DeselectBox() const { return m_deselect; }
  QPushButton* SearchButton() const { return m_searchButton; }
  QLabel* CountLabel() const { return m_count; }

 public slots:
  void reject() override;

 protected:
  // The settings are read when the dialog is first shown.
  void showEvent(QShowEvent* event) override;

 private:
  void Build();
  void LoadSettings();
  void UpdateSearchButton();
  [[nodiscard]] SearchOptions Options() const;

  SearchMode m_mode;
  CTreeListCtrl* m_rows = nullptr;
  QStringList m_titles;           // with m_target: the column titles
  SearchTarget* m_target = nullptr;
  IniTreeDb* m_ini;
  SearchSession* m_session;
  std::function<void()> m_uncheckAll;
  MessageBoxFn m_box = DefaultMessageBox();
  QStringList m_history;
  bool m_searching = false;
  bool m_initialised = false;

  QComboBox* m_text = nullptr;
  QComboBox* m_column = nullptr;
  QCheckBox* m_matchCase = nullptr;
  QCheckBox* m_wholeWord = nullptr;
  QCheckBox* m_wildcards = nullptr;
  QRadioButton* m_highlight = nullptr;
  QRadioButton* m_select = nullptr;
  QCheckBox* m_deselect = nullptr;
  QLabel* m_count = nullptr;
  QPushButton* m_searchButton = nullptr;
  QPushButton* m_cancelButton = nullptr;
};

}  // namespace vr::console
