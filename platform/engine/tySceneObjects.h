#pragma once
// Scene objects of a project that keep no state of their own here: lights,
// primitives, the selection and the construction grid.
#include "geometry/GeometryHooks.h"
#include "platform/engine/tySceneNode.h"

namespace Korveth::Nexmora::Engine {

class tyLightBase : public tySceneNode {
 public:
  explicit tyLightBase(QvEngineState* state = nullptr) : tySceneNode(state) { setNodeClassName(L"tyLightBase"); }
};

class QvFEPrimitive : public tySceneNode {
 public:
  explicit QvFEPrimitive(QvEngineState* state = nullptr) : tySceneNode(state) { setNodeClassName(L"QvFEPrimitive"); }
};

class tySelection : public QvHookAllocated {
 public:
  void clearAll() noexcept {}
};

class tyConstructionGrid : public QvHookAllocated {
 public:
  void reset() noexcept {}
};

}  // namespace Korveth::Nexmora::Engine
