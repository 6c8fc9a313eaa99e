// The alert list reader (see alerts_file.h).
#include "console/shell/core/alerts_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <new>
#include <vector>

#include "common/base/bytes.h"
#include "common/base/file_util.h"
#include "common/proto/alert_records.h"
#include "console/res/text_ids.h"
#include "console/shell/core/console_strings.h"

namespace vr::console {

namespace {

// Closes a file descriptor at the end of a scope.
struct Fd {
  int fd;
  // A failed open leaves -1 here, which must not be passed to close.
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

// `result` is set to the failure of the coming step before that step is tried, so an early return
// already carries the right code.
AlertsLoad LoadAlertsFile(const std::string& path, ConsoleUi& ui) {
  WaitCursor wait(ui);
  AlertsLoad load;
  if (path.empty()) return load;
  // Non-blocking open: a FIFO put in the file's place never holds the page.
  const Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  load.result = kAlertsNotOpened;
  // No box is shown for a file that cannot be opened; the caller learns of it from the result
  // alone.
  if (file.fd < 0) return load;
  load.result = kAlertsNoCount;
  load.total = -1;
  std::array<uint8_t, 4> count_bytes{};
  struct stat st {};
  // Only a regular file has a size that the record count below can be worked out from.
  if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      !read_fd_exact(file.fd, count_bytes.data(), count_bytes.size())) {
    ui.show_box(LoadResCString(kTextCannotReadNumberAlertsFile), LoadResCString2(kTextAlertsNoCountCaption),
                BoxIcon::kError);
    return load;
  }
  ByteReader count_reader(count_bytes);
  const uint32_t count = count_reader.u32();
  // Room for the records the file holds, whatever the count says.
  const auto present = static_cast<uint64_t>(st.st_size - 4) / proto::AlertRecord::kSize;
  std::vector<proto::AlertRecord> records;
  try {
    // reserve can throw bad_alloc or length_error; both derive from std::exception.
    records.reserve(static_cast<size_t>(present));
  } catch (const std::exception&) {
    ui.show_box(LoadResCString(kTextCannotAllocateMemoryAlerts), LoadResCString2(kTextAlertsNoMemoryCaption),
                BoxIcon::kError);
    load.result = kAlertsNoMemory;
    return load;
  }
  std::array<uint8_t, proto::AlertRecord::kSize> buffer{};
  // Bounded by `present`, so a file that grows during the read adds no records.
  while (records.size() < present && read_fd_exact(file.fd, buffer.data(), buffer.size())) {
    proto::AlertRecord r;
    // A record that does not decode ends the read, and the records left then fall short of a count
    // that included it.
    if (!proto::decode_alert(buffer, &r)) break;
    records.push_back(std::move(r));
  }
  if (records.size() != count) {
    load.result = kAlertsCountMismatch;
    load.total = 0;
    return load;
  }
  // A count of 0 with no records also ends here, as a loaded empty list.
  load.result = kAlertsLoaded;
  load.records = std::move(records);
  load.total = static_cast<int32_t>(count);
  return load;
}

}  // namespace vr::console
