/*
 * Carries saved views from parsed records into live objects and from there into document elements.
 * A builder makes a view and calls loadFromRecord; transformBy may then re-base it, and
 * writeToElement fills an element the caller supplies. For 3-D views, offset_ and inverseOffset_
 * tie these steps together: whatever transformBy moves, writeToElement must take back, so a new
 * geometric field needs a line in both. The writers test the result of each add call and drop just
 * the branch that could not be created.
 */
#include "annotations/ViewStates.h"

#include "annotations/AnnotationObjects.h"
#include "document/CqvpElements.h"
#include "platform/engine/ElementSlots.h"

namespace Korveth::Nexmora::Data {

using Engine::addSlotElement;
using Foundation::QvTransform;
using Foundation::QvUUID;

namespace {

// A template because eye, center and up are set on elements obtained in different ways. The null
// test lets callers pass the result of an add call straight in.
template <class Point>
void setXYZ(Point* element, const Foundation::QvVector3T<double>& v) {
  if (element == nullptr) return;
  element->X = v.x;
  element->Y = v.y;
  element->Z = v.z;
}

void setStatus(CqvpStatus* element, const ViewStateStatus& status) {
  if (element == nullptr) return;
  element->ID = status.id;
  element->Visible = status.visible ? 1 : 0;
}

}  // namespace

// ---- 3-D view states ----------------------------------------------------------------

ViewState3D::ViewState3D() {
  // These two colours stay only until loadFromRecord replaces both, so they matter for a view made
  // without a record.
  const Engine::ViewportColor legacy = Engine::ViewportColor::getDefaultLegacy();
  gradientColors_[0] = legacy.first;
  gradientColors_[1] = legacy.second;
}

ViewState3D::~ViewState3D() = default;

// The geometry is copied as the record gives it and the frames are not reset, so the view must
// still have identity frames here. After a transformBy, the next write would apply an inverse to
// values that were never moved.
void ViewState3D::loadFromRecord(const ViewStateRecord& record) {
  setId(record.id);
  setTitle(record.title);
  eye_ = record.eye;
  center_ = record.center;
  up_ = record.up;
  limitBoxCorners_ = record.limitBoxCorners;
  colorMode_ = record.colorMode;
  fieldOfView_ = record.fieldOfView;
  gradientColors_[0] = record.backgroundColor.first;
  gradientColors_[1] = record.backgroundColor.second;
  pointSize_ = record.pointSize;
  parallelMode_ = record.parallelMode;
  lightingSides_ = record.lightingSides;
  shadingMode_ = record.shadingMode;
  edgeLightingMode_ = record.edgeLightingMode;
  regionStatus_ = record.regionStatus;
  scanStatus_ = record.scanStatus;
  setVisibleAnnotations(record.visibleAnnotations);

  // The record's clip nodes become engine nodes through a clip manager of
  // their own; the view keeps a clone of its filter. A record that carries
  // neither a node nor an operation (no "ClippingBoundaries" in the
  // document) leaves the view without one, so it writes none back.
  spatialFilter_.filter.reset();
  // The filter is dropped before this return, so loading a second record without clip data does
  // not keep the first one's filter. A record with no nodes but a nonzero operation flag goes on,
  // and its flag survives to the next write.
  if (record.clipManager.empty() && record.clipManager.operationFlag == 0) return;
  Engine::PointClipManager manager;
  manager.onLoad(record.clipManager);
  // The manager is local and ends with this function, so the view needs a filter that does not
  // depend on it.
  spatialFilter_.filter = manager.getImpMultiFilter().clone();
}

// Runs the copy constructors: OwnedFilter clones the engine filter, and the base leaves out the
// save flag, which therefore starts as true even when the source's flag was cleared.
std::unique_ptr<ViewState> ViewState3D::clone() const { return std::make_unique<ViewState3D>(*this); }

void ViewState3D::transformBy(const QvTransform& frame) {
  // Must be computed before the two frames below are overwritten, as it needs the old inverse.
  // With an old offset of 10 along x and a new one of 15, a document x of 2 is held as 12; `move`
  // adds 5 and gives 17, which is 15 + 2. Frames replace each other and do not accumulate.
  const QvTransform move = frame * inverseOffset_;
  offset_ = frame;
  inverseOffset_ = frame.getInverse();
  center_ = move * center_;
  eye_ = move * eye_;
  // The up vector is a direction, so a translation must not shift it.
  up_ = move.rotateOnly(up_);
  for (Corner& corner : limitBoxCorners_) {
    // Widening first means that only the store below rounds to float. Each further re-basing
    // rounds the corners again, while the camera points stay in double.
    const Vec3 moved = move * Vec3{corner.x, corner.y, corner.z};
    corner = {static_cast<float>(moved.x), static_cast<float>(moved.y), static_cast<float>(moved.z)};
  }
  // Clip nodes keep their volumes in the document's frame and are told the
  // frame they are now seen in.
  if (spatialFilter_.filter == nullptr) return;
  for (const auto& node : spatialFilter_.filter->nodes())
    if (node != nullptr) node->updateSelectionVolumeByOffset(frame);
}

void ViewState3D::writeToElement(CqvpViewState* element, const std::wstring& defaultRegionId) const {
  if (element == nullptr) return;
  element->ID = getId();
  element->Title = getTitle();
  element->ColorMode = colorMode_;
  element->FOV = fieldOfView_;
  element->PointSize = pointSize_;
  element->ParallelMode = parallelMode_ ? 1 : 0;
  element->LightingSides = lightingSides_;
  element->ShadingMode = shadingMode_;
  element->EdgeLightingMode = edgeLightingMode_;

  if (CqvpCamera* camera = element->addCamera()) {
    // The reverse of transformBy: an eye held at x = 17 under an offset of 15 is written as 2. The
    // up vector again takes the rotation alone.
    setXYZ(addSlotElement(*camera, camera->Eye), inverseOffset_ * eye_);
    setXYZ(camera->addCenter(), inverseOffset_ * center_);
    setXYZ(camera->addUp(), inverseOffset_.rotateOnly(up_));
  }

  // The view's box keeps its own attributes at their defaults.
  if (CqvpLimitBox* box = addSlotElement(*element, element->LimitBox)) {
    for (const Corner& corner : limitBoxCorners_) {
      CqvpVertex* vertex = box->addVertex();
      // A vertex that could not be added costs that corner only; the remaining ones are still
      // written.
      if (vertex == nullptr) continue;
      const Vec3 p = inverseOffset_ * Vec3{corner.x, corner.y, corner.z};
      vertex->x = p.x;
      vertex->y = p.y;
      vertex->z = p.z;
    }
  }

  // Each clip node is written from a clone given the inverse frame; the live
  // filter stays as it is.
  if (const Engine::EngineMultiSpatialFilter* filter = getSpatialFilter()) {
    // A filter without nodes still writes its operation flag and an empty filter list, which keeps
    // a flag-only record intact over a load and save.
    if (CqvpClippingBoundaries* boundaries = element->addClippingBoundaries()) {
      if (CqvpOperationFlag* flag = addSlotElement(*boundaries, boundaries->OperationFlag))
        flag->Value = static_cast<int32_t>(filter->getOperationFlag());
      if (CqvpAllSpatialFilters* all = addSlotElement(*boundaries, boundaries->AllSpatialFilters)) {
        for (auto it = filter->iterBegin(); it != filter->iterEnd(); ++it) {
          const Engine::PointClipNode* node = it->get();
          if (node == nullptr) continue;
          std::unique_ptr<Engine::PointClipNode> copy = node->clone();
          copy->updateSelectionVolumeByOffset(inverseOffset_);
          if (CqvpClipNode* clip = all->addClipNode()) copy->onSave(clip);
        }
      }
    }
  }

  // The default region's status stands in a "DefaultRegionStatus" of its own
  // after "Regions"; the first such element is the one a reader takes.
  if (CqvpRegions* regions = element->addRegions()) {
    // Identifiers are compared as exact text. With statuses A, D, B and default D, "Regions"
    // receives A and B in that order and D goes to the separate holder. If "Regions" cannot be
    // added, the default status is not written either.
    for (const ViewStateStatus& status : regionStatus_) {
      if (status.id == defaultRegionId) {
        if (CqvpDefaultRegionStatus* holder = addSlotElement(*element, element->DefaultRegionStatus))
          setStatus(holder->addStatus(), status);
      } else {
        setStatus(regions->addStatus(), status);
      }
    }
  }

  // Added even when there are no scan statuses, unlike the annotations below, whose element is
  // left out when the list is empty.
  if (CqvpScanLocations* scans = element->addScanLocations())
    for (const ViewStateStatus& status : scanStatus_) setStatus(scans->addStatus(), status);

  if (!getVisibleAnnotations().empty())
    if (CqvpVisibleAnnnotations* visible = element->addVisibleAnnnotations())
      for (const QvUUID& id : getVisibleAnnotations())
        if (CqvpGUID* guid = visible->addGUID()) guid->Value = id.toLegacyString();

  if (CqvpBackgroundColor* background = addSlotElement(*element, element->BackgroundColor))
    if (CqvpSimpleGradient* gradient = addSlotElement(*background, background->SimpleGradient))
      for (const Colour& colour : gradientColors_)
        if (CqvpColorRGBA* rgba = gradient->addColorRGBA()) {
          // The components x, y, z, w stand for red, green, blue and alpha. Order matters: the
          // colour at index 0 is the record's first, so it has to be written first.
          rgba->r = double(colour.x);
          rgba->g = double(colour.y);
          rgba->b = double(colour.z);
          rgba->a = double(colour.w);
        }
}

// ---- 2.5-D view states --------------------------------------------------------------

void ViewState25D::loadFromRecord(const ViewState25DRecord& record) {
  setId(record.id);
  setTitle(record.title);
  const double length = record.direction.length();
  // A direction of (0, 3, 4) has length 5 and becomes (0, 0.6, 0.8). The test avoids a division by
  // zero, and a NaN length also fails it and gives the zero vector.
  direction_ = length > 0.0 ? record.direction / length : Vec3{0, 0, 0};
  fieldOfView_ = record.fieldOfView;
  scanId_ = QvUUID::fromLegacyString(record.scanId);
  colorMode_ = record.colorMode;
  setVisibleAnnotations(record.visibleAnnotations);
}

std::unique_ptr<ViewState> ViewState25D::clone() const { return std::make_unique<ViewState25D>(*this); }

void ViewState25D::transformBy(const QvTransform& frame) { direction_ = frame.rotateOnly(direction_); }

void ViewState25D::writeToElement(CqvpViewState25D* element) const {
  if (element == nullptr) return;
  element->ID = getId();
  element->Title = getTitle();
  element->ScanID = scanId_.getWString();
  element->DirectionX = direction_.x;
  element->DirectionY = direction_.y;
  element->DirectionZ = direction_.z;
  element->FOV = fieldOfView_;
  element->ColorMode = colorMode_;
  // Identifiers are written with getWString here but with toLegacyString in the 3-D writer, so the
  // two loops cannot simply be merged.
  if (!getVisibleAnnotations().empty())
    if (CqvpVisibleAnnnotations* visible = element->addVisibleAnnnotations())
      for (const QvUUID& id : getVisibleAnnotations())
        if (CqvpGUID* guid = visible->addGUID()) guid->Value = id.getWString();
}

// ---- lookup and construction --------------------------------------------------------

ViewState* findViewStateById(const std::list<std::unique_ptr<ViewState>>& viewStates, const std::wstring& id) {
  // The result is borrowed from the list and is valid only while the list keeps that view. Empty
  // entries are skipped.
  for (const auto& view : viewStates)
    if (view != nullptr && view->getId() == id) return view.get();
  return nullptr;
}

std::unique_ptr<ViewState3D> AnnotationObjectBuilder::buildViewState3D(QvProjectStateBase&,
                                                                       const ViewStateRecord& record) {
  auto view = std::make_unique<ViewState3D>();
  // A new view has identity frames, as loadFromRecord needs. No transformBy is applied here, so
  // the geometry is still in the document's frame on return.
  view->loadFromRecord(record);
  return view;
}

std::unique_ptr<ViewState25D> AnnotationObjectBuilder::buildViewState25D(QvProjectStateBase&,
                                                                         const ViewState25DRecord& record) {
  auto view = std::make_unique<ViewState25D>();
  view->loadFromRecord(record);
  return view;
}

}  // namespace Korveth::Nexmora::Data
