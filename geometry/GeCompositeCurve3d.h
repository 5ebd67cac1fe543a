#pragma once
// Composite curves: an ordered chain of member curves answered as one curve
// with one parameter. With one member the parameter is the member's own; with
// several it is arc length, fixed once when the member list is built, so that
// mapping a parameter to a member is a search over the joint parameters and
// one multiplication. Members are held through association links: pieces the
// composite makes or copies live exactly as long as it does, curves handed in
// by a caller are only linked. A composite with no members answers neutral
// results: the origin, length 0, degenerate, nothing to explode.
#include "geometry/GeCurve3d.h"
#include "geometry/GeInterval.h"
#include "geometry/GeometryArray.h"

class ZuGeImpCompositeCurve3d : public ZuGeImpCurve3d {
 public:
  // Builds the member list from `curves` (see setCurveList).
  explicit ZuGeImpCompositeCurve3d(const GeometryArray<ZuGeImpCurve3d*>& curves, bool explode = true) noexcept;
  // Every member copied through its own copy, the copies made members, and
  // the source's (possibly narrowed) interval kept.
  ZuGeImpCompositeCurve3d(const ZuGeImpCompositeCurve3d& other) noexcept;
  ZuGeImpCompositeCurve3d& operator=(const ZuGeImpCompositeCurve3d&) = delete;
  ~ZuGeImpCompositeCurve3d() override;

  bool isKindOf(int kindCode, bool handleKind = false) const override;
  int kind(bool handleKind = false) const override;
  ZuGeImpObject* copy(const void* owner) const override;
  ZuGeImpObject* clone() const override;
  bool isEqualTo(const ZuGeImpEntity3d& other, const ZuGeTol& tol) const override;
  ZuGeImpEntity3d& transformBy(const ZuGeMatrix3d& matrix) override;
  void* createExternalEntity() const override;

  using ZuGeImpCurve3d::getInterval;
  void getInterval(ZuGeInterval& interval, bool extendLower, bool extendUpper) const override;
  ZuGeImpCurve3d& resetInterval() override;
  ZuGeImpCurve3d& setInterval(const ZuGeInterval& interval, bool notify) override;
  ZuGeImpCurve3d& reverseParam() override;
  using ZuGeImpCurve3d::getClosestPointTo;
  void getClosestPointTo(const ZuGeImpCurve3d& curve, PoC& onThis, PoC& onOther, const ZuGeTol& tol) const override;
  void getClosestPointTo(const ZuGePoint3d& point, PoC& onThis, const ZuGeTol& tol) const override;
  ZuGeImpEntity3d* orthoProject(const ZuGeImpPlanarEnt& plane, const ZuGeVector3d& direction,
                                const ZuGeTol& tol) const override;
  ZuGeImpCurve3d* offset(double distance, const ZuGeVector3d& planeNormal, GeometryArray<double>* rangeStarts,
                         GeometryArray<double>* rangeEnds, int joinType, const ZuGeTol& tol) const override;
  bool isClosed(const ZuGeTol& tol) const override;
  bool isPlanar(ZuGePlane& plane, const ZuGeTol& tol) const override;
  bool isLinear(ZuGeLine3d& line, const ZuGeTol& tol) const override;
  bool isPeriodic(double& period, bool underlying) const override;
  double length(double fromParam, double toParam, double tolerance) const override;
  double paramAtLength(double datumParam, double length, bool forward, double tolerance) const override;
  bool isDegenerate(ZuGeImpEntity3d*& degenerateEntity, const ZuGeTol& tol) const override;
  bool isDegenerate(int& degenerateKind, const ZuGeTol& tol) const override;
  void split(double param, ZuGeImpCurve3d*& piece1, ZuGeImpCurve3d*& piece2) const override;
  bool explode(GeometryArray<ZuGeImpCurve3d*>& curves, GeometryArray<int>& ownership,
               const ZuGeInterval* range) const override;
  using ZuGeImpCurve3d::evalPoint;
  ZuGePoint3d evalPoint(double param, int numDeriv, GeometryArray<ZuGeVector3d>& derivatives) const override;
  bool area(double fromParam, double toParam, double& area, const ZuGeTol& tol) const override;
  void getBoundBlock(ZuGeImpBoundBlock3d& out, int dimension, const ZuGeInterval& range,
                     bool orthogonal) const override;
  using ZuGeImpCurve3d::intersectWith;
  bool intersectWith(const ZuGeInterval& range1, const ZuGeInterval& range2, const ZuGeVector3d& vector,
                     ZuGeCurveIntersectionSet& result, const ZuGeTol& tol) const override;
  bool intersectWith(const ZuGeImpCurve3d& curve, const ZuGeVector3d& vector, ZuGeCurveIntersectionSet& result,
                     const ZuGeTol& tol) const override;
  bool getSelfIntersections(ZuGeCurveIntersectionSet& result, const ZuGeVector3d& planeNormal, double offsetDistance,
                            const ZuGeTol& tol) const override;
  void getSamplePoints(double fromParam, double toParam, double approxEps, PoC& poc, GeometryArray<ZuGePoint3d>& points,
                       GeometryArray<double>& params, GeometryArray<ZuGeVector3d>* firstDerivatives,
                       GeometryArray<ZuGeVector3d>* secondDerivatives) const override;
  void evaluate(int numDeriv, ZuGeCurveEvalRecord& record, const void* extra) const override;

  // Rebuilds the members, the joint parameters and the interval. Points are
  // dropped; with `explode`, curves that explode are replaced by their pieces
  // (and a composite's invalid arcs follow it). Old members no longer listed
  // lose their link. A list of nothing but points becomes one unit segment.
  void setCurveList(const GeometryArray<ZuGeImpCurve3d*>& curves, bool explode) noexcept;
  int numMembers() const noexcept { return curves_.length(); }
  ZuGeImpCurve3d* member(int i) const noexcept { return curves_[i]; }
  double jointParam(int i) const noexcept { return joints_[i]; }
  const GeometryArray<double>& jointParams() const noexcept { return joints_; }

  // The member that covers `param` (a joint belongs to the member ending
  // there; outside the range the first or last member extrapolates), its
  // d(member parameter)/d(composite parameter), and the member parameter.
  double paramToMember(double param, int& memberIndex, double& scale) const noexcept;
  void paramToMemberLocal(double param, int memberIndex, double& scale, double& localParam) const noexcept;
  double memberToParam(double localParam, int memberIndex) const noexcept;
  // The members a range covers, with the member ranges of the first and last.
  void getMembersOverInterval(const ZuGeInterval& range, GeometryArray<ZuGeImpCurve3d*>& members,
                              ZuGeInterval& firstRange, ZuGeInterval& lastRange, ZuGePoint3d& startPoint,
                              ZuGePoint3d& firstMemberStart, ZuGePoint3d& endPoint, ZuGePoint3d& lastMemberEnd,
                              const ZuGeTol& tol) const noexcept;
  // Same, with the index of the first covered member.
  int firstMemberOverInterval(const ZuGeInterval& range, const ZuGeTol& tol) const noexcept;
  // The arcs an offset found on the wrong side of a corner.
  void getInvalidArcs(GeometryArray<ZuGeImpCurve3d*>& arcs) const noexcept;
  // The member's cached point on curve in the record's evaluator data, made on first use.
  ZuGeImpPointOnCurve3d* getMemberPointOnCurve(ZuGeEvaluatorDataCurve*& data, int memberIndex,
                                               const ZuGeMatrix3d* transformation) const noexcept;

 private:
  // Members over a range with their index bounds; i0 > i1 when none.
  void membersOverInterval(const ZuGeInterval& range, int& i0, int& i1, ZuGeInterval& firstRange,
                           ZuGeInterval& lastRange, ZuGePoint3d& startPoint, ZuGePoint3d& firstMemberStart,
                           ZuGePoint3d& endPoint, ZuGePoint3d& lastMemberEnd, const ZuGeTol& tol) const noexcept;
  ZuGeInterval memberInterval(int i) const noexcept;
  // Member i's parameters of the part of [from, to] it covers.
  void memberPart(int memberIndex, double from, double to, double& scale, double& a, double& b) const noexcept;

  GeometryArray<ZuGeImpCurve3d*> curves_;
  GeometryArray<double> joints_;
  ZuGeInterval interval_{1e-12};
};

class ZuGeCompCrvEvalData : public ZuGeEvaluatorDataCurve {
 public:
  explicit ZuGeCompCrvEvalData(int memberCount) noexcept;
  ~ZuGeCompCrvEvalData() override;
  GeometryArray<ZuGeImpPointOnCurve3d*> memberPoints;
  ZuGeImpPointOnCurve3d* current = nullptr;
  double scale = 1.0;
};
