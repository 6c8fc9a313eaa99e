// The Network Builder's server jobs (see netbuilder_job.h).
#include "console/netbuilder/netbuilder_job.h"

#include <condition_variable>
#include <filesystem>
#include <mutex>

namespace vr::console {

namespace {

// Sleeps `pause`, or less when `stop` is requested. False when stopped.
bool pause_unless_stopped(std::stop_token stop, std::chrono::milliseconds pause) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock<std::mutex> lock(m);
  // Nothing notifies this local condition variable and the predicate is constantly false, so
  // wait_for gives false both after the full pause and on a stop; only the second test tells the
  // two apart.
  return !cv.wait_for(lock, stop, pause, [] { return false; }) && !stop.stop_requested();
}

}  // namespace

NetListFetch FetchNetBuilderLists(ConsoleContext& ctx, ConsoleUi& ui, const RequestWaits& waits,
                                  std::stop_token stop, int tries, std::chrono::milliseconds pause) {
  NetListFetch result;
  ServerRequests requests(ctx, ui, waits, stop);
  for (int i = 0; i < tries && !stop.stop_requested(); ++i) {
    // The pause comes before every try but the first: 3 tries with 10000 ms between them wait 20
    // seconds at most, and none follows the last failure.
    if (i > 0 && !pause_unless_stopped(stop, pause)) break;
    bool busy = false;
    const std::string path = requests.RequestNetListFile(&busy);
    if (busy) {
      result.outcome = NetListFetch::kBusy;
      return result;
    }
    // The lists are filled only when the file loads, so a result that stays kFailed carries empty
    // lists.
    if (!path.empty() && LoadNetListFile(path, &result.lists)) {
      result.outcome = NetListFetch::kFetched;
      return result;
    }
    ctx.log().log_stamped("CONSOLE: the network list could not be fetched (try %d of %d)", i + 1, tries);
  }
  return result;
}

int32_t RunNetBuilderFilters(ConsoleContext& ctx, ConsoleUi& ui, const RequestWaits& waits, std::stop_token stop,
                             const std::vector<std::string>& domains, const NetBuilderOptions& options,
                             const std::vector<NetFilter>& filters) {
  std::error_code ec;
  // The error code is not looked at: without the folder the save below fails, and that is what the
  // caller gets.
  std::filesystem::create_directories(ctx.temp_folder(), ec);
  const std::string path = ctx.temp_folder() + "netfilters.dat";
  if (SaveNetFiltersFile(path, domains, options, filters) != 1) return kNetFiltersNotWritten;
  // A stop here leaves the written file in place but sends no request.
  if (stop.stop_requested()) return kNoServerResult;
  ServerRequests requests(ctx, ui, waits, stop);
  return requests.RequestNetBuilderRun(path);
}

}  // namespace vr::console
