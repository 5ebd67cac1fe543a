#pragma once
// The endpoints of distance and single-point measurements: a plain point, or a
// point on a fitted cylinder that a resolver may move to the cylinder's axis
// or onto its rim. Endpoints are held through std::shared_ptr; clone gives an
// independent copy of the same class.
#include <cstdint>
#include <memory>

#include "platform/common/QvCylinder.h"
#include "platform/common/QvUUID.h"
#include "platform/common/QvVector3T.h"
#include "platform/engine/QvQualityMetric.h"

namespace Korveth::Nexmora::Data {

class QvEndpoint {
 public:
  virtual ~QvEndpoint() = default;
  virtual void setPosition(const Foundation::QvVector3T<double>& position) = 0;
  // The stored position (for a cylinder endpoint: where it was picked or
  // where a resolver put it; the cylinder itself never moves).
  virtual Foundation::QvVector3T<double>& getPosition() = 0;
  virtual const Foundation::QvVector3T<double>& getPosition() const = 0;
  // A new endpoint of the same class with every field copied.
  virtual std::unique_ptr<QvEndpoint> clone() const = 0;

 protected:
  QvEndpoint() = default;
  QvEndpoint(const QvEndpoint&) = default;
  QvEndpoint& operator=(const QvEndpoint&) = default;
};

class QvCoordinateEndpoint : public QvEndpoint {
 public:
  QvCoordinateEndpoint() = default;
  explicit QvCoordinateEndpoint(const Foundation::QvVector3T<double>& position) : position_(position) {}
  QvCoordinateEndpoint(const QvCoordinateEndpoint&) = default;
  QvCoordinateEndpoint& operator=(const QvCoordinateEndpoint&) = default;
  ~QvCoordinateEndpoint() override = default;

  void setPosition(const Foundation::QvVector3T<double>& position) override { position_ = position; }
  Foundation::QvVector3T<double>& getPosition() override { return position_; }
  const Foundation::QvVector3T<double>& getPosition() const override { return position_; }
  std::unique_ptr<QvEndpoint> clone() const override;

 private:
  Foundation::QvVector3T<double> position_{};
};

class QvCylinderEndpoint : public QvEndpoint {
 public:
  // How a resolver treats the endpoint: on the cylinder's axis, or on its rim.
  enum SnapMode : uint32_t { CenterMode = 0, OuterMode = 1 };

  QvCylinderEndpoint() = default;
  QvCylinderEndpoint(const Foundation::QvCylinder& cylinder, uint32_t snapMode,
                     const Foundation::QvVector3T<double>& position)
      : cylinder_(cylinder), snapMode_(snapMode), position_(position) {}
  QvCylinderEndpoint(const QvCylinderEndpoint&) = default;
  QvCylinderEndpoint& operator=(const QvCylinderEndpoint&) = default;
  ~QvCylinderEndpoint() override = default;

  void setPosition(const Foundation::QvVector3T<double>& position) override { position_ = position; }
  Foundation::QvVector3T<double>& getPosition() override { return position_; }
  const Foundation::QvVector3T<double>& getPosition() const override { return position_; }
  std::unique_ptr<QvEndpoint> clone() const override;

  const Foundation::QvCylinder& getCylinder() const noexcept { return cylinder_; }
  void setCylinder(const Foundation::QvCylinder& cylinder) noexcept { cylinder_ = cylinder; }
  uint32_t getSnapMode() const noexcept { return snapMode_; }
  void setSnapMode(uint32_t snapMode) noexcept { snapMode_ = snapMode; }

 private:
  Foundation::QvCylinder cylinder_;
  uint32_t snapMode_ = CenterMode;
  Foundation::QvVector3T<double> position_{};
};

// Access to the fit quality of a fitted feature and to the identifier of its
// quality preview.
class InlinerQualityProvider {
 public:
  virtual ~InlinerQualityProvider() = default;
  virtual Engine::QvInlinerQualityMetric& getQualityMetric() = 0;
  virtual const Engine::QvInlinerQualityMetric& getQualityMetric() const = 0;
  // Copies the four deviations, the covariance and the inlier list; the
  // coverage too when the argument is a cylinder metric, else it becomes 0.
  virtual void setQualityMetric(const Engine::QvInlinerQualityMetric& metric) = 0;
  virtual Foundation::QvUUID getQualityPreviewId() const = 0;
  virtual void setQualityPreviewId(const Foundation::QvUUID& id) = 0;
  virtual void clearInliers() = 0;

 protected:
  InlinerQualityProvider() = default;
  InlinerQualityProvider(const InlinerQualityProvider&) = default;
  InlinerQualityProvider& operator=(const InlinerQualityProvider&) = default;
};

// A cylinder endpoint with the quality of the cylinder's fit.
class DesktopCylinderEndpoint : public QvCylinderEndpoint, public InlinerQualityProvider {
 public:
  DesktopCylinderEndpoint() = default;
  DesktopCylinderEndpoint(const Foundation::QvCylinder& cylinder, uint32_t snapMode,
                          const Foundation::QvVector3T<double>& position)
      : QvCylinderEndpoint(cylinder, snapMode, position) {}
  DesktopCylinderEndpoint(const DesktopCylinderEndpoint&) = default;
  DesktopCylinderEndpoint& operator=(const DesktopCylinderEndpoint&) = default;
  ~DesktopCylinderEndpoint() override = default;

  std::unique_ptr<QvEndpoint> clone() const override;

  Engine::QvInlinerQualityMetric& getQualityMetric() override { return metric_; }
  const Engine::QvInlinerQualityMetric& getQualityMetric() const override { return metric_; }
  void setQualityMetric(const Engine::QvInlinerQualityMetric& metric) override;
  Foundation::QvUUID getQualityPreviewId() const override { return previewId_; }
  void setQualityPreviewId(const Foundation::QvUUID& id) override { previewId_ = id; }
  void clearInliers() override { metric_.inliers.clear(); }

  // The metric with its coverage.
  Engine::QvCylinderQualityMetric& getCylinderQualityMetric() noexcept { return metric_; }
  const Engine::QvCylinderQualityMetric& getCylinderQualityMetric() const noexcept { return metric_; }

 private:
  Engine::QvCylinderQualityMetric metric_;
  Foundation::QvUUID previewId_ = Foundation::QvUUID::nil();
};

}  // namespace Korveth::Nexmora::Data
