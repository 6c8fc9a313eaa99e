/*
 * Checks SmtpClient by the bytes it puts on the wire: the order of commands, the envelope
 * addresses, the headers, line ends and dot-stuffing, and its behaviour on refusals and silence.
 * ScriptedPeer serves one connection on its own thread and records what arrives; Prepare() fills
 * in a client, and Send() runs the whole dialogue before the record is read. Sender parsing and
 * date text are tested without a network, and the last test delivers to a real aiosmtpd process.
 */
#include "server/mail/smtp_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/base/ipv4.h"
#include "common/base/testing/test_addr.h"
#include "tests/e2e/harness/harness.h"

namespace vr::mail {
namespace {

// Within a test's range, base + 1 is the scripted peer and base + 2 the client's own address; the
// aiosmtpd test uses base + 3 and base + 4.
constexpr uint32_t kBlock = 119;
constexpr uint16_t kPort = 2525;

// A one-connection SMTP peer that answers each command from a script and keeps
// the raw bytes of the data. A verb without an entry is answered "250 OK".
class ScriptedPeer {
 public:
  struct Script {
    std::string greeting = "220 peer ready\r\n";
    // Replies are sent as they stand, so each needs its own CR LF and may span several lines. The
    // key "." stands for the answer to the finished data.
    std::map<std::string, std::string> replies;  // "EHLO", "MAIL", "RCPT", "DATA", "." ...
    bool silent = false;                         // accept, then never write
  };

  ScriptedPeer(uint32_t addr, Script script) : script_(std::move(script)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(addr);
    a.sin_port = htons(kPort);
    ok_ = ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(listen_fd_, 4) == 0;
    // Only a listening socket gets a thread. The members it uses, some declared after thread_, are
    // all constructed by the time the body runs.
    if (ok_) thread_ = std::thread([this] { Run(); });
  }
  ~ScriptedPeer() {
    // Ends a silent peer as well as one waiting in poll(); the listening socket is closed only
    // when the thread is done with it.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(listen_fd_);
  }
  bool ok() const { return ok_; }
  // The commands received (without CR LF) and the raw data up to its final ".".
  std::vector<std::string> commands() {
    std::lock_guard lock(mu_);
    return commands_;
  }
  // Stays empty until the terminating dot has arrived, so a test can tell from it whether a
  // complete mail was transferred.
  std::string data() {
    std::lock_guard lock(mu_);
    return data_;
  }

 private:
  // Waits for the fd to become readable, polling the stop flag.
  bool Readable(int fd) {
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      // Hang-ups and errors count as readable too, and recv() then ends the connection; the 50 ms
      // limit is there to look at stop_ again.
      if (::poll(&p, 1, 50) > 0) return true;
    }
    return false;
  }
  void Write(int fd, const std::string& s) { (void)::send(fd, s.data(), s.size(), MSG_NOSIGNAL); }

  // Serves a single connection and returns, so a test that needs another dialogue has to create
  // another peer.
  void Run() {
    if (!Readable(listen_fd_)) return;
    const int fd = ::accept(listen_fd_, nullptr, nullptr);
    if (fd < 0) return;
    // Keeps the connection open without a byte until the destructor sets stop_. Closing it at once
    // would show the client an end of stream instead of silence.
    if (script_.silent) {
      while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } else {
      Write(fd, script_.greeting);
    }
    std::string buf;
    bool in_data = false;
    while (!script_.silent && Readable(fd)) {
      char tmp[4096];
      const ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
      // 0 means the client closed, a negative value an error; either way the record so far
      // remains.
      if (n <= 0) break;
      buf.append(tmp, static_cast<size_t>(n));
      // One recv() may bring several commands or part of one. The loop handles whatever is
      // complete and leaves the rest in buf for the next read.
      for (;;) {
        if (in_data) {
          const size_t end = buf.find("\r\n.\r\n");
          if (end == std::string::npos) break;
          {
            std::lock_guard lock(mu_);
            // Keeps the CR LF of the last line but not the dot: for "a\r\n.\r\n" end is 1, so
            // "a\r\n" is stored and all 6 bytes are erased. Dots stay doubled, as the tests
            // compare the raw form.
            data_ = buf.substr(0, end + 2);
          }
          buf.erase(0, end + 5);
          in_data = false;
          // Sent after data_ is set, so once a client has its final answer data() returns the
          // complete mail.
          Write(fd, Reply(".", "250 queued\r\n"));
          continue;
        }
        const size_t lf = buf.find("\r\n");
        if (lf == std::string::npos) break;
        const std::string line = buf.substr(0, lf);
        buf.erase(0, lf + 2);
        {
          std::lock_guard lock(mu_);
          // Recorded before the reply, so a command that the client has seen answered is already
          // in commands().
          commands_.push_back(line);
        }
        // Cuts at the first blank or colon: "MAIL FROM:<a@b>" gives "MAIL". "DATA" has neither,
        // and npos keeps the whole line.
        const std::string verb = line.substr(0, line.find_first_of(" :"));
        if (verb == "DATA") {
          const std::string r = Reply("DATA", "354 go ahead\r\n");
          // Any other scripted code, such as 451, leaves the peer in command mode, so the RSET
          // that follows is read as a command and not as mail text.
          in_data = r.compare(0, 3, "354") == 0;
          Write(fd, r);
        } else if (verb == "QUIT") {
          Write(fd, Reply("QUIT", "221 bye\r\n"));
          ::close(fd);
          // Returns right after its own close(), since falling through to the one at the end would
          // close the descriptor twice.
          return;
        } else {
          Write(fd, Reply(verb, "250 OK\r\n"));
        }
      }
    }
    ::close(fd);
  }
  // Needs no lock: script_ does not change once the thread runs.
  std::string Reply(const std::string& verb, const std::string& fallback) const {
    auto it = script_.replies.find(verb);
    return it == script_.replies.end() ? fallback : it->second;
  }

  Script script_;
  int listen_fd_ = -1;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> commands_;
  std::string data_;
};

// Sets all that a valid mail needs and returns the same client, so that Send() can be chained. A
// test that wants another sender or recipient sets it afterwards.
SmtpClient& Prepare(SmtpClient& c, uint32_t server, std::string_view body) {
  c.SetServer(format_ipv4(server), kPort);
  c.SetSender("\"Alert Desk\" <vr@example.test>");
  c.SetRecipients("admin@example.test");
  c.SetSubject("Virus found");
  c.SetBody(body);
  return c;
}

// Sends `body` to a scripted peer; the whole data the peer received (headers
// included) goes to `data`, and what follows the headers is returned.
std::string SendBody(uint32_t base, std::string_view body, std::string* data,
                     std::vector<std::string>* commands = nullptr) {
  // The peer lives only for this call, which frees the address for the next case of a loop.
  ScriptedPeer peer(base + 1, {});
  EXPECT_TRUE(peer.ok());
  SmtpClient c(base + 2);
  EXPECT_TRUE(Prepare(c, base + 1, body).Send());
  *data = peer.data();
  if (commands) *commands = peer.commands();
  // The first blank line ends the headers. Blank lines of the body come later and stay in the
  // result, even when the body starts with one.
  const size_t body_at = data->find("\r\n\r\n");
  return body_at == std::string::npos ? "<no headers>" : data->substr(body_at + 4);
}

TEST(SmtpClient, WireFormatToScriptedPeer) {
  const uint32_t base = vr::testing::test_case_base_addr(kBlock);
  ScriptedPeer::Script script;
  // A multi-line EHLO reply, and a bare code without text as the answer to MAIL.
  script.replies["EHLO"] = "250-peer greets you\r\n250-SIZE 100000\r\n250 HELP\r\n";
  script.replies["MAIL"] = "250\r\n";
  ScriptedPeer peer(base + 1, script);
  ASSERT_TRUE(peer.ok());

  SmtpClient c(base + 2);
  // The lone dot and the line that starts with two dots each gain one dot on the wire, while QUIT
  // is plain text inside the data.
  Prepare(c, base + 1, "first\n.\nQUIT\n..two dots\n");
  ASSERT_TRUE(c.Send());
  const auto cmds = peer.commands();
  ASSERT_GE(cmds.size(), 6u);
  EXPECT_EQ(cmds[0], "EHLO localhost");
  EXPECT_EQ(cmds[1], "MAIL FROM:<vr@example.test>");
  EXPECT_EQ(cmds[2], "RCPT TO:<admin@example.test>");
  EXPECT_EQ(cmds[3], "DATA");
  // RSET comes before QUIT after a success too, not only after a refusal.
  EXPECT_EQ(cmds[4], "RSET");
  EXPECT_EQ(cmds[5], "QUIT");

  const std::string data = peer.data();
  const size_t body_at = data.find("\r\n\r\n");
  ASSERT_NE(body_at, std::string::npos);
  EXPECT_EQ(data.substr(body_at + 4), "first\r\n..\r\nQUIT\r\n...two dots\r\n");
  EXPECT_NE(data.find("From: \"Alert Desk\" <vr@example.test>\r\n"), std::string::npos);
  EXPECT_NE(data.find("Content-Transfer-Encoding: 8bit\r\n"), std::string::npos);
  // The day has no leading zero, the month is a three-letter name and the zone is a signed
  // four-digit offset.
  EXPECT_TRUE(std::regex_search(data, std::regex("\r\nDate: [1-9][0-9]? [A-Z][a-z]{2} [0-9]{4} "
                                                  "[0-9]{2}:[0-9]{2}:[0-9]{2} [-+][0-9]{4}\r\n")));
}

TEST(SmtpClient, BodyLinesOnTheWire) {
  const uint32_t base = vr::testing::test_case_base_addr(kBlock);
  const struct {
    const char* name;
    std::string body;
    std::string encoding;
    // Left empty for the long line because the place of its soft breaks is not the point here; the
    // checks below cover line length and the decoded text.
    std::string sent;  // the data after the headers; empty: only line checks
  } cases[] = {
      {"bytes above 127 unchanged", "caf\xC3\xA9\r\n\xFF\n", "8bit", "caf\xC3\xA9\r\n\xFF\r\n"},
      {"dot at the start only", ".a\nb.\n.", "8bit", "..a\r\nb.\r\n..\r\n"},
      {"a line over 998 octets goes quoted-printable", std::string(1200, 'L') + "\n.x=\n", "quoted-printable", ""},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    std::string data;
    const std::string sent = SendBody(base, t.body, &data);
    EXPECT_NE(data.find("Content-Transfer-Encoding: " + t.encoding + "\r\n"), std::string::npos);
    if (!t.sent.empty()) {
      EXPECT_EQ(sent, t.sent);
    }
    // Every line ends in CR LF and stays within SMTP's limit.
    size_t start = 0;
    while (start < sent.size()) {
      const size_t lf = sent.find('\n', start);
      ASSERT_NE(lf, std::string::npos);
      // Guards the next access: a line feed at start would have no CR of its own in front of it.
      ASSERT_GT(lf, start);
      EXPECT_EQ(sent[lf - 1], '\r');
      // The length without CR LF. The 1200-character line passes only because quoted-printable has
      // broken it up.
      EXPECT_LE(lf - 1 - start, 998u);
      start = lf + 1;
    }
    if (t.encoding == "quoted-printable") {
      std::string back;
      ASSERT_TRUE(MakeContentEncoder(kEncodingQuotedPrintable)->Decode(sent, back));
      // Dot-stuffing is undone by the receiver before decoding.
      EXPECT_EQ(std::regex_replace(back, std::regex("\r\n\\.\\."), "\r\n."),
                std::string(1200, 'L') + "\r\n.x=\r\n");
    }
  }
}

// The expected texts show line ends converted first and dots doubled after that. In "x\r.\r" the
// dot starts a line only once the CR has become CR LF; doubling first would miss it and leave a
// bare dot line that ends the data early. A body without a final line end gets one, as "b" becomes
// "b\r\n".
TEST(SecuritySmtpLineEnds, EveryLoneCrOrLfBecomesCrLfBeforeDotStuffing) {
  const uint32_t base = vr::testing::test_case_base_addr(kBlock);
  const struct {
    const char* name;
    std::string body;
    std::string sent;  // the data after the headers, up to the final "."
  } cases[] = {
      {"a bare CR around a dot: the smuggling pattern", "x\r.\rMAIL FROM:<forged@x.test>\r",
       "x\r\n..\r\nMAIL FROM:<forged@x.test>\r\n"},
      {"a lone LF before a dot", "a\n.\nb", "a\r\n..\r\nb\r\n"},
      {"CR LF stays one line end", "a\r\n.b\r\n", "a\r\n..b\r\n"},
      {"CR CR LF is two line ends", "a\r\r\nb", "a\r\n\r\nb\r\n"},
      {"LF CR is two line ends", "a\n\r.", "a\r\n\r\n..\r\n"},
      {"a bare CR first", "\r.", "\r\n..\r\n"},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    std::string data;
    std::vector<std::string> commands;
    // An exact comparison, so one line end too many fails as surely as one missing.
    EXPECT_EQ(SendBody(base, t.body, &data, &commands), t.sent);
    // Nothing in the body reached the peer as a command.
    EXPECT_EQ(commands, (std::vector<std::string>{"EHLO localhost", "MAIL FROM:<vr@example.test>",
                                                         "RCPT TO:<admin@example.test>", "DATA", "RSET", "QUIT"}));
  }
}

TEST(SecuritySmtpSender, TheEnvelopeTakesTheAddressBetweenAngleBrackets) {
  const uint32_t base = vr::testing::test_case_base_addr(kBlock);
  const struct {
    const char* sender;
    const char* recipients;
    const char* mail_from;
    const char* rcpt_to;
    // The header carries a quoted name in every case, also when the sender text had none or gave
    // it without quotes; the envelope carries the address alone.
    const char* header;
  } cases[] = {
      {"\"Alert Desk\" <desk@x.test>", "admin@x.test", "MAIL FROM:<desk@x.test>", "RCPT TO:<admin@x.test>",
       "From: \"Alert Desk\" <desk@x.test>\r\n"},
      {"Alert Desk <desk@x.test>", "Admin <admin@x.test>", "MAIL FROM:<desk@x.test>", "RCPT TO:<admin@x.test>",
       "From: \"Alert Desk\" <desk@x.test>\r\n"},
      {"<desk@x.test>", "<admin@x.test>", "MAIL FROM:<desk@x.test>", "RCPT TO:<admin@x.test>",
       "From: \"Vestrel Duridovada Server\" <desk@x.test>\r\n"},
      {"desk@x.test", "admin@x.test", "MAIL FROM:<desk@x.test>", "RCPT TO:<admin@x.test>",
       "From: \"Vestrel Duridovada Server\" <desk@x.test>\r\n"},
      {"\"Desk <one>\" <desk@x.test>", "admin@x.test", "MAIL FROM:<desk@x.test>", "RCPT TO:<admin@x.test>",
       "From: \"Desk <one>\" <desk@x.test>\r\n"},
      {"\"Vestrel \\\"Desk\\\"\" <desk@x.test>", "admin@x.test", "MAIL FROM:<desk@x.test>", "RCPT TO:<admin@x.test>",
       "From: \"Vestrel \\\"Desk\\\"\" <desk@x.test>\r\n"},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.sender);
    ScriptedPeer peer(base + 1, {});
    ASSERT_TRUE(peer.ok());
    SmtpClient c(base + 2);
    Prepare(c, base + 1, "text\n");
    // Replaces the sender and recipient that Prepare() set. In the case with "<one>" in the quoted
    // name, the address comes from the brackets after the name.
    c.SetSender(t.sender);
    c.SetRecipients(t.recipients);
    ASSERT_TRUE(c.Send());
    const auto cmds = peer.commands();
    ASSERT_GE(cmds.size(), 3u);
    EXPECT_EQ(cmds[1], t.mail_from);
    EXPECT_EQ(cmds[2], t.rcpt_to);
    EXPECT_NE(peer.data().find(t.header), std::string::npos) << peer.data();
  }
}

// The sender text read as a display name and an address, and the name written
// back as a quoted-string that reads as the same name.
TEST(StrangerGuardMailSender, TheDisplayNameIsReadAndWrittenAsAQuotedString) {
  const struct {
    const char* what;
    std::string text;
    std::string name;
    std::string address;
    // Quotes and backslashes are escaped on writing: the three characters a\b become "a\\b" within
    // quotes. An unclosed quote is part of the name itself and is escaped like any other.
    std::string quoted;  // the From header's display name
  } cases[] = {
      {"a quoted name", R"("Alert Desk" <desk@x.test>)", "Alert Desk", "desk@x.test", R"("Alert Desk")"},
      {"escaped quotes inside", R"("Vestrel \"Desk\"" <desk@x.test>)", R"(Vestrel "Desk")", "desk@x.test",
       R"("Vestrel \"Desk\"")"},
      {"an escaped backslash", R"("a\\b" <desk@x.test>)", R"(a\b)", "desk@x.test", R"("a\\b")"},
      {"a backslash before a plain character", R"("a\b" <desk@x.test>)", "ab", "desk@x.test", R"("ab")"},
      {"angle brackets inside the quotes", R"("Desk <one>" <desk@x.test>)", "Desk <one>", "desk@x.test",
       R"("Desk <one>")"},
      {"a name that ends in an escaped quote", R"("Desk\"" <desk@x.test>)", R"(Desk")", "desk@x.test",
       R"("Desk\"")"},
      {"a name without quotes", "Alert  Desk <desk@x.test>", "Alert  Desk", "desk@x.test", R"("Alert  Desk")"},
      {"an unclosed quote is no quoted name", R"("Desk <desk@x.test>)", R"("Desk)", "desk@x.test", R"("\"Desk")"},
      {"an address alone", "desk@x.test", kDefaultSenderName, "desk@x.test", R"("Vestrel Duridovada Server")"},
      {"an address in brackets", "<desk@x.test>", kDefaultSenderName, "desk@x.test", R"("Vestrel Duridovada Server")"},
      {"empty quotes", R"("" <desk@x.test>)", kDefaultSenderName, "desk@x.test", R"("Vestrel Duridovada Server")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ": " + c.text);
    // Blanks inside an unquoted name are kept, while an empty name, quoted or absent, becomes
    // kDefaultSenderName.
    const MailSender sender = ParseMailSender(c.text);
    EXPECT_EQ(sender.name, c.name);
    EXPECT_EQ(sender.address, c.address);
    const std::string quoted = QuoteDisplayName(sender.name);
    EXPECT_EQ(quoted, c.quoted);
    // The header's name reads back as the same name.
    const MailSender again = ParseMailSender(quoted + " <" + sender.address + ">");
    // Holds only if escaping and unescaping mirror each other; otherwise names with quotes or
    // backslashes would change with each pass.
    EXPECT_EQ(again.name, sender.name);
    EXPECT_EQ(again.address, sender.address);
  }
}

TEST(SmtpClient, RefusalsAndSilenceFail) {
  const uint32_t base = vr::testing::test_case_base_addr(kBlock);
  const struct {
    const char* name;
    // Empty means that the greeting itself is replaced, since it answers no command.
    std::string verb;
    std::string reply;
    bool data_sent;
  } cases[] = {
      {"greeting 421", "", "421 busy\r\n", false},
      {"550 on RCPT", "RCPT", "550 no such user\r\n", false},
      {"451 on DATA", "DATA", "451 later\r\n", false},
      {"554 after the data", ".", "554 rejected\r\n", true},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    ScriptedPeer::Script script;
    if (t.verb.empty()) {
      script.greeting = t.reply;
    } else {
      script.replies[t.verb] = t.reply;
    }
    ScriptedPeer peer(base + 1, script);
    ASSERT_TRUE(peer.ok());
    SmtpClient c(base + 2);
    EXPECT_FALSE(Prepare(c, base + 1, "text\n").Send());
    // Only the refusal keyed "." comes after the transfer; in the other cases the client must not
    // send the mail text at all.
    EXPECT_EQ(!peer.data().empty(), t.data_sent);
    // For a refused greeting no command sequence is checked.
    if (!t.verb.empty()) {
      // A refused step still ends the dialogue with RSET and QUIT.
      const auto cmds = peer.commands();
      ASSERT_GE(cmds.size(), 2u);
      EXPECT_EQ(cmds[cmds.size() - 2], "RSET");
      EXPECT_EQ(cmds.back(), "QUIT");
    }
  }

  // A peer that accepts and never answers: the wait ends at the time-out.
  ScriptedPeer::Script silent;
  silent.silent = true;
  ScriptedPeer peer(base + 1, silent);
  ASSERT_TRUE(peer.ok());
  SmtpClient c(base + 2);
  // Short, so that the test does not wait for the client's default limit.
  c.SetTimeout(std::chrono::milliseconds(300));
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(Prepare(c, base + 1, "text\n").Send());
  // The lower bound shows that the client really waited for a greeting and did not fail for some
  // quicker reason. The steady clock keeps changes of the system time out of the measurement.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(300));
}

TEST(SmtpClient, MissingPartsAndUnknownServerFail) {
  // Each client lacks or spoils one thing: this one has no sender, the second a host under
  // .invalid, a domain reserved never to resolve, and the third an address whose last octet, 300,
  // exceeds 255.
  SmtpClient no_sender;
  no_sender.SetServer("127.119.0.1");
  no_sender.SetRecipients("a@b");
  EXPECT_FALSE(no_sender.Send());
  SmtpClient bad_name;
  bad_name.SetServer("no-such-host.invalid");
  bad_name.SetSender("a@b");
  bad_name.SetRecipients("c@d");
  EXPECT_FALSE(bad_name.Send());
  SmtpClient bad_addr;
  bad_addr.SetServer("127.119.0.300");
  bad_addr.SetSender("a@b");
  bad_addr.SetRecipients("c@d");
  EXPECT_FALSE(bad_addr.Send());
}

TEST(SmtpClient, SenderText) {
  const struct {
    const char* text;
    const char* address;
    const char* name;
  } cases[] = {
      {"\"Ops Team\" <ops@example.test>", "ops@example.test", "Ops Team"},
      {"ops@example.test", "ops@example.test", kDefaultSenderName},
      {"Ops <ops@example.test>", "ops@example.test", "Ops"},
      {"<ops@example.test>", "ops@example.test", kDefaultSenderName},
      {"\"Ops\r\nBcc: x@y\" <ops@example.test>", "ops@example.test", "OpsBcc: x@y"},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.text);
    SmtpClient c;
    c.SetSender(t.text);
    // In the last case CR and LF are removed, not replaced by a blank, so "Ops" and "Bcc:" run
    // together and the name cannot start a new header line.
    EXPECT_EQ(c.sender_address(), t.address);
    EXPECT_EQ(c.sender_name(), t.name);
  }
}

TEST(SmtpClient, DateText) {
  std::tm tm{};
  tm.tm_mday = 5;
  // tm_mon counts from 0, so 2 is March; tm_year counts from 1900, so 107 is 2007.
  tm.tm_mon = 2;
  tm.tm_year = 107;
  tm.tm_hour = 14;
  tm.tm_min = 3;
  tm.tm_sec = 9;
  EXPECT_EQ(FormatMailDate(tm, 3600), "5 Mar 2007 14:03:09 +0100");
  // 16200 seconds are 4 hours 30 minutes. The sign is written once, in front, and the minutes stay
  // positive.
  EXPECT_EQ(FormatMailDate(tm, -16200), "5 Mar 2007 14:03:09 -0430");
  tm.tm_mday = 31;
  tm.tm_mon = 11;
  EXPECT_EQ(FormatMailDate(tm, 0), "31 Dec 2007 14:03:09 +0000");
}

// The real mail server: aiosmtpd writing each mail it accepts to a Maildir.
TEST(SmtpClient, DeliversToAiosmtpdMaildir) {
  const uint32_t base = vr::testing::test_case_base_addr(kBlock);
  e2e::TempDir tmp("vr_smtp");
  const std::string maildir = tmp.sub("Maildir");
  const std::string listen = format_ipv4(base + 3) + ":" + std::to_string(kPort);
  auto sink = e2e::Process::start({"/usr/bin/python3",
                                   {"-m", "aiosmtpd", "-n", "-l", listen, "-c", "aiosmtpd.handlers.Mailbox", maildir},
                                   {},
                                   "",
                                   tmp.sub("aiosmtpd.out")});
  ASSERT_NE(sink, nullptr);
  // The process exists before it listens; connecting earlier could be refused while Python is
  // still starting.
  ASSERT_TRUE(e2e::wait_for_port(base + 3, kPort, e2e::Ms(15000))) << sink->output();

  SmtpClient c(base + 4);
  c.SetServer(format_ipv4(base + 3), kPort);
  c.SetSender("sentinel@example.test");
  c.SetRecipients("admin@example.test");
  // The line break tries to start a header of its own; the stored mail must show it removed, with
  // "foundBcc:" inside the subject.
  c.SetSubject("Alert: virus found\r\nBcc: victim@example.test");
  c.SetBody("Machine: PC-01\n.\nQUIT\nlast line\n");
  ASSERT_TRUE(c.Send());

  std::string mail;
  // Polls for the file instead of expecting it as soon as Send() returns. A non-empty text ends
  // the wait.
  ASSERT_TRUE(e2e::wait_until(
      [&] {
        std::error_code ec;
        // With ec a directory that does not exist yet gives an empty range instead of an
        // exception, so the poll simply tries again.
        for (const auto& f : std::filesystem::directory_iterator(maildir + "/new", ec)) {
          mail = e2e::read_text(f.path().string());
          return !mail.empty();
        }
        return false;
      },
      e2e::Ms(10000)));
  sink->stop();

  // aiosmtpd adds the X-MailFrom and X-RcptTo headers from the envelope, so these two lines check
  // the MAIL and RCPT commands and not the mail's own headers. The stored file ends its lines in a
  // plain LF.
  EXPECT_NE(mail.find("X-MailFrom: sentinel@example.test\n"), std::string::npos) << mail;
  EXPECT_NE(mail.find("X-RcptTo: admin@example.test\n"), std::string::npos) << mail;
  EXPECT_NE(mail.find("From: \"" + std::string(kDefaultSenderName) + "\" <sentinel@example.test>\n"),
            std::string::npos);
  EXPECT_NE(mail.find("To: admin@example.test\n"), std::string::npos);
  EXPECT_NE(mail.find("Subject: Alert: virus foundBcc: victim@example.test\n"), std::string::npos);
  // Searched with the line feed in front, because "Bcc:" itself does occur, inside the subject.
  EXPECT_EQ(mail.find("\nBcc:"), std::string::npos);
  EXPECT_NE(mail.find("MIME-Version: 1.0\n"), std::string::npos);
  EXPECT_NE(mail.find("Content-Type: text/plain\n"), std::string::npos);
  EXPECT_NE(mail.find("Content-Transfer-Encoding: 8bit\n"), std::string::npos);
  const size_t body_at = mail.find("\n\n");
  ASSERT_NE(body_at, std::string::npos);
  // The server has undone the dot-stuffing, so the body is back to what SetBody() was given, with
  // its single dot and its QUIT line.
  EXPECT_EQ(mail.substr(body_at + 2), "Machine: PC-01\n.\nQUIT\nlast line\n");
}

}  // namespace
}  // namespace vr::mail
