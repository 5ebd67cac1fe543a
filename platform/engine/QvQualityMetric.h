#pragma once
// Fit quality of a fitted feature: the mean and standard deviation of the
// inliers' distances and angles, their covariance and the inlier list; a
// cylinder fit adds its coverage (the share of the mantle the inliers cover).
#include <cstdint>
#include <vector>

#include "geometry/GeometryHooks.h"
#include "platform/common/QvCovariance3D.h"

namespace Korveth::Nexmora::Engine {

class QvInlinerQualityMetric : public QvHookAllocated {
 public:
  QvInlinerQualityMetric() = default;
  QvInlinerQualityMetric(const QvInlinerQualityMetric&) = default;
  QvInlinerQualityMetric& operator=(const QvInlinerQualityMetric&) = default;
  virtual ~QvInlinerQualityMetric() = default;

  double meanDistanceDeviation = 0.0;
  double standardDistanceDeviation = 0.0;
  double meanAngleDeviation = 0.0;
  double standardAngleDeviation = 0.0;
  Foundation::QvCovariance3D covariance;
  std::vector<uint64_t> inliers;  // point indices
};

class QvCylinderQualityMetric : public QvInlinerQualityMetric {
 public:
  QvCylinderQualityMetric() = default;
  QvCylinderQualityMetric(const QvCylinderQualityMetric&) = default;
  QvCylinderQualityMetric& operator=(const QvCylinderQualityMetric&) = default;
  ~QvCylinderQualityMetric() override = default;

  double coverage = 0.0;
};

}  // namespace Korveth::Nexmora::Engine
