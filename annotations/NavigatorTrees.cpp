/*
 * Turns the navigator's saved entries for states, regions and scans into node trees, and writes
 * those trees back as project elements. On opening, buildNavigator fills a new NavigatorTrees
 * through buildNavigatorTrees, which runs the three entry lists through one shared conversion. On
 * saving, writeProjectNavigator creates the section elements and hands them to the tree writers,
 * which write the top level themselves and pass the groups below to the group writers. Both
 * directions walk the levels with explicit work lists instead of recursion. State references are
 * matched against the view states only while writing, so the caller must supply the view states
 * that belong to the trees.
 */
#include "annotations/NavigatorTrees.h"

#include "annotations/AnnotationObjects.h"
#include "document/CqvpElements.h"

namespace Korveth::Nexmora::Data {

namespace {

// Converts record entries into nodes, level by level with a work list: each
// level is sized before its nodes are filled, so the node addresses queued
// for the next levels stay valid.
template <class Node, class Entry, class Fill>
void convertEntries(std::vector<Node>& nodes, const std::vector<Entry>& entries, Fill fill) {
  // Pairs a list to fill with the entries that fill it. Nesting costs heap space here, not call
  // stack, so a deeply nested record cannot exhaust the stack.
  std::vector<std::pair<std::vector<Node>*, const std::vector<Entry>*>> work{{&nodes, &entries}};
  while (!work.empty()) {
    // The pair is copied out before the pop, and stays usable when emplace_back below makes the
    // work list reallocate.
    auto [dst, src] = work.back();
    work.pop_back();
    // Nodes already in the list are kept and the new ones go behind them: with 2 nodes present and
    // 3 entries, first is 2, the list grows to 5 and entry 0 lands in slot 2.
    const size_t first = dst->size();
    dst->resize(first + src->size());
    for (size_t i = 0; i < src->size(); ++i) {
      const Entry& entry = (*src)[i];
      Node& node = (*dst)[first + i];
      node.kind = entry.leaf ? kNavigatorItem : kNavigatorGroup;
      node.id = entry.id;
      node.title = entry.title;
      fill(node, entry);
      // Children of an entry marked as leaf are ignored. The queued address points into dst, which
      // must not grow again once this loop has started; that holds because a list is queued once
      // only.
      if (!entry.leaf && !entry.children.empty()) work.emplace_back(&node.children, &entry.children);
    }
  }
}

// The region rule: flags from the entry, the layer index for a region only.
void fillRegion(NavigatorRegionNode& node, const NavigatorRegionEntry& entry) {
  node.visible = entry.visible;
  node.isolateVisible = entry.isolateVisible;
  if (entry.leaf) node.index = entry.index;
}

void fillScan(NavigatorScanNode& node, const NavigatorScanEntry& entry) {
  node.visible = entry.visible;
  node.isolateVisible = entry.isolateVisible;
  // The stored flag is kept, so a save writes back what was read.
  if (entry.leaf) node.virtualScan = entry.virtualScan;
}

// The elements store their flags as integers, so the writers turn each bool into 1 or 0 here.
int32_t flag(bool value) noexcept { return value ? 1 : 0; }

// A group's element and the node whose children go into it.
template <class Node, class Group>
using PendingGroups = std::vector<std::pair<const Node*, Group*>>;

// Writes the subtree below each pending group, one group at a time; append
// writes one node's children into its element and queues their groups.
template <class Node, class Group, class Append>
void drainGroups(PendingGroups<Node, Group>& pending, Append append) {
  // Taking the last group first does not disturb the order of siblings, because append has already
  // created their elements by the time they are queued. For a group G holding group H and item y,
  // the first pass creates H and y and queues H; the second fills H.
  while (!pending.empty()) {
    auto [node, element] = pending.back();
    pending.pop_back();
    append(*element, *node, pending);
  }
}

// "States" has no builder for "ViewState": the entry is made with the
// element's constructor and linked into the typed list and the children as a
// builder would.
CqvpViewState* addViewStateEntry(CqvpStates& parent) { return cqvpAddChild<CqvpViewState>(parent, parent.ViewState); }
// A state group does have a builder; the overload lets appendStateChildren make the same call for
// either kind of parent.
CqvpViewState* addViewStateEntry(CqvpStateGroup& parent) { return parent.addViewState(); }

// Writes one level only: items are completed here, while a subgroup gets its element now and its
// children later through pending. The queued pointers refer into the node tree, which must stay
// unchanged until the queue is drained.
template <class Parent>
void appendStateChildren(Parent& parent, const NavigatorStateNode& node, const NavigatorViewStates& viewStates,
                         PendingGroups<NavigatorStateNode, CqvpStateGroup>& pending) {
  for (const NavigatorStateNode& child : node.children) {
    if (child.kind == kNavigatorGroup) {
      CqvpStateGroup* group = parent.addStateGroup();
      // Without an element there is nowhere to put the children, so the whole subtree is left out
      // and the siblings carry on.
      if (group == nullptr) continue;
      group->ID = child.id;
      group->Title = child.title;
      // A group without children is already complete with its ID and title, so it is written but
      // not queued.
      if (!child.children.empty()) pending.emplace_back(&child, group);
      continue;
    }
    // A reference takes the kind of the view state it names; a reference to
    // no view state is dropped.
    const ViewState* view = findViewStateById(viewStates, child.id);
    // An identifier that is not found gives a null view; both casts then yield null as well and no
    // element is made. The title written comes from the navigator node, not from the view state.
    if (dynamic_cast<const ViewState3D*>(view) != nullptr) {
      if (CqvpViewState* entry = addViewStateEntry(parent)) {
        entry->ID = child.id;
        entry->Title = child.title;
      }
    } else if (dynamic_cast<const ViewState25D*>(view) != nullptr) {
      if (CqvpViewState25D* entry = parent.addViewState25D()) {
        entry->ID = child.id;
        entry->Title = child.title;
      }
    }
  }
}

void setRegion(CqvpRegion& element, const NavigatorRegionNode& node) {
  element.ID = node.id;
  element.Title = node.title;
  element.Index = node.index;
  element.Visible = flag(node.visible);
  element.IsolateVisible = flag(node.isolateVisible);
}

// A region or scan group's element (null when memory ran out): its
// attributes, and its node queued when it has children to write.
template <class Node, class Group>
void fillGroup(Group* group, const Node& node, PendingGroups<Node, Group>& pending) {
  if (group == nullptr) return;
  group->ID = node.id;
  group->Title = node.title;
  group->Visible = flag(node.visible);
  group->IsolateVisible = flag(node.isolateVisible);
  if (!node.children.empty()) pending.emplace_back(&node, group);
}

// Parent is either the top-level regions element or a region group, which offer the same builders.
// A null result from addRegionGroup needs no check here, since fillGroup returns on it.
template <class Parent>
void appendRegionChildren(Parent& parent, const NavigatorRegionNode& node,
                          PendingGroups<NavigatorRegionNode, CqvpRegionGroup>& pending) {
  for (const NavigatorRegionNode& child : node.children) {
    if (child.kind == kNavigatorGroup) fillGroup(parent.addRegionGroup(), child, pending);
    else if (CqvpRegion* region = parent.addRegion()) setRegion(*region, child);
  }
}

template <class Parent>
void appendScanChildren(Parent& parent, const NavigatorScanNode& node,
                        PendingGroups<NavigatorScanNode, CqvpScanGroup>& pending) {
  for (const NavigatorScanNode& child : node.children) {
    if (child.kind == kNavigatorGroup) {
      fillGroup(parent.addScanGroup(), child, pending);
    } else if (CqvpScan* scan = parent.addScan()) {
      scan->ID = child.id;
      scan->Title = child.title;
      scan->VirtualScan = flag(child.virtualScan);
      scan->Visible = flag(child.visible);
      scan->IsolateVisible = flag(child.isolateVisible);
    }
  }
}

}  // namespace

// Does nothing unless there is both an element and a tree; the region and scan versions below keep
// the same rule.
void NavigatorTrees::writeStateTree(CqvpStates* element, const NavigatorViewStates& viewStates) const {
  if (element != nullptr && stateRoot != nullptr) writeNavigatorStateTree(element, viewStates, *stateRoot);
}

void NavigatorTrees::writeRegionTree(CqvpProjectNavigator* element) const {
  if (element != nullptr && regionTree != nullptr) writeNavigatorRegionTree(element, *regionTree);
}

void NavigatorTrees::writeScanTree(CqvpScans* element) const {
  if (element != nullptr && scanRoot != nullptr) writeNavigatorScanTree(element, *scanRoot);
}

// Drops only the nodes under the regions root. The tree object, its default region and the root's
// isolation flag remain, so a later writeRegionTree still writes those with an empty list of
// regions.
void NavigatorTrees::clearRegionTree() noexcept {
  if (regionTree != nullptr) regionTree->regionsRoot.children.clear();
}

// Replaces all three trees. The old ones are released first and the new ones are built in locals,
// so an exception during conversion leaves the three pointers null and never a mix of old and new
// trees.
void buildNavigatorTrees(NavigatorTrees& trees, const ProjectNavigatorRecord& record) {
  trees.stateRoot.reset();
  trees.regionTree.reset();
  trees.scanRoot.reset();

  auto states = std::make_unique<NavigatorStateNode>();
  // State entries carry nothing beyond the kind, identifier and title that convertEntries copies
  // itself, hence the empty fill.
  convertEntries(states->children, record.states, [](NavigatorStateNode&, const NavigatorStateEntry&) {});

  auto regions = std::make_unique<NavigatorRegionTree>();
  regions->regionsRoot.isolateVisible = record.regionsIsolated;
  // Without a default region in the record, the tree keeps the one it was constructed with.
  // Otherwise the node is reset first, so that a group entry, for which fillRegion sets no index,
  // ends up with the node's initial index.
  if (record.defaultRegion != nullptr) {
    NavigatorRegionNode& node = regions->defaultRegion;
    node = NavigatorRegionNode();
    node.kind = record.defaultRegion->leaf ? kNavigatorItem : kNavigatorGroup;
    node.id = record.defaultRegion->id;
    node.title = record.defaultRegion->title;
    fillRegion(node, *record.defaultRegion);
  }
  convertEntries(regions->regionsRoot.children, record.regions, fillRegion);

  auto scans = std::make_unique<NavigatorScanNode>();
  scans->isolateVisible = record.scansIsolated;
  convertEntries(scans->children, record.scans, fillScan);

  trees.stateRoot = std::move(states);
  trees.regionTree = std::move(regions);
  trees.scanRoot = std::move(scans);
}

// The top level is written apart from the rest because its parent is a CqvpStates, while the
// groups below are all CqvpStateGroup and can share one queue type.
void writeNavigatorStateTree(CqvpStates* element, const NavigatorViewStates& viewStates,
                             const NavigatorStateNode& root) {
  if (element == nullptr) return;
  PendingGroups<NavigatorStateNode, CqvpStateGroup> groups;
  appendStateChildren(*element, root, viewStates, groups);
  for (auto [node, group] : groups) writeNavigatorStateGroup(group, *node, viewStates);
}

// Fills an element whose ID and title the caller has already set; only the content below the group
// is written. The same split holds for the region and scan group writers.
void writeNavigatorStateGroup(CqvpStateGroup* element, const NavigatorStateNode& group,
                              const NavigatorViewStates& viewStates) {
  if (element == nullptr) return;
  PendingGroups<NavigatorStateNode, CqvpStateGroup> pending{{&group, element}};
  drainGroups(pending, [&viewStates](CqvpStateGroup& parent, const NavigatorStateNode& node, auto& queue) {
    appendStateChildren(parent, node, viewStates, queue);
  });
}

void writeNavigatorRegionTree(CqvpProjectNavigator* element, const NavigatorRegionTree& tree) {
  if (element == nullptr) return;
  // The default region is written apart from the regions list, and failing to create its elements
  // does not stop the list from being written.
  if (CqvpDefaultRegion* holder = element->addDefaultRegion())
    if (CqvpRegion* region = holder->addRegion()) setRegion(*region, tree.defaultRegion);
  CqvpRegions* regions = element->addRegions();
  if (regions == nullptr) return;
  regions->Isolated = flag(tree.regionsRoot.isolateVisible);
  PendingGroups<NavigatorRegionNode, CqvpRegionGroup> groups;
  appendRegionChildren(*regions, tree.regionsRoot, groups);
  for (auto [node, group] : groups) writeNavigatorRegionGroup(group, *node);
}

void writeNavigatorRegionGroup(CqvpRegionGroup* element, const NavigatorRegionNode& group) {
  if (element == nullptr) return;
  PendingGroups<NavigatorRegionNode, CqvpRegionGroup> pending{{&group, element}};
  drainGroups(pending, [](CqvpRegionGroup& parent, const NavigatorRegionNode& node, auto& queue) {
    appendRegionChildren(parent, node, queue);
  });
}

void writeNavigatorScanTree(CqvpScans* element, const NavigatorScanNode& root) {
  if (element == nullptr) return;
  element->Isolated = flag(root.isolateVisible);
  PendingGroups<NavigatorScanNode, CqvpScanGroup> groups;
  appendScanChildren(*element, root, groups);
  for (auto [node, group] : groups) writeNavigatorScanGroup(group, *node);
}

void writeNavigatorScanGroup(CqvpScanGroup* element, const NavigatorScanNode& group) {
  if (element == nullptr) return;
  PendingGroups<NavigatorScanNode, CqvpScanGroup> pending{{&group, element}};
  drainGroups(pending, [](CqvpScanGroup& parent, const NavigatorScanNode& node, auto& queue) {
    appendScanChildren(parent, node, queue);
  });
}

// Adds the navigator element even when no tree exists, then a section for each tree present. A
// section whose element cannot be created is skipped and the others are still written.
void writeProjectNavigator(CqvpKorveth& root, const NavigatorTrees& trees, const NavigatorViewStates& viewStates) {
  CqvpProjectNavigator* element = root.addProjectNavigator();
  if (element == nullptr) return;
  // "States" has no builder on the navigator: made and placed in its slot here.
  if (trees.hasStateTree())
    if (CqvpStates* states = cqvpAddChild<CqvpStates>(*element, element->States))
      trees.writeStateTree(states, viewStates);
  // Takes the navigator itself, since the region writer creates two children in it, the default
  // region and the regions list.
  if (trees.hasRegionTree()) trees.writeRegionTree(element);
  if (trees.hasScanTree())
    if (CqvpScans* scans = element->addScans()) {
      // writeNavigatorScanTree sets this attribute again from the scan root's isolateVisible, so a
      // change to how it is derived must cover both places.
      scans->Isolated = flag(trees.isScanTreeIsolated());
      trees.writeScanTree(scans);
    }
}

// Uses the record alone; the project state, region manager and point cloud project are accepted
// but not touched. The caller owns the result, which holds all three trees even when the record's
// lists are empty.
std::unique_ptr<NavigatorTrees> AnnotationObjectBuilder::buildNavigator(QvProjectStateBase&,
                                                                        const ProjectNavigatorRecord& record,
                                                                        Engine::PointRegionManager*,
                                                                        Engine::PointCloudProject*) {
  auto trees = std::make_unique<NavigatorTrees>();
  buildNavigatorTrees(*trees, record);
  return trees;
}

}  // namespace Korveth::Nexmora::Data
