/*
 * Runs AlertMailer against an SMTP peer on a real socket and checks which mails an alert produces,
 * in which order, and how they are counted. A test writes an ini file of rules, loads it with
 * InitAlertMail(), raises alerts with MailAlert() and compares the peer's record with what was
 * queued. Delivery goes on after MailAlert() returns, so WaitIdle() or Stop() has to come before
 * the peer's mails are read. Keeping the peer closed holds a mail in mid-delivery, which makes the
 * queue behind it observable.
 */
#include "server/mail/alert_mailer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/base/file_util.h"
#include "common/base/ipv4.h"
#include "common/base/testing/test_addr.h"
#include "tests/e2e/harness/harness.h"

namespace vr::mail {
namespace {

constexpr uint32_t kBlock = 119;
// The SMTP client tests use the same address block with port 2525; the different port keeps their
// listeners apart from these.
constexpr uint16_t kPort = 2526;

// An SMTP peer that takes one connection after another and keeps, per mail, the
// recipient and the subject. Until it is opened it accepts and stays silent.
class RecordingPeer {
 public:
  struct Mail {
    std::string rcpt;
    std::string subject;
  };
  explicit RecordingPeer(uint32_t addr, bool open = true) : open_(open) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Lets the next test bind the same address and port while connections of the previous one are
    // still in TIME_WAIT.
    const int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(addr);
    a.sin_port = htons(kPort);
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 16) == 0;
    // Started in the body, not in the initialiser list: mu_ and mails_ are declared after thread_
    // and must exist before Run() touches them. The socket already listens here, so a client may
    // connect before the thread has run.
    if (ok_) thread_ = std::thread([this] { Run(); });
  }
  ~RecordingPeer() {
    // The flag comes first, or join() would wait forever; the descriptor is closed last, so the
    // thread cannot poll a closed one.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  bool ok() const { return ok_; }
  void open() { open_ = true; }
  std::vector<Mail> mails() {
    std::lock_guard lock(mu_);
    return mails_;
  }

 private:
  bool Readable(int fd) {
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      // The 20 ms slices bound how long a stop goes unnoticed. A hang-up or error also counts as
      // readable; the accept() or recv() that follows reports it.
      if (::poll(&p, 1, 20) > 0) return true;
    }
    return false;
  }
  // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
  // would kill the test process.
  static void Write(int fd, const std::string& s) { (void)::send(fd, s.data(), s.size(), MSG_NOSIGNAL); }

  void Run() {
    while (Readable(fd_)) {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      while (!open_ && !stop_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      // Also reached when stop_ ends the wait: Serve() then sends the greeting, but its first
      // Readable() returns false and no mail is recorded.
      Serve(c);
      ::close(c);
    }
  }
  void Serve(int c) {
    Write(c, "220 ready\r\n");
    std::string buf;
    Mail mail;
    bool in_data = false;
    while (Readable(c)) {
      char tmp[4096];
      const ssize_t n = ::recv(c, tmp, sizeof tmp, 0);
      if (n <= 0) return;
      buf.append(tmp, static_cast<size_t>(n));
      // Uses up every complete line or mail in the buffer before reading again, so it does not
      // matter how TCP cuts the stream. A break means that more bytes are needed.
      for (;;) {
        if (in_data) {
          const size_t end = buf.find("\r\n.\r\n");
          if (end == std::string::npos) break;
          const size_t at = buf.find("Subject: ");
          // The comparison also rules out "not found", as npos is the largest size_t. With
          // "Subject: third" at 0 the CR LF is at 14, and 14 - 0 - 9 leaves the 5 characters of
          // "third".
          if (at < end) mail.subject = buf.substr(at + 9, buf.find("\r\n", at) - at - 9);
          buf.erase(0, end + 5);
          in_data = false;
          {
            std::lock_guard lock(mu_);
            mails_.push_back(mail);
          }
          // Answered after the mail is stored, so a client that has this reply can rely on mails()
          // containing it.
          Write(c, "250 queued\r\n");
          continue;
        }
        const size_t lf = buf.find("\r\n");
        if (lf == std::string::npos) break;
        const std::string line = buf.substr(0, lf);
        buf.erase(0, lf + 2);
        if (line.rfind("RCPT TO:", 0) == 0) mail.rcpt = line.substr(8);
        if (line == "DATA") {
          in_data = true;
          Write(c, "354 go ahead\r\n");
        } else if (line == "QUIT") {
          Write(c, "221 bye\r\n");
          return;
        } else {
          Write(c, "250 OK\r\n");
        }
      }
    }
  }

  int fd_ = -1;
  bool ok_ = false;
  std::atomic<bool> open_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::vector<Mail> mails_;
};

std::string settings_ini(uint32_t server, const std::string& rules) {
  return "[Alert]\nSMTPServer = " + format_ipv4(server) + "\nSMTPPort = " + std::to_string(kPort) +
         "\nFrom = vr@example.test\nGreetings = Hello\n" + rules;
}

// Member order matters: ini is built from tmp, and m comes last so that the mailer is destroyed
// first, while the mu and log its callback uses still exist.
struct Fixture {
  explicit Fixture(uint32_t base) : base(base) {}
  AlertMailer& mailer(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
    AlertMailerConfig c;
    c.source_addr = base + 1;
    c.timeout = timeout;
    c.log = [this](const std::string& l) {
      std::lock_guard lock(mu);
      log += l + "\n";
    };
    // A second call destroys the earlier mailer, so a reference from the first call must not be
    // used after it.
    m = std::make_unique<AlertMailer>(c);
    return *m;
  }
  uint32_t base;
  e2e::TempDir tmp{"vr_mailer"};
  std::string ini = tmp.sub("vrserver.ini");
  std::mutex mu;
  std::string log;
  std::unique_ptr<AlertMailer> m;
};

TEST(AlertMailer, MailsByRuleLevelInRuleOrder) {
  Fixture f(vr::testing::test_case_base_addr(kBlock));
  RecordingPeer peer(f.base + 2);
  ASSERT_TRUE(peer.ok());
  // Mail0000 and Mail0003 are identical on purpose: duplicates are not merged, so an alert of
  // level 3 makes three mails.
  ASSERT_TRUE(write_file_atomic(f.ini, settings_ini(f.base + 2,
                                                    "Mail0000 = crit-a@example.test;3\nMail0001 = info@example.test;1\n"
                                                    "Mail0002 = crit-b@example.test;3\nMail0003 = crit-a@example.test;3\n"
                                                    "Mail0004 = mask@example.test;7\n")));
  AlertMailer& m = f.mailer();
  ASSERT_EQ(m.InitAlertMail(f.tmp.path(), f.ini), 1);
  // Level equality, not a mask; levels outside 1-3 mail nobody.
  EXPECT_EQ(m.MailAlert(3, "Critical : one", "text"), 3u);
  EXPECT_EQ(m.MailAlert(2, "Warning : two", "text"), 0u);
  // Mail0004 has level 7 too, so equality alone would give 1; the zero comes from the limit on
  // levels.
  EXPECT_EQ(m.MailAlert(7, "seven", "text"), 0u);
  EXPECT_EQ(m.MailAlert(1, "Information : three", "text"), 1u);
  ASSERT_TRUE(m.WaitIdle(std::chrono::milliseconds(20000)));
  const auto mails = peer.mails();
  ASSERT_EQ(mails.size(), 4u) << f.log;
  const char* expected[][2] = {{"<crit-a@example.test>", "Critical : one"},
                               {"<crit-b@example.test>", "Critical : one"},
                               {"<crit-a@example.test>", "Critical : one"},
                               {"<info@example.test>", "Information : three"}};
  for (size_t i = 0; i < mails.size(); ++i) {
    EXPECT_EQ(mails[i].rcpt, expected[i][0]) << i;
    EXPECT_EQ(mails[i].subject, expected[i][1]) << i;
  }
  EXPECT_EQ(m.counts().sent, 4u);
}

TEST(AlertMailer, AReloadLeavesQueuedMailsToTheirRules) {
  Fixture f(vr::testing::test_case_base_addr(kBlock));
  RecordingPeer peer(f.base + 2, /*open=*/false);  // holds the first mail at its greeting
  ASSERT_TRUE(peer.ok());
  ASSERT_TRUE(write_file_atomic(f.ini, settings_ini(f.base + 2, "Mail0000 = old@example.test;2\n")));
  AlertMailer& m = f.mailer();
  ASSERT_EQ(m.InitAlertMail(f.tmp.path(), f.ini), 1);
  EXPECT_EQ(m.MailAlert(2, "first", "text"), 1u);
  EXPECT_EQ(m.MailAlert(2, "second", "text"), 1u);
  // The console's new rules arrive while the mails wait.
  ASSERT_TRUE(write_file_atomic(f.ini, settings_ini(f.base + 2, "Mail0000 = new@example.test;2\n")));
  ASSERT_EQ(m.LoadAlertMailSettings(), 1);
  EXPECT_EQ(m.MailAlert(2, "third", "text"), 1u);
  // Opened only after the third alert: the first mail is still undelivered during the reload, so
  // both old mails really wait through it.
  peer.open();
  ASSERT_TRUE(m.WaitIdle(std::chrono::milliseconds(20000)));
  const auto mails = peer.mails();
  ASSERT_EQ(mails.size(), 3u) << f.log;
  EXPECT_EQ(mails[0].rcpt, "<old@example.test>");
  EXPECT_EQ(mails[1].rcpt, "<old@example.test>");
  EXPECT_EQ(mails[2].rcpt, "<new@example.test>");
  EXPECT_EQ(mails[2].subject, "third");
}

TEST(AlertMailer, StopEndsAMailToASilentServerAndDropsTheRest) {
  Fixture f(vr::testing::test_case_base_addr(kBlock));
  RecordingPeer peer(f.base + 2, /*open=*/false);  // never answers
  ASSERT_TRUE(peer.ok());
  ASSERT_TRUE(write_file_atomic(f.ini, settings_ini(f.base + 2, "Mail0000 = a@example.test;1\n")));
  // With 30 seconds allowed per mail, a Stop() that returns within 5 cannot owe its end to the
  // time-out.
  AlertMailer& m = f.mailer(std::chrono::milliseconds(30000));
  ASSERT_EQ(m.InitAlertMail(f.tmp.path(), f.ini), 1);
  EXPECT_EQ(m.MailAlert(1, "one", "text"), 1u);
  EXPECT_EQ(m.MailAlert(1, "two", "text"), 1u);
  EXPECT_FALSE(m.WaitIdle(std::chrono::milliseconds(300)));
  const auto before = std::chrono::steady_clock::now();
  m.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
  // The mail in progress counts as failed, the one still queued as dropped.
  EXPECT_EQ(m.counts().failed, 1u);
  EXPECT_EQ(m.counts().dropped, 1u);
  EXPECT_EQ(m.MailAlert(1, "after the stop", "text"), 0u);
  EXPECT_TRUE(peer.mails().empty());
}

TEST(AlertMailer, AFullQueueDropsTheOverflow) {
  Fixture f(vr::testing::test_case_base_addr(kBlock));
  RecordingPeer peer(f.base + 2, /*open=*/false);
  ASSERT_TRUE(peer.ok());
  ASSERT_TRUE(write_file_atomic(f.ini, settings_ini(f.base + 2, "Mail0000 = a@example.test;1\n")));
  AlertMailerConfig c;
  c.source_addr = f.base + 1;
  c.max_queued = 2;
  // Built directly because Fixture::mailer() does not set max_queued. Declared after the peer, it
  // is also destroyed before it.
  AlertMailer m(c);
  ASSERT_EQ(m.InitAlertMail(f.tmp.path(), f.ini), 1);
  size_t queued = 0;
  for (int i = 0; i < 5; ++i) queued += m.MailAlert(1, "s", "t");
  // One mail may already be with the sender, two wait; the rest are dropped.
  EXPECT_GE(queued, 2u);
  EXPECT_LE(queued, 3u);
  // Refused mails are counted at once, before any delivery: with 3 queued, 2 of the 5 are dropped.
  EXPECT_EQ(m.counts().dropped, 5u - queued);
  peer.open();
  EXPECT_TRUE(m.WaitIdle(std::chrono::milliseconds(20000)));
  EXPECT_EQ(peer.mails().size(), queued);
}

TEST(AlertMailer, WithoutSettingsNothingIsMailed) {
  Fixture f(vr::testing::test_case_base_addr(kBlock));
  // A server and a rule are present, but SMTPPort, From and Greetings are absent, so loading
  // returns 0 and the matching rule mails nobody.
  ASSERT_TRUE(write_file_atomic(f.ini, "[Alert]\nSMTPServer = 127.119.0.1\nMail0000 = a@example.test;1\n"));
  AlertMailer& m = f.mailer();
  EXPECT_EQ(m.InitAlertMail(f.tmp.path(), f.ini), 0);
  EXPECT_EQ(m.MailAlert(1, "s", "t"), 0u);
  EXPECT_NE(f.log.find("incomplete"), std::string::npos) << f.log;
}

}  // namespace
}  // namespace vr::mail
