// The product's source alert files (see product_alert.h).
#include "tools/vrproduct-sim/product_alert.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "common/base/file_util.h"
#include "common/proto/alert_files.h"

namespace vr::productsim {
namespace {

// Writes one alert as an INI-style text file under the machine root and returns its path.
// write_source_alert builds the whole text in memory, taking the machine's name from its simulated
// hostname file or else from the real host, and writes it in one call. An empty path tells the
// caller that the folder or the file could not be made.
std::string machine_name(const std::string& root) {
  if (auto text = read_text_file(root + "/etc/hostname", 4096)) {
    std::string name = *text;
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r' || name.back() == ' ')) name.pop_back();
    if (!name.empty()) return name;
  }
  char host[256] = {};
  if (::gethostname(host, sizeof(host) - 1) == 0 && host[0] != '\0') return host;
  return "localhost";
}

}  // namespace

// The parsed level is tested for presence before its value, so unparsable text gives false.
bool valid_product_level(const std::string& level) {
  const auto l = proto::parse_alert_level(level);
  return l && *l >= 1 && *l <= 3;
}

std::string write_source_alert(const AlertOptions& o) {
  const std::string dir = o.root + "/product/alerts";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return {};
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  (void)localtime_r(&now, &tm);
  char stamp[96];
  // tm_mon counts from 0 and tm_year from 1900: month 6, day 4, year 124 becomes 07/04/2024.
  std::snprintf(stamp, sizeof(stamp), "Date=%.2d/%.2d/%.4d\nTime=%.2d:%.2d:%.2d\n", tm.tm_mon + 1, tm.tm_mday,
                tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string text = "[General]\n";
  text += "Machine_name=\"" + machine_name(o.root) + "\"\n";
  text += "Product_name=\"" + o.product + "\"\n";
  text += stamp;
  if (!o.task.empty()) text += "Task=\"" + o.task + "\"\n";
  text += "\n[Alert]\nLevel=" + o.level + "\n";
  text += "Subject=\"" + o.subject + "\"\n";
  for (size_t i = 0; i < o.lines.size(); ++i) {
    char key[32];
    // Keys count from zero, padded to four digits: the first line is Line0000, the thirteenth
    // Line0012.
    std::snprintf(key, sizeof(key), "Line%.4zu", i);
    text += std::string(key) + "=\"" + o.lines[i] + "\"\n";
  }
  // Alerts written by one process within the same second share time and pid; the counter keeps
  // their names apart.
  static std::atomic<unsigned> serial{0};
  char name[96];
  std::snprintf(name, sizeof(name), "%lld-%d-%u.alert", static_cast<long long>(now), static_cast<int>(::getpid()),
                serial++);
  const std::string path = dir + "/" + name;
  return write_file_atomic(path, text) ? path : std::string();
}

}  // namespace vr::productsim
