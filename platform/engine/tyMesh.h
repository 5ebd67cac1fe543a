#pragma once
// Meshes of the engine scene: tyFace (a quadrilateral of four vertices and
// the plane through vertex 0 whose normal is (v1 - v0) x (v2 - v0)) and
// tyMesh (a scene node made of faces). The records FaceNode and MeshNode are
// the forms that project documents carry.
#include <array>
#include <vector>

#include "geometry/GePlane.h"
#include "platform/common/QvVector3T.h"
#include "platform/engine/tySceneNode.h"

namespace Korveth::Nexmora::Engine {

// Four corners of one face, as a document stores them.
struct FaceNode {
  std::array<QvVector3T<double>, 4> vertices{};
};

// Meshes carry no data of their own in project documents.
struct MeshNode {};

class tyFace {
 public:
  tyFace() noexcept;
  explicit tyFace(const std::array<QvVector3T<double>, 4>& vertices) noexcept { setVertices(vertices); }

  const QvVector3T<double>& getVertex(int i) const noexcept { return vertices_[static_cast<size_t>(i & 3)]; }
  const std::array<QvVector3T<double>, 4>& getVertices() const noexcept { return vertices_; }
  // Sets one vertex (0 to 3; others are ignored) and refits the plane.
  void setVertex(int i, const QvVector3T<double>& v) noexcept;
  void setVertices(const std::array<QvVector3T<double>, 4>& vertices) noexcept;
  int getNumVertices() const noexcept { return 4; }

  const ZuGePlane& getPlane() const noexcept { return plane_; }
  // (v1 - v0) x (v2 - v0), not normalised.
  QvVector3T<double> getNormal() const noexcept;
  // Distance of p from the plane along the unit normal; 0 for a degenerate
  // face (zero normal).
  double signedDistance(const QvVector3T<double>& p) const noexcept;

 private:
  void refit() noexcept;

  std::array<QvVector3T<double>, 4> vertices_{};
  QvVector3T<double> unitNormal_{0, 0, 0};
  ZuGePlane plane_;
};

class tyMesh : public tySceneNode {
 public:
  explicit tyMesh(QvEngineState* state = nullptr) : tySceneNode(state) { setNodeClassName(L"tyMesh"); }

  int getNumFaces() const override { return static_cast<int>(faces_.size()); }
  // The face at `index`, null outside 0 .. getNumFaces() - 1.
  const tyFace* getFaceAt(int index) const override;
  tyFace* getFaceAt(int index);

  // Meshes are not read from documents: always false.
  virtual bool onLoad(const MeshNode& record);

 protected:
  std::vector<tyFace> faces_;
};

}  // namespace Korveth::Nexmora::Engine
