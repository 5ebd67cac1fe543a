// Offsets of composite curves: each member offset on its own, the joints
// between consecutive pieces closed by a round arc, a chamfer segment or by
// extending both pieces to their meeting point; arcs at joints where the
// pieces overlap are kept aside as the result's invalid arcs. Also the trim of
// two curves to their intersection next to a joint.
#include <cmath>

#include "geometry/GeCompositeCurve3d.h"
#include "geometry/GeCurveCurveInt3d.h"
#include "geometry/GeCurveIntersectionSet.h"
#include "geometry/GeEllipArc3d.h"
#include "geometry/GeLinearEnt3d.h"
#include "geometry/GePointEnt3d.h"

namespace {

constexpr double kTwoPi = 2.0 * 3.14159265358979323846;

// Equal radii make the ellipse a circle, traced from centre + major * radius toward minor through
// sweep radians. Negating minor therefore reverses the direction of turning. Null means the arc
// could not be created.
ZuGeImpEllipArc3d* makeArc(const void* owner, const ZuGePoint3d& centre, const ZuGeVector3d& major,
                           const ZuGeVector3d& minor, double radius, double sweep) {
  auto* arc = newGeometryObject<ZuGeImpEllipArc3d>(owner);
  if (arc == nullptr) return nullptr;
  arc->set(centre, major.normal(GeometryTolerance), minor.normal(GeometryTolerance), radius, radius, 0.0, sweep);
  arc->setStoredKind(geKindCircArc);
  return arc;
}

}  // namespace

// joinA is the parameter where A ends and joinB the one where B starts. On true, A's upper and B's
// lower bound have moved to the chosen meeting point and their other bounds are kept; on false, no
// new bounds have been set.
bool trimToIntersection(ZuGeImpCurve3d& a, ZuGeImpCurve3d& b, double joinA, double joinB, const ZuGeTol& tol) {
  // A past its end against B before its start, on the curves themselves:
  // the intersection object narrows (here: widens) their intervals for the
  // computation and puts them back.
  ZuGeInterval extendedA(1e-12), extendedB(1e-12);
  a.getInterval(extendedA, false, true);
  b.getInterval(extendedB, true, false);
  ZuGeImpCurveCurveInt3d meeting;
  if (!meeting.set(&a, &b, extendedA, extendedB, ZuGeVector3d(), tol)) return false;
  const ZuGeCurveIntersectionSet& found = meeting.results();
  const int count = found.numIntersections();
  if (count == 0) return false;
  double periodA = 0.0, periodB = 0.0;
  const bool periodicA = a.isPeriodic(periodA, false) && periodA > 0.0;
  const bool periodicB = b.isPeriodic(periodB, false) && periodB > 0.0;
  ZuGeInterval ia(1e-12), ib(1e-12);
  ZuGePoint3d startA, endA, startB, endB;
  a.getInterval(ia, startA, endA);
  b.getInterval(ib, startB, endB);
  if (count == 1) {
    const ZuGePoint3d x = found.getIntersectionPoint(0);
    // A lone hit here would be reached by running a periodic curve round to its own other end,
    // which makes no corner.
    if ((periodicA && x.isEqualTo(startA, tol)) || (periodicB && x.isEqualTo(endB, tol))) return false;
  }
  int best = -1;
  double bestScore = 0.0, bestA = 0.0, bestB = 0.0;
  for (int i = 0; i < count; ++i) {
    double ta = 0.0, tb = 0.0;
    found.getIntersectionParams(i, ta, tb);
    if (periodicA) {
      // Shifts the hit to the first equivalent parameter at or after the join. With joinA = 6,
      // period 10 and ta = 1, the inner fmod gives -5, adding the period gives 5, and ta becomes
      // 11. The outer fmod removes the extra period when the difference was already positive.
      ta = joinA + std::fmod(std::fmod(ta - joinA, periodA) + periodA, periodA);
      // If A begins at 0, that 11 is equivalent to 1, which A already covers. Extending so far
      // would run over A's own start, so the hit is dropped.
      if (ia.isBoundedBelow() && ta - periodA > ia.lowerBound()) continue;
    }
    if (periodicB) {
      // The mirror case for B, which grows backwards: joinB = 2, period 10 and tb = 9 give -1.
      tb = joinB - std::fmod(std::fmod(joinB - tb, periodB) + periodB, periodB);
      if (ib.isBoundedAbove() && tb + periodB < ib.upperBound()) continue;
    }
    // A hit at the join itself extends nothing and is refused; the negated form also turns away a
    // NaN parameter.
    if (!(ta > joinA) || !(tb < joinB)) continue;
    // The smallest total extension wins: from joins 5 and 0, the hit (7, -1) scores 3 and beats
    // (6, -4) with 5. On a tie the earlier hit stays.
    const double score = std::fabs(ta - joinA) + std::fabs(tb - joinB);
    if (best < 0 || score < bestScore) {
      best = i;
      bestScore = score;
      bestA = ta;
      bestB = tb;
    }
  }
  if (best < 0) return false;
  ZuGeInterval na(ia), nb(ib);
  na.setUpper(bestA);
  nb.setLower(bestB);
  a.setInterval(na, true);
  b.setInterval(nb, true);
  return true;
}

namespace {

struct OffsetJoint {
  const ZuGeImpCompositeCurve3d* owner;
  double d;
  ZuGeVector3d n;
  int joinType;
  GeometryArray<ZuGeImpCurve3d*>* pieces;
  GeometryArray<ZuGeImpCurve3d*>* invalidArcs;
  const ZuGeTol* tol;

  void join(const ZuGeImpPointOnCurve3d& prev, const ZuGeImpPointOnCurve3d& cur, ZuGeImpCurve3d* prevPiece,
            ZuGeImpCurve3d* curPiece) const;
  bool chamfer(const ZuGePoint3d& p, const ZuGeVector3d& w1, const ZuGeVector3d& w2, const ZuGeVector3d& t1,
               const ZuGePoint3d& q1, const ZuGePoint3d& q2, ZuGeImpCurve3d* prevPiece, ZuGeImpCurve3d* curPiece) const;
};

// prev is the end of one source member and cur the start of the next, so the corner is measured on
// the sources; the offset pieces may be null. A corner ends as a new piece, as moved bounds, as an
// invalid arc or as nothing at all.
void OffsetJoint::join(const ZuGeImpPointOnCurve3d& prev, const ZuGeImpPointOnCurve3d& cur, ZuGeImpCurve3d* prevPiece,
                       ZuGeImpCurve3d* curPiece) const {
  const ZuGePoint3d p = prev.point();
  const ZuGeVector3d t1 = prev.derivative(1), t2 = cur.derivative(1);
  const ZuGeVector3d nd = n * d;
  // w1 and w2 point from the corner to the end of one offset and the start of the next. With n =
  // (0,0,1), d = 2, t1 = (1,0,0) and t2 = (0,-1,0) they are (0,1,0) and (1,0,0), so q1 = p +
  // (0,2,0) and q2 = p + (2,0,0).
  const ZuGeVector3d w1 = nd.crossProduct(t1).normal(GeometryTolerance);
  const ZuGeVector3d w2 = nd.crossProduct(t2).normal(GeometryTolerance);
  const double ang = w1.angleTo(w2, -nd);
  const double r = std::fabs(d);
  const ZuGePoint3d q1 = p + w1 * r, q2 = p + w2 * r;
  if (q1.isEqualTo(q2, *tol)) return;
  double s = 0.0;
  // A negative s means a gap: in that example w1 . t2 is -1, while t2 = (0,1,0) would give 1, an
  // overlap. For parallel tangents the product says nothing, so second derivatives decide how the
  // members bend apart.
  if (!w1.isPerpendicularTo(t2)) {
    s = w1.dotProduct(t2);
  } else {
    const ZuGeVector3d second = prev.derivative(2);
    s = !second.isZeroLength() ? second.dotProduct(w2) : w1.dotProduct(cur.derivative(2));
  }
  if (s >= 0.0) {
    // The pieces overlap here: the corner arc lies on the wrong side.
    const double sweep = kTwoPi - ang == 0.0 ? kTwoPi : kTwoPi - ang;
    ZuGeImpEllipArc3d* arc = makeArc(owner, p, w1, -t1, r, sweep);
    if (arc != nullptr && invalidArcs->append(arc) < 0) delete arc;
    return;
  }
  // A collapsed piece is null and cannot be extended. On success the two pieces meet and nothing
  // is appended; on failure the round arc is used.
  if (joinType == 2 && prevPiece != nullptr && curPiece != nullptr) {
    ZuGeInterval prevRange(1e-12), curRange(1e-12);
    prevPiece->getInterval(prevRange, false, false);
    curPiece->getInterval(curRange, false, false);
    if (trimToIntersection(*prevPiece, *curPiece, prevRange.upperBound(), curRange.lowerBound(), *tol)) return;
  }
  if (joinType == 1 && prevPiece != nullptr && curPiece != nullptr &&
      chamfer(p, w1, w2, t1, q1, q2, prevPiece, curPiece))
    return;
  // The caller appends curPiece after this call, so the arc lands between its neighbours and
  // pieces stays in chain order.
  ZuGeImpEllipArc3d* arc = makeArc(owner, p, w1, t1, r, ang);
  if (arc != nullptr && pieces->append(arc) < 0) delete arc;
}

bool OffsetJoint::chamfer(const ZuGePoint3d& p, const ZuGeVector3d& w1, const ZuGeVector3d& w2, const ZuGeVector3d& t1,
                          const ZuGePoint3d& q1, const ZuGePoint3d& q2, ZuGeImpCurve3d* prevPiece,
                          ZuGeImpCurve3d* curPiece) const {
  // The cap touches the corner circle on the bisector b. For w1 = (0,1,0), w2 = (1,0,0) and d = 2
  // it passes through p + (1.414,1.414,0) heading (0.707,-0.707,0), from the previous piece toward
  // the current one. Opposite w1 and w2 cancel out, so t1 serves as b.
  ZuGeVector3d b = w1 + w2;
  if (b.isZeroLength()) b = t1;
  b = b.normal(GeometryTolerance);
  const ZuGeVector3d c = w1.crossProduct(w2);
  const ZuGeVector3d capDirection = c.isZeroLength() ? q2 - q1 : c.crossProduct(b);
  ZuGeImpLinearEnt3d cap(p + b * std::fabs(d), capDirection, false, false);
  ZuGeInterval savedPrev(1e-12), curRange(1e-12);
  prevPiece->getInterval(savedPrev, false, false);
  curPiece->getInterval(curRange, false, false);
  // The cap's parameter 0 lies on the bisector. This trim sets its lower bound below 0 and the
  // next one its upper bound above 0, so its end points become the chamfer's corners.
  if (!trimToIntersection(*prevPiece, cap, savedPrev.upperBound(), 0.0, *tol)) return false;
  if (!trimToIntersection(cap, *curPiece, 0.0, curRange.lowerBound(), *tol)) {
    // The first trim has already lengthened the previous piece, and the round arc used instead
    // needs it to end where it did.
    prevPiece->setInterval(savedPrev, true);
    return false;
  }
  auto* segment = newGeometryObject<ZuGeImpLinearEnt3d>(owner, cap.startPoint(), cap.endPoint(), true, true);
  if (segment == nullptr) return false;
  segment->setStoredKind(geKindLineSeg);
  if (pieces->append(segment) < 0) {
    delete segment;
    return false;
  }
  return true;
}

struct RangeRecord {
  int piece;
  double start;
  double end;
};

}  // namespace

// Offsets and joins the members in order, then builds a new composite from the pieces. Null means
// a member could not be offset or storage failed. The ranges are filled when both lists are given;
// a single list is left untouched.
ZuGeImpCurve3d* ZuGeImpCompositeCurve3d::offset(double distance, const ZuGeVector3d& planeNormal,
                                                GeometryArray<double>* rangeStarts, GeometryArray<double>* rangeEnds,
                                                int joinType, const ZuGeTol& tol) const {
  const bool both = rangeStarts != nullptr && rangeEnds != nullptr;
  if (both) {
    rangeStarts->setLength(0);
    rangeEnds->setLength(0);
  }
  if (joinType < 0 || joinType > 2) joinType = 0;
  const int n = curves_.length();
  GeometryArray<ZuGeImpCurve3d*> pieces(2 * (n > 0 ? n : 1));
  GeometryArray<ZuGeImpCurve3d*> invalidArcs(n > 0 ? n : 1);
  GeometryArray<int> recordPieces(0, 8);
  GeometryArray<double> recordStarts(0, 8), recordEnds(0, 8);
  OffsetJoint joint{this, distance, planeNormal, joinType, &pieces, &invalidArcs, &tol};
  ZuGePoint3d lastDegenerate;
  ZuGeImpPointOnCurve3d firstPoc, prevPoc;
  ZuGeImpCurve3d* firstPiece = nullptr;
  ZuGeImpCurve3d* prevPiece = nullptr;
  auto discard = [&]() {
    for (int k = 0; k < pieces.length(); ++k) delete pieces[k];
    for (int k = 0; k < invalidArcs.length(); ++k) delete invalidArcs[k];
  };
  for (int i = 0; i < n; ++i) {
    const ZuGeImpCurve3d& m = *curves_[i];
    GeometryArray<double> memberStarts(0, 4), memberEnds(0, 4);
    ZuGeImpCurve3d* r =
        m.offset(distance, planeNormal, both ? &memberStarts : nullptr, both ? &memberEnds : nullptr, joinType, tol);
    if (r == nullptr) {
      discard();
      return nullptr;
    }
    int degenerateKind = 0;
    // A member can shrink to a point, as an arc does when offset inward by its radius. It leaves
    // no piece, but its corners are still joined, with null in its place.
    if (r->isKindOf(geKindPosition) || (r->isDegenerate(degenerateKind, GeometryTolerance) &&
                                        (degenerateKind == geKindPosition || degenerateKind == geKindPosition2d))) {
      ZuGeInterval range(1e-12);
      ZuGePoint3d s, e;
      r->getInterval(range, s, e);
      lastDegenerate = s;
      delete r;
      r = nullptr;
    }
    ZuGeInterval range(1e-12);
    ZuGePoint3d memberStart, memberEnd;
    m.getInterval(range, memberStart, memberEnd);
    ZuGeImpPointOnCurve3d cur(m, range.lowerBound());
    if (i == 0) {
      firstPoc = cur;
      firstPiece = r;
    } else {
      joint.join(prevPoc, cur, prevPiece, r);
    }
    if (r != nullptr && pieces.append(r) < 0) {
      delete r;
      discard();
      return nullptr;
    }
    for (int j = 0; j < memberStarts.length() && j < memberEnds.length(); ++j) {
      recordPieces.append(pieces.length() - 1);
      recordStarts.append(memberStarts[j]);
      recordEnds.append(memberEnds[j]);
    }
    prevPoc = ZuGeImpPointOnCurve3d(m, range.upperBound());
    prevPiece = r;
    // In a closed chain the last corner lies between the last and the first member. firstPiece is
    // already in pieces, yet its start may still be moved here.
    if (i == n - 1 && memberEnd.isEqualTo(firstPoc.point(), GeometryTolerance) && n > 1)
      joint.join(prevPoc, firstPoc, prevPiece, firstPiece);
  }
  if (pieces.isEmpty()) {
    // Every member collapsed: the slot answers curves, so the point is a
    // segment of zero length there, degenerate to that position.
    for (int k = 0; k < invalidArcs.length(); ++k) delete invalidArcs[k];
    auto* point = newGeometryObject<ZuGeImpLinearEnt3d>(this, lastDegenerate, ZuGeVector3d(0.0, 0.0, 0.0), true, true);
    if (point != nullptr) point->setStoredKind(is2d() ? -geKindPosition2d : geKindPosition);
    return point;
  }
  auto* result = newGeometryObject<ZuGeImpCompositeCurve3d>(this, pieces, true);
  if (result == nullptr) {
    discard();
    return nullptr;
  }
  if (is2d()) result->setStoredKind(-geKindCompositeCurve2d);
  linkAssociation(result, const_cast<ZuGeImpCompositeCurve3d*>(this), "ExactOffsetCurve_Curve");
  // From here the composite's links keep its members alive, and a piece it did not take is freed.
  // discard must not run after this point.
  for (int k = 0; k < pieces.length(); ++k) deleteIfUnreferenced(pieces[k]);
  if (both) {
    bool open = false;
    double start = 0.0, end = 0.0;
    int lastPiece = -10;
    ZuGePoint3d lastEndPoint;
    for (int k = 0; k < recordPieces.length(); ++k) {
      const int p = recordPieces[k];
      if (p < 0 || p >= pieces.length()) continue;
      const double s = result->memberToParam(recordStarts[k], p);
      const double e = result->memberToParam(recordEnds[k], p);
      const ZuGePoint3d sp = pieces[p]->evalPoint(recordStarts[k]);
      // Records merge while they continue on the same or the next piece and their points meet: (0,
      // 4) on piece 0 and (4, 9) on piece 1, in composite parameters, become one range from 0 to
      // 9. A joint piece in between starts a new range.
      if (open && p - lastPiece <= 1 && sp.isEqualTo(lastEndPoint, tol)) {
        end = e;
      } else {
        if (open) {
          rangeStarts->append(start);
          rangeEnds->append(end);
        }
        start = s;
        end = e;
        open = true;
      }
      lastPiece = p;
      lastEndPoint = pieces[p]->evalPoint(recordEnds[k]);
    }
    if (open) {
      rangeStarts->append(start);
      rangeEnds->append(end);
    }
  }
  // The link ties an arc's life to the result; an arc left without a link is freed at once.
  for (int k = 0; k < invalidArcs.length(); ++k) {
    linkAssociation(result, invalidArcs[k], "CompositeCurve_InvalidArc");
    deleteIfUnreferenced(invalidArcs[k]);
  }
  return result;
}
