// AlertMailer: mails every valid alert to the administrators whose rule names
// its level.
//
// The settings ([Alert] of vrserver.ini, see alert_mail_settings.h) are loaded
// at InitAlertMail and again by LoadAlertMailSettings (after the console
// replaced them). Each load makes a new snapshot; MailAlert takes the snapshot in
// force when the alert arrives, so a reload never changes a mail already on its
// way.
//
// Sending: the alert's threads only queue the mails (one per matching rule, in
// rule order); one sender thread of the mailer sends them one at a time with an
// SmtpClient each, so a slow or silent mail server never holds up the intake of
// alerts. A failed mail is dropped (no retry) and logged. The queue holds at most
// `max_queued` mails; mails beyond it are dropped and logged. Stop ends the
// sender (a mail in progress fails at once); mails still queued are dropped.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "server/mail/alert_mail_settings.h"
#include "server/mail/alert_mail_text.h"

namespace vr::mail {

struct AlertMailerConfig {
  uint32_t source_addr = 0;  // the machine's address connections leave from (host order)
  std::chrono::milliseconds timeout{30000};  // every wait of one mail's dialogue
  size_t max_queued = 1000;
  AlertMailTexts texts;
  std::function<void(const std::string&)> log;
};

class AlertMailer {
 public:
  explicit AlertMailer(AlertMailerConfig config);
  ~AlertMailer();
  AlertMailer(const AlertMailer&) = delete;
  AlertMailer& operator=(const AlertMailer&) = delete;

  // Remembers the alerts folder and the ini path, starts the sender and loads
  // the settings. The load's result (1 all read, 0 not; without settings no mail
  // goes out); -1 when the sender thread cannot be started.
  [[nodiscard]] int InitAlertMail(const std::string& alerts_dir, const std::string& ini_path);
  // Reads the settings again into a new snapshot (see LoadAlertMailSettings in
  // alert_mail_settings.h: values read before a missing one are kept).
  [[nodiscard]] int LoadAlertMailSettings();

  // Queues the mails of one alert of `level` (1 to 3): one per rule of that
  // level, in rule order. The number of mails queued.
  size_t MailAlert(uint32_t level, const std::string& subject, const std::string& text);
  // Builds the mail text of a stored alert file and queues its mails. The number
  // of mails queued (0 also when the file cannot be read).
  size_t MailAlertFile(const std::string& path, uint32_t level, const std::string& subject,
                       const std::string& ip_text);

  // Ends the sender thread; later mails are not queued.
  void Stop();

  // Until nothing is queued or being sent, at most `limit`. True when idle.
  bool WaitIdle(std::chrono::milliseconds limit);

  struct Counts {
    uint64_t sent = 0;
    uint64_t failed = 0;
    uint64_t dropped = 0;  // queue full or stopped
  };
  Counts counts() const;
  std::shared_ptr<const AlertMailSettings> settings() const;

 private:
  struct Job {
    AlertMailRule rule;
    std::string from;
    std::string subject;
    std::shared_ptr<const std::string> text;
  };
  void SenderThread(std::stop_token st);
  void Send(const Job& job, std::stop_token st);
  void log(const std::string& line) const;

  const AlertMailerConfig config_;
  std::string alerts_dir_;
  std::string ini_path_;
  std::mutex load_mu_;  // one load at a time
  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  std::shared_ptr<const AlertMailSettings> settings_;  // guarded by mu_
  std::deque<Job> queue_;                              // guarded by mu_
  bool sending_ = false;                               // guarded by mu_
  bool stopped_ = false;                               // guarded by mu_
  Counts counts_;                                      // guarded by mu_
  std::jthread sender_;
};

}  // namespace vr::mail
