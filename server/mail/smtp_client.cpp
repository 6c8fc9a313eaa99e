#include "server/mail/smtp_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <optional>

#include "common/base/ipv4.h"
#include "common/ini/ini_text.h"

namespace vr::mail {
namespace {

constexpr size_t kMaxSubject = 127;
constexpr size_t kMaxRecipients = 2047;
constexpr size_t kMaxAddress = 127;
constexpr size_t kMaxLineOctets = 998;  // without CR LF
constexpr size_t kMaxReplyLine = 4096;  // longer reply lines are cut

// The text without CR and LF, cut to `limit` characters.
std::string header_safe(std::string_view text, size_t limit) {
  std::string out;
  for (const char c : text) {
    if (c == '\r' || c == '\n') continue;
    if (out.size() == limit) break;
    out += c;
  }
  return out;
}

// The address of "Name <address>": the text between '<' and the next '>';
// nothing when the text has no such pair.
std::optional<std::string> bracketed_address(std::string_view text) {
  const size_t lt = text.find('<');
  const size_t gt = lt == std::string_view::npos ? lt : text.find('>', lt + 1);
  if (gt == std::string_view::npos) return std::nullopt;
  return std::string(text.substr(lt + 1, gt - lt - 1));
}

// An address for MAIL FROM / RCPT TO: the address between '<' and '>' when the
// text has them, else the whole text, in angle brackets.
std::string envelope_address(const std::string& address) {
  return "<" + bracketed_address(address).value_or(address) + ">";
}


sockaddr_in make_addr(uint32_t host_order, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(host_order);
  a.sin_port = htons(port);
  return a;
}

bool has_letter(const std::string& s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; });
}

// Every line end becomes CR LF: a CR LF pair stays, a lone LF and a lone CR
// each become one. A bare CR must not reach the data: some servers end a line
// there, so "x\r.\r" would end the data and smuggle in a command.
std::string crlf_lines(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32);
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') {
      out += "\r\n";
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      out += "\r\n";
    } else {
      out += c;
    }
  }
  return out;
}

bool has_long_line(std::string_view text) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    if (end - start > kMaxLineOctets) return true;
    start = end + 2;
  }
  return false;
}

// A "." at the start of a line is doubled, so no line of the data reads as its end.
std::string dot_stuffed(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '.' && (i == 0 || (i >= 2 && text[i - 1] == '\n' && text[i - 2] == '\r'))) out += '.';
    out += text[i];
  }
  return out;
}

}  // namespace

MailSender ParseMailSender(std::string_view text) {
  // A quoted display name may hold '<' and escaped quotes: the address is
  // looked for after its closing quote. An unclosed one is no quoted name.
  std::optional<std::string> quoted;
  size_t name_end = 0;
  if (text.starts_with('"')) {
    std::string name;
    for (size_t i = 1; i < text.size(); ++i) {
      if (text[i] == '\\' && i + 1 < text.size()) {
        name += text[++i];
      } else if (text[i] == '"') {
        quoted = std::move(name);
        name_end = i + 1;
        break;
      } else {
        name += text[i];
      }
    }
  }
  MailSender out;
  const auto address = bracketed_address(text.substr(name_end));
  if (!address) {
    out.name = kDefaultSenderName;
    out.address = std::string(text.substr(0, kMaxAddress));
    return out;
  }
  out.address = address->substr(0, kMaxAddress);
  const std::string name = quoted ? *quoted : std::string(ini_text::trim_blanks(text.substr(0, text.find('<'))));
  out.name = name.empty() ? std::string(kDefaultSenderName) : name.substr(0, kMaxAddress);
  return out;
}

std::string QuoteDisplayName(std::string_view name) {
  std::string out = "\"";
  for (const char c : name) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string FormatMailDate(const std::tm& local, long utc_offset_seconds) {
  static constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const int month = std::clamp(local.tm_mon, 0, 11);
  const char sign = utc_offset_seconds < 0 ? '-' : '+';
  const long off = (utc_offset_seconds < 0 ? -utc_offset_seconds : utc_offset_seconds) / 60;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%d %s %d %.2d:%.2d:%.2d %c%.2ld%.2ld", local.tm_mday, kMonths[month],
                local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec, sign, off / 60, off % 60);
  return buf;
}

SmtpClient::SmtpClient(uint32_t source_addr) : source_addr_(source_addr) {
  for (unsigned i = 0; i < kEncodingCount; ++i) encoders_[i] = MakeContentEncoder(i);
}

SmtpClient::~SmtpClient() { CloseSocket(); }

void SmtpClient::SetServer(std::string_view server, uint16_t port) {
  server_ = header_safe(server, 1023);
  port_ = port;
}

void SmtpClient::SetSender(std::string_view text) {
  MailSender sender = ParseMailSender(header_safe(text, 2 * kMaxAddress + 8));
  sender_name_ = std::move(sender.name);
  sender_address_ = std::move(sender.address);
}

void SmtpClient::SetRecipients(std::string_view text) { recipients_ = header_safe(text, kMaxRecipients); }

void SmtpClient::SetSubject(std::string_view text) { subject_ = header_safe(text, kMaxSubject); }

void SmtpClient::SetBody(std::string_view text, unsigned encoding, bool encode) {
  has_body_ = true;
  body_.assign(text);
  body_encoding_ = encoding < kEncodingCount ? encoding : kEncoding8Bit;
  body_encode_ = encode;
}

bool SmtpClient::Send() {
  if (sender_address_.empty() || recipients_.empty() || server_.empty()) return false;
  if (!Connect()) return false;
  data_ends_line_ = false;
  bool ok = SendEnvelope() && WriteMessage() && SendLine(data_ends_line_ ? ".\r\n" : "\r\n.\r\n");
  std::string reply;
  ok = ok && ReadReply(reply) && reply.compare(0, 3, "250") == 0;
  const bool closed = Disconnect();
  return ok && closed;
}

bool SmtpClient::WaitFor(short events) {
  // Waited in slices, so that a stop request ends the wait within one.
  constexpr auto kSlice = std::chrono::milliseconds(100);
  const auto deadline = std::chrono::steady_clock::now() + timeout_;
  for (;;) {
    if (stop_.stop_requested()) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() < 0) return false;
    pollfd p{socket_, events, 0};
    const int r = ::poll(&p, 1, static_cast<int>(std::min(left, kSlice).count()));
    if (r > 0) return (p.revents & (events | POLLHUP | POLLERR)) != 0;
    if (r < 0 && errno != EINTR) return false;
  }
}

void SmtpClient::CloseSocket() {
  if (socket_ >= 0) ::close(socket_);
  socket_ = -1;
  rx_.clear();
}

bool SmtpClient::Connect() {
  std::optional<uint32_t> addr = has_letter(server_) ? lookup_ipv4(server_) : parse_ipv4(server_);
  if (!addr) return false;
  socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (socket_ < 0) return false;
  // Each write is a whole command or a whole part of the data: sent at once, so
  // that the data and its final "." never wait on the peer's delayed ACK.
  const int nodelay = 1;
  ::setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, &nodelay, sizeof nodelay);
  if (source_addr_ != 0) {
    const int one = 1;
    ::setsockopt(socket_, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
    const sockaddr_in src = make_addr(source_addr_, 0);
    if (::bind(socket_, reinterpret_cast<const sockaddr*>(&src), sizeof src) != 0) {
      CloseSocket();
      return false;
    }
  }
  const sockaddr_in dst = make_addr(*addr, port_);
  if (::connect(socket_, reinterpret_cast<const sockaddr*>(&dst), sizeof dst) != 0) {
    int err = 0;
    socklen_t len = sizeof err;
    if (errno != EINPROGRESS || !WaitFor(POLLOUT) ||
        ::getsockopt(socket_, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
      CloseSocket();
      return false;
    }
  }
  std::string reply;
  if (!ReadReply(reply) || reply.size() < 3 || reply.compare(0, 3, "220") != 0) {
    CloseSocket();
    return false;
  }
  return true;
}

bool SmtpClient::Command(std::string_view line, std::string_view expected) {
  std::string reply;
  return SendLine(line) && ReadReply(reply) && reply.compare(0, 3, expected) == 0;
}

bool SmtpClient::SendEnvelope() {
  return Command("EHLO localhost\r\n", "250") &&
         Command("MAIL FROM:" + envelope_address(sender_address_) + "\r\n", "250") &&
         Command("RCPT TO:" + envelope_address(recipients_) + "\r\n", "250") && Command("DATA\r\n", "354");
}

bool SmtpClient::Disconnect() {
  std::string reply;
  const bool rset = SendLine("RSET\r\n") && ReadReply(reply);
  const bool quit = rset && SendLine("QUIT\r\n");
  if (quit) (void)ReadReply(reply);
  CloseSocket();
  return rset && quit;
}

bool SmtpClient::WriteMessage() {
  if (!has_body_) return true;
  std::string content = crlf_lines(body_);
  unsigned encoding = body_encoding_;
  bool encode = body_encode_;
  if (!encode && has_long_line(content)) {
    encoding = kEncodingQuotedPrintable;
    encode = true;
  }
  const ContentEncoder& encoder = *encoders_[encoding];
  if (encode) {
    if (encoding == kEncodingQuotedPrintable) {
      // One call: the encoder keeps its line count across the whole text.
      content = encoder.Encode(content);
    } else {
      std::string out;
      for (size_t i = 0; i < content.size(); i += encoder.ChunkSize())
        out += encoder.Encode(std::string_view(content).substr(i, encoder.ChunkSize()));
      content = std::move(out);
    }
  }
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  std::string head;
  head += "From: " + QuoteDisplayName(sender_name_) + " <" + sender_address_ + ">\r\n";
  head += "To: " + recipients_ + "\r\n";
  head += "Date: " + FormatMailDate(local, local.tm_gmtoff) + "\r\n";
  head += "MIME-Version: 1.0\r\n";
  head += "Subject: " + subject_ + "\r\n";
  head += "Content-Type: text/plain\r\n";
  head += std::string("Content-Transfer-Encoding: ") + encoder.HeaderName() + "\r\n\r\n";
  data_ends_line_ = content.empty() || content.ends_with("\r\n");
  return SendLine(head + dot_stuffed(content));
}

bool SmtpClient::SendLine(std::string_view text) {
  while (!text.empty()) {
    if (!WaitFor(POLLOUT)) return false;
    const ssize_t n = ::send(socket_, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool SmtpClient::ReadReply(std::string& reply) {
  for (;;) {
    size_t lf;
    while ((lf = rx_.find('\n')) == std::string::npos) {
      if (rx_.size() > kMaxReplyLine) rx_.resize(kMaxReplyLine);  // cut an overlong line
      if (!WaitFor(POLLIN)) return false;
      char buf[512];
      const ssize_t n = ::recv(socket_, buf, sizeof buf, MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
      if (n <= 0) return false;
      rx_.append(buf, static_cast<size_t>(n));
    }
    std::string line = rx_.substr(0, lf);
    rx_.erase(0, lf + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The last line of a reply has a blank (or nothing) after its code; the
    // others a hyphen.
    if (line.size() <= 3 || line[3] == ' ') {
      reply = std::move(line);
      return true;
    }
  }
}

}  // namespace vr::mail
