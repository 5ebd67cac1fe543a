/*
 * Supplies the base behaviour of the annotation objects: the measurement node's constructor,
 * null-tolerant entry points for writing the navigator trees, and a builder whose operations
 * answer null. The operations are virtual, so a derived builder overrides the kinds it can make
 * and inherits null for the rest. Whoever calls the builder must therefore take null as an
 * ordinary answer.
 */
#include "annotations/AnnotationObjects.h"

#include "annotations/QvProjectStateBase.h"

namespace Korveth::Nexmora::Data {

tyMeasurement::tyMeasurement(QvProjectStateBase* state) : Engine::tySceneNode(state) { setNodeFlag(true); }

// Only the element is tested. The trees come by reference, so a caller that holds the null
// buildNavigator can return has to test it before calling.
void writeNavigatorStateTree(const NavigatorTrees& trees, CqvpStates* element,
                             const std::list<std::unique_ptr<ViewState>>& viewStates) {
  if (element != nullptr) trees.writeStateTree(element, viewStates);
}

void writeNavigatorRegionTree(const NavigatorTrees& trees, CqvpProjectNavigator* element) {
  if (element != nullptr) trees.writeRegionTree(element);
}

void writeNavigatorScanTree(const NavigatorTrees& trees, CqvpScans* element) {
  if (element != nullptr) trees.writeScanTree(element);
}

// Until the annotation classes are installed, no record builds an object.
std::unique_ptr<tyMeasurement> AnnotationObjectBuilder::buildAngle(QvProjectStateBase&, const AngleRecord&) {
  return nullptr;
}
// std::unique_ptr results are not covariant: an override must declare this same return type, even
// when the object it makes is of a derived class.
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
std::unique_ptr<QvMarkup> AnnotationObjectBuilder::buildMarkup(QvProjectStateBase&, const MarkupRecord&) {
  return nullptr;
}
std::unique_ptr<ViewState3D> AnnotationObjectBuilder::buildViewState3D(QvProjectStateBase&, const ViewStateRecord&) {
  return nullptr;
}
std::unique_ptr<ViewState25D> AnnotationObjectBuilder::buildViewState25D(QvProjectStateBase&,
                                                                         const ViewState25DRecord&) {
  return nullptr;
}
// This version does not look at the two pointers, so they may be null here; an override that uses
// them needs its own rule for that.
std::unique_ptr<NavigatorTrees> AnnotationObjectBuilder::buildNavigator(QvProjectStateBase&,
                                                                        const ProjectNavigatorRecord&,
                                                                        Engine::PointRegionManager*,
                                                                        Engine::PointCloudProject*) {
  return nullptr;
}

}  // namespace Korveth::Nexmora::Data
