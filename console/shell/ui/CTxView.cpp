/*
 * Fills the pane with a bar of four section buttons, the first one selected, and passes its clicks
 * on as sectionClicked.
 */
#include "console/shell/ui/CTxView.h"

#include "console/res/text_ids.h"
#include "console/shell/core/console_strings.h"
#include "console/shell/ui/CTxBar.h"
#include "console/shell/ui/frame_images.h"

namespace vr::console {

CTxView::CTxView(QWidget* parent) : QWidget(parent), m_bar(new CTxBar(this)) {
  // The order gives the indices that sectionClicked carries and also picks each icon.
  constexpr uint32_t kTexts[] = {kTextFrameClients, kTextTasks, kTextAlerts, kTextReports};
  for (int i = 0; i < 4; ++i) {
    (void)m_bar->AddButton(QString::fromStdString(LoadResCString(kTexts[i])), FrameImages::SectionIcon(i));
  }
  m_bar->SelectButton(0);
  connect(m_bar, &CTxBar::buttonClicked, this, &CTxView::sectionClicked);
  setMinimumWidth(kInitialWidth);
}

int CTxView::GetSelectedButton() const { return m_bar->SelectedButton(); }

void CTxView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // No layout manages the bar, so it is fitted here.
  m_bar->setGeometry(rect());
}

}  // namespace vr::console
