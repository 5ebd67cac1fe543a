#pragma once
// tyLimitBox: the box that limits what the viewer shows. It is a mesh of six
// faces, 0 to 5 facing -z, +z, -y, +x, +y, -x, each with its four vertices
// counter-clockwise seen from outside, so every face normal points out of
// the box.
//
// The box keeps its 24 base vertices (as built or as loaded), a position and
// an additional transform A; the face vertices shown are A * (base + position).
// setAdditionalTransform replaces A; setPosition moves the base. Both refresh
// the faces, the planes and the global bounding box at once.
#include <array>
#include <memory>

#include "platform/common/QvBox.h"
#include "platform/common/QvOrientedBoundingBox.h"
#include "platform/common/QvTransform.h"
#include "platform/engine/tyMesh.h"

class CqvpLimitBoxes;

namespace Korveth::Nexmora::Engine {

using Foundation::QvOrientedBoundingBox;

// A limit box as a project document carries it.
struct LimitBoxNode {
  std::array<FaceNode, 6> faces{};
  bool visible = false;
  std::wstring nodeName;
  bool firstTime = false;
};

class tyLimitBox : public tyMesh {
 public:
  // A box over `box` (the default box of a project spans (-5, -5, 0) to (5, 5, 5)).
  explicit tyLimitBox(const QvBox& box = defaultBox(), QvEngineState* state = nullptr);
  tyLimitBox(QvEngineState* state, const QvBox& box) : tyLimitBox(box, state) {}
  ~tyLimitBox() override;

  static QvBox defaultBox() noexcept { return QvBox({-5, -5, 0}, {5, 5, 5}); }
  // The 24 vertices of an axis-aligned box in face order.
  static std::array<std::array<QvVector3T<double>, 4>, 6> boxFaces(const QvBox& box) noexcept;

  // Copies everything of `other`: base vertices, position, transform, flags,
  // names, the backup (one level).
  void copyFrom(const tyLimitBox& other);

  // Rebuilds the base from an axis-aligned box; position back to 0.
  void fromBounds(const QvBox& box);

  void setTranslation(const QvVector3T<double>& t) override;
  const QvTransform& getAdditionalTransform() const noexcept { return additional_; }
  void setAdditionalTransform(const QvTransform& a);
  // Recomputes vertices, planes and the bounding box from base, position and A.
  void updateAll();
  void updateGlobalBoundingBox() override { updateAll(); }

  // Sets a shown vertex: the base takes A^-1 * p - position, so the face
  // shows p (an A that cannot be inverted leaves the box as it was).
  void setFaceVertex(int face, int vertex, const QvVector3T<double>& p);

  // Inside or on all six face planes; strict: a point on a plane is outside.
  // Points within 1e-9 of a plane count as on it.
  bool contains(const QvVector3T<double>& p, bool strict) const noexcept;

  // The box as an oriented box: first corner at vertex 0 of face 0, edges
  // along the edges of faces 0 and 2. Empty when a face is degenerate.
  QvOrientedBoundingBox getOrientedBounds() const noexcept;

  bool getFirstTime() const noexcept { return firstTime_; }
  void setFirstTime(bool first) noexcept { firstTime_ = first; }
  bool getCoordinateSystemChanged() const noexcept { return csChanged_; }
  void setCoordinateSystemChanged(bool changed) noexcept { csChanged_ = changed; }

  // Keeps a copy of the current box; the copy is returned until the next backup.
  void backupLimitBox();
  const tyLimitBox* getBackupLimitBox() const noexcept { return backup_.get(); }

  // Takes the record's faces as base (position 0), visibility, name and
  // first-time flag. Always true.
  using tyMesh::onLoad;  // the mesh record overload stays visible
  bool onLoad(const LimitBoxNode& record);
  // The current box as a record (shown vertices).
  LimitBoxNode toRecord() const;
  // Appends one "LimitBox" (Visible, NodeName, FirstTime) with six "Face" of
  // four "Vertex" each, the shown vertices. A null element writes nothing.
  void onSave(CqvpLimitBoxes* element) const;

 protected:
  void onTransformChanged() override { updateAll(); }

 private:
  std::array<std::array<QvVector3T<double>, 4>, 6> base_{};
  QvTransform additional_;
  bool firstTime_ = true;
  bool csChanged_ = false;
  std::unique_ptr<tyLimitBox> backup_;
};

}  // namespace Korveth::Nexmora::Engine
