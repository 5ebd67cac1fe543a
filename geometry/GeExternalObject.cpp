/*
 * Gives an entity a cached external twin through four optional library functions. The first
 * request creates the twin, wraps it in an object and ties that object to the entity by an
 * Entity_ExternalObj association; later requests find the link and return the stored pointer. A
 * change notice from the entity makes the wrapper delete itself, which also hands the twin to the
 * matching delete function. Because the loader here returns null, the create functions give null
 * and the delete functions do nothing.
 */
#include "geometry/GeExternalObject.h"

#include <atomic>

namespace {

using CreateCurve = void* (*)(const void* entity, void* unused);
using DeleteFunction = void (*)(void*);
using CreateSurface = void* (*)(const void* entity);

std::atomic<void*> createCurveSlot{nullptr};
std::atomic<void*> deleteCurveSlot{nullptr};
std::atomic<void*> createSurfaceSlot{nullptr};
std::atomic<void*> deleteSurfaceSlot{nullptr};

// A failed lookup is not cached, so the next call asks the loader again. The release store pairs
// with the acquire load; threads that race here may each look the name up.
void* resolve(std::atomic<void*>& slot, const char* name) noexcept {
  void* function = slot.load(std::memory_order_acquire);
  if (function == nullptr) {
    function = loadExternalGeometryFunction(name);
    if (function != nullptr) slot.store(function, std::memory_order_release);
  }
  return function;
}

constexpr const char* kCreateCurve = "?ZuGeCreateExternalCurve@@YAPEAXAEBVZuGeEntity3d@@PEAX@Z";
constexpr const char* kDeleteCurve = "?ZuGeDeleteExternalCurve@@YAXPAX@Z";
constexpr const char* kCreateSurface = "?ZuGeCreateExternalSurface@@YAPEAXAEBVZuGeImpEntity3d@@@Z";
constexpr const char* kDeleteSurface = "?ZuGeDeleteExternalSurface@@YAXPAX@Z";

}  // namespace

void* loadExternalGeometryFunction(const char*) noexcept { return nullptr; }

void* externalCreateCurve(const ZuGeImpEntity3d& curve) noexcept {
  void* function = resolve(createCurveSlot, kCreateCurve);
  return function != nullptr ? reinterpret_cast<CreateCurve>(function)(&curve, nullptr) : nullptr;
}
void externalDeleteCurve(void* external) noexcept {
  void* function = resolve(deleteCurveSlot, kDeleteCurve);
  if (function != nullptr) reinterpret_cast<DeleteFunction>(function)(external);
}
void* externalCreateSurface(const ZuGeImpEntity3d& surface) noexcept {
  void* function = resolve(createSurfaceSlot, kCreateSurface);
  return function != nullptr ? reinterpret_cast<CreateSurface>(function)(&surface) : nullptr;
}
void externalDeleteSurface(void* external) noexcept {
  void* function = resolve(deleteSurfaceSlot, kDeleteSurface);
  if (function != nullptr) reinterpret_cast<DeleteFunction>(function)(external);
}

ZuGeImpExternalObject::~ZuGeImpExternalObject() {
  // The kind recorded at creation picks the delete function; whatever is not a surface goes to the
  // curve one.
  if (externalKind_ == geKindSurface) externalDeleteSurface(external_);
  else externalDeleteCurve(external_);
}

bool ZuGeImpExternalObject::isKindOf(int kindCode, bool handleKind) const {
  if (kindCode == geKindExternalObject) return true;
  if (handleKind && kindCode == kind(true)) return true;
  return ZuGeImpObject::isKindOf(kindCode, handleKind);
}

int ZuGeImpExternalObject::kind(bool) const { return geKindExternalObject; }

ZuGeImpObject* ZuGeImpExternalObject::copy(const void* owner) const {
  return newGeometryObject<ZuGeImpExternalObject>(owner, nullptr, externalKind_);
}

ZuGeImpObject* ZuGeImpExternalObject::clone() const {
  return cloneGeometryObject<ZuGeImpExternalObject>(nullptr, externalKind_);
}

// Deleting itself in the middle of the entity's broadcast works because the destructor unlinks the
// object, which blanks its entry in the array being walked. The caller must not touch the object
// afterwards.
void ZuGeImpExternalObject::notifyModified(GeometryAssociationLink*) { delete this; }
// Nothing to do when the entity dies: its destructor unlinks this object and, finding it marked
// pending, deletes it.
void ZuGeImpExternalObject::notifyDeleted(GeometryAssociationLink*) {}
void ZuGeImpExternalObject::notifyTransformed(GeometryAssociationLink*, const ZuGeMatrix3d&) { delete this; }
void ZuGeImpExternalObject::notifyParameterChanged(GeometryAssociationLink*) { delete this; }

void* ZuGeImpEntity3d::createExternalEntity() const { return nullptr; }

void* ZuGeImpEntity3d::getExternalEntity() {
  if (GeometryAssociationLink* link = findAssociation(this, "Entity_ExternalObj")) {
    // The cast holds only while links of this name join an entity to a ZuGeImpExternalObject.
    const ZuGeImpObject* partner = link->partnerOf(this);
    return static_cast<const ZuGeImpExternalObject*>(partner)->external();
  }
  void* external = createExternalEntity();
  const uint16_t externalKind = isKindOf(geKindSurface, true) ? geKindSurface : geKindCurve;
  auto* object = newGeometryObject<ZuGeImpExternalObject>(this, external, externalKind);
  if (object == nullptr) return external;
  if (!linkAssociation(this, object, "Entity_ExternalObj")) {
    // Deleting the wrapper also gives up the twin, so the pointer must not be returned from here.
    delete object;
    return nullptr;
  }
  // The object is the second side of a link whose kind notifies the first, so this call does not
  // delete it but sets secondPending. That mark is what frees it when the entity goes.
  deleteIfUnreferenced(object);  // stays alive, pending on the link
  return external;
}
