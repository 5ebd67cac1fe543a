#include "annotations/Measurements.h"

#include "annotations/AnnotationObjects.h"
#include "annotations/QvProjectStateBase.h"

namespace Korveth::Nexmora::Data {

tyMeasurement::tyMeasurement(QvProjectStateBase* state) : Engine::tySceneNode(state) { setNodeFlag(true); }

// Until the measurement classes are installed, no record builds a node.
std::unique_ptr<tyMeasurement> AnnotationObjectBuilder::buildAngle(QvProjectStateBase&, const AngleRecord&) {
  return nullptr;
}
std::unique_ptr<tyMeasurement> AnnotationObjectBuilder::buildNote(QvProjectStateBase&, const NoteRecord&) {
  return nullptr;
}
std::unique_ptr<tyMeasurement> AnnotationObjectBuilder::buildDistance(QvProjectStateBase&, const DistanceRecord&) {
  return nullptr;
}
std::unique_ptr<tyMeasurement> AnnotationObjectBuilder::buildSinglePoint(QvProjectStateBase&,
                                                                         const SinglePointRecord&) {
  return nullptr;
}
std::unique_ptr<tyMeasurement> AnnotationObjectBuilder::buildPick(QvProjectStateBase&, const PickRecord&) {
  return nullptr;
}
std::unique_ptr<tyMeasurement> AnnotationObjectBuilder::buildAdvanced(QvProjectStateBase&, const AdvancedRecord&) {
  return nullptr;
}

}  // namespace Korveth::Nexmora::Data
