/*
 * Holds the scans of an engine state as owned raw pointers and keeps two cached boxes in step with
 * them. Changes to the frames or the coordinate systems follow one path: alter the scans, then
 * call update, which rebuilds both boxes from the scans' own bounds. The source coordinate system
 * is derived from the scan list on demand while the target is stored, and the pair selects the
 * transformation that moves scan origins. Unloading deletes the scans, so pointers handed out
 * earlier end there.
 */
#include "platform/engine/PointCloudProject.h"

#include <algorithm>

#include "platform/engine/QvEngineState.h"
#include "platform/engine/VoxelTreeRunTime.h"

namespace Korveth::Nexmora::Engine {

using Foundation::QvSpatialReferenceUtils;

PointCloudProject::PointCloudProject(QvEngineState* world) : world_(world) {}

PointCloudProject::~PointCloudProject() { unloadProject(); }

bool PointCloudProject::addScan(VoxelTreeRunTime* scan) {
  if (scan == nullptr) return false;
  scans_.push_back(scan);
  // The node transform is refreshed before update, which reads the scan's transformed bounds.
  // unloadProject deletes each entry, so a pointer may be in the list once at most.
  scan->refreshNodeTransform();
  if (!boundsDeferred_) update();
  return true;
}

bool PointCloudProject::removeScan(const std::wstring& id) {
  const auto it = std::find_if(scans_.begin(), scans_.end(), [&](VoxelTreeRunTime* s) { return s->getId() == id; });
  if (it == scans_.end()) return false;
  // Erasing drops the pointer without deleting the scan, so the caller has to fetch it, for
  // example with getScanById, before this call.
  scans_.erase(it);
  update();
  return true;
}

int PointCloudProject::getScanCount() const { return static_cast<int>(scans_.size()); }

VoxelTreeRunTime* PointCloudProject::getScanAt(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= scans_.size()) return nullptr;
  return scans_[index];
}

VoxelTreeRunTime* PointCloudProject::getScanById(const std::wstring& id) const {
  for (VoxelTreeRunTime* s : scans_)
    if (s->getId() == id) return s;
  return nullptr;
}

void PointCloudProject::update() {
  // updateBounds extends a box, so without clearing first the boxes could not shrink after a scan
  // was removed or moved.
  bounds_.clear();
  fullBounds_.clear();
  for (VoxelTreeRunTime* s : scans_) {
    bounds_.updateBounds(s->getBoundingBox());
    fullBounds_.updateBounds(s->getTransformedBounds());
  }
}

void PointCloudProject::unloadProject() {
  for (VoxelTreeRunTime* s : scans_) delete s;
  scans_.clear();
  filters_.clear();
  targetCS_.clear();
  transformations_.clear();
  bounds_.clear();
  fullBounds_.clear();
}

QvBox PointCloudProject::getVisibleVoxelExtents() const {
  QvBox box;
  for (VoxelTreeRunTime* s : scans_)
    if (s->isVisible()) box.updateBounds(s->getTransformedBounds());
  return box;
}

void PointCloudProject::setGeoReference(const QvVector3T<double>& g) {
  // The order matters: the state takes the new frame, the scans refresh their node transforms
  // under it, and update then gathers the resulting boxes.
  if (world_ != nullptr) world_->getWorldCoordInfo().setGeoReference(g);
  for (VoxelTreeRunTime* s : scans_) s->refreshNodeTransform();
  update();
}

void PointCloudProject::setToGlobalFromWorldTransform(const QvTransform& w) {
  if (world_ != nullptr) world_->getWorldCoordInfo().setToGlobalFromWorld(w);
  for (VoxelTreeRunTime* s : scans_) s->refreshNodeTransform();
  update();
}

QvString PointCloudProject::getProjectOriginalCoordinateSystem() const {
  for (VoxelTreeRunTime* s : scans_)
    if (!s->getOriginalCoordinateSystem().isEmpty()) return s->getOriginalCoordinateSystem();
  return QvString();
}

QvString PointCloudProject::getProjectCurrentCoordinateSystem() const {
  return targetCS_.isEmpty() ? getProjectOriginalCoordinateSystem() : targetCS_;
}

QvCode PointCloudProject::setTargetCoordinateSystem(const QvString& text, bool apply) {
  if (!text.isEmpty() && QvSpatialReferenceUtils::getInstance().isValidCoordinateSystem(text) != Foundation::QV_SUCCESS)
    return Foundation::QV_FAILURE;
  targetCS_ = text;
  if (apply) updateAfterChangedCS();
  return Foundation::QV_SUCCESS;
}

std::shared_ptr<const Foundation::QvSpatialReference> PointCloudProject::getCartwellTransformation() const {
  // Without a target or a source there is no pair to convert between, and null makes
  // updateAfterChangedCS put the scans back on their base translation.
  if (targetCS_.isEmpty()) return nullptr;
  const QvString source = getProjectOriginalCoordinateSystem();
  if (source.isEmpty()) return nullptr;
  return transformations_.get(source.view(), targetCS_.view());
}

void PointCloudProject::updateAfterChangedCS() {
  const auto transformation = getCartwellTransformation();
  for (VoxelTreeRunTime* s : scans_) {
    // Starts from the base translation and not from the current one, so repeated calls do not add
    // up.
    QvVector3T<double> t = s->getBaseTranslation();
    // A scan of another source system, or a point PROJ cannot move, stays.
    if (transformation && s->getOriginalCoordinateSystem().isEqualTo(getProjectOriginalCoordinateSystem(), true)) {
      QvVector3T<double> moved = t;
      if (transformation->transform(moved, false)) t = moved;
    }
    // The base is saved and written back around setTransform, so it stays the unshifted placement.
    // With base x 100 moved to 500, the next target again starts from 100, and clearing the target
    // returns the scan to 100.
    const QvVector3T<double> base = s->getBaseTranslation();
    s->setTransform(s->getScale(), s->getRotation(), t);
    s->setBaseTranslation(base);
  }
  update();
}

bool PointCloudProject::shrinkDeletedPoints(bool, VoxelTreeRunTime* scan) {
  bool ok = true;
  for (VoxelTreeRunTime* s : scans_) {
    if (scan != nullptr && s != scan) continue;
    // A negative result marks a failure, but the loop goes on so that the remaining scans are
    // still handled.
    if (s->shrinkDeletedPoints() < 0) ok = false;
  }
  update();
  return ok;
}

QvUUID PointCloudProject::addSpatialFilter(const QvSharedPtr<Data::QvSpatialFilter>& filter) {
  if (filter.get() == nullptr) return QvUUID::nil();
  // Identifiers are drawn until one is neither nil nor in use, which leaves nil free to mean that
  // a null filter was refused.
  QvUUID id;
  while (id.isNil() || filters_.count(id) != 0) id = QvUUID();
  filters_.emplace(id, filter);
  return id;
}

QvCode PointCloudProject::removeSpatialFilter(const QvUUID& id) {
  return filters_.erase(id) != 0 ? Foundation::QV_SUCCESS : Foundation::QV_FAILURE;
}

}  // namespace Korveth::Nexmora::Engine
