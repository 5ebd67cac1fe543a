#pragma once
// The engine's renderers. There is no graphics device here: the line and
// mirror-ball renderers accept their calls and keep what they are given, and
// the hardware renderer stands for the software preview path (PreviewImage).
#include "geometry/GeometryHooks.h"

namespace Korveth::Nexmora::Engine {

class KEffectManager : public QvHookAllocated {};

// Base of the renderers that draw with an effect manager (not owned).
class KEffectUser : public QvHookAllocated {
 public:
  virtual ~KEffectUser() = default;
  void setEffectManager(KEffectManager* manager) noexcept { effects_ = manager; }
  KEffectManager* getEffectManager() const noexcept { return effects_; }

 private:
  KEffectManager* effects_ = nullptr;
};

class KMirrorBallRenderManager : public KEffectUser {};
class KMirrorBallPanoBoard : public KEffectUser {};
class KAALine : public KEffectUser {};
class KAAStippleLine : public KEffectUser {};
class KLine : public QvHookAllocated {};
class KStippleLine : public QvHookAllocated {};

// The renderer a state offers for previews: it renders in software, through
// PreviewImage.
class KHardwareRenderer : public QvHookAllocated {
 public:
  bool isSoftwareRenderer() const noexcept { return true; }
};

}  // namespace Korveth::Nexmora::Engine
