#pragma once
// Saved views and the project navigator as a project document holds them:
// the records of "ViewStates", "ViewStates25D" and "ProjectNavigator" and
// their readers. The project state turns them into view-state objects and
// navigator trees.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "annotations/ISerializable.h"
#include "platform/common/QvCode.h"
#include "platform/common/QvUUID.h"
#include "platform/common/QvVector3T.h"
#include "platform/engine/EngineTypes.h"
#include "platform/engine/SelectionRecords.h"

class CqvpViewState;
class CqvpViewStates;
class CqvpViewStates25D;
class CqvpProjectNavigator;

namespace Korveth::Nexmora::Data {

// The visibility of one region or scan in a view state.
struct ViewStateStatus {
  std::wstring id;
  bool visible = false;
};

// One 3-D view state ("ViewState").
struct ViewStateRecord {
  std::wstring id;
  std::wstring title;
  Foundation::QvVector3T<double> eye{0, 0, 0};
  Foundation::QvVector3T<double> center{0, 0, 0};
  Foundation::QvVector3T<double> up{0, 0, 0};
  double fieldOfView = 0.0;
  std::vector<Foundation::QvVector3T<float>> limitBoxCorners;
  Engine::ClipManagerNode clipManager;
  int32_t colorMode = 0;
  Engine::ViewportColor backgroundColor = Engine::ViewportColor::getDefaultLegacy();
  int32_t pointSize = 0;
  bool parallelMode = false;
  int32_t lightingSides = 0;
  int32_t shadingMode = 0;
  int32_t edgeLightingMode = 0;
  // The default region first, then the regions in document order.
  std::vector<ViewStateStatus> regionStatus;
  std::vector<ViewStateStatus> scanStatus;
  std::vector<Foundation::QvUUID> visibleAnnotations;
};

// One 2.5-D view state ("ViewState25D").
struct ViewState25DRecord {
  std::wstring id;
  std::wstring title;
  std::wstring scanId;
  Foundation::QvVector3T<double> direction{0, 0, 0};
  float fieldOfView = 0.0f;
  int32_t colorMode = 0;
  std::vector<Foundation::QvUUID> visibleAnnotations;
};

// Navigator entries hold their children by value, in document order. Groups
// may nest as deep as a document does: copies and destruction walk the tree
// with a work list instead of recursion. Entry is the derived entry type; its
// copyFieldsFrom copies every field but the children.
template <class Entry>
class NavigatorTreeEntry {
 public:
  NavigatorTreeEntry() = default;
  NavigatorTreeEntry(const NavigatorTreeEntry& other) : leaf(other.leaf), id(other.id), title(other.title) {
    copyChildren(*this, other);
  }
  NavigatorTreeEntry(NavigatorTreeEntry&&) noexcept = default;
  NavigatorTreeEntry& operator=(const NavigatorTreeEntry& other) {
    if (this != &other) {
      NavigatorTreeEntry copy(other);
      *this = std::move(copy);
    }
    return *this;
  }
  NavigatorTreeEntry& operator=(NavigatorTreeEntry&&) noexcept = default;
  ~NavigatorTreeEntry() { releaseChildren(); }

  std::vector<Entry> children;
  bool leaf = false;  // true for a view state, region or scan; false for a group
  std::wstring id;
  std::wstring title;

 private:
  static void copyChildren(NavigatorTreeEntry& to, const NavigatorTreeEntry& from) {
    std::vector<std::pair<NavigatorTreeEntry*, const NavigatorTreeEntry*>> work{{&to, &from}};
    while (!work.empty()) {
      auto [dst, src] = work.back();
      work.pop_back();
      // Each child is made empty and filled field by field, so no copy
      // constructor runs inside another.
      dst->children.resize(src->children.size());
      for (size_t i = 0; i < src->children.size(); ++i) {
        dst->children[i].copyFieldsFrom(src->children[i]);
        if (!src->children[i].children.empty()) work.emplace_back(&dst->children[i], &src->children[i]);
      }
    }
  }
  // Takes the subtree apart level by level: every entry destroyed here has
  // no children left.
  void releaseChildren() noexcept {
    if (children.empty()) return;
    std::vector<Entry> pending = std::move(children);
    while (!pending.empty()) {
      Entry last = std::move(pending.back());
      pending.pop_back();
      for (Entry& child : last.children) pending.push_back(std::move(child));
      last.children.clear();
    }
  }
};

// A view state reference (leaf) or a state group.
struct NavigatorStateEntry : NavigatorTreeEntry<NavigatorStateEntry> {
  void copyFieldsFrom(const NavigatorStateEntry& o) {
    leaf = o.leaf;
    id = o.id;
    title = o.title;
  }
};

// A region (leaf) or a region group.
struct NavigatorRegionEntry : NavigatorTreeEntry<NavigatorRegionEntry> {
  bool visible = false;
  bool isolateVisible = false;
  int32_t index = 0;  // regions only

  void copyFieldsFrom(const NavigatorRegionEntry& o) {
    leaf = o.leaf;
    id = o.id;
    title = o.title;
    visible = o.visible;
    isolateVisible = o.isolateVisible;
    index = o.index;
  }
};

// A scan (leaf) or a scan group.
struct NavigatorScanEntry : NavigatorTreeEntry<NavigatorScanEntry> {
  bool visible = false;
  bool isolateVisible = false;
  bool virtualScan = false;  // scans only

  void copyFieldsFrom(const NavigatorScanEntry& o) {
    leaf = o.leaf;
    id = o.id;
    title = o.title;
    visible = o.visible;
    isolateVisible = o.isolateVisible;
    virtualScan = o.virtualScan;
  }
};

// The project navigator ("ProjectNavigator"). Copies are deep: the default
// region entry is copied, never shared.
struct ProjectNavigatorRecord {
  ProjectNavigatorRecord() = default;
  ProjectNavigatorRecord(const ProjectNavigatorRecord& other);
  ProjectNavigatorRecord(ProjectNavigatorRecord&&) noexcept = default;
  ProjectNavigatorRecord& operator=(const ProjectNavigatorRecord& other);
  ProjectNavigatorRecord& operator=(ProjectNavigatorRecord&&) noexcept = default;
  ~ProjectNavigatorRecord() = default;

  bool present = false;
  std::vector<NavigatorStateEntry> states;
  std::unique_ptr<NavigatorRegionEntry> defaultRegion;
  std::vector<NavigatorRegionEntry> regions;
  bool regionsIsolated = false;
  std::vector<NavigatorScanEntry> scans;
  bool scansIsolated = false;
};

struct ProjectViewState : KeyedRecord {
  ProjectViewState() : KeyedRecord("ViewState") {}
  ViewStateRecord record;
};

struct ProjectViewStates : KeyedRecord {
  ProjectViewStates() : KeyedRecord("ViewStates") {}
  std::vector<ProjectViewState> list;
};

struct ProjectViewState25D : KeyedRecord {
  ProjectViewState25D() : KeyedRecord("ViewState25D") {}
  ViewState25DRecord record;
};

struct ProjectViewStates25D : KeyedRecord {
  ProjectViewStates25D() : KeyedRecord("ViewStates25D") {}
  std::vector<ProjectViewState25D> list;
};

struct ProjectProjectNavigator : KeyedRecord {
  ProjectProjectNavigator() : KeyedRecord("ProjectNavigator") {}
  ProjectNavigatorRecord navigator;
};

// 101 for a null element, else 100. Absent children leave their fields at
// the defaults.
Foundation::QvCode readViewStateElement(ProjectViewState& record, const CqvpViewState* element);
// Appends one record per "ViewState" child; 101 for a null element or when a
// child was refused (that child is dropped), else 100.
Foundation::QvCode readViewStatesElement(ProjectViewStates& record, const CqvpViewStates* element);
// Appends one record per "ViewState25D" child (field of view narrowed to
// f32); 101 for a null element or a null child, else 100.
Foundation::QvCode readViewStates25DElement(ProjectViewStates25D& record, const CqvpViewStates25D* element);
// 101 for a null element (present becomes false), else 100 with the state,
// region and scan trees read in document order.
Foundation::QvCode readNavigatorElement(ProjectProjectNavigator& record, const CqvpProjectNavigator* element);

}  // namespace Korveth::Nexmora::Data
