/*
 * Keeps each face's unit normal and plane in step with its four vertices, so distance queries need
 * no square root. Every change of vertices ends in refit, which also runs for a new face, and
 * signedDistance then reads the stored normal.
 */
#include "platform/engine/tyMesh.h"

#include <cmath>

namespace Korveth::Nexmora::Engine {

tyFace::tyFace() noexcept { refit(); }

void tyFace::setVertex(int i, const QvVector3T<double>& v) noexcept {
  if (i < 0 || i > 3) return;
  vertices_[static_cast<size_t>(i)] = v;
  refit();
}

void tyFace::setVertices(const std::array<QvVector3T<double>, 4>& vertices) noexcept {
  vertices_ = vertices;
  refit();
}

QvVector3T<double> tyFace::getNormal() const noexcept {
  return (vertices_[1] - vertices_[0]).cross(vertices_[2] - vertices_[0]);
}

// Vertex 3 has no part in the plane. Corners (0, 0, 0), (2, 0, 0), (2, 2, 0) give n = (0, 0, 4),
// length 4 and unit normal (0, 0, 1). Collinear or non-finite corners give a zero normal instead
// of a division by zero.
void tyFace::refit() noexcept {
  const QvVector3T<double> n = getNormal();
  const double len = n.length();
  unitNormal_ = (len > 0.0 && std::isfinite(len)) ? n * (1.0 / len) : QvVector3T<double>{0, 0, 0};
  const QvVector3T<double>& v0 = vertices_[0];
  plane_.set(ZuGePoint3d(v0.x, v0.y, v0.z), ZuGeVector3d(unitNormal_.x, unitNormal_.y, unitNormal_.z));
}

double tyFace::signedDistance(const QvVector3T<double>& p) const noexcept { return unitNormal_.dot(p - vertices_[0]); }

const tyFace* tyMesh::getFaceAt(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= faces_.size()) return nullptr;
  return &faces_[static_cast<size_t>(index)];
}

tyFace* tyMesh::getFaceAt(int index) {
  if (index < 0 || static_cast<size_t>(index) >= faces_.size()) return nullptr;
  return &faces_[static_cast<size_t>(index)];
}

bool tyMesh::onLoad(const MeshNode&) { return false; }

}  // namespace Korveth::Nexmora::Engine
