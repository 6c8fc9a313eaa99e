// IniDocument: loader, writer and indexed access (see ini_document.h).
//
// Load reads the whole file, then walks it line by line (LF or CR LF, lines of
// any length). Progress and the pause are counted per line before it is read,
// so the callback sees the byte offset reached before every 100th line. The
// rules differ only where stored files need it: how a line is trimmed, what
// makes a header, whether an empty value is allowed, what a failure keeps, and
// the written form (see ini_document.h).
#include "common/ini/ini_document.h"

#include <chrono>
#include <cstdio>
#include <new>
#include <thread>

#include "common/base/file_util.h"
#include "common/ini/ini_text.h"
#include "common/ini/ini_value_rule.h"

namespace vr {

using ini_text::iequals;

namespace {

// The value as the writer puts it after "name = ".
std::string value_text(const IniKey& k, IniValueRule rule) {
  // Large enough for the longest numeric form: four ten-digit numbers and three dots take 43
  // characters. Strings do not pass through it and have no length limit here.
  char buf[64];
  switch (k.type) {
    case kIniLong:
      // Numbers are stored unsigned; the cast to int32_t brings the sign back, so 0xFFFFFFFF is
      // written as -1.
      std::snprintf(buf, sizeof buf, "%ld", static_cast<long>(static_cast<int32_t>(k.num[0])));
      break;
    case kIniULong:
      std::snprintf(buf, sizeof buf, "%lu", static_cast<unsigned long>(k.num[0]));
      break;
    case kIniHex:
      // Always eight digits: 255 becomes 000000FF.
      std::snprintf(buf, sizeof buf, "%08X", k.num[0]);
      break;
    case kIniDate:
      // Month, day, year in the order of num, padded with zeros: 3, 7, 2024 gives 03/07/2024.
      std::snprintf(buf, sizeof buf, "%.2u/%.2u/%.4u", k.num[0], k.num[1], k.num[2]);
      break;
    case kIniTime:
      std::snprintf(buf, sizeof buf, "%.2u:%.2u:%.2u", k.num[0], k.num[1], k.num[2]);
      break;
    case kIniIp:
      std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", k.num[0], k.num[1], k.num[2], k.num[3]);
      break;
    case kIniString:
      // Under the alert rule the stored text already carries its own quotes; adding a pair here
      // would double them at every save.
      return rule == IniValueRule::kAlerts ? k.text : "\"" + k.text + "\"";
    default:
      return {};
  }
  return buf;
}

}  // namespace

// ---- loading ----------------------------------------------------------------

int IniDocument::Load(const std::string& path, const char* stop_section,
                      const IniLoadOptions& options) {
  // Set before the file is opened, so the new rule stays in force for later inserts and saves even
  // when the load fails.
  rule_ = options.rule;
  // The trial open separates a file that cannot be opened from one that fails while being read;
  // read_text_file reports both as an empty result.
  std::FILE* probe = std::fopen(path.c_str(), "r");
  if (!probe) {
    RemoveAllSections();
    return kIniCannotOpen;
  }
  std::fclose(probe);
  auto text = read_text_file(path);
  if (!text) {
    RemoveAllSections();
    return kIniReadError;
  }
  return LoadText(*text, stop_section, options);
}

// Shorthand for the console rule with a progress callback and a pause; the work is done by the
// overload taking options.
int IniDocument::Load(const std::string& path, const char* stop_section, IniProgressFn progress,
                      void* cookie, uint32_t pause_ms) {
  IniLoadOptions options;
  options.rule = IniValueRule::kConsole;
  options.progress = std::move(progress);
  options.cookie = cookie;
  options.pause_ms = pause_ms;
  return Load(path, stop_section, options);
}

int IniDocument::LoadText(std::string_view text, const char* stop_section,
                          const IniLoadOptions& options) {
  // The old contents go first, so a failed load never leaves sections of the previous text behind.
  RemoveAllSections();
  rule_ = options.rule;
  line_count_ = 1;
  const bool alerts = rule_ == IniValueRule::kAlerts;
  const bool console = rule_ == IniValueRule::kConsole;
  // The console rule counts lines even without a callback or a pause; the block below then has
  // nothing to do.
  const bool report = console || options.progress || options.pause_ms > 0;
  const auto trim = alerts ? ini_text::trim_space : ini_text::trim_blanks;
  unsigned pace = 0;
  size_t pos = 0;
  int finished = 0;  // sections whose every line was read
  // Under the alert rule a failure keeps the completed sections and drops the one being read: with
  // an error inside [B] after [A], finished is 1 and only [A] stays. The other rules keep nothing.
  auto fail = [&](int code) {
    if (!alerts) {
      RemoveAllSections();
    } else {
      while (GetSectionCount() > finished) (void)RemoveSection(GetSectionCount() - 1);
    }
    return code;
  };
  for (;;) {
    // Counted before the read, so the first report comes after 99 lines have been consumed. Blank
    // and comment lines count as well.
    if (report && ++pace % 100 == 0) {
      pace = 0;
      if (options.pause_ms > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(options.pause_ms));
      }
      if (options.progress) options.progress(options.cookie, text.size(), pos);
    }
    auto line = ini_text::next_line(text, pos);
    if (!line) break;
    std::string_view t = trim(*line);
    // Blank lines and comments are not stored, so saving a loaded document loses them.
    if (t.empty() || t.front() == ';') {
      ++line_count_;
      continue;
    }
    // A header: under the alert rule any line enclosed in brackets (a bracket
    // line without the closing one may still be a key); else a line beginning
    // with '[' must be a header with a name.
    const bool header = alerts ? t.size() >= 2 && t.front() == '[' && t.back() == ']'
                               : t.front() == '[';
    if (header) {
      // The shortest accepted header has one character between the brackets. The alert rule skips
      // this check and takes [] as a section with an empty name.
      if (!alerts && (t.size() < 3 || t.back() != ']')) return fail(kIniMalformed);
      int count = GetSectionCount();
      // Tested only when the next header appears, so the stop section is loaded with all its keys.
      // What follows it is neither loaded nor checked.
      if (stop_section && count > 0 && iequals(sections_.GetAt(static_cast<size_t>(count - 1))->name,
                                                stop_section)) {
        return kIniOk;
      }
      // A new header proves that all sections before it were read to their end; fail relies on
      // this count.
      finished = count;
      std::string_view name = t.substr(1, t.size() - 2);
      // AddSection refuses an empty name, which the alert rule has to accept, so that rule appends
      // directly.
      int rc = alerts ? AppendSection(name) : AddSection(name);
      if (rc != kIniOk) return fail(rc);
      ++line_count_;
      continue;
    }
    int count = GetSectionCount();
    // The first equals sign divides the line, so a value may contain more of them: "a = b=c" gives
    // the name a and the value b=c.
    size_t eq = line->find('=');
    // A key before the first header has no section to go into and is refused like a line without
    // an equals sign.
    if (count == 0 || eq == std::string_view::npos) return fail(kIniMalformed);
    std::string_view name = trim(line->substr(0, eq));
    std::string_view value = trim(line->substr(eq + 1));
    if (name.empty() || ((console || alerts) && value.empty())) return fail(kIniMalformed);
    IniKey* key = new (std::nothrow) IniKey;
    if (!key) return fail(kIniNoMemory);
    key->name = std::string(name);
    ini_rule::type_value(value, rule_, *key);
    // Insert owns the key from here on and deletes it on failure, so there is no cleanup in this
    // function.
    int rc = Insert(count - 1, GetKeyCount(count - 1), key);
    if (rc != kIniOk) return fail(rc);
    ++line_count_;
  }
  // Under the alert rule a text without any section is an error; for the other rules it is a valid
  // empty document.
  return alerts && GetSectionCount() == 0 ? kIniNoSection : kIniOk;
}

// ---- writing ----------------------------------------------------------------

std::string IniDocument::SaveText() {
  // The canonical form: an empty line before every header, LF line ends. The
  // alert form: CR LF line ends, an empty line after every section.
  const bool alerts = rule_ == IniValueRule::kAlerts;
  const char* eol = alerts ? "\r\n" : "\n";
  std::string out;
  // Recounted to match the written text: one section with two keys gives 1 + 2 + 2 = 5.
  line_count_ = 1;
  for (size_t s = 0; s < sections_.GetCount(); ++s) {
    IniSection* sec = sections_.GetAt(s);
    if (!alerts) out += eol;
    out += "[" + sec->name + "]" + eol;
    // Two lines for each section, its header and its empty line, whichever side of the section the
    // rule puts that on.
    line_count_ += 2;
    for (size_t k = 0; k < sec->keys.GetCount(); ++k) {
      const IniKey& key = *sec->keys.GetAt(k);
      out += key.name + " = " + value_text(key, rule_) + eol;
      ++line_count_;
    }
    if (alerts) out += eol;
  }
  return out;
}

int IniDocument::Save(const std::string& path) {
  return write_file_atomic(path, SaveText()) ? kIniOk : kIniCannotCreate;
}

// ---- sections and keys ------------------------------------------------------

IniSection* IniDocument::Section(int index) {
  // Rejected before the cast, which would turn a negative index into a huge one.
  if (index < 0) return nullptr;
  return sections_.GetAt(static_cast<size_t>(index));
}

// Sets code in every case and tells a missing section from a missing key, so the typed getters can
// return it unchanged.
IniKey* IniDocument::Key(int section, int key, int& code) {
  IniSection* s = Section(section);
  if (!s) {
    code = kIniBadSection;
    return nullptr;
  }
  IniKey* k = key < 0 ? nullptr : s->keys.GetAt(static_cast<size_t>(key));
  code = k ? kIniOk : kIniNotFound;
  return k;
}

int IniDocument::GetKeyCount(int section) {
  IniSection* s = Section(section);
  // Zero also stands for a section that does not exist; the Add methods pass it on and leave the
  // error to Insert.
  return s ? static_cast<int>(s->keys.GetCount()) : 0;
}

// Returns the first match; later sections with an equal name can be reached only by index.
int IniDocument::FindSection(std::string_view name) {
  for (size_t i = 0; i < sections_.GetCount(); ++i) {
    if (iequals(sections_.GetAt(i)->name, name)) return static_cast<int>(i);
  }
  return -1;
}

int IniDocument::FindKey(int section, std::string_view name) {
  IniSection* s = Section(section);
  if (!s) return -1;
  for (size_t i = 0; i < s->keys.GetCount(); ++i) {
    if (iequals(s->keys.GetAt(i)->name, name)) return static_cast<int>(i);
  }
  return -1;
}

// Keys of the same name may differ in type: with a long x at 0 and a string x at 1, asking for the
// string finds 1, while the search by name alone finds 0.
int IniDocument::FindKey(int section, std::string_view name, IniKeyType type) {
  IniSection* s = Section(section);
  if (!s) return -1;
  for (size_t i = 0; i < s->keys.GetCount(); ++i) {
    const IniKey* k = s->keys.GetAt(i);
    if (k->type == type && iequals(k->name, name)) return static_cast<int>(i);
  }
  return -1;
}

IniKeyType IniDocument::GetKeyType(int section, int key) {
  int code;
  IniKey* k = Key(section, key, code);
  return k ? k->type : kIniNone;
}

// A line break in the name would split the header when written. Duplicate names are not refused.
int IniDocument::AddSection(std::string_view name) {
  if (name.empty() || ini_text::has_line_break(name)) return kIniMalformed;
  return AppendSection(name);
}

// Does not check the name; callers other than the loader go through AddSection.
int IniDocument::AppendSection(std::string_view name) {
  IniSection* s = new (std::nothrow) IniSection;
  if (!s) return kIniNoMemory;
  s->name = std::string(name);
  // The list has not taken the section when this fails, so it is still ours to delete.
  if (!sections_.AddTail(s)) {
    delete s;
    return kIniListFailure;
  }
  return kIniOk;
}

// Takes ownership of key whatever the outcome: it is either in the list or deleted on return, and
// the caller must not touch it after a failure.
int IniDocument::Insert(int section, int position, IniKey* key) {
  IniSection* s = Section(section);
  if (!s) {
    delete key;
    return kIniBadSection;
  }
  if (position < 0 || !s->keys.InsertAt(static_cast<size_t>(position), key)) {
    delete key;
    return kIniListFailure;
  }
  return kIniOk;
}

namespace {

IniKey* make_key(std::string_view name, IniKeyType type, std::array<uint32_t, 4> num,
                 std::string_view text = {}) {
  IniKey* k = new (std::nothrow) IniKey;
  if (!k) return nullptr;
  k->name = std::string(name);
  k->type = type;
  k->num = num;
  k->text = std::string(text);
  return k;
}

}  // namespace

// Returns from the enclosing method and uses its parameters name, section and position, so it must
// come last there. The name is checked before anything is allocated, so a bad name is reported
// ahead of a bad section or position.
#define VR_INI_INSERT(expr_type, nums, text)                              \
  if (!ini_text::key_name_writable(name)) return kIniMalformed;                          \
  IniKey* k = make_key(name, expr_type, nums, text);                     \
  if (!k) return kIniNoMemory;                                           \
  return Insert(section, position, k)

int IniDocument::InsertLong(int section, int position, std::string_view name, int32_t value) {
  // The extra parentheses keep the commas of the array type from splitting the macro's arguments.
  // The cast keeps the bits of a negative value, and GetLong and the writer cast them back.
  VR_INI_INSERT(kIniLong, (std::array<uint32_t, 4>{static_cast<uint32_t>(value), 0, 0, 0}), {});
}
int IniDocument::InsertULong(int section, int position, std::string_view name, uint32_t value) {
  VR_INI_INSERT(kIniULong, (std::array<uint32_t, 4>{value, 0, 0, 0}), {});
}
int IniDocument::InsertDate(int section, int position, std::string_view name, uint32_t month,
                            uint32_t day, uint32_t year) {
  // Stored in the order the writer prints them. The ranges are not checked, so a month of 13 is
  // kept and written as 13.
  VR_INI_INSERT(kIniDate, (std::array<uint32_t, 4>{month, day, year, 0}), {});
}
int IniDocument::InsertTime(int section, int position, std::string_view name, uint32_t hours,
                            uint32_t minutes, uint32_t seconds) {
  VR_INI_INSERT(kIniTime, (std::array<uint32_t, 4>{hours, minutes, seconds, 0}), {});
}
int IniDocument::InsertIp(int section, int position, std::string_view name, uint32_t a,
                          uint32_t b, uint32_t c, uint32_t d) {
  VR_INI_INSERT(kIniIp, (std::array<uint32_t, 4>{a, b, c, d}), {});
}
int IniDocument::InsertString(int section, int position, std::string_view name,
                              std::string_view value) {
  // The value is written on one line, so a break inside it would turn the rest into a line of its
  // own. Under the alert rule an empty value becomes a pair of quotes, which the loader accepts
  // where it would refuse nothing at all.
  if (ini_text::has_line_break(value)) return kIniMalformed;
  // The alert form writes a text as it stands: the quotes go into the text.
  std::string text = rule_ == IniValueRule::kAlerts && (value.empty() || value.front() != '"')
                         ? "\"" + std::string(value) + "\""
                         : std::string(value);
  VR_INI_INSERT(kIniString, (std::array<uint32_t, 4>{}), text);
}
int IniDocument::InsertHex(int section, int position, std::string_view name, uint32_t value) {
  VR_INI_INSERT(kIniHex, (std::array<uint32_t, 4>{value, 0, 0, 0}), {});
}
#undef VR_INI_INSERT

// Like the other Add methods, it inserts at the current key count, that is, at the end. For a bad
// section the count is 0 and Insert answers kIniBadSection.
int IniDocument::AddLong(int section, std::string_view name, int32_t value) {
  return InsertLong(section, GetKeyCount(section), name, value);
}
int IniDocument::AddULong(int section, std::string_view name, uint32_t value) {
  return InsertULong(section, GetKeyCount(section), name, value);
}
int IniDocument::AddDate(int section, std::string_view name, uint32_t month, uint32_t day,
                         uint32_t year) {
  return InsertDate(section, GetKeyCount(section), name, month, day, year);
}
int IniDocument::AddTime(int section, std::string_view name, uint32_t hours, uint32_t minutes,
                         uint32_t seconds) {
  return InsertTime(section, GetKeyCount(section), name, hours, minutes, seconds);
}
int IniDocument::AddIp(int section, std::string_view name, uint32_t a, uint32_t b, uint32_t c,
                       uint32_t d) {
  return InsertIp(section, GetKeyCount(section), name, a, b, c, d);
}
int IniDocument::AddString(int section, std::string_view name, std::string_view value) {
  return InsertString(section, GetKeyCount(section), name, value);
}
int IniDocument::AddHex(int section, std::string_view name, uint32_t value) {
  return InsertHex(section, GetKeyCount(section), name, value);
}

// ---- typed reads ------------------------------------------------------------

int IniDocument::GetLong(int section, int key, int32_t& out) {
  int code;
  IniKey* k = Key(section, key, code);
  if (!k) return code;
  // The type must match exactly and nothing is converted: a hex key is not readable as a long. As
  // in the other typed reads, out is left untouched on any error.
  if (k->type != kIniLong) return kIniWrongType;
  out = static_cast<int32_t>(k->num[0]);
  return kIniOk;
}

int IniDocument::GetULong(int section, int key, uint32_t& out) {
  int code;
  IniKey* k = Key(section, key, code);
  if (!k) return code;
  if (k->type != kIniULong) return kIniWrongType;
  out = k->num[0];
  return kIniOk;
}

int IniDocument::GetDate(int section, int key, uint32_t& month, uint32_t& day, uint32_t& year) {
  int code;
  IniKey* k = Key(section, key, code);
  if (!k) return code;
  if (k->type != kIniDate) return kIniWrongType;
  month = k->num[0];
  day = k->num[1];
  year = k->num[2];
  return kIniOk;
}

int IniDocument::GetTime(int section, int key, uint32_t& hours, uint32_t& minutes,
                         uint32_t& seconds) {
  int code;
  IniKey* k = Key(section, key, code);
  if (!k) return code;
  if (k->type != kIniTime) return kIniWrongType;
  hours = k->num[0];
  minutes = k->num[1];
  seconds = k->num[2];
  return kIniOk;
}

int IniDocument::GetIp(int section, int key, uint32_t& a, uint32_t& b, uint32_t& c,
                       uint32_t& d) {
  int code;
  IniKey* k = Key(section, key, code);
  if (!k) return code;
  if (k->type != kIniIp) return kIniWrongType;
  // The four parts come back in the order they are written, leftmost first.
  a = k->num[0];
  b = k->num[1];
  c = k->num[2];
  d = k->num[3];
  return kIniOk;
}

int IniDocument::GetString(int section, int key, std::string& out) {
  int code;
  IniKey* k = Key(section, key, code);
  if (!k) return code;
  if (k->type != kIniString) return kIniWrongType;
  // The text is returned as stored, so under the alert rule it can include the quotes; Unquote
  // removes them.
  out = k->text;
  return kIniOk;
}

int IniDocument::GetHex(int section, int key, uint32_t& out) {
  int code;
  IniKey* k = Key(section, key, code);
  if (!k) return code;
  if (k->type != kIniHex) return kIniWrongType;
  out = k->num[0];
  return kIniOk;
}

int IniDocument::GetValueText(int section, int key, std::string& out) {
  int code;
  IniKey* k = Key(section, key, code);
  if (!k) return code;
  // Works for any type and gives exactly what SaveText would put after the equals sign, quotes
  // included.
  out = value_text(*k, rule_);
  return kIniOk;
}

int IniDocument::GetSectionName(int section, std::string& out) {
  IniSection* s = Section(section);
  if (!s) return kIniBadSection;
  out = s->name;
  return kIniOk;
}

int IniDocument::GetKeyName(int section, int key, std::string& out) {
  int code;
  IniKey* k = Key(section, key, code);
  // A missing key is reported as kIniBadKey here, while the value getters return kIniNotFound for
  // the same case.
  if (!k) return code == kIniNotFound ? kIniBadKey : code;
  out = k->name;
  return kIniOk;
}

int IniDocument::RemoveSection(int section) {
  if (!Section(section)) return kIniBadSection;
  // Later sections move down by one, so indexes held by a caller no longer fit; fail removes from
  // the end for this reason without having to adjust any.
  return sections_.RemoveAt(static_cast<size_t>(section)) ? kIniOk : kIniNotFound;
}

int IniDocument::RemoveKey(int section, int key) {
  IniSection* s = Section(section);
  if (!s) return kIniBadSection;
  // Distinguishes a bad key from a bad section. The keys after the removed one move down by one.
  if (key < 0 || !s->keys.RemoveAt(static_cast<size_t>(key))) return kIniBadKey;
  return kIniOk;
}

std::string IniDocument::Unquote(std::string_view text) {
  // Only a leading quote starts the removal, so a text with just a closing quote comes back
  // unchanged.
  if (text.empty() || text.front() != '"') return std::string(text);
  text.remove_prefix(1);
  // The closing quote is optional: an opening quote followed by abc gives abc. The empty check
  // covers a text that is a single quote, which becomes empty.
  if (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return std::string(text);
}

}  // namespace vr
