#pragma once
// tyViewport: a named viewport of the engine with its arc-ball camera and the
// point-cloud display type (2 unless set).
#include <memory>
#include <string>

#include "platform/engine/tyCamera.h"

namespace Korveth::Nexmora::Engine {

class tyViewport {
 public:
  // The camera takes the viewport's size; `flags` is kept as given.
  tyViewport(const std::wstring& name, QvEngineState* state, int width = 640, int height = 480, int flags = 0);
  ~tyViewport();
  tyViewport(const tyViewport&) = delete;
  tyViewport& operator=(const tyViewport&) = delete;

  const std::wstring& getName() const noexcept { return name_; }
  QvEngineState* getEngineState() const noexcept { return state_; }
  int getWidth() const noexcept { return camera_->getCameraWidth(); }
  int getHeight() const noexcept { return camera_->getCameraHeight(); }
  void setSize(int width, int height) noexcept { camera_->setCameraSize(width, height); }
  int getFlags() const noexcept { return flags_; }

  // Never null.
  tyVessaCamera* getCamera() const noexcept { return camera_.get(); }

  int getPointCloudDisplayType() const noexcept { return displayType_; }
  void setPointCloudDisplayType(int type) noexcept { displayType_ = type; }

 private:
  std::wstring name_;
  QvEngineState* state_ = nullptr;
  int flags_ = 0;
  int displayType_ = 2;
  std::unique_ptr<tyVessaCamera> camera_;
};

}  // namespace Korveth::Nexmora::Engine
