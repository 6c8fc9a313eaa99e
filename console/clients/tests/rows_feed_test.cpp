// The Clients page's rows as the console's notices change them, without a
// display: the link's answers to other threads, the rows found by machine id
// or (without one) by name and address, the records and published images that
// follow, across sorts, removals and refills, with Qt's model tester watching.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <QAbstractItemModelTester>

#include "common/base/ipv4.h"
#include "console/shell/pages/client_rows.h"
#include "console/clients/client_rows_feed.h"
#include "console/shell/pages/testing/test_records.h"
#include "console/shell/core/clients_page_link.h"
#include "console/shell/core/console_context.h"

namespace vr::console {
namespace {

using testing::client;
using testing::group;

// A page stand-in for the link's own tests.
struct NoPage : ClientRowsTarget {
  void ClientRowOnline(const ClientRowKey&, const std::string&, const std::string&, const std::string&,
                       const std::string&) override {}
  void ClientRowOffline(const ClientRowKey&, const std::string&) override {}
  void SetClientRowImage(uint32_t, int) override {}
  void RereadClientList() override {}
};

TEST(ClientsPageLinkTest, AnswersFromWhatTheAttachedPagePublished) {
  ClientsPageLink link;
  NoPage page, other;
  EXPECT_FALSE(link.Exists());
  link.PublishImages({{4, 3}});
  EXPECT_EQ(link.Image(4), -1) << "no page, no row";

  link.Attach(&page);
  EXPECT_TRUE(link.Exists());
  EXPECT_EQ(link.Page(), &page);
  link.PublishImages({{4, 3}, {5, 1}});
  link.PublishImage(6, 8);
  link.PublishImage(5, -1);  // the row went
  EXPECT_EQ(link.Image(4), 3);
  EXPECT_EQ(link.Image(5), -1);
  EXPECT_EQ(link.Image(6), 8);
  EXPECT_EQ(link.Image(7), -1);

  link.Detach(&other);  // not the attached page
  EXPECT_TRUE(link.Exists());
  link.Detach(&page);
  EXPECT_FALSE(link.Exists());
  EXPECT_EQ(link.Page(), nullptr);
  EXPECT_EQ(link.Image(4), -1);
  // A new page starts without the old one's images.
  link.Attach(&other);
  EXPECT_EQ(link.Image(4), -1);
}

proto::MachineRecord with_ip(proto::MachineRecord c, const char* ip) {
  c.ipv4 = *parse_ipv4(ip);
  return c;
}

class ClientRowsFeedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    model_.SetColumns({"Name", "Group", "IP Address", "Status", "Ver", "OS", "Parent Server", "Engines"});
    model_.SetCheckBoxes(true);
    tester_ = std::make_unique<QAbstractItemModelTester>(&model_, QAbstractItemModelTester::FailureReportingMode::Fatal);
    proto::MachineRecord gone = client(7, "gone", 7, 1);
    gone.deleted = 1;
    records_ = {with_ip(client(3, "pc3", 0, 1), "10.0.0.3"), with_ip(client(1, "pc1", 0, 0), "10.0.0.1"),
                with_ip(client(0, "PC0", 0, 1), "10.0.0.5"), with_ip(client(0, "pc0-b", 0, 0), "10.0.0.6"), gone};
    Refill();
    feed_ = std::make_unique<ClientRowsFeed>(model_, records_);
    feed_->SetStateChanged([this] { ++state_changes_; });
    feed_->Connect(&link_);
  }
  void Refill() {
    model_.Reset(ClientRows(records_, {group(1, "Lab")}, "srv", {}));
    SortMemory sort;
    model_.SortAsRemembered(sort);
  }
  // The row showing that name in column 0 (invalid when none).
  QModelIndex Row(const std::string& name) const {
    for (int i = 0; i < model_.TopLevelCount(); ++i) {
      if (model_.CellText(model_.TopLevel(i), kClientName).toStdString() == name) return model_.TopLevel(i);
    }
    return {};
  }
  std::string Cell(const std::string& name, int column) const {
    return model_.CellText(Row(name), column).toStdString();
  }
  const proto::MachineRecord& Record(const std::string& name) const { return records_[model_.Data(Row(name))]; }

  TreeListModel model_;
  std::unique_ptr<QAbstractItemModelTester> tester_;
  std::vector<proto::MachineRecord> records_;
  ClientsPageLink link_;
  std::unique_ptr<ClientRowsFeed> feed_;
  int state_changes_ = 0;
};

TEST_F(ClientRowsFeedTest, TheRefillIsPublishedAndTheFeedIsThePage) {
  EXPECT_EQ(link_.Page(), feed_.get());
  EXPECT_EQ(link_.Image(3), kClientImageOnline);
  EXPECT_EQ(link_.Image(1), kClientImageOffline);
  EXPECT_EQ(link_.Image(7), -1) << "a deleted client has no row";
  EXPECT_EQ(feed_->ImageOf(1), kClientImageOffline);
  feed_.reset();
  EXPECT_FALSE(link_.Exists());
}

TEST_F(ClientRowsFeedTest, OnlineAndOfflineNoticesChangeTheRowAndItsRecord) {
  // pc1 comes online under a new name, address and system.
  feed_->ClientRowOnline({1, "pc1", "10.0.0.1"}, "PC1-NEW", "10.1.1.1", "Windows 10", "Online");
  ASSERT_TRUE(Row("PC1-NEW").isValid());
  EXPECT_FALSE(Row("pc1").isValid());
  EXPECT_EQ(Cell("PC1-NEW", kClientIp), "10.1.1.1");
  EXPECT_EQ(Cell("PC1-NEW", kClientStatus), "Online");
  EXPECT_EQ(Cell("PC1-NEW", kClientOs), "Windows 10");
  EXPECT_EQ(Cell("PC1-NEW", kClientGroup), "No group") << "other columns stay";
  EXPECT_EQ(model_.Image(Row("PC1-NEW")), kClientImageOnline);
  EXPECT_TRUE(IsOnlineClient(Record("PC1-NEW")));
  EXPECT_EQ(format_ipv4(Record("PC1-NEW").ipv4), "10.1.1.1");
  EXPECT_EQ(link_.Image(1), kClientImageOnline);
  EXPECT_EQ(state_changes_, 1);

  // pc3 goes offline.
  feed_->ClientRowOffline({3, "pc3", "10.0.0.3"}, "Offline");
  EXPECT_EQ(Cell("pc3", kClientStatus), "Offline");
  EXPECT_EQ(model_.Image(Row("pc3")), kClientImageOffline);
  EXPECT_TRUE(IsOfflineClient(Record("pc3")));
  EXPECT_EQ(link_.Image(3), kClientImageOffline);
  EXPECT_EQ(state_changes_, 2);

  // A machine the page does not show changes nothing.
  feed_->ClientRowOnline({99, "pc99", "10.0.0.99"}, "pc99", "10.0.0.99", "x", "Online");
  feed_->ClientRowOffline({7, "gone", "0.0.0.7"}, "Offline");
  EXPECT_EQ(state_changes_, 2);
  EXPECT_EQ(model_.TopLevelCount(), 4);

  // An online client at address 0 shows the page's "N/A".
  feed_->ClientRowOnline({3, "pc3", "10.0.0.3"}, "pc3", "0.0.0.0", "Linux", "Online");
  EXPECT_EQ(Cell("pc3", kClientIp), "N/A");
}

TEST_F(ClientRowsFeedTest, ClientsWithoutAMachineIdAreFoundByNameAndAddress) {
  struct Case {
    const char* what;
    ClientRowKey key;
    const char* changed;  // the row that shows "Offline" afterwards (null: none)
  };
  const Case cases[] = {
      {"name in another case", {0, "pc0", "10.0.0.5"}, "PC0"},
      {"the name of one, the address of the other", {0, "PC0", "10.0.0.6"}, nullptr},
      {"the second", {0, "PC0-B", "10.0.0.6"}, "pc0-b"},
      {"a machine id never matches a row without one", {5, "PC0", "10.0.0.5"}, nullptr},
  };
  for (const Case& c : cases) {
    Refill();  // both rows back to their own state
    feed_->ClientRowOffline(c.key, "Offline");
    for (const char* name : {"PC0", "pc0-b"}) {
      const bool expected = c.changed && std::string(c.changed) == name;
      EXPECT_EQ(Cell(name, kClientStatus) == "Offline", expected) << c.what << ": " << name;
      EXPECT_EQ(model_.Image(Row(name)), kClientImageUnsupported) << c.what << ": keeps its image";
    }
  }
  feed_->ClientRowOnline({0, "pc0-b", "10.0.0.6"}, "pc0-b", "10.0.0.7", "Linux", "Online");
  EXPECT_EQ(Cell("pc0-b", kClientIp), "10.0.0.7");
  EXPECT_TRUE(Record("pc0-b").countdown >= 1);
}

TEST_F(ClientRowsFeedTest, ImagesFollowSortsRemovalsAndRefills) {
  model_.SortByColumn(kClientName, false);
  feed_->SetClientRowImage(3, 4);
  EXPECT_EQ(model_.Image(Row("pc3")), 4);
  EXPECT_EQ(feed_->ImageOf(3), 4);
  EXPECT_EQ(link_.Image(3), 4);
  model_.SortByColumn(kClientStatus, true);
  feed_->SetClientRowImage(1, 7);
  EXPECT_EQ(model_.Image(Row("pc1")), 7);
  EXPECT_EQ(model_.Image(Row("pc3")), 4);

  // A deleted row leaves the index and the published table.
  ASSERT_TRUE(model_.RemoveRow(Row("pc3")));
  EXPECT_EQ(link_.Image(3), -1);
  EXPECT_FALSE(feed_->RowOf(3).isValid());
  feed_->SetClientRowImage(3, 5);
  feed_->ClientRowOffline({3, "pc3", "10.0.0.3"}, "Offline");
  EXPECT_EQ(model_.TopLevelCount(), 3);
  EXPECT_EQ(link_.Image(1), 7);

  // A refill publishes the new rows' images.
  records_.push_back(with_ip(client(5, "pc5", 0, 1), "10.0.0.9"));
  Refill();
  EXPECT_EQ(link_.Image(5), kClientImageOnline);
  EXPECT_EQ(link_.Image(3), kClientImageOnline);
  EXPECT_EQ(link_.Image(1), kClientImageOffline);
  feed_->ClientRowOffline({5, "pc5", "10.0.0.9"}, "Offline");
  EXPECT_EQ(model_.Image(Row("pc5")), kClientImageOffline);
}

TEST_F(ClientRowsFeedTest, ARereadRunsThePagesRefill) {
  int rereads = 0;
  feed_->RereadClientList();  // none set: nothing
  feed_->SetReread([&] { ++rereads; });
  feed_->RereadClientList();
  EXPECT_EQ(rereads, 1);
}

}  // namespace
}  // namespace vr::console
