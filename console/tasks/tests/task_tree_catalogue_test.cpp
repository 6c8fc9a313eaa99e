// The template catalogue's stale flag against a scripted server: once a request
// has failed, the next reader asks the server instead of reading the old copy,
// until a request succeeds again.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/base/file_util.h"
#include "common/ini/ini_tree.h"
#include "console/shell/core/template_catalogue.h"
#include "console/shell/core/testing/scripted_server_fixture.h"
#include "console/tasks/task_tree_text.h"
#include "console/shell/task_tree/template_index.h"

namespace {

using namespace vr;
using namespace vr::console;
using namespace vr::console::testing;

class TaskTreeCatalogueTest : public ScriptedServerFixture {
 protected:
  TaskTreeCatalogueTest() { address_block_ = 147; }

  static std::string catalogue(const std::string& script) {
    return "[Templates]\nFiles\t= 1\n[Template0]\nFileName\t= /s/" + script + ".tsi\nScriptName\t= " + script + "\n";
  }
  void serve(const std::string& text) {
    script(proto::kMsgGetTaskTemplates,
           answer(serve_file("cat.xtmp", "taskstemplates.dat", std::vector<uint8_t>(text.begin(), text.end()))));
  }
  // The script name of the catalogue OpenTemplateCatalogue gives; "" for none.
  std::string open(bool request_first) {
    ServerRequests requests(*ctx_, ui_, short_waits());
    auto cat = OpenTemplateCatalogue(*ctx_, requests, request_first);
    std::string name;
    if (cat && cat->GetValue("Template0", "ScriptName", name) != 1) name = "?";
    return name;
  }
};

TEST_F(TaskTreeCatalogueTest, AFailedRequestSendsTheNextReaderToTheServer) {
  ASSERT_TRUE(write_file_atomic(ctx_->template_catalogue_path(), catalogue("cached")));
  EXPECT_EQ(open(false), "cached");  // the copy fetched before
  EXPECT_EQ(count(proto::kMsgGetTaskTemplates), 0);

  script(proto::kMsgGetTaskTemplates, silent(-1));  // the server refuses
  EXPECT_EQ(open(true), "");
  EXPECT_TRUE(ctx_->template_catalogue_stale.load());
  EXPECT_EQ(count(proto::kMsgGetTaskTemplates), 1);

  // The old copy is still on disk but is not read: the server is asked.
  EXPECT_EQ(open(false), "");
  EXPECT_EQ(count(proto::kMsgGetTaskTemplates), 2);

  serve(catalogue("fresh"));
  EXPECT_EQ(open(false), "fresh");
  EXPECT_FALSE(ctx_->template_catalogue_stale.load());
  EXPECT_EQ(count(proto::kMsgGetTaskTemplates), 3);

  // Fresh again: the copy serves without a request.
  EXPECT_EQ(open(false), "fresh");
  EXPECT_EQ(count(proto::kMsgGetTaskTemplates), 3);
}

TEST_F(TaskTreeCatalogueTest, AnUnreadableCopyIsFetchedAndIndexed) {
  serve(catalogue("served") + "GroupName\t= A\\B\n");
  ServerRequests requests(*ctx_, ui_, short_waits());
  auto cat = OpenTemplateCatalogue(*ctx_, requests, false);
  ASSERT_NE(cat, nullptr);
  EXPECT_EQ(count(proto::kMsgGetTaskTemplates), 1);
  TemplateIndexNode root;
  LoadTemplateIndex(root, *cat, ctx_->temp_folder());
  EXPECT_EQ(TemplateIndexText(root),
            "group \"A\" bitmaps=---\n"
            "  group \"B\" bitmaps=---\n"
            "    template \"served\" file=\"/s/served.tsi\" bitmaps=---\n");
}

}  // namespace
