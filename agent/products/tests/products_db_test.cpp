// The products database: the start-up restore, the two look-ups and the
// installed-products report against golden files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "agent/products/products_db.h"
#include "agent/products/products_report.h"
#include "common/base/file_util.h"
#include "common/base/testing/temp_dir.h"

namespace vr::agent {
namespace {

namespace fs = std::filesystem;

// Each fixture test sets up products.dat, its backup or neither in a temporary folder, then opens
// a real ProductsDb, because Open decides from the files it finds whether to restore, create or
// simply load. The checks then look at the return code, the files left on disk and the loaded
// tree, with texts from VR_PRODUCTS_GOLDEN_DIR serving both as input and as expected report. The
// payload test needs no files, since PathPayload works on the path string alone. A golden file
// that cannot be read fails the test but yields an empty text, so the test runs on.
std::string golden(const std::string& name) {
  auto text = read_text_file(std::string(VR_PRODUCTS_GOLDEN_DIR) + "/" + name);
  EXPECT_TRUE(text) << name;
  return text.value_or("");
}

class ProductsDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_ + "/products.dat";
    bak_ = dir_ + "/products.dat.bak";
  }
  vr::testing::TempDir tmp_{"vr_products"};
  // Members are initialised in declaration order, so tmp_ must stay above dir_, which takes its
  // path. path_ and bak_ are empty until SetUp fills them.
  std::string dir_ = tmp_.path(), path_, bak_;
};

TEST_F(ProductsDbTest, FirstStartWritesTheTemplateAndItsBackup) {
  ProductsDb db(path_, bak_);
  ASSERT_EQ(db.Open(), 0);
  EXPECT_EQ(read_text_file(path_).value_or("?"), std::string(kProductsTemplate));
  // Neither file existed, so Open fell back to the template. The backup appears only because that
  // template then loaded and was copied.
  EXPECT_EQ(read_text_file(bak_).value_or("?"), std::string(kProductsTemplate));
  EXPECT_TRUE(db.loaded());
  // Only [Root]: nothing installed, and the report says so.
  EXPECT_TRUE(db.InstalledProducts().empty());
  EXPECT_EQ(products_report_sections(db.InstalledProducts()), golden("getproducts-empty.txt"));
}

TEST_F(ProductsDbTest, MissingFileIsRestoredFromTheBackup) {
  const std::string fixture = golden("products.dat");
  ASSERT_TRUE(write_file_atomic(bak_, fixture));
  ProductsDb db(path_, bak_);
  ASSERT_EQ(db.Open(), 0);
  EXPECT_EQ(read_text_file(path_).value_or("?"), fixture);
  EXPECT_EQ(db.InstalledProducts().size(), 3u);
}

TEST_F(ProductsDbTest, FileThatCannotBeLoadedNeverReplacesTheBackup) {
  // A products.dat the loader refuses: its path is longer than the ini loader
  // takes, while plain file copies would still work on it.
  const std::string deep = dir_ + "/" + std::string(200, 'a') + "/" + std::string(200, 'b') + "/" +
                           std::string(150, 'c');
  fs::create_directories(deep);
  const std::string path = deep + "/products.dat", bak = deep + "/products.dat.bak";
  const std::string fixture = golden("products.dat");
  ASSERT_TRUE(write_file_atomic(bak, fixture));
  // The file exists, so Open skips the restore and goes straight to loading. The failed load still
  // returns 0, and the backup must keep the fixture's text.
  ASSERT_TRUE(write_file_atomic(path, std::string_view("[Root]\nbroken")));
  ProductsDb db(path, bak);
  ASSERT_EQ(db.Open(), 0);
  EXPECT_FALSE(db.loaded());
  EXPECT_EQ(read_text_file(bak).value_or("?"), fixture);
}

TEST_F(ProductsDbTest, OpenFailsWhenNothingCanBeWritten) {
  // With the parent folder missing, both the restore and the template write fail, so Open returns
  // before it tries to load.
  ProductsDb db(dir_ + "/no/such/folder/products.dat", dir_ + "/no/such/folder/products.dat.bak");
  EXPECT_EQ(db.Open(), -1);
  EXPECT_FALSE(db.loaded());
}

TEST_F(ProductsDbTest, InstalledProductsReportMatchesGolden) {
  ASSERT_TRUE(write_file_atomic(path_, golden("products.dat")));
  ProductsDb db(path_, bak_);
  ASSERT_EQ(db.Open(), 0);
  const auto products = db.InstalledProducts();
  // Parent "root" in any case, with a Name; a child product and a section
  // without a Name are not listed.
  ASSERT_EQ(products.size(), 3u);
  EXPECT_EQ(products[0].section, "AvClient");
  EXPECT_EQ(products[1].section, "UpdateServer");
  EXPECT_EQ(products[2].section, "StatusProgram");
  EXPECT_EQ(products_report_sections(products), golden("getproducts.txt"));
}

TEST_F(ProductsDbTest, ProgramForPort) {
  ASSERT_TRUE(write_file_atomic(path_, golden("products.dat")));
  ProductsDb db(path_, bak_);
  ASSERT_EQ(db.Open(), 0);
  struct Case {
    uint32_t port;
    const char* image;  // null: none
  } cases[] = {
      {8400, "/opt/vr/avclient"},
      {8401, "/opt/vr/shield"},   // a child product is found too
      {8402, "/opt/vr/status"},   // the first section of the port has no Image
      {8403, nullptr},
      {0, nullptr},
  };
  // Port 0 must find nothing: read_port gives nullopt, not 0, for a section without a numeric
  // qCommID, so such sections cannot match it.
  for (const auto& c : cases) {
    const auto found = db.FindProgramForPort(c.port);
    if (c.image == nullptr) {
      EXPECT_FALSE(found) << c.port;
    } else {
      EXPECT_EQ(found.value_or("<none>"), c.image) << c.port;
    }
  }
  db.Free();
  // The loop found a program on 8400, so an empty answer here shows that Free dropped the tree.
  EXPECT_FALSE(db.FindProgramForPort(8400));
}

TEST_F(ProductsDbTest, ReloadSeesTheNewFileAndFailsWhenItIsGone) {
  ProductsDb db(path_, bak_);
  ASSERT_EQ(db.Open(), 0);
  EXPECT_FALSE(db.FindProgramForPort(8400));
  // Writing the file does not touch the tree in memory; the new sections become visible only
  // through Reload.
  ASSERT_TRUE(write_file_atomic(path_, golden("products.dat")));
  EXPECT_TRUE(db.Reload());
  EXPECT_TRUE(db.FindProgramForPort(8400));
  ASSERT_EQ(::unlink(path_.c_str()), 0);
  // Reload drops the old tree before loading and, unlike Open, does not fall back to the backup,
  // so nothing stays loaded.
  EXPECT_FALSE(db.Reload());
  EXPECT_FALSE(db.loaded());
  EXPECT_TRUE(db.InstalledProducts().empty());
}

TEST(ProductsPathPayload, PathAndNulCutTo1023Characters) {
  ProductsDb short_db("/srv/agent/products.dat", "/srv/agent/products.dat.bak");
  const auto p = short_db.PathPayload();
  // The 23 characters of the path and the NUL make 24 bytes.
  EXPECT_EQ(std::string(p.begin(), p.end()), std::string("/srv/agent/products.dat") + '\0');
  const std::string long_path = "/" + std::string(2000, 'a');
  ProductsDb long_db(long_path, long_path + ".bak");
  const auto q = long_db.PathPayload();
  // The path has 2001 characters: 1023 are kept and the NUL makes 1024.
  ASSERT_EQ(q.size(), 1024u);
  EXPECT_EQ(q.back(), 0);
  EXPECT_EQ(std::string(q.begin(), q.end() - 1), long_path.substr(0, 1023));
}

}  // namespace
}  // namespace vr::agent
