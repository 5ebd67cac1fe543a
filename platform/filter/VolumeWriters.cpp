/*
 * Copies planes and prism volumes into document elements, normalising each plane on the way. The
 * writers nest: volume info writes volumes, and volumes and plane lists write planes through
 * writePlane. Each add call may return null, in which case that child is skipped and the rest is
 * still written.
 */
#include "platform/filter/VolumeWriters.h"

#include "platform/filter/PlaneEquation.h"

namespace Korveth::Nexmora::Data {

void writePlane(const ZuGePlane& plane, int index, CqvpPlane& element) {
  double a, b, c, d;
  plane.getCoefficients(a, b, c, d);
  // Going through PlaneEquation gives the element a unit normal instead of the kernel's raw
  // coefficients.
  PlaneEquation eq = PlaneEquation::fromCoefficients(a, b, c, d);
  element.Index = index;
  element.X = eq.n.x;
  element.Y = eq.n.y;
  element.Z = eq.n.z;
  element.D = eq.d;
}

void writePlanes(std::span<const ZuGePlane> planes, CqvpPlaneList& list) {
  int index = 0;
  // The index advances only when an element was added, so written indices run 0, 1, 2 without
  // gaps.
  for (const ZuGePlane& plane : planes)
    if (CqvpPlane* e = list.addPlane()) writePlane(plane, index++, *e);
}

void writeVolume(const tyTriangleSelectionVolume& volume, int index, CqvpVolume& element) {
  element.Index = index;
  if (CqvpPlanes* planes = element.addPlanes()) {
    int i = 0;
    for (const ZuGePlane& plane : volume.planes)
      if (CqvpPlane* e = planes->addPlane()) writePlane(plane, i++, *e);
  }
  // Tested before addPoints(), so a prism without finite corners gets no points element at all,
  // not an empty one.
  if (!volume.cornersFinite()) return;
  if (CqvpPoints* points = element.addPoints()) {
    // Positions are written without an index, so their order alone tells that corner k + 3 pairs
    // with corner k.
    for (const auto& c : volume.corners) {
      if (CqvpPosition* p = points->addPosition()) {
        p->x = c.x;
        p->y = c.y;
        p->z = c.z;
      }
    }
  }
}

void writeVolumeInfo(std::span<const tyTriangleSelectionVolume> volumes, CqvpVolumeInfo& info) {
  // An empty span gives a count of 0 and still adds the list element.
  info.NumVolumes = static_cast<int32_t>(volumes.size());
  CqvpVolumeLists* lists = info.addVolumeLists();
  if (lists == nullptr) return;
  int index = 0;
  for (const tyTriangleSelectionVolume& v : volumes)
    if (CqvpVolume* e = lists->addVolume()) writeVolume(v, index++, *e);
}

void writeDefaultCommonProperties(CqvpCommonProperties& properties) {
  if (CqvpSelectionBoundingBox* box = properties.addSelectionBoundingBox()) {
    box->addMin();
    box->addMax();
  }
  properties.addInverted();
  properties.addLayerIndex();
  properties.addSelectionSource();
  properties.addSelectionId();
  if (CqvpGlobalTransform* t = properties.addGlobalTransform()) {
    // Only the diagonal is written; the other cells keep the values the element was created with.
    t->m11 = t->m22 = t->m33 = t->m44 = 1.0;
  }
  properties.addLimitBoxEnabled();
  if (CqvpLimitBoxPlanes* planes = properties.addLimitBoxPlanes()) {
    const ZuGePlane plane;
    // All six entries are the same default plane and differ only in Index, 0 to 5.
    for (int i = 0; i < 6; ++i)
      if (CqvpPlane* e = planes->addPlane()) writePlane(plane, i, *e);
  }
  properties.addTreeLists();
  properties.addCoordinateSystemChanged();
  properties.addCoordinateSystem();
}

void writeMultiPlaneFilterElement(std::span<const ZuGePlane> planes, int volumeType, CqvpMultiPlaneFilter& element) {
  if (CqvpPlaneList* list = element.addPlaneList()) writePlanes(planes, *list);
  // The type is stored as given, with no range check, and does not depend on the plane list having
  // been added.
  if (CqvpGeometryVolumeType* type = element.addGeometryVolumeType()) type->Value = volumeType;
}

}  // namespace Korveth::Nexmora::Data
