#pragma once
// QvIndexedTriangleMesh: a triangle mesh as a list of vertex positions, an
// optional list of normals and a list of triangles that name their corners by
// index into the position list. The mesh holds what it is given: nothing
// checks that the indices lie within the position list or that there is one
// normal per position.
#include <array>
#include <cstdint>
#include <vector>

#include "platform/common/QvVector3T.h"

namespace Korveth::Nexmora::Foundation {

// Three vertex indices of one triangle, in winding order.
struct QvIndexedTriangle {
  std::array<uint32_t, 3> indices{};

  constexpr QvIndexedTriangle() noexcept = default;
  constexpr QvIndexedTriangle(uint32_t a, uint32_t b, uint32_t c) noexcept : indices{a, b, c} {}

  constexpr uint32_t& operator[](size_t i) noexcept { return indices[i]; }
  constexpr const uint32_t& operator[](size_t i) const noexcept { return indices[i]; }
  constexpr bool operator==(const QvIndexedTriangle&) const noexcept = default;
};

struct QvIndexedTriangleMesh {
  std::vector<QvVector3T<double>> positions;
  std::vector<QvVector3T<double>> normals;
  std::vector<QvIndexedTriangle> triangles;

  bool empty() const noexcept { return positions.empty() && normals.empty() && triangles.empty(); }
  void clear() noexcept {
    positions.clear();
    normals.clear();
    triangles.clear();
  }
};

}  // namespace Korveth::Nexmora::Foundation
