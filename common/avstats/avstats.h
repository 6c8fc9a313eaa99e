// Antivirus statistics: the record every agent reports about its machine's
// antivirus product (message 25001), its flat form, and the server's store of the
// latest record of every machine, kept in "avstats.dat" and sent packed to the
// console on request (message 25003 naming "avstats.dat.xip").
//
// Flat form (little-endian, 32 + L1 + L2 bytes): u32 status word, u32 ShieldStatus,
// u32 FirewallStatus, u32 AntispamStatus, u32 PulseUpdateStatus, 6 bytes LastUpdate,
// u8 L1, L1 bytes EnginesVersion, u32 VirusSignatures, u8 L2, L2 bytes ProductName.
// "avstats.dat": u32 magic 0x12345678, then per entry u32 machine id, u32 time of
// the last report, u32 length of the flat record (at most 2048), the flat record;
// no count, the file ends after the last entry.
//
// The store keeps one lock around its table and its file; every save is atomic
// (temporary file and rename) and the packed copy is made under the same lock.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/clock.h"
#include "qcomm/qcomm.h"

namespace vr {

constexpr uint32_t kAvStatsMagic = 0x12345678u;
constexpr uint32_t kAvStatsMaxFlatSize = 2048;
constexpr size_t kAvStatsFixedFlatSize = 32;   // the flat form with two empty strings
constexpr size_t kPStringMax = 255;
constexpr const char* kAvStatsFileName = "avstats.dat";
constexpr const char* kAvStatsPackedSuffix = ".xip";
constexpr uint32_t kAvStatsConsolePort = 8300;

// A length-prefixed string: at most 255 bytes (the length byte of the flat form).
// MakePString cuts `text` (its first `length` bytes; npos = all of it) to 255
// bytes on a UTF-8 character boundary.
std::string MakePString(std::string_view text, size_t length = std::string_view::npos);
inline std::string DupPString(const std::string& s) { return s; }

// The record. A new (or reset) record has every number 0, LastUpdate 1 1 0 0 0 0
// (month, day, years since 1970, hour, minute, second) and both strings empty.
// Construction, copy and destruction stand for the record's init, copy and free.
struct AvStatsRecord {
  uint32_t status = 0;
  uint32_t ShieldStatus = 0;
  uint32_t FirewallStatus = 0;
  uint32_t AntispamStatus = 0;
  uint32_t PulseUpdateStatus = 0;
  std::array<uint8_t, 6> LastUpdate{1, 1, 0, 0, 0, 0};
  std::string EnginesVersion;  // at most 255 bytes
  uint32_t VirusSignatures = 0;
  std::string ProductName;  // at most 255 bytes

  bool operator==(const AvStatsRecord&) const = default;
};

void AvStatsRecordReset(AvStatsRecord& rec);

// The flat form. Strings longer than 255 bytes are cut (as MakePString does).
std::vector<uint8_t> AvStatsRecordSerialize(const AvStatsRecord& rec);

// Fills `rec` from a flat form. 1 filled; 0 refused and `rec` unchanged: shorter
// than 32 bytes, or a string length that points past the end of the data.
[[nodiscard]] int AvStatsRecordDeserialize(AvStatsRecord& rec, const void* data, size_t size);

struct AvStatsEntry {
  uint32_t time = 0;        // seconds since 1970 of the machine's last report
  uint32_t machine_id = 0;
  AvStatsRecord record;
  bool operator==(const AvStatsEntry&) const = default;
};

// Says whether a machine's entry is kept (the server keeps machines that are in its
// register with an IPv4 address). An empty filter keeps every machine.
using AvStatsFilter = std::function<bool(uint32_t machine_id)>;

// Reads `path` and appends the entries the filter accepts. A missing file, or one
// whose first word is not the magic, adds nothing. Reading stops at the first entry
// cut short or longer than 2048 bytes, or whose record does not decode (the entries
// before it stay). Returns 1 when the whole file was read cleanly, 0 when the file
// is missing, -1 when it is damaged (bad magic, a bad or cut entry).
int AvStatsReadRecords(const std::string& path, std::vector<AvStatsEntry>& table,
                       const AvStatsFilter& filter);

// Writes the entries the filter accepts, atomically. 1 written; 0 failure (the
// old file stays). A record whose flat form is above 2048 bytes cannot occur (two
// strings of at most 255 bytes).
[[nodiscard]] int AvStatsSave(const std::string& path, const std::vector<AvStatsEntry>& table,
                              const AvStatsFilter& filter);

// The server's table and its file, shared by the request dispatcher's workers.
class AvStatsStore {
 public:
  explicit AvStatsStore(const Clock& clock) : clock_(clock) {}

  // Sets the store's path (`server_folder` + "/avstats.dat") and filter and reads
  // the file into the table. A damaged file is set aside ("avstats.dat.damaged-...")
  // after its whole entries were read, so the next save cannot silently drop it.
  void AvStatsLoad(const std::string& server_folder, AvStatsFilter filter);

  // Message 25001 from machine `machine_id`: decodes the payload, updates the
  // machine's entry and saves the file. 1 stored; 0 payload refused (the previous
  // record stays); -1 the save failed (the table holds the new record).
  [[nodiscard]] int AvStatsHandleReport(uint32_t machine_id, const void* payload, size_t length);

  // Replaces the machine's entry (its time becomes now, it keeps its place) or
  // appends a new one.
  void AvStatsUpdate(uint32_t machine_id, const AvStatsRecord& rec);

  // Saves the table; 1 saved, 0 failed.
  [[nodiscard]] int AvStatsClose();

  // Packs "avstats.dat" into "avstats.dat.xip" beside it (under the lock, through
  // a temporary file and rename) and sends message 25003 with the packed file's
  // path (terminator included) to port 8300 of `console_addr` with QcommSendWait.
  // 1 the file could not be packed; 0 the send was taken (qcomm -3); 2 otherwise.
  [[nodiscard]] int AvStatsSend(QcommHandle endpoint, uint32_t console_addr,
                                uint32_t console_port = kAvStatsConsolePort);

  std::string path() const;
  std::string packed_path() const;
  std::vector<AvStatsEntry> entries() const;

 private:
  int save_locked();

  const Clock& clock_;
  mutable std::mutex mu_;
  std::string path_;                 // guarded by mu_
  AvStatsFilter filter_;             // guarded by mu_
  std::vector<AvStatsEntry> table_;  // guarded by mu_
};

}  // namespace vr
