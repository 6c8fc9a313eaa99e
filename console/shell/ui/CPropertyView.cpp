/*
 * Hosts pages in a tab widget and controls which one is current. Clicks and keys on the tab bar,
 * as well as the shortcuts, lead to SetActivePage, which asks both pages and then lets SwitchTo
 * move the tab; OnTabChanged catches changes that came another way. m_current is the view's own
 * record of the active page, and m_switching marks the tab changes made here so that OnTabChanged
 * ignores them. Create must succeed in making the tab widget before AddPage can work.
 */
#include "console/shell/ui/CPropertyView.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QShortcut>
#include <QTabBar>
#include <QWheelEvent>

#include "console/shell/ui/CPropertyViewPage.h"

namespace vr::console {

CPropertyView::CPropertyView(CFrameServices* frame, QWidget* parent) : QScrollArea(parent), m_frame(frame) {
  setFrameShape(QFrame::NoFrame);
  // The tab widget follows the viewport's size but is not shrunk below its minimum, which is what
  // brings up the scroll bars when they are allowed.
  setWidgetResizable(true);
  setFocusPolicy(Qt::StrongFocus);
}

CPropertyView::~CPropertyView() = default;

void CPropertyView::PreCreateTabCtrl(QRect&, TabCtrlStyle&) {}

bool CPropertyView::Create() {
  if (m_tabs) return false;
  QRect rect = viewport()->rect();
  if (!rect.isEmpty()) rect.translate(0, 4);
  PreCreateTabCtrl(rect, m_style);
  m_tabs = new QTabWidget(this);
  m_tabs->setObjectName(QString::number(kTabCtrlId));
  m_tabs->setTabPosition(static_cast<QTabWidget::TabPosition>(m_style.position));
  m_tabs->setDocumentMode(false);
  m_tabs->setUsesScrollButtons(true);
  if (m_style.multi_line == 0) m_tabs->tabBar()->setFocusPolicy(Qt::NoFocus);
  // The filter sees the tab bar's events before the bar does, so a change can be refused before
  // the tab moves.
  m_tabs->tabBar()->installEventFilter(this);
  setWidget(m_tabs);
  setHorizontalScrollBarPolicy(m_style.frame ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(m_style.frame ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
  connect(m_tabs, &QTabWidget::currentChanged, this, &CPropertyView::OnTabChanged);

  // Page switching from anywhere inside the view, before a control sees the key.
  const auto bind = [this](QKeySequence keys, int step) {
    auto* shortcut = new QShortcut(keys, this);
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(shortcut, &QShortcut::activated, this, [this, step] { SelectNeighbour(step); });
  };
  bind(QKeySequence(Qt::CTRL | Qt::Key_Tab), 1);
  bind(QKeySequence(Qt::CTRL | Qt::Key_PageDown), 1);
  // Qt reports Tab with Shift held as Key_Backtab, so the backward shortcut is bound to that key,
  // with and without the Shift modifier.
  bind(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), -1);
  bind(QKeySequence(Qt::CTRL | Qt::Key_Backtab), -1);
  bind(QKeySequence(Qt::CTRL | Qt::Key_PageUp), -1);
  return OnCreateView();
}

int CPropertyView::GetPageCount() const { return m_tabs ? m_tabs->count() : 0; }

CPropertyViewPage* CPropertyView::GetPage(int index) const {
  if (!m_tabs || index < 0 || index >= m_tabs->count()) return nullptr;
  // A tab whose widget is not a CPropertyViewPage also gives null.
  return qobject_cast<CPropertyViewPage*>(m_tabs->widget(index));
}

CPropertyViewPage* CPropertyView::GetActivePage() const { return GetPage(m_current); }

bool CPropertyView::AddPage(int image, const QString& title, CPropertyViewPage* page) {
  if (!m_tabs || !page || page->IsCreated()) return false;
  // The view is set before the page is created so that OnInitDialog can already reach the frame
  // through it; a failed creation takes it back.
  page->SetView(this);
  if (!page->Create(0, m_tabs)) {
    page->SetView(nullptr);
    return false;
  }
  const QString text = title.isEmpty() ? page->windowTitle() : title;
  // Adding the first tab makes the tab widget select it and emit currentChanged while m_current is
  // still -1. The flag keeps OnTabChanged from activating the page before the block below does.
  m_switching = true;
  const int index = (image >= 0 && image < m_images.size()) ? m_tabs->addTab(page, m_images[image], text)
                                                             : m_tabs->addTab(page, text);
  m_switching = false;
  if (index < 0) {
    page->SetView(nullptr);
    page->deleteLater();
    return false;
  }
  // With the frame flag the page keeps at least its created size; the view
  // scrolls when it is smaller.
  if (m_style.frame) page->setMinimumSize(page->CreatedSize());
  if (m_laidOut) Layout();
  if (m_tabs->count() == 1) {
    m_current = 0;
    // The first activation skips LoadControls; OnInitialUpdate loads the controls of every page
    // later.
    page->SetSkipNextRefresh(true);
    (void)page->OnSetActive();
    page->setEnabled(true);
    FocusPage(page);
    Layout();
  } else {
    page->setEnabled(false);
  }
  return true;
}

// Selecting the current page succeeds without asking anyone. Otherwise the order matters: the old
// page saves and checks its controls first, and the next page is asked only if that passed. When
// the next page refuses, the old one stays current but its controls have been saved already.
bool CPropertyView::SetActivePage(int index) {
  if (!m_tabs || index < 0 || index >= m_tabs->count()) return false;
  if (index == m_current) return true;
  CPropertyViewPage* old = GetPage(m_current);
  CPropertyViewPage* next = GetPage(index);
  if (!next) return false;
  if (old && !old->OnKillActive()) return false;
  if (!next->OnSetActive()) return false;
  SwitchTo(index);
  return true;
}

// Carries out a change both pages have agreed to, without asking again. Only the current page is
// left enabled.
void CPropertyView::SwitchTo(int index) {
  if (CPropertyViewPage* old = GetPage(m_current)) old->setEnabled(false);
  CPropertyViewPage* next = GetPage(index);
  // setCurrentIndex emits currentChanged before m_current is updated, so without the flag
  // OnTabChanged would ask the pages a second time.
  m_switching = true;
  m_tabs->setCurrentIndex(index);
  m_switching = false;
  m_current = index;
  if (next) {
    next->setEnabled(true);
    FocusPage(next);
  }
  Layout();
}

void CPropertyView::FocusPage(CPropertyViewPage* page) {
  // A page that had the focus before gets it back on the same control.
  if (QWidget* last = page->focusWidget()) {
    last->setFocus(Qt::TabFocusReason);
    return;
  }
  // The page's first control that takes the keyboard focus, else the page.
  for (QWidget* w = page->nextInFocusChain(); w && w != page; w = w->nextInFocusChain()) {
    // The focus chain is a ring through the whole window, so controls outside the page are passed
    // over, and the loop ends when it comes round to the page.
    if (page->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && w->isEnabled()) {
      w->setFocus(Qt::TabFocusReason);
      return;
    }
  }
  page->setFocus(Qt::TabFocusReason);
}

// A selection change we did not make (a path of the tab widget we do not
// intercept): the pages are asked afterwards, and a refusal selects the stored
// tab again.
void CPropertyView::OnTabChanged(int index) {
  // The index is -1 when no tab is left.
  if (m_switching || index == m_current || index < 0) return;
  CPropertyViewPage* old = GetPage(m_current);
  CPropertyViewPage* next = GetPage(index);
  if (next && (!old || old->OnKillActive()) && next->OnSetActive()) {
    SwitchTo(index);
    return;
  }
  m_switching = true;
  m_tabs->setCurrentIndex(m_current);
  m_switching = false;
}

void CPropertyView::SelectNeighbour(int step) {
  const int count = GetPageCount();
  if (count == 0) return;
  // Adding count keeps the sum from going negative: with three pages, stepping back from 0 gives
  // (0 - 1 + 3) % 3 = 2, and forward from 2 gives 6 % 3 = 0. The early return above avoids a
  // division by zero.
  const int from = m_current < 0 ? 0 : m_current;
  (void)SetActivePage((from + step + count) % count);
}

bool CPropertyView::eventFilter(QObject* watched, QEvent* event) {
  if (m_tabs && watched == m_tabs->tabBar()) {
    // The tab bar's own ways of changing the tab go through SetActivePage, so
    // that the page being left is asked before anything moves.
    QTabBar* bar = m_tabs->tabBar();
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton) break;
        const int index = bar->tabAt(mouse->position().toPoint());
        // The press is consumed even when a page refuses, or the tab bar would select the tab
        // itself. A press on the current tab or beside the tabs goes on to the bar.
        if (index >= 0 && index != m_current) {
          (void)SetActivePage(index);
          return true;
        }
        break;
      }
      // Swallowed, so that turning the wheel over the tab bar does not change the page.
      case QEvent::Wheel:
        return true;
      case QEvent::KeyPress: {
        const int key = static_cast<QKeyEvent*>(event)->key();
        int target;
        // Unlike the shortcuts, the arrow keys stop at the ends: from tab 0, Left gives -1, which
        // SetActivePage turns down.
        if (key == Qt::Key_Left || key == Qt::Key_Up) {
          target = m_current - 1;
        } else if (key == Qt::Key_Right || key == Qt::Key_Down) {
          target = m_current + 1;
        } else if (key == Qt::Key_Home) {
          target = 0;
        } else if (key == Qt::Key_End) {
          target = GetPageCount() - 1;
        } else {
          break;
        }
        (void)SetActivePage(target);  // outside the tabs: nothing happens
        return true;
      }
      default:
        break;
    }
  }
  return QScrollArea::eventFilter(watched, event);
}

void CPropertyView::focusInEvent(QFocusEvent* event) {
  QScrollArea::focusInEvent(event);
  // Focus given to the view itself is passed on to a control of the active page.
  if (CPropertyViewPage* page = GetActivePage()) FocusPage(page);
}

void CPropertyView::resizeEvent(QResizeEvent* event) {
  QScrollArea::resizeEvent(event);
  Layout();
}

void CPropertyView::Layout() {
  CPropertyViewPage* page = GetActivePage();
  if (!page) return;
  // The page is raised only on the first call that finds an active page; later calls change
  // nothing.
  if (!m_laidOut) {
    m_laidOut = true;
    page->raise();
  }
}

void CPropertyView::OnInitialUpdate() {
  for (int i = 0; i < GetPageCount(); ++i) {
    if (CPropertyViewPage* page = GetPage(i)) page->OnInitialUpdate();
  }
}

void CPropertyView::OnUpdate(QObject* sender, qintptr hint, QObject* hint_object) {
  for (int i = 0; i < GetPageCount(); ++i) {
    if (CPropertyViewPage* page = GetPage(i)) page->OnUpdate(sender, hint, hint_object);
  }
}

// The first page to return true ends the search. Pages that are not current are asked too, so a
// command may be handled by a page the user cannot see.
bool CPropertyView::OnCmdMsg(int command) {
  for (int i = 0; i < GetPageCount(); ++i) {
    if (CPropertyViewPage* page = GetPage(i); page && page->OnCommand(command)) return true;
  }
  return OnViewCommand(command);
}

}  // namespace vr::console
