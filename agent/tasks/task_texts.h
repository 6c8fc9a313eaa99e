// The agent's report texts of task results (the Description titles, status
// texts and section names of result files), by their string-table ids.
#pragma once

namespace vr::agent::tasks::texts {

// Supplies the fixed wording of task reports: a title for the result header, and the names and
// status texts of the sections below it. The functions in task_types.cpp paste these texts into
// the sections with format just as they stand, so blanks and punctuation inside a text show up in
// the result file.
inline constexpr const char* kUnknown = "unknown";                      // 116
inline constexpr const char* kTaskStatus = "Task Status";               // 117
inline constexpr const char* kCode = "Code";                            // 118
// The closing blank adds to the one status_section puts before the bracket, so exit code 0 gives
// "Successful", two blanks, then "(Code 0)".
inline constexpr const char* kSuccessful = "Successful ";               // 119
inline constexpr const char* kFailed = "Failed ! ";                     // 120
// Replaces kScriptError and its number when a script exits with 12321.
inline constexpr const char* kScriptNoSupport =                          // 122
    "Error running script : WMI support not installed.";
// The code follows after a blank, as in "Error running script : 5"; a script killed at its
// time-out shows -1.
inline constexpr const char* kScriptError = "Error running script :";   // 123
// Reported once the installer has exited with code 0, not at its launch.
inline constexpr const char* kInstallStarted =                           // 125
    "The installation has been successfully initiated ";
inline constexpr const char* kUninstallStarted =                         // 127
    "The uninstallation has been successfully initiated ";
inline constexpr const char* kProductName = "Name";                     // 131
inline constexpr const char* kProductVersion = "Version";               // 132
inline constexpr const char* kProductDate = "Date";                     // 133
inline constexpr const char* kNoProducts = "No Products Installed.";    // 134
inline constexpr const char* kInstalledProducts = "Installed products"; // 137
inline constexpr const char* kMessageSent = "Message was sent.";        // 139
inline constexpr const char* kNoticeCaption = "Management Agent";        // 140
inline constexpr const char* kWinUpdateResult = "Automatic Updates";     // 142
inline constexpr const char* kFailedTasks = "Failed tasks";              // 144
inline constexpr const char* kSettingsResult = "Update settings";        // for 202 sections
inline constexpr const char* kNoUpdateServer = "Could not read data from the Update Server.";
// Success is 1 for the settings calls, so the report reads "Settings successfully set. (Code 1)".
inline constexpr const char* kSettingsSet = "Settings successfully set.";

// Report titles (Description of the result header).
inline constexpr const char* kTitleRun = "Run Program Report";                  // 115
// A successful script gets this title with no section below it.
inline constexpr const char* kTitleScript = "Script Report";                    // 121
inline constexpr const char* kTitleInstall = "Install Report";                  // 124
inline constexpr const char* kTitleUninstall = "Uninstall Report";              // 129
// The title stands alone when the products database is absent or not loaded.
inline constexpr const char* kTitleProducts = "Installed Products Report";      // 130
inline constexpr const char* kTitleMessage = "Message Report";                  // 138
inline constexpr const char* kTitleWinUpdate = "Automatic Updates Settings Report";  // 141
inline constexpr const char* kTitleGetWinUpdate = "Automatic Updates Report";   // 143
inline constexpr const char* kTitleUpdateSettings = "Update Settings Report";   // 202

}  // namespace vr::agent::tasks::texts
