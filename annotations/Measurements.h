#pragma once
// Measurement scene nodes: measurements and labels that are scene nodes of
// the engine and annotations of the project.
#include <cstdint>
#include <memory>
#include <string>

#include "annotations/AnnotationData.h"
#include "annotations/Endpoints.h"
#include "annotations/MeasurementRecords.h"
#include "annotations/SnapFrames.h"
#include "platform/common/QvTransform.h"
#include "platform/common/QvUUID.h"
#include "platform/engine/tySceneNode.h"

class CqvpMeasurements;

namespace Korveth::Nexmora::Data {

class QvProjectStateBase;

// A measurement or label: a scene node of the engine that is an annotation of
// the project. Its refresh is the scene node's updateGlobalBoundingBox.
class tyMeasurement : public Engine::tySceneNode, public QvAnnotation {
 public:
  ~tyMeasurement() override = default;

  // Copies the fields every measurement record has (colours, precision,
  // units, path, source, converted flag, identifiers, annotation data).
  virtual void loadCommonFields(const MeasurementRecord& record) = 0;
  // Moves the measurement: its position and its endpoints' positions become
  // the transform applied to them.
  virtual void transformBy(const Foundation::QvTransform& transform) = 0;
  // Appends the measurement's element to "Measurements".
  virtual void writeToElement(CqvpMeasurements* element) const = 0;

 protected:
  explicit tyMeasurement(QvProjectStateBase* state);
};

// A distance between two endpoints, possibly snapped to a frame.
class tyDistanceMeasurement : public tyMeasurement {
 public:
  int32_t getAnnotationKind() const override { return kAnnotationKindDistance; }
  virtual std::shared_ptr<QvEndpoint> getPick1() const = 0;
  virtual std::shared_ptr<QvEndpoint> getPick2() const = 0;
  // Null when the distance is not snapped.
  virtual const SnapFrame* getSnapFrame() const = 0;

 protected:
  explicit tyDistanceMeasurement(QvProjectStateBase* state) : tyMeasurement(state) {}
};

// One picked point (on a cylinder or not).
class SinglePointMeasurement : public tyMeasurement {
 public:
  int32_t getAnnotationKind() const override { return kAnnotationKindSinglePoint; }
  virtual std::shared_ptr<QvEndpoint> getPick() const = 0;

 protected:
  explicit SinglePointMeasurement(QvProjectStateBase* state) : tyMeasurement(state) {}
};

}  // namespace Korveth::Nexmora::Data
