/*
 * Looks up the global frame's rotation through a borrowed engine state and clones both frame
 * classes with their copy constructors.
 */
#include "annotations/SnapFrames.h"

#include "platform/engine/QvEngineState.h"

namespace Korveth::Nexmora::Data {

Foundation::QvRotationMatrix SnapFrameGlobal::getRotation() const {
  if (state_ == nullptr) return Foundation::QvRotationMatrix::identity();
  return state_->getToWorldFromGlobalTransform().getRotation();
}

// The clone holds the same state pointer, so that state must outlive it too.
std::unique_ptr<SnapFrame> SnapFrameGlobal::clone() const { return std::make_unique<SnapFrameGlobal>(*this); }

std::unique_ptr<SnapFrame> SnapFrameFixed::clone() const { return std::make_unique<SnapFrameFixed>(*this); }

}  // namespace Korveth::Nexmora::Data
