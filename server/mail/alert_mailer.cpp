// The alert mailer (see alert_mailer.h).
#include "server/mail/alert_mailer.h"

#include <system_error>
#include <utility>

#include "common/ini/ini_document.h"
#include "server/mail/smtp_client.h"

namespace vr::mail {

AlertMailer::AlertMailer(AlertMailerConfig config) : config_(std::move(config)) {}

// Stop may already have run: by then the thread is no longer joinable and the queue is empty, so a
// second call changes nothing.
AlertMailer::~AlertMailer() { Stop(); }

void AlertMailer::log(const std::string& line) const {
  // The callback is optional, and calling an empty std::function would throw.
  if (config_.log) config_.log(line);
}

int AlertMailer::InitAlertMail(const std::string& alerts_dir, const std::string& ini_path) {
  alerts_dir_ = alerts_dir;
  ini_path_ = ini_path;
  // A second call keeps the running sender and only reloads the settings.
  if (!sender_.joinable()) {
    try {
      sender_ = std::jthread([this](std::stop_token st) { SenderThread(st); });
    } catch (const std::system_error&) {
      log("VRSERVER: the alert mail sender cannot be started");
      return -1;
    }
  }
  return LoadAlertMailSettings();
}

int AlertMailer::LoadAlertMailSettings() {
  // Held over the whole copy, read and publish, so that two loads cannot start from the same
  // snapshot and the slower one undo the other. mu_ is taken only to copy or swap, which keeps
  // file reading from blocking MailAlert.
  std::lock_guard load(load_mu_);
  AlertMailSettings next;
  {
    std::lock_guard lock(mu_);
    if (settings_) next = *settings_;
  }
  const int rc = mail::LoadAlertMailSettings(ini_path_, next);
  {
    std::lock_guard lock(mu_);
    // Published even after an incomplete load. The old rules then stay in force with the server
    // and port stored in each of them.
    settings_ = std::make_shared<const AlertMailSettings>(std::move(next));
  }
  if (rc != 1) log("VRSERVER: the alert mail settings of " + ini_path_ + " are incomplete");
  return rc;
}

size_t AlertMailer::MailAlert(uint32_t level, const std::string& subject, const std::string& text) {
  if (level < 1 || level > 3) return 0;
  // The jobs of one alert share this text instead of holding a copy per rule.
  auto body = std::make_shared<const std::string>(text);
  size_t queued = 0;
  uint64_t dropped = 0;
  {
    std::lock_guard lock(mu_);
    if (!settings_) return 0;
    for (const auto& rule : settings_->rules) {
      if (rule.level != static_cast<int32_t>(level)) continue;
      // Checked anew for each rule: with a limit of 1000, 999 mails waiting and three matching
      // rules, one is queued and two are dropped. The mail being sent has already left the queue
      // and does not count.
      if (stopped_ || queue_.size() >= config_.max_queued) {
        ++dropped;
        continue;
      }
      queue_.push_back(Job{rule, settings_->from, subject, body});
      ++queued;
    }
    counts_.dropped += dropped;
  }
  // cv_ also serves WaitIdle, so waking a single waiter could miss the sender.
  if (queued > 0) cv_.notify_all();
  if (dropped > 0) log("VRSERVER: " + std::to_string(dropped) + " alert mail(s) dropped: the mail queue is full or the server stops");
  return queued;
}

size_t AlertMailer::MailAlertFile(const std::string& path, uint32_t level, const std::string& subject,
                                  const std::string& ip_text) {
  std::string greetings;
  {
    // The lock ends with this block because MailAlert locks mu_ again, and because loading the
    // file may take time. Leaving early without rules saves reading the file.
    std::lock_guard lock(mu_);
    if (!settings_ || settings_->rules.empty()) return 0;
    greetings = settings_->greetings;
  }
  IniDocument f;
  if (f.Load(path, nullptr, IniLoadOptions::ForRule(IniValueRule::kAlerts)) != kIniOk) {
    log("VRSERVER: alert " + path + " cannot be read for its mail");
    return 0;
  }
  const auto text = BuildAlertMailText(f, greetings, level, ip_text, config_.texts);
  if (!text) {
    log("VRSERVER: alert " + path + " lacks what its mail shows");
    return 0;
  }
  return MailAlert(level, subject, *text);
}

void AlertMailer::SenderThread(std::stop_token st) {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mu_);
      sending_ = false;
      cv_.notify_all();
      // On a stop request the wait returns the state of the queue, which is true while mails
      // remain; the second test makes the thread leave them for Stop to count.
      if (!cv_.wait(lock, st, [this] { return !queue_.empty(); }) || st.stop_requested()) return;
      job = std::move(queue_.front());
      queue_.pop_front();
      // Set under the same lock as the pop; otherwise WaitIdle could see an empty queue and report
      // idle before this mail is sent.
      sending_ = true;
    }
    Send(job, st);
  }
}

void AlertMailer::Send(const Job& job, std::stop_token st) {
  SmtpClient client(config_.source_addr);
  client.SetTimeout(config_.timeout);
  client.SetStop(st);
  client.SetServer(job.rule.server, job.rule.port);
  client.SetSender(job.from);
  client.SetRecipients(job.rule.address);
  client.SetSubject(job.subject);
  client.SetBody(*job.text, kEncoding8Bit, true);
  const bool sent = client.Send();
  {
    std::lock_guard lock(mu_);
    ++(sent ? counts_.sent : counts_.failed);
  }
  if (!sent) {
    log("VRSERVER: the alert mail to " + job.rule.address + " through " + job.rule.server + ":" +
        std::to_string(job.rule.port) + " failed");
  }
}

void AlertMailer::Stop() {
  size_t dropped = 0;
  {
    std::lock_guard lock(mu_);
    // Set before the join, so nothing can enter the queue after it is cleared below. The join
    // itself must run without mu_, which the sender needs to finish its mail and its loop.
    stopped_ = true;
  }
  if (sender_.joinable()) {
    sender_.request_stop();
    sender_.join();
  }
  {
    std::lock_guard lock(mu_);
    dropped = queue_.size();
    counts_.dropped += dropped;
    queue_.clear();
    sending_ = false;
  }
  cv_.notify_all();
  if (dropped > 0) log("VRSERVER: " + std::to_string(dropped) + " alert mail(s) not sent before the stop");
}

bool AlertMailer::WaitIdle(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [this] { return queue_.empty() && !sending_; });
}

AlertMailer::Counts AlertMailer::counts() const {
  std::lock_guard lock(mu_);
  return counts_;
}

std::shared_ptr<const AlertMailSettings> AlertMailer::settings() const {
  std::lock_guard lock(mu_);
  return settings_;
}

}  // namespace vr::mail
