#pragma once
// QvLifetime: lets an object's users learn that it is gone without keeping it
// alive. The object holds a QvLifetime member; whoever keeps a plain pointer
// to the object keeps a QvLifetime::Watch beside it and asks alive() before
// each use. A watch holds no reference to the object, only a weak one to a
// small token the object drops when it is destroyed.
//
// The token is made with the object; when it cannot be allocated every watch
// of that object answers "gone", so a user stops early instead of reading a
// freed object.
#include <memory>
#include <new>

namespace Korveth::Nexmora::Foundation {

class QvLifetime {
 public:
  class Watch {
   public:
    Watch() noexcept = default;
    // False once the watched object is gone, and for an empty watch.
    bool alive() const noexcept { return !token_.expired(); }

   private:
    friend class QvLifetime;
    explicit Watch(const std::shared_ptr<const char>& token) noexcept : token_(token) {}
    std::weak_ptr<const char> token_;
  };

  QvLifetime() noexcept {
    try {
      token_ = std::make_shared<const char>('\0');
    } catch (const std::bad_alloc&) {
      token_.reset();
    }
  }
  // A copy belongs to another object, which has its own lifetime.
  QvLifetime(const QvLifetime&) noexcept : QvLifetime() {}
  QvLifetime& operator=(const QvLifetime&) noexcept { return *this; }
  ~QvLifetime() = default;

  Watch watch() const noexcept { return Watch(token_); }

 private:
  std::shared_ptr<const char> token_;
};

}  // namespace Korveth::Nexmora::Foundation
