#pragma once
// Scene-node base of the engine: QvVisibleItem (the visibility flag) and
// tySceneNode (names, group, class name, translation / rotation / scale, a
// bounding box in the global frame, the coordinate-system text and the
// selected flag). Scene nodes are heap objects of the library and allocate
// through its hooks.
#include <string>
#include <string_view>

#include "geometry/GeometryHooks.h"
#include "platform/common/QvBox.h"
#include "platform/common/QvKeptText.h"
#include "platform/common/QvString.h"
#include "platform/common/QvTransform.h"
#include "platform/common/QvVector3T.h"

namespace Korveth::Nexmora::Data {

class QvVisibleItem {
 public:
  QvVisibleItem() noexcept = default;
  explicit QvVisibleItem(bool visible) noexcept : visible_(visible) {}
  virtual ~QvVisibleItem() = default;
  virtual bool isVisible() const noexcept { return visible_; }
  virtual void setVisible(bool visible) noexcept { visible_ = visible; }

 private:
  bool visible_ = true;
};

}  // namespace Korveth::Nexmora::Data

namespace Korveth::Nexmora::Engine {

using Foundation::QvBox;
using Foundation::QvString;
using Foundation::QvTransform;
using Foundation::QvVector3T;

class QvEngineState;
class tyFace;

class tySceneNode : public virtual Data::QvVisibleItem, public QvHookAllocated {
 public:
  // Throws std::bad_alloc when its name cannot be made.
  explicit tySceneNode(QvEngineState* state = nullptr) : state_(state) {}
  ~tySceneNode() override = default;
  tySceneNode(const tySceneNode&) = delete;
  tySceneNode& operator=(const tySceneNode&) = delete;

  QvEngineState* getEngineState() const noexcept { return state_; }

  const std::wstring& getNodeName() const noexcept { return nodeName_; }
  void setNodeName(std::wstring_view name) { nodeName_.assign(name); }
  const std::wstring& getGroupName() const noexcept { return groupName_; }
  void setGroupName(std::wstring_view name) { groupName_.assign(name); }
  const std::wstring& getNodeClassName() const noexcept { return *className_; }
  // Every node of a class refers to one shared copy of its class name (made
  // once per distinct name and kept for the process), so naming a node
  // allocates nothing. Throws std::bad_alloc when a new name cannot be kept.
  void setNodeClassName(std::wstring_view name) { className_ = &Foundation::qvKeptText(name); }

  // Translation, rotation (Euler angles, radians) and scale of the node.
  const QvVector3T<double>& getTranslation() const noexcept { return translation_; }
  const QvVector3T<double>& getPosition() const noexcept { return translation_; }
  const QvVector3T<double>& getRotation() const noexcept { return rotation_; }
  const QvVector3T<double>& getScale() const noexcept { return scale_; }
  virtual void setTranslation(const QvVector3T<double>& t);
  virtual void setScale(const QvVector3T<double>& s);
  virtual void setRotation(const QvVector3T<double>& euler);
  virtual void setPosition(const QvVector3T<double>& t) { setTranslation(t); }

  // The node's transform into the global frame: Tr(t) * R(euler) * S(scale)
  // for a plain node.
  virtual QvTransform getTransform() const;
  // The bounding box in the global frame.
  virtual QvBox getBoundingBox() const { return boundingBox_; }
  void setBoundingBox(const QvBox& box) noexcept { boundingBox_ = box; }
  // Recomputes derived geometry and the global bounding box.
  virtual void updateGlobalBoundingBox() {}

  const QvString& getCoordinateSystem() const noexcept { return coordinateSystem_; }
  void setCoordinateSystem(const QvString& cs) { coordinateSystem_ = cs; }

  virtual void setSelected(bool selected) { selected_ = selected; }
  virtual bool isSelected() const { return selected_; }
  // Engine queries a plain node answers with 0.
  virtual int getNodeKind() const { return 0; }
  virtual int getPickPriority() const { return 0; }
  // Ray test against the node's geometry: a plain node has none.
  virtual bool intersectsRay(const QvVector3T<double>& origin, const QvVector3T<double>& direction,
                             double& distance) const {
    (void)origin;
    (void)direction;
    (void)distance;
    return false;
  }
  // Recomputes what the node shows for the current frame: nothing for a plain node.
  virtual void updateFrame() {}
  // The faces of the node's geometry (meshes and limit boxes have six or more).
  virtual int getNumFaces() const { return 0; }
  virtual const tyFace* getFaceAt(int index) const {
    (void)index;
    return nullptr;
  }

  // One byte flag that derived nodes may set (measurements set it on construction).
  bool getNodeFlag() const noexcept { return nodeFlag_; }
  void setNodeFlag(bool flag) noexcept { nodeFlag_ = flag; }

  // Copies names, transform, box, coordinate system and flags (the node flag too).
  void copyFrom(const tySceneNode& other);

  // Tr(t) * R(euler) * diag(scale).
  static QvTransform composeTransform(const QvVector3T<double>& translation, const QvVector3T<double>& euler,
                                      const QvVector3T<double>& scale);

 protected:
  // Called after the translation, rotation or scale changed.
  virtual void onTransformChanged() {}

  QvEngineState* state_ = nullptr;

 private:
  std::wstring nodeName_;
  std::wstring groupName_;
  static const std::wstring& defaultClassName();
  const std::wstring* className_ = &defaultClassName();
  QvVector3T<double> translation_{0, 0, 0};
  QvVector3T<double> rotation_{0, 0, 0};
  QvVector3T<double> scale_{1, 1, 1};
  QvBox boundingBox_;
  QvString coordinateSystem_;
  bool selected_ = false;
  bool nodeFlag_ = false;
};

}  // namespace Korveth::Nexmora::Engine
