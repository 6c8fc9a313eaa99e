// The Alerts page's orders and fetches (see alert_orders.h).
#include "console/alerts/alert_orders.h"

#include <filesystem>
#include <system_error>

#include "common/ini/ini_tree.h"
#include "console/alerts/alert_details.h"

namespace vr::console {

namespace {

// A missing file counts as size 0, like an empty one. The error code has to be checked because
// file_size returns the largest value of its type on failure, which would pass for a full file.
uint64_t FileSize(const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return ec ? 0 : size;
}

}  // namespace

std::vector<std::string> AlertOrders::Send(AlertOrder order, const std::vector<std::string>& paths,
                                           std::stop_token stop) const {
  ServerRequests requests(ctx_, ui_, waits_, stop);
  std::vector<std::string> taken;
  for (const std::string& path : paths) {
    // Any order that is neither mark falls to the last branch and deletes.
    const int r = order == AlertOrder::kMarkRead     ? requests.RequestMarkAlertRead(path)
                  : order == AlertOrder::kMarkUnread ? requests.RequestMarkAlertUnread(path)
                                                     : requests.RequestDeleteAlerts(path);
    // Only a result of 1 counts as taken. Another result skips that path and the loop goes on, so
    // the returned list can be shorter than the paths.
    if (r == 1) taken.push_back(path);
  }
  return taken;
}

bool AlertOrders::DeleteAll(std::stop_token stop) const {
  ServerRequests requests(ctx_, ui_, waits_, stop);
  return requests.RequestPurgeAlerts() == 1;
}

std::optional<std::string> AlertDetailLoader::LocalAlertPath(const std::string& server_path) const {
  const auto name = AlertLocalName(server_path);
  if (!name) return std::nullopt;
  return ctx_.temp_folder() + *name;
}

bool AlertDetailLoader::FetchAlert(const std::string& server_path, const std::string& local,
                                   std::function<void(bool)> done) const {
  const std::string part = local + ".part";
  return GetFileAsync(ctx_, ui_, server_path, part,
                      [local, done = std::move(done)](const std::string& got, int32_t result) {
                        std::error_code ec;
                        // A failed rename sets ec, so done gets false although the transfer itself
                        // succeeded. In the other branch the result is already nonzero, so an
                        // error from remove changes nothing.
                        if (result == 0) {
                          std::filesystem::rename(got, local, ec);
                        } else {
                          std::filesystem::remove(got, ec);
                        }
                        done(result == 0 && !ec);
                      }) == 1;
}

std::optional<std::string> AlertDetailLoader::LocalResultPath(const std::string& task_value) const {
  const auto name = ResultLocalName(task_value);
  if (!name) return std::nullopt;
  return ctx_.server_results_folder() + *name;
}

int AlertDetailLoader::FetchTaskResult(const std::string& local, std::stop_token stop) const {
  ServerRequests requests(ctx_, ui_, waits_, stop);
  // The server is asked by base name alone: a local path ending in "results/a.ini" requests
  // "a.ini".
  const std::string request = std::filesystem::path(local).filename().string();
  // The size test comes first, so a copy that holds bytes costs no request here.
  if (FileSize(local) == 0 && requests.RequestTaskResults(request) != 1) return kSummaryNotTransferred;
  if (IniTreeDb::Load(local)) return kSummaryShown;
  // Reached when the copy has bytes but does not load, and also when the file just fetched does
  // not load, so one call makes at most two requests.
  if (requests.RequestTaskResults(request) != 1) return kSummaryRefetchFailed;
  return IniTreeDb::Load(local) ? kSummaryShown : kSummaryUnreadable;
}

}  // namespace vr::console
