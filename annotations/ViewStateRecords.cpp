/*
 * Turns parsed view-state and navigator elements into plain records that hold copies of the values
 * and no pointers back into the document. The list readers build one fresh record per child and
 * move it into the list, and a refused child does not stop the others. The three navigator trees
 * share one iterative walker, which is given a classify function for each entry type. Absent
 * optional elements are skipped, so the records' own defaults show through. Most lists are
 * appended to rather than replaced, so the readers expect newly made records.
 */
#include "annotations/ViewStateRecords.h"

#include <utility>

#include "annotations/SelectionReaders.h"

#include "document/CqvpElements.h"
#include "document/schema/BackgroundGradient.h"

namespace Korveth::Nexmora::Data {

using Foundation::QvCode;
using Foundation::QvUUID;

namespace {

// Works for any element type with X, Y and Z. Callers pass the field's current value as
// `otherwise`, so a missing point leaves that field unchanged.
template <class Point>
Foundation::QvVector3T<double> pointOf(const Point* p, const Foundation::QvVector3T<double>& otherwise) {
  return p != nullptr ? Foundation::QvVector3T<double>{p->X, p->Y, p->Z} : otherwise;
}

// Replaces the list, unlike the status lists: a null element leaves it empty. Order and duplicates
// are kept.
void readVisibleAnnotations(const CqvpVisibleAnnnotations* element, std::vector<QvUUID>& out) {
  out.clear();
  if (element == nullptr) return;
  out.reserve(element->GUID.size());
  for (const CqvpGUID* guid : element->GUID) out.push_back(QvUUID::fromLegacyString(guid->Value));
}

// Appends without clearing, because the default region's status may already be in the list.
void appendStatuses(const CqvpSlotList<CqvpStatus>& list, std::vector<ViewStateStatus>& out) {
  for (const CqvpStatus* s : list) out.push_back({s->ID, s->Visible != 0});
}

// What a child of a navigator tree element is.
enum class TreeChild { Skip, Leaf, Group };

// Reads the children of `top` into `out` in document order; `classify`
// fills an entry from a child and says what it is. Groups are read from a
// work list, breadth first, each group's entries filled once and never
// resized afterwards, so the pointers kept in the list stay valid.
template <class Entry, class Classify>
void readNavigatorTree(const CxmlElement& top, std::vector<Entry>& out, Classify classify) {
  // Each item pairs an element with the vector that receives its children. The first item's vector
  // is the caller's, and entries already in it stay in front.
  std::vector<std::pair<const CxmlElement*, std::vector<Entry>*>> work{{&top, &out}};
  std::vector<std::pair<const CxmlElement*, size_t>> groups;
  while (!work.empty()) {
    // The pair is copied out first, since pop_back destroys the stored one. Taking from the back
    // expands the last group first, but the result order is unaffected because each group fills
    // its own vector.
    auto [element, entries] = work.back();
    work.pop_back();
    groups.clear();
    const int count = element->getChildCount();
    for (int i = 0; i < count; ++i) {
      const CxmlElement* child = element->getChild(i);
      Entry entry;
      const TreeChild kind = classify(*child, entry);
      // A skipped child is dropped with everything below it, since only groups are queued.
      if (kind == TreeChild::Skip) continue;
      entry.leaf = kind == TreeChild::Leaf;
      entries->push_back(std::move(entry));
      // An index is kept rather than a pointer, because a later push_back may reallocate the
      // entries. For children leaf, group, leaf the group is noted as index 1.
      if (kind == TreeChild::Group) groups.emplace_back(child, entries->size() - 1);
    }
    // Addresses are taken only now that this level is complete. Adding to `entries` after this
    // point would leave the queued pointers dangling.
    for (const auto& [group, index] : groups) work.emplace_back(group, &(*entries)[index].children);
  }
}

// Sets `leaf` itself because the default region is read through here without the tree walker,
// which otherwise sets it.
void readRegionRule(const CqvpRegion& r, NavigatorRegionEntry& e) {
  e.leaf = true;
  e.id = r.ID;
  e.title = r.Title;
  e.index = r.Index;
  e.visible = r.Visible != 0;
  e.isolateVisible = r.IsolateVisible != 0;
}

// Both kinds of view state become the same leaf, with nothing in the entry to tell them apart.
TreeChild classifyState(const CxmlElement& child, NavigatorStateEntry& e) {
  if (const auto* v = dynamic_cast<const CqvpViewState*>(&child)) {
    e.id = v->ID;
    e.title = v->Title;
    return TreeChild::Leaf;
  }
  if (const auto* v = dynamic_cast<const CqvpViewState25D*>(&child)) {
    e.id = v->ID;
    e.title = v->Title;
    return TreeChild::Leaf;
  }
  if (const auto* g = dynamic_cast<const CqvpStateGroup*>(&child)) {
    e.id = g->ID;
    e.title = g->Title;
    return TreeChild::Group;
  }
  return TreeChild::Skip;
}

// A region or scan group: identifier, title and both visibility flags.
template <class Group, class Entry>
TreeChild readVisibleGroup(const Group& g, Entry& e) {
  e.id = g.ID;
  e.title = g.Title;
  e.visible = g.Visible != 0;
  e.isolateVisible = g.IsolateVisible != 0;
  return TreeChild::Group;
}

TreeChild classifyRegion(const CxmlElement& child, NavigatorRegionEntry& e) {
  if (const auto* r = dynamic_cast<const CqvpRegion*>(&child)) {
    readRegionRule(*r, e);
    return TreeChild::Leaf;
  }
  if (const auto* g = dynamic_cast<const CqvpRegionGroup*>(&child)) return readVisibleGroup(*g, e);
  return TreeChild::Skip;
}

TreeChild classifyScan(const CxmlElement& child, NavigatorScanEntry& e) {
  if (const auto* s = dynamic_cast<const CqvpScan*>(&child)) {
    e.id = s->ID;
    e.title = s->Title;
    e.virtualScan = s->VirtualScan != 0;
    e.visible = s->Visible != 0;
    e.isolateVisible = s->IsolateVisible != 0;
    return TreeChild::Leaf;
  }
  if (const auto* g = dynamic_cast<const CqvpScanGroup*>(&child)) return readVisibleGroup(*g, e);
  return TreeChild::Skip;
}

}  // namespace

// Written out because a unique_ptr cannot be copied; a null default region stays null. A field
// added to the record must be added here too, or copies lose it.
ProjectNavigatorRecord::ProjectNavigatorRecord(const ProjectNavigatorRecord& o)
    : present(o.present),
      states(o.states),
      defaultRegion(o.defaultRegion ? std::make_unique<NavigatorRegionEntry>(*o.defaultRegion) : nullptr),
      regions(o.regions),
      regionsIsolated(o.regionsIsolated),
      scans(o.scans),
      scansIsolated(o.scansIsolated) {}

ProjectNavigatorRecord& ProjectNavigatorRecord::operator=(const ProjectNavigatorRecord& o) {
  if (this != &o) {
    // The full copy is made before anything is replaced, so an exception while copying leaves this
    // record as it was.
    ProjectNavigatorRecord copy(o);
    *this = std::move(copy);
  }
  return *this;
}

// Expects a fresh record: a second call on the same one would append the corners and statuses
// again. A null element is the only failure.
QvCode readViewStateElement(ProjectViewState& record, const CqvpViewState* e) {
  if (e == nullptr) return Foundation::QV_FAILURE;
  ViewStateRecord& r = record.record;
  r.id = e->ID;
  r.title = e->Title;
  if (e->Camera != nullptr) {
    r.eye = pointOf(e->Camera->Eye, r.eye);
    r.center = pointOf(e->Camera->Center, r.center);
    r.up = pointOf(e->Camera->Up, r.up);
  }
  r.fieldOfView = e->FOV;

  if (e->LimitBox != nullptr) {
    r.limitBoxCorners.reserve(e->LimitBox->Vertex.size());
    for (const CqvpVertex* v : e->LimitBox->Vertex)
      r.limitBoxCorners.push_back({static_cast<float>(v->x), static_cast<float>(v->y), static_cast<float>(v->z)});
  }

  if (e->ClippingBoundaries != nullptr) {
    if (e->ClippingBoundaries->OperationFlag != nullptr)
      r.clipManager.operationFlag = static_cast<uint32_t>(e->ClippingBoundaries->OperationFlag->Value);
    readAllSpatialFiltersElement(r.clipManager, e->ClippingBoundaries->AllSpatialFilters);
  }

  r.colorMode = e->ColorMode;
  r.pointSize = e->PointSize;
  r.parallelMode = e->ParallelMode != 0;
  r.lightingSides = e->LightingSides;
  r.shadingMode = e->ShadingMode;
  r.edgeLightingMode = e->EdgeLightingMode;

  // The default is set first and flattened to eight floats, the first colour in 0 to 3 and the
  // second in 4 to 7. They are copied back only on success, so a failed read keeps the default
  // colours.
  r.backgroundColor = Engine::ViewportColor::getDefaultLegacy();
  float colours[8] = {r.backgroundColor.first.x,  r.backgroundColor.first.y,  r.backgroundColor.first.z,
                      r.backgroundColor.first.w,  r.backgroundColor.second.x, r.backgroundColor.second.y,
                      r.backgroundColor.second.z, r.backgroundColor.second.w};
  if (readBackgroundGradient(e->BackgroundColor, colours) == Foundation::QV_SUCCESS) {
    r.backgroundColor.first = {colours[0], colours[1], colours[2], colours[3]};
    r.backgroundColor.second = {colours[4], colours[5], colours[6], colours[7]};
  }

  // Must come before the regions to keep the default region first. Without its status, the list
  // starts with the first ordinary region.
  if (e->DefaultRegionStatus != nullptr && e->DefaultRegionStatus->Status != nullptr)
    r.regionStatus.push_back({e->DefaultRegionStatus->Status->ID, e->DefaultRegionStatus->Status->Visible != 0});
  if (e->Regions != nullptr) appendStatuses(e->Regions->Status, r.regionStatus);
  if (e->ScanLocations != nullptr) appendStatuses(e->ScanLocations->Status, r.scanStatus);

  readVisibleAnnotations(e->VisibleAnnotations, r.visibleAnnotations);
  return Foundation::QV_SUCCESS;
}

QvCode readViewStatesElement(ProjectViewStates& record, const CqvpViewStates* e) {
  if (e == nullptr) return Foundation::QV_FAILURE;
  QvCode result = Foundation::QV_SUCCESS;
  // Counts the records already there, since the children are appended after them.
  record.list.reserve(record.list.size() + e->ViewState.size());
  for (const CqvpViewState* child : e->ViewState) {
    ProjectViewState state;
    // With three children of which the second is null, the list gains two records and the result
    // is still a failure.
    if (readViewStateElement(state, child) != Foundation::QV_SUCCESS) {
      result = Foundation::QV_FAILURE;
      continue;
    }
    record.list.push_back(std::move(state));
  }
  return result;
}

QvCode readViewStates25DElement(ProjectViewStates25D& record, const CqvpViewStates25D* e) {
  if (e == nullptr) return Foundation::QV_FAILURE;
  QvCode result = Foundation::QV_SUCCESS;
  record.list.reserve(record.list.size() + e->ViewState25D.size());
  for (const CqvpViewState25D* child : e->ViewState25D) {
    // A null child is skipped and remembered in the result, while later children are still read.
    if (child == nullptr) {
      result = Foundation::QV_FAILURE;
      continue;
    }
    ProjectViewState25D state;
    ViewState25DRecord& r = state.record;
    r.id = child->ID;
    r.title = child->Title;
    r.scanId = child->ScanID;
    r.direction = {child->DirectionX, child->DirectionY, child->DirectionZ};
    r.fieldOfView = static_cast<float>(child->FOV);
    r.colorMode = child->ColorMode;
    readVisibleAnnotations(child->VisibleAnnotations, r.visibleAnnotations);
    record.list.push_back(std::move(state));
  }
  return result;
}

QvCode readNavigatorElement(ProjectProjectNavigator& record, const CqvpProjectNavigator* e) {
  ProjectNavigatorRecord& nav = record.navigator;
  if (e == nullptr) {
    // Only the flag changes; trees read earlier stay in the record, so callers must check
    // `present` before using them.
    nav.present = false;
    return Foundation::QV_FAILURE;
  }
  if (e->States != nullptr) readNavigatorTree(*e->States, nav.states, classifyState);
  if (e->Regions != nullptr) {
    nav.regionsIsolated = e->Regions->Isolated != 0;
    // Read only when the element also has regions. A default region element without a region
    // inside still gives a non-null entry, with default fields and `leaf` false.
    if (e->DefaultRegion != nullptr) {
      auto entry = std::make_unique<NavigatorRegionEntry>();
      if (e->DefaultRegion->Region != nullptr) readRegionRule(*e->DefaultRegion->Region, *entry);
      nav.defaultRegion = std::move(entry);
    }
    readNavigatorTree(*e->Regions, nav.regions, classifyRegion);
  }
  if (e->Scans != nullptr) {
    nav.scansIsolated = e->Scans->Isolated != 0;
    readNavigatorTree(*e->Scans, nav.scans, classifyScan);
  }
  // Set last, so a new record is not marked present if reading a tree throws.
  nav.present = true;
  return Foundation::QV_SUCCESS;
}

}  // namespace Korveth::Nexmora::Data
