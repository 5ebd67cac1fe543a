#pragma once
// Snap frames of distance measurements: the frame whose axes a snapped
// distance is measured along (or normal to). The global frame follows the
// project's global transform as it is at each call; a fixed frame keeps the
// rotation it was given.
#include <memory>

#include "platform/common/QvRotationMatrix.h"

namespace Korveth::Nexmora::Engine {
class QvEngineState;
}

namespace Korveth::Nexmora::Data {

class SnapFrame {
 public:
  virtual ~SnapFrame() = default;
  virtual Foundation::QvRotationMatrix getRotation() const = 0;
  // A new frame of the same class with every field copied.
  virtual std::unique_ptr<SnapFrame> clone() const = 0;

 protected:
  SnapFrame() = default;
  SnapFrame(const SnapFrame&) = default;
  SnapFrame& operator=(const SnapFrame&) = default;
};

class SnapFrameGlobal : public SnapFrame {
 public:
  // The state is not owned and must outlive the frame; null gives the identity.
  explicit SnapFrameGlobal(const Engine::QvEngineState* state = nullptr) noexcept : state_(state) {}
  SnapFrameGlobal(const SnapFrameGlobal&) = default;
  SnapFrameGlobal& operator=(const SnapFrameGlobal&) = default;
  ~SnapFrameGlobal() override = default;

  // The rotation part of the state's world-from-global transform, read now.
  Foundation::QvRotationMatrix getRotation() const override;
  std::unique_ptr<SnapFrame> clone() const override;

  const Engine::QvEngineState* getState() const noexcept { return state_; }
  void setState(const Engine::QvEngineState* state) noexcept { state_ = state; }

 private:
  const Engine::QvEngineState* state_ = nullptr;
};

class SnapFrameFixed : public SnapFrame {
 public:
  SnapFrameFixed() = default;
  explicit SnapFrameFixed(const Foundation::QvRotationMatrix& rotation) noexcept : rotation_(rotation) {}
  SnapFrameFixed(const SnapFrameFixed&) = default;
  SnapFrameFixed& operator=(const SnapFrameFixed&) = default;
  ~SnapFrameFixed() override = default;

  Foundation::QvRotationMatrix getRotation() const override { return rotation_; }
  std::unique_ptr<SnapFrame> clone() const override;

  void setRotation(const Foundation::QvRotationMatrix& rotation) noexcept { rotation_ = rotation; }

 private:
  Foundation::QvRotationMatrix rotation_;
};

}  // namespace Korveth::Nexmora::Data
