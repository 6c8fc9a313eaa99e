// A client's antivirus status report as the console fetches it through the
// server (ServerRequests::RequestAvsReportFile): the results of the request
// and the two steps that make the fetched report safe to show.
//
// The server's answer 31001 carries a status: 0 a fresh report, 3 the copy it
// kept from an earlier request (both come with a package to fetch), 1 not
// available, 2 no answer from the client, 4 the server's fetch failed. The
// request returns those statuses as they are and the codes below for its own
// failures.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vr::console {

// The server's statuses that come with a report.
inline constexpr int kAvsReportFresh = 0;
inline constexpr int kAvsReportCached = 3;

// The request's own results (the report path is empty with each of them).
enum AvsReportResult : int {
  kAvsCancelled = 0,        // the caller cancelled (the request's stop), or the console closes
  kAvsFetchFailed = 102,    // the package could not be fetched
  kAvsUnpackFailed = 103,   // the package could not be unpacked
  kAvsNoList = 104,         // its list "%08X_avs.rsp" cannot be loaded
  kAvsNoReportName = 105,   // the list has no [Dependencies] "0000"
  kAvsOpenFailed = 106,     // the report cannot be read
  kAvsBadReportName = 107,  // the report's name would lead out of its folder
  kAvsNoReport = 108,       // the report is not in the package
  kAvsNoMemory = 109,       // the report is too large to read
  kAvsSendFailed = 111,     // the server did not take 31001
  kAvsTimedOut = 112,       // no answer for this machine within a wait
  kAvsWriteFailed = 121,    // the report without "images\" could not be written back
};

// The report's own name from the list's [Dependencies] "0000" (the path the
// report had on the client): the part after the last '\' or '/', or, without
// either, after a drive colon; a bare name stays as it is. Nothing for a name
// that is empty, "." or "..", or that still holds a ':' or a NUL.
std::optional<std::string> AvsReportFileName(std::string_view value);

// `text` with every "images\" (any case) removed: the report's pictures lie
// beside it once unpacked.
std::string RemoveImagesPrefix(std::string_view text);

}  // namespace vr::console
