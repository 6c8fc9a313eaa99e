// The Network Builder's two server jobs, run on a worker (never the GUI
// thread): fetching the network list and applying a filter set.
//
// The list: up to `tries` requests (9210), `pause` apart. A fetched and
// readable list ends the tries; the server's "still applying the last filter
// set" answer ends them at once as kBusy; after the last failed try the
// wizard goes on with empty lists (kFailed).
//
// The run: netfilters.dat written in the console's temp folder, then 9220
// with its path, waiting up to the waits' net_builder_ms for the server's
// result (0 applied).
//
// Both end early when `stop` is requested (the wizard closed, the console
// closing): nothing more is sent then.
#pragma once

#include <chrono>
#include <cstdint>
#include <stop_token>
#include <string>

#include "console/netbuilder/netbuilder_lists.h"
#include "console/shell/core/server_requests.h"

namespace vr::console {

struct NetListFetch {
  enum Outcome { kFetched, kBusy, kFailed };
  Outcome outcome = kFailed;
  NetBuilderLists lists;
};

[[nodiscard]] NetListFetch FetchNetBuilderLists(ConsoleContext& ctx, ConsoleUi& ui, const RequestWaits& waits,
                                                std::stop_token stop, int tries = 3,
                                                std::chrono::milliseconds pause = std::chrono::milliseconds(10000));

// What a run ended with: the server's result (0 applied), kNoServerResult
// when none came, or kNetFiltersNotWritten when the file could not be written
// (nothing sent).
inline constexpr int32_t kNetFiltersNotWritten = INT32_MIN + 1;
[[nodiscard]] int32_t RunNetBuilderFilters(ConsoleContext& ctx, ConsoleUi& ui, const RequestWaits& waits,
                                           std::stop_token stop, const std::vector<std::string>& domains,
                                           const NetBuilderOptions& options, const std::vector<NetFilter>& filters);

}  // namespace vr::console
