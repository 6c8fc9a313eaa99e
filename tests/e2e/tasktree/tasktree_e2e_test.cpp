// The template index and the settings tree end to end on 127.148.x: vrserver
// with three templates (two in group "A\B", one in "A") and their bitmaps in
// "Task Templates/", the server machine's vragent serving the server's folder
// (its Path planted in that machine's registry with vrreg), and the console in
// this process, offscreen, logged in. The catalogue request brings the catalogue
// and the bitmaps into Temp; the index shows the groups in their order with the
// bitmaps; a template fetched from the server loads into the tree, is edited
// and saved; with the server stopped a request marks the catalogue stale.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QColor>
#include <QImage>

#include <filesystem>
#include <string>

#include "common/base/file_util.h"
#include "common/ini/ini_tree.h"
#include "common/qft/qft.h"
#include "console/shell/core/server_requests.h"
#include "console/shell/core/template_catalogue.h"
#include "console/shell/core/testing/recording_console_ui.h"
#include "console/shell/task_tree/CTaskSettingsTree.h"
#include "console/shell/task_tree/task_item_images.h"
#include "console/tasks/task_tree_text.h"
#include "console/shell/task_tree/template_index.h"
#include "tests/e2e/harness/console_scenario.h"

namespace vr::e2e {
namespace {

namespace fs = std::filesystem;

// 127.148.<1..200>.x, the third part following the process id.
const LoopbackBlock kNet{148, static_cast<uint8_t>(1 + ::getpid() % 200)};
const uint32_t kServer = kNet.host(1);
const uint32_t kConsole = kNet.host(2);

std::string template_text(const std::string& name, const std::string& group, const std::string& bitmap) {
  return "[Task]\nType\t= script\nName\t= " + name + "\nIcon_bmp\t= " + bitmap + "_icon.bmp\nList_bmp\t= " + bitmap +
         "_list.bmp\nContext_bmp\t= " + bitmap + "_menu.bmp\n[Script]\nName\t= " + name + "\n[Display]\nGroup\t= " +
         group +
         "\n[Options]\nParent\t= null\nName\t= Options\nType\t= label\nState\t= 0\nValue\t= \"\"\nExpand\t= 1\n"
         "[Archives]\nParent\t= Options\nName\t= Scan archives\nType\t= check\nState\t= 0\nValue\t= \"\"\n"
         "[Report]\nParent\t= Options\nName\t= Report folder: %s\nType\t= edit\nState\t= 0\nValue\t= /var/r\n";
}

class TaskTreeE2E : public ConsolePagesScenario {
 protected:
  TaskTreeE2E() : ConsolePagesScenario("vr_e2e_tasktree", kServer, kConsole) {}
  void SetUp() override {
    ConsolePagesScenario::SetUp();
    if (HasFatalFailure()) return;
    templates_ = server_home_ + "/Task Templates/";
    fs::create_directories(templates_);
    const struct {
      const char* file;
      const char* name;
      const char* group;
      const char* bitmap;
    } templates[] = {{"gamma.tsi", "Gamma", "A\\B", "g"}, {"alpha.tsi", "Alpha", "A", "a"}, {"beta.tsi", "Beta", "A\\B", "b"}};
    for (const auto& t : templates) {
      ASSERT_TRUE(write_file_atomic(templates_ + t.file, template_text(t.name, t.group, t.bitmap)));
      for (const auto& [suffix, size] : {std::pair{"_icon", 32}, std::pair{"_list", 16}, std::pair{"_menu", 14}}) {
        QImage image(size, size, QImage::Format_RGB32);
        image.fill(QColor(200, 60, 40));
        ASSERT_TRUE(image.save(QString::fromStdString(templates_ + t.bitmap + suffix + ".bmp"), "BMP"));
      }
    }
  }

  Machines machines_{tmp_};
  std::string templates_;
};

TEST_F(TaskTreeE2E, TheIndexAndATemplateFromTheServer) {
  auto server = machines_.start_server(kServer, server_home_);
  ASSERT_TRUE(server);
  ASSERT_EQ(machines_.reg_set(kServer, kServerProductKey, "Path", server_home_), "");
  auto server_agent = start_agent_machine(tmp_, kServer, kServer, "SRV-");
  ASSERT_TRUE(server_agent);
  ASSERT_TRUE(LogIn());
  console::ConsoleContext& ctx = console_.ctx();

  console::ServerRequests requests(ctx, ui_);
  auto catalogue = console::OpenTemplateCatalogue(ctx, requests, true);
  ASSERT_NE(catalogue, nullptr) << ui_.lines().size();
  EXPECT_FALSE(ctx.template_catalogue_stale.load());
  console::TemplateIndexNode root;
  console::LoadTemplateIndex(root, *catalogue, ctx.temp_folder());
  const std::string index = console::TemplateIndexText(root);
  ASSERT_EQ(root.children.size(), 1u) << index;
  const console::TemplateIndexNode& a = *root.children[0];
  ASSERT_EQ(a.children.size(), 2u) << index;
  ASSERT_EQ(a.children[1]->children.size(), 2u) << index;
  const console::TemplateIndexNode& beta = *a.children[1]->children[0];
  EXPECT_EQ(index,
            "group \"A\" bitmaps=+++\n"
            "  template \"Alpha\" file=\"" + a.children[0]->file_name + "\" bitmaps=+++\n"
            "  group \"B\" bitmaps=+++\n"
            "    template \"Beta\" file=\"" + beta.file_name + "\" bitmaps=+++\n"
            "    template \"Gamma\" file=\"" + a.children[1]->children[1]->file_name + "\" bitmaps=+++\n");
  EXPECT_EQ(std::string(base_name(beta.file_name)), "beta.tsi");
  EXPECT_EQ(beta.large_bitmap.size(), QSize(32, 32));
  EXPECT_EQ(beta.large_bitmap.pixelColor(5, 5), QColor(200, 60, 40));

  // The template fetched by its FileName loads into the tree, is edited and saved.
  const std::string local = ctx.temp_folder() + "beta.tsi";
  ASSERT_EQ(requests.GetServerFile(beta.file_name, local), 0);
  console::CTaskSettingsTree tree;
  ASSERT_TRUE(tree.Load(QString::fromStdString(local), console::kTaskItemImagesId));
  ASSERT_EQ(tree.topLevelItemCount(), 1);
  EXPECT_EQ(tree.topLevelItem(0)->child(1)->text(0), "Report folder: /var/r");
  tree.ActivateItem(tree.ItemOfSection("Archives"));
  ASSERT_EQ(tree.Model().SetItemValue(*tree.NodeOf(tree.ItemOfSection("Report")), "/srv/r"),
            console::TaskSettingsModel::ValueResult::kStored);
  ASSERT_EQ(tree.Save(), 0);
  auto saved = IniTreeDb::Load(local);
  ASSERT_NE(saved, nullptr);
  std::string state, value;
  ASSERT_EQ(saved->GetValue("Archives", "State", state), 1);
  ASSERT_EQ(saved->GetValue("Report", "Value", value), 1);
  EXPECT_EQ(state, "1");
  EXPECT_EQ(value, "/srv/r");

  // The server stops: the request fails and the cached catalogue is stale.
  EXPECT_GE(server->stop(), 0);
  console::RequestWaits waits;
  waits.list_ms = 3000;
  console::ServerRequests late(ctx, ui_, waits);
  EXPECT_EQ(console::OpenTemplateCatalogue(ctx, late, true), nullptr);
  EXPECT_TRUE(ctx.template_catalogue_stale.load());
  // The old copy is still there, but the next reader asks the server again.
  ASSERT_TRUE(fs::exists(ctx.template_catalogue_path()));
  EXPECT_EQ(console::OpenTemplateCatalogue(ctx, late, false), nullptr);
  EXPECT_TRUE(ctx.template_catalogue_stale.load());
}

}  // namespace
}  // namespace vr::e2e
