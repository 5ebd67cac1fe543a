/*
 * Binds public handles to the implementation objects behind them and forwards handle operations to
 * those objects. The sign of a handle's marker decides who frees what: a positive marker makes the
 * handle delete its implementation, a negative one leaves it alone, and an implementation may in
 * turn own a handle it made for itself. Copying a handle copies the implementation and binds the
 * copy back to the new handle. Translation, rotation, mirroring and scaling each build a matrix
 * and end in the virtual transformBy.
 */
#include "geometry/GeEntity3d.h"

#include "geometry/GePlane.h"

ZuGeImpEntity3d::~ZuGeImpEntity3d() {
  if (ownsHandle_ != 0 && owner_ != nullptr) {
    // The handle was made by getOwnerHandle: a borrowing ZuGeEntity3d.
    auto* handle = static_cast<ZuGeEntity3d*>(owner_);
    owner_ = nullptr;
    ownsHandle_ = 0;
    delete handle;  // a borrower never deletes its implementation
  }
}

bool ZuGeImpEntity3d::isKindOf(int kindCode, bool handleKind) const {
  // A stored kind of -19 answers to codes 0 and 67 when asked as a handle, but to 1 and 67
  // otherwise.
  const int own = (handleKind && kind_ < 0) ? geKindEntity2d : geKindEntity;
  return kindCode == own || kindCode == geKindObject;
}

ZuGeImpEntity3d& ZuGeImpEntity3d::translateBy(const ZuGeVector3d& vector) {
  ZuGeMatrix3d m;
  m.setToTranslation(vector);
  return transformBy(m);
}

ZuGeImpEntity3d& ZuGeImpEntity3d::rotateBy(double angle, const ZuGeVector3d& axis, const ZuGePoint3d& centre) {
  ZuGeMatrix3d m;
  m.setToRotation(angle, axis, centre);
  return transformBy(m);
}

ZuGeImpEntity3d& ZuGeImpEntity3d::mirror(const ZuGeImpPlanarEnt& plane) {
  const ZuGePlane temporary(plane.pointOnPlane(), plane.normal());
  // With no implementation behind the temporary plane there is nothing to mirror in, so the entity
  // stays unchanged.
  if (temporary.isNull()) return *this;
  ZuGeMatrix3d m;
  m.setToMirroring(temporary);
  return transformBy(m);
}

ZuGeImpEntity3d& ZuGeImpEntity3d::scaleBy(double factor, const ZuGePoint3d& centre) {
  ZuGeMatrix3d m;
  m.setToScaling(factor, centre);
  return transformBy(m);
}

ZuGeEntity3d* ZuGeImpEntity3d::getOwnerHandle(bool create) {
  // A 2-D handle is no ZuGeEntity3d: it is never handed out as one.
  if (owner_ != nullptr && kind_ < 0 && ownsHandle_ == 0) return nullptr;
  if (owner_ != nullptr) return static_cast<ZuGeEntity3d*>(owner_);
  if (!create) return nullptr;
  void* memory = allocateGeometryObject(sizeof(ZuGeEntity3d), 0, this);
  if (memory == nullptr) return nullptr;
  // The constructor binds the handle to this object and so sets owner_; only the ownership is left
  // to record.
  auto* handle = ::new (memory) ZuGeEntity3d(*this);
  ownsHandle_ = 1;
  return handle;
}

ZuGeEntity3d::ZuGeEntity3d(ZuGeImpEntity3d& imp) noexcept : imp_(&imp), marker_(geHandleBorrows) {
  imp.bindToHandle(this, imp.kind(true));
}

ZuGeEntity3d::ZuGeEntity3d(const ZuGeEntity3d& other) noexcept {
  // A handle whose allocation failed copies to another null handle.
  if (other.imp_ == nullptr) return;
  // A copy of a borrowing handle still owns its implementation, since marker_ keeps its default.
  auto* copy = static_cast<ZuGeImpEntity3d*>(other.imp_->copy(this));
  if (copy == nullptr) return;
  copy->bindToHandle(this, other.imp_->storedKind());
  imp_ = copy;
}

ZuGeEntity3d& ZuGeEntity3d::operator=(const ZuGeEntity3d& other) noexcept {
  // Only an owning handle skips self-assignment; a borrowing one goes on and ends with an owned
  // copy of what it borrowed.
  if (&other == this && marker_ > 0) return *this;
  ZuGeImpEntity3d* copy = nullptr;
  int kindCode = 0;
  if (other.imp_ != nullptr) {
    // Copied before release, because other may borrow the very implementation this handle is about
    // to delete. If copying fails, this handle ends up null.
    copy = static_cast<ZuGeImpEntity3d*>(other.imp_->copy(this));
    kindCode = other.imp_->storedKind();
  }
  release();
  imp_ = copy;
  marker_ = geHandleOwns;
  if (copy != nullptr) copy->bindToHandle(this, kindCode);
  return *this;
}

ZuGeEntity3d::~ZuGeEntity3d() {
  if (marker_ > 0) {
    delete imp_;
    imp_ = nullptr;
    marker_ = 0;
  }
}

// Whatever imp_ held before is overwritten without being freed, so a handle that owns something
// must release it first.
void ZuGeEntity3d::adopt(ZuGeImpEntity3d* imp, int kindCode) noexcept {
  imp_ = imp;
  marker_ = geHandleOwns;
  if (imp != nullptr) imp->bindToHandle(this, kindCode);
}

void ZuGeEntity3d::release() noexcept {
  if (marker_ > 0) delete imp_;
  imp_ = nullptr;
}

bool ZuGeEntity3d::isEqualTo(const ZuGeEntity3d& other, const ZuGeTol& tol) const {
  // Two null handles are equal; a null and a non-null one are not.
  if (imp_ == nullptr || other.imp_ == nullptr) return imp_ == other.imp_;
  return imp_->isEqualTo(*other.imp_, tol);
}

bool ZuGeEntity3d::isOn(const ZuGePoint3d& point, const ZuGeTol& tol) const {
  return imp_ != nullptr && imp_->isOn(point, tol);
}

ZuGeEntity3d& ZuGeEntity3d::transformBy(const ZuGeMatrix3d& matrix) {
  if (imp_ != nullptr) imp_->transformBy(matrix);
  return *this;
}

ZuGeEntity3d& ZuGeEntity3d::translateBy(const ZuGeVector3d& vector) {
  if (imp_ != nullptr) imp_->translateBy(vector);
  return *this;
}

ZuGeSurface::~ZuGeSurface() = default;
