// TypedConfigFile: reader and writer of ini-style files whose values are typed by
// their look (decimal number, 8-digit hexadecimal number, time, date, IPv4
// address, text): alert files and task-result files.
//
// The file is read section by section; sections and keys are kept in plain
// arrays in file order, comments are not kept. Written lines end in CR LF and
// every section is followed by one empty line. Read lines may end in LF or CR LF.
// A date is kept as written (month/day/year text is stored as day, month, year
// and written back as it stood). The text format is described in
// docs/protocol.md, section 7.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vr {

enum TypedConfigValueType : uint32_t {
  kTcULong = 1,
  kTcTime = 2,    // hours, minutes, seconds
  kTcDate = 3,    // (second number of the text, first number, year): day, month, year
  kTcIp = 4,      // four parts, first part of the dotted form first
  kTcString = 5,  // the text as it stood, enclosing double quotes included
  kTcEmpty = 6,   // a freed key
  kTcHex = 7,
};

// Result codes.
enum TypedConfigResult : int {
  kTcOk = 0,
  kTcMalformed = 1,  // a malformed line; also a name or text that cannot be written
  kTcNoMemory = 2,
  kTcKeyBeforeSection = 4,
  kTcCannotOpen = 5,
  kTcNoSection = 6,
  kTcCannotCreate = 7,
};

struct TypedConfigKey {
  TypedConfigValueType type = kTcEmpty;
  std::string name;
  std::array<uint32_t, 4> num{};  // types 1 and 7: num[0]; 2, 3: three; 4: four
  std::string text;               // type 5
};

struct TypedConfigSection {
  std::string name;
  std::vector<TypedConfigKey> keys;
};

class TypedConfigFile {
 public:
  std::vector<TypedConfigSection> sections;

  // Reads every section. 0 at least one section read; 5 cannot open; 6 the file
  // holds no section; 2 out of memory; 1 malformed line; 4 a key line before the
  // first section. Sections read before an error stay (Free releases them).
  [[nodiscard]] int Load(const std::string& path);
  // As Load, but stops after the section named "general" (any case).
  [[nodiscard]] int LoadGeneral(const std::string& path);
  // Reads up to and including the section "general" and keeps the rest of the
  // file for LoadRest, which reads the remaining sections. Results as Load;
  // LoadRest gives 0 also when nothing is left after "general".
  [[nodiscard]] int OpenGeneral(const std::string& path);
  [[nodiscard]] int LoadRest();
  // Parses `text` as a whole file's content (results as Load, 5 never).
  [[nodiscard]] int LoadText(std::string_view text);

  // Writes the sections from scratch, atomically. 0; 7 cannot create.
  [[nodiscard]] int Save(const std::string& path) const;
  [[nodiscard]] static int Save(const std::string& path,
                                std::span<const TypedConfigSection> sections);
  static std::string SaveText(std::span<const TypedConfigSection> sections);

  void Init() { Free(); }
  void Free();
  static void FreeSection(TypedConfigSection& section);
  static void FreeKey(TypedConfigKey& key);

  // First section of that name (any case), or -1.
  int FindSection(std::string_view name) const;
  // First key of that name (any case) and type, or -1.
  static int FindKey(const TypedConfigSection& section, std::string_view name,
                     TypedConfigValueType type);
  // 1 with both indices set when found, else 0.
  int Lookup(std::string_view section, std::string_view key, TypedConfigValueType type,
             int* section_index, int* key_index) const;

  void AddSection(std::string_view name, std::span<const TypedConfigKey> keys);
  void AddEmptySection(std::string_view name);
  // Append a key; 0 done, 1 a name (empty, '=' or a line end) or text (a line
  // end) that cannot be written, 2 out of memory.
  [[nodiscard]] static int AddULong(TypedConfigSection& s, std::string_view name, uint32_t v);
  [[nodiscard]] static int AddHex(TypedConfigSection& s, std::string_view name, uint32_t v);
  [[nodiscard]] static int AddTime(TypedConfigSection& s, std::string_view name,
                                   uint32_t hours, uint32_t minutes, uint32_t seconds);
  [[nodiscard]] static int AddDate(TypedConfigSection& s, std::string_view name,
                                   uint32_t month, uint32_t day, uint32_t year);
  [[nodiscard]] static int AddIp(TypedConfigSection& s, std::string_view name, uint32_t a,
                                 uint32_t b, uint32_t c, uint32_t d);
  // Encloses the text in double quotes unless it already begins with one.
  [[nodiscard]] static int AddString(TypedConfigSection& s, std::string_view name,
                                     std::string_view text);

  // The text without its enclosing double quotes; unchanged when it does not
  // begin with one.
  static std::string Unquote(std::string_view text);
  // A key's value as it is written (a text as it stood, quotes included); "" for
  // a freed key.
  static std::string ValueText(const TypedConfigKey& key);

 private:
  enum class Stop { kNever, kAfterGeneral };
  int ReadSections(Stop stop);

  std::string text_;  // the file's content while it is read
  size_t pos_ = 0;
};

}  // namespace vr
