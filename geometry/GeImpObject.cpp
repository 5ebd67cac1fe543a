/*
 * Maintains named links between geometry objects, tells linked partners about changes, and delays
 * deletion while a partner still depends on an object. Each link stands in two doubly linked lists
 * at once, one for each of its objects, and its kind from a constant table says which side is
 * notified. An object that may not go yet is marked pending on a link; removing that link asks
 * again and collects the object for deletion. The destructor ties this together: it broadcasts the
 * deletion, removes the links one by one, then deletes the collected partners.
 */
#include "geometry/GeImpObject.h"

#include <cstring>

namespace {

// The thirteen rows, each pointing at the row added before it; the last row
// added is the front of the list.
extern const GeometryAssociationKind kRows[13];
// Row i leads back to row i - 1 and row 0 ends the chain, so a walk from row 12 visits 12, 11 and
// so on down to 0.
constexpr const GeometryAssociationKind* previousRow(int i) { return i == 0 ? nullptr : &kRows[i - 1]; }
constexpr GeometryAssociationKind row(int i, const char* name, uint32_t firstKind, uint32_t secondKind, int32_t a,
                                      int32_t b, int32_t c, int32_t d, uint8_t notifyFirst, uint8_t notifySecond) {
  return {name, firstKind, secondKind, a, b, c, d, previousRow(i), notifyFirst, notifySecond};
}
// The last two numbers say which side hears about the other. With 1, 0 in row 0 the first side is
// told of changes to the second but not the reverse; with 1, 1 in row 10 both sides are told.
constexpr GeometryAssociationKind kRows[13] = {
    row(0, "PointOnCurve3d_Curve3d", 7, 15, 0, -1, 1, 1, 1, 0),
    row(1, "PointOnSurface_Surface", 8, 28, 0, -1, 1, 1, 1, 0),
    row(2, "ExactOffsetCurve_Curve", 15, 15, 0, -1, 0, -1, 1, 0),
    row(3, "ExactOffsetSurface_Surface", 51, 28, 0, -1, 1, 1, 1, 0),
    row(4, "CompositeCurve_Curve3d", 47, 15, 0, -1, 1, -1, 1, 0),
    row(5, "CurveCurveInt3d_Curve3d", 60, 15, 0, -1, 2, 2, 1, 0),
    row(6, "Curve_SamplePoints", 15, 41, 0, 1, 0, -1, 1, 1),
    row(7, "Curve_IntervalBoundBlock", 15, 75, 0, 1, 0, -1, 1, 1),
    row(8, "Curve_SampleData", 15, 72, 0, 1, 0, -1, 1, 1),
    row(9, "CompositeCurve_InvalidArc", 47, 17, 0, -1, 0, -1, 1, 0),
    row(10, "Entity_ExternalObj", 1, 77, 0, 1, 0, 1, 1, 1),
    row(11, "CurveSurfaceInt_Entity3d", 78, 1, 0, -1, 2, 2, 1, 0),
    row(12, "SurfaceSurfaceInt_Surface", 79, 28, 0, -1, 2, 2, 1, 0),
};

bool isFirstSide(const GeometryAssociationLink* link, const ZuGeImpObject* object) noexcept {
  return link->first == object;
}
GeometryAssociationLink* nextOnSide(const GeometryAssociationLink* link, const ZuGeImpObject* object) noexcept {
  return isFirstSide(link, object) ? link->nextInFirst : link->nextInSecond;
}
// Returned by reference so callers can relink neighbours in place. An object may be first in one
// link of its list and second in the next, so the side is worked out afresh for each link.
GeometryAssociationLink*& prevFieldOnSide(GeometryAssociationLink* link, const ZuGeImpObject* object) noexcept {
  return isFirstSide(link, object) ? link->prevInFirst : link->prevInSecond;
}
GeometryAssociationLink*& nextFieldOnSide(GeometryAssociationLink* link, const ZuGeImpObject* object) noexcept {
  return isFirstSide(link, object) ? link->nextInFirst : link->nextInSecond;
}

// Takes the link out of one object's list; releases the record when it empties.
void detach(GeometryAssociationList*& list, ZuGeImpObject* object, GeometryAssociationLink* link) noexcept {
  GeometryAssociationLink* prev = prevFieldOnSide(link, object);
  GeometryAssociationLink* next = nextFieldOnSide(link, object);
  if (prev != nullptr) nextFieldOnSide(prev, object) = next;
  else if (list != nullptr && list->first == link) list->first = next;
  if (next != nullptr) prevFieldOnSide(next, object) = prev;
  // The record goes with the last link, so a list pointer kept across an unlink has to be read
  // again from the object.
  if (list != nullptr && list->first == nullptr) {
    qvRelease(list, sizeof(GeometryAssociationList));
    list = nullptr;
  }
}

// Entries are blanked rather than removed, so the index of a running broadcast stays valid.
void clearNotifyingEntry(GeometryAssociationList* list, GeometryAssociationLink* link) noexcept {
  if (list == nullptr || list->notifying == nullptr) return;
  GeometryArray<GeometryAssociationLink*>& entries = *list->notifying;
  for (int i = 0; i < entries.length(); ++i)
    if (entries[i] == link) entries[i] = nullptr;
}

// Locks the two objects' mutexes, first then second, once for a self-link.
class PairLock {
 public:
  // One thread must not lock a std::mutex twice, so equal mutexes leave b_ null.
  PairLock(std::mutex& a, std::mutex& b) noexcept : a_(a), b_(&a == &b ? nullptr : &b) {
    a_.lock();
    if (b_ != nullptr) b_->lock();
  }
  ~PairLock() {
    if (b_ != nullptr) b_->unlock();
    a_.unlock();
  }

 private:
  std::mutex& a_;
  std::mutex* b_;
};

void deleteCollected(GeometryArray<ZuGeImpObject*>& toDelete) noexcept {
  for (int i = 0; i < toDelete.length(); ++i) {
    ZuGeImpObject* victim = toDelete[i];
    if (victim == nullptr || toDelete.find(victim) < i) continue;  // each object once
    delete victim;
  }
  toDelete.setLength(0);
}

enum class Broadcast { modified, deleted, transformed, parameterChanged };

void broadcast(ZuGeImpObject* object, Broadcast what, const ZuGeMatrix3d* matrix) noexcept {
  GeometryAssociationList* list = object->associationList();
  if (list == nullptr) return;
  // The links are gathered before anyone is told, because a notified partner may delete itself and
  // free its links, which would break a walk along the list.
  GeometryArray<GeometryAssociationLink*> entries(0, 10);
  for (GeometryAssociationLink* link = list->first; link != nullptr; link = nextOnSide(link, object)) {
    // When the curve of a row 0 link changes, it is the second side and notifyFirst is 1, so the
    // point on it is told. When the point changes, notifySecond is 0 and the link is left out.
    const bool asSecond = link->second == object && link->kind->notifyFirst != 0;
    const bool asFirst = link->first == object && link->kind->notifySecond != 0;
    if (asSecond || asFirst) entries.append(link);
  }
  if (entries.isEmpty()) return;
  // A callback may start another broadcast on the same object; the outer array is saved here and
  // put back at the end.
  GeometryArray<GeometryAssociationLink*>* outer = list->notifying;
  list->notifying = &entries;
  for (int i = 0; i < entries.length(); ++i) {
    GeometryAssociationLink* link = entries[i];
    // An earlier callback unlinked this one and its memory is already released.
    if (link == nullptr) continue;
    ZuGeImpObject* partner = link->partnerOf(object);
    switch (what) {
      case Broadcast::modified: partner->notifyModified(link); break;
      case Broadcast::deleted: partner->notifyDeleted(link); break;
      case Broadcast::transformed: partner->notifyTransformed(link, *matrix); break;
      case Broadcast::parameterChanged: partner->notifyParameterChanged(link); break;
    }
  }
  // Read afresh, since the callbacks may have removed the last link and with it the old list
  // record.
  list = object->associationList();
  if (list != nullptr) list->notifying = outer;
}

}  // namespace

// The index must follow the table: a row added behind row 12 is not found until this points at the
// new last row.
const GeometryAssociationKind* geometryAssociationRegistry() noexcept { return &kRows[12]; }

const GeometryAssociationKind* findAssociationKind(const char* name) noexcept {
  if (name == nullptr) return nullptr;
  for (const GeometryAssociationKind* k = geometryAssociationRegistry(); k != nullptr; k = k->next)
    if (std::strcmp(k->name, name) == 0) return k;
  return nullptr;
}

bool isAssociationNamed(const GeometryAssociationLink* link, const char* name) noexcept {
  return link != nullptr && name != nullptr && std::strcmp(link->kind->name, name) == 0;
}

// Derived destructors have already run at this point, so a partner's notifyDeleted can use this
// object only as a plain ZuGeImpObject.
ZuGeImpObject::~ZuGeImpObject() {
  // Set before anything else so that canDeleteNow refuses this object and no cascade deletes it a
  // second time.
  destroying_ = 1;
  // Partners are reached through the links, so they have to be told before the loop below takes
  // the links apart.
  broadcastDeleted(this);
  // Partners freed by this object's going are deleted after the walk, so a
  // cascade never frees a link the walk still has to visit.
  GeometryArray<ZuGeImpObject*> toDelete(0, 8);
  GeometryAssociationLink* link = associations_ != nullptr ? associations_->first : nullptr;
  while (link != nullptr) {
    // Restarted from the head: a partner deleted on the spot (when it could
    // not be collected) may have taken further links of this object with it.
    unlinkAssociation(this, link, toDelete, true);
    link = associations_ != nullptr ? associations_->first : nullptr;
  }
  if (associations_ != nullptr) {
    qvRelease(associations_, sizeof(GeometryAssociationList));
    associations_ = nullptr;
  }
  deleteCollected(toDelete);
}

bool ZuGeImpObject::isKindOf(int kindCode, bool) const { return kindCode == 67; }
void ZuGeImpObject::notifyModified(GeometryAssociationLink*) {}
void ZuGeImpObject::notifyDeleted(GeometryAssociationLink*) {}
// A class that overrides only notifyModified thereby reacts to transforms too; parameter changes
// have no such fallback.
void ZuGeImpObject::notifyTransformed(GeometryAssociationLink* link, const ZuGeMatrix3d&) { notifyModified(link); }
void ZuGeImpObject::notifyParameterChanged(GeometryAssociationLink*) {}

// Existing links are not looked for, so linking the same pair twice under one name gives two
// links. When the answer is false, neither object has changed.
bool linkAssociation(ZuGeImpObject* first, ZuGeImpObject* second, const char* name) noexcept {
  if (first == nullptr || second == nullptr) return false;
  PairLock lock(first->mutex_, second->mutex_);
  const GeometryAssociationKind* kind = findAssociationKind(name);
  if (kind == nullptr) return false;
  // Everything is allocated before anything is changed.
  auto* link = static_cast<GeometryAssociationLink*>(allocateGeometryObject(sizeof(GeometryAssociationLink), 0, first));
  if (link == nullptr) return false;
  GeometryAssociationList* firstList = first->associations_;
  GeometryAssociationList* secondList = second->associations_;
  bool madeFirst = false;
  if (firstList == nullptr) {
    firstList =
        static_cast<GeometryAssociationList*>(allocateGeometryObject(sizeof(GeometryAssociationList), 0, first));
    if (firstList == nullptr) {
      qvRelease(link, sizeof(GeometryAssociationLink));
      return false;
    }
    *firstList = {nullptr, nullptr};
    madeFirst = true;
  }
  // The lists are not stored in their objects yet, so a self-link has to reuse firstList;
  // otherwise one object would get two records.
  if (second == first) {
    secondList = firstList;
  } else if (secondList == nullptr) {
    secondList =
        static_cast<GeometryAssociationList*>(allocateGeometryObject(sizeof(GeometryAssociationList), 0, second));
    if (secondList == nullptr) {
      // A list that existed before this call holds live links and has to stay; only one made here
      // is given back.
      if (madeFirst) qvRelease(firstList, sizeof(GeometryAssociationList));
      qvRelease(link, sizeof(GeometryAssociationLink));
      return false;
    }
    *secondList = {nullptr, nullptr};
  }
  *link = {first, second, nullptr, nullptr, nullptr, nullptr, kind, 0};
  first->associations_ = firstList;
  second->associations_ = secondList;

  // New links go to the front, so findAssociation returns the newest link of a name.
  link->nextInFirst = firstList->first;
  if (firstList->first != nullptr) prevFieldOnSide(firstList->first, first) = link;
  firstList->first = link;
  // A link of an object with itself stands once in its list, on the first side.
  if (second != first) {
    link->nextInSecond = secondList->first;
    if (secondList->first != nullptr) prevFieldOnSide(secondList->first, second) = link;
    secondList->first = link;
  }
  return true;
}

GeometryAssociationLink* nextLink(const ZuGeImpObject* object, const GeometryAssociationLink* link) noexcept {
  if (object == nullptr || link == nullptr) return nullptr;
  return nextOnSide(link, object);
}

GeometryAssociationLink* findAssociation(const ZuGeImpObject* object, const char* name) noexcept {
  if (object == nullptr || object->associationList() == nullptr) return nullptr;
  for (GeometryAssociationLink* link = object->associationList()->first; link != nullptr;
       link = nextOnSide(link, object))
    if (isAssociationNamed(link, name)) return link;
  return nullptr;
}

GeometryAssociationLink* nextAssociation(const ZuGeImpObject* object, const GeometryAssociationLink* link,
                                         const char* name) noexcept {
  for (GeometryAssociationLink* next = nextLink(object, link); next != nullptr; next = nextOnSide(next, object))
    if (isAssociationNamed(next, name)) return next;
  return nullptr;
}

// More than a question: when a link holds the object back, the false answer also leaves a pending
// mark, which later lets unlinkAssociation delete the object. Ask only when the object is meant to
// go. An object already being destroyed gets false and no mark; null gets true.
bool canDeleteNow(ZuGeImpObject* object) noexcept {
  if (object != nullptr && object->isBeingDestroyed()) return false;
  if (object == nullptr || object->associationList() == nullptr) return true;
  using Link = GeometryAssociationLink;
  for (Link* link = object->associationList()->first; link != nullptr; link = nextOnSide(link, object)) {
    // A partner holds the object back if it is due notices about it and is not pending itself. In
    // row 10, say the first side asks and is marked firstPending. When the second side asks later,
    // that mark lifts the block, so it can be deleted, and its unlinking then collects the first.
    const bool blocksAsFirst =
        link->first == object && link->kind->notifySecond != 0 && (link->flags & Link::secondPending) == 0;
    const bool blocksAsSecond =
        link->second == object && link->kind->notifyFirst != 0 && (link->flags & Link::firstPending) == 0;
    if (!blocksAsFirst && !blocksAsSecond) continue;
    // Only the first blocking link is marked. Once that link is removed the question is asked
    // again, and a further blocking link gets the mark in turn.
    if (link->first == object) {
      link->flags |= Link::firstPending;
      // With both marks set, a self-link no longer blocks on the next call.
      if (link->second == object) link->flags |= Link::secondPending;
    } else {
      link->flags |= Link::secondPending;
    }
    return false;
  }
  return true;
}

// After true the pointer is dead. After false a non-null object still exists, but a later unlink
// may delete it without further word to the caller.
bool deleteIfUnreferenced(ZuGeImpObject* object) noexcept {
  if (object == nullptr || !canDeleteNow(object)) return false;
  delete object;
  return true;
}

void unlinkAssociation(ZuGeImpObject* object, GeometryAssociationLink* link, GeometryArray<ZuGeImpObject*>& toDelete,
                       bool destroying, ZuGeImpObject** overflow) noexcept {
  using Link = GeometryAssociationLink;
  if (link == nullptr) return;
  ZuGeImpObject* first = link->first;
  ZuGeImpObject* second = link->second;
  // Done while both list records still exist, since detach may release them together with their
  // notifying pointers.
  clearNotifyingEntry(first->associations_, link);
  if (second != first) clearNotifyingEntry(second->associations_, link);
  // Detached before canDeleteNow is asked below, so that this link no longer counts as holding
  // either object back.
  detach(first->associations_, first, link);
  if (second != first) detach(second->associations_, second, link);
  // The side whose destructor is running is already on its way out and must not be collected.
  const bool destroyingFirst = destroying && first == object;
  const bool destroyingSecond = destroying && second == object;
  // A partner that cannot be collected (no memory) is deleted once the link is gone.
  ZuGeImpObject* now[2] = {nullptr, nullptr};
  auto collect = [&](ZuGeImpObject* victim, int slot) {
    if (toDelete.find(victim) >= 0) return;
    if (toDelete.append(victim) < 0) now[slot] = victim;
  };
  if ((link->flags & Link::firstPending) != 0 && !destroyingFirst && canDeleteNow(first)) collect(first, 0);
  if ((link->flags & Link::secondPending) != 0 && !destroyingSecond && second != first && canDeleteNow(second))
    collect(second, 1);
  // Released only now, because the pending flags above are read from the link.
  qvRelease(link, sizeof(GeometryAssociationLink));
  // removeAssociation calls this with both objects' mutexes locked and passes overflow, since
  // deleting an object here would destroy a mutex that is still held.
  if (overflow != nullptr) {
    overflow[0] = now[0];
    overflow[1] = now[1];
    return;
  }
  delete now[0];
  delete now[1];
}

// The order of the arguments counts: a link made from second to first does not match. Either
// object may have been pending on the link and be deleted before this returns, so the caller must
// not assume that both survive.
bool removeAssociation(ZuGeImpObject* first, ZuGeImpObject* second, const char* name) noexcept {
  if (first == nullptr || second == nullptr) return false;
  GeometryArray<ZuGeImpObject*> toDelete(0, 8);
  ZuGeImpObject* overflow[2] = {nullptr, nullptr};
  bool removed = false;
  if (findAssociation(first, name) != nullptr) {
    PairLock lock(first->mutex_, second->mutex_);
    for (GeometryAssociationLink* link = findAssociation(first, name); link != nullptr;
         link = nextAssociation(first, link, name)) {
      if (link->first == first && link->second == second) {
        unlinkAssociation(first, link, toDelete, false, overflow);
        removed = true;
        // One link goes per call, and the loop has to stop here because the freed link cannot be
        // asked for its successor.
        break;
      }
    }
  }
  // Deleted only once the pair's locks are released.
  delete overflow[0];
  delete overflow[1];
  deleteCollected(toDelete);
  return removed;
}

void broadcastModified(ZuGeImpObject* object) noexcept { broadcast(object, Broadcast::modified, nullptr); }
void broadcastDeleted(ZuGeImpObject* object) noexcept { broadcast(object, Broadcast::deleted, nullptr); }
void broadcastTransformed(ZuGeImpObject* object, const ZuGeMatrix3d& matrix) noexcept {
  // The matrix is read in the transformed case alone, which is why the other three broadcasts can
  // pass null.
  broadcast(object, Broadcast::transformed, &matrix);
}
void broadcastParameterChanged(ZuGeImpObject* object) noexcept {
  broadcast(object, Broadcast::parameterChanged, nullptr);
}
