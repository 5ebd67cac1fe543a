#pragma once
// Root of the kernel's implementation objects and the named associations that
// tie two of them together. A link tells one side when the other changes, is
// transformed, changes its parameter range or is destroyed, and lets an object
// whose deletion was requested live on until the partner it waits for goes.
#include <cstdint>
#include <mutex>
#include <new>
#include <utility>

#include "geometry/GeometryArray.h"
#include "geometry/GeometryTypes.h"

class ZuGeImpObject;
struct GeometryAssociationLink;

// Descriptor of a named association. The kinds and counts are carried along;
// linking does not check them.
struct GeometryAssociationKind {
  const char* name;
  uint32_t firstKind;
  uint32_t secondKind;
  int32_t minFirstPerSecond;
  int32_t maxFirstPerSecond;
  int32_t minSecondPerFirst;
  int32_t maxSecondPerFirst;
  const GeometryAssociationKind* next;
  uint8_t notifyFirst;   // the first is told when the second changes
  uint8_t notifySecond;  // the second is told when the first changes
};

struct GeometryAssociationLink {
  static constexpr uint16_t firstPending = 1;
  static constexpr uint16_t secondPending = 2;

  ZuGeImpObject* first;
  ZuGeImpObject* second;
  GeometryAssociationLink* prevInFirst;
  GeometryAssociationLink* nextInFirst;
  GeometryAssociationLink* prevInSecond;
  GeometryAssociationLink* nextInSecond;
  const GeometryAssociationKind* kind;
  uint16_t flags;

  // The object on the other side (for a link of an object with itself, the first).
  ZuGeImpObject* partnerOf(const ZuGeImpObject* object) const noexcept { return first == object ? second : first; }
};

struct GeometryAssociationList {
  GeometryArray<GeometryAssociationLink*>* notifying;
  GeometryAssociationLink* first;
};

// The registry: a constant list, front first, searched by exact name.
const GeometryAssociationKind* geometryAssociationRegistry() noexcept;
const GeometryAssociationKind* findAssociationKind(const char* name) noexcept;

class ZuGeImpObject : public QvHookAllocated {
 public:
  ZuGeImpObject() noexcept = default;
  // Links and the lock are never copied.
  ZuGeImpObject(const ZuGeImpObject&) noexcept {}
  ZuGeImpObject& operator=(const ZuGeImpObject&) noexcept { return *this; }
  virtual ~ZuGeImpObject();

  virtual bool isKindOf(int kindCode, bool handleKind = false) const;
  virtual int kind(bool handleKind = false) const = 0;
  virtual ZuGeImpObject* copy(const void* owner) const = 0;
  virtual ZuGeImpObject* clone() const = 0;
  virtual void notifyModified(GeometryAssociationLink* link);
  virtual void notifyDeleted(GeometryAssociationLink* link);
  virtual void notifyTransformed(GeometryAssociationLink* link, const ZuGeMatrix3d& matrix);
  virtual void notifyParameterChanged(GeometryAssociationLink* link);

  GeometryAssociationList* associationList() const noexcept { return associations_; }
  // True from the start of the destructor: such an object is never collected
  // for deletion again.
  bool isBeingDestroyed() const noexcept { return destroying_ != 0; }

 private:
  friend bool linkAssociation(ZuGeImpObject*, ZuGeImpObject*, const char*) noexcept;
  friend bool removeAssociation(ZuGeImpObject*, ZuGeImpObject*, const char*) noexcept;
  friend void unlinkAssociation(ZuGeImpObject*, GeometryAssociationLink*, GeometryArray<ZuGeImpObject*>&, bool,
                                ZuGeImpObject**) noexcept;

  GeometryAssociationList* associations_ = nullptr;
  std::mutex mutex_;
  uint8_t destroying_ = 0;
};

// Makes a kernel object through allocateGeometryObject with `owner`; null (and
// no constructor run) when the allocation fails.
template <class T, class... Args>
T* newGeometryObject(const void* owner, Args&&... args) noexcept {
  void* memory = allocateGeometryObject(sizeof(T), 0, owner);
  if (memory == nullptr) return nullptr;
  return ::new (memory) T(std::forward<Args>(args)...);
}
// Plain-operator-new counterpart, for `clone`.
template <class T, class... Args>
T* cloneGeometryObject(Args&&... args) noexcept {
  return new T(std::forward<Args>(args)...);
}

bool linkAssociation(ZuGeImpObject* first, ZuGeImpObject* second, const char* name) noexcept;
GeometryAssociationLink* findAssociation(const ZuGeImpObject* object, const char* name) noexcept;
GeometryAssociationLink* nextAssociation(const ZuGeImpObject* object, const GeometryAssociationLink* link,
                                         const char* name) noexcept;
GeometryAssociationLink* nextLink(const ZuGeImpObject* object, const GeometryAssociationLink* link) noexcept;
// Partners to delete go into `toDelete`; one that cannot be collected there
// (no memory) goes into `overflow` (two slots) when given, else is deleted as
// soon as the link is released.
void unlinkAssociation(ZuGeImpObject* object, GeometryAssociationLink* link, GeometryArray<ZuGeImpObject*>& toDelete,
                       bool destroying, ZuGeImpObject** overflow = nullptr) noexcept;
bool removeAssociation(ZuGeImpObject* first, ZuGeImpObject* second, const char* name) noexcept;
bool deleteIfUnreferenced(ZuGeImpObject* object) noexcept;
bool canDeleteNow(ZuGeImpObject* object) noexcept;

void broadcastModified(ZuGeImpObject* object) noexcept;
void broadcastDeleted(ZuGeImpObject* object) noexcept;
void broadcastTransformed(ZuGeImpObject* object, const ZuGeMatrix3d& matrix) noexcept;
void broadcastParameterChanged(ZuGeImpObject* object) noexcept;

// True when the link's kind has exactly this name.
bool isAssociationNamed(const GeometryAssociationLink* link, const char* name) noexcept;
