#pragma once
// GeometryVolumeFilterFactory: turns a host filter into the engine's clip
// volume. A box becomes a rectangle (two prisms over its base face through
// its height), a polygon prism a lasso (its polygon ear-clipped into
// triangles; an infinite depth bound is replaced by the extent of the limit
// bounds along the normal), a plane slab a plane filter, a convex filter a
// multi-plane filter. A sphere, an unknown kind or a degenerate shape gives no
// filter.
#include "platform/common/QvBox.h"
#include "platform/common/QvCode.h"
#include "platform/filter/GeometryVolumeFilter.h"
#include "QvSpatialFilter.h"

namespace Korveth::Nexmora::Data {

class GeometryVolumeFilterFactory {
 public:
  // 100 and `out` set, or 101 and `out` left as it was; std::bad_alloc when
  // memory runs out.
  static Foundation::QvCode generateGeoVolFilter(const Foundation::QvSharedPtr<QvSpatialFilter>& filter,
                                                 const Foundation::QvBox& limitBounds,
                                                 GeometryVolumeFilter::GeoVolumeType type,
                                                 Foundation::QvSharedPtr<GeometryVolumeFilter>& out);
};

// Ear-clips a simple polygon given in 2-D (x, y of each point; z ignored):
// the triangles as index triples, counter-clockwise. False for fewer than
// three usable corners or a polygon that cannot be clipped (self-crossing).
bool earClipPolygon(const std::vector<QvVector3T<double>>& polygon, std::vector<std::array<size_t, 3>>& triangles);

}  // namespace Korveth::Nexmora::Data
