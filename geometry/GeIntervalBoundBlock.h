#pragma once
// A curve's bound block over one parameter interval, kept on the curve
// through the "Curve_IntervalBoundBlock" association so that a repeated
// request for the same interval is answered without resampling. A
// modification of the curve drops it, a transformation moves it along, and a
// change of the curve's own interval leaves it alone (it is keyed by its
// interval, not by the curve's).
#include "geometry/GeBoundBlock3d.h"
#include "geometry/GeImpObject.h"
#include "geometry/GeInterval.h"

class ZuGeImpCurve3d;

class ZuGeIntervalBoundBlock : public ZuGeImpObject {
 public:
  ZuGeIntervalBoundBlock(const ZuGeImpBoundBlock3d& block, const ZuGeInterval& interval) noexcept;
  ZuGeIntervalBoundBlock(const ZuGeIntervalBoundBlock& other) noexcept;
  ~ZuGeIntervalBoundBlock() override = default;

  bool isKindOf(int kindCode, bool handleKind = false) const override;
  int kind(bool handleKind = false) const override;
  ZuGeImpObject* copy(const void* owner) const override;
  ZuGeImpObject* clone() const override;
  void notifyModified(GeometryAssociationLink* link) override;
  void notifyDeleted(GeometryAssociationLink* link) override;
  void notifyTransformed(GeometryAssociationLink* link, const ZuGeMatrix3d& matrix) override;
  void notifyParameterChanged(GeometryAssociationLink* link) override;

  void getBlock(ZuGeImpBoundBlock3d& out) const noexcept { out = block_; }
  void getInterval(ZuGeInterval& out) const noexcept { out = interval_; }

 private:
  ZuGeImpBoundBlock3d block_;
  ZuGeInterval interval_;
};

// The block cached on `curve` for an interval equal to `range`; false (and
// `out` untouched) when there is none.
bool findCachedBoundBlock(const ZuGeImpCurve3d& curve, const ZuGeInterval& range, ZuGeImpBoundBlock3d& out) noexcept;
// Attaches a new cache entry (block, range) to `curve`, kept alive by the
// link alone; false when memory runs out (nothing is then attached).
bool cacheBoundBlock(const ZuGeImpCurve3d& curve, const ZuGeImpBoundBlock3d& block, const ZuGeInterval& range) noexcept;
