// The console's main window with the built Clients and Groups pages, as
// vrconsole shows them: the section bar keeps its narrow width and the page
// with its row of buttons fits the right-hand pane at common window widths,
// also after the user moved to another view and back.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QTest>

#include <chrono>
#include <memory>

#include "common/base/testing/temp_dir.h"
#include "console/clients/CPageClients.h"
#include "console/clients/CTreeListWnd.h"
#include "console/clients/clients_tab.h"
#include "console/shell/core/console_context.h"
#include "console/shell/core/testing/recording_console_ui.h"
#include "console/shell/ui/CMainFrame.h"
#include "console/shell/ui/CPropertyView.h"
#include "console/shell/ui/CTxView.h"
#include "console/shell/ui/splitters.h"
#include "console/shell/ui/testing/recording_launcher.h"
#include "console/shell/widgets/tests/gui_test_support.h"

namespace vr::console {
namespace {

// The section bar's width that the frame asks of its splitter.
constexpr int kSectionWidth = 96;

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx_ = std::make_unique<ConsoleContext>(dir_.path() + "/console");
    ctx_->load_on_activation = false;
    env_ = std::make_unique<ClientsPagesEnv>(ClientsPagesEnv{*ctx_, ui_, nullptr, boxes_.fn(), {}, {}, {}});
    frame_ = std::make_unique<CMainFrame>(ctx_.get(), dir_.path() + "/root", &launcher_);
    frame_->Hooks().clients_tab = [this](CFrameServices* services, QWidget* parent) {
      return MakeClientsTab(*env_, services, parent);
    };
    // As vrconsole does: the built Clients view before the window shows.
    frame_->ActivateTabView(0);
  }
  void TearDown() override {
    frame_.reset();
    (void)ctx_->workers().stop_and_join(std::chrono::milliseconds(5000));
  }

  // The frame shown as a normal window of that size, laid out.
  void ShowAt(int width, int height) {
    frame_->setWindowState(Qt::WindowNoState);
    frame_->resize(width, height);
    frame_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame_.get()));
    QTest::qWait(50);
    ASSERT_EQ(frame_->width(), width);
  }
  CPageClients* ClientsPage() const {
    auto* view = frame_->RightView();
    return view ? qobject_cast<CPageClients*>(view->GetPage(0)) : nullptr;
  }
  // Whether `w` lies whole inside the visible part of the right-hand view.
  bool ShownWhole(const QWidget* w) const {
    const QWidget* viewport = frame_->RightView()->viewport();
    const QRect in_view(w->mapTo(viewport, QPoint(0, 0)), w->size());
    return viewport->rect().contains(in_view);
  }

  ::vr::testing::TempDir dir_{"console_window"};
  std::unique_ptr<ConsoleContext> ctx_;
  console::testing::RecordingConsoleUi ui_;
  testing::MessageRecorder boxes_;
  std::unique_ptr<ClientsPagesEnv> env_;
  testing::RecordingLauncher launcher_;
  std::unique_ptr<CMainFrame> frame_;
};

TEST_F(WindowTest, TheSectionBarStaysNarrowAndThePageShowsItsButtonsWhole) {
  for (const int width : {800, 1280}) {
    SCOPED_TRACE(width);
    ShowAt(width, 600);
    // The section bar keeps its width; the page's view takes the rest.
    EXPECT_EQ(frame_->SectionView()->width(), kSectionWidth);
    EXPECT_GT(frame_->RightView()->width(), width - kSectionWidth - 20);
    CPageClients* page = ClientsPage();
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(frame_->RightView()->horizontalScrollBar()->isVisible());
    EXPECT_TRUE(ShownWhole(page->Tree()));
    for (const int id : {CPageClients::kAddToGroupButton, CPageClients::kNewButton, CPageClients::kPropertiesButton,
                         CPageClients::kDeleteButton, CPageClients::kCheckAllButton,
                         CPageClients::kUncheckAllButton, CPageClients::kRefreshButton}) {
      QPushButton* button = page->Button(id);
      ASSERT_NE(button, nullptr) << id;
      EXPECT_TRUE(ShownWhole(button)) << button->text().toStdString();
    }
    // Refresh keeps to the page's right edge, the tree fills the width.
    const QWidget* viewport = frame_->RightView()->viewport();
    const int refresh_right = page->Button(CPageClients::kRefreshButton)->mapTo(viewport, QPoint(0, 0)).x() +
                              page->Button(CPageClients::kRefreshButton)->width();
    EXPECT_GT(refresh_right, viewport->width() - 40);
    EXPECT_GT(page->Tree()->width(), viewport->width() - 60);
    const QString shot = QString::fromStdString(testing::screenshot_dir()) + QStringLiteral("/window_%1.png").arg(width);
    EXPECT_TRUE(frame_->grab().save(shot));
  }
}

TEST_F(WindowTest, AnotherViewAndBackKeepTheSectionBarsWidth) {
  ShowAt(1024, 700);
  ASSERT_EQ(frame_->SectionView()->width(), kSectionWidth);
  for (const int view : {1, 2, 3, 0}) {
    frame_->ActivateTabView(view);
    QTest::qWait(20);
    EXPECT_EQ(frame_->RightViewIndex(), view);
    EXPECT_EQ(frame_->SectionView()->width(), kSectionWidth) << "view " << view;
  }
  // Growing the window grows the page's view only.
  frame_->resize(1400, 700);
  QTest::qWait(50);
  EXPECT_EQ(frame_->SectionView()->width(), kSectionWidth);
  ASSERT_NE(ClientsPage(), nullptr);
  EXPECT_TRUE(ShownWhole(ClientsPage()->Button(CPageClients::kRefreshButton)));
}

}  // namespace
}  // namespace vr::console
