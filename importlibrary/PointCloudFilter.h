#pragma once
// Filters a processor applies to the points it reads, chunk by chunk.
//
// CoordinateReferenceSystemFilter transforms positions from a source to a
// target coordinate reference system. Positions come in metres along the
// source system's axes (a reader has already applied the file's unit
// scale); the filter hands PROJ the source's own units, and gives metres
// along the target's axes back: each unit is converted exactly once. Heights
// are scaled the same way by the vertical units when both systems have a
// vertical axis; otherwise PROJ leaves them alone, and so does the filter.
#include <cstddef>
#include <memory>
#include <string>

#include "platform/common/QvVector3T.h"

namespace Korveth::Nexmora::Foundation {
class QvSpatialReference;
}

namespace Korveth::Nexmora::ImportExport {

class PointCloudFilter {
 public:
  virtual ~PointCloudFilter() = default;
};

class CoordinateReferenceSystemFilter : public PointCloudFilter {
 public:
  CoordinateReferenceSystemFilter();
  ~CoordinateReferenceSystemFilter() override;

  // True when `source` is a valid system; `target` empty or equal to the
  // source means no transform (positions pass unchanged). False for an
  // invalid source, an invalid target, or a pair PROJ cannot transform.
  bool setCoordinateSystem(const std::wstring& source, const std::wstring& target);
  const std::wstring& getOriginalCS() const noexcept { return source_; }
  const std::wstring& getTargetCS() const noexcept { return target_; }
  // Whether positions change.
  bool isTransforming() const noexcept { return transformation_ != nullptr; }
  // Transforms positions in place; answers how many succeeded (a failed
  // one becomes non-finite).
  size_t transform(Foundation::QvVector3T<double>* points, size_t count) const;

 private:
  std::wstring source_;
  std::wstring target_;
  std::shared_ptr<const Foundation::QvSpatialReference> transformation_;
  double sourceUnit_ = 1.0;  // metres per unit of the source's horizontal axes
  double targetUnit_ = 1.0;  // metres per unit of the target's horizontal axes
  double sourceVerticalUnit_ = 1.0;
  double targetVerticalUnit_ = 1.0;
};

}  // namespace Korveth::Nexmora::ImportExport
