/*
 * Builds the tab views of the right-hand pane and cuts their tab images. Each view's constructor
 * settles its pages, putting a titled CEmptyPage where null was passed, so the page pointers are
 * set before OnCreateView uses them. OnCreateView then hands the pages to the base view through
 * AddPages and writes the view into the frame's table; with a null frame that last step is
 * skipped. Pages and images are matched by position alone, so a page list and its image strip must
 * keep the same order.
 */
#include "console/shell/ui/tab_views.h"

#include <initializer_list>

#include <QPixmap>

#include "console/shell/ui/frame_services.h"

// Q_INIT_RESOURCE declares an external function and must be used outside any namespace, so this
// wrapper stands at global scope and TabImages calls it from inside vr::console.
static void init_ui_images() { Q_INIT_RESOURCE(ui_images); }

namespace vr::console {

CEmptyPage::CEmptyPage(const QString& title, QWidget* parent) : CPropertyViewPage(0, parent) {
  setWindowTitle(title);
}

bool CEmptyPage::OnInitDialog() {
  resize(400, 300);
  InitWindow(kSizeWidth | kSizeHeight, std::nullopt, this, false);
  return true;
}

// Takes whole columns from left to right: a strip 48 pixels wide cut at width 16 gives images at x
// = 0, 16 and 32, and a narrower rest is dropped. An image that does not load has width 0, so the
// list comes back empty. The width must be above 0, since it is also the loop's step.
QList<QIcon> TabImages(const char* file, int width, int height) {
  // The static initialiser runs once, on the first call, and must come before the pixmap below is
  // read from the resources.
  static const bool registered = [] {
    init_ui_images();
    return true;
  }();
  (void)registered;
  const QPixmap strip(QString::fromLatin1(":/vr/ui/%1").arg(QLatin1String(file)));
  QList<QIcon> icons;
  for (int x = 0; x + width <= strip.width(); x += width) icons.append(QIcon(strip.copy(x, 0, width, height)));
  return icons;
}

namespace {

// Gives the view its tab images and adds the pages in tab order with image i;
// a page that cannot be added is left out and the others go on.
void AddPages(CPropertyView& view, const char* images, QSize image_size,
              std::initializer_list<CPropertyViewPage*> pages) {
  view.SetImageList(TabImages(images, image_size.width(), image_size.height()));
  int image = 0;
  for (CPropertyViewPage* page : pages) {
    if (!view.AddPage(image, QString(), page)) page->hide();
    // Counted for a refused page too, so the pages after it keep their own images: without page 1,
    // page 2 still gets image 2.
    ++image;
  }
}

}  // namespace

// A placeholder is a child of this view and is deleted with it. The base class is built before the
// members, so the view can already serve as a parent here.
CTabClients::CTabClients(CFrameServices* frame, QWidget* parent, CPropertyViewPage* clients,
                         CPropertyViewPage* groups, CPropertyViewPage* av_stats)
    : CPropertyView(frame, parent),
      m_pageClients(clients ? clients : new CEmptyPage(QStringLiteral("Clients"), this)),
      m_pageGroups(groups ? groups : new CEmptyPage(QStringLiteral("Groups"), this)),
      m_pageAVStats(av_stats ? av_stats : new CEmptyPage(QStringLiteral("Antivirus Status"), this)) {}

bool CTabClients::OnCreateView() {
  AddPages(*this, "tabs_clients.png", {16, 16}, {m_pageClients, m_pageGroups, m_pageAVStats});
  if (Frame()) Frame()->Views().clients = this;
  return true;
}

CTabTasks::CTabTasks(CFrameServices* frame, QWidget* parent, CPropertyViewPage* templates,
                     CPropertyViewPage* active, CPropertyViewPage* scheduled)
    : CPropertyView(frame, parent),
      m_pageTaskTemplates(templates ? templates : new CEmptyPage(QStringLiteral("Task Templates"), this)),
      m_pageActiveTasks(active ? active : new CEmptyPage(QStringLiteral("Active Tasks"), this)),
      m_pageSchedTasks(scheduled ? scheduled : new CEmptyPage(QStringLiteral("Scheduled Tasks"), this)) {}

bool CTabTasks::OnCreateView() {
  AddPages(*this, "tabs_tasks.png", {20, 18}, {m_pageTaskTemplates, m_pageActiveTasks, m_pageSchedTasks});
  if (Frame()) Frame()->Views().tasks = this;
  return true;
}

CTabAlerts::CTabAlerts(CFrameServices* frame, QWidget* parent, CPropertyViewPage* alerts,
                       CPropertyViewPage* email)
    : CPropertyView(frame, parent),
      m_pageAlerts(alerts ? alerts : new CEmptyPage(QStringLiteral("Alerts"), this)),
      m_pageEmailSettings(email ? email : new CEmptyPage(QStringLiteral("Email Settings"), this)) {}

bool CTabAlerts::OnCreateView() {
  AddPages(*this, "tabs_alerts.png", {20, 18}, {m_pageAlerts, m_pageEmailSettings});
  if (Frame()) Frame()->Views().alerts = this;
  return true;
}

CTabLogs::CTabLogs(CFrameServices* frame, QWidget* parent, CPropertyViewPage* reports,
                   CPropertyViewPage* activity_log)
    : CPropertyView(frame, parent),
      m_pageReports(reports ? reports : new CEmptyPage(QStringLiteral("Tasks log"), this)),
      m_pageActivityLog(activity_log ? activity_log : new CEmptyPage(QStringLiteral("Activity Log"), this)) {}

bool CTabLogs::OnCreateView() {
  AddPages(*this, "tabs_logs.png", {20, 18}, {m_pageReports, m_pageActivityLog});
  if (Frame()) Frame()->Views().logs = this;
  return true;
}

}  // namespace vr::console
