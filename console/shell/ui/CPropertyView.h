// The right-hand pane's tab view: a scroll area holding a tab widget, one tab
// per page (a CPropertyViewPage). Every change of page asks the page that is
// left (OnKillActive) and then the page that comes (OnSetActive); either can
// refuse and the tab stays. Ctrl+Tab / Ctrl+PgDn select the next page and
// Ctrl+Shift+Tab / Ctrl+PgUp the previous one, wrapping at the ends.
//
// With the frame flag (the default) a page is never laid out smaller than it
// was created: the view scrolls instead.
#pragma once

#include <QIcon>
#include <QList>
#include <QRect>
#include <QScrollArea>
#include <QTabWidget>

namespace vr::console {

class CFrameServices;
class CPropertyViewPage;

// How the tab widget is made; a derived view may change it in PreCreateTabCtrl.
struct TabCtrlStyle {
  int position = 0;       // QTabWidget::TabPosition
  int multi_line = 0;     // 0: the tabs never take the focus; above 0 they do
  bool frame = true;      // size the tab widget around the page, scroll when larger
};

class CPropertyView : public QScrollArea {
  Q_OBJECT

 public:
  explicit CPropertyView(CFrameServices* frame = nullptr, QWidget* parent = nullptr);
  ~CPropertyView() override;

  // Makes the tab widget and then OnCreateView (a derived view adds its pages
  // there). False when made already or OnCreateView fails.
  bool Create();

  // Adds a page at the end: it is created as a child of the tab widget and its
  // tab shows `title` (or the page's own title) and image `image` (-1: none).
  // The first page becomes current. False when the page exists already or
  // cannot be created.
  bool AddPage(int image, const QString& title, CPropertyViewPage* page);
  // Null without a tab widget or for an index outside the tabs.
  CPropertyViewPage* GetPage(int index) const;
  CPropertyViewPage* GetActivePage() const;
  int GetActiveIndex() const { return m_current; }
  int GetPageCount() const;
  // True when that page is current afterwards.
  bool SetActivePage(int index);

  // The view has no document: a page's modified flag ends here.
  virtual void SetModified(bool) {}

  // Every page in tab order.
  virtual void OnInitialUpdate();
  virtual void OnUpdate(QObject* sender, qintptr hint, QObject* hint_object);
  // Offers a command to the pages in tab order, then to the view itself.
  bool OnCmdMsg(int command);

  void SetImageList(QList<QIcon> images) { m_images = std::move(images); }
  CFrameServices* Frame() const { return m_frame; }
  QTabWidget* TabCtrl() const { return m_tabs; }

  // The tab widget's control id.
  static constexpr int kTabCtrlId = 29029;

 protected:
  // Called before the tab widget is made, with its rectangle and style.
  virtual void PreCreateTabCtrl(QRect& rect, TabCtrlStyle& style);
  virtual bool OnCreateView() { return true; }
  // Commands no page handled.
  virtual bool OnViewCommand(int) { return false; }

  bool eventFilter(QObject* watched, QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void SwitchTo(int index);
  void FocusPage(CPropertyViewPage* page);
  void OnTabChanged(int index);
  void SelectNeighbour(int step);
  void Layout();

  CFrameServices* m_frame;
  QTabWidget* m_tabs = nullptr;
  bool m_laidOut = false;
  int m_current = -1;
  TabCtrlStyle m_style;
  bool m_switching = false;  // our own selection changes
  QList<QIcon> m_images;
};

}  // namespace vr::console
