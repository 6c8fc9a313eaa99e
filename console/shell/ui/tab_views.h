// The four tab views of the right-hand pane, each with its pages in tab order
// and its strip of tab images. A view registers itself with the frame when it
// is made, so that the frame's command forwarders reach its pages.
//
// A page that is not built yet is a CEmptyPage with the page's title.
#pragma once

#include <QString>

#include "console/shell/ui/CPropertyView.h"
#include "console/shell/ui/CPropertyViewPage.h"

namespace vr::console {

// A page with its title and nothing else.
class CEmptyPage : public CPropertyViewPage {
  Q_OBJECT

 public:
  explicit CEmptyPage(const QString& title, QWidget* parent = nullptr);

 protected:
  bool OnInitDialog() override;
};

// The tab images of a view: `file` in the console's images, cut into images of
// `width` x `height`.
QList<QIcon> TabImages(const char* file, int width, int height);

class CTabClients : public CPropertyView {
  Q_OBJECT

 public:
  // The Clients, Groups and Antivirus Status pages are built by their own
  // library and handed in (null: an empty page with the title).
  explicit CTabClients(CFrameServices* frame, QWidget* parent = nullptr, CPropertyViewPage* clients = nullptr,
                       CPropertyViewPage* groups = nullptr, CPropertyViewPage* av_stats = nullptr);
  CPropertyViewPage* PageClients() const { return m_pageClients; }
  CPropertyViewPage* PageGroups() const { return m_pageGroups; }
  CPropertyViewPage* PageAVStats() const { return m_pageAVStats; }

 protected:
  bool OnCreateView() override;

 private:
  CPropertyViewPage* m_pageClients;
  CPropertyViewPage* m_pageGroups;
  CPropertyViewPage* m_pageAVStats;
};

class CTabTasks : public CPropertyView {
  Q_OBJECT

 public:
  // The Task Templates, Active Tasks and Scheduled Tasks pages are built by
  // their own library and handed in (null: an empty page with the title).
  explicit CTabTasks(CFrameServices* frame, QWidget* parent = nullptr, CPropertyViewPage* templates = nullptr,
                     CPropertyViewPage* active = nullptr, CPropertyViewPage* scheduled = nullptr);
  CPropertyViewPage* PageTaskTemplates() const { return m_pageTaskTemplates; }
  CPropertyViewPage* PageActiveTasks() const { return m_pageActiveTasks; }
  CPropertyViewPage* PageSchedTasks() const { return m_pageSchedTasks; }

 protected:
  bool OnCreateView() override;

 private:
  CPropertyViewPage* m_pageTaskTemplates;
  CPropertyViewPage* m_pageActiveTasks;
  CPropertyViewPage* m_pageSchedTasks;
};

class CTabAlerts : public CPropertyView {
  Q_OBJECT

 public:
  // The Alerts and Email Settings pages are built by their own library and
  // handed in (null: an empty page with the title).
  explicit CTabAlerts(CFrameServices* frame, QWidget* parent = nullptr, CPropertyViewPage* alerts = nullptr,
                      CPropertyViewPage* email = nullptr);
  CPropertyViewPage* PageAlerts() const { return m_pageAlerts; }
  CPropertyViewPage* PageEmailSettings() const { return m_pageEmailSettings; }

 protected:
  bool OnCreateView() override;

 private:
  CPropertyViewPage* m_pageAlerts;
  CPropertyViewPage* m_pageEmailSettings;
};

class CTabLogs : public CPropertyView {
  Q_OBJECT

 public:
  // The Reports and Activity Log pages are built by their own libraries and
  // handed in (null: an empty page with the title).
  explicit CTabLogs(CFrameServices* frame, QWidget* parent = nullptr, CPropertyViewPage* reports = nullptr,
                    CPropertyViewPage* activity_log = nullptr);
  CPropertyViewPage* PageReports() const { return m_pageReports; }
  CPropertyViewPage* PageActivityLog() const { return m_pageActivityLog; }

 protected:
  bool OnCreateView() override;

 private:
  CPropertyViewPage* m_pageReports;
  CPropertyViewPage* m_pageActivityLog;
};

}  // namespace vr::console
