// Self-check of the running-task files.
//
// The server records a CRC-32 of each checked file ("activetasks.dat",
// "activetasks.sav", in that order) in "selfcheck.dat". At the next start, when
// the self-check is enabled, the CRCs are computed again and every file that no
// longer matches is moved to "saved_" + its name, with an empty file put in its
// place, before the running-task table is loaded.
//
// "selfcheck.dat" (little-endian, 16 bytes):
//   u32 version 1001; u32 combined checksum; u32 CRC of "activetasks.dat";
//   u32 CRC of "activetasks.sav" (a CRC is 0 when its file could not be read).
// The combined checksum chains q_crc32_word from 0 over 1001, 0 and each CRC.
//
// The record is rewritten after every save of a checked file (not only at a
// clean stop), so a crash between a save and the stop does not make the next
// start set good files aside. All writes are atomic.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace vr::selfcheck {

inline constexpr uint32_t kSelfCheckVersion = 1001;
inline constexpr const char* kSelfCheckFileName = "selfcheck.dat";
inline constexpr const char* kSavedPrefix = "saved_";
inline constexpr size_t kCheckedFileCount = 2;
// The checked files, in the order of their CRCs in "selfcheck.dat".
inline constexpr std::array<const char*, kCheckedFileCount> kCheckedFiles = {"activetasks.dat",
                                                                             "activetasks.sav"};

// The CRC-32 (q_crc32 from 0, chained over blocks of 16384 bytes) of a whole
// file. False when the file cannot be opened or a read fails.
[[nodiscard]] bool FileCrc32(const std::string& path, uint32_t& crc);

// Writes "selfcheck.dat" in `server_dir` for the checked files as they are now.
// 1 written; 0 when it could not be written, in which case no "selfcheck.dat"
// is left (no record means no evidence against the files).
[[nodiscard]] int WriteSelfCheck(const std::string& server_dir);

// Per checked file: true = good (or nothing to check against), false = damaged.
using SelfCheckFlags = std::array<bool, kCheckedFileCount>;

// Compares the checked files with "selfcheck.dat". A missing record or one with
// another version is no evidence: every file is good. A record cut short inside
// its CRC list marks every file damaged. A combined checksum that does not match
// marks every file damaged.
SelfCheckFlags SelfCheckDataFiles(const std::string& server_dir);

// Moves each damaged file to "saved_" + its name (an older "saved_" copy is
// first set aside under its own name, so no copy is overwritten) and creates an
// empty file under the old name. A file whose move fails is left as it is.
// Returns the number of files set aside.
int KeepDamagedFiles(const std::string& server_dir, const SelfCheckFlags& flags);

// The start-up step: SelfCheckDataFiles, then KeepDamagedFiles. Returns the flags.
SelfCheckFlags RunSelfCheck(const std::string& server_dir);

}  // namespace vr::selfcheck
