#pragma once
// The project navigator: the user's arrangement of view states, regions and
// scans into named groups, with visibility and isolation flags. It is built
// from the information manager's navigator record when a project opens and
// written into a new "ProjectNavigator" element at every save. View states
// are referred to by their identifier text only; regions and scans by the
// identifiers the document stores (they are not looked up in the engine).
//
// Groups nest as deep as a document does (up to the document reader's
// nesting bound and beyond): building, writing and destroying a tree walk it
// with work lists, never by recursion, so no depth can exhaust the stack.
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "annotations/ViewStates.h"

class CqvpKorveth;
class CqvpStates;
class CqvpStateGroup;
class CqvpProjectNavigator;
class CqvpRegionGroup;
class CqvpScans;
class CqvpScanGroup;

namespace Korveth::Nexmora::Data {

namespace navigatordetail {
// Takes a subtree apart level by level: every node destroyed here has no
// children left, so no node destructor runs inside another.
template <class Node>
void releaseChildren(std::vector<Node>& children) noexcept {
  if (children.empty()) return;
  std::vector<Node> pending = std::move(children);
  children.clear();
  while (!pending.empty()) {
    Node last = std::move(pending.back());
    pending.pop_back();
    for (Node& child : last.children) pending.push_back(std::move(child));
    last.children.clear();
  }
}
}  // namespace navigatordetail

// Node kinds of the three trees.
inline constexpr uint32_t kNavigatorGroup = 0;
inline constexpr uint32_t kNavigatorItem = 1;  // a view-state reference, a region or a scan

// One entry of the view-state tree. The root has kind 1 and empty texts; only
// its children are written. Nodes move but do not copy (a copy would recurse).
struct NavigatorStateNode {
  uint32_t kind = kNavigatorItem;  // 0 group, 1 reference to a view state
  std::wstring id;                 // the referenced view state's identifier, or the group's
  std::wstring title;
  std::vector<NavigatorStateNode> children;  // empty for a reference

  NavigatorStateNode() = default;
  NavigatorStateNode(NavigatorStateNode&&) noexcept = default;
  NavigatorStateNode& operator=(NavigatorStateNode&&) noexcept = default;
  NavigatorStateNode(const NavigatorStateNode&) = delete;
  NavigatorStateNode& operator=(const NavigatorStateNode&) = delete;
  ~NavigatorStateNode() { navigatordetail::releaseChildren(children); }
};

// One region or region group.
struct NavigatorRegionNode {
  uint32_t kind = kNavigatorItem;  // 0 group, 1 region
  std::wstring id;
  std::wstring title;
  bool visible = true;
  int32_t index = -1;  // the region's layer index
  bool isolateVisible = false;
  std::vector<NavigatorRegionNode> children;

  NavigatorRegionNode() = default;
  NavigatorRegionNode(NavigatorRegionNode&&) noexcept = default;
  NavigatorRegionNode& operator=(NavigatorRegionNode&&) noexcept = default;
  NavigatorRegionNode(const NavigatorRegionNode&) = delete;
  NavigatorRegionNode& operator=(const NavigatorRegionNode&) = delete;
  ~NavigatorRegionNode() { navigatordetail::releaseChildren(children); }
};

// The region tree: the project's default region and the root whose children
// are the top-level regions and region groups; the root's isolateVisible is
// the "Isolated" flag of "Regions".
struct NavigatorRegionTree {
  NavigatorRegionTree() { defaultRegion.isolateVisible = true; }
  NavigatorRegionNode defaultRegion;
  NavigatorRegionNode regionsRoot;
};

// One scan or scan group. The root's isolateVisible is the "Isolated" flag of
// "Scans"; its children are the top-level scans and scan groups.
struct NavigatorScanNode {
  uint32_t kind = kNavigatorItem;  // 0 group, 1 scan
  std::wstring id;
  std::wstring title;
  bool visible = true;
  bool virtualScan = false;
  bool isolateVisible = false;
  std::vector<NavigatorScanNode> children;

  NavigatorScanNode() = default;
  NavigatorScanNode(NavigatorScanNode&&) noexcept = default;
  NavigatorScanNode& operator=(NavigatorScanNode&&) noexcept = default;
  NavigatorScanNode(const NavigatorScanNode&) = delete;
  NavigatorScanNode& operator=(const NavigatorScanNode&) = delete;
  ~NavigatorScanNode() { navigatordetail::releaseChildren(children); }
};

using NavigatorViewStates = std::list<std::unique_ptr<ViewState>>;

// The navigator a project state holds: up to three trees, each null when
// absent. The has/write operations are what the save step calls; a derived
// navigator may answer them itself.
class NavigatorTrees {
 public:
  NavigatorTrees() = default;
  NavigatorTrees(const NavigatorTrees&) = delete;
  NavigatorTrees& operator=(const NavigatorTrees&) = delete;
  virtual ~NavigatorTrees() = default;

  virtual bool hasStateTree() const { return stateRoot != nullptr; }
  virtual bool hasRegionTree() const { return regionTree != nullptr; }
  virtual bool hasScanTree() const { return scanRoot != nullptr; }
  virtual bool isScanTreeIsolated() const { return scanRoot != nullptr && scanRoot->isolateVisible; }
  // Appends the view-state entries (and groups) to "States".
  virtual void writeStateTree(CqvpStates* element, const NavigatorViewStates& viewStates) const;
  // Appends "DefaultRegion" and "Regions" to "ProjectNavigator".
  virtual void writeRegionTree(CqvpProjectNavigator* element) const;
  // Sets "Isolated" of "Scans" and appends the scan entries (and groups).
  virtual void writeScanTree(CqvpScans* element) const;

  // True when the region tree holds any region or region group (the default
  // region does not count).
  bool hasRegionEntries() const noexcept { return regionTree != nullptr && !regionTree->regionsRoot.children.empty(); }
  // Destroys every region and region group and leaves the region tree empty;
  // the default region and the tree's flags stay. Nothing when there is no
  // region tree.
  void clearRegionTree() noexcept;

  std::unique_ptr<NavigatorStateNode> stateRoot;
  std::unique_ptr<NavigatorRegionTree> regionTree;
  std::unique_ptr<NavigatorScanNode> scanRoot;
};

// Replaces all three trees of `trees` with new ones built from the record:
// entries become nodes in order, groups keep their nesting; a scan keeps its
// stored virtual-scan flag; without a default-region entry the default region
// is visible and isolate-visible with index -1.
void buildNavigatorTrees(NavigatorTrees& trees, const ProjectNavigatorRecord& record);

// Writes the root's children into "States": a reference becomes a
// "ViewState" or "ViewState25D" entry (the kind of the view state of that
// identifier) with ID and Title only; a reference that names no view state is
// dropped; a group becomes a "StateGroup" filled by writeNavigatorStateGroup.
void writeNavigatorStateTree(CqvpStates* element, const NavigatorViewStates& viewStates,
                             const NavigatorStateNode& root);
// Writes the group's whole subtree into its "StateGroup" element.
void writeNavigatorStateGroup(CqvpStateGroup* element, const NavigatorStateNode& group,
                              const NavigatorViewStates& viewStates);
// Appends "DefaultRegion" (one "Region") and "Regions" with its regions and
// region groups.
void writeNavigatorRegionTree(CqvpProjectNavigator* element, const NavigatorRegionTree& tree);
// Writes the group's whole subtree into its "RegionGroup" element.
void writeNavigatorRegionGroup(CqvpRegionGroup* element, const NavigatorRegionNode& group);
// Sets "Isolated" from the root and writes its children into "Scans".
void writeNavigatorScanTree(CqvpScans* element, const NavigatorScanNode& root);
// Writes the group's whole subtree into its "ScanGroup" element.
void writeNavigatorScanGroup(CqvpScanGroup* element, const NavigatorScanNode& group);

// The save step: appends "ProjectNavigator" to the root with "States" when
// there is a state tree, "DefaultRegion" and "Regions" when there is a region
// tree and "Scans" when there is a scan tree. The trees are left unchanged.
void writeProjectNavigator(CqvpKorveth& root, const NavigatorTrees& trees, const NavigatorViewStates& viewStates);

}  // namespace Korveth::Nexmora::Data
