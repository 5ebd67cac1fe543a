#pragma once
// Implementation base of every geometric entity, the entity kind codes, and the
// public handles that own or borrow an implementation object.
#include <cstdint>

#include "geometry/GeImpObject.h"

// Kind codes answered by `isKindOf` and `kind`, and used by the association registry.
enum GeometryEntityKind : int {
  geKindEntity2d = 0,
  geKindEntity = 1,
  geKindPointEnt2d = 2,
  geKindPointEnt = 3,
  geKindPosition2d = 4,
  geKindPosition = 5,
  geKindPointOnCurve = 7,
  geKindPointOnSurface = 8,
  geKindBoundedPlane = 9,
  geKindCircArc = 11,
  geKindCurve2d = 14,
  geKindCurve = 15,
  geKindEllipArc = 17,
  geKindLine2d = 18,
  geKindLine = 19,
  geKindLinearEnt2d = 20,
  geKindLinearEnt = 21,
  geKindLineSeg2d = 22,
  geKindLineSeg = 23,
  geKindPlanarEnt = 24,
  geKindPlane = 25,
  geKindRay2d = 26,
  geKindRay = 27,
  geKindSurface = 28,
  geKindSpline2d = 33,
  geKindSpline = 39,
  geKindPolyline = 40,
  geKindAugPolyline = 41,
  geKindCompositeCurve2d = 46,
  geKindCompositeCurve = 47,
  geKindExactOffsetSurface = 51,
  geKindCurveCurveInt = 60,
  geKindBoundBlock2d = 61,
  geKindBoundBlock = 62,
  geKindOffsetCurve2d = 63,
  geKindOffsetCurve = 64,
  geKindObject = 67,
  geKindCurveSampleData = 72,
  geKindIntervalBoundBlock = 75,
  geKindExternalObject = 77,
  geKindCurveSurfaceInt = 78,
  geKindSurfaceSurfaceInt = 79,
};

// Ownership marker of a handle.
inline constexpr int32_t geHandleOwns = 37;
inline constexpr int32_t geHandleBorrows = -37;

class ZuGeEntity3d;
class ZuGeImpPlanarEnt;

class ZuGeImpEntity3d : public ZuGeImpObject {
 public:
  ZuGeImpEntity3d() noexcept = default;
  // Links, owner and ownsHandle are never copied.
  ZuGeImpEntity3d(const ZuGeImpEntity3d& other) noexcept : ZuGeImpObject(), kind_(other.kind_) {}
  ZuGeImpEntity3d& operator=(const ZuGeImpEntity3d& other) noexcept {
    kind_ = other.kind_;
    return *this;
  }
  ~ZuGeImpEntity3d() override;

  bool isKindOf(int kindCode, bool handleKind = false) const override;

  virtual bool isEqualTo(const ZuGeImpEntity3d& other, const ZuGeTol& tol) const = 0;
  virtual ZuGeImpEntity3d& transformBy(const ZuGeMatrix3d& matrix) = 0;
  virtual ZuGeImpEntity3d& translateBy(const ZuGeVector3d& vector);
  virtual ZuGeImpEntity3d& rotateBy(double angle, const ZuGeVector3d& axis, const ZuGePoint3d& centre);
  virtual ZuGeImpEntity3d& mirror(const ZuGeImpPlanarEnt& plane);
  virtual ZuGeImpEntity3d& scaleBy(double factor, const ZuGePoint3d& centre);
  virtual bool isOn(const ZuGePoint3d& point, const ZuGeTol& tol) const = 0;
  virtual void* createExternalEntity() const;
  virtual void* getExternalEntity();

  void bindToHandle(void* handle, int kindCode) noexcept {
    owner_ = handle;
    kind_ = static_cast<int16_t>(kindCode);
  }
  void bindTo2dHandle(void* handle, int kindCode) noexcept {
    owner_ = handle;
    kind_ = static_cast<int16_t>(kindCode < 0 ? kindCode : -kindCode);
  }
  int storedKind() const noexcept { return kind_; }
  void setStoredKind(int kindCode) noexcept { kind_ = static_cast<int16_t>(kindCode); }
  bool is2d() const noexcept { return kind_ < 0; }
  void* owner() const noexcept { return owner_; }
  bool ownsHandle() const noexcept { return ownsHandle_ != 0; }
  // The handle bound to this object; with `create`, a borrowing handle made
  // (and later deleted) by this object when none is bound. An entity bound to
  // a 2-D handle answers null.
  ZuGeEntity3d* getOwnerHandle(bool create);

 protected:
  // |stored kind|, the handle kind most classes answer for kind(true).
  int handleKindCode() const noexcept { return kind_ < 0 ? -kind_ : kind_; }

 private:
  void* owner_ = nullptr;
  int16_t kind_ = geKindEntity;
  uint8_t ownsHandle_ = 0;
};

// The 2-D handle form: not polymorphic, bound with the negative kind.
struct ZuGeEntity2dHandle {
  ZuGeImpEntity3d* imp = nullptr;
  int32_t marker = geHandleOwns;
};

class ZuGeEntity3d : public QvHookAllocated {
 public:
  ZuGeEntity3d() noexcept = default;
  // Borrows `imp` and binds it to this handle with its handle kind.
  explicit ZuGeEntity3d(ZuGeImpEntity3d& imp) noexcept;
  ZuGeEntity3d(const ZuGeEntity3d& other) noexcept;
  ZuGeEntity3d& operator=(const ZuGeEntity3d& other) noexcept;
  virtual ~ZuGeEntity3d();
  virtual int reservedQuery() const { return 0; }

  ZuGeImpEntity3d* imp() const noexcept { return imp_; }
  int32_t marker() const noexcept { return marker_; }
  bool isNull() const noexcept { return imp_ == nullptr; }

  // Entity operations through the implementation; a null handle answers false / does nothing.
  bool isKindOf(int kindCode) const noexcept { return imp_ != nullptr && imp_->isKindOf(kindCode, true); }
  int type() const noexcept { return imp_ != nullptr ? imp_->kind(true) : -1; }
  bool isEqualTo(const ZuGeEntity3d& other, const ZuGeTol& tol = GeometryTolerance) const;
  bool isOn(const ZuGePoint3d& point, const ZuGeTol& tol = GeometryTolerance) const;
  ZuGeEntity3d& transformBy(const ZuGeMatrix3d& matrix);
  ZuGeEntity3d& translateBy(const ZuGeVector3d& vector);

 protected:
  // Takes ownership of a freshly made implementation and binds it with `kindCode`.
  void adopt(ZuGeImpEntity3d* imp, int kindCode) noexcept;
  // Releases an owned implementation.
  void release() noexcept;

  ZuGeImpEntity3d* imp_ = nullptr;
  int32_t marker_ = geHandleOwns;
};

class ZuGeSurface : public ZuGeEntity3d {
 public:
  ZuGeSurface() noexcept = default;
  ZuGeSurface(const ZuGeSurface& other) noexcept = default;
  ZuGeSurface& operator=(const ZuGeSurface& other) noexcept = default;
  ~ZuGeSurface() override;
  int reservedQuery() const override { return 0; }
};
