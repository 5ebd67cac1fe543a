#pragma once
// Bounding volume: an axis-aligned box or an oriented block, the set
// base + a side1 + b side2 + c side3 for a, b, c in [0, 1].
#include "geometry/GeEntity3d.h"

class NmBoundBox;

class ZuGeImpBoundBlock3d : public ZuGeImpEntity3d {
 public:
  ZuGeImpBoundBlock3d() noexcept { setStoredKind(geKindBoundBlock); }
  ZuGeImpBoundBlock3d(const ZuGePoint3d& p, const ZuGePoint3d& q) noexcept;
  ZuGeImpBoundBlock3d(const ZuGePoint3d& base, const ZuGeVector3d& side1, const ZuGeVector3d& side2,
                      const ZuGeVector3d& side3) noexcept;
  ZuGeImpBoundBlock3d(const ZuGeImpBoundBlock3d& other) noexcept = default;
  ZuGeImpBoundBlock3d& operator=(const ZuGeImpBoundBlock3d& other) noexcept;

  bool isKindOf(int kindCode, bool handleKind = false) const override;
  int kind(bool handleKind = false) const override;
  ZuGeImpObject* copy(const void* owner) const override;
  ZuGeImpObject* clone() const override;
  bool isEqualTo(const ZuGeImpEntity3d& other, const ZuGeTol& tol) const override;
  // A box is transformed through its eight corners and stays the box that
  // holds them; an oriented block transforms its base and sides. A projective
  // matrix leaves the block unchanged.
  ZuGeImpEntity3d& transformBy(const ZuGeMatrix3d& matrix) override;
  using ZuGeImpEntity3d::isOn;
  // Containment within the equalPoint of tol.
  bool isOn(const ZuGePoint3d& point, const ZuGeTol& tol) const override;
  bool contains(const ZuGePoint3d& point, double tolerance) const noexcept;
  // To and from the bound boxes of the curve numerics.
  void toConvexBound(NmBoundBox& bound) const noexcept;
  void setFromConvexBound(const NmBoundBox& bound) noexcept;

  ZuGeImpBoundBlock3d& set(const ZuGePoint3d& p, const ZuGePoint3d& q) noexcept;
  ZuGeImpBoundBlock3d& set(const ZuGePoint3d& base, const ZuGeVector3d& side1, const ZuGeVector3d& side2,
                           const ZuGeVector3d& side3) noexcept;
  // The principal-axis block of a point set: sides along the eigenvectors of
  // the points' scatter matrix, each as long as the points' extent along it;
  // an extent not above minExtent gives a zero side. Unchanged (false) for no
  // points or a failed eigen-solve.
  bool setFromPoints(const ZuGePoint3d* points, int count, double minExtent) noexcept;
  void get(ZuGePoint3d& base, ZuGeVector3d& side1, ZuGeVector3d& side2, ZuGeVector3d& side3) const noexcept;
  void getMinMaxPoints(ZuGePoint3d& min, ZuGePoint3d& max) const noexcept;
  ZuGeImpBoundBlock3d& enlarge(double e) noexcept;
  void getUnitAxes(ZuGeVector3d axes[3], double lengths[3]) const noexcept;
  bool isBox() const noexcept { return isBox_ != 0; }
  // The eight corners, base first.
  void getCorners(ZuGePoint3d corners[8]) const noexcept;

 private:
  uint8_t isBox_ = 0;
  ZuGePoint3d base_;
  ZuGeVector3d side1_;
  ZuGeVector3d side2_;
  ZuGeVector3d side3_;
};
