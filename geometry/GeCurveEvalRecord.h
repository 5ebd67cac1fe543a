#pragma once
// The record through which a point on a curve asks its curve for values, and
// the base of the evaluator data a curve attaches to such a record.
#include <cstdint>

#include "geometry/GeometryTypes.h"

class ZuGeEvaluatorDataCurve : public QvHookAllocated {
 public:
  ZuGeEvaluatorDataCurve() noexcept = default;
  virtual ~ZuGeEvaluatorDataCurve() = default;
  uint16_t valid = 0;  // bit 0 the point, bit i the i-th derivative
};

class ZuGeCurveEvalRecord {
 public:
  double param = 0.0;
  ZuGeMatrix3d* matrix = nullptr;              // owned copy, or null
  ZuGeEvaluatorDataCurve* evalData = nullptr;  // owned, made by the curve's evaluate
  ZuGePoint3d point;
  ZuGeVector3d derivatives[3];
  uint16_t flags = 0;  // bit 0 point, bit i derivative i

  bool isPointValid() const noexcept { return (flags & 1) != 0; }
  bool flag(int i) const noexcept { return (flags & (1u << i)) != 0; }
  ZuGePoint3d getPoint() const noexcept { return point; }
  ZuGeVector3d getDerivative(int i) const noexcept { return i >= 1 && i <= 3 ? derivatives[i - 1] : ZuGeVector3d(); }

  void setPoint(const ZuGePoint3d& p) noexcept {
    point = p;
    setFlag(0);
  }
  void setDerivative(int i, const ZuGeVector3d& v) noexcept {
    if (i < 1 || i > 3) return;
    derivatives[i - 1] = v;
    setFlag(i);
  }
  void clearFlags() noexcept {
    flags = 0;
    if (evalData != nullptr) evalData->valid = 0;
  }
  // Deletes the evaluator data; the cached values go with it.
  void releaseEvalData() noexcept {
    delete evalData;
    evalData = nullptr;
    flags = 0;
  }
  // Frees the matrix copy, then the evaluator data.
  void releaseMatrix() noexcept {
    if (matrix != nullptr) qvRelease(matrix, sizeof(ZuGeMatrix3d));
    matrix = nullptr;
    releaseEvalData();
  }

 private:
  void setFlag(int i) noexcept {
    flags = static_cast<uint16_t>(flags | (1u << i));
    if (evalData != nullptr) evalData->valid = static_cast<uint16_t>(evalData->valid | (1u << i));
  }
};

// `v` under the linear part of `m`.
inline ZuGeVector3d transformedVector(const ZuGeMatrix3d& m, ZuGeVector3d v) noexcept { return v.transformBy(m); }

// A copy of `m` made through the allocation hooks for `owner`; null when that fails.
ZuGeMatrix3d* copyGeometryMatrix(const ZuGeMatrix3d& m, const void* owner) noexcept;
// `stored` becomes m x stored, or a copy of m when there is none.
void composeGeometryMatrix(ZuGeMatrix3d*& stored, const ZuGeMatrix3d& m, const void* owner) noexcept;
// The same matrix object, or both present and equal under GeometryTolerance.
bool matchingGeometryMatrices(const ZuGeMatrix3d* a, const ZuGeMatrix3d* b) noexcept;
