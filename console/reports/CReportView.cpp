// The report view of the Reports page (see CReportView.h).
#include "console/reports/CReportView.h"

#include <filesystem>

#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QPrintDialog>
#include <QPrinter>
#include <QResizeEvent>
#include <QToolBar>

#include "common/base/file_util.h"
#include "console/reports/CReportListCtrl.h"
#include "console/reports/charts/ChartReportView.h"
#include "console/reports/html_report_writer.h"
#include "console/reports/report_header.h"
#include "console/reports/report_jobs.h"
#include "console/reports/report_print.h"
#include "console/res/text_ids.h"
#include "console/shell/core/console_strings.h"
#include "console/shell/widgets/CAStatic.h"
#include "console/shell/widgets/widget_text.h"

namespace vr::console {

namespace {

// Shows one report file as header labels plus either a list of rows or charts, and prints or
// exports it as HTML. ShowReport() reads the file, fills the labels, list and charts and remembers
// the path; toolbar clicks go through OnCommand() to SetPage(), Print(), Export() or the resolve
// callback. m_path and m_page are the shared state: an empty path means no report, and the page
// decides what is rendered and written. The parsed model is not kept, so a change of row page, a
// print or an export reads the file again. The order of these label ids must match the values in
// ShowReport().
constexpr uint32_t kLabelTexts[5] = {kTextReportLabel, kTextDescriptionLabel, kTextTemplateLabel, kTextTimeLabel,
                                     kTextSizeLabel};

// The date part of a header date ("MM/DD/YYYY hh:mm:ss" cut at its first blank).
std::string DatePart(const std::string& text) { return text.substr(0, text.find(' ')); }

// The page's folder (the page name's parent).
std::string FolderOf(const std::string& path) { return std::filesystem::path(path).parent_path().string(); }

// The default for ask_printer; the dialog writes the user's choices into the given printer.
bool AskWithDialog(QWidget* parent, QPrinter& printer) {
  QPrintDialog dialog(&printer, parent);
  return dialog.exec() == QDialog::Accepted;
}

}  // namespace

CReportView::CReportView(ReportJobs& jobs, MessageBoxFn box, QWidget* parent)
    : QWidget(parent), m_jobs(jobs), m_box(std::move(box)) {
  for (int i = 0; i < 5; ++i) {
    m_labels[i] = new CAStatic(this);
    m_labels[i]->SetLabel(ResText(kLabelTexts[i]));
  }
  m_toolbar = new QToolBar(this);
  m_toolbar->setToolButtonStyle(Qt::ToolButtonTextOnly);
  // The command id is stored as the action's data, which is what Action() searches for.
  auto add = [this](int id, uint32_t text) {
    QAction* a = m_toolbar->addAction(ResText(text));
    a->setData(id);
    a->setToolTip(ResText(text));
    connect(a, &QAction::triggered, this, [this, id] { (void)OnCommand(id); });
    return a;
  };
  add(kCmdResolve, 281);
  m_toolbar->addSeparator();
  // A QActionGroup is exclusive by default, so checking one page button unchecks the other two.
  auto* group = new QActionGroup(this);
  for (const auto& [id, text] : {std::pair{kCmdSections, 190u}, {kCmdComputers, 191u}, {kCmdCharts, 837u}}) {
    QAction* a = add(id, text);
    a->setCheckable(true);
    group->addAction(a);
  }
  m_toolbar->addSeparator();
  add(kCmdPrint, 188);
  add(kCmdExport, 189);
  m_list = new CReportListCtrl(this);
  m_charts = new ChartReportView(this);
  m_charts->set_templates_folder(m_jobs.Context().templates_folder());
  m_charts->hide();
  // Comes last because it uses the labels, toolbar, list and charts created above.
  ClearReport();
}

CReportView::~CReportView() = default;

// Finds toolbar commands only; the menu commands 501, 502, 601 and 602 give null. Callers here use
// the result without a check, so they must pass an id added in the constructor.
QAction* CReportView::Action(int command) const {
  for (QAction* a : m_toolbar->actions()) {
    if (a->data().toInt() == command && !a->isSeparator()) return a;
  }
  return nullptr;
}

ReportModelInputs CReportView::Inputs() const {
  ReportModelInputs in;
  in.server_name = m_jobs.Context().server_name();
  in.templates_folder = m_jobs.Context().templates_folder();
  return in;
}

void CReportView::ClearReport() {
  for (CAStatic* l : m_labels) l->SetValue(QString());
  m_list->Clear();
  m_charts->ClearCharts();
  m_path.clear();
  m_name.clear();
  m_resolverTemplates.clear();
  m_resolverComputers.clear();
  m_charts->hide();
  m_list->show();
  for (QAction* a : m_toolbar->actions()) a->setEnabled(false);
  // The charts page cannot outlive its report, but a chosen computers page is kept for the next
  // one.
  if (m_page == kReportPageCharts) m_page = kReportPageSections;
  // setChecked() does not emit triggered, so no command runs from here.
  Action(kCmdSections)->setChecked(m_page == kReportPageSections);
  Action(kCmdComputers)->setChecked(m_page == kReportPageComputers);
}

void CReportView::ShowReport(const std::string& path, const std::string& name) {
  m_charts->hide();
  m_list->show();
  ReportHeaderTexts header;
  (void)ReadReportHeader(path, m_jobs.Context().templates_folder(), header);
  // Same order as kLabelTexts. The dates lose their time of day, and two empty dates leave just "
  // - ".
  const std::string values[5] = {name, header.description, header.template_text,
                                 DatePart(header.start_date) + " - " + DatePart(header.end_date), header.size};
  for (int i = 0; i < 5; ++i) m_labels[i]->SetValue(QString::fromStdString(values[i]));
  // The previous report's templates, computers and charts go before the load, so they cannot
  // remain beside a report that fails to load.
  m_resolverTemplates.clear();
  m_resolverComputers.clear();
  m_charts->ClearCharts();
  // Set even if the load below fails; a later print or export then tries the file again and
  // reports the error.
  m_path = path;
  m_name = name;
  // Must come before Render(), which gets m_page and fills a list of rows.
  if (m_page == kReportPageCharts) m_page = kReportPageSections;
  ReportModel model(Inputs());
  bool charts = false;
  m_list->Clear();
  if (model.Load(path) == 0) {
    model.Render(*m_list, name, m_page);
    m_list->FitColumns();
    m_resolverTemplates = model.resolver_templates();
    m_resolverComputers = model.resolver_computers();
    for (const ReportChartDef& c : model.charts()) m_charts->AddChart(c, &m_palette);
    charts = !model.charts().empty();
  }
  // Everything is enabled first and then narrowed: charts need at least one chart, resolve at
  // least one template.
  for (QAction* a : m_toolbar->actions()) a->setEnabled(true);
  Action(kCmdCharts)->setEnabled(charts);
  Action(kCmdResolve)->setEnabled(!m_resolverTemplates.empty());
  Action(kCmdSections)->setChecked(m_page == kReportPageSections);
  Action(kCmdComputers)->setChecked(m_page == kReportPageComputers);
  // The new label texts can change the widths and heights that the layout is built from.
  Layout();
}

// Refills the rows for the current page from the file. Labels, charts and resolver data stay as
// ShowReport() left them, and a failed load leaves the list empty.
void CReportView::Render() {
  if (m_path.empty()) return;
  ReportModel model(Inputs());
  m_list->Clear();
  if (model.Load(m_path) == 0) {
    model.Render(*m_list, m_name, m_page);
    m_list->FitColumns();
  }
}

void CReportView::SetPage(int page) {
  if (page == kReportPageCharts) {
    // Refused without a report or when ShowReport() found no charts; the current page then stays.
    if (m_path.empty() || !Action(kCmdCharts)->isEnabled()) return;
    // Set before Layout(), which arranges the charts only while m_page names their page.
    m_page = page;
    m_list->hide();
    m_charts->show();
    Action(kCmdCharts)->setChecked(true);
    Layout();
    m_charts->LayoutCharts();
    return;
  }
  // Kept even when no report is shown; Render() then returns at once and the next ShowReport()
  // uses this page.
  m_page = page;
  m_charts->hide();
  m_list->show();
  Action(page == kReportPageSections ? kCmdSections : kCmdComputers)->setChecked(true);
  Render();
}

// True means the command is known, not that it did anything: a print without a report also returns
// true.
bool CReportView::OnCommand(int command) {
  switch (command) {
    case kCmdSections: SetPage(kReportPageSections); return true;
    case kCmdComputers: SetPage(kReportPageComputers); return true;
    case kCmdCharts: SetPage(kReportPageCharts); return true;
    case kCmdPrint:
      // The choice between the whole report and its summary exists on the sections page; the other
      // pages go straight to the full output.
      if (m_page == kReportPageSections) {
        PopupMenu(kCmdPrint, kCmdPrintAll, 715, kCmdPrintSummary, 716);
      } else {
        Print(false);
      }
      return true;
    case kCmdExport:
      if (m_page == kReportPageSections) {
        PopupMenu(kCmdExport, kCmdExportAll, 713, kCmdExportSummary, 714);
      } else {
        Export(false);
      }
      return true;
    case kCmdPrintAll: Print(false); return true;
    case kCmdPrintSummary: Print(true); return true;
    case kCmdExportAll: Export(false); return true;
    case kCmdExportSummary: Export(true); return true;
    case kCmdResolve:
      // Calling an empty std::function would throw, hence the second test.
      if (!m_resolverTemplates.empty() && resolve) resolve(m_resolverTemplates, m_resolverComputers);
      return true;
    default: return false;
  }
}

void CReportView::PopupMenu(int button, int first, uint32_t first_text, int second, uint32_t second_text) {
  QMenu menu(this);
  QAction* a = menu.addAction(ResText(first_text));
  menu.addSeparator();
  QAction* b = menu.addAction(ResText(second_text));
  QWidget* w = m_toolbar->widgetForAction(Action(button));
  // Opens just below the toolbar button, or at the mouse pointer when the action has no widget.
  const QPoint at = w ? w->mapToGlobal(QPoint(0, w->height())) : QCursor::pos();
  // Returns null when the menu is dismissed, which matches neither action.
  QAction* chosen = menu.exec(at);
  if (chosen == a) (void)OnCommand(first);
  if (chosen == b) (void)OnCommand(second);
}

uint32_t CReportView::WritePage(const std::string& html, bool summary, bool charts) {
  ReportModel model(Inputs());
  // A model of its own keeps the summary setting away from what is on screen. Loading comes before
  // the output is opened, so an unreadable report leaves the target file alone.
  if (model.Load(m_path) != 0) return kTextErrorOpeningReportFile;
  model.set_summary_only(summary);
  const std::string title = m_labels[0]->GetSecondText().toStdString();
  if (charts) return m_charts->WritePrintPage(model, html, title) == 1 ? 0 : kTextErrorOpeningHtmlFile;
  HtmlReportWriter writer;
  writer.Open(html);
  // The charts page has no rows to write, so sections stand in for it.
  model.Render(writer, title, m_page == kReportPageCharts ? kReportPageSections : m_page);
  return writer.saved() ? 0 : kTextErrorOpeningHtmlFile;
}

void CReportView::Print(bool summary) {
  if (m_path.empty()) return;
  const bool charts = m_page == kReportPageCharts;
  const std::string html = m_jobs.Context().temp_folder() + (charts ? "chart.html" : "report.html");
  if (const uint32_t problem = WritePage(html, summary, charts); problem != 0) {
    (void)Box(problem, MessageIcon::kError);
    return;
  }
  const auto page = read_text_file(html);
  if (!page) {
    (void)Box(kTextErrorOpeningHtmlFile, MessageIcon::kError);
    return;
  }
  QPrinter printer;
  SetUpReportPrinter(printer);
  // The printer is asked for after the page has been written and read back, so a problem with the
  // page is reported before the user chooses one.
  if (!(ask_printer ? ask_printer(printer) : AskWithDialog(this, printer))) return;
  if (!PrintReportPage(*page, FolderOf(html), printer)) {
    m_jobs.Context().log().log_stamped("REPORT: the report was not printed");
  }
}

void CReportView::Export(bool summary) {
  if (m_path.empty()) return;
  if (m_page == kReportPageCharts) {
    const std::string target = m_jobs.Ui().ask_save_path("HTML (*.html)|*.html||", "html");
    if (target.empty()) return;
    // The chart export works from the report file itself and returns 1 on success. A failure goes
    // to the log without a message box, unlike the row export below.
    if (m_charts->ExportHtml(m_path, target, LoadResCString(kTextFiles), LoadResCString(kTextConsoleCaption), 0) == 1) {
      (void)Box(kTextChartSuccessfullyExported, MessageIcon::kInformation);
    } else {
      m_jobs.Context().log().log_stamped("REPORT: the charts were not exported: %s",
                                         m_charts->last_error().c_str());
    }
    return;
  }
  // The filter is a row of label and pattern pairs separated by "|" and closed by "||".
  const std::string target =
      m_jobs.Ui().ask_save_path(LoadResCString(kTextHtmlFilesHtml) + "|*.html|HTML Files (*.htm)|*.htm||", "html");
  if (target.empty()) return;
  const uint32_t problem = WritePage(target, summary, false);
  (void)Box(problem == 0 ? kTextReportExportedSuccesfully : problem,
            problem == 0 ? MessageIcon::kInformation : MessageIcon::kError);
}

int CReportView::Box(uint32_t text, MessageIcon icon) {
  return m_box(this, ResText(text), ResText(kTextConsoleCaption), icon, QMessageBox::Ok);
}

void CReportView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Layout();
}

void CReportView::Layout() {
  int y = 2, widest = 0;
  for (CAStatic* l : m_labels) {
    const QSize s = l->GetTextExtent();
    l->setGeometry(4, y, std::max(s.width(), 10), s.height());
    widest = std::max(widest, s.width());
    y += s.height() + 1;
  }
  const QSize bar = m_toolbar->sizeHint();
  // The toolbar sits 16 pixels right of the widest label but moves left to stay in view. With
  // labels 200 wide and a bar of 300, a view of 600 gives 216, a view of 400 gives 100 (over the
  // labels), and a view of 250 gives the minimum of 4.
  const int bar_x = std::min(widest + 16, std::max(4, width() - bar.width()));
  m_toolbar->setGeometry(bar_x, 2, std::max(bar.width(), 0), bar.height());
  // Starts below whichever is taller, labels or toolbar: five labels 16 high make y 87, a bar of
  // 30 needs 34, so top is 89.
  const int top = std::max(y, bar.height() + 4) + 2;
  const QRect rest(0, top, width(), std::max(0, height() - top));
  // List and charts share one rectangle because one of them is hidden at a time.
  m_list->setGeometry(rest);
  m_charts->setGeometry(rest);
  if (m_page == kReportPageCharts) m_charts->LayoutCharts();
}

}  // namespace vr::console
