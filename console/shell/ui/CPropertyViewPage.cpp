/*
 * Gives a tab page its life cycle: creation, loading on activation, saving on leaving. Both Create
 * overloads store their template key and share CreatePage, which runs OnInitDialog and records the
 * page's size. The activation hooks rest on LoadControls and SaveControls, which derived pages
 * override.
 */
#include "console/shell/ui/CPropertyViewPage.h"

#include <QKeyEvent>
#include <QLayout>

#include "console/shell/core/console_strings.h"
#include "console/shell/ui/CPropertyView.h"

namespace vr::console {

CPropertyViewPage::CPropertyViewPage(uint32_t caption_id, QWidget* parent)
    : cdxCSizingDialog(parent), m_captionId(caption_id) {}

bool CPropertyViewPage::Create(int template_id, QWidget* parent) {
  if (m_created) return false;
  m_templateId = template_id;
  return CreatePage(parent);
}

bool CPropertyViewPage::Create(const QString& template_name, QWidget* parent) {
  if (m_created) return false;
  m_templateName = template_name;
  return CreatePage(parent);
}

bool CPropertyViewPage::CreatePage(QWidget* parent) {
  // A page is a plain child: no caption, no system menu.
  setParent(parent, Qt::Widget);
  if (m_captionId != 0) setWindowTitle(QString::fromStdString(LoadResCString(m_captionId)));
  // On failure the page is detached from its parent and m_created stays false, so Create may be
  // called again.
  if (!OnInitDialog()) {
    setParent(nullptr);
    return false;
  }
  m_created = true;
  // A size set explicitly, for instance in OnInitDialog, is kept; otherwise the layout decides it.
  // This must precede CreatedSize being recorded, since the view uses that as the page's minimum.
  if (layout() && !testAttribute(Qt::WA_Resized)) adjustSize();
  m_createdSize = size();
  if (ManagedWindow()) ReorganizeControls(false);
  return true;
}

bool CPropertyViewPage::OnInitDialog() { return true; }

CFrameServices* CPropertyViewPage::Frame() const { return m_view ? m_view->Frame() : nullptr; }

void CPropertyViewPage::SetModified(bool modified) {
  m_modified = modified;
  if (m_view) m_view->SetModified(modified);
}

bool CPropertyViewPage::OnSetActive() {
  // The flag works once: the next activation loads the controls again.
  if (m_skipNextRefresh) {
    m_skipNextRefresh = false;
  } else {
    LoadControls();
  }
  return true;
}

bool CPropertyViewPage::OnKillActive() { return SaveControls(); }

void CPropertyViewPage::OnInitialUpdate() {
  LoadControls();
  OnUpdate(nullptr, 0, nullptr);
}

void CPropertyViewPage::OnUpdate(QObject*, qintptr, QObject*) {}

bool CPropertyViewPage::OnApply() {
  const bool saved = SaveControls();
  OnOK();
  return saved;
}

bool CPropertyViewPage::OnCommand(int) { return false; }

void CPropertyViewPage::OnOK() { emit DefaultOk(13, 1, 0); }

void CPropertyViewPage::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    // An ignored key event goes on to the parent widget, so Escape can still be handled further
    // up.
    event->ignore();
    return;
  }
  cdxCSizingDialog::keyPressEvent(event);
}

}  // namespace vr::console
