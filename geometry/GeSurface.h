/*
 * Gives all surfaces one set of virtual queries and keeps the results of evaluating them in a
 * record that tracks which values are current. A point on a surface owns such a record and passes
 * it to the surface's evaluate, whose results are stored through setters that mark them valid. A
 * change of parameters, matrix or surface must clear those marks before the next read. The record
 * holds raw owning pointers and has no destructor, so its holder has to release them.
 */
#pragma once
// Implementation base of every surface, the surface evaluation record with its
// evaluator-data base, and the point at parameters (u, v) of a surface.
#include "geometry/GeCurve3d.h"
#include "geometry/GePointEnt3d.h"

class ZuGeImpLinearEnt3d;
class ZuGeImpPointOnSurface;

// Base for data that an evaluator keeps between calls. The virtual destructor lets releaseEvalData
// delete a derived object through this type.
class ZuGeEvaluatorDataSurface : public QvHookAllocated {
 public:
  ZuGeEvaluatorDataSurface() noexcept = default;
  virtual ~ZuGeEvaluatorDataSurface() = default;
  // Carries the same bits as the record's valid field; mark and clearValid update both.
  uint16_t valid = 0;
};

// A plain member-wise copy would share matrix and evalData between two owners, which is why the
// copy constructor of ZuGeImpPointOnSurface copies field by field. Call releaseMatrix before the
// record goes away.
class ZuGeSurfaceEvalRecord {
 public:
  // The first five bits sit at the positions given by the Derivative slots, and setDerivative
  // depends on it: dvIndex is 2, and 1 << 2 equals firstV. Renumbering one enum means renumbering
  // the other.
  enum : uint32_t {
    firstU = 1u << 0,
    secondU = 1u << 1,
    firstV = 1u << 2,
    secondV = 1u << 3,
    mixed = 1u << 4,
    pointValid = 1u << 5,
    normalValid = 1u << 6,
  };
  // Derivative slots, in the order the record stores them.
  enum Derivative { duIndex = 0, duuIndex = 1, dvIndex = 2, dvvIndex = 3, duvIndex = 4 };

  ZuGePoint2d params;
  // Owned; null when no transformation has been applied.
  ZuGeMatrix3d* matrix = nullptr;
  ZuGeEvaluatorDataSurface* evalData = nullptr;
  ZuGePoint3d point;
  ZuGeVector3d derivatives[5];
  ZuGeVector3d normal;
  // A stored value may be read only while its bit is set here.
  uint32_t valid = 0;

  void setPoint(const ZuGePoint3d& p) noexcept {
    point = p;
    mark(pointValid);
  }
  // The slot number doubles as the bit number: duvIndex 4 marks 1 << 4, which is mixed.
  void setDerivative(Derivative which, const ZuGeVector3d& v) noexcept {
    derivatives[which] = v;
    mark(1u << which);
  }
  void setNormal(const ZuGeVector3d& n) noexcept {
    normal = n;
    mark(normalValid);
  }
  // For new parameters on the same surface: evalData stays allocated, with its own bits cleared.
  void clearValid() noexcept {
    valid = 0;
    if (evalData != nullptr) evalData->valid = 0;
  }
  // For a changed surface or matrix, where the evaluator's data no longer applies. Calling it
  // again is harmless, since the pointer is nulled.
  void releaseEvalData() noexcept {
    delete evalData;
    evalData = nullptr;
    valid = 0;
  }
  // Drops the cached values as well, because they were computed under the matrix being released.
  void releaseMatrix() noexcept {
    if (matrix != nullptr) qvRelease(matrix, sizeof(ZuGeMatrix3d));
    matrix = nullptr;
    releaseEvalData();
  }

 private:
  void mark(uint32_t bit) noexcept {
    valid |= bit;
    // The highest bit in use is 6, so narrowing to 16 bits loses nothing.
    if (evalData != nullptr) evalData->valid = static_cast<uint16_t>(evalData->valid | bit);
  }
};

// Concrete surfaces must supply the evaluation, the envelopes and the boundary lines; the other
// queries have bodies built on those and on getClosestPointTo.
class ZuGeImpSurface : public ZuGeImpEntity3d {
 public:
  static constexpr uint16_t normalReversedFlag = 1;

  explicit ZuGeImpSurface(bool normalReversed = false) noexcept
      : surfaceFlags_(normalReversed ? normalReversedFlag : 0) {
    setStoredKind(geKindSurface);
  }
  // Takes over only the normal bit; all other flag bits start at zero.
  ZuGeImpSurface(const ZuGeImpSurface& other) noexcept
      : ZuGeImpEntity3d(other), surfaceFlags_(other.surfaceFlags_ & normalReversedFlag) {}
  ZuGeImpSurface& operator=(const ZuGeImpSurface& other) noexcept {
    ZuGeImpEntity3d::operator=(other);
    // Replaces the normal bit and keeps the target's other bits: target 6 and source 1 give 7.
    surfaceFlags_ =
        static_cast<uint16_t>((surfaceFlags_ & ~normalReversedFlag) | (other.surfaceFlags_ & normalReversedFlag));
    return *this;
  }

  bool isKindOf(int kindCode, bool handleKind = false) const override;
  bool isEqualTo(const ZuGeImpEntity3d& other, const ZuGeTol& tol) const override;
  using ZuGeImpEntity3d::isOn;
  bool isOn(const ZuGePoint3d& point, const ZuGeTol& tol) const override;

  virtual ZuGePoint2d paramOf(const ZuGePoint3d& point, const ZuGeTol& tol) const;
  virtual bool isOn(const ZuGePoint3d& point, ZuGePoint2d& params, const ZuGeTol& tol) const;
  // The caller takes ownership of the lines and deletes them. Slots without a line are to stay
  // null.
  virtual bool getBoundaryLines(ZuGeImpLinearEnt3d*& line1, ZuGeImpLinearEnt3d*& line2, ZuGeImpLinearEnt3d*& line3,
                                ZuGeImpLinearEnt3d*& line4) const = 0;
  virtual ZuGePoint3d boundaryClosestPointTo(const ZuGePoint3d& point, const ZuGeTol& tol) const;
  virtual ZuGePoint3d boundaryClosestPointTo(const ZuGeImpCurve3d& curve, ZuGePoint3d& pointOnCurve,
                                             const ZuGeTol& tol) const;
  virtual ZuGePoint3d closestPointTo(const ZuGeImpSurface& other, ZuGePoint3d& pointOnOther, const ZuGeTol& tol) const;
  virtual ZuGePoint3d closestPointTo(const ZuGeImpCurve3d& curve, ZuGePoint3d& pointOnCurve, const ZuGeTol& tol) const;
  virtual ZuGePoint3d closestPointTo(const ZuGePoint3d& point, const ZuGeTol& tol) const;
  virtual void getClosestPointTo(const ZuGeImpSurface& other, ZuGeImpPointOnSurface& onThis,
                                 ZuGeImpPointOnSurface& onOther, const ZuGeTol& tol) const;
  virtual void getClosestPointTo(const ZuGeImpCurve3d& curve, ZuGeImpPointOnCurve3d& onCurve,
                                 ZuGeImpPointOnSurface& onThis, const ZuGeTol& tol) const;
  virtual void getClosestPointTo(const ZuGePoint3d& point, ZuGeImpPointOnSurface& onThis, const ZuGeTol& tol) const;
  virtual double distanceTo(const ZuGeImpSurface& other, const ZuGeTol& tol) const;
  virtual double distanceTo(const ZuGeImpCurve3d& curve, const ZuGeTol& tol) const;
  virtual double distanceTo(const ZuGePoint3d& point, const ZuGeTol& tol) const;
  virtual bool isNormalReversed() const;
  virtual ZuGeImpSurface& reverseNormal();
  virtual void getEnvelope(ZuGeInterval& u, ZuGeInterval& v) const = 0;
  virtual void getNaturalEnvelope(ZuGeInterval& u, ZuGeInterval& v) const = 0;
  virtual void setEnvelope(const ZuGeInterval& u, const ZuGeInterval& v) = 0;
  virtual bool surfacePredicateA() const = 0;
  virtual bool surfacePredicateB() const = 0;
  virtual ZuGePoint3d evalPoint(const ZuGePoint2d& params) const = 0;
  // ZuGeImpPointOnSurface::point calls this with order 0 and then reads record.point, so even that
  // order has to store the point through setPoint.
  virtual void evaluate(int order, ZuGeSurfaceEvalRecord& record, bool withFirstDerivatives) const = 0;
  virtual void normalAt(ZuGeSurfaceEvalRecord& record) const = 0;

  // (u, v) clamped to the envelope evaluates to the same point under `tol`.
  bool isWithinEnvelope(const ZuGePoint2d& params, const ZuGeTol& tol) const;
  uint16_t surfaceFlags() const noexcept { return surfaceFlags_; }

 protected:
  // Sends no notice; reverseNormal adds the broadcast.
  void flipNormalReversed() noexcept { surfaceFlags_ ^= normalReversedFlag; }

 private:
  uint16_t surfaceFlags_ = 0;
};

// Does not own its surface. The association between them delivers the notices that keep the
// pointer and the cached record in step with it.
class ZuGeImpPointOnSurface : public ZuGeImpPointEnt3d {
 public:
  ZuGeImpPointOnSurface() noexcept { setStoredKind(geKindPointOnSurface); }
  ZuGeImpPointOnSurface(const ZuGeImpPointOnSurface& other) noexcept;
  // A member-wise assignment would share the record's owned pointers and bypass the association.
  ZuGeImpPointOnSurface& operator=(const ZuGeImpPointOnSurface&) = delete;
  ~ZuGeImpPointOnSurface() override;

  bool isKindOf(int kindCode, bool handleKind = false) const override;
  int kind(bool handleKind = false) const override;
  ZuGeImpObject* copy(const void* owner) const override;
  ZuGeImpObject* clone() const override;
  void notifyModified(GeometryAssociationLink* link) override;
  void notifyDeleted(GeometryAssociationLink* link) override;
  bool isEqualTo(const ZuGeImpEntity3d& other, const ZuGeTol& tol) const override;
  ZuGeImpEntity3d& transformBy(const ZuGeMatrix3d& matrix) override;
  ZuGePoint3d point() const override;

  ZuGeImpPointOnSurface& setSurface(const ZuGeImpSurface* surface) noexcept;
  const ZuGeImpSurface* surface() const noexcept { return surface_; }
  ZuGePoint2d parameters() const noexcept { return record_.params; }
  ZuGeImpPointOnSurface& setParameters(const ZuGePoint2d& uv) noexcept;
  ZuGeImpPointOnSurface& setParametersAndPoint(const ZuGePoint2d& uv, const ZuGePoint3d& point) noexcept;
  ZuGeImpPointOnSurface& setFromSurface(const ZuGeImpSurface* surface, const ZuGePoint2d& uv,
                                        const ZuGePoint3d& point) noexcept;
  // Values in it may be out of date; check the valid bits before reading one.
  const ZuGeSurfaceEvalRecord& record() const noexcept { return record_; }

 private:
  // Non-null only while the association exists, so it is to be changed through setSurface.
  const ZuGeImpSurface* surface_ = nullptr;
  // Mutable because the const point() fills it on demand.
  mutable ZuGeSurfaceEvalRecord record_;
};
