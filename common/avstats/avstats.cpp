// The antivirus-statistics record's flat form and the server's store of the latest
// record per machine ("avstats.dat"), with its packed copy for the console.
#include "common/avstats/avstats.h"

#include <cstdio>
#include <utility>

#include "common/base/bytes.h"
#include "common/base/file_util.h"
#include "common/packed/packed_file.h"
#include "common/proto/messages.h"

namespace vr {
namespace {

// The cut comes first so the size fits the one-byte prefix: 300 ASCII bytes go out as 255 and 255
// bytes. Casting the uncut size would write 44, and a reader would take the rest of the text for
// the next fields.
void put_pstring(ByteWriter& w, const std::string& s) {
  std::string cut = MakePString(s);
  w.u8(static_cast<uint8_t>(cut.size()));
  w.bytes(cut.data(), cut.size());
}

// The length is compared with the bytes left before `out` is resized, so a refused string leaves
// `out` as it was. A length of 0 gives an empty string.
bool get_pstring(ByteReader& r, std::string& out) {
  uint8_t n = r.u8();
  if (!r.ok() || r.remaining() < n) return false;
  out.resize(n);
  r.bytes(out.data(), n);
  return r.ok();
}

bool keeps(const AvStatsFilter& filter, uint32_t machine_id) {
  return !filter || filter(machine_id);
}

}  // namespace

std::string MakePString(std::string_view text, size_t length) {
  if (length < text.size()) text = text.substr(0, length);
  if (text.size() <= kPStringMax) return std::string(text);
  // text[n] is the first byte that would be dropped, and it exists because the text is longer than
  // 255 here. With 254 letters followed by C3 A9, text[255] is the continuation byte A9, so n
  // steps back to 254, finds the lead byte C3 and stops; 254 bytes remain.
  size_t n = kPStringMax;
  // Never split a UTF-8 character.
  while (n > 0 && (static_cast<uint8_t>(text[n]) & 0xC0) == 0x80) --n;
  return std::string(text.substr(0, n));
}

void AvStatsRecordReset(AvStatsRecord& rec) { rec = AvStatsRecord{}; }

std::vector<uint8_t> AvStatsRecordSerialize(const AvStatsRecord& rec) {
  // Only a reservation: the uncut string sizes may ask for more than is written.
  ByteWriter w(kAvStatsFixedFlatSize + rec.EnginesVersion.size() + rec.ProductName.size());
  w.u32(rec.status);
  w.u32(rec.ShieldStatus);
  w.u32(rec.FirewallStatus);
  w.u32(rec.AntispamStatus);
  w.u32(rec.PulseUpdateStatus);
  w.bytes(rec.LastUpdate.data(), rec.LastUpdate.size());
  put_pstring(w, rec.EnginesVersion);
  w.u32(rec.VirusSignatures);
  put_pstring(w, rec.ProductName);
  return w.take();
}
// The sum is spelled out by hand, so a new field has to be added here, in the constant and in both
// functions around it, in the same position.
static_assert(kAvStatsFixedFlatSize == 5 * 4 + 6 + 1 + 4 + 1);

int AvStatsRecordDeserialize(AvStatsRecord& rec, const void* data, size_t size) {
  if (!data || size < kAvStatsFixedFlatSize) return 0;
  ByteReader r(data, size);
  // Decoding goes into a local record that is moved out at the end, so that a refusal halfway
  // leaves `rec` untouched.
  AvStatsRecord v;
  v.status = r.u32();
  v.ShieldStatus = r.u32();
  v.FirewallStatus = r.u32();
  v.AntispamStatus = r.u32();
  v.PulseUpdateStatus = r.u32();
  r.bytes(v.LastUpdate.data(), v.LastUpdate.size());
  if (!get_pstring(r, v.EnginesVersion)) return 0;
  // The size test above allows for empty strings only. In a 32-byte payload whose engines length
  // is 4, one byte is left for this word; the read fails, the reader stays failed, and the next
  // get_pstring refuses the record.
  v.VirusSignatures = r.u32();
  if (!get_pstring(r, v.ProductName)) return 0;
  if (!r.ok()) return 0;
  rec = std::move(v);
  return 1;
}

int AvStatsReadRecords(const std::string& path, std::vector<AvStatsEntry>& table,
                       const AvStatsFilter& filter) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return 0;
  // Leaves `v` unset on a short read, so the result must be tested before the value is used.
  auto read_u32 = [f](uint32_t& v) {
    uint8_t b[4];
    if (std::fread(b, 1, 4, f) != 4) return false;
    v = ByteReader(b, 4).u32();
    return true;
  };
  int rc = 1;
  uint32_t magic = 0;
  if (!read_u32(magic) || magic != kAvStatsMagic) {
    rc = -1;
  } else {
    std::vector<uint8_t> flat;
    for (;;) {
      uint32_t id, time, len;
      uint8_t b[4];
      // Read without read_u32 because the byte count matters: 0 bytes at end of file is the normal
      // end, while 1 to 3 bytes mean an entry was cut.
      size_t got = std::fread(b, 1, 4, f);
      if (got != 4) {
        // A clean end lies exactly between entries.
        if (got != 0 || !std::feof(f)) rc = -1;
        break;
      }
      id = ByteReader(b, 4).u32();
      // The length is checked before the buffer is sized, so a damaged length cannot ask for a
      // huge allocation. One below 32 passes here and is refused by the decoder.
      if (!read_u32(time) || !read_u32(len) || len > kAvStatsMaxFlatSize) {
        rc = -1;
        break;
      }
      flat.resize(len);
      if (std::fread(flat.data(), 1, len, f) != len) {
        rc = -1;
        break;
      }
      AvStatsEntry e;
      e.machine_id = id;
      e.time = time;
      if (AvStatsRecordDeserialize(e.record, flat.data(), flat.size()) != 1) {
        rc = -1;
        break;
      }
      // The filter runs after decoding, so a broken entry ends the reading even when its machine
      // would have been filtered out.
      if (keeps(filter, id)) table.push_back(std::move(e));
    }
  }
  std::fclose(f);
  return rc;
}

int AvStatsSave(const std::string& path, const std::vector<AvStatsEntry>& table,
                const AvStatsFilter& filter) {
  // The whole file is built in memory before the disk is touched. An empty table still gives a
  // valid four-byte file holding just the magic.
  ByteWriter w;
  w.u32(kAvStatsMagic);
  for (const AvStatsEntry& e : table) {
    if (!keeps(filter, e.machine_id)) continue;
    std::vector<uint8_t> flat = AvStatsRecordSerialize(e.record);
    if (flat.size() > kAvStatsMaxFlatSize) break;  // cannot happen: strings are bounded
    w.u32(e.machine_id);
    w.u32(e.time);
    w.u32(static_cast<uint32_t>(flat.size()));
    w.bytes(flat);
  }
  return write_file_atomic(path, w.data()) ? 1 : 0;
}

void AvStatsStore::AvStatsLoad(const std::string& server_folder, AvStatsFilter filter) {
  std::lock_guard lock(mu_);
  path_ = path_join(server_folder, kAvStatsFileName);
  filter_ = std::move(filter);
  // AvStatsReadRecords appends, so a second load would duplicate entries without this.
  table_.clear();
  // A missing file returns 0 and simply starts an empty table.
  if (AvStatsReadRecords(path_, table_, filter_) < 0) {
    // Keep the damaged bytes for an operator; the entries read stay in the table
    // and are written to a fresh file at the next save.
    std::string aside = set_file_aside(path_);
    std::fprintf(stderr, "avstats: %s is damaged; kept as %s with %zu entries read\n",
                 path_.c_str(), aside.empty() ? "(could not move it)" : aside.c_str(),
                 table_.size());
  }
}

int AvStatsStore::AvStatsHandleReport(uint32_t machine_id, const void* payload, size_t length) {
  AvStatsRecord rec;
  // Decoded before the lock is taken, so a refused payload neither waits for the table nor changes
  // it.
  if (AvStatsRecordDeserialize(rec, payload, length) != 1) return 0;
  std::lock_guard lock(mu_);
  for (AvStatsEntry& e : table_) {
    if (e.machine_id == machine_id) {
      e.time = static_cast<uint32_t>(clock_.now());
      e.record = std::move(rec);
      return save_locked() == 1 ? 1 : -1;
    }
  }
  // The braces follow the declaration order, time before machine id. Both are uint32_t, so
  // swapping them would still compile.
  table_.push_back(AvStatsEntry{static_cast<uint32_t>(clock_.now()), machine_id, std::move(rec)});
  return save_locked() == 1 ? 1 : -1;
}

// Changes memory only; the new record reaches the file at the next save, for instance through
// AvStatsClose.
void AvStatsStore::AvStatsUpdate(uint32_t machine_id, const AvStatsRecord& rec) {
  std::lock_guard lock(mu_);
  for (AvStatsEntry& e : table_) {
    if (e.machine_id == machine_id) {
      e.time = static_cast<uint32_t>(clock_.now());
      e.record = rec;
      return;
    }
  }
  table_.push_back(AvStatsEntry{static_cast<uint32_t>(clock_.now()), machine_id, rec});
}

// Nothing is released here, so the store remains usable afterwards.
int AvStatsStore::AvStatsClose() {
  std::lock_guard lock(mu_);
  return save_locked();
}

// The caller must hold mu_. It is not recursive, so locking again here would deadlock. Returns 0
// until AvStatsLoad has set the path.
int AvStatsStore::save_locked() {
  if (path_.empty()) return 0;
  return AvStatsSave(path_, table_, filter_);
}

int AvStatsStore::AvStatsSend(QcommHandle endpoint, uint32_t console_addr, uint32_t console_port) {
  // Declared outside the locked block because the send happens after the lock is released; reports
  // can then be stored while QcommSendWait waits.
  std::string packed;
  {
    std::lock_guard lock(mu_);
    if (path_.empty()) return 1;
    packed = path_ + kAvStatsPackedSuffix;
    // Packed into a temporary name and renamed, so a console still fetching the
    // previous copy never reads a half-written one.
    std::string tmp = packed + ".tmp";
    // Tests only whether the file exists. An existing file is packed as last saved; a missing one
    // is first written from the table.
    std::FILE* probe = std::fopen(path_.c_str(), "rb");
    if (probe) {
      std::fclose(probe);
    } else if (save_locked() != 1) {
      return 1;  // nothing reported yet and the empty file cannot be written
    }
    if (PackSingleFile(tmp, path_) != 1) return 1;
    if (std::rename(tmp.c_str(), packed.c_str()) != 0) {
      std::remove(tmp.c_str());
      return 1;
    }
  }
  int32_t r = QcommSendWait(endpoint, console_addr, console_port, proto::kMsgAvStatsFile,
                            static_cast<uint32_t>(packed.size() + 1), packed.c_str());
  return r == QCOMM_RELEASED_WAIT ? 0 : 2;
}

std::string AvStatsStore::path() const {
  std::lock_guard lock(mu_);
  return path_;
}

std::string AvStatsStore::packed_path() const {
  std::lock_guard lock(mu_);
  return path_.empty() ? std::string() : path_ + kAvStatsPackedSuffix;
}

// Returns a copy, so the caller can walk it without the lock while reports keep arriving.
std::vector<AvStatsEntry> AvStatsStore::entries() const {
  std::lock_guard lock(mu_);
  return table_;
}

}  // namespace vr
