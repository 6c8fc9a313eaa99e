// IniTreeDb: line list, section list and the lookups over them (see ini_tree.h).
//
// The lines are a std::list of strings so that iterators to header lines (the
// section list) stay valid while other lines are inserted or removed. Every
// lookup walks the lines of one section, from its header to the next header.
#include "common/ini/ini_tree.h"

#include <set>
#include <utility>

#include "common/base/file_util.h"
#include "common/ini/ini_text.h"

namespace vr {

using ini_text::iequals;

namespace {

// A lone CR does not count as an end. FromText cuts after LF, so a loaded text can lack an end on
// its last line alone.
bool has_line_end(const std::string& line) { return !line.empty() && line.back() == '\n'; }

// The result views a string literal, not the line, so it stays valid after the line is changed.
std::string_view own_line_end(const std::string& line) {
  if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0) return "\r\n";
  if (has_line_end(line)) return "\n";
  return "";
}

// Whether a text is enclosed in one pair of double quotes, which reading removes.
bool enclosed_in_quotes(std::string_view v) { return v.size() >= 2 && v.front() == '"' && v.back() == '"'; }

// A value written by SetValue, in double quotes whenever the text would not
// read back as itself without them: a blank or a tab (reading drops blanks
// outside quotes), an empty text ("k\t= " would normalise to "k=", too short to
// be a key line), a text that is itself enclosed in quotes (reading removes
// one pair), or one beginning with ';' (a comment) or '%' (a reference).
std::string quote_if_blank(std::string_view text) {
  // The empty test comes first because front() needs a character. A text of "x" with its quotes is
  // stored as ""x"", and reading takes off the outer pair, which gives back "x" with its quotes.
  const bool plain = !text.empty() && text.find_first_of(" \t") == std::string_view::npos &&
                     !enclosed_in_quotes(text) && text.front() != ';' && text.front() != '%';
  if (plain) return std::string(text);
  return "\"" + std::string(text) + "\"";
}

// The value of a key line as GetValue sees it ("" when the line does not split).
std::string raw_value(const std::string& line) {
  std::string k, v;
  if (IniTreeDb::SplitKeyValue(line, k, v) != 1) return {};
  return v;
}

// A key name that reads back as itself through the text rules.
bool key_name_ok(std::string_view key) {
  // Blanks are refused because lookups normalise the file side but not the caller's name: a line
  // written for "My Key" would be seen as "MyKey" and not be found again under the name it was
  // written with.
  if (key.empty() || ini_text::has_line_break(key)) return false;
  if (key.find_first_of("= \t\"") != std::string_view::npos) return false;
  return key.front() != '[' && key.front() != ';' && key.front() != '%';
}

// A ']' would end the name early, so "a]b" would read back as "a". Blanks are allowed here, since
// normalising keeps them after '['.
bool section_name_ok(std::string_view section) {
  return !section.empty() && !ini_text::has_line_break(section) &&
         section.find(']') == std::string_view::npos;
}

using VisitKey = std::pair<std::string, std::string>;

// Lower-casing both parts makes the cycle check agree with iequals: "%NET:Port" and "%net:port"
// count as one visit.
VisitKey visit_key(std::string_view section, std::string_view key) {
  return {ini_text::to_lower(section), ini_text::to_lower(key)};
}

}  // namespace

std::unique_ptr<IniTreeDb> IniTreeDb::Load(const std::string& path) {
  if (path.empty() || path.size() > kMaxPath) return nullptr;
  auto text = read_text_file(path);
  if (!text) return nullptr;
  return FromText(path, *text);
}

std::unique_ptr<IniTreeDb> IniTreeDb::FromText(const std::string& path, std::string_view text) {
  // The constructor is private, so std::make_unique could not call it.
  std::unique_ptr<IniTreeDb> db(new IniTreeDb());
  db->path_ = path;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    // The LF stays with its line. "a=1\r\nb=2" gives the lines "a=1\r\n" and "b=2"; a final LF
    // adds no empty line, and an empty text gives no lines at all.
    size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    db->lines_.emplace_back(text.substr(pos, end - pos));
    pos = end;
  }
  db->BuildSectionList();
  return db;
}

// Runs once per handle, after the lines are loaded. Later changes keep sections_ in step
// themselves, so code that adds or removes a header line must update both containers.
void IniTreeDb::BuildSectionList() {
  sections_.clear();
  std::string name;
  for (auto it = lines_.begin(); it != lines_.end(); ++it) {
    // A line such as "[abc" without ']' is no header, so it and the lines below it belong to the
    // section before it.
    if (GetSectionName(*it, name) == 1) sections_.push_back(it);
  }
}

int IniTreeDb::Save() const {
  // A handle emptied by deletions fails here before the file is touched, so the text on disk stays
  // as it was.
  if (lines_.empty()) return -1;
  return write_file_atomic(path_, Text()) ? 0 : -1;
}

std::string IniTreeDb::Text() const {
  std::string out;
  for (const auto& line : lines_) out += line;
  return out;
}

// Just the last line can lack an end, so the loop normally stops at the first line. The LF default
// serves an empty handle or a single line without an end.
std::string IniTreeDb::LineEnd() const {
  for (const auto& line : lines_) {
    if (has_line_end(line)) return std::string(own_line_end(line));
  }
  return "\n";
}

// Without this, a line put after an unfinished "[A]" would join it in Text() as "[A]k\t= v" and be
// read as part of the header line on the next load.
void IniTreeDb::CompleteLine(LineIt line) {
  if (!has_line_end(*line)) *line += LineEnd();
}

// ---- text rules -------------------------------------------------------------

std::string IniTreeDb::NormaliseLine(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  // Once set, the flag is not cleared by a closing quote or bracket: My Key = "a b" c becomes
  // MyKey="a b" c.
  bool keep_blanks = false;
  for (char c : line) {
    if (c == '\r' || c == '\n') continue;
    if (!keep_blanks && ini_text::is_blank(c)) continue;
    out += c;
    if (c == '"' || c == '[') keep_blanks = true;
  }
  // Testing the result instead of the raw line also catches a ';' that stands after leading
  // blanks.
  if (!out.empty() && out.front() == ';') out.clear();
  return out;
}

std::string IniTreeDb::Trim(std::string_view text) {
  while (!text.empty() && ini_text::is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && (ini_text::is_blank(text.back()) || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  // The one character left still counts towards the length test in SplitKeyValue, so "k=;x" splits
  // into "k" and ";".
  if (!text.empty() && text.front() == ';') return ";";
  return std::string(text);
}

int IniTreeDb::GetSectionName(std::string_view line, std::string& name) {
  std::string n = NormaliseLine(line);
  if (n.empty() || n.front() != '[') return 0;
  // The search stops at the first ']', so text after it is ignored: "[A] ; note" has the name "A".
  // "[]" is a header with an empty name. On failure the caller's name is left alone.
  size_t close = n.find(']', 1);
  if (close == std::string::npos) return 0;
  name = n.substr(1, close - 1);
  return 1;
}

int IniTreeDb::GetKeyName(std::string_view line, std::string& key) {
  std::string n = NormaliseLine(line);
  size_t eq = n.find('=');
  // "k=" normalises to two characters and is no key line, while "=ab" passes with an empty key
  // name.
  if (n.size() < 3 || eq == std::string::npos) return 0;
  // Trimming still matters after normalising, because a '"' or '[' before the '=' keeps the blanks
  // that follow it.
  key = std::string(ini_text::trim_blanks(std::string_view(n).substr(0, eq)));
  return 1;
}

int IniTreeDb::SplitKeyValue(std::string_view line, std::string& key, std::string& value) {
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return 0;
  // This works on the raw line, so blanks inside the key stay: "My Key = v" gives "My Key" here
  // but "MyKey" from GetKeyName. Lookups therefore match names with GetKeyName and take just the
  // value from here.
  std::string k = Trim(line.substr(0, eq));
  std::string v = Trim(line.substr(eq + 1));
  if (k.size() + 1 + v.size() < 3) return 0;
  key = std::move(k);
  value = std::move(v);
  return 1;
}

int IniTreeDb::IsReference(std::string_view value, std::string& section, std::string& key) {
  std::string n = NormaliseLine(value);
  // A value in quotes begins with '"' and so is plain text even when '%' follows. This is what
  // lets SetValue store a text beginning with '%'.
  if (n.empty() || n.front() != '%') return 0;
  size_t colon = n.find(':', 1);
  if (colon == std::string::npos) return 0;
  // For "%Net:Port" the colon is at 4, which gives "Net" and "Port". Later colons stay in the key,
  // and either part may come out empty, which callers must check.
  section = n.substr(1, colon - 1);
  key = n.substr(colon + 1);
  return 1;
}

// ---- lookups ----------------------------------------------------------------

int IniTreeDb::FindSection(std::string_view section) const {
  std::string name;
  for (size_t i = 0; i < sections_.size(); ++i) {
    // The first match wins, so a repeated section of the same name stays hidden from lookups until
    // the earlier one is deleted.
    if (GetSectionName(*sections_[i], name) == 1 && iequals(name, section)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

IniTreeDb::LineIt IniTreeDb::SectionEnd(size_t index) const {
  // The next header serves as the exclusive end of the section. lines_ is mutable so that this
  // const method can return a non-const iterator.
  return index + 1 < sections_.size() ? sections_[index + 1] : lines_.end();
}

// The walk starts after the header and stops before the next one, so a header such as "[a=b]" is
// not taken for a key line. Callers detect a miss by comparing the result with SectionEnd of the
// same index.
IniTreeDb::LineIt IniTreeDb::FindKeyLine(size_t index, std::string_view key) const {
  LineIt end = SectionEnd(index);
  std::string name;
  for (LineIt it = std::next(sections_[index]); it != end; ++it) {
    if (GetKeyName(*it, name) == 1 && iequals(name, key)) return it;
  }
  return end;
}

int IniTreeDb::Resolve(std::string section, std::string key, LineIt& line) const {
  std::set<VisitKey> visited;
  // Entering the starting key first lets a key that refers to itself be refused at the first hop.
  visited.insert(visit_key(section, key));
  for (;;) {
    int index = FindSection(section);
    // A reference to a section that does not exist also ends here, so -1 need not mean that the
    // caller's own section is missing.
    if (index < 0) return -1;
    LineIt it = FindKeyLine(static_cast<size_t>(index), key);
    if (it == SectionEnd(static_cast<size_t>(index))) return -2;
    std::string rs, rk;
    if (IsReference(raw_value(*it), rs, rk) != 1) {
      line = it;
      return 1;
    }
    if (rs.empty() || rk.empty()) return -2;
    // With A:x = %B:y and B:y = %A:x, the set holds (a,x) and (b,y) when (a,x) comes up again; the
    // insert fails and the loop ends with -3.
    if (!visited.insert(visit_key(rs, rk)).second) return -3;
    section = std::move(rs);
    key = std::move(rk);
  }
}

bool IniTreeDb::HasSection(std::string_view section) const { return FindSection(section) >= 0; }

int IniTreeDb::GetValue(std::string_view section, std::string_view key, std::string& out) const {
  LineIt line;
  int rc = Resolve(std::string(section), std::string(key), line);
  if (rc != 1) return rc;
  std::string v = raw_value(*line);
  // Only a whole enclosing pair: "\"Name\" <address>" is a value of its own.
  if (enclosed_in_quotes(v)) v = v.substr(1, v.size() - 2);
  out = std::move(v);
  return 1;
}

// The text is passed on as raw_value gives it, enclosing quotes included, unlike the string form
// of GetValue.
int IniTreeDb::ReadNumber(std::string_view section, std::string_view key,
                          std::string& text) const {
  LineIt line;
  int rc = Resolve(std::string(section), std::string(key), line);
  if (rc == 1) text = raw_value(*line);
  return rc;
}

int IniTreeDb::GetValue(std::string_view section, std::string_view key, int32_t& out,
                        std::string_view format) const {
  std::string text;
  int rc = ReadNumber(section, key, text);
  if (rc != 1) return rc;
  // scan_int returns a bit pattern, so FFFFFFFF read with "%x" arrives as -1.
  if (auto v = ini_text::scan_int(text, format)) out = static_cast<int32_t>(*v);
  return 1;
}

int IniTreeDb::GetValue(std::string_view section, std::string_view key, uint32_t& out,
                        std::string_view format) const {
  std::string text;
  int rc = ReadNumber(section, key, text);
  if (rc != 1) return rc;
  if (auto v = ini_text::scan_int(text, format)) out = *v;
  return 1;
}

int IniTreeDb::GetValue(std::string_view section, std::string_view key, float& out,
                        std::string_view format) const {
  std::string text;
  int rc = ReadNumber(section, key, text);
  if (rc != 1) return rc;
  if (auto v = ini_text::scan_float(text)) out = *v;
  return 1;
}

int IniTreeDb::GetValueByPartialKey(std::string_view section, std::string_view text,
                                    std::string& out, std::string* key_name) const {
  int index = FindSection(section);
  if (index < 0) return -1;
  std::string wanted = ini_text::to_lower(text);
  LineIt end = SectionEnd(static_cast<size_t>(index));
  std::string name;
  for (LineIt it = std::next(sections_[static_cast<size_t>(index)]); it != end; ++it) {
    if (GetKeyName(*it, name) != 1) continue;
    // An empty search text is found in any name and so selects the first key line.
    if (ini_text::to_lower(name).find(wanted) == std::string::npos) continue;
    // The name is stored before the value is read, so it is set even when a bad reference makes
    // the call return an error. The second lookup by this name lands on the same line, since an
    // earlier line of that name would have matched already.
    if (key_name) *key_name = name;
    // The key itself decides from here on, references included.
    return GetValue(section, name, out);
  }
  return -2;
}

// ---- changes ----------------------------------------------------------------

int IniTreeDb::SetRaw(std::string_view section_in, std::string_view key_in,
                      const std::string& value) {
  // Checked before any change, so -4 leaves the lines as they were. A line feed in the value would
  // turn into a second line on the next load.
  if (!section_name_ok(section_in) || !key_name_ok(key_in) || ini_text::has_line_break(value)) {
    return -4;
  }
  std::string section(section_in);
  std::string key(key_in);
  std::set<VisitKey> visited;
  visited.insert(visit_key(section, key));
  for (;;) {
    int index = FindSection(section);
    const std::string le = LineEnd();
    // Built anew on each pass because following a reference changes the key.
    const std::string key_line = key + "\t= " + value;
    // This also applies after a reference: writing through an alias whose target section is
    // missing creates that section and puts the key there.
    if (index < 0) {
      if (!lines_.empty()) CompleteLine(std::prev(lines_.end()));
      lines_.push_back(le);
      LineIt header = lines_.insert(lines_.end(), "[" + section + "]" + le);
      // The header went in at the end of the file, so appending its iterator keeps sections_ in
      // file order, on which SectionEnd depends.
      sections_.push_back(header);
      lines_.insert(lines_.end(), key_line + le);
      return 1;
    }
    LineIt header = sections_[static_cast<size_t>(index)];
    LineIt it = FindKeyLine(static_cast<size_t>(index), key);
    if (it == SectionEnd(static_cast<size_t>(index))) {
      // The header may be the last line of the file and have no line end yet.
      CompleteLine(header);
      lines_.insert(std::next(header), key_line + le);
      return 1;
    }
    std::string rs, rk;
    if (IsReference(raw_value(*it), rs, rk) == 1) {
      // The check at the top covered the caller's names alone; names taken from a reference must
      // pass the same rules, and empty ones fail here.
      if (!section_name_ok(rs) || !key_name_ok(rk)) return -2;
      if (!visited.insert(visit_key(rs, rk)).second) return -3;
      section = std::move(rs);
      key = std::move(rk);
      continue;
    }
    // Copied before the line is overwritten, so a last line without an end stays without one. The
    // rest is rebuilt, with the name as the caller or the reference spelled it: writing 2 to
    // "mykey" turns "MyKey=1\r\n" into "mykey\t= 2\r\n".
    std::string ending(own_line_end(*it));
    *it = key_line + ending;
    return 1;
  }
}

int IniTreeDb::SetValue(std::string_view section, std::string_view key, std::string_view text) {
  // SetRaw adds no quotes itself, so they must be decided here. As a text beginning with '%' gets
  // them, this call cannot create a reference.
  return SetRaw(section, key, quote_if_blank(text));
}

int IniTreeDb::AddNewKeys(std::string_view section,
                          const std::vector<std::pair<std::string, std::string>>& keys) {
  if (!section_name_ok(section)) return -4;
  // The whole list is checked before the first insertion, so a bad entry cannot leave the section
  // half written.
  for (const auto& [key, text] : keys) {
    if (!key_name_ok(key) || ini_text::has_line_break(text)) return -4;
  }
  // An empty list succeeds without adding a missing section.
  if (keys.empty()) return 1;
  const std::string le = LineEnd();
  LineIt at;
  const int index = FindSection(section);
  if (index < 0) {
    if (!lines_.empty()) CompleteLine(std::prev(lines_.end()));
    lines_.push_back(le);
    sections_.push_back(lines_.insert(lines_.end(), "[" + std::string(section) + "]" + le));
    at = lines_.end();
  } else {
    LineIt header = sections_[static_cast<size_t>(index)];
    CompleteLine(header);
    at = std::next(header);
  }
  // Each insertion goes in front of the same fixed position, so keys a and b come out as a, then
  // b. List insertion leaves that iterator valid.
  for (const auto& [key, text] : keys) lines_.insert(at, key + "\t= " + quote_if_blank(text) + le);
  return 1;
}

int IniTreeDb::SetValue(std::string_view section, std::string_view key, int32_t value,
                        std::string_view format) {
  // The cast keeps the bits: -1 is passed as 4294967295 and "%d" prints it as -1. A format that is
  // refused falls back to plain decimal.
  auto s = ini_text::format_int(format, static_cast<uint32_t>(value));
  if (!s) s = ini_text::format_int("%d", static_cast<uint32_t>(value));
  return SetRaw(section, key, quote_if_blank(*s));
}

int IniTreeDb::SetValue(std::string_view section, std::string_view key, uint32_t value,
                        std::string_view format) {
  auto s = ini_text::format_int(format, value);
  if (!s) s = ini_text::format_int("%u", value);
  return SetRaw(section, key, quote_if_blank(*s));
}

int IniTreeDb::SetValue(std::string_view section, std::string_view key, float value,
                        std::string_view format) {
  auto s = ini_text::format_double(format, static_cast<double>(value));
  if (!s) s = ini_text::format_double("%f", static_cast<double>(value));
  return SetRaw(section, key, quote_if_blank(*s));
}

int IniTreeDb::SetValue(std::string_view section, std::string_view key, char value,
                        std::string_view format) {
  // A CR, LF or NUL character is still refused by SetRaw with -4.
  auto s = ini_text::format_char(format, value);
  if (!s) s = std::string(1, value);
  return SetRaw(section, key, quote_if_blank(*s));
}

// References are not followed: deleting an alias removes its own line and leaves the target key in
// place.
int IniTreeDb::DeleteKey(std::string_view section, std::string_view key) {
  int index = FindSection(section);
  if (index < 0) return -1;
  LineIt it = FindKeyLine(static_cast<size_t>(index), key);
  if (it == SectionEnd(static_cast<size_t>(index))) return -2;
  lines_.erase(it);
  return 1;
}

int IniTreeDb::DeleteSection(std::string_view section) {
  int index = FindSection(section);
  if (index < 0) return -1;
  size_t i = static_cast<size_t>(index);
  // The lines go first, while sections_ still gives both ends of the range. Afterwards the entry's
  // iterator is dangling and must be dropped. A blank line above the header belongs to the section
  // before it and stays.
  lines_.erase(sections_[i], SectionEnd(i));
  sections_.erase(sections_.begin() + index);
  return 1;
}

int IniTreeDb::FindKeyByValue(std::string_view section, std::string_view value,
                              std::string* key_name) const {
  int index = FindSection(section);
  if (index < 0) return 0;
  LineIt end = SectionEnd(static_cast<size_t>(index));
  std::string name;
  for (LineIt it = std::next(sections_[static_cast<size_t>(index)]); it != end; ++it) {
    if (GetKeyName(*it, name) != 1) continue;
    // References are not followed here, so an alias matches by its own "%Section:Key" text.
    std::string v = raw_value(*it);
    bool match = iequals(v, value);
    if (!match && enclosed_in_quotes(v)) {
      match = iequals(std::string_view(v).substr(1, v.size() - 2), value);
    }
    if (match) {
      if (key_name) *key_name = name;
      return 1;
    }
  }
  return 0;
}

// ---- walking ----------------------------------------------------------------

std::vector<std::string> IniTreeDb::SectionNames() const {
  std::vector<std::string> names;
  std::string name;
  for (const auto& it : sections_) {
    if (GetSectionName(*it, name) == 1) names.push_back(name);
  }
  return names;
}

// Repeated keys are each listed, and references appear as text. The entries are copies, so the
// handle may be changed while a caller walks them.
std::vector<IniTreeDb::KeyLine> IniTreeDb::SectionKeys(std::string_view section) const {
  std::vector<KeyLine> keys;
  int index = FindSection(section);
  if (index < 0) return keys;
  LineIt end = SectionEnd(static_cast<size_t>(index));
  std::string name;
  for (LineIt it = std::next(sections_[static_cast<size_t>(index)]); it != end; ++it) {
    if (GetKeyName(*it, name) == 1) keys.push_back({name, raw_value(*it)});
  }
  return keys;
}

}  // namespace vr
