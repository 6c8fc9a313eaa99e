// How a worker waits for an answer that the GUI thread gives later (the
// connect dialog, the logoff question): the worker waits on a Handoff; the GUI
// side holds an AnswerOnDrop, which gives the answer once and, should it be
// dropped unanswered (its dialog went with the frame, its queued call never
// ran), gives the default value, so the worker never waits for ever.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

namespace vr::console {

template <typename T>
class Handoff {
 public:
  // The first value given wins.
  void Give(T value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_given) return;
    m_given = true;
    m_value = std::move(value);
    m_cv.notify_all();
  }
  T Wait() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cv.wait(lock, [this] { return m_given; });
    return m_value;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_given = false;
  T m_value{};
};

template <typename T>
class AnswerOnDrop {
 public:
  explicit AnswerOnDrop(std::shared_ptr<Handoff<T>> handoff) : m_handoff(std::move(handoff)) {}
  ~AnswerOnDrop() { m_handoff->Give(T{}); }
  AnswerOnDrop(const AnswerOnDrop&) = delete;
  AnswerOnDrop& operator=(const AnswerOnDrop&) = delete;
  void Give(T value) { m_handoff->Give(std::move(value)); }

 private:
  std::shared_ptr<Handoff<T>> m_handoff;
};

}  // namespace vr::console
