// IniTreeDb: the line-preserving ini text library of the whole system.
//
// A file is held as the list of its lines, each exactly as read (line end
// included), plus the positions of the section header lines. Reads look keys up
// through the text rules below; writes replace or insert single lines. Every line
// that is not touched (comments, blank lines, order, unknown keys, LF or CR LF
// line ends) is written back byte for byte, so a file that is loaded and saved
// without a change is unchanged on disk. Lines are whole lines of any length.
//
// Text rules (each lookup goes through them):
//  - Normalising a line: CR and LF are dropped; blanks and tabs are dropped until
//    the first '"' or '[' has been copied and kept after it; a result beginning
//    with ';' is empty (a comment). So "[My Section]" has the name "My Section",
//    while the key line "My Key = v" has the key name "MyKey".
//  - Section header: a normalised line that begins with '[' and holds ']' after it;
//    the name lies between '[' and the first ']'.
//  - Key line: a normalised line of 3 or more characters that holds '='; the key
//    name is the normalised text before the first '='.
//  - Value: the raw line split at its first '=', the part after it trimmed of
//    blanks, tabs, CR and LF (inner blanks kept; a value beginning with ';' reads
//    as ";").
//  - Reference: a value whose normalised form is "%Section:Key" makes the key an
//    alias of that key: reads and writes go there. A reference to itself, or a
//    chain of references that comes back to a key already visited, is refused (-3).
//  - Section and key names compare without regard to ASCII case (the file side in
//    its normalised form, the caller's name as given).
//  - With several key lines of the same name in a section, get, set and delete all
//    act on the first.
//  - New lines use the file's own line end (that of its first line; LF for a file
//    without one). A new key line "%s\t= %s" goes directly under its section
//    header; a missing section is appended at the end as a blank line and
//    "[%s]". A text value is written in double quotes when it would not read
//    back as itself without them (a blank or a tab, empty, enclosed in quotes
//    itself, or beginning with ';' or '%'), so every text round-trips byte for
//    byte; reading removes one enclosing pair of quotes, and only a whole pair.
//
// A handle has no lock: load, change and save it within one thread; different
// threads working on one file serialise with their own mutex.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vr {

class IniTreeDb {
 public:
  // One key line of a section, for callers that walk a file.
  struct KeyLine {
    std::string key;        // key name in its normalised form
    std::string raw_value;  // trimmed value text, enclosing double quotes kept
  };

  // Maximum path length kept in a handle (the path buffer holds 520 characters).
  static constexpr size_t kMaxPath = 519;

  // Reads the file into a new handle; null when it cannot be opened or read, or
  // the path is longer than kMaxPath.
  [[nodiscard]] static std::unique_ptr<IniTreeDb> Load(const std::string& path);
  // A handle for `path` holding `text` as its lines (nothing is read); used to
  // start a new file and to parse text that did not come from a file.
  [[nodiscard]] static std::unique_ptr<IniTreeDb> FromText(const std::string& path,
                                                           std::string_view text);

  // Writes every line back to the handle's path, atomically. 0 written; -1 when
  // the handle holds no lines or the file cannot be written.
  [[nodiscard]] int Save() const;
  // The whole text as Save would write it.
  [[nodiscard]] std::string Text() const;
  const std::string& Path() const { return path_; }

  // Reads a value as text (one enclosing pair of double quotes removed).
  // 1 found; -1 no such section; -2 no such key or a broken reference; -3 a
  // reference to itself or a reference cycle. `out` is untouched unless 1.
  [[nodiscard]] int GetValue(std::string_view section, std::string_view key,
                             std::string& out) const;
  // Reads a value with a scanf-style format of one conversion ("%d", "%u", "%x",
  // "%08X", "%i", "%ld", "%c", ...). Results as above; when the text does not scan
  // the result is still 1 and `out` keeps its preset value.
  [[nodiscard]] int GetValue(std::string_view section, std::string_view key, int32_t& out,
                             std::string_view format = "%d") const;
  [[nodiscard]] int GetValue(std::string_view section, std::string_view key, uint32_t& out,
                             std::string_view format = "%u") const;
  [[nodiscard]] int GetValue(std::string_view section, std::string_view key, float& out,
                             std::string_view format = "%f") const;
  // As GetValue for the first key whose lower-cased name contains the lower-cased
  // `text`; the key's full name goes to `key_name` when given.
  [[nodiscard]] int GetValueByPartialKey(std::string_view section, std::string_view text,
                                         std::string& out,
                                         std::string* key_name = nullptr) const;

  // Writes a text value (quoted when it needs it, above). 1 written; -1 the
  // section cannot be added; -2 a broken reference; -3 a reference cycle; -4 a
  // section name, key name or value that cannot be stored on one line (CR, LF,
  // '=' in a key name, ']' in a section name, or an empty name).
  [[nodiscard]] int SetValue(std::string_view section, std::string_view key,
                             std::string_view text);
  // Writes a number with a printf-style format of one conversion ("%d", "%u",
  // "%08X", "%x", "%ld", ...): the value is passed as a 32-bit number.
  [[nodiscard]] int SetValue(std::string_view section, std::string_view key, int32_t value,
                             std::string_view format = "%d");
  [[nodiscard]] int SetValue(std::string_view section, std::string_view key, uint32_t value,
                             std::string_view format = "%u");
  // "%f"-style formats; the value is passed as a double.
  [[nodiscard]] int SetValue(std::string_view section, std::string_view key, float value,
                             std::string_view format = "%f");
  // "%c": one character.
  [[nodiscard]] int SetValue(std::string_view section, std::string_view key, char value,
                             std::string_view format = "%c");

  // Writes text values of keys the section does not hold yet, in one step, for a
  // writer that builds a section whole (a key-by-key SetValue scans the section
  // for every key). The lines come out as SetValue of each, last to first, would
  // put them: directly under the header, in the given order; a missing section is
  // appended. Existing keys are not looked for. 1 written; -4 as SetValue (then
  // nothing is written).
  [[nodiscard]] int AddNewKeys(std::string_view section,
                               const std::vector<std::pair<std::string, std::string>>& keys);

  // 1 removed; -1 no such section; -2 no such key.
  [[nodiscard]] int DeleteKey(std::string_view section, std::string_view key);
  // Removes the header and every line up to the next header. 1 removed; -1 none.
  [[nodiscard]] int DeleteSection(std::string_view section);
  // 1 when a key of the section has the value `value` (case-insensitive, with or
  // without enclosing double quotes); its name goes to `key_name` when given.
  [[nodiscard]] int FindKeyByValue(std::string_view section, std::string_view value,
                                   std::string* key_name = nullptr) const;

  // Walking a file: section names in file order (duplicates included), and the key
  // lines of the first section of a name in order (empty when there is none).
  std::vector<std::string> SectionNames() const;
  std::vector<KeyLine> SectionKeys(std::string_view section) const;
  bool HasSection(std::string_view section) const;

  // Text functions of the rules above, for callers that read lines themselves.
  static std::string NormaliseLine(std::string_view line);
  // 1 and the name when `line` is a section header, else 0.
  static int GetSectionName(std::string_view line, std::string& name);
  // 1 and the (trimmed) key name when `line` is a key line, else 0.
  static int GetKeyName(std::string_view line, std::string& key);
  // 1 with the trimmed key and value when the line splits at its first '=', else 0.
  static int SplitKeyValue(std::string_view line, std::string& key, std::string& value);
  // 1 with section and key when `value` is a reference "%Section:Key", else 0.
  static int IsReference(std::string_view value, std::string& section, std::string& key);
  // Leading blanks/tabs and trailing blanks/tabs/CR/LF dropped; a result that
  // begins with ';' is cut to ";".
  static std::string Trim(std::string_view text);

  IniTreeDb(const IniTreeDb&) = delete;
  IniTreeDb& operator=(const IniTreeDb&) = delete;
  ~IniTreeDb() = default;

 private:
  using LineIt = std::list<std::string>::iterator;

  IniTreeDb() = default;
  void BuildSectionList();
  // Index into sections_ of the first header of that name, or -1.
  int FindSection(std::string_view section) const;
  // The line after the last line of section `index`.
  LineIt SectionEnd(size_t index) const;
  // First key line of that name in section `index`, or SectionEnd.
  LineIt FindKeyLine(size_t index, std::string_view key) const;
  // Follows references from (section, key); on 1 `line` is the key line that
  // holds the value itself.
  int Resolve(std::string section, std::string key, LineIt& line) const;
  int SetRaw(std::string_view section, std::string_view key, const std::string& value);
  int ReadNumber(std::string_view section, std::string_view key, std::string& text) const;
  // Gives a line its line end when it has none (before a line is put after it).
  void CompleteLine(LineIt line);
  std::string LineEnd() const;

  std::string path_;
  mutable std::list<std::string> lines_;  // each line with its own line end
  std::vector<LineIt> sections_;          // header lines in file order
};

}  // namespace vr
