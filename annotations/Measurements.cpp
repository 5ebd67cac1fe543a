/*
 * Implements the measurement scene nodes: labels, single picks, distances, single points, angles
 * and point-normal pairs, plus the builders that make them from loaded records. Points stay in
 * their stored coordinates; update() converts them to project coordinates, derives values such as
 * distance or angle, and sets a bounding box in global coordinates. Display text reads those
 * derived values, so update() has to run after stored geometry changes, as each transformBy here
 * does. Distance nodes leave the measuring to a resolver held by their renderer, which must be
 * rebuilt when the snap frame, mode or axis changes. A per-thread counter decides which identifier
 * data a new node starts with.
 */
#include "annotations/Measurements.h"

#include <cmath>
#include <cstdint>

#include "annotations/AnnotationObjects.h"
#include "annotations/QvProjectStateBase.h"
#include "platform/common/QvKeptText.h"
#include "platform/common/QvMath.h"
#include "platform/common/QvUnitService.h"
#include "platform/engine/PointCloudProject.h"
#include "platform/engine/QvEngineState.h"
#include "platform/engine/tyCamera.h"
#include "platform/engine/tyLimitBox.h"
#include "platform/spatialreference/QvSpatialReference.h"

namespace Korveth::Nexmora::Data {

using Foundation::QvBox;
using Foundation::QvTransform;
using Foundation::QvUUID;
using Foundation::QvVector3T;

namespace {

// Half the edge of the box a label or a single pick spans (the box is 0.5 wide).
constexpr double kPointBoxHalfSize = 0.25;

// The precision new nodes take: the unit service's, or 2 when it has none.
uint32_t defaultPrecision() {
  const int32_t precision = Foundation::QvUnitService::getUnitPrecision();
  // -1 is the service's "none"; cast directly to unsigned it would become 4294967295.
  return precision == -1 ? 2u : static_cast<uint32_t>(precision);
}

// Moves an endpoint: its position, and for a cylinder endpoint the cylinder's
// origin by the transform and its axis by the rotation.
void transformEndpoint(QvEndpoint* endpoint, const QvTransform& transform) {
  // Lets callers pass a pick that was never set.
  if (endpoint == nullptr) return;
  endpoint->setPosition(transform * endpoint->getPosition());
  if (auto* cylinder = dynamic_cast<QvCylinderEndpoint*>(endpoint)) {
    Foundation::QvCylinder moved = cylinder->getCylinder();
    moved.setOrigin(transform * moved.getOrigin());
    // An axis is a direction, so the translation must stay out: moving by (5, 0, 0) would
    // otherwise turn the axis (0, 0, 1) into (5, 0, 1). The radius is kept as it is.
    moved.setAxisOfSymmetry(transform.rotateOnly(moved.getAxisOfSymmetry()));
    cylinder->setCylinder(moved);
  }
}

// Gives the receiver an endpoint of its own. transformEndpoint changes endpoints in place, so a
// shared one would move in every node or record holding it.
std::shared_ptr<QvEndpoint> cloneEndpoint(const std::shared_ptr<QvEndpoint>& endpoint) {
  if (endpoint == nullptr) return nullptr;
  return std::shared_ptr<QvEndpoint>(endpoint->clone());
}

// A null endpoint needs no check of its own: dynamic_cast of a null pointer yields null, and
// nothing is appended.
void appendPreviewId(const std::shared_ptr<QvEndpoint>& endpoint, std::vector<QvUUID>& ids) {
  if (const auto* desktop = dynamic_cast<const DesktopCylinderEndpoint*>(endpoint.get()))
    ids.push_back(desktop->getQualityPreviewId());
}

}  // namespace

// ---------------------------------------------------------------------------
// tyMeasurement

namespace {
// A count rather than a flag, so nested scopes work: the inner one ending takes it from 2 to 1 and
// the outer stays active. Being thread_local, it does not affect nodes constructed on other
// threads.
thread_local int tIdentifiersFromRecords = 0;
}  // namespace

// Scope guard around node construction. It must end on the thread it began on, because the
// destructor decrements that thread's counter.
MeasurementIdentifiersFromRecords::MeasurementIdentifiersFromRecords() noexcept { ++tIdentifiersFromRecords; }
MeasurementIdentifiersFromRecords::~MeasurementIdentifiersFromRecords() { --tIdentifiersFromRecords; }
bool MeasurementIdentifiersFromRecords::active() noexcept { return tIdentifiersFromRecords > 0; }

// typeText_ points at the text qvKeptText returns, not at the caller's view, so copyTo can hand
// the pointer on. The identifier scope is read once, here: inside it the node starts with nil-id
// annotation data, and a scope opened after construction has no effect on this node.
tyMeasurement::tyMeasurement(Engine::QvEngineState* state, std::wstring_view typeText, std::wstring_view description)
    : Engine::tySceneNode(state),
      typeText_(&Foundation::qvKeptText(typeText)),
      info_(MeasurementIdentifiersFromRecords::active() ? annotationDataWithNilId() : AnnotationData{}),
      precision_(defaultPrecision()),
      units_(static_cast<uint32_t>(Foundation::QvUnitService::getUnitType())) {
  setNodeFlag(true);
  info_.description = description;
}

// Does nothing for a node without an engine state.
void tyMeasurement::markProjectChanged() noexcept {
  if (state_ != nullptr) state_->setWorldDirty(true);
}

// The base has no geometry to test, so it is never in view; types with points override this.
bool tyMeasurement::isInView(const Engine::tyCamera&) const { return false; }

// The base only reports whether a pick is active and leaves the output argument untouched.
bool tyMeasurement::getActivePickPosition(QvVector3T<double>&) const { return hasActivePick(); }

// Copies the fields shared by all record kinds. It neither applies visibility or node name nor
// calls update(); those are left to the caller, as loadFromRecord shows.
void tyMeasurement::loadCommonFields(const MeasurementRecord& record) {
  textColor_ = record.textColor;
  lineColor_ = record.lineColor;
  fillColor_ = record.fillColor;
  precision_ = record.precision;
  units_ = record.units;
  path_ = record.path;
  hasConverted_ = record.hasConverted;
  measurementSource_ = record.measurementSource;
  info_.id = record.guid;
  related25DId_ = QvUUID::fromLegacyString(record.relate25DGuidText);
  // Runs after the id is assigned above, so nothing in this function overwrites what setInfo
  // stores.
  if (record.hasAnnotationInfo) setInfo(record.annotationData);
}

// Returns the point unchanged when there is no state, no target system, no difference between the
// node's system and the project's, or no transformation. Otherwise the local copy is transformed
// in place; the stored point is never touched.
QvVector3T<double> tyMeasurement::toProjectCoordinates(const QvVector3T<double>& point) const {
  QvVector3T<double> out = point;
  if (state_ == nullptr) return out;
  // Without a target system there is no transformation whatever the systems
  // are: the point stays, and the scans are not searched for the project's.
  const Engine::PointCloudProject* project = state_->getPointCloudProject();
  // A missing project does not end the conversion here; only a project whose target system is
  // empty does.
  if (project != nullptr && project->getTargetCoordinateSystem().isEmpty()) return out;
  if (!getCoordinateSystem().isEqualTo(state_->getProjectCurrentCoordinateSystem(), true)) {
    if (const auto transformation = state_->getCartwellTransformation()) transformation->transform(out, true);
  }
  return out;
}

// Second step of the usual chain, applied to project coordinates; the result is what the bounding
// boxes, frustum and limit box tests use.
QvVector3T<double> tyMeasurement::toGlobal(const QvVector3T<double>& point) const {
  return state_ != nullptr ? state_->worldToGlobal(point) : point;
}

// Copies the part common to all kinds; each clone() calls it first and then adds its own fields.
// From info_ only the title and description are assigned, so the copy's id is not taken over here.
void tyMeasurement::copyTo(tyMeasurement& target) const {
  target.copyFrom(*this);
  target.setSelectableState(getSelectableState());
  target.typeText_ = typeText_;
  target.info_.description = info_.description;
  target.info_.title = info_.title;
  target.path_ = path_;
  target.precision_ = precision_;
  target.units_ = units_;
  target.box2D_ = box2D_;
  target.lineColor_ = lineColor_;
  target.fillColor_ = fillColor_;
  target.textColor_ = textColor_;
  target.lineWidth_ = lineWidth_;
  target.size_ = size_;
}

// Expects a point already passed through toGlobal.
bool tyMeasurement::inFrustum(const Engine::tyCamera& camera, const QvVector3T<double>& global) const {
  return camera.getFrustum().pointInFrustum(global);
}

// No state or no active limit box means nothing is clipped, so the point counts as inside.
bool tyMeasurement::inLimitBox(const QvVector3T<double>& global) const {
  const Engine::tyLimitBox* box = state_ != nullptr ? state_->getActiveLimitBox() : nullptr;
  return box == nullptr || box->contains(global, false);
}

// Takes a point in project coordinates. When the caller allows it and a projection is set, the
// screen test alone decides, and neither frustum nor limit box is consulted. Otherwise the point
// must pass both.
bool tyMeasurement::pointInView(const Engine::tyCamera& camera, const QvVector3T<double>& point,
                                bool allowScreenTest) const {
  if (allowScreenTest && projection_) return isOnScreen(camera, projectToScreen(camera, projection_, point));
  const QvVector3T<double> global = toGlobal(point);
  return inFrustum(camera, global) && inLimitBox(global);
}

// ---------------------------------------------------------------------------
// Labels

QvLabelBase::QvLabelBase(Engine::QvEngineState* state, std::wstring_view typeText, std::wstring_view description)
    : tyMeasurement(state, typeText, description) {
  // Starting colours only; loadCommonFields replaces all three with the record's.
  fillColor_ = {0.0f, 0.0f, 0.0f, 0.75f};
  lineColor_ = {0.1f, 0.1f, 0.1f, 1.0f};
  textColor_ = {1.0f, 1.0f, 1.0f, 0.75f};
  setNodeClassName(L"QvLabelBase");
}

// Each concrete type overrides clone() so that the copy has its own type. The copy shares the
// engine state pointer, and the constructor arguments are overwritten with the same values by
// copyTo.
std::unique_ptr<tyMeasurement> QvLabelBase::clone() const {
  auto copy = std::make_unique<QvLabelBase>(state_, *typeText_, info_.description);
  copyTo(*copy);
  return copy;
}

namespace {
// Gives a single point a box with volume. For (10, 20, 30) it spans (9.75, 19.75, 29.75) to
// (10.25, 20.25, 30.25).
QvBox pointBox(const QvVector3T<double>& global) {
  const QvVector3T<double> half{kPointBoxHalfSize, kPointBoxHalfSize, kPointBoxHalfSize};
  return QvBox(global - half, global + half);
}
}  // namespace

// The half size is added after both conversions, so the box keeps its 0.5 width in global
// coordinates whatever the project transformation does.
void QvLabelBase::update() { setBoundingBox(pointBox(toGlobal(toProjectCoordinates(getTranslation())))); }

// Labels allow the screen test, unlike tySinglePick.
bool QvLabelBase::isInView(const Engine::tyCamera& camera) const {
  return pointInView(camera, toProjectCoordinates(getTranslation()), true);
}

// Gives the position as stored, without the conversion to project coordinates.
bool QvLabelBase::getActivePickPosition(QvVector3T<double>& position) const {
  if (!hasActivePick()) return false;
  position = getPosition();
  return true;
}

void QvLabelBase::transformBy(const QvTransform& transform) {
  setPosition(transform * getPosition());
  // The box is cached on the node, so it would stay at the old place without this.
  update();
}

// Sets a note completely, visibility and node name included, so nothing else has to be applied
// after it. update() comes last because the box depends on the position set first.
void QvLabelBase::loadFromRecord(const NoteRecord& record) {
  setPosition(record.position);
  info_.title = record.text;
  info_.description = record.description;
  setVisible(record.visible);
  setNodeName(record.nodeName);
  loadCommonFields(record);
  update();
}

QvPointLabel::QvPointLabel(Engine::QvEngineState* state, std::wstring_view typeText, std::wstring_view description)
    : QvLabelBase(state, typeText, description) {
  // Base constructors run first, so the most derived type's class name is the one that remains: a
  // QvNote passes through "QvLabelBase" and "QvPointLabel" before its own.
  setNodeClassName(L"QvPointLabel");
}

std::unique_ptr<tyMeasurement> QvPointLabel::clone() const {
  auto copy = std::make_unique<QvPointLabel>(state_, *typeText_, info_.description);
  copyTo(*copy);
  return copy;
}

QvNote::QvNote(Engine::QvEngineState* state) : QvPointLabel(state, L"Note", L"") {
  labelCode_ = 8;
  setNodeClassName(L"QvNote");
}

std::unique_ptr<tyMeasurement> QvNote::clone() const {
  auto copy = std::make_unique<QvNote>(state_);
  copyTo(*copy);
  return copy;
}

// ---------------------------------------------------------------------------
// tySinglePick

tySinglePick::tySinglePick(Engine::QvEngineState* state) : tyMeasurement(state, L"Coordinate") {
  // Replaces the "Coordinate" text given to the base constructor, so that text never shows on a
  // finished node.
  typeText_ = &Foundation::qvKeptText(L"Single Pick");
}

std::unique_ptr<tyMeasurement> tySinglePick::clone() const {
  auto copy = std::make_unique<tySinglePick>(state_);
  copyTo(*copy);
  return copy;
}

void tySinglePick::update() { setBoundingBox(pointBox(toGlobal(toProjectCoordinates(getTranslation())))); }

bool tySinglePick::isInView(const Engine::tyCamera& camera) const {
  // Passes false, so frustum and limit box decide even when a projection is set.
  return pointInView(camera, toProjectCoordinates(getTranslation()), false);
}

void tySinglePick::transformBy(const QvTransform& transform) {
  setPosition(transform * getPosition());
  update();
}

// ---------------------------------------------------------------------------
// tyDistanceMeasurement

tyDistanceMeasurement::tyDistanceMeasurement(Engine::QvEngineState* state) : tyMeasurement(state, L"Distance") {
  fillColor_ = {0.0f, 0.0f, 0.0f, 0.75f};
  setNodeClassName(L"tyDistanceMeasurement");
  setNodeName(L"Distance");
  // Builds a renderer from the default frame, mode and axis, so the node does not depend on a
  // later setter call to get one.
  updateEndpointResolver();
  if (renderer_ != nullptr && pick1_ != nullptr && pick2_ != nullptr)
    renderer_->getResolver().resolve(*pick1_, *pick2_);
  // Inside a constructor this runs the class's own update(), not an override in a derived type. It
  // returns early while a pick is missing.
  update();
}

// The renderer refers to the frame: it goes first.
tyDistanceMeasurement::~tyDistanceMeasurement() { renderer_.reset(); }

// Takes ownership of the frame; null removes the current one. The renderer is not rebuilt here, so
// updateEndpointResolver() has to follow for the new frame to take effect.
void tyDistanceMeasurement::setSnapFrame(std::unique_ptr<SnapFrame> frame) {
  // A renderer that still refers to the current frame keeps it alive until it
  // is rebuilt; a frame no renderer refers to goes at once.
  const MeasurementSnapResolverRenderer* snap = getSnapRenderer();
  // Suppose the renderer uses frame A. Setting B retires A; setting C before a rebuild finds the
  // renderer still on A, not B, so B is destroyed at once and A stays retired until the rebuild.
  if (snapFrame_ != nullptr && snap != nullptr && snap->getFrame() == snapFrame_.get())
    retiredFrame_ = std::move(snapFrame_);
  snapFrame_ = std::move(frame);
}

// Rebuilds the renderer from the current frame, snap mode and axis; call it after changing any of
// them. A new renderer does not inherit the old one's stored snap point, so callers that need the
// point set it afterwards.
void tyDistanceMeasurement::updateEndpointResolver() {
  std::unique_ptr<MeasurementResolverRenderer> made = makeResolverRenderer(snapFrame_.get(), snapMode_, snapAxis_);
  // Without a replacement the old renderer stays, and so must the retired frame it may refer to.
  if (made == nullptr) return;
  // The assignment destroys the old renderer; only then may the retired frame go. In the other
  // order the old renderer would briefly refer to a destroyed frame.
  renderer_ = std::move(made);
  retiredFrame_.reset();
}

// Null both when there is no renderer and when the current one does not snap, so every caller has
// to check.
MeasurementSnapResolverRenderer* tyDistanceMeasurement::getSnapRenderer() const noexcept {
  return dynamic_cast<MeasurementSnapResolverRenderer*>(renderer_.get());
}

std::unique_ptr<tyMeasurement> tyDistanceMeasurement::clone() const {
  auto copy = std::make_unique<tyDistanceMeasurement>(state_);
  copyTo(*copy);
  // Endpoints and frame are cloned, not shared, so transforming the copy leaves the source where
  // it is.
  copy->pick1_ = cloneEndpoint(pick1_);
  copy->pick2_ = cloneEndpoint(pick2_);
  // Must precede updateEndpointResolver() below: the renderer has to refer to the copy's own
  // frame, whose life is tied to the copy.
  copy->setSnapFrame(snapFrame_ != nullptr ? snapFrame_->clone() : nullptr);
  copy->snapMode_ = snapMode_;
  copy->snapAxis_ = snapAxis_;
  copy->midpoint_ = midpoint_;
  copy->distance_ = distance_;
  // The copy measures as the source does: the renderer for its own frame and
  // snap values, with the source's stored snap point.
  copy->updateEndpointResolver();
  const MeasurementSnapResolverRenderer* source = getSnapRenderer();
  // The point is carried over only when both nodes ended up with a snap renderer.
  if (MeasurementSnapResolverRenderer* target = copy->getSnapRenderer(); source != nullptr && target != nullptr)
    target->getSnapResolver().setStoredPoint(source->getSnapResolver().getStoredPoint());
  return copy;
}

// Recomputes midpoint, distance and box from the two picks. The midpoint comes from the
// project-coordinate points: (0, 0, 0) and (4, 2, 0) give (2, 1, 0).
void tyDistanceMeasurement::update() {
  const std::shared_ptr<QvEndpoint> a = getPick1();
  const std::shared_ptr<QvEndpoint> b = getPick2();
  // With a pick missing, midpoint, distance and box all keep their previous values.
  if (a == nullptr || b == nullptr) return;
  const QvVector3T<double> p1 = toProjectCoordinates(a->getPosition());
  const QvVector3T<double> p2 = toProjectCoordinates(b->getPosition());
  midpoint_ = (p1 + p2) * 0.5;
  // The resolver gets the endpoints themselves, not the converted points above, and without a
  // renderer the last distance stands.
  if (renderer_ != nullptr) distance_ = renderer_->getResolver().distance(*a, *b);
  QvBox box;
  box.updateBounds(toGlobal(p1));
  box.updateBounds(toGlobal(p2));
  setBoundingBox(box);
}

bool tyDistanceMeasurement::isInView(const Engine::tyCamera& camera) const {
  // Both picks must be in view. A missing pick is skipped, so a node with none counts as in view.
  for (const std::shared_ptr<QvEndpoint>& pick : {getPick1(), getPick2()}) {
    if (pick == nullptr) continue;
    const QvVector3T<double> p = toProjectCoordinates(pick->getPosition());
    if (!pointInView(camera, p, true)) return false;
  }
  return true;
}

// Formats the distance of the last update(); nothing is measured here.
std::wstring tyDistanceMeasurement::getDisplayText() const { return formatLengthText(distance_); }

// Lists the quality preview ids of desktop cylinder endpoints, first pick before second; with
// coordinate picks the list is empty.
std::vector<QvUUID> tyDistanceMeasurement::getReferencedIds() const {
  std::vector<QvUUID> ids;
  appendPreviewId(getPick1(), ids);
  appendPreviewId(getPick2(), ids);
  return ids;
}

// The result reports whether a pick is active; position is written only when the index names a
// pick that is set.
bool tyDistanceMeasurement::getActivePickPosition(QvVector3T<double>& position) const {
  if (!hasActivePick()) return false;
  const std::shared_ptr<QvEndpoint> pick = activePickIndex_ == 0   ? getPick1()
                                           : activePickIndex_ == 1 ? getPick2()
                                                                   : nullptr;
  if (pick != nullptr) position = pick->getPosition();
  return true;
}

void tyDistanceMeasurement::transformBy(const QvTransform& transform) {
  setPosition(transform * getPosition());
  transformEndpoint(getPick1().get(), transform);
  transformEndpoint(getPick2().get(), transform);
  // The snap point is stored in the same coordinates as the picks and has to move with them, or
  // the snapped measurement would refer to the old place. It is moved before update() measures
  // again.
  if (MeasurementSnapResolverRenderer* snap = getSnapRenderer())
    snap->getSnapResolver().setStoredPoint(transform * snap->getSnapResolver().getStoredPoint());
  update();
}

// ---------------------------------------------------------------------------
// SinglePointMeasurement

SinglePointMeasurement::SinglePointMeasurement(Engine::QvEngineState* state) : tyMeasurement(state, L"SinglePoint") {
  fillColor_ = {0.0f, 0.0f, 0.0f, 0.75f};
  setNodeClassName(L"SinglePointMeasurement");
  setNodeName(L"SinglePoint");
}

std::unique_ptr<tyMeasurement> SinglePointMeasurement::clone() const {
  auto copy = std::make_unique<SinglePointMeasurement>(state_);
  copyTo(*copy);
  copy->pick_ = cloneEndpoint(pick_);
  return copy;
}

// A coordinate pick gives a box of just that point. Without a pick the previous box stays.
void SinglePointMeasurement::update() {
  const std::shared_ptr<QvEndpoint> pick = getPick();
  if (pick == nullptr) return;
  const QvVector3T<double> p = toProjectCoordinates(pick->getPosition());
  QvBox box;
  box.updateBounds(toGlobal(p));
  if (const auto* cylinder = dynamic_cast<const QvCylinderEndpoint*>(pick.get())) {
    const double r = cylinder->getCylinder().getRadius();
    // A cylinder widens the box by its radius along each axis, whatever its direction: p = (10, 0,
    // 0) with r = 2 spans (8, -2, -2) to (12, 2, 2) before the conversion to global.
    const QvVector3T<double> reach{r, r, r};
    box.updateBounds(toGlobal(p + reach));
    box.updateBounds(toGlobal(p - reach));
  }
  setBoundingBox(box);
}

// As with distances, a missing pick does not hide the node.
bool SinglePointMeasurement::isInView(const Engine::tyCamera& camera) const {
  const std::shared_ptr<QvEndpoint> pick = getPick();
  return pick == nullptr || pointInView(camera, toProjectCoordinates(pick->getPosition()), true);
}

// Shows the diameter, so the radius is doubled: 0.15 is formatted as a length of 0.3. A pick
// without a cylinder has no size to show and gives empty text.
std::wstring SinglePointMeasurement::getDisplayText() const {
  const auto* cylinder = dynamic_cast<const QvCylinderEndpoint*>(getPick().get());
  if (cylinder == nullptr) return {};
  return std::wstring(L"\u00D8 ") + formatLengthText(2.0 * cylinder->getCylinder().getRadius());
}

std::vector<QvUUID> SinglePointMeasurement::getReferencedIds() const {
  std::vector<QvUUID> ids;
  appendPreviewId(getPick(), ids);
  return ids;
}

// Tests the index directly instead of hasActivePick(); with one pick, 0 is the only valid index.
bool SinglePointMeasurement::getActivePickPosition(QvVector3T<double>& position) const {
  const std::shared_ptr<QvEndpoint> pick = getPick();
  if (activePickIndex_ != 0 || pick == nullptr) return false;
  position = pick->getPosition();
  return true;
}

// Only the endpoint moves; the node's own position is left alone, since getAnchorPosition prefers
// the pick's.
void SinglePointMeasurement::transformBy(const QvTransform& transform) {
  transformEndpoint(getPick().get(), transform);
  update();
}

// Falls back to the node's position while no pick is set.
QvVector3T<double> SinglePointMeasurement::getAnchorPosition() const {
  const std::shared_ptr<QvEndpoint> pick = getPick();
  return pick != nullptr ? pick->getPosition() : getPosition();
}

// ---------------------------------------------------------------------------
// AdvancedMeasurement

AdvancedMeasurement::AdvancedMeasurement(Engine::QvEngineState* state) : tyMeasurement(state, L"Advanced") {
  setNodeClassName(L"AdvancedMeasurement");
  setNodeName(L"Advanced");
}

std::unique_ptr<tyMeasurement> AdvancedMeasurement::clone() const {
  auto copy = std::make_unique<AdvancedMeasurement>(state_);
  copyTo(*copy);
  copy->point1_ = point1_;
  copy->point2_ = point2_;
  copy->normal1_ = normal1_;
  copy->normal2_ = normal2_;
  copy->showStyle_ = showStyle_;
  // The derived values are copied too, because clone() does not call update() and the copy should
  // show the same text at once.
  copy->resolvedA_ = resolvedA_;
  copy->resolvedB_ = resolvedB_;
  copy->vectorAM_ = vectorAM_;
  copy->vectorBM_ = vectorBM_;
  copy->cornerM_ = cornerM_;
  copy->distance_ = distance_;
  copy->angle_ = angle_;
  return copy;
}

// Derives everything from the two points and their normals. The distance is the straight line
// between the picked points, not between the resolved ones.
void AdvancedMeasurement::update() {
  const QvVector3T<double> p1 = toProjectCoordinates(point1_);
  const QvVector3T<double> p2 = toProjectCoordinates(point2_);
  distance_ = (p1 - p2).length();
  QvBox box;
  box.updateBounds(toGlobal(p1));
  box.updateBounds(toGlobal(p2));
  setBoundingBox(box);
  // The unit normals are written back to the members, so later transforms and the document writer
  // see them normalized. This has to come before resolve(), which takes them as input.
  normal1_ = normal1_.normalized();
  normal2_ = normal2_.normalized();
  QvVector3T<double> a{}, b{}, m{};
  // Fills a, b and m from the project-coordinate points; all three start zeroed.
  AdvancedMeasurementResolver().resolve(p1, normal1_, p2, normal2_, a, b, m);
  resolvedA_ = a;
  resolvedB_ = b;
  cornerM_ = m;
  vectorAM_ = a - m;
  vectorBM_ = b - m;
  // The angle is measured at the corner m, between the directions to a and b.
  angle_ = Foundation::QvMath::angleBetween(vectorAM_, vectorBM_);
}

// All three points, the corner included, must lie in the frustum and in the limit box; one outside
// hides the node. The corner is the one found by the last update().
bool AdvancedMeasurement::isInView(const Engine::tyCamera& camera) const {
  const QvVector3T<double> points[3] = {toGlobal(point1_), toGlobal(point2_), toGlobal(cornerM_)};
  for (const QvVector3T<double>& p : points)
    if (!inFrustum(camera, p)) return false;
  for (const QvVector3T<double>& p : points)
    if (!inLimitBox(p)) return false;
  return true;
}

std::wstring AdvancedMeasurement::getDisplayText() const { return formatAngleText(angle_); }

bool AdvancedMeasurement::getActivePickPosition(QvVector3T<double>& position) const {
  if (!hasActivePick()) return false;
  if (activePickIndex_ == 0) position = point1_;
  else if (activePickIndex_ == 1) position = point2_;
  return true;
}

void AdvancedMeasurement::transformBy(const QvTransform& transform) {
  point1_ = transform * point1_;
  point2_ = transform * point2_;
  // Normals are directions, so only the rotation applies to them; a translation would tilt them.
  normal1_ = transform.rotateOnly(normal1_);
  normal2_ = transform.rotateOnly(normal2_);
  update();
}

// ---------------------------------------------------------------------------
// AngleMeasurement

AngleMeasurement::AngleMeasurement(Engine::QvEngineState* state) : tyMeasurement(state, L"Angle") {
  fillColor_ = {0.0f, 0.0f, 0.0f, 0.75f};
  setNodeClassName(L"AngleMeasurement");
  setNodeName(L"Angle");
}

std::unique_ptr<tyMeasurement> AngleMeasurement::clone() const {
  auto copy = std::make_unique<AngleMeasurement>(state_);
  copyTo(*copy);
  copy->pick1_ = pick1_;
  copy->pick2_ = pick2_;
  copy->pick3_ = pick3_;
  copy->angle_ = angle_;
  return copy;
}

// The second pick is the vertex. With picks (1, 0, 0), (0, 0, 0), (0, 1, 0) the arms are the x and
// y directions, so the angle is a right angle and the centroid is (1/3, 1/3, 0).
void AngleMeasurement::update() {
  const QvVector3T<double> p1 = toProjectCoordinates(pick1_);
  const QvVector3T<double> p2 = toProjectCoordinates(pick2_);
  const QvVector3T<double> p3 = toProjectCoordinates(pick3_);
  centroid_ = (p1 + p2 + p3) / 3.0;
  angle_ = Foundation::QvMath::angleBetween(p1 - p2, p3 - p2);
  QvBox box;
  box.updateBounds(toGlobal(p1));
  box.updateBounds(toGlobal(p2));
  box.updateBounds(toGlobal(p3));
  setBoundingBox(box);
}

// Converts the picks afresh on each call instead of using results of update(). All three must pass
// both tests.
bool AngleMeasurement::isInView(const Engine::tyCamera& camera) const {
  const QvVector3T<double> points[3] = {toGlobal(toProjectCoordinates(pick1_)), toGlobal(toProjectCoordinates(pick2_)),
                                        toGlobal(toProjectCoordinates(pick3_))};
  for (const QvVector3T<double>& p : points)
    if (!inFrustum(camera, p)) return false;
  for (const QvVector3T<double>& p : points)
    if (!inLimitBox(p)) return false;
  return true;
}

std::wstring AngleMeasurement::getDisplayText() const { return formatAngleText(angle_); }

bool AngleMeasurement::getActivePickPosition(QvVector3T<double>& position) const {
  // Three picks: an index past the last has none to give.
  if (!hasActivePick() || activePickIndex_ > 2) return false;
  // The check above leaves only 2 for the last branch.
  position = activePickIndex_ == 0 ? pick1_ : activePickIndex_ == 1 ? pick2_ : pick3_;
  return true;
}

void AngleMeasurement::transformBy(const QvTransform& transform) {
  pick1_ = transform * pick1_;
  pick2_ = transform * pick2_;
  pick3_ = transform * pick3_;
  // Angle, centroid and box all follow from the picks and are derived again here.
  update();
}

// ---------------------------------------------------------------------------
// Creation from the records at load: the kind-specific values; the project
// state then applies visibility, node name and the common fields (a note's
// record sets it completely) and updates.

std::unique_ptr<tyMeasurement> AnnotationObjectBuilder::buildAngle(QvProjectStateBase& state,
                                                                   const AngleRecord& record) {
  auto node = std::make_unique<AngleMeasurement>(&state);
  node->setPicks(record.pick1, record.pick2, record.pick3);
  return node;
}

// Unlike the other builders, this one returns a node whose common fields are already set and whose
// update() has already run.
std::unique_ptr<tyMeasurement> AnnotationObjectBuilder::buildNote(QvProjectStateBase& state, const NoteRecord& record) {
  std::unique_ptr<QvNote> node;
  {
    // loadFromRecord gives the note its record's identifier.
    const MeasurementIdentifiersFromRecords fromRecord;
    // Only the construction needs the scope, because the base constructor is where it is read; it
    // closes before the record is loaded.
    node = std::make_unique<QvNote>(&state);
  }
  node->loadFromRecord(record);
  return node;
}

std::unique_ptr<tyMeasurement> AnnotationObjectBuilder::buildDistance(QvProjectStateBase& state,
                                                                      const DistanceRecord& record) {
  // The order matters: frame, mode and axis go in first, the renderer is built from them, and the
  // stored snap point comes last, because a rebuild would discard it with the old renderer.
  auto node = std::make_unique<tyDistanceMeasurement>(&state);
  // The record keeps its own endpoints; a later transformBy on the node must not move them.
  node->setPick1(cloneEndpoint(record.pick1));
  node->setPick2(cloneEndpoint(record.pick2));
  if (record.snapFrame != nullptr) node->setSnapFrame(record.snapFrame->clone());
  node->setSnapMode(static_cast<uint32_t>(record.snapMode));
  node->setSnapAxis(static_cast<uint32_t>(record.snapAxis));
  node->updateEndpointResolver();
  // The record's coordinate is used only if the frame and snap values led to a snap renderer.
  if (MeasurementSnapResolverRenderer* snap = node->getSnapRenderer())
    snap->getSnapResolver().setStoredPoint(record.snapCoordinate);
  return node;
}

std::unique_ptr<tyMeasurement> AnnotationObjectBuilder::buildSinglePoint(QvProjectStateBase& state,
                                                                         const SinglePointRecord& record) {
  auto node = std::make_unique<SinglePointMeasurement>(&state);
  // Cloned for the same reason as the distance picks; a record without a pick gives a node without
  // one.
  node->setPick(cloneEndpoint(record.pick));
  return node;
}

std::unique_ptr<tyMeasurement> AnnotationObjectBuilder::buildPick(QvProjectStateBase& state, const PickRecord& record) {
  auto node = std::make_unique<tySinglePick>(&state);
  node->setPosition(record.position);
  return node;
}

std::unique_ptr<tyMeasurement> AnnotationObjectBuilder::buildAdvanced(QvProjectStateBase& state,
                                                                      const AdvancedRecord& record) {
  auto node = std::make_unique<AdvancedMeasurement>(&state);
  node->setPoints(record.pick1, record.pick2);
  // The normals need not have unit length here, since update() normalizes them before use.
  node->setNormals(record.normal1, record.normal2);
  node->setShowStyle(record.showStyle);
  return node;
}

}  // namespace Korveth::Nexmora::Data
