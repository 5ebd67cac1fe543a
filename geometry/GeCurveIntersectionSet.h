#pragma once
// Result of a curve-curve intersection query: isolated intersections (a point,
// a parameter on each curve, a crossing code per curve, the search tolerance)
// and overlaps (an interval on each curve, two end points, the direction
// flag). The swap flag lets a curve hand the query to the other curve's
// routine and still read the answers in its own order.
#include <cstdint>

#include "geometry/GeInterval.h"
#include "geometry/GeometryArray.h"
#include "geometry/GeometryTypes.h"

// Crossing codes of an isolated intersection, one per curve.
enum GeometryCrossingCode : int {
  geCrossingUnclassified = 1,
  geCrossingContactUnknownSide = 2,
  geCrossingTransversalNotPositive = 4,
  geCrossingTransversalPositive = 8,
  geCrossingTangentThisBends = 16,
  geCrossingTangentOtherBends = 32,
  geCrossingTouch = 16384,
};

class ZuGeCurveIntersectionSet : public QvHookAllocated {
 public:
  ZuGeCurveIntersectionSet() noexcept;
  ZuGeCurveIntersectionSet(const ZuGeCurveIntersectionSet& other) noexcept;
  ZuGeCurveIntersectionSet& operator=(const ZuGeCurveIntersectionSet& other) noexcept;
  ~ZuGeCurveIntersectionSet();

  // False (and nothing stored) when memory runs out.
  bool addIntersection(const ZuGePoint3d& point, double paramA, double paramB, int codeA, int codeB,
                       double pointTolerance) noexcept;
  bool addOverlap(const ZuGeInterval& rangeA, const ZuGeInterval& rangeB, const ZuGePoint3d& start,
                  const ZuGePoint3d& end, bool sameDirection) noexcept;

  int numIntersections() const noexcept { return crossingCodes_.length() / 2; }
  int numOverlaps() const noexcept { return overlapIntervals_.length() / 2; }
  bool isSwapped() const noexcept { return swapped_ != 0; }
  void toggleSwap() noexcept { swapped_ = swapped_ != 0 ? 0 : 1; }

  void getIntersectionParams(int i, double& paramA, double& paramB) const noexcept;
  void getCrossingCodes(int i, int& codeA, int& codeB) const noexcept;
  double getPointTolerance(int i) const noexcept { return params_[3 * i + 2]; }
  ZuGePoint3d getIntersectionPoint(int i) const noexcept { return points_[i]; }
  void getOverlap(int i, ZuGeInterval& rangeA, ZuGeInterval& rangeB, ZuGePoint3d& start, ZuGePoint3d& end,
                  bool& sameDirection) const noexcept;
  void removeIntersection(int i) noexcept;
  // Moves every stored point (isolated ones and overlap ends) by the matrix;
  // parameters, codes and intervals stay.
  void transformPoints(const ZuGeMatrix3d& matrix) noexcept;
  void clear() noexcept;

 private:
  GeometryArray<ZuGePoint3d> points_;
  GeometryArray<double> params_;
  GeometryArray<int32_t> crossingCodes_;
  GeometryArray<ZuGeInterval*> overlapIntervals_;
  GeometryArray<int32_t> overlapDirections_;
  uint8_t swapped_ = 0;
};
