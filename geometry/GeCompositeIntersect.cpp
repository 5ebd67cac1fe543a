// Intersections of composite curves: member pairs whose boxes meet are
// intersected on their own, and the answers are merged into composite
// parameters. A point found at a joint is reported once, with crossing codes
// decided from the members on both sides of the joint.
#include <cmath>

#include "geometry/GeBoundBlock3d.h"
#include "geometry/GeCompositeCurve3d.h"
#include "geometry/GeCurveIntersectionSet.h"
#include "geometry/GePointEnt3d.h"

namespace {

// One side of the query: the covered members, their part, box and flags.
struct ChainSide {
  // Entry k counts from the start of the covered part, so its index in the composite is first + k:
  // with first = 2, entry 1 is member 3.
  const ZuGeImpCompositeCurve3d* chain = nullptr;
  int first = 0;
  int count = 0;
  GeometryArray<ZuGePoint3d> mn{0, 8}, mx{0, 8};
  GeometryArray<int> invalid{0, 8};

  // Owned here and freed by the destructor, so a ChainSide must not be copied: both copies would
  // delete the same intervals.
  GeometryArray<ZuGeInterval*> parts{0, 8};

  ~ChainSide() {
    for (int k = 0; k < parts.length(); ++k) delete parts[k];
  }

  // A failed append can leave the lists with different lengths. build then returns false and the
  // caller gives up before reading them, while the destructor still frees the stored intervals.
  bool add(ZuGeImpCurve3d* m, const ZuGeInterval& part, bool isInvalid) {
    ZuGePoint3d lo3(-1e300, -1e300, -1e300), hi3(1e300, 1e300, 1e300);
    if (part.isBounded()) {
      // Boxes of bounded parts; an unbounded part meets every box.
      ZuGeImpBoundBlock3d block;
      m->getBoundBlock(block, 3, part, true);
      ZuGePoint3d corners[8];
      block.getCorners(corners);
      lo3 = hi3 = corners[0];
      for (const ZuGePoint3d& p : corners) {
        lo3.set(std::min(lo3.x, p.x), std::min(lo3.y, p.y), std::min(lo3.z, p.z));
        hi3.set(std::max(hi3.x, p.x), std::max(hi3.y, p.y), std::max(hi3.z, p.z));
      }
    }
    auto* kept = new ZuGeInterval(part);
    if (kept == nullptr) return false;
    if (parts.append(kept) < 0) {
      delete kept;
      return false;
    }
    return mn.append(lo3) >= 0 && mx.append(hi3) >= 0 && invalid.append(isInvalid ? 1 : 0) >= 0;
  }

  bool build(const ZuGeImpCompositeCurve3d& c, const ZuGeInterval& range, const ZuGeTol& tol) {
    chain = &c;
    if (c.numMembers() == 1 && !range.isBounded()) {
      // One unbounded member (a wrapped line or ray): its own range.
      first = 0;
      count = 1;
      ZuGeInterval own(1e-12);
      c.member(0)->getInterval(own, false, false);
      return add(c.member(0), own, false);
    }
    GeometryArray<ZuGeImpCurve3d*> members(0, 8);
    ZuGeInterval firstRange(1e-12), lastRange(1e-12);
    ZuGePoint3d a, b, e, f;
    c.getMembersOverInterval(range, members, firstRange, lastRange, a, b, e, f, tol);
    // Asked with the same range and tolerance as the member list, so that members[k] and member(k)
    // are the same curve. A mismatch would shift the indices, and with them the composite
    // parameters reported later.
    first = c.firstMemberOverInterval(range, tol);
    count = members.length();
    GeometryArray<ZuGeImpCurve3d*> arcs(0, 4);
    c.getInvalidArcs(arcs);
    for (int k = 0; k < count; ++k) {
      ZuGeImpCurve3d* m = members[k];
      ZuGeInterval part(1e-12);
      // Inner members keep their whole interval and the two ends are cut to the range. Three
      // members get firstRange, the second one's own interval and lastRange; a single member takes
      // firstRange, which has to carry both cuts.
      m->getInterval(part, false, false);
      if (k == 0) part = firstRange;
      if (k == count - 1) part = k == 0 ? firstRange : lastRange;
      if (!add(m, part, arcs.find(m, 0) >= 0)) return false;
    }
    return true;
  }
  ZuGeImpCurve3d* member(int k) const { return chain->member(first + k); }
  // Extents must overlap on all three axes, and touching counts, as with [0, 2] and [2, 5]. A pass
  // merely makes the pair worth intersecting.
  bool boxesMeet(int k, const ChainSide& other, int j) const {
    return mn[k].x <= other.mx[j].x && other.mn[j].x <= mx[k].x && mn[k].y <= other.mx[j].y &&
           other.mn[j].y <= mx[k].y && mn[k].z <= other.mx[j].z && other.mn[j].z <= mx[k].z;
  }
};

// Narrows a member to a part for one pair and puts its interval back after.
struct Narrowed {
  // The member itself is changed, not a copy, so its interval differs while this object lives.
  // Keep the scope to a single pair; the destructor also restores it on an early exit.
  ZuGeImpCurve3d* curve;
  ZuGeInterval saved{1e-12};
  bool changed = false;
  Narrowed(ZuGeImpCurve3d* c, const ZuGeInterval& part) : curve(c) {
    curve->getInterval(saved, false, false);
    if (saved.flags() == part.flags() && saved.lowerBound() == part.lowerBound() &&
        saved.upperBound() == part.upperBound())
      return;
    curve->setInterval(part, false);
    changed = true;
  }
  ~Narrowed() {
    if (changed) curve->setInterval(saved, false);
  }
  Narrowed(const Narrowed&) = delete;
  Narrowed& operator=(const Narrowed&) = delete;
};

// Raw finds of the member pairs, before merging. Parameters are the members' own and member
// numbers are composite indices, the two inputs memberToParam needs. Index i across the seven
// point lists is one find; overlapA and overlapB run in step with overlaps.
struct Gathered {
  GeometryArray<ZuGePoint3d> points{0, 8};
  GeometryArray<double> paramA{0, 8}, paramB{0, 8};
  GeometryArray<int> codeA{0, 8}, codeB{0, 8}, memberA{0, 8}, memberB{0, 8};
  ZuGeCurveIntersectionSet overlaps;
  GeometryArray<int> overlapA{0, 8}, overlapB{0, 8};

  // All seven lists take the entry, or none does.
  void add(const ZuGePoint3d& p, double s, double t, int ca, int cb, int ma, int mb) {
    const int n = points.length();
    if (points.append(p) >= 0 && paramA.append(s) >= 0 && paramB.append(t) >= 0 && codeA.append(ca) >= 0 &&
        codeB.append(cb) >= 0 && memberA.append(ma) >= 0 && memberB.append(mb) >= 0)
      return;
    points.setLength(n);
    paramA.setLength(n);
    paramB.setLength(n);
    codeA.setLength(n);
    codeB.setLength(n);
    memberA.setLength(n);
    memberB.setLength(n);
  }
  void remove(int i) {
    points.removeAt(i);
    paramA.removeAt(i);
    paramB.removeAt(i);
    codeA.removeAt(i);
    codeB.removeAt(i);
    memberA.removeAt(i);
    memberB.removeAt(i);
  }
};

// A member and a parameter on one side of a point.
struct Side {
  int member;
  double param;
};

ZuGePoint3d memberStart(const ZuGeImpCurve3d& m) {
  ZuGeInterval r(1e-12);
  ZuGePoint3d s, e;
  m.getInterval(r, s, e);
  return s;
}
ZuGePoint3d memberEnd(const ZuGeImpCurve3d& m) {
  ZuGeInterval r(1e-12);
  ZuGePoint3d s, e;
  m.getInterval(r, s, e);
  return e;
}

ZuGeVector3d unitTangent(const ZuGeImpCurve3d& m, double t) {
  GeometryArray<ZuGeVector3d> d(0, 2);
  m.evalPoint(t, 1, d);
  return d.length() > 0 ? d[0].normal(GeometryTolerance) : ZuGeVector3d();
}

// The sign of (ta x tb) . vector decides, and the two curves get opposite codes. For ta = (1,0,0),
// tb = (0,1,0) and vector = (0,0,1) it is 1, so A gets the not-positive code and B the positive
// one. Zero or parallel tangents have no usable sign and count as contact.
void crossingCode(const ZuGeVector3d& ta, const ZuGeVector3d& tb, const ZuGeVector3d& vector, int& codeA, int& codeB) {
  if (ta.isZeroLength() || tb.isZeroLength() || ta.isParallelTo(tb, ZuGeTol(1e-10, 1e-8))) {
    codeA = codeB = geCrossingContactUnknownSide;
    return;
  }
  const bool positive = ta.crossProduct(tb).dotProduct(vector) > 0.0;
  codeA = positive ? geCrossingTransversalNotPositive : geCrossingTransversalPositive;
  codeB = positive ? geCrossingTransversalPositive : geCrossingTransversalNotPositive;
}

}  // namespace

// The members before and after a point X at member k's parameter t; the same
// member twice when X is not at a joint.
static void findJointNeighbours(const ZuGeImpCompositeCurve3d& c, int k, const ZuGePoint3d& x, double t, Side& before,
                                Side& after, const ZuGeTol& tol) {
  const int n = c.numMembers();
  const ZuGeImpCurve3d& m = *c.member(k);
  ZuGeInterval r(1e-12);
  ZuGePoint3d s, e;
  m.getInterval(r, s, e);
  const double lo = r.lowerBound(), hi = r.upperBound();
  before = {k, t};
  after = {k, t};
  // On a closed member both ends lie at X, so the nearer bound tells which end is meant: over [0,
  // 6], t = 5.9 counts as the end, not the start.
  if (r.isBoundedBelow() && x.isEqualTo(s, tol) && (!r.isBoundedAbove() || std::fabs(t - lo) < std::fabs(t - hi))) {
    // The first member's predecessor is the last one, provided its end reaches X, as in a closed
    // chain. p != k keeps a one-member chain from being its own neighbour.
    const int p = k > 0 ? k - 1 : n - 1;
    if ((k > 0 || memberEnd(*c.member(p)).isEqualTo(x, tol)) && p != k) {
      ZuGeInterval pr(1e-12);
      c.member(p)->getInterval(pr, false, false);
      before = {p, pr.upperBound()};
    }
  }
  if (r.isBoundedAbove() && x.isEqualTo(e, tol) && (!r.isBoundedBelow() || std::fabs(t - hi) < std::fabs(t - lo))) {
    const int q = k + 1 < n ? k + 1 : 0;
    if ((k + 1 < n || memberStart(*c.member(q)).isEqualTo(x, tol)) && q != k) {
      ZuGeInterval qr(1e-12);
      c.member(q)->getInterval(qr, false, false);
      after = {q, qr.lowerBound()};
    }
  }
}

// Whether M (tangent reversed with `reversed`) crosses the chain whose
// members before and after the joint are given.
static bool classifyJointCrossing(const ZuGeImpCurve3d& m, double t, bool reversed,
                                  const ZuGeImpCompositeCurve3d& chain, Side before, Side after,
                                  const ZuGeVector3d& direction) {
  ZuGeVector3d u = unitTangent(m, t);
  if (reversed) u.negate();
  // Both vectors point away from the joint, e1 back along the arriving member and e2 on along the
  // leaving one, so they can be compared with u.
  const ZuGeVector3d e1 = -unitTangent(*chain.member(before.member), before.param);
  const ZuGeVector3d e2 = unitTangent(*chain.member(after.member), after.param);
  int code = 0, codeDeciding = 0;
  if (!e1.isEqualTo(e2)) {
    // The branch closest in direction to u decides. A chain arriving along (1,0,0) and leaving
    // along (0,1,0) has e1 = (-1,0,0) and e2 = (0,1,0); for u = (-0.8,0.6,0) the products are 0.8
    // and 0.6, so the arriving member is used with its own tangent (1,0,0).
    const bool useBefore = e1.dotProduct(u) > e2.dotProduct(u);
    const ZuGeVector3d deciding = useBefore ? -e1 : e2;
    // The factor undoes the earlier negation, so the code comes from M's true tangent. M is passed
    // second and its code is the one kept.
    crossingCode(deciding, u * (reversed ? -1.0 : 1.0), direction, codeDeciding, code);
  } else {
    // The chain turns back on itself: the more curved member decides.
    ZuGeImpPointOnCurve3d pm(m, t), pb(*chain.member(before.member), before.param),
        pa(*chain.member(after.member), after.param);
    double km = 0, kb = 0, ka = 0;
    ZuGeVector3d nm, nb, na;
    pm.curvature(km, nm);
    pb.curvature(kb, nb);
    pa.curvature(ka, na);
    ZuGeImpPointOnCurve3d& sel = kb > ka ? pb : pa;
    const ZuGeVector3d selNormal = kb > ka ? nb : na;
    const double kmax = std::max(kb, ka), kmin = std::min(kb, ka);
    // Starts from the side to which the selected member bends and flips when M runs along the
    // leaving member with a curvature that puts it on the other side. With both normals on one
    // side, kb = 0.5 and ka = 0.2, an M bending the same way with km = 0.3 lies between them and
    // flips; with km = 0.6 it does not.
    bool answer = sel.derivative(1).crossProduct(selNormal).dotProduct(direction) > 0.0;
    ZuGeVector3d dm = pm.derivative(1);
    if (reversed) dm.negate();
    if (nb.dotProduct(na) < 0.0) {
      if (dm.isCodirectionalTo(pa.derivative(1)) && !(km > (nm.dotProduct(nb) > 0.0 ? kb : ka))) answer = !answer;
    } else if (dm.isCodirectionalTo(pa.derivative(1)) && nm.dotProduct(selNormal) > 0.0 && kmin <= km && km <= kmax) {
      answer = !answer;
    }
    return answer;
  }
  return code == geCrossingTangentThisBends || (reversed && (code == 4 || code == 256)) ||
         (!reversed && (code == 8 || code == 512));
}

// Works in two stages: member pairs are intersected into g in member parameters, then g is drained
// into result in composite parameters. False means nothing was found or the setup failed, and
// result is empty either way. A plain curve is intersected over its own interval, not over range2.
static bool intersectMembers(const ZuGeImpCompositeCurve3d& self, const ZuGeImpCurve3d& other,
                             const ZuGeInterval& range1, const ZuGeInterval& range2, const ZuGeVector3d& direction,
                             ZuGeCurveIntersectionSet& result, const ZuGeTol& tol) {
  result.clear();
  const bool selfMode = &other == &self && range1 == range2;
  ChainSide a, b;
  if (!a.build(self, range1, tol)) return false;
  ZuGeImpCompositeCurve3d* wrapper = nullptr;
  const ZuGeImpCompositeCurve3d* otherChain = nullptr;
  if (!other.isKindOf(geKindCompositeCurve)) {
    GeometryArray<ZuGeImpCurve3d*> one(1);
    one.append(const_cast<ZuGeImpCurve3d*>(&other));
    // A plain curve becomes a one-member chain so that both sides are handled alike; explode is
    // false to keep the curve itself as the member. The wrapper must last until the final
    // memberToParam call on otherChain.
    wrapper = newGeometryObject<ZuGeImpCompositeCurve3d>(&self, one, false);
    if (wrapper == nullptr || wrapper->numMembers() != 1) {
      delete wrapper;
      return false;
    }
    otherChain = wrapper;
    ZuGeInterval own(1e-12);
    other.getInterval(own, false, false);
    if (!b.build(*wrapper, own, tol)) {
      delete wrapper;
      return false;
    }
  } else {
    otherChain = static_cast<const ZuGeImpCompositeCurve3d*>(&other);
    if (!b.build(*otherChain, range2, tol)) return false;
  }
  // True when both sides list the same members at the same indices over the same range. It later
  // tells a joint touching itself from a real meeting.
  bool shared = selfMode || (a.count == b.count && a.first == b.first && range1 == range2);
  for (int k = 0; shared && k < a.count; ++k) shared = a.member(k) == b.member(k);

  Gathered g;
  for (int i = 0; i < a.count; ++i) {
    if (a.invalid[i] != 0) continue;
    // In self mode the pairs start at j = i, so (2, 5) is tested but (5, 2) is not, and i with
    // itself gives the member's self-intersections.
    for (int j = selfMode ? i : 0; j < b.count; ++j) {
      if (b.invalid[j] != 0 || !a.boxesMeet(i, b, j)) continue;
      ZuGeImpCurve3d* ma = a.member(i);
      ZuGeImpCurve3d* mb = b.member(j);
      ZuGeCurveIntersectionSet working;
      // A curve holds one interval at a time, so it is narrowed once here; two Narrowed objects on
      // it would override each other.
      if (ma == mb) {
        Narrowed na(ma, *a.parts[i]);
        if (selfMode) ma->getSelfIntersections(working, direction, 0.0, tol);
        else ma->intersectWith(*a.parts[i], *b.parts[j], direction, working, tol);
      } else {
        Narrowed na(ma, *a.parts[i]);
        Narrowed nb(mb, *b.parts[j]);
        ma->intersectWith(*mb, direction, working, tol);
      }
      for (int k = 0; k < working.numIntersections(); ++k) {
        double s = 0, t = 0;
        int ca = 0, cb = 0;
        working.getIntersectionParams(k, s, t);
        working.getCrossingCodes(k, ca, cb);
        g.add(working.getIntersectionPoint(k), s, t, ca, cb, a.first + i, b.first + j);
      }
      for (int k = 0; k < working.numOverlaps(); ++k) {
        ZuGeInterval ra(1e-12), rb(1e-12);
        ZuGePoint3d ps, pe;
        bool same = true;
        working.getOverlap(k, ra, rb, ps, pe, same);
        const int n = g.overlapA.length();
        if (g.overlapA.append(a.first + i) < 0 || g.overlapB.append(b.first + j) < 0 ||
            !g.overlaps.addOverlap(ra, rb, ps, pe, same)) {
          g.overlapA.setLength(n);
          g.overlapB.setLength(n);
        }
      }
    }
  }

  const double eq = tol.equalPoint();
  // Whichever branch is taken, the front find is removed, so the loop ends. Entry 0 must stay in
  // place until its result is recorded.
  while (g.points.length() > 0) {
    const ZuGePoint3d x = g.points[0];
    const int ia = g.memberA[0], ib = g.memberB[0];
    Side beforeA, afterA, beforeB, afterB;
    findJointNeighbours(self, ia, x, g.paramA[0], beforeA, afterA, tol);
    findJointNeighbours(*otherChain, ib, x, g.paramB[0], beforeB, afterB, tol);
    const bool jointA = beforeA.member != afterA.member;
    const bool jointB = beforeB.member != afterB.member;
    const double pa = self.memberToParam(g.paramA[0], ia);
    const double pb = otherChain->memberToParam(g.paramB[0], ib);
    if (!jointA && !jointB) {
      result.addIntersection(x, pa, pb, g.codeA[0], g.codeB[0], eq);
      g.remove(0);
      continue;
    }
    // Later finds of the same point between the members around X are repeats.
    auto aroundA = [&](int m) { return m == beforeA.member || m == afterA.member; };
    auto aroundB = [&](int m) { return m == beforeB.member || m == afterB.member; };
    // Walking down keeps the unvisited indices valid after a removal. With X at the joint of A's
    // members 2 and 3 and inside B's member 5, pairs (2, 5) and (3, 5) can both report it, and the
    // front entry alone survives.
    for (int k = g.points.length() - 1; k >= 1; --k)
      if (aroundA(g.memberA[k]) && aroundB(g.memberB[k]) && g.points[k].isEqualTo(x, tol)) g.remove(k);
    // Both sides stand at the same joint of the same chain. One member ending where the next
    // begins is not an intersection, so nothing is recorded.
    if (shared && beforeA.member == beforeB.member && afterA.member == afterB.member) {
      g.remove(0);
      continue;
    }
    // Overlaps that end at X before it, or start at X after it.
    bool endsBefore = false, startsAfter = false, endSame = true, startSame = true;
    // The overlap's end is evaluated on this chain's member and compared with X: the upper bound
    // on the arriving member, the lower bound on the leaving one. The last matching overlap
    // supplies the direction flag.
    for (int k = 0; k < g.overlaps.numOverlaps(); ++k) {
      ZuGeInterval ra(1e-12), rb(1e-12);
      ZuGePoint3d ps, pe;
      bool same = true;
      g.overlaps.getOverlap(k, ra, rb, ps, pe, same);
      if (g.overlapA[k] == beforeA.member && aroundB(g.overlapB[k]) &&
          self.member(beforeA.member)->evalPoint(ra.upperBound()).isEqualTo(x, tol)) {
        endsBefore = true;
        endSame = same;
      }
      if (g.overlapA[k] == afterA.member && aroundB(g.overlapB[k]) &&
          self.member(afterA.member)->evalPoint(ra.lowerBound()).isEqualTo(x, tol)) {
        startsAfter = true;
        startSame = same;
      }
    }
    const ZuGeImpCurve3d& before = *self.member(beforeA.member);
    const ZuGeImpCurve3d& after = *self.member(afterA.member);
    int codeThis = 0, codeOther = 0;
    // Classifies the other chain's arriving member against this chain. It is called when both
    // members of this chain give the same answer and no overlap touches X.
    auto third = [&]() {
      return classifyJointCrossing(*otherChain->member(beforeB.member), beforeB.param, true, self, beforeA, afterA,
                                   direction)
                 ? 16
                 : 32;
    };
    if (endsBefore && startsAfter) {
      codeThis = codeOther = 16384;
    } else if (startsAfter) {
      // The leaving member coincides with the other chain, so the arriving one alone is
      // classified. With bb true and the overlap running the same way, the codes are 256 here and
      // 1024 for the other; an opposed overlap makes the other's code 512.
      const bool bb = classifyJointCrossing(before, beforeA.param, true, *otherChain, beforeB, afterB, direction);
      codeThis = bb ? 256 : 1024;
      codeOther = bb ? (startSame ? 1024 : 512) : (startSame ? 256 : 2048);
    } else if (endsBefore) {
      const bool aa = classifyJointCrossing(after, afterA.param, false, *otherChain, beforeB, afterB, direction);
      codeThis = aa ? 512 : 2048;
      codeOther = aa ? (endSame ? 2048 : 256) : (endSame ? 512 : 1024);
    } else {
      const bool bb = classifyJointCrossing(before, beforeA.param, true, *otherChain, beforeB, afterB, direction);
      const bool aa = classifyJointCrossing(after, afterA.param, false, *otherChain, beforeB, afterB, direction);
      // Differing answers mean this chain passes from one side of the other to the opposite one,
      // and the two codes swap with the direction of passage. Equal answers mean it stays on one
      // side.
      if (bb && !aa) {
        codeThis = 4;
        codeOther = 8;
      } else if (!bb && aa) {
        codeThis = 8;
        codeOther = 4;
      } else {
        codeThis = bb ? 16 : 32;
        codeOther = third();
      }
    }
    result.addIntersection(x, pa, pb, codeThis, codeOther, eq);
    g.remove(0);
  }
  for (int k = 0; k < g.overlaps.numOverlaps(); ++k) {
    ZuGeInterval ra(1e-12), rb(1e-12);
    ZuGePoint3d ps, pe;
    bool same = true;
    g.overlaps.getOverlap(k, ra, rb, ps, pe, same);
    const ZuGeInterval ca(self.memberToParam(ra.lowerBound(), g.overlapA[k]),
                          self.memberToParam(ra.upperBound(), g.overlapA[k]));
    double b0 = otherChain->memberToParam(rb.lowerBound(), g.overlapB[k]);
    double b1 = otherChain->memberToParam(rb.upperBound(), g.overlapB[k]);
    // An overlap running against the other chain can give falling bounds, so 7 and 4 become [4,
    // 7]. The direction is still carried by same.
    if (b1 < b0) std::swap(b0, b1);
    result.addOverlap(ca, ZuGeInterval(b0, b1), ps, pe, same);
  }
  delete wrapper;
  return result.numIntersections() > 0 || result.numOverlaps() > 0;
}

bool ZuGeImpCompositeCurve3d::intersectWith(const ZuGeImpCurve3d& curve, const ZuGeVector3d& vector,
                                            ZuGeCurveIntersectionSet& result, const ZuGeTol& tol) const {
  // The composite side uses interval_, so a narrowed composite is intersected over its current
  // part. Passing the composite itself with an equal interval selects self mode.
  ZuGeInterval own(1e-12);
  curve.getInterval(own, false, false);
  return intersectMembers(*this, curve, interval_, own, vector, result, tol);
}

bool ZuGeImpCompositeCurve3d::intersectWith(const ZuGeInterval& range1, const ZuGeInterval& range2,
                                            const ZuGeVector3d& vector, ZuGeCurveIntersectionSet& result,
                                            const ZuGeTol& tol) const {
  return intersectMembers(*this, *this, range1, range2, vector, result, tol);
}

bool ZuGeImpCompositeCurve3d::getSelfIntersections(ZuGeCurveIntersectionSet& result, const ZuGeVector3d& planeNormal,
                                                   double offsetDistance, const ZuGeTol& tol) const {
  // Without an offset the chain is intersected with itself member by member; a nonzero distance is
  // left to the base class.
  if (offsetDistance == 0.0) return intersectWith(*this, planeNormal, result, tol);
  return ZuGeImpCurve3d::getSelfIntersections(result, planeNormal, offsetDistance, tol);
}
