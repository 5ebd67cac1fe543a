/*
 * Implements the polymorphic copies of the endpoints and the copying of a cylinder's fit quality.
 */
#include "annotations/Endpoints.h"

namespace Korveth::Nexmora::Data {

std::unique_ptr<QvEndpoint> QvCoordinateEndpoint::clone() const {
  return std::make_unique<QvCoordinateEndpoint>(*this);
}

std::unique_ptr<QvEndpoint> QvCylinderEndpoint::clone() const { return std::make_unique<QvCylinderEndpoint>(*this); }

// Overridden again because the inherited version would copy just the cylinder part and lose the
// metric and the preview identifier.
std::unique_ptr<QvEndpoint> DesktopCylinderEndpoint::clone() const {
  return std::make_unique<DesktopCylinderEndpoint>(*this);
}

void DesktopCylinderEndpoint::setQualityMetric(const Engine::QvInlinerQualityMetric& metric) {
  if (&metric == &metric_) return;
  metric_.meanDistanceDeviation = metric.meanDistanceDeviation;
  metric_.standardDistanceDeviation = metric.standardDistanceDeviation;
  metric_.meanAngleDeviation = metric.meanAngleDeviation;
  metric_.standardAngleDeviation = metric.standardAngleDeviation;
  metric_.covariance = metric.covariance;
  metric_.inliers = metric.inliers;
  // The argument is a base reference, so the cast finds out whether it has a coverage. Resetting
  // it otherwise keeps an old coverage from standing beside another fit's deviations.
  const auto* cylinder = dynamic_cast<const Engine::QvCylinderQualityMetric*>(&metric);
  metric_.coverage = cylinder != nullptr ? cylinder->coverage : 0.0;
}

}  // namespace Korveth::Nexmora::Data
