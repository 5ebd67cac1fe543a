#pragma once
// QvTimer: a stopwatch on the steady clock.
#include <chrono>

namespace Korveth::Nexmora::Foundation {

class QvTimer {
 public:
  void start() noexcept {
    start_ = std::chrono::steady_clock::now();
    running_ = true;
  }
  bool isRunning() const noexcept { return running_; }
  // Seconds since start (0 before).
  double getElapsedSeconds() const noexcept {
    if (!running_) return 0.0;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }
  double getElapsedMilliseconds() const noexcept { return getElapsedSeconds() * 1000.0; }

 private:
  std::chrono::steady_clock::time_point start_{};
  bool running_ = false;
};

}  // namespace Korveth::Nexmora::Foundation
