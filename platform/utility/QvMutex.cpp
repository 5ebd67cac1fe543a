#include "platform/utility/QvMutex.h"

namespace Korveth::Nexmora::Foundation {

void QvMutex::lock() {
  mutex_.lock();
  holder_.store(std::this_thread::get_id(), std::memory_order_release);
}

bool QvMutex::tryLock() noexcept {
  if (!mutex_.try_lock()) return false;
  holder_.store(std::this_thread::get_id(), std::memory_order_release);
  return true;
}

bool QvMutex::unlock() noexcept {
  // Only the holder ever stores its own id, so a thread that reads its own id
  // here holds the mutex.
  if (!isHeldByCurrentThread()) return false;
  holder_.store(std::thread::id(), std::memory_order_release);
  mutex_.unlock();
  return true;
}

bool QvMutex::isHeldByCurrentThread() const noexcept {
  return holder_.load(std::memory_order_acquire) == std::this_thread::get_id();
}

}  // namespace Korveth::Nexmora::Foundation
