// SmtpClient: sends one plain mail over an unauthenticated SMTP connection.
//
// One client per mail, used by one thread. Send() runs the whole dialogue:
//   greeting 220, "EHLO localhost" 250, "MAIL FROM:<sender>" 250,
//   "RCPT TO:<recipients>" 250, "DATA" 354, the headers and the body, "." 250,
//   then "RSET" and "QUIT" (the socket is closed in every case).
// Every wait (connecting included) is bounded by the time-out, 30 s by default;
// a failed step drops the mail: no retry, no queue.
//
// The body is held in memory. Its lines are sent with CR LF endings and
// dot-stuffed (a line "." in the text never ends the data); when a line would
// exceed the 998 octets SMTP allows, the body goes quoted-printable instead of
// the requested encoding. CR and LF are removed from the subject, the addresses
// and the display name, so no text can add a header or a command.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "server/mail/content_encoders.h"

namespace vr::mail {

// The display name used when the sender text gives none.
inline constexpr const char kDefaultSenderName[] = "Vestrel Duridovada Server";

// The display name and address of a sender text: "\"Display Name\" <address>"
// (the name a quoted-string, where a backslash takes the next character as
// it is), "Display Name <address>", "<address>", or the address alone; without
// a name, kDefaultSenderName. Each is cut to 127 characters.
struct MailSender {
  std::string name;
  std::string address;
};
MailSender ParseMailSender(std::string_view text);
// `name` as a quoted-string for a header: in double quotes, with '"' and '\'
// each preceded by a backslash.
std::string QuoteDisplayName(std::string_view name);

// "D Mon YYYY HH:MM:SS +hhmm": the day without a leading zero, the English
// month abbreviation, the time and the zone (seconds east of UTC).
std::string FormatMailDate(const std::tm& local, long utc_offset_seconds);

class SmtpClient {
 public:
  // `source_addr`: the machine's address outgoing connections leave from
  // (host order; 0 = the kernel's choice).
  explicit SmtpClient(uint32_t source_addr = 0);
  virtual ~SmtpClient();
  SmtpClient(const SmtpClient&) = delete;
  SmtpClient& operator=(const SmtpClient&) = delete;

  // A server text holding a letter is a host name (looked up), else a dotted address.
  void SetServer(std::string_view server, uint16_t port = 25);
  // The sender text as ParseMailSender reads it, without CR and LF.
  void SetSender(std::string_view text);
  void SetRecipients(std::string_view text);  // up to 2047 characters
  void SetSubject(std::string_view text);     // up to 127 characters
  // The body text and its encoding index (0..3); `encode` passes it through the
  // encoder (without it the text must already be in that encoding).
  void SetBody(std::string_view text, unsigned encoding = kEncoding8Bit, bool encode = false);
  void SetTimeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }
  // A stop request ends every wait at once: the mail fails.
  void SetStop(std::stop_token stop) { stop_ = std::move(stop); }

  const std::string& sender_address() const { return sender_address_; }
  const std::string& sender_name() const { return sender_name_; }

  // True when the server accepted the mail (250 after the data).
  [[nodiscard]] bool Send();

 protected:
  [[nodiscard]] virtual bool Connect();
  [[nodiscard]] virtual bool SendEnvelope();
  // RSET and QUIT, then closes the socket; true when RSET was answered and QUIT sent.
  virtual bool Disconnect();

  [[nodiscard]] bool WriteMessage();
  // Sends all of `text`, each wait for the socket bounded by the time-out.
  [[nodiscard]] bool SendLine(std::string_view text);
  // Reads one reply (every line of a multi-line one) into `reply`: its last line
  // without the line end. False on a time-out, an error or a closed connection.
  [[nodiscard]] bool ReadReply(std::string& reply);
  // SendLine, ReadReply and a check of the reply's code.
  [[nodiscard]] bool Command(std::string_view line, std::string_view expected);

 private:
  [[nodiscard]] bool WaitFor(short events);
  void CloseSocket();

  uint32_t source_addr_;
  std::array<std::unique_ptr<ContentEncoder>, kEncodingCount> encoders_;
  int socket_ = -1;
  std::string server_;
  uint16_t port_ = 25;
  std::string subject_;
  std::string recipients_;
  std::string sender_address_;
  std::string sender_name_ = kDefaultSenderName;
  bool has_body_ = false;
  std::string body_;
  unsigned body_encoding_ = kEncoding8Bit;
  bool body_encode_ = false;
  bool data_ends_line_ = false;  // the data sent so far ends in CR LF
  std::string rx_;  // received bytes not yet taken as a reply line
  std::chrono::milliseconds timeout_{30000};
  std::stop_token stop_;
};

}  // namespace vr::mail
