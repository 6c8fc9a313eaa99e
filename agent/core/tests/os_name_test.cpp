// The OS name: the version table of a simulated Windows machine, and the host's.
#include <gtest/gtest.h>

#include <filesystem>

#include "agent/core/os_name.h"
#include "common/base/file_util.h"

namespace vr::agent {
namespace {

TEST(OsName, WindowsVersionTable) {
  using P = OsVersionInfo::Platform;
  using T = OsVersionInfo::Product;
  auto v = [](P p, uint32_t ma, uint32_t mi, uint32_t b, std::string sp, T t, bool personal = false,
              bool advanced = false) {
    OsVersionInfo o;
    o.platform = p, o.major = ma, o.minor = mi, o.build = b, o.service_pack = std::move(sp), o.product = t;
    o.personal = personal, o.advanced = advanced;
    return o;
  };
  struct Case {
    OsVersionInfo v;
    const char* want;
  };
  // An empty service pack leaves two spaces before "(Build". The build 0x08930893 prints as 2195,
  // which is its low 16 bits, 0x0893. On 9x the service pack letter picks the edition: " C" gives
  // OSR2 and " A" gives SE. NT 6.0 is outside the table and gives "Unknown".
  const Case cases[] = {
      {v(P::kNt, 5, 1, 2600, "Service Pack 2", T::kWorkstation), "Windows XP Professional Service Pack 2 (Build 2600)"},
      {v(P::kNt, 5, 1, 2600, "", T::kWorkstation, true), "Windows XP Personal  (Build 2600)"},
      {v(P::kNt, 5, 0, 0x08930893, "Service Pack 4", T::kServer, false, true),
       "Windows 2000 Advanced Server Service Pack 4 (Build 2195)"},
      {v(P::kNt, 5, 2, 3790, "", T::kDomainController), "Windows .NET Server  (Build 3790)"},
      {v(P::kNt, 4, 0, 1381, "Service Pack 6", T::kWorkstation), "Windows NT Workstation version 4.0 Service Pack 6 (Build 1381)"},
      {v(P::kNt, 6, 0, 6000, "", T::kWorkstation), "Unknown"},
      {v(P::k9x, 4, 0, 950, " C", T::kWorkstation), "Windows 95 OSR2"},
      {v(P::k9x, 4, 0, 950, "", T::kWorkstation), "Windows 95"},
      {v(P::k9x, 4, 10, 2222, " A", T::kWorkstation), "Windows 98 SE"},
      {v(P::k9x, 4, 90, 3000, "", T::kWorkstation), "Windows Me"},
      {v(P::kOther, 5, 1, 1, "", T::kWorkstation), "Unknown"},
  };
  for (const Case& c : cases) EXPECT_EQ(windows_display_name(c.v), c.want);
}

TEST(OsName, SimulatedFileFirstThenTheHost) {
  const std::string root = ::testing::TempDir() + "/vr_os_name_" + std::to_string(::getpid());
  std::filesystem::remove_all(root);
  // Without the file: the host's name, never empty, at most 255 bytes.
  const std::string host = GetOsDisplayName(root);
  EXPECT_FALSE(host.empty());
  EXPECT_LE(host.size(), kOsNameMax);
  std::filesystem::create_directories(root + "/os");
  ASSERT_TRUE(write_file_atomic(root + "/os/version.ini",
                                std::string_view("[Version]\nPlatform = NT\nMajor = 5\nMinor = 1\nBuild = 2600\n"
                                                 "ServicePack = \"Service Pack 2\"\nProductType = Workstation\n")));
  EXPECT_EQ(GetOsDisplayName(root), "Windows XP Professional Service Pack 2 (Build 2600)");
  // An os-release of our own.
  ASSERT_TRUE(write_file_atomic(root + "/os-release", std::string_view("NAME=x\nPRETTY_NAME=\"Test Linux 1\"\n")));
  // Only the start is compared, as the rest depends on the host. The space after the 1 shows that
  // the quotes were removed and that more text follows.
  EXPECT_EQ(linux_display_name(root + "/os-release").rfind("Test Linux 1 ", 0), 0u);
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace vr::agent
