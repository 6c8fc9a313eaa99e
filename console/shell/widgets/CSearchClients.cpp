/*
 * Runs a text search over one column of a list and shows how many rows matched. Both constructors
 * end in Build(), which makes the widgets and the default choices; the stored options and history
 * are read at the first show. Search() saves the options and history, then hands the rows to
 * RunClientSearch as a SearchTarget, wrapping a tree list in TreeListRows when the dialog was
 * given one. m_searching guards the buttons during that run. The tree or target, the ini and the
 * session are held as plain pointers and must outlive the dialog.
 */
#include "console/shell/widgets/CSearchClients.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "console/res/text_ids.h"
#include "console/shell/widgets/CTreeListCtrl.h"
#include "console/shell/widgets/widget_text.h"

namespace vr::console {

namespace {

// The top-level rows of a tree list, as the search sees them.
class TreeListRows : public SearchTarget {
 public:
  // Rows are addressed by their present position, so the tree's top-level items must not be added,
  // removed or sorted between two calls that mean the same row.
  explicit TreeListRows(CTreeListCtrl* tree) : m_tree(tree) {}
  int RowCount() const override { return m_tree->topLevelItemCount(); }
  QString CellText(int row, int column) const override {
    return m_tree->GetItemText(m_tree->topLevelItem(row), column);
  }
  void SetRowColour(int row, uint32_t colour) override {
    (void)m_tree->SetItemColor(m_tree->topLevelItem(row), colour, true);
  }
  void SetRowChecked(int row) override { m_tree->SetCheck(m_tree->topLevelItem(row), true); }
  // topLevelItem() returns null outside 0 to RowCount() - 1, so the row must lie in that range.
  void SetRowSelected(int row, bool selected) override { m_tree->topLevelItem(row)->setSelected(selected); }
  void ScrollToRow(int row) override { m_tree->scrollToItem(m_tree->topLevelItem(row)); }

 private:
  CTreeListCtrl* m_tree;
};

}  // namespace

// With a tree list m_target stays null, and Build() takes the column titles from the tree's
// header.
CSearchClients::CSearchClients(SearchMode mode, CTreeListCtrl* rows, IniTreeDb* ini,
                               SearchSession* session, std::function<void()> uncheckAll,
                               QWidget* parent)
    : QDialog(parent), m_mode(mode), m_rows(rows), m_ini(ini), m_session(session),
      m_uncheckAll(std::move(uncheckAll)) {
  Build();
}

// Here m_rows stays null, which makes Build() use the given titles and Search() the given target.
CSearchClients::CSearchClients(SearchMode mode, QStringList columnTitles, SearchTarget* rows, IniTreeDb* ini,
                               SearchSession* session, std::function<void()> uncheckAll, QWidget* parent)
    : QDialog(parent), m_mode(mode), m_titles(std::move(columnTitles)), m_target(rows), m_ini(ini),
      m_session(session), m_uncheckAll(std::move(uncheckAll)) {
  Build();
}

void CSearchClients::Build() {
  setWindowTitle(ResText(kTextSearchClients));
  auto* layout = new QVBoxLayout(this);
  auto* fields = new QGridLayout;
  m_text = new QComboBox(this);
  m_text->setEditable(true);
  // Return in the field would otherwise add the text to the list by itself; Search() refills the
  // list from m_history.
  m_text->setInsertPolicy(QComboBox::NoInsert);
  m_text->setMinimumContentsLength(24);
  m_column = new QComboBox(this);
  fields->addWidget(new QLabel(ResText(kTextSearchText), this), 0, 0);
  fields->addWidget(m_text, 0, 1);
  fields->addWidget(new QLabel(ResText(kTextColumnSearch), this), 1, 0);
  fields->addWidget(m_column, 1, 1);
  layout->addLayout(fields);

  auto* options = new QGroupBox(ResText(kTextSearchOptions), this);
  auto* optionsLayout = new QVBoxLayout(options);
  m_matchCase = new QCheckBox(ResText(kTextMatchCase), options);
  m_wholeWord = new QCheckBox(ResText(kTextMatchWholeWordOnly), options);
  m_wildcards = new QCheckBox(ResText(kTextUseWildcards), options);
  optionsLayout->addWidget(m_matchCase);
  optionsLayout->addWidget(m_wholeWord);
  optionsLayout->addWidget(m_wildcards);
  auto* results = new QGroupBox(ResText(kTextResultOptions), this);
  auto* resultsLayout = new QVBoxLayout(results);
  m_highlight = new QRadioButton(ResText(kTextHighlightFoundClients), results);
  m_select = new QRadioButton(ResText(kTextSelectFoundClients), results);
  m_deselect = new QCheckBox(ResText(kTextDeselectAllClientsBeforeSearch), results);
  resultsLayout->addWidget(m_highlight);
  resultsLayout->addWidget(m_select);
  resultsLayout->addWidget(m_deselect);
  auto* groups = new QHBoxLayout;
  groups->addWidget(options);
  groups->addWidget(results);
  layout->addLayout(groups);

  m_count = new QLabel(ResText(kTextClientsFound), this);
  auto* buttons = new QDialogButtonBox(this);
  m_searchButton = buttons->addButton(ResText(kTextSearch), QDialogButtonBox::AcceptRole);
  m_cancelButton = buttons->addButton(ResText(kTextCancel), QDialogButtonBox::RejectRole);
  m_searchButton->setDefault(true);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(m_count, 1);
  bottom->addWidget(buttons);
  layout->addLayout(bottom);

  connect(m_searchButton, &QPushButton::clicked, this, &CSearchClients::Search);
  connect(m_cancelButton, &QPushButton::clicked, this, &CSearchClients::reject);
  connect(m_text, &QComboBox::editTextChanged, this, &CSearchClients::UpdateSearchButton);
  // toggled() also fires for the radio button being switched off, so each handler acts only on
  // `on`. Deselecting first is offered only together with selecting.
  connect(m_select, &QRadioButton::toggled, this, [this](bool on) {
    if (on) m_deselect->setEnabled(true);
  });
  connect(m_highlight, &QRadioButton::toggled, this, [this](bool on) {
    if (on) m_deselect->setEnabled(false);
  });
  // Whole word and wildcards exclude each other: checking one unchecks and disables the other, and
  // unchecking it enables the other again.
  connect(m_wholeWord, &QCheckBox::toggled, this, [this](bool on) {
    if (on) m_wildcards->setChecked(false);
    m_wildcards->setEnabled(!on);
  });
  connect(m_wildcards, &QCheckBox::toggled, this, [this](bool on) {
    if (on) m_wholeWord->setChecked(false);
    m_wholeWord->setEnabled(!on);
  });

  if (m_rows) {
    QTreeWidgetItem* header = m_rows->headerItem();
    // Titles are added in column order because Search() uses the index in this box as the column
    // number.
    for (int i = 0; i < m_rows->columnCount(); ++i) m_column->addItem(header->text(i));
  } else {
    m_column->addItems(m_titles);
  }
  // The last column is found by its title. An unknown title or a missing session falls back to the
  // first column, and a list without columns to -1, with which Search() looks at no rows.
  const int kept = m_session ? m_column->findText(m_session->lastColumn) : -1;
  m_column->setCurrentIndex(kept >= 0 ? kept : (m_column->count() > 0 ? 0 : -1));
  m_select->setChecked(true);
  m_deselect->setChecked(true);
  UpdateSearchButton();
}

void CSearchClients::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // A later show keeps what the user has entered. Loading at the first show, not in the
  // constructor, also lets a box given to SetMessageBox() in between report a missing ini.
  if (m_initialised) return;
  m_initialised = true;
  LoadSettings();
}

void CSearchClients::LoadSettings() {
  // Without the ini the dialog stays usable with the defaults of Build(); the history then lasts
  // only as long as the dialog.
  if (!m_ini) {
    m_box(this, QStringLiteral("vrconsole.ini missing!"), QStringLiteral("Error"), MessageIcon::kError,
          QMessageBox::Ok);
    return;
  }
  m_history = LoadSearchHistory(*m_ini, m_mode);
  m_text->addItems(m_history);
  const SearchOptions o = LoadSearchOptions(*m_ini, m_mode);
  m_matchCase->setChecked(o.match_case);
  m_wildcards->setChecked(o.wildcards);
  m_wholeWord->setChecked(o.whole_word);
  m_wholeWord->setEnabled(!o.wildcards);
  m_wildcards->setEnabled(!o.whole_word);
  m_deselect->setChecked(o.deselect_first);
  // A stored highlight choice counts only in kClients mode; otherwise the select button is
  // checked.
  if (m_mode == SearchMode::kClients && o.highlight) {
    m_highlight->setChecked(true);
    m_deselect->setEnabled(false);
  } else {
    m_select->setChecked(true);
  }
  if (m_mode == SearchMode::kAvStatus) m_highlight->setEnabled(false);
  m_text->setEditText(m_history.isEmpty() ? QString() : m_history.first());
  m_text->lineEdit()->selectAll();
  UpdateSearchButton();
}

void CSearchClients::UpdateSearchButton() {
  // Search() clears and refills the text box, which fires editTextChanged; without this test the
  // button would be enabled again in the middle of a search.
  if (m_searching) return;
  m_searchButton->setEnabled(!m_text->currentText().trimmed().isEmpty());
}

SearchOptions CSearchClients::Options() const {
  SearchOptions o;
  o.match_case = m_matchCase->isChecked();
  o.whole_word = m_wholeWord->isChecked();
  o.wildcards = m_wildcards->isChecked();
  o.deselect_first = m_deselect->isChecked();
  // Forced to false outside kClients mode, whatever the radio button says.
  o.highlight = m_mode == SearchMode::kClients && m_highlight->isChecked();
  return o;
}

void CSearchClients::Search() {
  // Copied first, because refilling the box below discards the typed text.
  const QString text = m_text->currentText();
  if (text.isEmpty()) return;
  // Must be set before the text box is touched, see UpdateSearchButton(). Cancel is disabled as
  // well until the run is over.
  m_searching = true;
  m_searchButton->setEnabled(false);
  m_cancelButton->setEnabled(false);

  PushSearchHistory(m_history, text);
  const SearchOptions options = Options();
  if (m_ini) (void)StoreSearch(*m_ini, m_mode, options, m_history);  // a failed save loses only the history
  m_text->clear();
  m_text->addItems(m_history);

  int found = 0;
  // -1 when there are no columns; the search is then skipped and the count shows 0.
  const int column = m_column->currentIndex();
  if (m_rows && column >= 0) {
    // The adapter lives just for this call, so RunClientSearch must be done with it on return.
    TreeListRows rows(m_rows);
    found = RunClientSearch(rows, m_mode, options, text, column, m_uncheckAll);
  } else if (m_target && column >= 0) {
    found = RunClientSearch(*m_target, m_mode, options, text, column, m_uncheckAll);
  }

  // Cleared before the UpdateSearchButton() call below, which would otherwise return early and
  // leave the button disabled.
  m_searching = false;
  m_cancelButton->setEnabled(true);
  m_count->setText(QStringLiteral("%1 client(s) found.").arg(found));
  // Puts back the searched text, selected so that typing starts a new one.
  m_text->setEditText(text);
  m_text->lineEdit()->selectAll();
  UpdateSearchButton();
  if (m_session && column >= 0) m_session->lastColumn = m_column->currentText().left(255);
}

void CSearchClients::reject() {
  // Escape and the window's close button come here too, and a disabled Cancel button does not stop
  // them. A disabled Search button beside a text that is not blank marks a running search, so
  // closing is refused; with a blank text the dialog may close.
  if (!m_searchButton->isEnabled() && !m_text->currentText().trimmed().isEmpty()) return;
  QDialog::reject();
}

}  // namespace vr::console
