// vrini: the operator's and the tests' view of ini files and typed documents.
//
//   vrini get FILE SECTION KEY          prints the value (enclosing quotes removed)
//   vrini set FILE SECTION KEY VALUE    writes the value (the file is made if absent)
//   vrini delete FILE SECTION [KEY]     removes the key, or the whole section
//   vrini sections FILE                 one section name per line, in file order
//   vrini keys FILE SECTION             "key<TAB>raw value" per key line, in order
//   vrini dump FILE [--console-rules] [--stop SECTION]
//                                       a typed document: "[section]", then
//                                       "type<TAB>key = value" per key
//   vrini --version
//
// get/set/delete/sections/keys go through the line-preserving ini tree, so every
// line that is not changed stays as it was. dump loads the file as a typed
// document with the services' value rule, or the console's with --console-rules.
// Exit status: 0 done, 1 no such section or key, 2 usage, 3 any other failure.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/ini/ini_document.h"
#include "common/ini/ini_tree.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: vrini get FILE SECTION KEY\n"
               "       vrini set FILE SECTION KEY VALUE\n"
               "       vrini delete FILE SECTION [KEY]\n"
               "       vrini sections FILE\n"
               "       vrini keys FILE SECTION\n"
               "       vrini dump FILE [--console-rules] [--stop SECTION]\n"
               "       vrini --version\n");
  return 2;
}

int lookup_failure(int rc, const std::string& section, const std::string& key) {
  const char* what = rc == -1   ? "no such section"
                     : rc == -2 ? "no such key or a broken reference"
                     : rc == -3 ? "the key refers to itself or to a reference loop"
                     : rc == -4 ? "a name or value that cannot be stored on one line"
                                : "failed";
  std::fprintf(stderr, "vrini: [%s] %s: %s\n", section.c_str(), key.c_str(), what);
  return (rc == -1 || rc == -2) ? 1 : 3;
}

std::unique_ptr<vr::IniTreeDb> load_tree(const std::string& path) {
  auto db = vr::IniTreeDb::Load(path);
  if (!db) std::fprintf(stderr, "vrini: cannot read %s\n", path.c_str());
  return db;
}

const char* type_name(vr::IniKeyType t) {
  switch (t) {
    case vr::kIniLong: return "long";
    case vr::kIniULong: return "ulong";
    case vr::kIniDate: return "date";
    case vr::kIniTime: return "time";
    case vr::kIniIp: return "ip";
    case vr::kIniString: return "string";
    default: return "none";
  }
}

int dump(const std::vector<std::string>& args) {
  std::string path = args[1];
  vr::IniLoadOptions options;
  std::string stop;
  bool has_stop = false;
  for (size_t i = 2; i < args.size(); ++i) {
    if (args[i] == "--console-rules") {
      options.rule = vr::IniValueRule::kConsole;
    } else if (args[i] == "--stop" && i + 1 < args.size()) {
      stop = args[++i];
      has_stop = true;
    } else {
      return usage();
    }
  }
  vr::IniDocument doc;
  int rc = doc.Load(path, has_stop ? stop.c_str() : nullptr, options);
  if (rc != 0) {
    std::fprintf(stderr, "vrini: %s: load failed with %d near line %d\n", path.c_str(), rc,
                 doc.GetLineCount());
    return 3;
  }
  for (int s = 0; s < doc.GetSectionCount(); ++s) {
    std::string name;
    if (doc.GetSectionName(s, name) != 0) return 3;
    std::printf("[%s]\n", name.c_str());
    for (int k = 0; k < doc.GetKeyCount(s); ++k) {
      std::string key;
      if (doc.GetKeyName(s, k, key) != 0) return 3;
      uint32_t a = 0, b = 0, c = 0, d = 0;
      int32_t l = 0;
      std::string text;
      std::string value;
      char buf[64];
      bool ok = true;
      switch (doc.GetKeyType(s, k)) {
        case vr::kIniLong:
          ok = doc.GetLong(s, k, l) == 0;
          value = std::to_string(l);
          break;
        case vr::kIniULong:
          ok = doc.GetULong(s, k, a) == 0;
          value = std::to_string(a);
          break;
        case vr::kIniDate:
          ok = doc.GetDate(s, k, a, b, c) == 0;
          std::snprintf(buf, sizeof buf, "%.2u/%.2u/%.4u", a, b, c);
          value = buf;
          break;
        case vr::kIniTime:
          ok = doc.GetTime(s, k, a, b, c) == 0;
          std::snprintf(buf, sizeof buf, "%.2u:%.2u:%.2u", a, b, c);
          value = buf;
          break;
        case vr::kIniIp:
          ok = doc.GetIp(s, k, a, b, c, d) == 0;
          std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", a, b, c, d);
          value = buf;
          break;
        case vr::kIniString:
          ok = doc.GetString(s, k, text) == 0;
          value = "\"" + text + "\"";
          break;
        default:
          ok = false;
      }
      if (!ok) return 3;
      std::printf("%s\t%s = %s\n", type_name(doc.GetKeyType(s, k)), key.c_str(), value.c_str());
    }
  }
  return 0;
}

int run(const std::vector<std::string>& args) {
  if (args.size() == 1 && args[0] == "--version") {
    std::printf("vrini %s\n", VR_VERSION);
    return 0;
  }
  if (args.size() < 2) return usage();
  const std::string& cmd = args[0];
  const std::string& path = args[1];
  if (cmd == "get" && args.size() == 4) {
    auto db = load_tree(path);
    if (!db) return 3;
    std::string value;
    int rc = db->GetValue(args[2], args[3], value);
    if (rc != 1) return lookup_failure(rc, args[2], args[3]);
    std::printf("%s\n", value.c_str());
    return 0;
  }
  if (cmd == "set" && args.size() == 5) {
    auto db = vr::IniTreeDb::Load(path);
    if (!db) {
      // Only a file that does not exist yet is made; one that exists but cannot
      // be read is never replaced.
      std::error_code ec;
      if (std::filesystem::exists(path, ec) || ec) {
        std::fprintf(stderr, "vrini: cannot read %s\n", path.c_str());
        return 3;
      }
      db = vr::IniTreeDb::FromText(path, "");
    }
    int rc = db->SetValue(args[2], args[3], std::string_view(args[4]));
    if (rc != 1) return lookup_failure(rc, args[2], args[3]);
    if (db->Save() != 0) {
      std::fprintf(stderr, "vrini: cannot write %s\n", path.c_str());
      return 3;
    }
    return 0;
  }
  if (cmd == "delete" && (args.size() == 3 || args.size() == 4)) {
    auto db = load_tree(path);
    if (!db) return 3;
    int rc = args.size() == 4 ? db->DeleteKey(args[2], args[3]) : db->DeleteSection(args[2]);
    if (rc != 1) return lookup_failure(rc, args[2], args.size() == 4 ? args[3] : "");
    if (db->Save() != 0) {
      std::fprintf(stderr, "vrini: cannot write %s\n", path.c_str());
      return 3;
    }
    return 0;
  }
  if (cmd == "sections" && args.size() == 2) {
    auto db = load_tree(path);
    if (!db) return 3;
    for (const auto& name : db->SectionNames()) std::printf("%s\n", name.c_str());
    return 0;
  }
  if (cmd == "keys" && args.size() == 3) {
    auto db = load_tree(path);
    if (!db) return 3;
    if (!db->HasSection(args[2])) return lookup_failure(-1, args[2], "");
    for (const auto& k : db->SectionKeys(args[2])) {
      std::printf("%s\t%s\n", k.key.c_str(), k.raw_value.c_str());
    }
    return 0;
  }
  if (cmd == "dump" && args.size() >= 2) return dump(args);
  return usage();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return run(args);
}
