// bench_alerts_page: how fast the Alerts page takes a large alert list. A
// fixture alerts.dat of COUNT alerts is written into a temporary folder once;
// each round reads and decodes it, fills the page's list model, sorts it by
// the Date column and then by the Subject column (two header clicks), and
// paints the list pane once (offscreen), as the page shows it.
//
// Baseline, measured in the same run: reading and decoding the same file, the
// least any list of the alerts must do. The ratio says what the page's model,
// sort and painting add to that.
//
//   bench_alerts_page [COUNT] [ROUNDS]      default: 10000 5
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <QApplication>
#include <QHeaderView>
#include <QPixmap>

#include "common/base/file_util.h"
#include "common/base/testing/temp_dir.h"
#include "common/proto/alert_records.h"
#include "console/alerts/alert_list_model.h"
#include "console/shell/widgets/CListPane.h"

namespace {

using Steady = std::chrono::steady_clock;
using namespace vr;
using namespace vr::console;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double seconds_since(Steady::time_point t0) { return std::chrono::duration<double>(Steady::now() - t0).count(); }

std::vector<proto::AlertRecord> fixture(int count) {
  std::vector<proto::AlertRecord> out;
  out.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    proto::AlertRecord r;
    r.level = static_cast<uint32_t>(i % 3);
    r.read_by_user = i % 4 == 0 ? 0 : -1;
    r.machine_id = static_cast<uint32_t>(1 + i % 500);
    char text[64];
    std::snprintf(text, sizeof text, "%02d/%02d/%04d", 1 + (i * 7) % 12, 1 + (i * 13) % 28, 2020 + i % 7);
    r.date = text;
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", i % 24, (i * 7) % 60, (i * 11) % 60);
    r.time = text;
    std::snprintf(text, sizeof text, "/srv/Alerts/%08X.alert", static_cast<unsigned>(i));
    r.path = text;
    r.product_name = i % 2 ? "Vestrel Desktop" : "Vestrel Mail";
    r.machine_name = "WS-" + std::to_string((i * 7919) % count);
    r.machine_ip = "10.0." + std::to_string((i / 250) % 256) + "." + std::to_string(i % 250);
    r.subject = i % 5 == 0 ? std::to_string(i) : "Virus found in file " + std::to_string((i * 31) % 997);
    out.push_back(std::move(r));
  }
  return out;
}

bool read_alerts(const std::string& path, std::vector<proto::AlertRecord>* out) {
  const auto bytes = read_file(path);
  return bytes && proto::decode_alerts_file(*bytes, out);
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  if (count < 1 || rounds < 1) {
    std::fprintf(stderr, "usage: bench_alerts_page [COUNT>=1] [ROUNDS>=1]\n");
    return 2;
  }
  testing::TempDir dir("vr_bench_alerts_page");
  const std::string file = dir.path() + "/alerts.dat";
  if (!write_file_atomic(file, proto::encode_alerts_file(fixture(count)))) return 1;

  std::vector<double> page_s, base_s;
  int shown = 0;
  for (int r = 0; r < rounds; ++r) {
    AlertListModel model;
    CListPane pane(nullptr, &model);
    pane.resize(1000, 600);
    pane.setAttribute(Qt::WA_DontShowOnScreen);
    pane.show();

    const auto t0 = Steady::now();
    std::vector<proto::AlertRecord> records;
    if (!read_alerts(file, &records)) return 1;
    model.Load(std::move(records));
    model.OnColumnClick(kAlertDate);
    model.OnColumnClick(kAlertSubject);
    const QPixmap shot = pane.grab();
    page_s.push_back(seconds_since(t0));
    shown = model.RowCount();
    if (shot.isNull()) return 1;

    const auto b0 = Steady::now();
    std::vector<proto::AlertRecord> plain;
    if (!read_alerts(file, &plain)) return 1;
    base_s.push_back(seconds_since(b0));
  }
  const double page = median(page_s), base = median(base_s);
  std::printf("bench_alerts_page: %d alerts (%d rows), %d rounds\n", count, shown, rounds);
  std::printf("  load, two sorts and one paint: %.1f ms   baseline (read and decode alerts.dat): %.1f ms\n",
              page * 1000, base * 1000);
  std::printf("  ratio: %.2f\n", base > 0 ? page / base : 0.0);
  return 0;
}
