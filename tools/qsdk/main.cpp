// qsdk: the portability layer from the command line.
//
//   qsdk crc32 FILE                       CRC-32 of the file from 0, no inversions ("%08X")
//   qsdk md5 FILE                         MD5 digest of the file (32 hex digits)
//   qsdk log --file PATH [--stamped] TEXT appends TEXT as one log line to PATH
//   qsdk run [--timeout MS] PROGRAM [ARGS...] [--timeout MS]
//                                         starts PROGRAM without a shell; prints
//                                         "exit code N"; MS: 0 = do not wait,
//                                         negative = no limit (the default)
//   qsdk --version
// Exit status: 0 done, 1 the operation failed, 2 wrong usage.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/port/qsdk.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: qsdk crc32 FILE\n"
               "       qsdk md5 FILE\n"
               "       qsdk log --file PATH [--stamped] TEXT\n"
               "       qsdk run [--timeout MS] PROGRAM [ARGS...] [--timeout MS]\n"
               "       qsdk --version\n");
  return 2;
}

bool parse_int(const char* text, int32_t* value) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v < INT32_MIN || v > INT32_MAX) return false;
  *value = static_cast<int32_t>(v);
  return true;
}

int cmd_crc32(const char* path) {
  QFileHandle file = q_fs_open(path, "rb");
  if (file == nullptr) {
    std::fprintf(stderr, "qsdk: cannot open %s (error %u)\n", path, q_get_last_error());
    return 1;
  }
  auto buffer = std::make_unique<uint8_t[]>(65536);
  uint32_t crc = 0;
  int ok = 1;
  for (;;) {
    uint32_t got = 0;
    ok = q_fs_read(file, buffer.get(), 65536, &got);
    if (!ok || got == 0) break;
    crc = q_crc32(crc, buffer.get(), got);
  }
  q_fs_close(file);
  if (!ok) {
    std::fprintf(stderr, "qsdk: cannot read %s (error %u)\n", path, q_get_last_error());
    return 1;
  }
  std::printf("%08X\n", crc);
  return 0;
}

int cmd_md5(const char* path) {
  uint8_t digest[16];
  if (q_md5_file(path, digest) != 0) {
    std::fprintf(stderr, "qsdk: cannot read %s (error %u)\n", path, q_get_last_error());
    return 1;
  }
  for (uint8_t b : digest) std::printf("%02x", b);
  std::printf("\n");
  return 0;
}

int cmd_log(int argc, char** argv) {
  const char* path = nullptr;
  const char* text = nullptr;
  bool stamped = false;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--file") == 0 && i + 1 < argc) {
      path = argv[++i];
    } else if (std::strcmp(argv[i], "--stamped") == 0) {
      stamped = true;
    } else if (text == nullptr) {
      text = argv[i];
    } else {
      return usage();
    }
  }
  if (path == nullptr || text == nullptr) return usage();
  vr::LogFile log(path, false);
  if (stamped) {
    log.log_stamped("%s", text);
  } else {
    log.log("%s", text);
  }
  return 0;
}

int cmd_run(int argc, char** argv) {
  int32_t timeout = -1;
  int first = 0;
  if (argc >= 2 && std::strcmp(argv[0], "--timeout") == 0) {
    if (!parse_int(argv[1], &timeout)) return usage();
    first = 2;
  }
  int last = argc;
  if (last - first >= 3 && std::strcmp(argv[last - 2], "--timeout") == 0) {
    if (!parse_int(argv[last - 1], &timeout)) return usage();
    last -= 2;
  }
  if (first >= last) return usage();
  const std::vector<std::string> args(argv + first + 1, argv + last);
  q_set_last_error(0);
  const int32_t code = q_process_run_argv(argv[first], args, timeout);
  if (code == -1 && q_get_last_error() != 0) {
    std::fprintf(stderr, "qsdk: %s: not started or not finished in time (error %u)\n", argv[first],
                 q_get_last_error());
  }
  std::printf("exit code %d\n", code);
  return code == -1 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string command = argv[1];
  if (command == "--version") {
    std::printf("qsdk %s\n", VR_VERSION);
    return 0;
  }
  if (command == "crc32" && argc == 3) return cmd_crc32(argv[2]);
  if (command == "md5" && argc == 3) return cmd_md5(argv[2]);
  if (command == "log") return cmd_log(argc - 2, argv + 2);
  if (command == "run") return cmd_run(argc - 2, argv + 2);
  return usage();
}
