/*
 * Tests points against a selection volume and writes that volume to its project elements. The
 * source shapes (triangle volumes, a plane with a distance, or a list of planes) are what gets
 * transformed and saved, while contains reads only forms derived from them, apart from the plane's
 * distance. In GeometryVolumeFilter, compile rebuilds all derived forms and has to run after every
 * change of kind or shapes. MultiPlaneFilter handles plane lists alone and updates each equation
 * together with its plane.
 */
#include "platform/filter/GeometryVolumeFilter.h"

#include <algorithm>
#include <cmath>

#include "platform/filter/VolumeWriters.h"

namespace Korveth::Nexmora::Data {

using Foundation::QvSharedPtr;

GeometryVolumeFilter::GeometryVolumeFilter(const RectangleGeometryVolumeFilterNode& node)
    : kind_(Kind::Rectangle),
      volumes_(node.volumes.begin(), node.volumes.end()),
      volumeType_(node.volumeType),
      order_(node.order),
      id_(node.id),
      commonProperties_(node.commonProperties) {
  // Runs in the body, once the kind and the shapes it reads are set; the other constructors do the
  // same.
  compile();
}
// The node's volumeCount is not read: the number of volumes is the size of the vector.
GeometryVolumeFilter::GeometryVolumeFilter(const LassoGeometryVolumeFilterNode& node)
    : kind_(Kind::Lasso),
      volumes_(node.volumes),
      volumeType_(node.volumeType),
      order_(node.order),
      id_(node.id),
      commonProperties_(node.commonProperties) {
  compile();
}
GeometryVolumeFilter::GeometryVolumeFilter(const PlaneGeometryVolumeFilterNode& node)
    : kind_(Kind::Plane),
      plane_(node.plane),
      distance_(node.distance),
      volumeType_(node.volumeType),
      order_(node.order),
      id_(node.id),
      commonProperties_(node.commonProperties) {
  compile();
}
GeometryVolumeFilter::GeometryVolumeFilter(const MultiPlaneFilterNode& node)
    : kind_(Kind::MultiPlane),
      planes_(node.planes),
      volumeType_(node.volumeType),
      order_(node.order),
      id_(node.id),
      commonProperties_(node.commonProperties) {
  compile();
}

GeometryVolumeFilter GeometryVolumeFilter::rectangle(const tyTriangleSelectionVolume& a,
                                                     const tyTriangleSelectionVolume& b, int32_t volumeType) {
  // The factories set only the kind, the shapes and the volume type; order, id and common
  // properties keep what the default constructor gives them. compile comes last because it reads
  // the kind and the shapes.
  GeometryVolumeFilter f;
  f.kind_ = Kind::Rectangle;
  f.volumes_ = {a, b};
  f.volumeType_ = volumeType;
  f.compile();
  return f;
}
GeometryVolumeFilter GeometryVolumeFilter::lasso(std::vector<tyTriangleSelectionVolume> volumes, int32_t volumeType) {
  GeometryVolumeFilter f;
  f.kind_ = Kind::Lasso;
  f.volumes_ = std::move(volumes);
  f.volumeType_ = volumeType;
  f.compile();
  return f;
}
GeometryVolumeFilter GeometryVolumeFilter::plane(const ZuGePlane& plane, double distance, int32_t volumeType) {
  GeometryVolumeFilter f;
  f.kind_ = Kind::Plane;
  f.plane_ = plane;
  f.distance_ = distance;
  f.volumeType_ = volumeType;
  f.compile();
  return f;
}
GeometryVolumeFilter GeometryVolumeFilter::multiPlane(std::vector<ZuGePlane> planes, int32_t volumeType) {
  GeometryVolumeFilter f;
  f.kind_ = Kind::MultiPlane;
  f.planes_ = std::move(planes);
  f.volumeType_ = volumeType;
  f.compile();
  return f;
}

void GeometryVolumeFilter::compile() {
  // Emptied first, so that compiling again after a transform replaces the old forms instead of
  // adding to them.
  prisms_.clear();
  equations_.clear();
  switch (kind_) {
    case Kind::Rectangle:
    case Kind::Lasso:
      prisms_.reserve(volumes_.size());
      for (const auto& v : volumes_) prisms_.push_back(v.inward());
      // An inverted box: no coordinate is both at least 1 and at most 0, so contains turns down
      // every finite point when there is no valid prism.
      prismsLo_ = {1, 1, 1};
      prismsHi_ = {0, 0, 0};
      for (bool first = true; const InwardPrism& p : prisms_) {
        // An invalid prism stays in the list but must not widen the box, as its bounds mean
        // nothing.
        if (!p.valid) continue;
        // The first valid prism replaces the inverted box rather than merging with it. For x
        // ranges 2 to 5 and 4 to 9 the result is 2 to 9; merging with the start values would give
        // 1 to 9.
        if (first) {
          prismsLo_ = p.lo;
          prismsHi_ = p.hi;
          first = false;
          continue;
        }
        prismsLo_ = {std::min(prismsLo_.x, p.lo.x), std::min(prismsLo_.y, p.lo.y), std::min(prismsLo_.z, p.lo.z)};
        prismsHi_ = {std::max(prismsHi_.x, p.hi.x), std::max(prismsHi_.y, p.hi.y), std::max(prismsHi_.z, p.hi.z)};
      }
      break;
    // Exactly one equation results, which is what lets contains use equations_[0] unchecked.
    case Kind::Plane: equations_.push_back(PlaneEquation::fromZuGePlane(plane_)); break;
    case Kind::MultiPlane:
      for (const auto& p : planes_) equations_.push_back(PlaneEquation::fromZuGePlane(p));
      break;
  }
}

QvSharedPtr<QvSpatialFilter> GeometryVolumeFilter::clone() const {
  // compile is not called here, so the copy constructor has to carry the derived forms along with
  // the shapes.
  return QvSharedPtr<QvSpatialFilter>(new GeometryVolumeFilter(*this));
}

void GeometryVolumeFilter::transformBy(const Foundation::QvTransform& transform) {
  // The shapes of every kind are transformed without looking at kind_; those the kind does not use
  // have no effect on compile.
  for (auto& v : volumes_) v.transformBy(transform);
  plane_ = transformPlane(plane_, transform);
  for (auto& p : planes_) p = transformPlane(p, transform);
  compile();
}

bool GeometryVolumeFilter::contains(const Foundation::QvVector3T<double>& point) const {
  switch (kind_) {
    case Kind::Rectangle:
    case Kind::Lasso:
      // A cheap rejection before the prisms are tested one by one. Points on the faces of the box
      // pass on to the exact test.
      if (point.x < prismsLo_.x || point.x > prismsHi_.x || point.y < prismsLo_.y || point.y > prismsHi_.y ||
          point.z < prismsLo_.z || point.z > prismsHi_.z)
        return false;
      return anyPrismContains(prisms_, point);
    // The absolute value accepts both sides of the plane: a distance of 2 takes signed distances
    // from -2 to 2, a slab 4 thick. A distance of 0 leaves only the plane itself, and a negative
    // one nothing.
    case Kind::Plane: return std::fabs(equations_[0].signedDistance(point)) <= distance_;
    case Kind::MultiPlane: return insideAllPlanes(equations_, point);
  }
  return false;
}

namespace {
// The selection's first child: a copy of the kept "CommonProperties", or one
// with the defaults when there is none (or no memory for the copy).
template <class Selection>
void writeSelectionShell(Selection& selection, const SharedElement& kept) {
  if (kept) {
    // The kept element is shared between records and constant, so each save adds a copy of its
    // own.
    std::unique_ptr<CxmlElement> copy(cxmlDeepCopy(*kept));
    if (copy && selection.addChild(copy.get())) {
      // After a successful addChild the selection owns the copy, and deleting it here too would
      // free it twice. When addChild fails, the copy is deleted and the defaults are written
      // instead.
      copy.release();
      return;
    }
  }
  if (CqvpCommonProperties* properties = selection.addCommonProperties()) writeDefaultCommonProperties(*properties);
}
}  // namespace

// Every kind writes its children in the same order: common properties, then the geometry, then the
// volume type. An add call that returns null leaves out that part, and the caller is not told.
void GeometryVolumeFilter::onSave(CqvpGeometryVolumeFilter* element) const {
  if (element == nullptr) return;
  element->GeometryVolumeFilterOrder = order_;
  element->id = id_;
  // Generic because the four selection types differ; it runs last in each case, which keeps the
  // volume type behind the geometry.
  auto finish = [this](auto* selection) {
    if (CqvpGeometryVolumeType* type = selection->addGeometryVolumeType()) type->Value = volumeType_;
  };
  switch (kind_) {
    case Kind::Rectangle:
      if (CqvpRectangleSelection* s = element->addRectangleSelection()) {
        writeSelectionShell(*s, commonProperties_);
        if (CqvpVolumeInfo* info = s->addVolumeInfo()) writeVolumeInfo(volumes_, *info);
        finish(s);
      }
      break;
    case Kind::Lasso:
      if (CqvpLassoSelection* s = element->addLassoSelection()) {
        writeSelectionShell(*s, commonProperties_);
        if (CqvpVolumeInfo* info = s->addVolumeInfo()) writeVolumeInfo(volumes_, *info);
        finish(s);
      }
      break;
    case Kind::Plane:
      if (CqvpPlaneSelection* s = element->addPlaneSelection()) {
        writeSelectionShell(*s, commonProperties_);
        if (CqvpPlaneInfo* info = s->addPlaneInfo()) {
          // The element stores the plane as a normal and a constant, so the equation is derived
          // again from plane_. PlaneDistance is that constant, while distance is the reach to
          // either side that contains tests.
          const PlaneEquation eq = PlaneEquation::fromZuGePlane(plane_);
          info->distance = distance_;
          info->PlaneX = eq.n.x;
          info->PlaneY = eq.n.y;
          info->PlaneZ = eq.n.z;
          info->PlaneDistance = eq.d;
        }
        finish(s);
      }
      break;
    case Kind::MultiPlane:
      if (CqvpMultiPlaneSelection* s = element->addMultiPlaneSelection()) {
        writeSelectionShell(*s, commonProperties_);
        if (CqvpPlaneList* list = s->addPlaneList()) writePlanes(planes_, *list);
        finish(s);
      }
      break;
  }
}

// Only the planes and the volume type are taken from the node, so onSave writes default common
// properties and leaves the element's order and id alone.
MultiPlaneFilter::MultiPlaneFilter(const MultiPlaneFilterNode& node) : volumeType_(node.volumeType) {
  for (const ZuGePlane& p : node.planes) AddPlane(p);
}

// Keeps equations_[i] the equation of planes_[i]. transformBy relies on this pairing by index, so
// planes must not be added to one list alone.
void MultiPlaneFilter::AddPlane(const ZuGePlane& plane) {
  planes_.push_back(plane);
  equations_.push_back(PlaneEquation::fromZuGePlane(plane));
}

QvSharedPtr<QvSpatialFilter> MultiPlaneFilter::clone() const {
  return QvSharedPtr<QvSpatialFilter>(new MultiPlaneFilter(*this));
}

void MultiPlaneFilter::transformBy(const Foundation::QvTransform& transform) {
  for (size_t i = 0; i < planes_.size(); ++i) {
    planes_[i] = transformPlane(planes_[i], transform);
    // Derived from the plane just transformed, so the order of these two lines matters.
    equations_[i] = PlaneEquation::fromZuGePlane(planes_[i]);
  }
}

bool MultiPlaneFilter::contains(const Foundation::QvVector3T<double>& point) const {
  // Reads the equations alone; a plane changed without its equation would be saved in one place
  // and tested in another.
  return insideAllPlanes(equations_, point);
}

void MultiPlaneFilter::onSave(CqvpGeometryVolumeFilter* element) const {
  if (element == nullptr) return;
  if (CqvpMultiPlaneSelection* s = element->addMultiPlaneSelection()) {
    if (CqvpCommonProperties* properties = s->addCommonProperties()) writeDefaultCommonProperties(*properties);
    if (CqvpPlaneList* list = s->addPlaneList()) writePlanes(planes_, *list);
    if (CqvpGeometryVolumeType* type = s->addGeometryVolumeType()) type->Value = volumeType_;
  }
}

void MultiPlaneFilter::writeTo(CqvpMultiPlaneFilter& element) const {
  // Passes on the source planes, not the equations, just as onSave does for its plane list.
  writeMultiPlaneFilterElement(planes_, volumeType_, element);
}

}  // namespace Korveth::Nexmora::Data
