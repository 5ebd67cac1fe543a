#pragma once
// QvSpatialFilter: a region of space that selects points. Hosts derive their
// own filters from it; the library keeps clones, moves them into its frames
// with transformBy, and asks contains for each point.
#include "KvthQvExport.h"
#include "platform/common/QvSharedPtr.h"
#include "platform/common/QvTransform.h"
#include "platform/common/QvVector3T.h"

namespace Korveth::Nexmora::Data {

class KVTHQV_API QvSpatialFilter {
 public:
  virtual ~QvSpatialFilter() = default;
  // An independent copy of this filter (the library's kinds answer an empty
  // handle when memory runs out).
  virtual Foundation::QvSharedPtr<QvSpatialFilter> clone() const = 0;
  // Moves the filter by `transform` (applied to its geometry).
  virtual void transformBy(const Foundation::QvTransform& transform) = 0;
  // Whether the point, in the filter's frame, lies inside the filter.
  virtual bool contains(const Foundation::QvVector3T<double>& point) const = 0;
};

}  // namespace Korveth::Nexmora::Data
