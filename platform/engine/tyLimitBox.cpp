/*
 * Keeps a six-faced box as untransformed corners in base_ and derives the shown faces from them.
 * updateAll adds the position, applies the additional transform and stores the faces and their
 * bounds; containment, oriented bounds and saving read those faces. A change to corners, position
 * or transform must therefore end in updateAll, which fromBounds and onLoad leave to
 * setTranslation. QvLimitBoxFilter holds its own copy of the planes and needs reset after the box
 * changes.
 */
#include "platform/engine/tyLimitBox.h"

#include <cmath>

#include "document/CqvpElements.h"
#include "platform/engine/QvEngineState.h"

namespace Korveth::Nexmora::Engine {

using Foundation::QvRotationMatrix;

namespace {
// Distance from a face within which a point counts as lying on it.
constexpr double kOnPlane = 1e-9;
}

// Corners run counter-clockwise seen from outside, so the right-hand rule gives outward normals,
// and contains relies on that sign. The order of faces and corners matters too, because
// getOrientedBounds picks its edges by index.
std::array<std::array<QvVector3T<double>, 4>, 6> tyLimitBox::boxFaces(const QvBox& b) noexcept {
  const QvVector3T<double>& m = b.min;
  const QvVector3T<double>& M = b.max;
  return {{
      {{{m.x, m.y, m.z}, {m.x, M.y, m.z}, {M.x, M.y, m.z}, {M.x, m.y, m.z}}},  // -z
      {{{m.x, m.y, M.z}, {M.x, m.y, M.z}, {M.x, M.y, M.z}, {m.x, M.y, M.z}}},  // +z
      {{{m.x, m.y, m.z}, {M.x, m.y, m.z}, {M.x, m.y, M.z}, {m.x, m.y, M.z}}},  // -y
      {{{M.x, m.y, m.z}, {M.x, M.y, m.z}, {M.x, M.y, M.z}, {M.x, m.y, M.z}}},  // +x
      {{{M.x, M.y, m.z}, {m.x, M.y, m.z}, {m.x, M.y, M.z}, {M.x, M.y, M.z}}},  // +y
      {{{m.x, M.y, m.z}, {m.x, m.y, m.z}, {m.x, m.y, M.z}, {m.x, M.y, M.z}}},  // -x
  }};
}

tyLimitBox::tyLimitBox(const QvBox& box, QvEngineState* state) : tyMesh(state) {
  setNodeClassName(L"tyLimitBox");
  // A hidden box leaves QvLimitBoxFilter disabled, so a new box clips nothing through it until it
  // is shown and the filter is reset.
  setVisible(false);
  faces_.resize(6);
  base_ = boxFaces(box);
  updateAll();
}

tyLimitBox::~tyLimitBox() = default;

void tyLimitBox::copyFrom(const tyLimitBox& other) {
  if (&other == this) return;
  // The box's own fields go first because the base-class copy at the end rebuilds the faces from
  // them.
  base_ = other.base_;
  additional_ = other.additional_;
  firstTime_ = other.firstTime_;
  csChanged_ = other.csChanged_;
  if (other.backup_) {
    // The backup is copied deeply, so the two boxes never share one. Its fields are copied singly
    // rather than through copyFrom, which leaves out any backup the backup itself holds.
    auto copy = std::make_unique<tyLimitBox>(defaultBox(), other.backup_->getEngineState());
    copy->tySceneNode::copyFrom(*other.backup_);
    copy->base_ = other.backup_->base_;
    copy->additional_ = other.backup_->additional_;
    copy->firstTime_ = other.backup_->firstTime_;
    copy->csChanged_ = other.backup_->csChanged_;
    // Needed here because the corners were set after the base-class copy.
    copy->updateAll();
    backup_ = std::move(copy);
  } else {
    backup_.reset();
  }
  tySceneNode::copyFrom(other);  // names, position, flags; refreshes the faces
}

// The position is cleared so the corners land on the given bounds; an additional transform set
// earlier stays in force.
void tyLimitBox::fromBounds(const QvBox& box) {
  base_ = boxFaces(box);
  tySceneNode::setTranslation({0, 0, 0});
}

void tyLimitBox::setTranslation(const QvVector3T<double>& t) { tySceneNode::setTranslation(t); }

void tyLimitBox::setAdditionalTransform(const QvTransform& a) {
  additional_ = a;
  updateAll();
}

void tyLimitBox::updateAll() {
  if (faces_.size() != 6) faces_.resize(6);
  const QvVector3T<double>& position = getPosition();
  QvBox bounds;
  for (size_t f = 0; f < 6; ++f) {
    std::array<QvVector3T<double>, 4> shown;
    for (size_t v = 0; v < 4; ++v) {
      // The position is added before the transform, so it is rotated along with the corner. With a
      // quarter turn about z, corner (0, 0, 0) at position (1, 0, 0) is shown at (0, 1, 0).
      shown[v] = additional_ * (base_[f][v] + position);
      bounds.updateBounds(shown[v]);
    }
    faces_[f].setVertices(shown);
  }
  setBoundingBox(bounds);
}

// Takes p in shown coordinates and undoes the transform and position, so that updateAll brings the
// vertex back to p. Each box corner is stored in three faces, and this moves one of those copies
// only. Indices out of range are ignored.
void tyLimitBox::setFaceVertex(int face, int vertex, const QvVector3T<double>& p) {
  if (face < 0 || face > 5 || vertex < 0 || vertex > 3) return;
  const QvRotationMatrix r = additional_.getRotation();
  const double det = r.m[0][0] * (r.m[1][1] * r.m[2][2] - r.m[1][2] * r.m[2][1]) -
                     r.m[0][1] * (r.m[1][0] * r.m[2][2] - r.m[1][2] * r.m[2][0]) +
                     r.m[0][2] * (r.m[1][0] * r.m[2][1] - r.m[1][1] * r.m[2][0]);
  // A transform that flattens space has no inverse, so the call changes nothing. For a uniform
  // scale the determinant is its cube, so the limit corresponds to a scale of about 0.0001.
  if (!(std::fabs(det) >= 1e-12) || !std::isfinite(det)) return;
  base_[static_cast<size_t>(face)][static_cast<size_t>(vertex)] = additional_.getInverse() * p - getPosition();
  updateAll();
}

bool tyLimitBox::contains(const QvVector3T<double>& p, bool strict) const noexcept {
  if (faces_.size() != 6) return false;
  for (const tyFace& face : faces_) {
    const double d = face.signedDistance(p);
    // A point exactly on a face has d = 0, which passes the plain test and fails the strict one.
    if (!(strict ? d < -kOnPlane : d <= kOnPlane)) return false;  // NaN is outside
  }
  return true;
}

QvOrientedBoundingBox tyLimitBox::getOrientedBounds() const noexcept {
  if (faces_.size() != 6) return QvOrientedBoundingBox();
  // Corner 0 of the -z face is the box's minimum corner; its neighbours 3 and 1 give the x and y
  // edges, and the -y face gives the z edge. The other corners are not consulted.
  const QvVector3T<double> origin = faces_[0].getVertex(0);
  const QvVector3T<double> ex = faces_[0].getVertex(3) - origin;
  const QvVector3T<double> ey = faces_[0].getVertex(1) - origin;
  const QvVector3T<double> ez = faces_[2].getVertex(3) - faces_[2].getVertex(0);
  const double sx = ex.length(), sy = ey.length(), sz = ez.length();
  // An edge without length has no direction and would divide by zero below, so the default box is
  // returned.
  if (!(sx > 0.0 && sy > 0.0 && sz > 0.0) || !std::isfinite(sx + sy + sz)) return QvOrientedBoundingBox();
  const QvVector3T<double> ux = ex * (1.0 / sx), uy = ey * (1.0 / sy), uz = ez * (1.0 / sz);
  // Columns are the edge directions.
  const QvRotationMatrix r({ux.x, uy.x, uz.x}, {ux.y, uy.y, uz.y}, {ux.z, uy.z, uz.z});
  return QvOrientedBoundingBox(QvTransform(r, origin), {sx, sy, sz});
}

// The copy carries no backup of its own, so backups do not nest. It replaces the previous backup
// only once it is complete.
void tyLimitBox::backupLimitBox() {
  auto copy = std::make_unique<tyLimitBox>(defaultBox(), getEngineState());
  copy->tySceneNode::copyFrom(*this);
  copy->base_ = base_;
  copy->additional_ = additional_;
  copy->firstTime_ = firstTime_;
  copy->csChanged_ = csChanged_;
  copy->updateAll();
  backup_ = std::move(copy);
}

bool tyLimitBox::onLoad(const LimitBoxNode& record) {
  for (size_t f = 0; f < 6; ++f)
    for (size_t v = 0; v < 4; ++v) base_[f][v] = record.faces[f].vertices[v];
  setVisible(record.visible);
  setNodeName(record.nodeName);
  firstTime_ = record.firstTime;
  // Recorded corners already include the position they were shown at, so it is zeroed to avoid
  // adding it twice.
  tySceneNode::setTranslation({0, 0, 0});  // refreshes
  return true;
}

LimitBoxNode tyLimitBox::toRecord() const {
  LimitBoxNode r;
  for (size_t f = 0; f < 6 && f < faces_.size(); ++f) r.faces[f].vertices = faces_[f].getVertices();
  r.visible = isVisible();
  r.nodeName = getNodeName();
  r.firstTime = firstTime_;
  return r;
}

// Writes the shown corners, not base_. If an element cannot be added, writing stops and what was
// added before remains.
void tyLimitBox::onSave(CqvpLimitBoxes* element) const {
  if (element == nullptr) return;
  CqvpLimitBox* box = element->addLimitBox();
  if (box == nullptr) return;
  box->Visible = isVisible() ? 1 : 0;
  box->NodeName = getNodeName();
  box->FirstTime = firstTime_ ? 1 : 0;
  for (const tyFace& face : faces_) {
    CqvpFace* f = box->addFace();
    if (f == nullptr) return;
    for (const QvVector3T<double>& p : face.getVertices()) {
      CqvpVertex* v = f->addVertex();
      if (v == nullptr) return;
      v->x = p.x;
      v->y = p.y;
      v->z = p.z;
    }
  }
}

}  // namespace Korveth::Nexmora::Engine

namespace Korveth::Nexmora::Engine {

// Without an active six-faced box only the flag is cleared and the old planes stay, so enabled
// must be checked before they are used.
void QvLimitBoxFilter::reset() noexcept {
  const tyLimitBox* box = state_ != nullptr ? state_->getActiveLimitBox() : nullptr;
  if (box == nullptr || box->getNumFaces() != 6) {
    enabled = 0;
    return;
  }
  std::array<QvLimitBoxPlane, 6> planes{};
  for (int f = 0; f < 6; ++f) {
    const tyFace& face = *box->getFaceAt(f);
    const QvVector3T<double> n = face.getNormal().normalized();
    // The plane value n.p + d is zero on the face and positive outside. For a +x face at x = 2, n
    // = (1, 0, 0) and d = -2, so a point at x = 3 gives 1.
    planes[static_cast<size_t>(f)] = {n, -n.dot(face.getVertex(0))};
  }
  planes_ = planes;
  enabled = box->isVisible() ? 1 : 0;
}

}  // namespace Korveth::Nexmora::Engine
