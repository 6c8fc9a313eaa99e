// The report folder requests (see report_folders.h).
#include "server/reports/report_folders.h"

#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <system_error>
#include <thread>

#include "common/base/bytes.h"
#include "common/base/file_util.h"
#include "common/base/peer_text.h"
#include "common/packed/packed_file.h"
#include "common/proto/messages.h"
#include "common/proto/report_records.h"
#include "common/strings/string_table.h"
#include "server/core/server_paths.h"
#include "server/reports/report_paths.h"

namespace vr::reports {
namespace {

namespace fs = std::filesystem;

// String-table ids of the activity texts.
enum : uint32_t {
  kTextDeleteFolder = 30060,
  kTextDeleteFolderFailed = 30061,
  kTextEmptyFolder = 30062,
  kTextDeleteReports = 30063,
  kTextMoveReports = 30064,
  kTextMoveFailed = 30065,
};

// The table's text (else `fallback`) with each "%s" and "%d" replaced, in
// order, by the next of `args`; the text is never used as a format.
std::string fill_text(uint32_t id, const char* fallback, std::initializer_list<std::string> args) {
  // The lookup gives null for an id the table lacks, and the built-in English text then takes its
  // place.
  const char* table = program_string_table().find(id);
  const std::string text = table ? table : fallback;
  std::string out;
  auto arg = args.begin();
  for (size_t i = 0; i < text.size(); ++i) {
    // A placeholder with no argument left is copied as it stands, and the length test keeps a "%"
    // at the very end from reading past the text. "%d/%d" with "3" and "5" becomes "3/5".
    if (text[i] == '%' && i + 1 < text.size() && (text[i + 1] == 's' || text[i + 1] == 'd') &&
        arg != args.end()) {
      // The argument goes straight to the output and is not scanned again, so a folder called "%s"
      // cannot use up the next argument.
      out += *arg++;
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Sends the text as one zero-terminated string. The answer is dropped, because these messages only
// inform and the worker does the same whatever the console replies.
void send_text(ReportLink& link, uint32_t id, const std::string& text) {
  ByteWriter w;
  w.cstring(text);
  (void)link.send(id, w.data(), true);
}

// The end of every folder worker: the folder list changed, and what was done.
void report_done(ReportLink& link, const std::string& activity) {
  (void)link.send(proto::kMsgReportRefreshFolders, {}, true);
  // The log line and the message carry the same text, so what the operator saw can be found again
  // in the server's log.
  link.log("VRSERVER: " + activity);
  send_text(link, proto::kMsgReportActivityLine, activity);
}

std::string message_name(std::span<const uint8_t> data) {
  return server::path_field(data.data(), data.size(), proto::ReportJob::kNameSize);
}

// The records of a list the console wrote, fetched under this request's name.
std::optional<std::vector<std::string>> fetch_list(ReportLink& link, const std::string& remote,
                                                   const std::string& local) {
  // Any result but 0 is a failure. It gives nullopt, which makes the callers end, unlike an empty
  // list, which they still report as 0/0.
  if (link.fetch(remote, local) != 0) {
    link.log("VRSERVER: report list " + printable_text(remote) + " cannot be fetched");
    return std::nullopt;
  }
  const auto bytes = read_file(local);
  std::error_code ec;
  // The local copy is removed before the read is judged, so it does not stay behind when the read
  // failed. The error code is ignored, as the bytes are already in memory.
  fs::remove(local, ec);
  if (!bytes) return std::nullopt;
  std::vector<std::string> names;
  if (!proto::decode_report_name_list(*bytes, &names)) {
    link.log("VRSERVER: report list " + printable_text(remote) + " is damaged; its whole records are used");
  }
  return names;
}

}  // namespace

std::string ReportTexts::delete_folder(std::string_view folder, int deleted) {
  // The arguments have to stand in the order of the placeholders, since they are filled by
  // position. The folder name comes from the console and is made printable first.
  return fill_text(kTextDeleteFolder, "Delete folder %s : %d file(s) deleted.",
                   {printable_text(folder), std::to_string(deleted)});
}
std::string ReportTexts::delete_folder_failed(std::string_view folder, int deleted, int files) {
  // Deleted comes before found: 2 of 3 reports gives "2/3".
  return fill_text(kTextDeleteFolderFailed, "Delete folder %s : FAILED. %d/%d file(s) deleted.",
                   {printable_text(folder), std::to_string(deleted), std::to_string(files)});
}
std::string ReportTexts::empty_folder(std::string_view folder, int deleted, int files) {
  return fill_text(kTextEmptyFolder, "Empty folder %s : %d/%d file(s) deleted.",
                   {printable_text(folder), std::to_string(deleted), std::to_string(files)});
}
std::string ReportTexts::delete_reports(int deleted, int tried) {
  return fill_text(kTextDeleteReports, "Delete report file(s) : %d/%d file(s) deleted.",
                   {std::to_string(deleted), std::to_string(tried)});
}
std::string ReportTexts::move_reports(int moved, int listed) {
  return fill_text(kTextMoveReports, "Move report file(s) : %d/%d file(s) moved.",
                   {std::to_string(moved), std::to_string(listed)});
}
std::string ReportTexts::move_failed_notice() {
  return fill_text(kTextMoveFailed,
                   "Some files could not not be moved due to the following reasons : \n\t - insufficient "
                   "privileges;\n\t - the file allready exists in the folder.",
                   {});
}

// Checks the folder, collects the entries, writes and packs the list, then sends the path of the
// package. Each failure has its own message and ends the worker, so the console gets exactly one
// of the three answers.
void ReportFolderListThread(const ReportFolders& folders, ReportLink& link, const std::string& list_path) {
  std::error_code ec;
  if (!fs::is_directory(folders.report_dir, ec)) {
    link.log("VRSERVER: the report folder " + folders.report_dir + " cannot be read");
    (void)link.send(proto::kMsgReportFolderOpenFailed, {}, true);
    return;
  }
  proto::ReportFolderList list;
  list.folder = folders.report_dir;
  list.separator = '/';
  // The list is flat: a folder entry is followed by its reports, and a report belongs to the last
  // folder entry before it. The order of the two pushes is therefore part of the format.
  auto add_folder = [&](const std::string& shown, const std::string& path) {
    list.entries.push_back({proto::ReportFolderList::kFolder, shown});
    for (auto& name : list_folder(path, "*.rep", false)) {
      list.entries.push_back({proto::ReportFolderList::kReport, std::move(name)});
    }
  };
  // The report folder itself comes first, under the name "default". With one report there and one
  // in a sub-folder "Sales" the entries are default, a.rep, Sales, b.rep.
  add_folder("default", folders.report_dir);
  for (const auto& sub : list_folder(folders.report_dir, "*.*", true)) {
    add_folder(sub, path_join(folders.report_dir, sub));
  }
  const std::string packed = list_path + ".xtmp";
  // The packing reads the file just written, so it is tried only when the write succeeded. Both
  // failures share one message.
  if (!write_file_atomic(list_path, proto::encode_report_folder_list(list)) ||
      PackSingleFile(packed, list_path) != 1) {
    link.log("VRSERVER: the report folder list cannot be written");
    (void)link.send(proto::kMsgReportFolderPackFailed, {}, true);
    return;
  }
  ByteWriter w;
  w.cstring(packed);
  (void)link.send(proto::kMsgReportFolderListReady, w.data(), true);
}

int32_t NewReportFolder(const ReportFolders& folders, std::span<const uint8_t> data) {
  // The last argument says whether "default" is accepted. It is not here, because that name
  // already stands for the report folder.
  const auto path = report_folder_path(folders.report_dir, message_name(data), false);
  std::error_code ec;
  // create_directory gives false without an error when the folder is already there, so an existing
  // name also answers 0.
  return path && fs::create_directory(*path, ec) ? 1 : 0;
}

int32_t RenameReportFolder(const ReportFolders& folders, std::span<const uint8_t> data) {
  ByteReader r(data);
  // The two fields are read in the order of the message, 65 and then 66 bytes. A message under 131
  // bytes fails the reader, and nothing is renamed.
  const std::string old_name = r.fixed_text(65);
  const std::string new_name = r.fixed_text(66);
  if (!r.ok()) return 0;
  const auto from = report_folder_path(folders.report_dir, old_name, false);
  const auto to = report_folder_path(folders.report_dir, new_name, false);
  std::error_code ec;
  // The target must be tested first, because a rename on POSIX systems silently replaces an empty
  // folder of that name.
  if (!from || !to || !fs::is_directory(*from, ec) || fs::exists(*to, ec)) return 0;
  fs::rename(*from, *to, ec);
  return ec ? 0 : 1;
}

int32_t ReportFileExists(const ReportFolders& folders, std::span<const uint8_t> data) {
  const auto path = report_file_path(folders.report_dir, message_name(data));
  std::error_code ec;
  // A folder with the name of a report does not count as one, and a refused name answers 0 like a
  // free one.
  return path && fs::is_regular_file(*path, ec) ? 1 : 0;
}

void DeleteReportFolderThread(const ReportFolders& folders, ReportLink& link, const std::string& name,
                              bool remove_folder) {
  // "default" is accepted only for emptying, so a delete request can never remove the report
  // folder itself.
  const auto path = report_folder_path(folders.report_dir, name, !remove_folder);
  // An accepted name is shown as the last part of its path, a refused one as the console sent it;
  // the text functions make either printable.
  const std::string shown = path ? fs::path(*path).filename().string() : name;
  int files = 0;
  int deleted = 0;
  if (path) {
    for (const auto& report : list_folder(*path, "*.rep", false)) {
      ++files;
      std::error_code ec;
      // A report that cannot be removed is counted in files but not in deleted, and the loop goes
      // on with the next.
      deleted += fs::remove(path_join(*path, report), ec) ? 1 : 0;
    }
  } else {
    link.log("VRSERVER: report folder name \"" + printable_text(name) + "\" refused");
  }
  std::string text;
  if (!remove_folder) {
    text = ReportTexts::empty_folder(shown, deleted, files);
  } else {
    std::error_code ec;
    // fs::remove takes only an empty folder. A report that could not be deleted, or a file of
    // another type, keeps the folder, and the text says FAILED even at 3/3. A refused name ends
    // here too, with 0/0.
    const bool removed = path && fs::remove(*path, ec);
    text = removed ? ReportTexts::delete_folder(shown, deleted)
                   : ReportTexts::delete_folder_failed(shown, deleted, files);
  }
  report_done(link, text);
}

void DeleteReportsThread(const ReportFolders& folders, ReportLink& link, const std::string& remote_list,
                         const std::string& local_list, uint32_t pause_ms) {
  const auto names = fetch_list(link, remote_list, local_list);
  if (!names) return;
  int tried = 0;
  int deleted = 0;
  for (const auto& name : *names) {
    // A stop ends the worker without a summary; the reports deleted up to then stay deleted.
    if (link.stopping()) return;
    // Refused and missing names count as tried: three names with one refused give 2/3.
    ++tried;
    const auto path = report_file_path(folders.report_dir, name);
    std::error_code ec;
    // The test for a regular file matters because fs::remove would also remove an empty folder.
    if (path && fs::is_regular_file(*path, ec) && fs::remove(*path, ec)) {
      ++deleted;
    } else {
      link.log("VRSERVER: report \"" + printable_text(name) + "\" not deleted");
    }
    if (pause_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
  }
  report_done(link, ReportTexts::delete_reports(deleted, tried));
}

// The first record of the list is the target folder and the rest are the reports. A bad target
// does not end the worker: every report is skipped, and the console still gets the notice and the
// 0/n line.
void MoveReportsThread(const ReportFolders& folders, ReportLink& link, const std::string& remote_list,
                       const std::string& local_list) {
  const auto names = fetch_list(link, remote_list, local_list);
  if (!names) return;
  // The target is not a report, so 4 records mean 3 listed. Subtracting from an empty list would
  // give -1, hence the separate 0.
  const int listed = names->empty() ? 0 : static_cast<int>(names->size()) - 1;
  const auto target = names->empty() ? std::nullopt : report_folder_path(folders.report_dir, names->front(), true);
  std::error_code ec;
  const bool target_ok = target && fs::is_directory(*target, ec);
  if (!names->empty() && !target_ok) {
    link.log("VRSERVER: report folder \"" + printable_text(names->front()) + "\" refused or missing");
  }
  int moved = 0;
  for (size_t i = 1; i < names->size(); ++i) {
    if (link.stopping()) return;
    const auto from = report_file_path(folders.report_dir, (*names)[i]);
    if (!target_ok || !from || !fs::is_regular_file(*from, ec)) continue;
    // Only the file name is carried over, so a report from one sub-folder lands directly in the
    // target folder.
    const std::string to = path_join(*target, fs::path(*from).filename().string());
    // Without this test the rename would overwrite the other report on POSIX systems. A report
    // already in the target folder meets itself here and counts as not moved.
    if (fs::exists(to, ec)) continue;  // a report of that name stays where it is
    fs::rename(*from, to, ec);
    moved += ec ? 0 : 1;
  }
  (void)link.send(proto::kMsgReportRefreshFolders, {}, true);
  // An empty list gives 0 < 0 and so no notice. The notice goes out between the refresh and the
  // activity line, which is why report_done is not used here.
  if (moved < listed) send_text(link, proto::kMsgReportMoveFailedNotice, ReportTexts::move_failed_notice());
  const std::string activity = ReportTexts::move_reports(moved, listed);
  link.log("VRSERVER: " + activity);
  send_text(link, proto::kMsgReportActivityLine, activity);
}

}  // namespace vr::reports
