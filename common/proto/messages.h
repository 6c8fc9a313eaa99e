// The one catalogue of message ids exchanged by the server, the agent, the
// console, the local antivirus product and the file-transfer endpoints.
//
// Every id is a named constant, named for what it means. Where the same id means
// different things depending on direction (for example 8050: an older agent's
// stop notice to the server, and a countdown-expired machine record to the
// console), one name is given per meaning and both carry the same value.
// Payload layouts live in records.h / payloads.h; docs/protocol.md lists who
// sends each id to whom and what it answers.
#pragma once

#include <cstdint>
#include <string_view>

namespace vr::proto {

using MsgId = uint32_t;

// ---- Ports ---------------------------------------------------------------
inline constexpr uint16_t kServerPort = 8200;
inline constexpr uint16_t kAgentPort = 8100;
inline constexpr uint16_t kConsolePort = 8300;
inline constexpr uint16_t kFileTransferPort = 700;
inline constexpr uint16_t kLocalProductPort = 6826;

// ---- Status answers --------------------------------------------------------
inline constexpr int32_t kStatusOk = 1;
inline constexpr int32_t kStatusFailed = -1;
inline constexpr int32_t kStatusMachineOffline = -2;
inline constexpr int32_t kStatusWrongPassword = 9092;
inline constexpr int32_t kStatusPasswordNotStored = 9093;
inline constexpr int32_t kStatusLoginRefused = 9095;

// ---- Agent -> server: task delivery answers ------------------------------
inline constexpr MsgId kMsgTaskNotSentToClient = 8001;   // task pair; countdown -20
inline constexpr MsgId kMsgTaskSentToClient = 8002;      // task pair; state starting
inline constexpr MsgId kMsgTaskStarted = 8003;           // task pair; state running (0xC08)
inline constexpr MsgId kMsgTaskFailedClientBusy = 8004;  // task pair; countdown -40
inline constexpr MsgId kMsgTaskRoutedRunning = 20100;    // task pair; countdown -30
inline constexpr MsgId kMsgTaskPackageTaken = 15002;     // flag, task id, machine id
// Agent -> server and server -> console: progress of a task (task pair [+ text]).
inline constexpr MsgId kMsgTaskProgressForward = 8900;

// ---- Server -> agent: tasks and files ------------------------------------
inline constexpr MsgId kMsgTaskExec = 8000;          // task id, machine IPv4, package path
inline constexpr MsgId kMsgStopTask = 8005;          // console -> server: task pair; server -> agent: + qCommID
inline constexpr MsgId kMsgQueryTaskStatus = 8180;   // console -> server: task pair; server -> agent: + qCommID
inline constexpr MsgId kMsgDeleteResultFile = 8191;  // path of a result file the server has taken
inline constexpr MsgId kMsgDeletePackageFile = 15001;  // path of a task package / invalid alert file
inline constexpr MsgId kMsgAlertConfirmed = 16001;   // path of the alert file the server has taken

// ---- Machine register ----------------------------------------------------
inline constexpr MsgId kMsgClientUpOld = 8040;        // older agent: 320 or 324-byte MachineRecord
inline constexpr MsgId kMsgClientDownOld = 8050;      // older agent: as 8040
inline constexpr MsgId kMsgClientWentOffline = 8050;  // server -> console: MachineRecord whose countdown ran out
inline constexpr MsgId kMsgGetClients = 8060;         // console: file reply of machines.dat
inline constexpr MsgId kMsgGetClientProducts = 8061;  // console -> server: machine id; server -> agent: none
inline constexpr MsgId kMsgClientProductsReady = 8062;  // agent -> server, server -> console: path
inline constexpr MsgId kMsgGetGroups = 8070;          // console: file reply of groups.dat
inline constexpr MsgId kMsgGroupCmdUnused = 8080;     // no sender; answered 1
inline constexpr MsgId kMsgAddGroup = 8081;           // GroupRecord; answer new id or -1/-2/-3
inline constexpr MsgId kMsgDeleteGroup = 8082;        // GroupRecord
inline constexpr MsgId kMsgCmdUnused8090 = 8090;      // no sender; answered 1
inline constexpr MsgId kMsgOnlineCheck = 8091;        // machine id; answer alert-presence bit mask
inline constexpr MsgId kMsgClientsChanged = 8092;     // server -> console: machine id + name (new alert)
inline constexpr MsgId kMsgUndeleteClients = 8119;    // clear every completely-deleted mark
inline constexpr MsgId kMsgMarkClientDeleted = 8120;  // machine id (4 bytes) or MachineRecord
inline constexpr MsgId kMsgRestoreClient = 8121;      // MachineRecord: completely deleted = 1
inline constexpr MsgId kMsgClientAddOffline = 8130;   // no sender; MachineRecord added, set offline
inline constexpr MsgId kMsgClientJoinGroup = 8135;    // MachineRecord (id, new group id)
inline constexpr MsgId kMsgClientLeaveGroup = 8136;   // MachineRecord (id, old group id)
inline constexpr MsgId kMsgModifyGroup = 8137;        // GroupRecord
inline constexpr MsgId kMsgRestoreDeletedClient = 8138;  // MachineRecord
inline constexpr MsgId kMsgClientUp = 108040;         // agent -> server -> console: InformRecord
inline constexpr MsgId kMsgClientRegister = 108041;   // agent: InformRecord
inline constexpr MsgId kMsgClientDown = 108050;       // agent -> server -> console: InformRecord

// ---- Console session -----------------------------------------------------
inline constexpr MsgId kMsgConsoleLogin = 8100;       // 32-byte encrypted password [+ data]
inline constexpr MsgId kMsgChangePassword = 8103;     // 32 bytes current, 32 bytes new
inline constexpr MsgId kMsgServerStopping = 8104;     // server -> console, no data
inline constexpr MsgId kMsgConsoleTakenOver = 8105;   // server -> console: u32 newcomer address
inline constexpr MsgId kMsgConsoleLogoff = 8110;
inline constexpr MsgId kMsgExportSettings = 8922;     // argument text for the import/export tool
inline constexpr MsgId kMsgServerStoppingForImport = 8923;  // server -> console, no data
inline constexpr MsgId kMsgServerPing = 8924;
inline constexpr MsgId kMsgImportSettings = 8925;     // argument text + settings file path
inline constexpr MsgId kMsgNetBuilderPrompt = 9200;   // server -> console, no data
inline constexpr MsgId kMsgExportFinished = 9250;     // server -> console: archive name
inline constexpr MsgId kMsgImportFinished = 9260;     // server -> console: u32 result
inline constexpr MsgId kMsgServerTime = 16010;        // console -> server none; reply u32 seconds
// Console -> 127.0.0.1:8100 at start, no data: the local agent has no case for it
// and releases it unanswered (-12), which tells the console its agent runs.
inline constexpr MsgId kMsgConsoleAgentProbe = 16500;

// ---- Running tasks and task templates -------------------------------------
inline constexpr MsgId kMsgTaskStatus = 8179;         // server -> console: 12/16-byte task status (or none)
inline constexpr MsgId kMsgGetActiveTasks = 8181;     // file reply of activetasks.dat
inline constexpr MsgId kMsgGetTaskTemplates = 8182;   // file reply of taskstemplates.dat
inline constexpr MsgId kMsgRequestImportTaskTemplates = 8183;  // console: request file path; server -> agent: none
inline constexpr MsgId kMsgImportTaskTemplates = 8184;  // agent: path of the template package
inline constexpr MsgId kMsgNewTask = 8186;            // console: path of the new task file
inline constexpr MsgId kMsgTaskResultReady = 8190;    // agent: task id + path; server -> console: task pair + path
inline constexpr MsgId kMsgTaskResultReadyErrors = 8192;  // as 8190, finished with errors
inline constexpr MsgId kMsgTaskResultFile = 8193;     // server -> console: task pair + path
inline constexpr MsgId kMsgGetTaskTemplate = 8905;    // template file name; file reply
inline constexpr MsgId kMsgGetTaskResults = 8910;     // result path; file reply
inline constexpr MsgId kMsgDeleteTaskTemplate = 8911;  // path of the template file
inline constexpr MsgId kMsgMarkActiveTasks = 8912;    // no sender; task id, IPv4, u8 mark
inline constexpr MsgId kMsgRemoveActiveTask = 8913;   // no sender; task pair
inline constexpr MsgId kMsgDeleteRunningTasks = 8914;
inline constexpr MsgId kMsgDeleteFinishedTasks = 8915;
inline constexpr MsgId kMsgDeleteFailedTasks = 8916;
inline constexpr MsgId kMsgDeleteSelectedTasks = 8918;  // path of the deletion list file
inline constexpr MsgId kMsgTaskTemplateCopy = 8919;
inline constexpr MsgId kMsgTaskTemplateRename = 8920;
inline constexpr MsgId kMsgTaskTemplateNextCopy = 8921;
inline constexpr MsgId kMsgTaskLaunched = 8960;       // server -> console, no data

// ---- Scheduler ---------------------------------------------------------------
inline constexpr MsgId kMsgSchedCreate = 9010;        // 308-byte event + task file path
inline constexpr MsgId kMsgSchedDelete = 9020;        // u32 task id
inline constexpr MsgId kMsgSchedRename = 9030;        // SchedEventRecord
inline constexpr MsgId kMsgSchedEnum = 9040;          // file reply of scheduler.dat
inline constexpr MsgId kMsgSchedProperties = 9050;    // SchedEventRecord
inline constexpr MsgId kMsgSchedRunNow = 9060;        // SchedEventRecord
inline constexpr MsgId kMsgRunTaskAgain = 9065;       // task id, machine id, lengths, name, text
inline constexpr MsgId kMsgSchedRestart = 9070;       // no sender; scheduler created again
inline constexpr MsgId kMsgSchedFired = 9090;         // server -> console: u32 task id
inline constexpr MsgId kMsgSchedEventMoved = 9091;    // server -> console: old id, new id, 308 bytes

// ---- Alerts ------------------------------------------------------------------
inline constexpr MsgId kMsgGetAlerts = 8917;          // machine filter; reply u32 result + path
inline constexpr MsgId kMsgAlertsMarkRead = 8927;     // alert path
inline constexpr MsgId kMsgAlertsMarkUnread = 8937;   // alert path
inline constexpr MsgId kMsgAlertsDelete = 8940;       // alert path
inline constexpr MsgId kMsgAlertsPurge = 8943;
inline constexpr MsgId kMsgGetAlertMailSettings = 8947;  // file reply of alerts_email.dat
inline constexpr MsgId kMsgSetAlertMailSettings = 8957;  // console path; reply u32 result
inline constexpr MsgId kMsgServerAlertTest = 8958;
inline constexpr MsgId kMsgAlertFromOldAgent = 16000; // older agent / local product -> agent: alert
inline constexpr MsgId kMsgAlertReady = 16007;        // agent: machine id + alert file path
inline constexpr MsgId kMsgOldAgentAlertNotice = 16510;  // server -> console: 328-byte frame, kind 0x202

// ---- Network list and export categories ---------------------------------------
inline constexpr MsgId kMsgGetNetList = 9210;
inline constexpr MsgId kMsgNetBuilderRequest = 9220;  // console path of netfilters.dat
inline constexpr MsgId kMsgExportHasClients = 9300;
inline constexpr MsgId kMsgExportHasTaskTemplates = 9305;
inline constexpr MsgId kMsgExportTaskCount = 9310;
inline constexpr MsgId kMsgExportHasAlerts = 9320;
inline constexpr MsgId kMsgExportHasAlertMail = 9325;
inline constexpr MsgId kMsgExportHasReports = 9330;
inline constexpr MsgId kMsgExportHasNetFilters = 9335;

// ---- Reports -----------------------------------------------------------------
inline constexpr MsgId kMsgReportActivityLine = 10065;   // server -> console: text
inline constexpr MsgId kMsgReportScanFolders = 10070;
inline constexpr MsgId kMsgReportFolderListReady = 10071;  // server -> console: packed .rfl path
inline constexpr MsgId kMsgReportFolderOpenFailed = 10072;
inline constexpr MsgId kMsgReportFolderPackFailed = 10073;
inline constexpr MsgId kMsgReportNewFolder = 10074;
inline constexpr MsgId kMsgReportRenameFolder = 10075;   // 131 bytes {char[65], char[66]}
inline constexpr MsgId kMsgReportDeleteFolder = 10076;
inline constexpr MsgId kMsgReportEmptyFolder = 10077;
inline constexpr MsgId kMsgReportRefreshFolders = 10078;  // server -> console, no data
inline constexpr MsgId kMsgReportMake = 10079;           // console path of report.maker
inline constexpr MsgId kMsgReportFilesListed = 10080;    // u32 count
inline constexpr MsgId kMsgReportParseProgress = 10081;  // 3 x u32
inline constexpr MsgId kMsgReportParsed = 10082;         // TotalFiles, TotalValid
inline constexpr MsgId kMsgReportSaved = 10083;          // u32 size
inline constexpr MsgId kMsgReportPacked = 10084;         // path of the packed report
inline constexpr MsgId kMsgReportFetchFailed = 10085;
inline constexpr MsgId kMsgReportOpenFailed = 10086;
inline constexpr MsgId kMsgReportNoMemory = 10087;
inline constexpr MsgId kMsgReportNoResultFiles = 10088;
inline constexpr MsgId kMsgReportHeaderFailed = 10089;
inline constexpr MsgId kMsgReportNoValidResultFiles = 10090;  // 11 x u32 counters
inline constexpr MsgId kMsgReportSaveFailed = 10091;
inline constexpr MsgId kMsgReportPackFailed = 10092;
inline constexpr MsgId kMsgReportDeleteFiles = 10093;    // path of repdel.tmp
inline constexpr MsgId kMsgReportMoveFiles = 10094;      // path of repmov.tmp
inline constexpr MsgId kMsgReportExists = 10095;
inline constexpr MsgId kMsgReportNotice10096 = 10096;    // server -> console: notice text
inline constexpr MsgId kMsgReportMoveFailedNotice = 10097;  // server -> console: notice text
inline constexpr MsgId kMsgReportNotice10098 = 10098;    // server -> console: notice text
inline constexpr MsgId kMsgReportFileExists = 10099;     // report name + ".rep"; answer 1/0

// ---- Result retention ------------------------------------------------------------
inline constexpr MsgId kMsgSetResultRetention = 20001;   // u32 days | 0x4000
inline constexpr MsgId kMsgGetResultRetention = 20002;
inline constexpr MsgId kMsgSetAlertRetention = 20003;    // u32 days
inline constexpr MsgId kMsgGetAlertRetention = 20004;

// ---- Antivirus statistics and reports -------------------------------------------
inline constexpr MsgId kMsgUpdateAvStats = 25001;        // agent: flat statistics record
inline constexpr MsgId kMsgGetAvStats = 25002;
inline constexpr MsgId kMsgAvStatsFile = 25003;          // server -> console: path; local -> agent: send now
inline constexpr MsgId kMsgAvsReport = 31001;            // machine id; reply 269 bytes
inline constexpr MsgId kMsgAvsReportReady = 31002;       // agent: machine id + path

// ---- Update settings and the local product service ----------------------------------
inline constexpr MsgId kMsgRequestUpdateIni = 30001;
inline constexpr MsgId kMsgUpdateIniReady = 30002;       // path
inline constexpr MsgId kMsgSetUpdateSettingsPath = 30003;  // path and NUL, then u32 flag
inline constexpr MsgId kMsgAutomaticUpdate = 30004;      // u32 on/off
inline constexpr MsgId kMsgLiveCheckUpdate = 50000;
inline constexpr MsgId kMsgLiveIniPath = 50001;          // local product service -> agent
inline constexpr MsgId kMsgLiveStatus = 50003;
inline constexpr MsgId kMsgLiveUpdateList = 50004;
inline constexpr MsgId kMsgLiveUpdateStatus = 50006;
inline constexpr MsgId kMsgLiveReloadSettings = 50101;   // agent -> local product service

// ---- Agent local programs ----------------------------------------------------------
inline constexpr MsgId kMsgAgentReloadSettings = 400;
inline constexpr MsgId kMsgAgentReloadProducts = 401;
inline constexpr MsgId kMsgAuthenticateServer = 8020;    // encrypted challenge
inline constexpr MsgId kMsgLoopbackCheck = 8030;
inline constexpr MsgId kMsgGetPublicKey = 8150;
inline constexpr MsgId kMsgPublicKey = 8160;             // 258-byte RSA public key

// ---- File transfer (port 700) ---------------------------------------------------------
inline constexpr MsgId kMsgQftDataPiece = 600;
inline constexpr MsgId kMsgQftEndOfFile = 950;
inline constexpr MsgId kMsgQftOpen = 10100;
inline constexpr MsgId kMsgQftAbort = 10101;
inline constexpr MsgId kMsgQftFileSize = 10102;
inline constexpr MsgId kMsgQftBlockRequest = 10103;
inline constexpr MsgId kMsgQftClose = 10104;
inline constexpr MsgId kMsgQftStart = 10106;

// ---- Task state words (the flags word of a running task) ------------------
// Every state word has 0xC00 set; tests are "all bits of the state present".
inline constexpr uint32_t kTaskStateMark = 0xC00;
inline constexpr uint32_t kTaskStateStarting = 0xC02;
inline constexpr uint32_t kTaskStateTryingToStart = 0xC04;
inline constexpr uint32_t kTaskStateRunning = 0xC08;
inline constexpr uint32_t kTaskStateRunNow = 0xC10;     // scheduled event: run at the next pass
inline constexpr uint32_t kTaskStateFinished = 0xC20;
inline constexpr uint32_t kTaskStateFailed = 0xC40;
inline constexpr uint32_t kTaskStateFinishedWithErrors = 0xD00;
inline constexpr uint32_t kTaskStateWaitingForClient = 0xE00;
inline constexpr uint32_t kSchedEventActive = 0xC01;    // scheduled event kept after it runs

// ---- Alert levels ----------------------------------------------------------------
// Alert files, mail rules and the server's alert counts: 1 information, 2 warning,
// 3 critical. alerts.dat stores 0 critical, 1 warning, 2 information.
inline constexpr uint32_t kAlertLevelInformation = 1;
inline constexpr uint32_t kAlertLevelWarning = 2;
inline constexpr uint32_t kAlertLevelCritical = 3;
inline constexpr uint32_t kStoredAlertCritical = 0;
inline constexpr uint32_t kStoredAlertWarning = 1;
inline constexpr uint32_t kStoredAlertInformation = 2;
// 3 -> 0, 2 -> 1, 1 -> 2; any other value is not a level (returns false).
[[nodiscard]] constexpr bool alert_level_to_stored(uint32_t level, uint32_t* stored) {
  if (level < 1 || level > 3) return false;
  *stored = 3 - level;
  return true;
}
// 0 -> 3, 1 -> 2, 2 -> 1; any other value is not a stored level (returns false).
[[nodiscard]] constexpr bool stored_alert_to_level(uint32_t stored, uint32_t* level) {
  if (stored > 2) return false;
  *level = 3 - stored;
  return true;
}

// A short name for logs and tools ("8040 client-up-old"); "unknown" for ids
// outside the catalogue. For ids with two meanings the first is given.
std::string_view message_name(MsgId id);

}  // namespace vr::proto
