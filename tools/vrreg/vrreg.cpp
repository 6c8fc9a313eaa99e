// vrreg: the operator's and the tests' view of a machine's registry store.
//
//   vrreg [--root DIR] get KEY NAME
//   vrreg [--root DIR] set KEY NAME --string S | --dword N | --binary HEX
//   vrreg [--root DIR] delete KEY [NAME]
//   vrreg [--root DIR] list KEY          ("" or "\" lists the top-level keys)
//   vrreg --version
//
// DIR is the machine root (default $VR_MACHINE_ROOT, else /var/lib/vr). `get`
// prints a string as it is, a dword in decimal and binary data in hex. `list`
// prints "key<TAB>name" for each sub-key and "value<TAB>name<TAB>type<TAB>data" for
// each value, names and strings escaped as in the store file.
// Exit status: 0 done, 1 no such key or value, 2 usage, 3 any other failure.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/base/machine_env.h"
#include "common/registry/registry.h"
#include "common/registry/registry_format.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: vrreg [--root DIR] get KEY NAME\n"
               "       vrreg [--root DIR] set KEY NAME --string S | --dword N | --binary HEX\n"
               "       vrreg [--root DIR] delete KEY [NAME]\n"
               "       vrreg [--root DIR] list KEY\n"
               "       vrreg --version\n");
  return 2;
}

int exit_for(vr::RegStatus st, const std::string& what) {
  if (st == vr::RegStatus::kOk) return 0;
  std::fprintf(stderr, "vrreg: %s: %s\n", what.c_str(), vr::reg_status_text(st));
  return st == vr::RegStatus::kNotFound ? 1 : 3;
}

bool parse_dword(const char* s, uint32_t* out) {
  // Decimal, or hexadecimal after "0x"; a leading 0 is not octal ("010" is ten).
  const bool hex = s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
  const char* digits = hex ? s + 2 : s;
  if (!std::isxdigit(static_cast<unsigned char>(digits[0]))) return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(digits, &end, hex ? 16 : 10);
  if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFull) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

bool parse_hex(const std::string& s, std::vector<uint8_t>* out) {
  if (s.size() % 2 != 0) return false;
  out->clear();
  for (size_t i = 0; i < s.size(); i += 2) {
    unsigned v = 0;
    for (size_t j = i; j < i + 2; ++j) {
      char c = s[j];
      int d = (c >= '0' && c <= '9') ? c - '0'
              : (c >= 'a' && c <= 'f') ? c - 'a' + 10
              : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                       : -1;
      if (d < 0) return false;
      v = v * 16 + static_cast<unsigned>(d);
    }
    out->push_back(static_cast<uint8_t>(v));
  }
  return true;
}

std::string hex_of(const std::vector<uint8_t>& b) {
  std::string out;
  char buf[3];
  for (uint8_t x : b) {
    std::snprintf(buf, sizeof buf, "%02x", x);
    out += buf;
  }
  return out;
}

std::string data_text(const vr::RegValue& v, bool escaped) {
  switch (v.type) {
    case vr::RegType::kString: return escaped ? vr::registry_detail::escape_text(v.text) : v.text;
    case vr::RegType::kDword: return std::to_string(v.dword);
    case vr::RegType::kBinary: return hex_of(v.bytes);
  }
  return {};
}

const char* type_word(vr::RegType t) {
  switch (t) {
    case vr::RegType::kString: return "string";
    case vr::RegType::kDword: return "dword";
    case vr::RegType::kBinary: return "binary";
  }
  return "?";
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && args[0] == "--version") {
    std::printf("vrreg %s\n", VR_VERSION);
    return 0;
  }
  std::string root = vr::MachineEnv::from_environment().machine_root;
  if (args.size() >= 2 && args[0] == "--root") {
    root = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.empty()) return usage();
  vr::RegistryStore reg(root);
  const std::string& cmd = args[0];

  if (cmd == "get" && args.size() == 3) {
    vr::RegValue v;
    vr::RegStatus st = reg.get_value(args[1], args[2], &v);
    if (st != vr::RegStatus::kOk) return exit_for(st, args[1] + " " + args[2]);
    std::printf("%s\n", data_text(v, false).c_str());
    return 0;
  }
  if (cmd == "set" && args.size() == 5) {
    vr::RegValue v;
    if (args[3] == "--string") {
      v = vr::RegValue::of_string(args[4]);
    } else if (args[3] == "--dword") {
      uint32_t n = 0;
      if (!parse_dword(args[4].c_str(), &n)) {
        std::fprintf(stderr, "vrreg: not a 32-bit number: %s\n", args[4].c_str());
        return 2;
      }
      v = vr::RegValue::of_dword(n);
    } else if (args[3] == "--binary") {
      std::vector<uint8_t> b;
      if (!parse_hex(args[4], &b)) {
        std::fprintf(stderr, "vrreg: not hexadecimal bytes: %s\n", args[4].c_str());
        return 2;
      }
      v = vr::RegValue::of_binary(std::move(b));
    } else {
      return usage();
    }
    return exit_for(reg.set_value(args[1], args[2], v), args[1] + " " + args[2]);
  }
  if (cmd == "delete" && (args.size() == 2 || args.size() == 3)) {
    if (args.size() == 2) return exit_for(reg.delete_key(args[1]), args[1]);
    return exit_for(reg.delete_value(args[1], args[2]), args[1] + " " + args[2]);
  }
  if (cmd == "list" && args.size() == 2) {
    std::vector<std::string> subkeys;
    vr::RegStatus st = reg.list_subkeys(args[1], &subkeys);
    if (st != vr::RegStatus::kOk) return exit_for(st, args[1]);
    for (const auto& k : subkeys) std::printf("key\t%s\n", vr::registry_detail::escape_text(k).c_str());
    if (args[1].find_first_not_of('\\') == std::string::npos) return 0;  // the top has no values
    std::vector<vr::RegNamedValue> values;
    st = reg.list_values(args[1], &values);
    if (st != vr::RegStatus::kOk) return exit_for(st, args[1]);
    for (const auto& nv : values) {
      std::printf("value\t%s\t%s\t%s\n", vr::registry_detail::escape_text(nv.name).c_str(),
                  type_word(nv.value.type), data_text(nv.value, true).c_str());
    }
    return 0;
  }
  return usage();
}
