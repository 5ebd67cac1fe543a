// Composite curves: member list, parameter mapping and every curve operation
// answered member by member. Offsets and intersections of composites are in
// GeCompositeOffset.cpp and GeCompositeIntersect.cpp.
#include "geometry/GeCompositeCurve3d.h"

#include <cmath>

#include "geometry/GeBoundBlock3d.h"
#include "geometry/GeExternalObject.h"
#include "geometry/GeLinearEnt3d.h"
#include "geometry/GeOffsetCurve3d.h"
#include "geometry/GePlane.h"
#include "geometry/GePointEnt3d.h"
#include "geometry/NmFunction.h"

namespace {

// Members are attached to the composite by association links under this name, while curves_ holds
// plain pointers in chain order. The two must agree: setCurveList drops the link of a curve it
// fails to store and drops the stored pointer when its joint cannot be added.
constexpr const char* kMemberLink = "CompositeCurve_Curve3d";
// Arcs linked under this second name travel with the composite but take no part in curves_ or
// joints_, so they have no parameter range and are not evaluated.
constexpr const char* kInvalidArcLink = "CompositeCurve_InvalidArc";

ZuGeInterval ownInterval(const ZuGeImpCurve3d& curve) {
  ZuGeInterval range(1e-12);
  curve.getInterval(range, false, false);
  return range;
}

// Guards against linking the same curve twice under one name. The test on link->first accepts a
// link only when the composite is its first end, so a link where it is the second end does not
// count.
bool isLinkedMember(const ZuGeImpObject* composite, const ZuGeImpObject* curve, const char* name) {
  for (GeometryAssociationLink* link = findAssociation(composite, name); link != nullptr;
       link = nextAssociation(composite, link, name))
    if (link->first == composite && link->second == curve) return true;
  return false;
}

}  // namespace

// ---- evaluator data ----

ZuGeCompCrvEvalData::ZuGeCompCrvEvalData(int memberCount) noexcept : memberPoints(memberCount > 0 ? memberCount : 1) {
  memberPoints.setLength(memberCount);
}

// The evaluator data owns its member evaluators. Slots that were not used are null, and deleting
// null does nothing.
ZuGeCompCrvEvalData::~ZuGeCompCrvEvalData() {
  for (int i = 0; i < memberPoints.length(); ++i) delete memberPoints[i];
}

// ---- construction ----

ZuGeImpCompositeCurve3d::ZuGeImpCompositeCurve3d(const GeometryArray<ZuGeImpCurve3d*>& curves, bool explode) noexcept
    : curves_(curves.length()), joints_(curves.length() + 1) {
  setCurveList(curves, explode);
  setStoredKind(geKindCompositeCurve);
}

ZuGeImpCompositeCurve3d::ZuGeImpCompositeCurve3d(const ZuGeImpCompositeCurve3d& other) noexcept
    : ZuGeImpCurve3d(other), curves_(other.curves_.length()), joints_(other.curves_.length() + 1) {
  // Members are deep copied, so changing the new composite does not move the source's curves. The
  // copies stay in a local array until setCurveList has linked them.
  GeometryArray<ZuGeImpCurve3d*> copies(other.curves_.length());
  bool complete = true;
  for (int i = 0; i < other.curves_.length(); ++i) {
    auto* c = static_cast<ZuGeImpCurve3d*>(other.curves_[i]->copy(this));
    if (c == nullptr || copies.append(c) < 0) {
      delete c;
      complete = false;
      break;
    }
  }
  // Linking must come before the clean-up loop. A copy that became a member is now referenced and
  // survives deleteIfUnreferenced, while one that was replaced by its exploded pieces, or left
  // over after a failure, is freed there.
  if (complete) setCurveList(copies, true);
  for (int i = 0; i < copies.length(); ++i) deleteIfUnreferenced(copies[i]);
  // A copy missing members stays empty rather than answering for part of the chain.
  if (complete) interval_ = other.interval_;
  else setCurveList(GeometryArray<ZuGeImpCurve3d*>(0, 1), false);
}

ZuGeImpCompositeCurve3d::~ZuGeImpCompositeCurve3d() = default;

ZuGeImpObject* ZuGeImpCompositeCurve3d::copy(const void* owner) const {
  return newGeometryObject<ZuGeImpCompositeCurve3d>(owner, *this);
}
ZuGeImpObject* ZuGeImpCompositeCurve3d::clone() const { return cloneGeometryObject<ZuGeImpCompositeCurve3d>(*this); }

bool ZuGeImpCompositeCurve3d::isKindOf(int kindCode, bool handleKind) const {
  if (kindCode == (handleKind ? kind(true) : geKindCompositeCurve)) return true;
  return ZuGeImpCurve3d::isKindOf(kindCode, handleKind);
}

int ZuGeImpCompositeCurve3d::kind(bool handleKind) const {
  return handleKind ? handleKindCode() : geKindCompositeCurve;
}

// Rebuilds the whole chain in three stages: choose the curves to keep, drop links that are no
// longer wanted, then link and measure the kept curves in order. On exit joints_ has one entry
// more than curves_, except on the failure paths that leave both empty. A trimmed interval_ is
// lost, so a caller that needs it must set it again afterwards, as the copy constructor does.
void ZuGeImpCompositeCurve3d::setCurveList(const GeometryArray<ZuGeImpCurve3d*>& curves, bool explode) noexcept {
  // This snapshot is needed after curves_ is cleared, to tell curves that were already members
  // from newly passed ones.
  GeometryArray<ZuGeImpCurve3d*> old(curves_);
  GeometryArray<ZuGeImpCurve3d*> kept(curves.length() > 0 ? curves.length() : 1);
  GeometryArray<int> flags(curves.length() > 0 ? curves.length() : 1);
  GeometryArray<ZuGeImpCurve3d*> invalidArcs(0, 8);
  for (int i = 0; i < curves.length(); ++i) {
    ZuGeImpCurve3d* curve = curves[i];
    if (curve == nullptr) continue;
    // A curve that has shrunk to a point would add a joint with no span, so it is left out. If
    // this removes everything, the fallback segment further down takes over.
    int degenerateKind = 0;
    if (curve->isDegenerate(degenerateKind, GeometryTolerance) &&
        (degenerateKind == geKindPosition || degenerateKind == geKindPosition2d))
      continue;
    GeometryArray<ZuGeImpCurve3d*> pieces(0, 8);
    GeometryArray<int> pieceFlags(0, 8);
    // A curve that can be exploded is replaced by its pieces. A nonzero flag marks a piece made
    // for this call, which has to be freed if nothing references it in the end; a curve kept whole
    // gets flag 0 and stays the caller's.
    if (explode && curve->explode(pieces, pieceFlags, nullptr)) {
      for (int k = 0; k < pieces.length(); ++k) {
        if (pieces[k] == nullptr) continue;
        kept.append(pieces[k]);
        flags.append(k < pieceFlags.length() ? pieceFlags[k] : 0);
      }
      // Exploding a nested composite yields just its members, so its separately linked invalid
      // arcs are collected here and attached to this composite at the end.
      if (curve->isKindOf(geKindCompositeCurve)) {
        GeometryArray<ZuGeImpCurve3d*> arcs(0, 4);
        static_cast<const ZuGeImpCompositeCurve3d*>(curve)->getInvalidArcs(arcs);
        for (int k = 0; k < arcs.length(); ++k) invalidArcs.append(arcs[k]);
      }
    } else {
      kept.append(curve);
      flags.append(0);
    }
  }
  // A curve that is in both the old and the new list keeps its existing link. The storing loop
  // recognises it through isLinkedMember and does not link it again.
  auto inKept = [&](const ZuGeImpCurve3d* c) { return kept.find(const_cast<ZuGeImpCurve3d*>(c), 0) >= 0; };
  for (int i = 0; i < old.length(); ++i)
    if (!inKept(old[i])) removeAssociation(this, old[i], kMemberLink);

  curves_.setLength(0);
  joints_.setLength(0);
  if (kept.isEmpty() && !curves.isEmpty() && curves[0] != nullptr) {
    // Every curve was a point: one segment from the first one's start.
    ZuGeInterval range(1e-12);
    ZuGePoint3d p0, p1;
    curves[0]->getInterval(range, p0, p1);
    // The fallback segment needs a direction, so coinciding end points are spread one unit along
    // X. For a point at (2,3,0) the segment runs from (2,3,0) to (3,3,0).
    if (p0.isEqualTo(p1, GeometryTolerance)) p1 = p0 + ZuGeVector3d(1.0, 0.0, 0.0);
    auto* segment = newGeometryObject<ZuGeImpLinearEnt3d>(this, p0, p1 - p0, true, true);
    if (segment != nullptr) {
      // The link is made first because deleteIfUnreferenced follows. A linked segment survives
      // that call, and one whose link or append failed is freed by it.
      if (linkAssociation(this, segment, kMemberLink)) {
        if (curves_.append(segment) < 0) removeAssociation(this, segment, kMemberLink);
      }
      deleteIfUnreferenced(segment);
    }
    if (joints_.append(0.0) < 0 || joints_.append(1.0) < 0) {
      // Without its joints the member cannot be mapped: an empty chain.
      for (int i = 0; i < curves_.length(); ++i) removeAssociation(this, curves_[i], kMemberLink);
      curves_.setLength(0);
      joints_.setLength(0);
      interval_.set(0.0, 0.0);
      return;
    }
    // The fallback segment is mapped as a single member, so composite parameters 0 to 1 are passed
    // to it unchanged.
    interval_.set(0.0, 1.0);
    return;
  }
  const int n = kept.length();
  // The first joint has to exist before any member is measured, since each later joint is added to
  // the one before it. If it cannot be stored, the chain stays empty, links kept from the old list
  // are removed and the pieces made here are freed.
  if (joints_.append(0.0) < 0) {
    for (int i = 0; i < n; ++i) {
      if (old.find(kept[i], 0) >= 0) removeAssociation(this, kept[i], kMemberLink);
      if (flags[i] != 0) deleteIfUnreferenced(kept[i]);
    }
    interval_.set(0.0, 0.0);
    return;
  }
  for (int i = 0; i < n; ++i) {
    ZuGeImpCurve3d* member = kept[i];
    // A member is kept only when it is linked and both arrays took it.
    bool linked = isLinkedMember(this, member, kMemberLink);
    if (!linked) linked = linkAssociation(this, member, kMemberLink);
    const ZuGeInterval range = ownInterval(*member);
    const double lo = range.lowerBound(), hi = range.upperBound();
    bool stored = false;
    if (linked && curves_.append(member) >= 0) {
      // A single member lends the composite its own bounds, so no mapping is needed. Several
      // members share an arc-length parameter that starts at 0: members of length 4 and 6 give the
      // joints 0, 4 and 10.
      if (n == 1) {
        joints_[0] = lo;
        stored = joints_.append(hi) >= 0;
      } else {
        stored = joints_.append(joints_[joints_.length() - 1] + member->length(lo, hi, 0.1)) >= 0;
      }
      // If the joint could not be stored, the member just appended is taken off again. This keeps
      // joints_[i] and joints_[i + 1] valid as the bounds of curves_[i].
      if (!stored) curves_.setLength(curves_.length() - 1);
    }
    if (linked && !stored) removeAssociation(this, member, kMemberLink);
    // This must stay after the linking and unlinking above, because the link is what keeps a newly
    // made piece alive.
    if (flags[i] != 0) deleteIfUnreferenced(member);
  }
  for (int i = 0; i < invalidArcs.length(); ++i)
    if (old.find(invalidArcs[i], 0) < 0 && !isLinkedMember(this, invalidArcs[i], kInvalidArcLink))
      linkAssociation(this, invalidArcs[i], kInvalidArcLink);
  // The interval is reset to the full chain. With no members, joints_ holds the single value 0 and
  // the interval is 0 to 0.
  interval_.set(joints_[0], joints_[joints_.length() - 1]);
}

// The output array is cleared first and receives borrowed pointers; the arcs stay attached to this
// composite.
void ZuGeImpCompositeCurve3d::getInvalidArcs(GeometryArray<ZuGeImpCurve3d*>& arcs) const noexcept {
  arcs.setLength(0);
  for (GeometryAssociationLink* link = findAssociation(this, kInvalidArcLink); link != nullptr;
       link = nextAssociation(this, link, kInvalidArcLink))
    if (link->first == this) arcs.append(static_cast<ZuGeImpCurve3d*>(link->second));
}

ZuGeInterval ZuGeImpCompositeCurve3d::memberInterval(int i) const noexcept { return ownInterval(*curves_[i]); }

// ---- parameter mapping ----

double ZuGeImpCompositeCurve3d::paramToMember(double param, int& memberIndex, double& scale) const noexcept {
  const int n = curves_.length();
  memberIndex = 0;
  scale = 1.0;
  if (n == 0) return param;
  for (int i = 1; i <= n; ++i) {
    // The strict comparison gives a parameter that lies exactly on a joint to the earlier member.
    // In the 0, 4, 10 chain, parameter 4 is the end of member 0, not the start of member 1;
    // membersOverInterval depends on this and corrects for it.
    if (param > joints_[i]) memberIndex = i;
    else break;
  }
  // A parameter beyond the last joint is mapped on the last member and extrapolated there, just as
  // one below the first joint is extrapolated on member 0. Nothing is clamped to the chain's ends.
  if (memberIndex >= n) memberIndex = n - 1;
  double local = param;
  paramToMemberLocal(param, memberIndex, scale, local);
  return local;
}

void ZuGeImpCompositeCurve3d::paramToMemberLocal(double param, int memberIndex, double& scale,
                                                 double& localParam) const noexcept {
  if (curves_.length() == 1) {
    // One member: the composite's parameter is the member's own.
    scale = 1.0;
    localParam = param;
    return;
  }
  const ZuGeInterval range = memberInterval(memberIndex);
  const double span = joints_[memberIndex + 1] - joints_[memberIndex];
  // The scale is the change of local parameter per unit of composite parameter, which evaluation
  // uses as its chain rule factor. A member with zero span gets 1 to avoid dividing by zero.
  scale = span != 0.0 ? (range.upperBound() - range.lowerBound()) / span : 1.0;
  localParam = range.lowerBound() + (param - joints_[memberIndex]) * scale;
}

// Clips the request to one member's joints before mapping. With joints 0, 4, 10 and own ranges 0
// to 1 and 0 to 2, the request 2 to 7 gives 0.5 to 1 on member 0 and 0 to 1 on member 1. The
// caller must have checked that the request reaches this member.
void ZuGeImpCompositeCurve3d::memberPart(int memberIndex, double from, double to, double& scale, double& a,
                                         double& b) const noexcept {
  paramToMemberLocal(std::max(from, joints_[memberIndex]), memberIndex, scale, a);
  paramToMemberLocal(std::min(to, joints_[memberIndex + 1]), memberIndex, scale, b);
}

// Inverse of paramToMemberLocal: local value 1 on a member with own range 0 to 2 and joints 4 and
// 10 gives 4 + 1 * 6 / 2 = 7. An index out of range, or a single member, returns the value
// unchanged.
double ZuGeImpCompositeCurve3d::memberToParam(double localParam, int memberIndex) const noexcept {
  if (memberIndex < 0 || memberIndex >= curves_.length() || curves_.length() == 1) return localParam;
  const ZuGeInterval range = memberInterval(memberIndex);
  const double width = range.upperBound() - range.lowerBound();
  const double span = joints_[memberIndex + 1] - joints_[memberIndex];
  // With no width there is no ratio to apply, so the whole member maps to its starting joint.
  if (width == 0.0) return joints_[memberIndex];
  return joints_[memberIndex] + (localParam - range.lowerBound()) * span / width;
}

// Finds the first and last member a range touches, their partial local ranges, and the points
// needed to see whether they are cut. An empty chain leaves i0 = 0 and i1 = -1, so a loop from i0
// to i1 does nothing.
void ZuGeImpCompositeCurve3d::membersOverInterval(const ZuGeInterval& range, int& i0, int& i1, ZuGeInterval& firstRange,
                                                  ZuGeInterval& lastRange, ZuGePoint3d& startPoint,
                                                  ZuGePoint3d& firstMemberStart, ZuGePoint3d& endPoint,
                                                  ZuGePoint3d& lastMemberEnd, const ZuGeTol& tol) const noexcept {
  const int n = curves_.length();
  i0 = 0;
  i1 = -1;
  if (n == 0) return;
  // An unbounded side is replaced by the matching end of the chain.
  const double lower = range.isBoundedBelow() ? range.lowerBound() : joints_[0];
  const double upper = range.isBoundedAbove() ? range.upperBound() : joints_[n];
  double scale = 1.0;
  const double l0 = paramToMember(lower, i0, scale);
  startPoint = curves_[i0]->evalPoint(l0);
  ZuGePoint3d memberEnd;
  curves_[i0]->getInterval(firstRange, firstMemberStart, memberEnd);
  // A start at the member's end would leave a piece of no length. For joints 0, 4, 10 and the
  // range 4 to 10, paramToMember picks member 0 at its end, so the next member is taken with its
  // full range.
  if (!startPoint.isEqualTo(memberEnd, tol)) {
    firstRange.set(l0, firstRange.upperBound());
  } else {
    i0 = i0 + 1 < n ? i0 + 1 : 0;
    firstRange = memberInterval(i0);
    // Setting the member's start equal to the range's start tells explode that the first member is
    // not cut.
    firstMemberStart = startPoint;
  }
  const double l1 = paramToMember(upper, i1, scale);
  endPoint = curves_[i1]->evalPoint(l1);
  ZuGePoint3d memberStart;
  curves_[i1]->getInterval(lastRange, memberStart, lastMemberEnd);
  // The same correction at the other end: a range that stops at a member's start, within
  // tolerance, finishes with the previous member taken whole.
  if (!endPoint.isEqualTo(memberStart, tol)) {
    lastRange.set(lastRange.lowerBound(), l1);
  } else {
    i1 = i1 - 1 >= 0 ? i1 - 1 : n - 1;
    lastRange = memberInterval(i1);
    lastMemberEnd = endPoint;
  }
  // When one member holds both ends, each range has been trimmed on one side only. Both are set to
  // the common part, so callers may use either one.
  if (i0 == i1) {
    const double lo = firstRange.lowerBound(), hi = lastRange.upperBound();
    firstRange.set(lo, hi);
    lastRange.set(lo, hi);
  }
}

void ZuGeImpCompositeCurve3d::getMembersOverInterval(const ZuGeInterval& range, GeometryArray<ZuGeImpCurve3d*>& members,
                                                     ZuGeInterval& firstRange, ZuGeInterval& lastRange,
                                                     ZuGePoint3d& startPoint, ZuGePoint3d& firstMemberStart,
                                                     ZuGePoint3d& endPoint, ZuGePoint3d& lastMemberEnd,
                                                     const ZuGeTol& tol) const noexcept {
  int i0 = 0, i1 = -1;
  membersOverInterval(range, i0, i1, firstRange, lastRange, startPoint, firstMemberStart, endPoint, lastMemberEnd, tol);
  members.setLength(0);
  for (int i = i0; i <= i1; ++i) members.append(curves_[i]);
}

int ZuGeImpCompositeCurve3d::firstMemberOverInterval(const ZuGeInterval& range, const ZuGeTol& tol) const noexcept {
  int i0 = 0, i1 = -1;
  ZuGeInterval first(1e-12), last(1e-12);
  ZuGePoint3d a, b, c, d;
  membersOverInterval(range, i0, i1, first, last, a, b, c, d, tol);
  return i0;
}

// Returns the reusable evaluator of one member, creating the data object and the slot on first
// use. A null result means a bad index, a failed allocation, or data made for fewer members.
ZuGeImpPointOnCurve3d* ZuGeImpCompositeCurve3d::getMemberPointOnCurve(
    ZuGeEvaluatorDataCurve*& data, int memberIndex, const ZuGeMatrix3d* transformation) const noexcept {
  if (memberIndex < 0 || memberIndex >= curves_.length()) return nullptr;
  if (data == nullptr) {
    auto* made = newGeometryObject<ZuGeCompCrvEvalData>(this, curves_.length());
    if (made == nullptr) return nullptr;
    if (made->memberPoints.length() != curves_.length()) {
      delete made;
      return nullptr;
    }
    data = made;
  }
  auto* own = static_cast<ZuGeCompCrvEvalData*>(data);
  if (memberIndex >= own->memberPoints.length()) return nullptr;
  ZuGeImpPointOnCurve3d*& slot = own->memberPoints[memberIndex];
  if (slot == nullptr) {
    slot = newGeometryObject<ZuGeImpPointOnCurve3d>(curves_[memberIndex], *curves_[memberIndex]);
    // The matrix is applied when the slot is filled and not on later calls, so one data object
    // belongs to one transformation.
    if (slot != nullptr && transformation != nullptr) slot->transformBy(*transformation);
  }
  return slot;
}

// ---- interval, direction, transformation ----

void ZuGeImpCompositeCurve3d::getInterval(ZuGeInterval& interval, bool, bool) const { interval = interval_; }

// Undoes trimming by setInterval, which leaves the joints alone; the joints therefore still hold
// the full range.
ZuGeImpCurve3d& ZuGeImpCompositeCurve3d::resetInterval() {
  if (joints_.isEmpty()) interval_.set(0.0, 0.0);
  else interval_.set(joints_[0], joints_[joints_.length() - 1]);
  broadcastParameterChanged(this);
  return *this;
}

ZuGeImpCurve3d& ZuGeImpCompositeCurve3d::setInterval(const ZuGeInterval& interval, bool notify) {
  interval_ = interval;
  if (notify) broadcastParameterChanged(this);
  return *this;
}

// Reverses the member order, mirrors the joints and then reverses each member itself. All three
// steps are needed for the parameter to run continuously through the chain the other way.
ZuGeImpCurve3d& ZuGeImpCompositeCurve3d::reverseParam() {
  const int n = curves_.length();
  for (int i = 0, j = n - 1; i < j; ++i, --j) {
    ZuGeImpCurve3d* t = curves_[i];
    curves_[i] = curves_[j];
    curves_[j] = t;
  }
  if (n >= 1) {
    // The loop reads joints it may already have overwritten, so it works from a copy. Joints 0, 4,
    // 10 give a sum of 10 and a new inner joint of 10 - 4 = 6, which puts the member of length 6
    // first. The outer joints do not change.
    GeometryArray<double> old(joints_);
    const double sum = old[0] + old[n];
    for (int i = 1; i < n; ++i) joints_[i] = sum - old[n - i];
  }
  for (int i = 0; i < n; ++i) curves_[i]->reverseParam();
  broadcastModified(this);
  return *this;
}

ZuGeImpEntity3d& ZuGeImpCompositeCurve3d::transformBy(const ZuGeMatrix3d& matrix) {
  // The length of the transformed unit X vector serves as the scale factor for the joints, which
  // presumes that the matrix scales equally in all directions.
  const ZuGeVector3d x = ZuGeVector3d(1.0, 0.0, 0.0).transformBy(matrix);
  const double s = x.length();
  for (int i = 0; i < curves_.length(); ++i) curves_[i]->transformBy(matrix);
  // One member keeps the member's own parameter; an arc-length parameter
  // follows the scale, and so does the interval over it.
  if (curves_.length() > 1) {
    const double origin = joints_[0];
    // Joints are scaled about the first one, which stays fixed. With factor 2, the joints 0, 4, 10
    // become 0, 8, 20, and an interval of 4 to 7 becomes 8 to 14, so it still covers the same part
    // of the chain.
    for (int i = 1; i < joints_.length(); ++i) joints_[i] = origin + (joints_[i] - origin) * s;
    if (interval_.isBoundedBelow()) interval_.setLowerValue(origin + (interval_.lowerBound() - origin) * s);
    if (interval_.isBoundedAbove()) interval_.setUpperValue(origin + (interval_.upperBound() - origin) * s);
  }
  broadcastTransformed(this, matrix);
  return *this;
}

bool ZuGeImpCompositeCurve3d::isEqualTo(const ZuGeImpEntity3d& other, const ZuGeTol& tol) const {
  if (other.kind(true) != kind(true) || !other.isKindOf(geKindCompositeCurve)) return false;
  const auto& that = static_cast<const ZuGeImpCompositeCurve3d&>(other);
  // Intervals are compared before any geometry, and members are then compared in order. Two chains
  // with the same shape but divided differently are not equal.
  if (!(interval_ == that.interval_) || curves_.length() != that.curves_.length()) return false;
  for (int i = 0; i < curves_.length(); ++i)
    if (!curves_[i]->isEqualTo(*that.curves_[i], tol)) return false;
  return true;
}

void* ZuGeImpCompositeCurve3d::createExternalEntity() const { return externalCreateCurve(*this); }

// ---- shape ----

bool ZuGeImpCompositeCurve3d::isPeriodic(double&, bool) const { return false; }

// An empty chain counts as a point. Otherwise a single member with real extent is enough to make
// the chain non-degenerate.
bool ZuGeImpCompositeCurve3d::isDegenerate(int& degenerateKind, const ZuGeTol& tol) const {
  if (curves_.isEmpty()) {
    degenerateKind = is2d() ? geKindPosition2d : geKindPosition;
    return true;
  }
  for (int i = 0; i < curves_.length(); ++i)
    if (!curves_[i]->isDegenerate(degenerateKind, tol)) return false;
  return true;
}

bool ZuGeImpCompositeCurve3d::isDegenerate(ZuGeImpEntity3d*& degenerateEntity, const ZuGeTol& tol) const {
  int degenerateKind = 0;
  // The point is evaluated at the lower bound, so an interval without one gives no entity.
  if (!isDegenerate(degenerateKind, tol) || !interval_.isBoundedBelow()) return false;
  auto* position = newGeometryObject<ZuGeImpPosition3d>(this, evalPoint(interval_.lowerBound()));
  if (position != nullptr) position->setStoredKind(is2d() ? -geKindPosition2d : geKindPosition);
  degenerateEntity = position;
  return true;
}

bool ZuGeImpCompositeCurve3d::isClosed(const ZuGeTol& tol) const {
  const int n = curves_.length();
  if (n == 0) return false;
  // The quick answer from the outer members' end points holds only for the untrimmed chain. Exact
  // comparison works because setCurveList and resetInterval copy these bounds from the joints. A
  // trimmed chain goes to the base class test.
  if (interval_.isBounded() && interval_.lowerBound() == joints_[0] && interval_.upperBound() == joints_[n]) {
    ZuGeInterval range(1e-12);
    ZuGePoint3d firstStart, firstEnd, lastStart, lastEnd;
    curves_[0]->getInterval(range, firstStart, firstEnd);
    curves_[n - 1]->getInterval(range, lastStart, lastEnd);
    return firstStart.isEqualTo(lastEnd, tol);
  }
  return ZuGeImpCurve3d::isClosed(tol);
}

// The first member supplies the line, and each later member must be straight and collinear with
// it. On a false result, line may already have been written.
bool ZuGeImpCompositeCurve3d::isLinear(ZuGeLine3d& line, const ZuGeTol& tol) const {
  if (curves_.isEmpty() || !curves_[0]->isLinear(line, tol) || line.linearImp() == nullptr) return false;
  for (int i = 1; i < curves_.length(); ++i) {
    ZuGeLine3d other;
    if (!curves_[i]->isLinear(other, tol) || other.linearImp() == nullptr ||
        !other.linearImp()->isColinearTo(*line.linearImp(), tol))
      return false;
  }
  return true;
}

bool ZuGeImpCompositeCurve3d::isPlanar(ZuGePlane& plane, const ZuGeTol& tol) const {
  if (curves_.isEmpty()) return false;
  // A straight member fits many planes, so it cannot fix one by itself. The loop remembers a line
  // until a curved member, or a second line crossing the first, determines the plane; from then on
  // members are tested against that plane.
  bool planeKnown = false, lineKnown = false;
  ZuGeLine3d knownLine;
  for (int i = 0; i < curves_.length(); ++i) {
    const ZuGeImpCurve3d& m = *curves_[i];
    ZuGePlane working;
    ZuGeLine3d line;
    if (!m.isPlanar(working, tol) || working.planarImp() == nullptr) return false;
    if (!m.isLinear(line, tol) || line.linearImp() == nullptr) {
      if (planeKnown) {
        if (!working.planarImp()->isCoplanarWith(*plane.planarImp(), tol)) return false;
      } else if (lineKnown) {
        // The remembered line came before the plane was known, so it has to be checked now.
        // Collinear lines skipped earlier are covered by the same check.
        if (!knownLine.linearImp()->isOnPlane(*working.planarImp(), tol)) return false;
        plane = working;
      } else {
        plane = working;
      }
      planeKnown = plane.planarImp() != nullptr;
      if (!planeKnown) return false;
      continue;
    }
    if (planeKnown) {
      if (!line.linearImp()->isOnPlane(*plane.planarImp(), tol)) return false;
    } else if (lineKnown) {
      if (line.linearImp()->isColinearTo(*knownLine.linearImp(), tol)) continue;
      ZuGePoint3d meet;
      if (!line.linearImp()->intersectLines(*knownLine.linearImp(), meet, tol)) return false;
      // Two crossing lines that are not collinear have a nonzero cross product, which is the
      // normal of their common plane.
      const ZuGeVector3d normal =
          line.linearImp()->directionVector().crossProduct(knownLine.linearImp()->directionVector());
      plane.set(line.linearImp()->origin(), normal);
      planeKnown = plane.planarImp() != nullptr;
      if (!planeKnown) return false;
    } else {
      knownLine = line;
      lineKnown = knownLine.linearImp() != nullptr;
      if (!lineKnown) return false;
    }
  }
  return true;
}

// ---- measures ----

double ZuGeImpCompositeCurve3d::length(double fromParam, double toParam, double tolerance) const {
  if (curves_.isEmpty()) return 0.0;
  int i = 0, j = 0;
  double scale = 1.0;
  const double lf = paramToMember(fromParam, i, scale);
  const double lt = paramToMember(toParam, j, scale);
  if (i > j) return 0.0;
  double total = 0.0;
  for (int k = i; k <= j; ++k) {
    const ZuGeInterval range = memberInterval(k);
    const double a = k == i ? lf : range.lowerBound();
    const double b = k == j ? lt : range.upperBound();
    total += curves_[k]->length(a, b, tolerance);
  }
  return total;
}

// Walks from the datum member by member, using up the length. With joints 0, 4, 10, starting at 2
// with length 5, member 0 uses 2 and the remaining 3 is found inside member 1, giving parameter 7.
double ZuGeImpCompositeCurve3d::paramAtLength(double datumParam, double length, bool forward, double tolerance) const {
  const int n = curves_.length();
  if (n == 0) return datumParam;
  // A negative length means walking the other way, so the loop deals with positive lengths alone.
  if (length < 0.0) {
    length = -length;
    forward = !forward;
  }
  if (length == 0.0 || !std::isfinite(length)) return datumParam;
  int i = 0;
  double scale = 1.0;
  const double l = paramToMember(datumParam, i, scale);
  double remaining = length;
  for (int k = i; k >= 0 && k < n; k += forward ? 1 : -1) {
    const ZuGeInterval range = memberInterval(k);
    const double entry = k == i ? l : (forward ? range.lowerBound() : range.upperBound());
    const double exit = forward ? range.upperBound() : range.lowerBound();
    // The bounds are swapped when walking backward so that the member is measured from its lower
    // to its upper parameter.
    const double part =
        forward ? curves_[k]->length(entry, exit, tolerance) : curves_[k]->length(exit, entry, tolerance);
    if (part > remaining) return memberToParam(curves_[k]->paramAtLength(entry, remaining, forward, tolerance), k);
    remaining -= part;
    // A length that ends exactly on a joint returns the joint itself, without a search inside the
    // member.
    if (remaining == 0.0) return forward ? joints_[k + 1] : joints_[k];
  }
  // The length exceeds what is left of the chain, so the result stops at the chain's end or start.
  return forward ? joints_[n] : joints_[0];
}

namespace {

struct MemberAreaIntegrand {
  ZuGeImpPointOnCurve3d* probe;
  ZuGePoint3d centre;
  ZuGeVector3d normal;
  static double value(void* context, double u) {
    auto* f = static_cast<MemberAreaIntegrand*>(context);
    // pointAt must run before derivative, because the probe reports derivatives at the point it
    // evaluated last.
    const ZuGePoint3d p = f->probe->pointAt(u);
    return (p - f->centre).crossProduct(f->probe->derivative(1)).dotProduct(f->normal);
  }
};

}  // namespace

// Computes the signed area between the curve and its chord as half the integral of (p - c) x p'
// along the normal. The normal is -Z, so a counterclockwise path in XY gives a negative value: a
// half circle of radius 1 gives -pi/2.
bool ZuGeImpCompositeCurve3d::area(double fromParam, double toParam, double& area, const ZuGeTol& tol) const {
  if (curves_.isEmpty() || !interval_.contains(fromParam) || !interval_.contains(toParam)) return false;
  const ZuGeVector3d normal(0.0, 0.0, -1.0);
  const ZuGePoint3d pFrom = evalPoint(fromParam), pTo = evalPoint(toParam);
  // The centre is the middle of the chord. Seen from there the closing chord sweeps no area, so
  // the end point term subtracted below is zero apart from rounding.
  const ZuGePoint3d c = pFrom + (pTo - pFrom) * 0.5;
  double total = 0.0;
  bool contributed = false;
  for (int i = 0; i < curves_.length(); ++i) {
    if (joints_[i + 1] < fromParam) continue;
    if (joints_[i] > toParam) break;
    double scale = 1.0, a = 0.0, b = 0.0;
    memberPart(i, fromParam, toParam, scale, a, b);
    ZuGeImpPointOnCurve3d probe(*curves_[i]);
    MemberAreaIntegrand f{&probe, c, normal};
    NmFunc g(&f, &MemberAreaIntegrand::value, a, b);
    double integral = 0.0, error = 0.0, failedAt = 0.0;
    // A range that merely touches a member at a joint gives a part of no width, which adds nothing
    // and does not need the integrator.
    if (a != b) {
      if (!g.integrate(a, b, integral, std::max(tol.equalPoint(), 1e-12), error, failedAt) || !std::isfinite(integral))
        return false;
      // The integrator answers over [min, max]; the member runs from a to b.
      if (b < a) integral = -integral;
    }
    total += integral;
    contributed = true;
  }
  area = total / 2.0 - (pFrom - c).crossProduct(pTo - c).dotProduct(normal) / 2.0;
  return contributed;
}

// ---- closest points ----

void ZuGeImpCompositeCurve3d::getClosestPointTo(const ZuGePoint3d& point, PoC& onThis, const ZuGeTol& tol) const {
  onThis.setCurve(this);
  if (curves_.isEmpty()) {
    onThis.setParam(0.0, ZuGePoint3d());
    return;
  }
  int best = -1;
  double bestDistance = 0.0, bestParam = 0.0;
  ZuGePoint3d bestPoint;
  for (int i = 0; i < curves_.length(); ++i) {
    PoC onMember(*curves_[i]);
    curves_[i]->getClosestPointTo(point, onMember, tol);
    const ZuGePoint3d p = onMember.point();
    const double d = p.distanceTo(point);
    // The strict comparison keeps the earlier member on a tie, for example when the closest point
    // is a joint shared by two members.
    if (best < 0 || d < bestDistance) {
      best = i;
      bestDistance = d;
      bestParam = onMember.param();
      bestPoint = p;
    }
  }
  onThis.setParam(memberToParam(bestParam, best), bestPoint);
}

// The parameters and points on both curves are saved together from the same winning member, so the
// two results form a matching pair. Only the parameter on this curve needs mapping back.
void ZuGeImpCompositeCurve3d::getClosestPointTo(const ZuGeImpCurve3d& curve, PoC& onThis, PoC& onOther,
                                                const ZuGeTol& tol) const {
  onThis.setCurve(this);
  onOther.setCurve(&curve);
  if (curves_.isEmpty()) {
    onThis.setParam(0.0, ZuGePoint3d());
    onOther.setParam(0.0);
    return;
  }
  int best = -1;
  double bestDistance = 0.0, bestParam = 0.0, otherParam = 0.0;
  ZuGePoint3d bestPoint, otherPoint;
  for (int i = 0; i < curves_.length(); ++i) {
    PoC onMember(*curves_[i]);
    PoC onCurve(curve);
    curves_[i]->getClosestPointTo(curve, onMember, onCurve, tol);
    const ZuGePoint3d p = onMember.point(), q = onCurve.point();
    const double d = p.distanceTo(q);
    if (best < 0 || d < bestDistance) {
      best = i;
      bestDistance = d;
      bestParam = onMember.param();
      bestPoint = p;
      otherParam = onCurve.param();
      otherPoint = q;
    }
  }
  onThis.setParam(memberToParam(bestParam, best), bestPoint);
  onOther.setParam(otherParam, otherPoint);
}

// ---- pieces ----

void ZuGeImpCompositeCurve3d::split(double param, ZuGeImpCurve3d*& piece1, ZuGeImpCurve3d*& piece2) const {
  piece1 = piece2 = nullptr;
  if (curves_.isEmpty() || !interval_.contains(param)) return;
  auto* first = static_cast<ZuGeImpCompositeCurve3d*>(copy(this));
  auto* second = static_cast<ZuGeImpCompositeCurve3d*>(copy(this));
  if (first == nullptr || second == nullptr) {
    delete first;
    delete second;
    return;
  }
  first->interval_.setUpper(param);
  second->interval_.setLower(param);
  piece1 = first;
  piece2 = second;
}

// Lists the curves that cover the range. Ownership 1 marks an object made here that the caller
// must take over, and 0 marks a member that still belongs to this composite. Flags from nested
// explosions are passed on.
bool ZuGeImpCompositeCurve3d::explode(GeometryArray<ZuGeImpCurve3d*>& curves, GeometryArray<int>& ownership,
                                      const ZuGeInterval* range) const {
  curves.setLength(0);
  ownership.setLength(0);
  if (curves_.isEmpty()) return false;
  const ZuGeInterval whole = range != nullptr ? *range : interval_;
  int i0 = 0, i1 = -1;
  ZuGeInterval firstRange(1e-12), lastRange(1e-12);
  ZuGePoint3d startPoint, firstMemberStart, endPoint, lastMemberEnd;
  membersOverInterval(whole, i0, i1, firstRange, lastRange, startPoint, firstMemberStart, endPoint, lastMemberEnd,
                      GeometryTolerance);
  for (int k = i0; k <= i1; ++k) {
    ZuGeImpCurve3d* m = curves_[k];
    const ZuGeInterval memberRange = k == i0 ? firstRange : (k == i1 ? lastRange : memberInterval(k));
    GeometryArray<ZuGeImpCurve3d*> sub(0, 8);
    GeometryArray<int> subFlags(0, 8);
    // The member is given its partial range, so a nested composite returns just the pieces inside
    // it.
    if (m->explode(sub, subFlags, &memberRange)) {
      for (int s = 0; s < sub.length(); ++s) {
        curves.append(sub[s]);
        ownership.append(s < subFlags.length() ? subFlags[s] : 0);
      }
      continue;
    }
    // Cuts are detected by comparing points, not parameters. A member covered from end to end is
    // returned as it is, without a wrapper.
    const bool cutFirst = k == i0 && !startPoint.isEqualTo(firstMemberStart, GeometryTolerance);
    const bool cutLast = k == i1 && !endPoint.isEqualTo(lastMemberEnd, GeometryTolerance);
    if (cutFirst || cutLast) {
      // The part of the member the range covers: a zero-distance offset over it.
      auto* piece = newGeometryObject<ZuGeImpOffsetCurve3d>(this, *m, ZuGeVector3d(0.0, 0.0, 0.0), 0.0, false);
      if (piece != nullptr) {
        if (is2d()) piece->setStoredKind(-geKindOffsetCurve2d);
        piece->setInterval(memberRange, true);
      }
      // A piece that could not be allocated is entered as null, which setCurveList skips when it
      // reads the pieces.
      curves.append(piece);
      ownership.append(1);
    } else {
      curves.append(m);
      ownership.append(0);
    }
  }
  return true;
}

ZuGeImpEntity3d* ZuGeImpCompositeCurve3d::orthoProject(const ZuGeImpPlanarEnt& plane, const ZuGeVector3d& direction,
                                                       const ZuGeTol& tol) const {
  GeometryArray<ZuGeImpCurve3d*> projected(curves_.length() > 0 ? curves_.length() : 1);
  for (int i = 0; i < curves_.length(); ++i) {
    ZuGeImpEntity3d* e = curves_[i]->orthoProject(plane, direction, tol);
    if (e == nullptr) continue;
    // A member seen edge-on may project to something that is not a curve, such as a point. It
    // cannot be part of a chain, so it is freed at once.
    if (e->isKindOf(geKindCurve)) {
      if (projected.append(static_cast<ZuGeImpCurve3d*>(e)) < 0) deleteIfUnreferenced(e);
    } else {
      deleteIfUnreferenced(e);
    }
  }
  auto* result = newGeometryObject<ZuGeImpCompositeCurve3d>(this, projected, true);
  // The new composite has linked the projections it uses, so this frees only those that were
  // exploded or left out. If the composite could not be created, the projections are freed here
  // too.
  for (int i = 0; i < projected.length(); ++i) deleteIfUnreferenced(projected[i]);
  return result;
}

// ---- evaluation ----

ZuGePoint3d ZuGeImpCompositeCurve3d::evalPoint(double param, int numDeriv,
                                               GeometryArray<ZuGeVector3d>& derivatives) const {
  derivatives.setLength(0);
  if (curves_.isEmpty()) {
    for (int k = 1; k <= numDeriv && k <= 3; ++k) derivatives.append(ZuGeVector3d());
    return ZuGePoint3d();
  }
  int i = 0;
  double s = 1.0;
  const double l = paramToMember(param, i, s);
  const ZuGePoint3d p = curves_[i]->evalPoint(l, numDeriv, derivatives);
  double factor = 1.0;
  for (int k = 0; k < derivatives.length(); ++k) {
    // Chain rule: the k-th derivative is multiplied by the k-th power of the scale. With scale 1/3
    // the first derivative is multiplied by 1/3 and the second by 1/9.
    factor *= s;
    derivatives[k] *= factor;
  }
  return p;
}

void ZuGeImpCompositeCurve3d::evaluate(int numDeriv, ZuGeCurveEvalRecord& record, const void*) const {
  if (curves_.isEmpty()) {
    record.setPoint(ZuGePoint3d());
    for (int k = 1; k <= numDeriv && k <= 3; ++k) record.setDerivative(k, ZuGeVector3d());
    return;
  }
  // The mapping is done once per point. A later call that asks for derivatives of the same record
  // finds the member evaluator and its scale in the evaluator data.
  if (!record.isPointValid()) {
    int i = 0;
    double s = 1.0;
    const double l = paramToMember(record.param, i, s);
    ZuGeImpPointOnCurve3d* p = getMemberPointOnCurve(record.evalData, i, record.matrix);
    if (p == nullptr) return;
    auto* data = static_cast<ZuGeCompCrvEvalData*>(record.evalData);
    data->current = p;
    data->scale = s;
    // This evaluation also positions the member evaluator, and the derivative calls below rely on
    // that position.
    record.setPoint(p->pointAt(l));
  }
  auto* data = static_cast<ZuGeCompCrvEvalData*>(record.evalData);
  if (data == nullptr || data->current == nullptr) return;
  double factor = 1.0;
  for (int k = 1; k <= numDeriv && k <= 3; ++k) {
    factor *= data->scale;
    record.setDerivative(k, data->current->derivative(k) * factor);
  }
}

// ---- bounds and samples ----

void ZuGeImpCompositeCurve3d::getBoundBlock(ZuGeImpBoundBlock3d& out, int dimension, const ZuGeInterval& range,
                                            bool orthogonal) const {
  // The output starts as a block at the default point and is left so when the range reaches no
  // member.
  out.set(ZuGePoint3d(), ZuGePoint3d());
  int i0 = 0, i1 = -1;
  ZuGeInterval firstRange(1e-12), lastRange(1e-12);
  ZuGePoint3d a, b, c, d;
  membersOverInterval(range, i0, i1, firstRange, lastRange, a, b, c, d, GeometryTolerance);
  bool any = false;
  ZuGePoint3d mn, mx;
  GeometryArray<ZuGePoint3d> corners(0, 8 * (i1 - i0 + 1 > 0 ? i1 - i0 + 1 : 1));
  for (int k = i0; k <= i1; ++k) {
    const ZuGeInterval memberRange = k == i0 ? firstRange : (k == i1 ? lastRange : memberInterval(k));
    ZuGeImpBoundBlock3d block;
    curves_[k]->getBoundBlock(block, dimension, memberRange, orthogonal);
    ZuGePoint3d eight[8];
    block.getCorners(eight);
    for (const ZuGePoint3d& p : eight) {
      corners.append(p);
      if (!any) {
        // The first corner starts both extremes, so the default values of mn and mx cannot stretch
        // the box.
        mn = mx = p;
        any = true;
        continue;
      }
      mn.set(std::min(mn.x, p.x), std::min(mn.y, p.y), std::min(mn.z, p.z));
      mx.set(std::max(mx.x, p.x), std::max(mx.y, p.y), std::max(mx.z, p.z));
    }
  }
  if (!any) return;
  // An orthogonal request first tries a block built from the collected corners. If that fails, the
  // plain minimum and maximum box is used. Both are padded slightly, so geometry lying on a face
  // stays inside despite rounding.
  if (orthogonal && out.setFromPoints(corners.data(), corners.length(), GeometryTolerance.equalPoint())) {
    out.enlarge(1e-8);
    return;
  }
  out.set(mn, mx);
  out.enlarge(1e-8);
}

void ZuGeImpCompositeCurve3d::getSamplePoints(double fromParam, double toParam, double approxEps, PoC& poc,
                                              GeometryArray<ZuGePoint3d>& points, GeometryArray<double>& params,
                                              GeometryArray<ZuGeVector3d>* firstDerivatives,
                                              GeometryArray<ZuGeVector3d>* secondDerivatives) const {
  points.setLength(0);
  params.setLength(0);
  if (firstDerivatives != nullptr) firstDerivatives->setLength(0);
  if (secondDerivatives != nullptr) secondDerivatives->setLength(0);
  // Samples are produced in increasing parameter order, so a reversed request gives the same
  // result as a forward one.
  if (fromParam > toParam) std::swap(fromParam, toParam);
  bool first = true;
  for (int i = 0; i < curves_.length(); ++i) {
    if (joints_[i + 1] < fromParam) continue;
    if (joints_[i] > toParam) break;
    double scale = 1.0, a = 0.0, b = 0.0;
    memberPart(i, fromParam, toParam, scale, a, b);
    GeometryArray<ZuGePoint3d> memberPoints(0, 32);
    GeometryArray<double> memberParams(0, 32);
    GeometryArray<ZuGeVector3d> d1(0, 32), d2(0, 32);
    PoC memberPoc(*curves_[i]);
    curves_[i]->getSamplePoints(a, b, approxEps, memberPoc, memberPoints, memberParams,
                                firstDerivatives != nullptr ? &d1 : nullptr,
                                secondDerivatives != nullptr ? &d2 : nullptr);
    int degenerateKind = 0;
    // A member that has shrunk to a point may return no samples without harm, since it leaves no
    // gap.
    if (memberPoints.isEmpty() && !curves_[i]->isDegenerate(degenerateKind, GeometryTolerance)) {
      // The member could not sample its part: the composite's samples would
      // have a gap there.
      points.setLength(0);
      params.setLength(0);
      if (firstDerivatives != nullptr) firstDerivatives->setLength(0);
      if (secondDerivatives != nullptr) secondDerivatives->setLength(0);
      return;
    }
    // The first sample of a later member repeats the joint where the previous one ended, so it is
    // skipped. Two members with 5 samples each give 9 points.
    for (int k = first ? 0 : 1; k < memberPoints.length(); ++k) {
      // Parameters are mapped back to the composite, and derivatives are multiplied by the scale
      // and its square to match that parameter. If a sample cannot be appended, sampling stops
      // there.
      if (!appendSample(points, params, firstDerivatives, secondDerivatives, memberPoints[k],
                        k < memberParams.length() ? memberToParam(memberParams[k], i) : 0.0,
                        k < d1.length() ? d1[k] * scale : ZuGeVector3d(),
                        k < d2.length() ? d2[k] * (scale * scale) : ZuGeVector3d()))
        return;
    }
    // The flag changes only after a member has delivered points, so leading members without
    // samples do not cost the chain its first point.
    if (memberPoints.length() > 0) first = false;
  }
  (void)poc;
}
