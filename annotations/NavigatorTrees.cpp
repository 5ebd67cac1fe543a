#include "annotations/NavigatorTrees.h"

#include "annotations/AnnotationObjects.h"

namespace Korveth::Nexmora::Data {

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

std::unique_ptr<NavigatorTrees> AnnotationObjectBuilder::buildNavigator(QvProjectStateBase&,
                                                                        const ProjectNavigatorRecord&,
                                                                        Engine::PointRegionManager*,
                                                                        Engine::PointCloudProject*) {
  return nullptr;
}

}  // namespace Korveth::Nexmora::Data
