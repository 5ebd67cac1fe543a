/*
 * Keeps computed bound blocks attached to a curve as linked objects, each labelled with the
 * interval it was computed for. Storing creates an entry and links it to the curve; a lookup walks
 * the curve's links of that name and compares intervals. Notifications arriving over the same link
 * then either move the stored block or delete the entry.
 */
#include "geometry/GeIntervalBoundBlock.h"

#include "geometry/GeCurve3d.h"

namespace {
// Storing, lookup and both active notifications rely on this one name; an entry linked under
// another would be neither found nor updated.
constexpr const char* kLinkName = "Curve_IntervalBoundBlock";
}

ZuGeIntervalBoundBlock::ZuGeIntervalBoundBlock(const ZuGeImpBoundBlock3d& block, const ZuGeInterval& interval) noexcept
    : block_(block), interval_(interval) {}

// The base is default-constructed, so a copy starts with no link to the curve and gets no
// notifications from it.
ZuGeIntervalBoundBlock::ZuGeIntervalBoundBlock(const ZuGeIntervalBoundBlock& other) noexcept
    : ZuGeImpObject(), block_(other.block_), interval_(other.interval_) {}

bool ZuGeIntervalBoundBlock::isKindOf(int kindCode, bool handleKind) const {
  return kindCode == geKindIntervalBoundBlock || ZuGeImpObject::isKindOf(kindCode, handleKind);
}

int ZuGeIntervalBoundBlock::kind(bool) const { return geKindIntervalBoundBlock; }

ZuGeImpObject* ZuGeIntervalBoundBlock::copy(const void* owner) const {
  return newGeometryObject<ZuGeIntervalBoundBlock>(owner, *this);
}

ZuGeImpObject* ZuGeIntervalBoundBlock::clone() const {
  return newGeometryObject<ZuGeIntervalBoundBlock>(nullptr, *this);
}

// The entry deletes itself, so it must live on the heap and nothing may touch it after this call.
void ZuGeIntervalBoundBlock::notifyModified(GeometryAssociationLink* link) {
  // The curve changed shape: the cached bound no longer holds.
  if (isAssociationNamed(link, kLinkName)) delete this;
}

void ZuGeIntervalBoundBlock::notifyDeleted(GeometryAssociationLink*) {}

void ZuGeIntervalBoundBlock::notifyTransformed(GeometryAssociationLink* link, const ZuGeMatrix3d& matrix) {
  // Only the block moves; the interval holds curve parameters, not positions.
  if (isAssociationNamed(link, kLinkName)) block_.transformBy(matrix);
}

void ZuGeIntervalBoundBlock::notifyParameterChanged(GeometryAssociationLink*) {}

bool findCachedBoundBlock(const ZuGeImpCurve3d& curve, const ZuGeInterval& range, ZuGeImpBoundBlock3d& out) noexcept {
  for (GeometryAssociationLink* link = findAssociation(&curve, kLinkName); link != nullptr;
       link = nextAssociation(&curve, link, kLinkName)) {
    ZuGeImpObject* other = link->partnerOf(&curve);
    // The partner's kind is checked before the cast below, which would be invalid for another
    // class.
    if (other == &curve || !other->isKindOf(geKindIntervalBoundBlock)) continue;
    const auto* cached = static_cast<const ZuGeIntervalBoundBlock*>(other);
    ZuGeInterval interval;
    cached->getInterval(interval);
    // The comparison uses the tolerance copied from the cached interval, and the first match ends
    // the search.
    if (!(interval == range)) continue;
    cached->getBlock(out);
    return true;
  }
  return false;
}

bool cacheBoundBlock(const ZuGeImpCurve3d& curve, const ZuGeImpBoundBlock3d& block,
                     const ZuGeInterval& range) noexcept {
  // The cache belongs to the curve's bookkeeping, not to its geometry, so a
  // const query may attach it.
  auto* self = const_cast<ZuGeImpCurve3d*>(&curve);
  auto* entry = newGeometryObject<ZuGeIntervalBoundBlock>(self, block, range);
  if (entry == nullptr) return false;
  if (!linkAssociation(self, entry, kLinkName)) {
    // Without a link nobody would own the entry, so it is freed here.
    delete entry;
    return false;
  }
  // Requests deletion right after linking, which leaves the link as the only thing that keeps the
  // entry alive.
  deleteIfUnreferenced(entry);
  return true;
}
