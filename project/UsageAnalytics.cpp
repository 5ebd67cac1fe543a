/*
 * Condenses the state of a project into usage events. Opening reads its figures straight from the
 * state and the objects behind it, while the annotation statistics walk the measurements once,
 * then the attached projects, and turn the totals into text in one property map for a single
 * logEvent call. The tallies are local to each call, so nothing carries over from one report to
 * the next.
 */
#include "project/UsageAnalytics.h"

#include <map>
#include <string>

#include "annotations/AnnotationObjects.h"
#include "platform/analytics/QvAnalyticsBase.h"
#include "platform/engine/PointCloudProject.h"
#include "platform/engine/tyPointSelectionManager.h"
#include "platform/filesystem/QvFileSystem.h"
#include "project/QvProjectData.h"

namespace Korveth::Nexmora::Data {

using Foundation::QvString;

namespace {

// A null endpoint casts to null and so counts as no cylinder, which lets callers pass a pick
// without testing it first.
bool isCylinderEndpoint(const std::shared_ptr<QvEndpoint>& endpoint) {
  return dynamic_cast<const QvCylinderEndpoint*>(endpoint.get()) != nullptr;
}

}  // namespace

// The state must already hold an engine project and a point selection manager, since both are
// dereferenced untested. Only the region manager may be missing, which is reported as 0 user
// regions.
void reportProjectOpened(const QvProjectData& state, uint64_t totalPoints) {
  Engine::PointCloudProject* project = state.getPointCloudProject();
  const QvString id(state.getProjectId().getWString());
  const Foundation::QvBox bounds = project->getFullBoundingBox();
  const int scans = project->getScanCount();
  const Engine::PointRegionManager* regions = state.getPointSelectionManager()->getPointRegionManager();
  const int userRegions = regions != nullptr ? regions->getNumUserRegions() : 0;
  const QvString application(state.getApplicationName());
  Foundation::getAnalyticsInstance()->logProjectOpened(id, bounds, totalPoints, scans, userRegions, application);
}

void reportProjectClosed() { Foundation::getAnalyticsInstance()->logProjectClosed(); }

void reportAnnotationStatistics(QvProjectData* state) {
  if (state == nullptr) return;
  uint64_t distances = 0, distanceCylinders = 0, orthoGlobal = 0, orthoLocal = 0;
  uint64_t angles = 0, notes = 0, singleCylinders = 0;
  for (const auto& node : state->getMeasurements()) {
    switch (node->getAnnotationKind()) {
      case kAnnotationKindDistance:
        ++distances;
        // The kind alone raises the total, and the subtotals also need this cast to succeed, so no
        // subtotal exceeds annoDistanceCount. A distance with cylinders at both ends adds 1 to
        // distanceCylinders, not 2.
        if (auto* distance = dynamic_cast<const tyDistanceMeasurement*>(node.get())) {
          if (isCylinderEndpoint(distance->getPick1()) || isCylinderEndpoint(distance->getPick2())) ++distanceCylinders;
          const SnapFrame* frame = distance->getSnapFrame();
          // A distance without a frame adds to neither ortho count.
          if (dynamic_cast<const SnapFrameGlobal*>(frame) != nullptr) ++orthoGlobal;
          else if (dynamic_cast<const SnapFrameFixed*>(frame) != nullptr) ++orthoLocal;
        }
        break;
      case kAnnotationKindAngle: ++angles; break;
      case kAnnotationKindLabel: ++notes; break;
      // Single points have no total of their own; only those picked on a cylinder are reported.
      case kAnnotationKindSinglePoint:
        if (auto* single = dynamic_cast<const SinglePointMeasurement*>(node.get()))
          if (isCylinderEndpoint(single->getPick())) ++singleCylinders;
        break;
      default: break;
    }
  }

  // Attached projects per lower-cased extension without its dot, in
  // ascending order of the text.
  std::map<std::wstring, uint64_t> extensions;
  for (const auto& attached : state->getAttachedProjects()) {
    // A null entry joins no extension, yet attachedProjectCount below takes the list's size and
    // includes it.
    if (attached == nullptr) continue;
    std::wstring extension = Foundation::QvFileSystem::lowercaseExtension(attached->getPath().str());
    // Dropping the dot keeps keys short. An empty extension stays a key of its own and appears as
    // ":1" in the text.
    if (!extension.empty() && extension.front() == L'.') extension.erase(0, 1);
    ++extensions[extension];
  }
  std::wstring extensionText;
  for (const auto& [extension, count] : extensions) {
    if (!extensionText.empty()) extensionText += L',';
    extensionText += extension + L':' + std::to_wstring(count);
  }

  Foundation::QvAnalyticsProperties properties;
  auto put = [&properties](const char* key, uint64_t count) {
    properties[QvString(key)] = QvString(std::to_wstring(count));
  };
  put("annoDistanceCount", distances);
  put("annoDistanceCylinderCount", distanceCylinders);
  put("annoDistanceOrthoGlobalCount", orthoGlobal);
  put("annoDistanceOrthoLocalCount", orthoLocal);
  put("annoAngleCount", angles);
  put("annoNoteCount", notes);
  put("annoSingleCylinderCount", singleCylinders);
  put("annoMarkupCount", state->getMarkups().size());
  put("attachedProjectCount", state->getAttachedProjects().size());
  if (!extensionText.empty()) properties[QvString("attachedProjectExtCount")] = QvString(extensionText);

  Foundation::getAnalyticsInstance()->logEvent(QvString(L"annotationStats"), QvString(L"waypoint"), QvString(L""),
                                               properties, Foundation::QvAnalyticsProperties());
}

}  // namespace Korveth::Nexmora::Data
