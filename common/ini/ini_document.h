// IniDocument: the typed ini text of task results (.rsp), reports (.rep), report
// templates and alert files.
//
// A document is an ordered list of sections, each an ordered list of keys whose
// values carry a type. Load parses the text into typed values (comments are not
// kept); Save writes the form of the document's value rule. The text syntax and
// the value rules are described in docs/protocol.md, section 7.
//
// Three value rules exist, selected by IniLoadOptions::rule, in one loader:
//  - kServices: hexadecimal when prefixed "0x", exactly 8 characters long or
//    holding a letter A-F (so an 8-digit decimal text such as 20070915 reads as
//    hexadecimal: stored files rely on that); then a decimal long with an optional
//    leading '-'; then date, time, IPv4; else a string. A two-digit year gets 2000.
//  - kConsole: hexadecimal only with "0x"; a long is whatever "%ld" reads from the
//    value's start ("12abc" reads 12); two-digit years are kept; an empty value is
//    a malformed line; progress is reported every 100 lines with a pause.
//  - kAlerts (alert files, and the alert code's reads of the server settings):
//    exactly 8 hex digits is a hex key, digits only an unsigned long, digits
//    joined by '.', '/' or ':' an address, date or time (no range checks); else a
//    string kept as it stood, enclosing quotes included. Lines are trimmed of
//    every control byte; a header is any line enclosed in brackets; an empty value
//    is malformed; a text without a section fails; a failed load keeps the
//    sections finished before the failing line. Save writes CR LF lines, each
//    section followed by one empty line, strings as they stood.
// Every number is a 32-bit field. Sections and keys are addressed by 0-based
// index; names are looked up without regard to case, first match.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/ini/ptr_list.h"

namespace vr {

enum IniKeyType : int {
  kIniNone = 0,  // out of range
  kIniLong = 1,
  kIniULong = 2,
  kIniDate = 3,  // month, day, year
  kIniTime = 4,  // hours, minutes, seconds
  kIniIp = 5,    // four parts, first part of the dotted form first
  kIniString = 6,
  kIniHex = 7,   // alert rule only: 8 hexadecimal digits, written "%08X"
};

// Result codes.
enum IniDocResult : int {
  kIniOk = 0,
  kIniCannotOpen = 1,
  kIniReadError = 2,
  kIniMalformed = 3,     // a malformed line; also a name or text that cannot be written
  kIniNoMemory = 4,
  kIniBadSection = 5,
  kIniBadKey = 6,
  kIniNotFound = 7,
  kIniListFailure = 8,
  kIniCannotCreate = 9,
  kIniNoSection = 10,    // alert rule: the text holds no section
  kIniWrongType = 11,
};

struct IniKey {
  std::string name;
  IniKeyType type = kIniNone;
  std::array<uint32_t, 4> num{};  // long (as its bits), ulong, date, time or IPv4 parts
  std::string text;               // string value
};

struct IniSection {
  std::string name;
  PtrList<IniKey> keys;
};

enum class IniValueRule { kServices, kConsole, kAlerts };

// Progress of a console load: (cookie, file size in bytes, read position in bytes).
using IniProgressFn = std::function<void(void* cookie, uint64_t file_size, uint64_t position)>;

struct IniLoadOptions {
  IniValueRule rule = IniValueRule::kServices;
  // Called before every 100th line (after the pause), when set.
  IniProgressFn progress;
  void* cookie = nullptr;
  // Pause before every 100th line in milliseconds; 0 none.
  uint32_t pause_ms = 0;

  // Options of that rule and nothing else.
  static IniLoadOptions ForRule(IniValueRule rule) {
    IniLoadOptions o;
    o.rule = rule;
    return o;
  }
};

class IniDocument {
 public:
  IniDocument() = default;
  IniDocument(const IniDocument&) = delete;
  IniDocument& operator=(const IniDocument&) = delete;
  virtual ~IniDocument() = default;

  // Loads `path`, replacing the document; the document takes the options' rule.
  // With a stop section, loading ends (0) at the first header after that
  // section, which is loaded whole. 0 loaded; 1 cannot open; 2 read error;
  // 3 malformed line; 10 no section (alert rule); else the failed add's code.
  // A document that fails to load is left empty, under the alert rule with the
  // sections finished before the failing line.
  [[nodiscard]] int Load(const std::string& path, const char* stop_section = nullptr,
                         const IniLoadOptions& options = {});
  // The console's form: the console value rule with progress every 100 lines.
  [[nodiscard]] int Load(const std::string& path, const char* stop_section,
                         IniProgressFn progress, void* cookie, uint32_t pause_ms);
  // Parses `text` as a file's content (the progress position is the offset).
  [[nodiscard]] int LoadText(std::string_view text, const char* stop_section = nullptr,
                             const IniLoadOptions& options = {});

  // Writes the form of the document's rule atomically. 0 written; 9 cannot create.
  [[nodiscard]] int Save(const std::string& path);
  // The text as Save writes it (also counts the lines).
  std::string SaveText();

  // The rule of the last load, or the one set for a document built from scratch:
  // it decides the written form and how AddString and GetString treat quotes.
  IniValueRule GetRule() const { return rule_; }
  void SetRule(IniValueRule rule) { rule_ = rule; }

  // The line counter: the number of the line being read or written, from 1.
  int GetLineCount() const { return line_count_; }
  int GetSectionCount() const { return static_cast<int>(sections_.GetCount()); }
  // 0 for a bad index.
  int GetKeyCount(int section);
  int FindSection(std::string_view name);
  int FindKey(int section, std::string_view name);
  // The first key of that name and type, or -1.
  int FindKey(int section, std::string_view name, IniKeyType type);
  IniKeyType GetKeyType(int section, int key);

  // 0; 3 empty name or a line end in it; 4 no memory; 8 list failure.
  [[nodiscard]] int AddSection(std::string_view name);
  // 0; 3 a name (empty, '=' or line end) or text that cannot be written; 4; 5 bad
  // section index; 8.
  [[nodiscard]] int AddLong(int section, std::string_view name, int32_t value);
  [[nodiscard]] int AddULong(int section, std::string_view name, uint32_t value);
  [[nodiscard]] int AddDate(int section, std::string_view name, uint32_t month, uint32_t day,
                            uint32_t year);
  [[nodiscard]] int AddTime(int section, std::string_view name, uint32_t hours,
                            uint32_t minutes, uint32_t seconds);
  [[nodiscard]] int AddIp(int section, std::string_view name, uint32_t a, uint32_t b, uint32_t c,
                          uint32_t d);
  // Under the alert rule the text is enclosed in double quotes unless it already
  // begins with one.
  [[nodiscard]] int AddString(int section, std::string_view name, std::string_view value);
  [[nodiscard]] int AddHex(int section, std::string_view name, uint32_t value);
  // As the adds; the key goes before `position` (position == count appends; a
  // larger one gives 8).
  [[nodiscard]] int InsertLong(int section, int position, std::string_view name, int32_t value);
  [[nodiscard]] int InsertULong(int section, int position, std::string_view name,
                                uint32_t value);
  [[nodiscard]] int InsertDate(int section, int position, std::string_view name,
                               uint32_t month, uint32_t day, uint32_t year);
  [[nodiscard]] int InsertTime(int section, int position, std::string_view name,
                               uint32_t hours, uint32_t minutes, uint32_t seconds);
  [[nodiscard]] int InsertIp(int section, int position, std::string_view name, uint32_t a,
                             uint32_t b, uint32_t c, uint32_t d);
  [[nodiscard]] int InsertString(int section, int position, std::string_view name,
                                 std::string_view value);
  [[nodiscard]] int InsertHex(int section, int position, std::string_view name, uint32_t value);

  // 0; 5 bad section index; 7 bad key index; 11 the key has another type (the
  // output is then unchanged).
  [[nodiscard]] int GetLong(int section, int key, int32_t& out);
  [[nodiscard]] int GetULong(int section, int key, uint32_t& out);
  [[nodiscard]] int GetDate(int section, int key, uint32_t& month, uint32_t& day,
                            uint32_t& year);
  [[nodiscard]] int GetTime(int section, int key, uint32_t& hours, uint32_t& minutes,
                            uint32_t& seconds);
  [[nodiscard]] int GetIp(int section, int key, uint32_t& a, uint32_t& b, uint32_t& c,
                          uint32_t& d);
  // Under the alert rule the text as it stood, enclosing quotes included.
  [[nodiscard]] int GetString(int section, int key, std::string& out);
  [[nodiscard]] int GetHex(int section, int key, uint32_t& out);
  // 0 with the value as Save writes it, whatever its type; 5; 7.
  [[nodiscard]] int GetValueText(int section, int key, std::string& out);
  // 0; 5 bad section index.
  [[nodiscard]] int GetSectionName(int section, std::string& out);
  // 0; 5 bad section index; 6 bad key index.
  [[nodiscard]] int GetKeyName(int section, int key, std::string& out);

  // 0; 5 bad section index. The section's keys and values are freed.
  [[nodiscard]] int RemoveSection(int section);
  // 0; 5 bad section index; 6 bad key index.
  [[nodiscard]] int RemoveKey(int section, int key);
  void RemoveAllSections() { sections_.RemoveAll(); }

  // An alert-rule text without its enclosing double quotes: the leading one and,
  // when present, the trailing one; unchanged when it does not begin with one.
  static std::string Unquote(std::string_view text);

 private:
  IniSection* Section(int index);
  IniKey* Key(int section, int key, int& code);
  int Insert(int section, int position, IniKey* key);
  int AppendSection(std::string_view name);

  PtrList<IniSection> sections_;
  int line_count_ = 0;
  IniValueRule rule_ = IniValueRule::kServices;
};

}  // namespace vr
