// String-table ids of the Windows Update types' texts (the agent's table,
// agent/app/strings.txt).
#pragma once

#include <cstdint>
#include <string>

namespace vr::agent::winupdate {

enum WuText : uint32_t {
  kTxtUpdatesList = 103,          // "Windows Updates"
  kTxtItemName = 104,             // 104..110: the history item's field names
  kTxtItemDescription = 105,
  kTxtItemSize = 106,
  kTxtItemPriority = 107,
  kTxtItemTime = 108,
  kTxtItemInstallStatus = 109,
  kTxtItemNeedsReboot = 110,
  kTxtUseWuServerNotWritten = 136,
  kTxtUnsupportedOs = 145,
  kTxtAutoUpdateFailed = 146,
  kTxtWuKeyNotCreated = 147,
  kTxtPolicySuccess = 149,
  kTxtYes = 150,
  kTxtNo = 151,
  kTxtAuKeyNotOpened = 152,
  kTxtNameAutoUpdate = 153,
  kTxtNameUseWuServer = 154,
  kTxtNameWuServer = 155,
  kTxtNameWuStatusServer = 156,
  kTxtNameInstallDay = 157,
  kTxtNaInstallDay = 158,
  kTxtEveryDay = 159,
  kTxtSunday = 160,               // 160..166 Sunday..Saturday
  kTxtNameInstallTime = 167,
  kTxtNaInstallTime = 168,
  kTxtNameAuOptions = 169,
  kTxtNaAuOptions = 170,
  kTxtAuOptions2 = 171,           // 171..173 AUOptions 2..4
  kTxtNameRescheduleWait = 174,
  kTxtNaRescheduleWait = 175,
  kTxtNameForceReboot = 176,
  kTxtNaForceReboot = 177,
  kTxtNameLastCheck = 178,
  kTxtNaLastCheck = 179,
  kTxtReportSuccess = 180,
  kTxtUseWuServerInvalid = 181,
  kTxtWuServerNotWritten = 182,
  kTxtWuStatusServerNotWritten = 183,
  kTxtInstallDayNotWritten = 184,
  kTxtInstallTimeNotWritten = 185,
  kTxtInstallTimeInvalid = 186,
  kTxtAuOptionsNotWritten = 187,
  kTxtRescheduleNotWritten = 188,
  kTxtRescheduleInvalid = 189,
  kTxtNoRebootNotWritten = 190,
  kTxtNoRebootInvalid = 191,
  kTxtServiceNotStopped = 192,
  kTxtLastWaitNotWritten = 193,
  kTxtAuStateNotWritten = 194,
  kTxtServiceNotStarted = 195,
  kTxtAutoUpdateKeyNotOpened = 196,
  kTxtNaAutoUpdate = 197,
  kTxtNaUseWuServer = 198,
  kTxtNaWuServer = 199,
  kTxtNaWuStatusServer = 200,
  kTxtNoService = 201,
  kTxtCheckedName = 40017,        // formats taking the expiry in days
  kTxtNotCheckedName = 40018,
  kTxtChartName = 40019,
};

// The text of `id` in the program's string table; empty when it has none.
std::string wu_text(uint32_t id);

// The AU key could not be created or opened (a literal, not a table text).
inline constexpr const char* kAuKeyOpenFailed =
    "Failed to open registry key [Software\\Policies\\Microsoft\\Windows\\WindowsUpdate\\AU]";

// printf into the end of `out`.
void appendf(std::string* out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

}  // namespace vr::agent::winupdate
