/*
 * Keeps a bounding volume as a base point and three side vectors, with isBox_ choosing how they
 * are read. For a box only the two extreme corners matter; for an oriented block each side is a
 * direction of its own. Corners, extremes, transformation and containment are all derived from
 * these fields, and containment goes through a temporary NmBoundBox. The two set overloads decide
 * the flag, so code that needs another value must assign it after calling them.
 */
#include "geometry/GeBoundBlock3d.h"

#include <algorithm>
#include <cmath>

#include "geometry/GeSampleTree.h"
#include "geometry/NmBestFit.h"
#include "geometry/NmMatrix.h"

ZuGeImpBoundBlock3d::ZuGeImpBoundBlock3d(const ZuGePoint3d& p, const ZuGePoint3d& q) noexcept {
  setStoredKind(geKindBoundBlock);
  set(p, q);
}

ZuGeImpBoundBlock3d::ZuGeImpBoundBlock3d(const ZuGePoint3d& base, const ZuGeVector3d& side1, const ZuGeVector3d& side2,
                                         const ZuGeVector3d& side3) noexcept {
  setStoredKind(geKindBoundBlock);
  set(base, side1, side2, side3);
}

ZuGeImpBoundBlock3d& ZuGeImpBoundBlock3d::operator=(const ZuGeImpBoundBlock3d& other) noexcept {
  if (this == &other) return *this;
  ZuGeImpEntity3d::operator=(other);
  isBox_ = other.isBox_;
  base_ = other.base_;
  side1_ = other.side1_;
  side2_ = other.side2_;
  side3_ = other.side3_;
  // Sent after the last field is copied, so that whoever is notified finds the finished block.
  // Self-assignment returns earlier and notifies nobody.
  broadcastModified(this);
  return *this;
}

bool ZuGeImpBoundBlock3d::isKindOf(int kindCode, bool handleKind) const {
  if (kindCode == geKindBoundBlock) return true;
  if (handleKind && kindCode == kind(true)) return true;
  return ZuGeImpEntity3d::isKindOf(kindCode, handleKind);
}

int ZuGeImpBoundBlock3d::kind(bool handleKind) const { return handleKind ? handleKindCode() : geKindBoundBlock; }

ZuGeImpObject* ZuGeImpBoundBlock3d::copy(const void* owner) const {
  return newGeometryObject<ZuGeImpBoundBlock3d>(owner, *this);
}
ZuGeImpObject* ZuGeImpBoundBlock3d::clone() const { return cloneGeometryObject<ZuGeImpBoundBlock3d>(*this); }

bool ZuGeImpBoundBlock3d::isEqualTo(const ZuGeImpEntity3d& other, const ZuGeTol& tol) const {
  if (other.kind(true) != kind(true) || !other.isKindOf(geKindBoundBlock)) return false;
  const auto& that = static_cast<const ZuGeImpBoundBlock3d&>(other);
  // Sides are compared one to one, so the same region described with its sides in another order is
  // not equal.
  return base_.isEqualTo(that.base_, tol) && isBox_ == that.isBox_ && side1_.isEqualTo(that.side1_, tol) &&
         side2_.isEqualTo(that.side2_, tol) && side3_.isEqualTo(that.side3_, tol);
}

// The bits of the index choose the sides to add: corner 5 is binary 101, which gives base + side1
// + side3.
void ZuGeImpBoundBlock3d::getCorners(ZuGePoint3d corners[8]) const noexcept {
  for (int i = 0; i < 8; ++i) {
    ZuGePoint3d c = base_;
    if (i & 1) c += side1_;
    if (i & 2) c += side2_;
    if (i & 4) c += side3_;
    corners[i] = c;
  }
}

ZuGeImpEntity3d& ZuGeImpBoundBlock3d::transformBy(const ZuGeMatrix3d& m) {
  const auto& e = m.entry;
  // The bottom row must be (0, 0, 0, w) with w not zero; otherwise the map is not affine and would
  // not keep opposite edges parallel.
  if (std::fabs(e[3][3]) < 1e-12 || std::fabs(e[3][0]) > 1e-12 || std::fabs(e[3][1]) > 1e-12 ||
      std::fabs(e[3][2]) > 1e-12)
    return *this;
  if (isBox_ == 0) {
    base_.transformBy(m);
    side1_.transformBy(m);
    side2_.transformBy(m);
    side3_.transformBy(m);
    broadcastTransformed(this, m);
    return *this;
  }
  // Through all eight corners of [minimum, maximum], so that the new box
  // still holds the transformed one after any rotation.
  ZuGePoint3d lo, hi;
  getMinMaxPoints(lo, hi);
  ZuGePoint3d newLo, newHi;
  // The bits of i pick low or high for each axis. A box from 0 to 1 in x and y, turned 45 degrees
  // about z, comes out about 1.414 wide in both.
  for (int i = 0; i < 8; ++i) {
    ZuGePoint3d c((i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 4) ? hi.z : lo.z);
    c.transformBy(m);
    // The first corner seeds both extremes; starting from default points could stretch the box to
    // a place it never reached.
    if (i == 0) {
      newLo = newHi = c;
      continue;
    }
    for (int k = 0; k < 3; ++k) {
      newLo[k] = std::min(newLo[k], c[k]);
      newHi[k] = std::max(newHi[k], c[k]);
    }
  }
  set(newLo, newHi);
  return *this;
}

bool ZuGeImpBoundBlock3d::isOn(const ZuGePoint3d& point, const ZuGeTol& tol) const {
  return contains(point, tol.equalPoint());
}

bool ZuGeImpBoundBlock3d::contains(const ZuGePoint3d& point, double tolerance) const noexcept {
  NmBoundBox bound;
  toConvexBound(bound);
  const double p[3] = {point.x, point.y, point.z};
  return bound.contains(p, tolerance);
}

void ZuGeImpBoundBlock3d::toConvexBound(NmBoundBox& bound) const noexcept {
  // A 2d block hands over two coordinates and at most two generators.
  const int n = kind() == geKindBoundBlock2d || storedKind() == -geKindBoundBlock2d ? 2 : 3;
  const double base[3] = {base_.x, base_.y, base_.z};
  if (isBox_ != 0) {
    const ZuGePoint3d far = base_ + side1_ + side2_ + side3_;
    const double top[3] = {far.x, far.y, far.z};
    bound.setBox(n, base, top);
    return;
  }
  double sides[3][3];
  const double* used[3];
  int k = 0;
  for (const ZuGeVector3d* side : {&side1_, &side2_, &side3_}) {
    if (k >= n) break;
    // Zero sides span nothing and are skipped, with the rest packed together: sides (2,0,0), zero,
    // (0,3,0) give k = 2. With none left the bound is a single point.
    if (side->x == 0.0 && side->y == 0.0 && side->z == 0.0) continue;
    sides[k][0] = side->x;
    sides[k][1] = side->y;
    sides[k][2] = side->z;
    used[k] = sides[k];
    ++k;
  }
  if (k == 0) bound.setPoint(n, base);
  else bound.setGenerators(n, base, k, used);
}

void ZuGeImpBoundBlock3d::setFromConvexBound(const NmBoundBox& bound) noexcept {
  const int n = std::min(bound.dimension(), 3);
  ZuGePoint3d base;
  for (int i = 0; i < n; ++i) base[i] = bound.origin()[i];
  ZuGeVector3d sides[3];
  if (bound.isBox()) {
    // The whole diagonal goes into the first side. toConvexBound adds the three sides to the base,
    // so it still finds the upper corner.
    for (int i = 0; i < n; ++i) sides[0][i] = bound.upper()[i] - bound.origin()[i];
    set(base, sides[0], ZuGeVector3d(), ZuGeVector3d());
    // Must follow set, which clears the flag.
    isBox_ = 1;
    return;
  }
  // At most three generators are taken, and sides without one stay zero.
  for (int j = 0; j < bound.generatorCount() && j < 3; ++j)
    for (int i = 0; i < n && i < bound.generator(j).size(); ++i) sides[j][i] = bound.generator(j)[i];
  set(base, sides[0], sides[1], sides[2]);
}

// The points may be any two opposite corners: (3,0,5) and (1,2,5) give base (1,0,5) and side
// lengths 2, 2 and 0.
ZuGeImpBoundBlock3d& ZuGeImpBoundBlock3d::set(const ZuGePoint3d& p, const ZuGePoint3d& q) noexcept {
  base_.set(std::min(p.x, q.x), std::min(p.y, q.y), std::min(p.z, q.z));
  side1_.set(std::fabs(q.x - p.x), 0.0, 0.0);
  side2_.set(0.0, std::fabs(q.y - p.y), 0.0);
  side3_.set(0.0, 0.0, std::fabs(q.z - p.z));
  isBox_ = 1;
  return *this;
}

ZuGeImpBoundBlock3d& ZuGeImpBoundBlock3d::set(const ZuGePoint3d& base, const ZuGeVector3d& side1,
                                              const ZuGeVector3d& side2, const ZuGeVector3d& side3) noexcept {
  base_ = base;
  side1_ = side1;
  side2_ = side2;
  side3_ = side3;
  // Cleared even when the given sides happen to lie along the axes.
  isBox_ = 0;
  return *this;
}

void ZuGeImpBoundBlock3d::get(ZuGePoint3d& base, ZuGeVector3d& side1, ZuGeVector3d& side2,
                              ZuGeVector3d& side3) const noexcept {
  base = base_;
  side1 = side1_;
  side2 = side2_;
  side3 = side3_;
}

void ZuGeImpBoundBlock3d::getMinMaxPoints(ZuGePoint3d& min, ZuGePoint3d& max) const noexcept {
  ZuGePoint3d corners[8];
  getCorners(corners);
  // All eight corners are needed because a side may point in a negative direction, so the base
  // need not be the minimum.
  min = max = corners[0];
  for (int i = 1; i < 8; ++i)
    for (int k = 0; k < 3; ++k) {
      min[k] = std::min(min[k], corners[i][k]);
      max[k] = std::max(max[k], corners[i][k]);
    }
}

// Gives a unit axis for every side, including those too short to have a direction, while lengths
// keeps the measured values. For lengths 0, 5, 2 the ranking is 0, 2, 1, and axis 0 becomes the
// normalized cross product of axes 1 and 2.
void ZuGeImpBoundBlock3d::getUnitAxes(ZuGeVector3d axes[3], double lengths[3]) const noexcept {
  const ZuGeVector3d sides[3] = {side1_, side2_, side3_};
  for (int i = 0; i < 3; ++i) {
    lengths[i] = sides[i].length();
    axes[i] = sides[i];
  }
  // Rank the sides: smallest, middle, largest (stable for equal lengths).
  int order[3] = {0, 1, 2};
  std::stable_sort(order, order + 3, [&](int a, int b) { return lengths[a] < lengths[b]; });
  const double e = GeometryTolerance.equalPoint();
  for (int i = 0; i < 3; ++i)
    if (lengths[i] >= e) axes[i] = sides[i] / lengths[i];
  const int small = order[0], middle = order[1], large = order[2];
  if (lengths[small] >= e) return;
  if (lengths[large] < e) {
    axes[0] = xAxis3d;
    axes[1] = yAxis3d;
    axes[2] = zAxis3d;
    return;
  }
  // The middle axis must be settled first, since the cross product below uses it.
  if (lengths[middle] < e) axes[middle] = axes[large].perpVector();
  axes[small] = axes[large].crossProduct(axes[middle]).normal(GeometryTolerance);
}

// Moves the base back by e along each axis and lengthens each side by 2e, so both ends gain e: a
// side of 4 with e = 1 becomes 6. Zero sides grow as well, because getUnitAxes supplies a
// direction for them.
ZuGeImpBoundBlock3d& ZuGeImpBoundBlock3d::enlarge(double e) noexcept {
  ZuGeVector3d axes[3];
  double lengths[3];
  getUnitAxes(axes, lengths);
  base_ -= (axes[0] + axes[1] + axes[2]) * e;
  side1_ = axes[0] * (lengths[0] + 2.0 * e);
  side2_ = axes[1] * (lengths[1] + 2.0 * e);
  side3_ = axes[2] * (lengths[2] + 2.0 * e);
  return *this;
}

bool ZuGeImpBoundBlock3d::setFromPoints(const ZuGePoint3d* points, int count, double minExtent) noexcept {
  if (points == nullptr || count <= 0) return false;
  const ZuGePoint3d centre = centroidOf(points, count);
  NmMatrix a = scatterMatrix(points, count);
  NmVector values;
  // On success the columns of a are read as the eigenvectors, no longer as the scatter matrix.
  if (a.rows() != 3 || a.columns() != 3 || !solveSymmetricEigen(a, values)) return false;
  ZuGePoint3d base = centre;
  ZuGeVector3d sides[3];
  int next = 0;
  for (int k = 0; k < 3; ++k) {
    const ZuGeVector3d axis(a.at(0, k), a.at(1, k), a.at(2, k));
    // Starting at 0 is right because offsets are measured from the centroid, which lies between
    // the extremes along any axis.
    double lo = 0.0, hi = 0.0;
    for (int i = 0; i < count; ++i) {
      const double d = (points[i] - centre).dotProduct(axis);
      lo = std::min(lo, d);
      hi = std::max(hi, d);
    }
    // Points (0,0,0) and (4,0,0) have centre (2,0,0) and offsets -2 and 2 along x, so the base
    // moves to the origin and the side is 4 long. A thin axis adds no side and leaves the base at
    // the centroid in that direction.
    if (hi - lo > minExtent) {
      base += axis * lo;
      sides[next++] = axis * (hi - lo);
    }
  }
  set(base, sides[0], sides[1], sides[2]);
  return true;
}
