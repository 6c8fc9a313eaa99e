// TypedConfigFile: section-by-section reader and CR LF writer (see typed_config.h).
//
// The file is read into memory once; a read position stands in for the file
// position, so OpenGeneral can stop after the "general" section and LoadRest
// continue from the next header. Numbers, dates, times and addresses must match
// their whole text with digits only; anything else is kept as text, so a value
// is never silently cut or wrapped on its way back to disk.
#include "common/ini/typed_config.h"

#include <cstdio>

#include "common/base/file_util.h"
#include "common/ini/ini_text.h"

namespace vr {

using ini_text::iequals;
using ini_text::trim_space;

namespace {

// Tries the forms in a fixed order: eight hexadecimal digits, all decimal digits, then numbers
// joined by a separator; what fits none becomes text. The order decides overlaps: 12345678 is
// hexadecimal, 1234567 is decimal.
void type_value(std::string_view v, TypedConfigKey& key) {
  key.num = {};
  key.text.clear();
  if (v.size() == 8) {
    if (auto h = ini_text::parse_hex32(v)) {
      key.type = kTcHex;
      key.num[0] = *h;
      return;
    }
  }
  size_t first = 0;
  while (first < v.size() && ini_text::is_digit(v[first])) ++first;
  if (first == v.size()) {
    // Digits that exceed 32 bits, such as 4294967296, give no number here and drop to the text
    // case at the end.
    if (auto n = ini_text::parse_u32(v)) {
      key.type = kTcULong;
      key.num[0] = *n;
      return;
    }
  } else if (first > 0) {
    std::array<uint32_t, 4> n{};
    char sep = v[first];
    if (sep == '.' && ini_text::split_u32(v, '.', 4, n)) {
      key.type = kTcIp;
      key.num = n;
      return;
    }
    if (sep == '/' && ini_text::split_u32(v, '/', 3, n)) {
      key.type = kTcDate;
      // AddDate stores this same order and ValueText swaps it back, so the three must change
      // together: 08/15/2007 is held as 15, 8, 2007.
      key.num = {n[1], n[0], n[2], 0};  // month/day/year text kept as day, month, year
      return;
    }
    if (sep == ':' && ini_text::split_u32(v, ':', 3, n)) {
      key.type = kTcTime;
      key.num = {n[0], n[1], n[2], 0};
      return;
    }
  }
  key.type = kTcString;
  key.text = std::string(v);
}

std::string format_key(const TypedConfigKey& k) {
  std::string value = TypedConfigFile::ValueText(k);
  // Only a key without a writable type gives an empty value here; the empty line returned tells
  // SaveText to leave the key out.
  if (value.empty() && k.type != kTcString) return {};
  return k.name + " = " + value;
}

int add_key(TypedConfigSection& s, std::string_view name, TypedConfigValueType type,
            std::array<uint32_t, 4> num, std::string text = {}) {
  // Checked before anything is stored, so a refused key leaves the section as it was. A line break
  // in the text would turn one key into two lines on saving.
  if (!ini_text::key_name_writable(name) || ini_text::has_line_break(text)) return kTcMalformed;
  TypedConfigKey k;
  k.type = type;
  k.name = std::string(name);
  k.num = num;
  k.text = std::move(text);
  s.keys.push_back(std::move(k));
  return kTcOk;
}

}  // namespace

// ---- reading ----------------------------------------------------------------

int TypedConfigFile::ReadSections(Stop stop) {
  // Counts the sections this call adds, not those already held. The outer loop stores one finished
  // section per turn; the inner loop gathers its lines.
  int read = 0;
  for (;;) {
    TypedConfigSection section;
    bool started = false;
    int rc = kTcOk;
    for (;;) {
      // Needed because next_line moves pos_ past the line, and the header that ends this section
      // has to be read again as the start of the next.
      size_t line_start = pos_;
      auto raw = ini_text::next_line(text_, pos_);
      if (!raw) break;
      std::string_view t = trim_space(*raw);
      if (t.empty() || t.front() == ';') continue;
      // The brackets must be the first and last characters, so [x] y = 1 is a key. The name
      // between them is not trimmed and may be empty.
      if (t.size() >= 2 && t.front() == '[' && t.back() == ']') {
        if (started) {
          pos_ = line_start;  // the next section starts here
          break;
        }
        section.name = std::string(t.substr(1, t.size() - 2));
        started = true;
        continue;
      }
      size_t eq = t.find('=');
      if (eq == std::string_view::npos) {
        rc = kTcMalformed;
        break;
      }
      if (!started) {
        rc = kTcKeyBeforeSection;
        break;
      }
      std::string_view name = trim_space(t.substr(0, eq));
      std::string_view value = trim_space(t.substr(eq + 1));
      if (name.empty() || value.empty()) {
        rc = kTcMalformed;
        break;
      }
      TypedConfigKey key;
      key.name = std::string(name);
      type_value(value, key);
      section.keys.push_back(std::move(key));
    }
    // The section being gathered is local and is lost here, while those pushed earlier stay in the
    // list.
    if (rc != kTcOk) return rc;
    // The text ran out before another header. That is the normal end once this call has stored a
    // section, and an error only if it stored none.
    if (!started) return read > 0 ? kTcOk : kTcNoSection;
    sections.push_back(std::move(section));
    ++read;
    if (stop == Stop::kAfterGeneral && iequals(sections.back().name, "general")) return kTcOk;
  }
}

int TypedConfigFile::LoadText(std::string_view text) {
  Free();
  text_ = std::string(text);
  pos_ = 0;
  int rc = ReadSections(Stop::kNever);
  text_.clear();
  return rc;
}

int TypedConfigFile::Load(const std::string& path) {
  auto text = read_text_file(path);
  // Returns before LoadText clears anything, so the sections already held survive an unreadable
  // file; OpenGeneral clears them first.
  if (!text) return kTcCannotOpen;
  return LoadText(*text);
}

int TypedConfigFile::OpenGeneral(const std::string& path) {
  Free();
  auto text = read_text_file(path);
  if (!text) return kTcCannotOpen;
  text_ = std::move(*text);
  pos_ = 0;
  int rc = ReadSections(Stop::kAfterGeneral);
  // On success the text and pos_ stay, since LoadRest continues from them. After an error the
  // emptied text makes LoadRest return at once.
  if (rc != kTcOk) text_.clear();
  return rc;
}

int TypedConfigFile::LoadGeneral(const std::string& path) {
  int rc = OpenGeneral(path);
  text_.clear();
  pos_ = 0;
  return rc;
}

int TypedConfigFile::LoadRest() {
  if (pos_ >= text_.size()) {
    text_.clear();
    pos_ = 0;
    return kTcOk;
  }
  size_t before = sections.size();
  int rc = ReadSections(Stop::kNever);
  // Only blank lines and comments may be left after general. ReadSections reports that as
  // kTcNoSection, which is no error for a continued read.
  if (rc == kTcNoSection && sections.size() == before) rc = kTcOk;
  text_.clear();
  pos_ = 0;
  return rc;
}

// ---- writing ----------------------------------------------------------------

std::string TypedConfigFile::SaveText(std::span<const TypedConfigSection> list) {
  std::string out;
  for (const auto& s : list) {
    out += "[" + s.name + "]\r\n";
    for (const auto& k : s.keys) {
      if (k.type == kTcEmpty) continue;
      std::string line = format_key(k);
      if (line.empty()) continue;
      out += line + "\r\n";
    }
    out += "\r\n";
  }
  return out;
}

int TypedConfigFile::Save(const std::string& path, std::span<const TypedConfigSection> list) {
  return write_file_atomic(path, SaveText(list)) ? kTcOk : kTcCannotCreate;
}

int TypedConfigFile::Save(const std::string& path) const { return Save(path, sections); }

// ---- building and lookups ---------------------------------------------------

void TypedConfigFile::Free() {
  sections.clear();
  text_.clear();
  pos_ = 0;
}

void TypedConfigFile::FreeSection(TypedConfigSection& section) {
  section.name.clear();
  for (auto& k : section.keys) FreeKey(k);
  section.keys.clear();
}

void TypedConfigFile::FreeKey(TypedConfigKey& key) {
  key.name.clear();
  key.text.clear();
  key.num = {};
  // SaveText skips keys of this type, so a key can be blanked in place without shifting the
  // indices of the others.
  key.type = kTcEmpty;
}

int TypedConfigFile::FindSection(std::string_view name) const {
  for (size_t i = 0; i < sections.size(); ++i) {
    if (iequals(sections[i].name, name)) return static_cast<int>(i);
  }
  return -1;
}

int TypedConfigFile::FindKey(const TypedConfigSection& section, std::string_view name,
                             TypedConfigValueType type) {
  for (size_t i = 0; i < section.keys.size(); ++i) {
    // With k = 1 followed by k = abc, a search for text passes over the number and returns index
    // 1.
    if (section.keys[i].type == type && iequals(section.keys[i].name, name)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

int TypedConfigFile::Lookup(std::string_view section, std::string_view key,
                            TypedConfigValueType type, int* section_index,
                            int* key_index) const {
  int s = FindSection(section);
  if (s < 0) return 0;
  int k = FindKey(sections[static_cast<size_t>(s)], key, type);
  if (k < 0) return 0;
  if (section_index) *section_index = s;
  if (key_index) *key_index = k;
  return 1;
}

void TypedConfigFile::AddSection(std::string_view name, std::span<const TypedConfigKey> keys) {
  TypedConfigSection s;
  s.name = std::string(name);
  s.keys.assign(keys.begin(), keys.end());
  sections.push_back(std::move(s));
}

void TypedConfigFile::AddEmptySection(std::string_view name) { AddSection(name, {}); }

int TypedConfigFile::AddULong(TypedConfigSection& s, std::string_view name, uint32_t v) {
  return add_key(s, name, kTcULong, {v, 0, 0, 0});
}

int TypedConfigFile::AddHex(TypedConfigSection& s, std::string_view name, uint32_t v) {
  return add_key(s, name, kTcHex, {v, 0, 0, 0});
}

int TypedConfigFile::AddTime(TypedConfigSection& s, std::string_view name, uint32_t hours,
                             uint32_t minutes, uint32_t seconds) {
  return add_key(s, name, kTcTime, {hours, minutes, seconds, 0});
}

int TypedConfigFile::AddDate(TypedConfigSection& s, std::string_view name, uint32_t month,
                             uint32_t day, uint32_t year) {
  return add_key(s, name, kTcDate, {day, month, year, 0});
}

int TypedConfigFile::AddIp(TypedConfigSection& s, std::string_view name, uint32_t a, uint32_t b,
                           uint32_t c, uint32_t d) {
  return add_key(s, name, kTcIp, {a, b, c, d});
}

int TypedConfigFile::AddString(TypedConfigSection& s, std::string_view name,
                               std::string_view text) {
  // Added quotes also keep an empty text from becoming an empty value, which ReadSections rejects:
  // it is stored as a pair of quotes.
  std::string stored = (!text.empty() && text.front() == '"')
                           ? std::string(text)
                           : "\"" + std::string(text) + "\"";
  return add_key(s, name, kTcString, {}, std::move(stored));
}

std::string TypedConfigFile::ValueText(const TypedConfigKey& k) {
  // The longest result is an address of four ten-digit numbers and three dots, 43 characters and
  // the terminator.
  char buf[64];
  switch (k.type) {
    case kTcULong:
      std::snprintf(buf, sizeof buf, "%lu", static_cast<unsigned long>(k.num[0]));
      break;
    case kTcHex:
      // The padding keeps the type: 0xABCD is written as 0000ABCD, while a bare ABCD would be read
      // back as text.
      std::snprintf(buf, sizeof buf, "%08X", k.num[0]);
      break;
    case kTcTime:
      std::snprintf(buf, sizeof buf, "%.2u:%.2u:%.2u", k.num[0], k.num[1], k.num[2]);
      break;
    case kTcDate:
      std::snprintf(buf, sizeof buf, "%.2u/%.2u/%.4u", k.num[1], k.num[0], k.num[2]);
      break;
    case kTcIp:
      std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", k.num[0], k.num[1], k.num[2], k.num[3]);
      break;
    case kTcString:
      return k.text;
    default:
      return {};
  }
  return buf;
}

std::string TypedConfigFile::Unquote(std::string_view text) {
  if (text.empty() || text.front() != '"') return std::string(text);
  text.remove_prefix(1);
  // Tested after the opening quote is gone, so a lone quote is not cut twice.
  if (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return std::string(text);
}

}  // namespace vr
