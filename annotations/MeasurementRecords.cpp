#include "annotations/MeasurementRecords.h"

#include <new>

#include "annotations/QvProjectStateBase.h"
#include "document/CqvpElements.h"

namespace Korveth::Nexmora::Data {

KeptElement::KeptElement(const CxmlElement& source) : element_(cxmlDeepCopy(source)) {
  if (element_ == nullptr) throw std::bad_alloc();
}
KeptElement::KeptElement(const KeptElement& other) {
  if (other.element_ != nullptr) {
    element_ = cxmlDeepCopy(*other.element_);
    if (element_ == nullptr) throw std::bad_alloc();
  }
}
KeptElement::KeptElement(KeptElement&& other) noexcept : element_(other.element_) { other.element_ = nullptr; }
KeptElement& KeptElement::operator=(const KeptElement& other) {
  if (this != &other) {
    KeptElement copy(other);
    *this = std::move(copy);
  }
  return *this;
}
KeptElement& KeptElement::operator=(KeptElement&& other) noexcept {
  if (this != &other) {
    delete element_;
    element_ = other.element_;
    other.element_ = nullptr;
  }
  return *this;
}
KeptElement::~KeptElement() { delete element_; }
CxmlElement* KeptElement::copy() const { return element_ != nullptr ? cxmlDeepCopy(*element_) : nullptr; }

Foundation::QvCode readMeasurementsElement(ProjectMeasurements&, const CqvpMeasurements* element) {
  if (element == nullptr) return Foundation::QV_FAILURE;
  return Foundation::QV_SUCCESS;
}
std::shared_ptr<QvEndpoint> readEndpointElement(const CqvpPick1*) { return std::make_shared<QvCoordinateEndpoint>(); }
std::shared_ptr<QvEndpoint> readEndpointElement(const CqvpPick2*) { return std::make_shared<QvCoordinateEndpoint>(); }
void readOrthoSnap(DistanceRecord&, const CqvpOrthoSnap*, const Engine::QvEngineState*) {}
void readMarkupElement(ProjectMeasurements&, const CqvpQvMarkup*) {}
void readCylinderQualityMetric(Engine::QvCylinderQualityMetric&, const CqvpFEQualityMetric*) {}

}  // namespace Korveth::Nexmora::Data
