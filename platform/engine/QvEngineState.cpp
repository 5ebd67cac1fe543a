/*
 * Ties together the project, viewport, limit box, renderer and selection manager of an engine, and
 * converts between three frames. World coordinates become global ones by subtracting the geo
 * reference g and then applying the world matrix w; geo-global coordinates are global ones with g
 * added. In the matrix products the rightmost factor acts first. The limit box filter and the
 * region table answer from small tables of their own, the filter after bringing world input into
 * the global frame. Several raw pointers in the state mirror owning members and have to change
 * with them.
 */
#include "platform/engine/QvEngineState.h"

#include <cmath>

#include "platform/engine/KRenderers.h"
#include "platform/engine/PointCloudProject.h"
#include "platform/engine/tyLimitBox.h"
#include "platform/engine/tyPointSelectionManager.h"
#include "platform/engine/tyViewport.h"
#include "platform/filesystem/QvFileSystem.h"

namespace Korveth::Nexmora::Engine {

using Foundation::QvFileSystem;
using Foundation::QvRotationMatrix;

namespace {

QvTransform translation(const QvVector3T<double>& t) {
  QvTransform r;
  r.setTranslation(t);
  return r;
}

}  // namespace

// Accepts matrices that can be inverted sensibly. A 3 x 3 part with 0.001 on its diagonal has
// determinant 1e-9 and passes, while 0.00001 gives 1e-15 and fails.
bool QvWorldCoordInfo::isUsableTransform(const QvTransform& t) noexcept {
  for (double v : t.toRowMajor())
    if (!std::isfinite(v)) return false;
  const double det = t.getRotation().determinant();
  return std::isfinite(det) && std::fabs(det) >= 1e-12;
}

QvTransform QvWorldCoordInfo::getUsableToGlobalFromWorld() const noexcept {
  // An unusable matrix stays stored, but readers get the identity in its place, so the inversions
  // built on this result have a usable input.
  return isUsableTransform(toGlobalFromWorld_) ? toGlobalFromWorld_ : QvTransform();
}

QvTransform QvWorldCoordInfo::composeWorldToGlobal(const QvTransform& w, const QvVector3T<double>& g) noexcept {
  // The shift by -g acts before w. With g.x = 1000 and a w that doubles, world x 1005 becomes 5
  // and then 10.
  return (isUsableTransform(w) ? w : QvTransform()) * translation(-g);
}

QvTransform QvWorldCoordInfo::getGlobalToWorld() const noexcept {
  // Undoes the two steps in reverse order: global x 10 is halved to 5, and adding g.x = 1000 gives
  // 1005 again.
  return translation(geoReference_) * getUsableToGlobalFromWorld().getInverse();
}

std::wstring QvProviderUtils::getProviderName(uint32_t provider) {
  switch (provider) {
    case 0: return L"Unknown";
    case 1: return L"Korveth";
    case 2: return L"Generic terrestrial scanner";
    case 3: return L"Generic airborne scanner";
    case 4: return L"Generic mobile scanner";
    default: return L"Provider " + std::to_wstring(provider);
  }
}

// The filter and the project receive this while the state is still being built, so their
// constructors may store the pointer but must not use members that are initialised later.
QvEngineState::QvEngineState() : limitBoxFilter_(this), project_(std::make_unique<PointCloudProject>(this)) {
  initialLimitBox_ = std::make_unique<tyLimitBox>(tyLimitBox::defaultBox(), this);
  activeLimitBox_ = initialLimitBox_.get();
  setHardwareRendererEnabled(true);
  ownSelectionManager_ = std::make_unique<tyPointSelectionManager>(this);
  selectionManager_ = ownSelectionManager_.get();
}

// Defaulted here, where the headers above make the owned types complete, as deleting through
// unique_ptr requires.
QvEngineState::~QvEngineState() = default;

void QvEngineState::setActiveViewport(std::unique_ptr<tyViewport> viewport) {
  if (viewport == nullptr) return;
  // The assignment destroys the previous viewport, so both raw pointers are renewed right after
  // it; pointers to the old viewport or its camera that callers kept are no longer valid.
  viewport_ = std::move(viewport);
  activeViewport_ = viewport_.get();
  activeCamera_ = viewport_->getCamera();
}

// Ownership moves to the caller, but activeLimitBox_ is not touched and may still point to the
// box, so the box has to outlive that use. A second call returns null.
std::unique_ptr<tyLimitBox> QvEngineState::takeInitialLimitBox() noexcept { return std::move(initialLimitBox_); }

void QvEngineState::setHardwareRendererEnabled(bool enabled) {
  // Enabling twice keeps the existing renderer. The raw pointer is refreshed on each call and
  // becomes null once the renderer is released.
  if (enabled && renderer_ == nullptr) renderer_ = std::make_unique<KHardwareRenderer>();
  if (!enabled) renderer_.reset();
  hardwareRenderer_ = renderer_.get();
}

std::wstring QvEngineState::getProjectFolder() const {
  if (projectPath_.empty()) return {};
  // A project path may name a folder or a file in it; the file case yields its parent.
  if (QvFileSystem::isDirectory(projectPath_)) return projectPath_;
  return QvFileSystem::parentPath(projectPath_);
}

QvTransform QvEngineState::getToWorldFromGlobalTransform() const noexcept {
  // Inverts the world matrix alone, without adding the geo reference, so it differs from
  // getGlobalToWorld whenever g is not zero.
  return world_.getUsableToGlobalFromWorld().getInverse();
}

QvVector3T<double> QvEngineState::worldToGlobal(const QvVector3T<double>& p) const noexcept {
  return world_.getWorldToGlobal() * p;
}

QvVector3T<double> QvEngineState::globalToWorld(const QvVector3T<double>& p) const noexcept {
  return world_.getGlobalToWorld() * p;
}

void QvEngineState::setWorldDirty(bool dirty) noexcept { project_->setIsProjectDirty(dirty); }
bool QvEngineState::isWorldDirty() const noexcept { return project_->getIsProjectDirty(); }

QvString QvEngineState::getProjectCurrentCoordinateSystem() const {
  return project_->getProjectCurrentCoordinateSystem();
}
QvString QvEngineState::getProjectOriginalCoordinateSystem() const {
  return project_->getProjectOriginalCoordinateSystem();
}

std::shared_ptr<const Foundation::QvSpatialReference> QvEngineState::getCartwellTransformation() const {
  return project_->getCartwellTransformation();
}

QvBox QvEngineState::getBoundingBox() const { return project_->getFullBoundingBox(); }

// ---- QvCoordConverter ----

QvTransform QvCoordConverter::worldToGlobal(const QvEngineState* s, const QvTransform& x) {
  // Here and in the conversions below, a null state means that no frames are known and the input
  // comes back unchanged.
  return s == nullptr ? x : s->getWorldCoordInfo().getWorldToGlobal() * x;
}
QvTransform QvCoordConverter::globalToWorld(const QvEngineState* s, const QvTransform& x) {
  return s == nullptr ? x : s->getWorldCoordInfo().getGlobalToWorld() * x;
}
QvTransform QvCoordConverter::geoGlobalToGlobal(const QvEngineState* s, const QvTransform& x) {
  return s == nullptr ? x : translation(-s->getGeoReference()) * x;
}
QvTransform QvCoordConverter::globalToGeoGlobal(const QvEngineState* s, const QvTransform& x) {
  return s == nullptr ? x : translation(s->getGeoReference()) * x;
}
QvTransform QvCoordConverter::geoGlobalToWorld(const QvEngineState* s, const QvTransform& x) {
  // Goes through the global frame: g is subtracted, then the global-to-world step undoes w and
  // adds g. With an identity w both shifts cancel and x is unchanged.
  return s == nullptr ? x : s->getWorldCoordInfo().getGlobalToWorld() * translation(-s->getGeoReference()) * x;
}
QvTransform QvCoordConverter::worldToGeoGlobal(const QvEngineState* s, const QvTransform& x) {
  return s == nullptr ? x : translation(s->getGeoReference()) * s->getWorldCoordInfo().getWorldToGlobal() * x;
}

QvBox QvCoordConverter::transformBox(const QvTransform& t, const QvBox& box) {
  QvBox out;
  if (box.isEmpty()) return out;
  // The three low bits of i pick max or min per axis, so i = 5 is max x, min y, max z. Under
  // rotation the result encloses the turned box and can be larger: a unit square turned by 45
  // degrees needs sides of about 1.414.
  for (int i = 0; i < 8; ++i) {
    const QvVector3T<double> c{(i & 1) ? box.max.x : box.min.x, (i & 2) ? box.max.y : box.min.y,
                               (i & 4) ? box.max.z : box.min.z};
    out.updateBounds(t * c);
  }
  return out;
}

QvBox QvCoordConverter::worldToGlobal(const QvEngineState* s, const QvBox& box) {
  return s == nullptr ? box : transformBox(s->getWorldCoordInfo().getWorldToGlobal(), box);
}
QvBox QvCoordConverter::globalToWorld(const QvEngineState* s, const QvBox& box) {
  return s == nullptr ? box : transformBox(s->getWorldCoordInfo().getGlobalToWorld(), box);
}

// ---- QvLimitBoxFilter ----

void QvLimitBoxFilter::setFromGlobalBox(const QvBox& box) noexcept {
  // The normals point outwards, so normal * p + d is positive beyond a face. With min.x = 2 and
  // max.x = 5, x = 1 gives -1 + 2 = 1 and is outside, while x = 5 gives 0 and counts as inside.
  planes_[0] = {{-1, 0, 0}, box.min.x};
  planes_[1] = {{1, 0, 0}, -box.max.x};
  planes_[2] = {{0, -1, 0}, box.min.y};
  planes_[3] = {{0, 1, 0}, -box.max.y};
  planes_[4] = {{0, 0, -1}, box.min.z};
  planes_[5] = {{0, 0, 1}, -box.max.z};
}

int QvLimitBoxFilter::checkGlobalPoint(const QvVector3T<double>& p) const noexcept {
  // One positive plane is enough to put the point outside (1); 0 means that no plane excluded it.
  for (const QvLimitBoxPlane& pl : planes_)
    if (pl.normal.x * p.x + pl.normal.y * p.y + pl.normal.z * p.z + pl.d > 0.0) return 1;
  return 0;
}

int QvLimitBoxFilter::checkPoint(const QvVector3T<double>& worldPoint) const noexcept {
  const QvVector3T<double> g = state_ != nullptr ? state_->worldToGlobal(worldPoint) : worldPoint;
  return checkGlobalPoint(g);
}

QvLimitBoxFilter::Overlap QvLimitBoxFilter::classifyWorldBox(const QvBox& worldBox) const noexcept {
  if (worldBox.isEmpty()) return Overlap::Outside;
  const QvTransform t = state_ != nullptr ? state_->getWorldCoordInfo().getWorldToGlobal() : QvTransform();
  // The corners are tested in the global frame because the planes are stored there; the
  // transformed box need not be aligned with the axes.
  std::array<QvVector3T<double>, 8> corners;
  for (int i = 0; i < 8; ++i)
    corners[i] =
        t * QvVector3T<double>{(i & 1) ? worldBox.max.x : worldBox.min.x, (i & 2) ? worldBox.max.y : worldBox.min.y,
                               (i & 4) ? worldBox.max.z : worldBox.min.z};
  bool allInside = true;
  for (const QvLimitBoxPlane& pl : planes_) {
    int outside = 0;
    for (const auto& c : corners)
      if (pl.normal.x * c.x + pl.normal.y * c.y + pl.normal.z * c.z + pl.d > 0.0) ++outside;
    // This test can miss a turned box that lies outside without being wholly beyond a single
    // plane; such a box is reported as Partial, so Partial does not prove an intersection.
    if (outside == 8) return Overlap::Outside;  // every corner beyond one plane
    if (outside != 0) allInside = false;
  }
  // No corner is beyond a plane, and since the limit box is convex, everything between the corners
  // is inside too.
  return allInside ? Overlap::Inside : Overlap::Partial;
}

// ---- PointRegionManager ----

PointRegionManager::PointRegionManager() { clear(); }

void PointRegionManager::clear() {
  regions_.clear();
  // Entry 0 must exist at all times, because the queries below fall back to it without checking
  // for an empty table.
  regions_.push_back(Region{QvUUID::nil(), true, false});
}

uint16_t PointRegionManager::addRegion(const QvUUID& layerId, bool visible) {
  regions_.push_back(Region{layerId, visible, false});
  return static_cast<uint16_t>(regions_.size() - 1);
}

QvUUID PointRegionManager::getLayerIdByIndex(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= regions_.size()) return QvUUID::nil();
  return regions_[index].layerId;
}

int PointRegionManager::getIndexByLayerId(const QvUUID& layerId) const {
  // The first match wins when an identifier was added twice, and the nil identifier finds the
  // unassigned region at 0.
  for (size_t i = 0; i < regions_.size(); ++i)
    if (regions_[i].layerId == layerId) return static_cast<int>(i);
  return -1;
}

bool PointRegionManager::setRegionVisible(int index, bool visible) {
  // Setters refuse an unknown index, whereas the queries map it to region 0; otherwise a bad index
  // would change the unassigned region.
  if (index < 0 || static_cast<size_t>(index) >= regions_.size()) return false;
  regions_[index].visible = visible;
  return true;
}

bool PointRegionManager::setRegionRemoved(int index, bool removed) {
  if (index < 0 || static_cast<size_t>(index) >= regions_.size()) return false;
  regions_[index].removed = removed;
  return true;
}

bool PointRegionManager::isRegionVisible(int index) const noexcept {
  if (index < 0 || static_cast<size_t>(index) >= regions_.size()) index = 0;
  // The two flags are independent, so taking back a removal restores the visibility set before.
  // Hiding region 0 also hides points whose index is outside the table.
  return regions_[index].visible && !regions_[index].removed;
}

bool PointRegionManager::isRegionRemoved(int index) const noexcept {
  if (index < 0 || static_cast<size_t>(index) >= regions_.size()) index = 0;
  return regions_[index].removed;
}

bool RegionVisibility::isRegionVisible(int regionIndex, const PointRegionManager* manager) noexcept {
  return manager == nullptr || manager->isRegionVisible(regionIndex);
}

}  // namespace Korveth::Nexmora::Engine
