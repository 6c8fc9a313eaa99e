// bench_alert_mail: how many alert mails per second the server's mailer sends
// for a burst of critical alerts with two rules of that level, to a real SMTP
// sink (aiosmtpd writing a Maildir) on 127.119.x.249. Each alert is one stored
// alert file; the mailer reads it, builds its text and sends one mail per rule,
// one at a time, each over its own connection.
//
// Baseline, measured in the same run against the same sink, before and after
// the mailer's run: a minimal client that sends the same number of mails with
// the same text as plain SMTP dialogues (greeting, EHLO, MAIL, RCPT, DATA, the
// data, QUIT), one connection each. The ratio is mailer rate / baseline rate.
//
//   bench_alert_mail [ALERTS]      default: 200
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "common/base/file_util.h"
#include "common/base/ipv4.h"
#include "common/ini/ini_document.h"
#include "server/mail/alert_mailer.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr uint16_t kSinkPort = 2528;

uint32_t addr(uint32_t third, uint32_t fourth) { return (127u << 24) | (119u << 16) | (third << 8) | fourth; }

int connect_to(uint32_t from, uint32_t to, uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in src{};
  src.sin_family = AF_INET;
  src.sin_addr.s_addr = htonl(from);
  sockaddr_in dst{};
  dst.sin_family = AF_INET;
  dst.sin_addr.s_addr = htonl(to);
  dst.sin_port = htons(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&dst), sizeof dst) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The minimal client: one reply is read up to its last line ("ddd " then CR LF).
class PlainDialogue {
 public:
  PlainDialogue(int fd) : fd_(fd) {}
  ~PlainDialogue() { ::close(fd_); }
  bool expect(const char* code) {
    for (;;) {
      const size_t lf = buf_.find("\r\n");
      if (lf != std::string::npos) {
        const std::string line = buf_.substr(0, lf);
        buf_.erase(0, lf + 2);
        if (line.size() >= 4 && line[3] == '-') continue;
        return line.compare(0, 3, code) == 0;
      }
      char tmp[1024];
      const ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
      if (n <= 0) return false;
      buf_.append(tmp, static_cast<size_t>(n));
    }
  }
  bool say(const std::string& text, const char* code) {
    return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size()) && expect(code);
  }

 private:
  int fd_;
  std::string buf_;
};

bool plain_mail(uint32_t from, uint32_t sink, const std::string& rcpt, const std::string& data) {
  const int fd = connect_to(from, sink, kSinkPort);
  if (fd < 0) return false;
  PlainDialogue d(fd);
  return d.expect("220") && d.say("EHLO localhost\r\n", "250") && d.say("MAIL FROM:<desk@example.test>\r\n", "250") &&
         d.say("RCPT TO:<" + rcpt + ">\r\n", "250") && d.say("DATA\r\n", "354") && d.say(data + ".\r\n", "250") &&
         d.say("QUIT\r\n", "221");
}

// The baseline's mails per second; -1 on a failure.
double baseline(uint32_t from, uint32_t sink, uint32_t mails, const std::string& data) {
  const auto t0 = Clock::now();
  for (uint32_t i = 0; i < mails; ++i) {
    if (!plain_mail(from, sink, i % 2 ? "second@example.test" : "first@example.test", data)) return -1;
  }
  return mails / std::chrono::duration<double>(Clock::now() - t0).count();
}

bool wait_for_port(uint32_t from, uint32_t to) {
  for (int i = 0; i < 300; ++i) {
    const int fd = connect_to(from, to, kSinkPort);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

const char kAlert[] =
    "[General]\r\nMachine_IP = 127.119.0.2\r\nMachine_ID = 0A0B0C0D\r\nMachine_name = \"BENCH-PC\"\r\n"
    "Product_name = \"Vestrel Antivirus\"\r\nDate = 03/04/2026\r\nTime = 09:05:07\r\n\r\n"
    "[Alert]\r\nLevel = critical\r\nSubject = \"Virus found\"\r\nLine0000 = \"EICAR-Test-File in c:/eicar.com\"\r\n"
    "Line0001 = \"The file was deleted.\"\r\n\r\n";

}  // namespace

int main(int argc, char** argv) {
  const uint32_t alerts = argc > 1 ? static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 200;
  if (alerts == 0) {
    std::fprintf(stderr, "usage: bench_alert_mail [ALERTS]\n");
    return 2;
  }
  const uint32_t third = 1 + static_cast<uint32_t>(::getpid() % 250);
  const uint32_t sink = addr(third, 249), self = addr(third, 248);
  const std::string root = (fs::temp_directory_path() / ("vr_bench_mail_" + std::to_string(::getpid()))).string();
  fs::create_directories(root);
  const std::string maildir = root + "/Maildir";
  const std::string listen = vr::format_ipv4(sink) + ":" + std::to_string(kSinkPort);

  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl("/usr/bin/python3", "python3", "-m", "aiosmtpd", "-n", "-l", listen.c_str(), "-c",
            "aiosmtpd.handlers.Mailbox", maildir.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int rc = 1;
  if (pid > 0 && wait_for_port(self, sink)) {
    const std::string ini = root + "/vrserver.ini";
    const std::string alert = root + "/00000000.alert";
    (void)vr::write_file_atomic(ini, "[Alert]\nSMTPServer = " + vr::format_ipv4(sink) + "\nSMTPPort = " +
                                         std::to_string(kSinkPort) +
                                         "\nFrom = desk@example.test\nGreetings = \"Mail of the alert desk\"\n"
                                         "Mail0000 = first@example.test;3\nMail0001 = second@example.test;3\n");
    (void)vr::write_file_atomic(alert, kAlert);

    vr::mail::AlertMailerConfig c;
    c.source_addr = self;
    c.max_queued = 2 * alerts + 16;
    c.log = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
    vr::mail::AlertMailer mailer(c);
    // The baseline's data: what the mailer sends for the same alert, dot-stuffed
    // and with CR LF line ends (the text holds no line starting with ".").
    std::string data = "From: desk@example.test\r\nTo: first@example.test\r\nSubject: Critical : Virus found\r\n"
                       "Content-Transfer-Encoding: 8bit\r\n\r\n";
    if (mailer.InitAlertMail(root, ini) == 1) {
      vr::IniDocument f;
      (void)f.LoadText(kAlert, nullptr, vr::IniLoadOptions::ForRule(vr::IniValueRule::kAlerts));
      const auto text = vr::mail::BuildAlertMailText(f, "Mail of the alert desk", 3, "127.119.0.2");
      for (char ch : text.value_or("")) {
        if (ch == '\n' && (data.empty() || data.back() != '\r')) data += '\r';
        data += ch;
      }
      if (!data.ends_with("\r\n")) data += "\r\n";

      const uint32_t mails = 2 * alerts;
      const double before = baseline(self, sink, mails, data);
      const auto t0 = Clock::now();
      for (uint32_t i = 0; i < alerts; ++i) (void)mailer.MailAlertFile(alert, 3, "Critical : Virus found", "127.119.0.2");
      const bool idle = mailer.WaitIdle(std::chrono::minutes(10));
      const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
      const double after = baseline(self, sink, mails, data);
      const auto counts = mailer.counts();
      if (idle && counts.sent == mails && before > 0 && after > 0) {
        const double rate = mails / seconds, base = (before + after) / 2;
        std::printf("alert mail: %u alerts x 2 rules = %u mails in %.2f s: %.1f mails/s\n", alerts, mails, seconds,
                    rate);
        std::printf("baseline (plain SMTP dialogue, same sink): %.1f mails/s (before %.1f, after %.1f)\n", base,
                    before, after);
        std::printf("ratio mailer/baseline: %.2f\n", rate / base);
        rc = 0;
      } else {
        std::fprintf(stderr, "bench_alert_mail: sent %llu of %u (failed %llu, dropped %llu), baseline %.1f/%.1f\n",
                     static_cast<unsigned long long>(counts.sent), mails,
                     static_cast<unsigned long long>(counts.failed), static_cast<unsigned long long>(counts.dropped),
                     before, after);
      }
    } else {
      std::fprintf(stderr, "bench_alert_mail: the settings cannot be loaded\n");
    }
  } else {
    std::fprintf(stderr, "bench_alert_mail: the SMTP sink (/usr/bin/python3 -m aiosmtpd) did not start\n");
  }
  if (pid > 0) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return rc;
}
