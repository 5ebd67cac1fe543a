/*
 * Keeps a node's translation, Euler rotation and scale apart and composes the transform from them
 * on each getTransform call, so no stored matrix can go stale. The setters store first and then
 * call onTransformChanged, so an override reads the new value.
 */
#include "platform/engine/tySceneNode.h"

#include "platform/common/QvKeptText.h"

namespace Korveth::Nexmora::Engine {

using Foundation::QvRotationMatrix;

const std::wstring& tySceneNode::defaultClassName() {
  // The kept text lives for the process, so this pointer stays valid for each node using it.
  static const std::wstring* name = &Foundation::qvKeptText(L"tySceneNode");
  return *name;
}

void tySceneNode::setTranslation(const QvVector3T<double>& t) {
  translation_ = t;
  onTransformChanged();
}

void tySceneNode::setRotation(const QvVector3T<double>& euler) {
  rotation_ = euler;
  onTransformChanged();
}

void tySceneNode::setScale(const QvVector3T<double>& s) {
  scale_ = s;
  onTransformChanged();
}

QvTransform tySceneNode::composeTransform(const QvVector3T<double>& translation, const QvVector3T<double>& euler,
                                          const QvVector3T<double>& scale) {
  return QvTransform(QvRotationMatrix(euler, scale), translation);
}

QvTransform tySceneNode::getTransform() const { return composeTransform(translation_, rotation_, scale_); }

// Leaves state_ as it was; the hook runs once, after the fields are copied.
void tySceneNode::copyFrom(const tySceneNode& other) {
  if (&other == this) return;
  nodeName_ = other.nodeName_;
  groupName_ = other.groupName_;
  className_ = other.className_;
  translation_ = other.translation_;
  rotation_ = other.rotation_;
  scale_ = other.scale_;
  boundingBox_ = other.boundingBox_;
  coordinateSystem_ = other.coordinateSystem_;
  selected_ = other.selected_;
  nodeFlag_ = other.nodeFlag_;
  // The flag is private to QvVisibleItem, hence the virtual setter.
  setVisible(other.isVisible());
  onTransformChanged();
}

}  // namespace Korveth::Nexmora::Engine
