/*
 * Builds a named viewport around a camera it owns.
 */
#include "platform/engine/tyViewport.h"

namespace Korveth::Nexmora::Engine {

tyViewport::tyViewport(const std::wstring& name, QvEngineState* state, int width, int height, int flags)
    : name_(name), state_(state), flags_(flags), camera_(std::make_unique<tyVessaCamera>(state)) {
  // The size lives in the camera; getWidth and getHeight read it there.
  camera_->setCameraSize(width, height);
}

tyViewport::~tyViewport() = default;

}  // namespace Korveth::Nexmora::Engine
