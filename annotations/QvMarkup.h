#pragma once
// Markups: free-form annotations drawn as a triangle mesh.
#include <cstdint>

#include "annotations/AnnotationData.h"
#include "annotations/MeasurementRecords.h"
#include "platform/common/QvTransform.h"

class CqvpMeasurements;

namespace Korveth::Nexmora::Data {

// A drawn markup.
class QvMarkup : public QvAnnotation {
 public:
  ~QvMarkup() override = default;
  int32_t getAnnotationKind() const override { return kAnnotationKindMarkup; }
  virtual void transformBy(const Foundation::QvTransform& transform) = 0;
  // Appends "QvMarkup" with its children to "Measurements".
  virtual void writeToElement(CqvpMeasurements* element) const = 0;

 protected:
  QvMarkup() = default;
};

}  // namespace Korveth::Nexmora::Data
