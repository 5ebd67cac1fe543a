#pragma once
// The optional bridge to an external geometry library: an entity may carry an
// "external" twin made by that library, kept in a ZuGeImpExternalObject that
// lives until the entity changes or dies. No such library exists on this
// platform, so every twin is null; the bookkeeping still runs.
#include <cstdint>

#include "geometry/GeEntity3d.h"

class ZuGeImpExternalObject : public ZuGeImpObject {
 public:
  ZuGeImpExternalObject(void* external, uint16_t externalKind) noexcept
      : external_(external), externalKind_(externalKind) {}
  ~ZuGeImpExternalObject() override;

  bool isKindOf(int kindCode, bool handleKind = false) const override;
  int kind(bool handleKind = false) const override;
  // A copy or clone is a new object that holds no twin, so that no twin is
  // ever handed to the library's delete function twice.
  ZuGeImpObject* copy(const void* owner) const override;
  ZuGeImpObject* clone() const override;
  void notifyModified(GeometryAssociationLink* link) override;
  void notifyDeleted(GeometryAssociationLink* link) override;
  void notifyTransformed(GeometryAssociationLink* link, const ZuGeMatrix3d& matrix) override;
  void notifyParameterChanged(GeometryAssociationLink* link) override;

  void* external() const noexcept { return external_; }
  uint16_t externalKind() const noexcept { return externalKind_; }

 private:
  void* external_;
  uint16_t externalKind_;
};

// Resolves a function of the external library by its exported name; always
// null here (the library is absent), so no file is loaded and no name looked up.
void* loadExternalGeometryFunction(const char* name) noexcept;

// The four operations of the library; each resolves its function while its
// cached slot is null and answers null / does nothing when it cannot.
void* externalCreateCurve(const ZuGeImpEntity3d& curve) noexcept;
void externalDeleteCurve(void* external) noexcept;
void* externalCreateSurface(const ZuGeImpEntity3d& surface) noexcept;
void externalDeleteSurface(void* external) noexcept;
