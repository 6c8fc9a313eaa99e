// Codecs of the report request, the report folder list and the report name lists
// (see report_records.h).
#include "common/proto/report_records.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "common/base/bytes.h"
#include "common/base/peer_text.h"

namespace vr::proto {

// mode, 4 x (3 x u32), 3 x u32, two names, the description, the count.
static_assert(1 + 12 * 4 + 3 * 4 + 2 * ReportJob::kNameSize + ReportJob::kDescriptionSize + 4 ==
              ReportJob::kHeadSize);

namespace {

void put_clock(ByteWriter& w, const ReportClock& c) {
  w.u32(c.hours);
  w.u32(c.minutes);
  w.u32(c.seconds);
}
// Month goes ahead of day here and in get_day. Both are plain u32 words, so a swap on one side
// alone would still decode without any error.
void put_day(ByteWriter& w, const ReportDay& d) {
  w.u32(d.month);
  w.u32(d.day);
  w.u32(d.year);
}
ReportClock get_clock(ByteReader& r) {
  ReportClock c;
  c.hours = r.u32();
  c.minutes = r.u32();
  c.seconds = r.u32();
  return c;
}
ReportDay get_day(ByteReader& r) {
  ReportDay d;
  d.month = r.u32();
  d.day = r.u32();
  d.year = r.u32();
  return d;
}

}  // namespace

// Writes the job as it stands, without calling check_report_job, so ranges and text lengths are
// for the caller to check first.
std::vector<uint8_t> encode_report_job(const ReportJob& job) {
  ByteWriter w(ReportJob::kHeadSize + 4 * job.machines.size());
  w.u8(job.mode);
  put_clock(w, job.start_time);
  put_day(w, job.start_date);
  put_clock(w, job.end_time);
  put_day(w, job.end_date);
  for (uint32_t v : job.unused) w.u32(v);
  w.fixed_text(job.report_name, ReportJob::kNameSize);
  w.fixed_text(job.template_name, ReportJob::kNameSize);
  w.fixed_text(job.description, ReportJob::kDescriptionSize);
  // Count 0 means every machine in this format, so an empty list can't be used to ask for none.
  w.u32(static_cast<uint32_t>(job.machines.size()));
  for (uint32_t id : job.machines) w.u32(id);
  return w.take();
}

namespace {

// Walks the table in order and words the first field out of range; an empty string means all six
// passed. For example, hours 24 at the start gives "start hour 24 is not between 0 and 23". The
// day is held to 31 whatever the month is.
std::string check_moment(const char* end, const ReportDay& d, const ReportClock& t) {
  const struct {
    const char* field;
    uint32_t value, low, high;
  } fields[] = {{"hour", t.hours, 0, 23},   {"minute", t.minutes, 0, 59}, {"second", t.seconds, 0, 59},
                {"month", d.month, 1, 12},  {"day", d.day, 1, 31},        {"year", d.year, 1000, 9999}};
  for (const auto& f : fields) {
    if (f.value >= f.low && f.value <= f.high) continue;
    return std::string(end) + " " + f.field + " " + std::to_string(f.value) + " is not between " +
           std::to_string(f.low) + " and " + std::to_string(f.high);
  }
  return {};
}

// The cast matters where char is signed: a byte such as 0xE9 would be negative there and so count
// as below 0x20. DEL (0x7F) lies above that range and needs its own test.
bool has_control_byte(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  }
  return false;
}

}  // namespace

// Stops at the first problem, so a job with several reports only one at a time. decode_report_job
// doesn't apply these rules; a decoded job may break them.
std::string check_report_job(const ReportJob& job) {
  if (job.mode > 1) {
    return "mode " + std::to_string(job.mode) + " is neither 0 (the newest result of each machine) nor 1 (every result)";
  }
  if (auto p = check_moment("start", job.start_date, job.start_time); !p.empty()) return p;
  if (auto p = check_moment("end", job.end_date, job.end_time); !p.empty()) return p;
  const std::string& t = job.template_name;
  // Both slashes and the colon are refused on every platform, so the name can't carry a folder or
  // a drive letter.
  if (t.empty() || t == "." || t == ".." || t.find_first_of("/\\:") != std::string::npos || has_control_byte(t)) {
    return "template \"" + printable_text(t) + "\" is not the plain name of a task template (no folder, no control character)";
  }
  // A name that fills the field would leave no byte for a NUL, so the longest accepted is 519 of
  // the 520 bytes.
  if (t.size() >= ReportJob::kNameSize) return "template name is longer than " + std::to_string(ReportJob::kNameSize - 1) + " bytes";
  constexpr std::string_view kExtension = ".rep";
  const std::string& n = job.report_name;
  // The strict comparison makes a bare ".rep" count as having no extension. Its stem is then empty
  // and the name is refused, while "a.rep" (5 bytes against 4) passes with stem "a".
  const bool has_extension = n.size() > kExtension.size() && n.ends_with(kExtension);
  const std::string_view stem = has_extension ? std::string_view(n).substr(0, n.size() - kExtension.size()) : "";
  // Explicit ranges keep the result independent of the locale. With at most 64 + 4 = 68 bytes, an
  // accepted name always fits its 520-byte field, so no separate length check follows.
  const bool plain = !stem.empty() && stem.size() <= 64 && std::all_of(stem.begin(), stem.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
  if (!plain) {
    return "report name \"" + printable_text(n) + "\" is not 1 to 64 letters, digits or '_' followed by \".rep\"";
  }
  if (job.description.size() >= ReportJob::kDescriptionSize) {
    return "description is longer than " + std::to_string(ReportJob::kDescriptionSize - 1) + " bytes";
  }
  return {};
}

// Fills a local job and moves it to `out` only at the end, so `out` is unchanged on any result but
// kOk.
ReportJobDecode decode_report_job(std::span<const uint8_t> data, ReportJob* out) {
  if (data.size() < ReportJob::kHeadSize) return ReportJobDecode::kShort;
  ByteReader r(data);
  ReportJob job;
  job.mode = r.u8();
  job.start_time = get_clock(r);
  job.start_date = get_day(r);
  job.end_time = get_clock(r);
  job.end_date = get_day(r);
  for (uint32_t& v : job.unused) v = r.u32();
  job.report_name = r.fixed_text(ReportJob::kNameSize);
  job.template_name = r.fixed_text(ReportJob::kNameSize);
  job.description = r.fixed_text(ReportJob::kDescriptionSize);
  // The check below divides the remaining bytes instead of multiplying the count, because a 32-bit
  // product could wrap: 0x40000001 * 4 gives 4. With 10 bytes left, 10 / 4 allows 2 ids and a
  // count of 3 is refused.
  const uint32_t count = r.u32();
  // The ids must be in the file: the count is checked against the bytes that
  // follow before the array is made (bytes after the ids are not read).
  if (!r.ok() || count > r.remaining() / 4) return ReportJobDecode::kBadCount;
  job.machines.reserve(count);
  for (uint32_t i = 0; i < count; ++i) job.machines.push_back(r.u32());
  *out = std::move(job);
  return ReportJobDecode::kOk;
}

std::vector<uint8_t> encode_report_folder_list(const ReportFolderList& list) {
  ByteWriter w;
  w.fixed_text(list.folder, ReportFolderList::kHeaderSize);
  w.u8(static_cast<uint8_t>(list.separator));
  for (const auto& e : list.entries) {
    const size_t n = fit_text_length(e.name, ReportFolderList::kMaxNameBytes);
    // The length covers the kind byte and the NUL but not itself: "abc" gives 3 + 2 = 5. The
    // decoder accepts at most 521, so n may not exceed 519.
    w.u32(static_cast<uint32_t>(n + 2));
    w.u8(static_cast<uint8_t>(e.kind));
    w.bytes(e.name.data(), n);
    w.u8(0);
  }
  return w.take();
}

// A short header returns before `out` is touched. A damaged entry ends the loop instead, and the
// list read so far replaces `out` although the result is false.
bool decode_report_folder_list(std::span<const uint8_t> data, ReportFolderList* out) {
  ByteReader r(data);
  ReportFolderList list;
  list.folder = r.fixed_text(ReportFolderList::kHeaderSize);
  list.separator = static_cast<char>(r.u8());
  if (!r.ok()) return false;
  bool ok = true;
  while (r.remaining() > 0) {
    const uint32_t len = r.u32();
    // The smallest length, 2, is an empty name: kind byte and NUL. The length is bounded by the
    // limit and by the bytes left before the name buffer is allocated.
    if (!r.ok() || len < 2 || len > ReportFolderList::kMaxNameBytes + 1 || r.remaining() < len) {
      ok = false;
      break;
    }
    ReportFolderEntry e;
    e.kind = static_cast<char>(r.u8());
    std::string name(len - 1, '\0');
    r.bytes(name.data(), len - 1);
    // The name ends at its first NUL and later bytes of the entry are dropped: "ab", NUL, "xy"
    // gives "ab". The reader has already passed the whole entry, so the next one still starts in
    // the right place.
    const size_t nul = name.find('\0');
    if (nul == std::string::npos) {
      ok = false;
      break;
    }
    name.resize(nul);
    e.name = std::move(name);
    list.entries.push_back(std::move(e));
  }
  *out = std::move(list);
  return ok;
}

namespace {
// A report path relative to the report folder: a folder name, a separator and a
// file name, each far shorter than this.
constexpr uint32_t kMaxListRecord = 2048;
}  // namespace

std::vector<uint8_t> encode_report_name_list(const std::vector<std::string>& names) {
  ByteWriter w;
  for (const auto& n : names) {
    // The length includes the NUL, so "a/b" is announced as 4. The size isn't limited here, but
    // decode_report_name_list refuses a record above kMaxListRecord, which leaves 2047 bytes for
    // the text.
    w.u32(static_cast<uint32_t>(n.size() + 1));
    w.cstring(n);
  }
  return w.take();
}

// Records go straight into `out`, which is cleared first, so earlier contents are lost even on
// failure. Empty data is a valid list with no names.
bool decode_report_name_list(std::span<const uint8_t> data, std::vector<std::string>* out) {
  ByteReader r(data);
  out->clear();
  while (r.remaining() > 0) {
    const uint32_t len = r.u32();
    // Zero is refused because even an empty text takes one byte for its NUL.
    if (!r.ok() || len == 0 || len > kMaxListRecord || r.remaining() < len) return false;
    std::string text(len, '\0');
    r.bytes(text.data(), len);
    const size_t nul = text.find('\0');
    if (nul == std::string::npos) return false;
    text.resize(nul);
    out->push_back(std::move(text));
  }
  return true;
}

}  // namespace vr::proto
