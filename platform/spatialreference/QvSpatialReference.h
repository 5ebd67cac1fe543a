#pragma once
// QvSpatialReference: one coordinate transformation from a source coordinate
// reference system to a target one, built by PROJ. Coordinates are in the
// axis order used for display whatever the definitions say: x = east
// (longitude), y = north (latitude), z = up; geographic coordinates in
// degrees, projected ones in the system's unit.
//
// The object owns its PROJ context; transform() may be called from several
// threads at once (calls on one object are serialised).
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/common/QvString.h"
#include "platform/common/QvVector3T.h"

namespace Korveth::Nexmora::Foundation {

class QvSpatialReference {
 public:
  // The transformation from `source` to `target` ("EPSG:n", WKT1 or WKT2
  // text, a PROJ string, or anything else PROJ reads as a CRS), or null when
  // either is not a CRS or PROJ knows no operation between them. Only
  // operations usable offline are chosen (no network grids).
  static std::unique_ptr<QvSpatialReference> create(std::wstring_view source, std::wstring_view target);

  ~QvSpatialReference();
  QvSpatialReference(const QvSpatialReference&) = delete;
  QvSpatialReference& operator=(const QvSpatialReference&) = delete;

  // Source to target, or target to source with `inverse`. On failure (a
  // point outside the domain of the operation, non-finite input) the point
  // is left unchanged and false is answered.
  bool transform(QvVector3T<double>& point, bool inverse) const;
  // The same for `count` points; answers how many were transformed (the
  // others are left unchanged).
  size_t transform(QvVector3T<double>* points, size_t count, bool inverse) const;

  const std::wstring& getSourceCoordinateSystem() const noexcept { return source_; }
  const std::wstring& getTargetCoordinateSystem() const noexcept { return target_; }

 private:
  struct Impl;
  QvSpatialReference(std::unique_ptr<Impl> impl, std::wstring source, std::wstring target);
  std::unique_ptr<Impl> impl_;
  std::wstring source_;
  std::wstring target_;
};

}  // namespace Korveth::Nexmora::Foundation
