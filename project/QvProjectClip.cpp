// Clips of an open project: a host filter, bounded by the active limit box,
// becomes one engine clip node over the visible scans; clips are removed by
// the identifier adding answered, the last one, or all at once.
#include <memory>
#include <new>
#include <sstream>
#include <vector>

#include "annotations/SelectionReaders.h"
#include "document/CqvpDocument.h"
#include "document/CqvpElements.h"
#include "document/CqvpParser.h"
#include "document/CxmlFormatter.h"
#include "package/ProjectPackage.h"
#include "platform/common/QvBoundary.h"
#include "platform/engine/PointClipManager.h"
#include "platform/engine/PointCloudProject.h"
#include "platform/engine/QvEngineState.h"
#include "platform/engine/tyLimitBox.h"
#include "platform/engine/tyPointSelectionManager.h"
#include "platform/engine/VoxelTreeRunTime.h"
#include "platform/filter/GeometryVolumeFilter.h"
#include "platform/filter/GeometryVolumeFilterFactory.h"
#include "project/QvProjectImpl.h"
#include "QvProject.h"

namespace Korveth::Nexmora::Data {

using Engine::PointClipManager;
using Engine::PointClipNode;
using Engine::PointCloudProject;
using Engine::QvCoordConverter;
using Engine::VoxelTreeRunTime;
using Foundation::QvCode;
using Foundation::QvSharedPtr;
using Foundation::QvTransform;
using Foundation::QvUUID;

namespace {

// The clip manager of the state's selection manager, or null.
PointClipManager* clipManagerOf(QvProjectData* state) {
  if (state == nullptr) return nullptr;
  Engine::tyPointSelectionManager* selections = state->getPointSelectionManager();
  return selections != nullptr ? selections->getPointClipManager() : nullptr;
}

// What every clip removal checks first: 1008 read-only, 101 without a state,
// an engine project or a clip manager; 100 when the removal may go on.
QvCode checkClipRemoval(const QvProject::Impl& record) {
  if (record.isReadOnly()) return Foundation::QV_READ_ONLY_TARGET;
  if (record.engineProject() == nullptr || clipManagerOf(record.state()) == nullptr) return Foundation::QV_FAILURE;
  return Foundation::QV_SUCCESS;
}

// Re-applies the clip list and marks the project dirty when it changed.
QvCode finishClipRemoval(QvProject::Impl& record, PointClipManager& clips, bool changed) {
  clips.applyClipNodeListEffect(record.engineProject());
  if (changed) record.state()->setIsProjectDirty(true);
  return Foundation::QV_SUCCESS;
}

size_t clipCount(const PointClipManager& clips) { return clips.getClipNodeCount() + clips.getIgnoredClipNodeCount(); }

// The node as a save writes it and an open reads it back. A document holds
// its doubles to kProjectDocumentPrecision digits and its planes as unit
// normals, so a clip made of the caller's values would clip points on its
// faces otherwise than the reopened clip does; the live clip is made of the
// written values instead. Null when memory ran out on the way.
std::unique_ptr<PointClipNode> asWritten(const PointClipNode& node) {
  try {
    CxmlDocument written;
    auto* all = new CqvpAllSpatialFilters();
    if (all == nullptr) return nullptr;
    if (!written.setRoot(all)) {
      delete all;
      return nullptr;
    }
    CqvpClipNode* element = all->addClipNode();
    if (element == nullptr) return nullptr;
    node.onSave(element);
    std::ostringstream text;
    text.precision(kProjectDocumentPrecision);
    CxmlFormatter formatter(text);
    if (!formatter.formatDocument(written)) return nullptr;

    CqvpDocument read;
    CqvpParser parser;
    if (!parser.parseMemory(text.str(), &read)) return nullptr;
    Engine::ClipManagerNode record;
    readAllSpatialFiltersElement(record, dynamic_cast<const CqvpAllSpatialFilters*>(read.getRoot()));
    if (record.clipNodes.size() != 1) return nullptr;
    auto back = std::make_unique<PointClipNode>(record.clipNodes.front());
    // A filter the reader could not make (memory running out) would be missing.
    if (back->getSpatialFilters().size() != node.getSpatialFilters().size()) return nullptr;
    back->updateSelectionVolumeByOffset(node.getFrame());
    return back;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

QvUUID QvProject::addClip(const QvSharedPtr<QvSpatialFilter>& filter, bool flag) {
  QvCode code = Foundation::QV_SUCCESS;
  return addClip(filter, flag, code);
}

QvUUID QvProject::addClip(const QvSharedPtr<QvSpatialFilter>& filter, bool flag, QvCode& code) {
  return Foundation::qvBoundary(
      [&] {
        if (impl_->isReadOnly()) {
          code = Foundation::QV_READ_ONLY_TARGET;
          return QvUUID::nil();
        }
        const QvUUID id = addClipImpl(*impl_, filter, flag, code);
        if (!id.isNil()) impl_->state()->setIsProjectDirty(true);
        return id;
      },
      Foundation::qvAnswer(code, QvUUID::nil()));
}

QvUUID QvProject::addClipImpl(Impl& impl, const QvSharedPtr<QvSpatialFilter>& filter, bool flag, QvCode& code) {
  code = Foundation::QV_FAILURE;
  QvProjectData* state = impl.state();
  if (state == nullptr) return QvUUID::nil();
  // The filter is bounded by the active limit box: without one (or without
  // an engine project to clip) there is no clip to make.
  Engine::tyLimitBox* limitBox = state->getActiveLimitBox();
  PointCloudProject* project = state->getPointCloudProject();
  PointClipManager* clips = clipManagerOf(state);
  if (limitBox == nullptr || project == nullptr || clips == nullptr) return QvUUID::nil();

  QvSharedPtr<MultiPlaneFilter> limitBoxFilter(new MultiPlaneFilter());
  QvSharedPtr<GeometryVolumeFilter> volume;
  GeometryVolumeFilterFactory::generateGeoVolFilter(filter, limitBox->getBoundingBox(),
                                                    GeometryVolumeFilter::GeoVolumeType(0), volume);
  // No filter, or one the factory makes no clip volume of (a sphere, a
  // degenerate shape).
  if (!volume) {
    code = Foundation::QV_INVALID_ARGUMENT;
    return QvUUID::nil();
  }
  volume->transformBy(QvCoordConverter::geoGlobalToGlobal(state, QvTransform()));
  const std::vector<QvSharedPtr<GeometryVolumeFilter>> volumes{volume};

  // The six face planes of the limit box, in face order, as the faces give them.
  for (int face = 0; face < 6; ++face)
    if (const Engine::tyFace* f = limitBox->getFaceAt(face)) limitBoxFilter->AddPlane(f->getPlane());
  const std::vector<QvSharedPtr<MultiPlaneFilter>> limitBoxes{limitBoxFilter};

  std::vector<VoxelTreeRunTime*> visible;
  const int count = project->getScanCount();
  for (int i = 0; i < count && size_t(i) < project->getAllScans().size(); ++i) {
    VoxelTreeRunTime* scan = project->getAllScans()[size_t(i)];
    if (scan != nullptr && scan->isVisible()) visible.push_back(scan);
  }

  const PointClipNode made(volumes, limitBoxes, !flag, visible.data(), static_cast<int>(visible.size()),
                           QvCoordConverter::worldToGlobal(state, QvTransform()));
  const std::unique_ptr<PointClipNode> node = asWritten(made);
  if (!node) {
    code = Foundation::QV_OUT_OF_MEMORY;
    return QvUUID::nil();
  }
  clips->addClipNode(*node);
  clips->applyClipNodeListEffect(project);
  const auto& entries = node->getSpatialFilters();
  if (entries.empty()) return QvUUID::nil();
  code = Foundation::QV_SUCCESS;
  return entries.back().id;
}

QvCode QvProject::removeClip(const QvUUID& clipId) {
  return Foundation::qvBoundary([&]() -> QvCode {
    if (const QvCode check = checkClipRemoval(*impl_); check != Foundation::QV_SUCCESS) return check;
    PointClipManager& clips = *clipManagerOf(impl_->state());
    const QvCode result = clips.removeSpatialFilterFromClip(clipId);
    if (result != Foundation::QV_SUCCESS) return result;
    return finishClipRemoval(*impl_, clips, true);
  });
}

QvCode QvProject::removeLastClip() {
  return Foundation::qvBoundary([&]() -> QvCode {
    if (const QvCode check = checkClipRemoval(*impl_); check != Foundation::QV_SUCCESS) return check;
    PointClipManager& clips = *clipManagerOf(impl_->state());
    const size_t before = clipCount(clips);
    clips.popBackClipNode();
    return finishClipRemoval(*impl_, clips, clipCount(clips) != before);
  });
}

QvCode QvProject::removeAllClips() {
  return Foundation::qvBoundary([&]() -> QvCode {
    if (const QvCode check = checkClipRemoval(*impl_); check != Foundation::QV_SUCCESS) return check;
    PointClipManager& clips = *clipManagerOf(impl_->state());
    const size_t before = clipCount(clips);
    clips.popAllClipNodes();
    return finishClipRemoval(*impl_, clips, clipCount(clips) != before);
  });
}

}  // namespace Korveth::Nexmora::Data
